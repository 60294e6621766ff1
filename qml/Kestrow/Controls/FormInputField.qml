import QtQuick 2.15
import "qrc:/qml/theme"

// The input of the sign-in and registration forms: a borderless white
// text field and, at the right, a square button that clears it.
Item {
    id: root

    property color clearBtnBackgroundColor: Theme.grayD33
    property alias extendIcon: field.extendIcon
    property alias echoMode: field.echoMode
    property alias font: field.font
    property alias placeholderText: field.placeholderText
    property alias text: field.text
    property alias textFocus: field.focus
    property alias textColor: field.color
    property alias passwordCharacter: field.passwordCharacter
    property alias leftPadding: field.leftPadding
    property alias rightPadding: field.rightPadding
    property alias bottomPadding: field.bottomPadding
    property alias topPadding: field.topPadding
    // The inner field, for tests and for documents that need more of it.
    property alias fieldItem: field

    signal extendClicked()

    implicitWidth: 320
    implicitHeight: field.implicitHeight

    KWTextField {
        id: field
        objectName: "field"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: clearButton.left
        enabled: root.enabled
        borderSize: 0
        backgroundColor: Theme.white
        extendIcon: ""
        passwordCharacter: "*"
        onExtendClicked: root.extendClicked()
    }

    Item {
        id: clearButton
        objectName: "clearButton"
        anchors.right: parent.right
        height: root.height
        width: height

        Rectangle {
            anchors.fill: parent
            color: root.clearBtnBackgroundColor
            opacity: 0.2
            radius: 2
        }

        Image {
            anchors.centerIn: parent
            source: "qrc:/images/transmit/input-close.svg"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: field.clear()
        }
    }
}
