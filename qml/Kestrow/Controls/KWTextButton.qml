import QtQuick 2.15
import "qrc:/qml/theme"

// A text link: no background, the pressed colour while pressed.
Item {
    id: root

    property color textColor: Theme.black
    property color pressedTextColor: Theme.black
    property real leftPadding: 14
    property real rightPadding: 14
    property real topPadding: 7.5
    property real bottomPadding: 7.5
    // Setting it sets the four paddings.
    property real padding: 0
    property color backgroundColor: Theme.primaryDisable
    property color pressedBackgroundColor: Theme.primaryDisable
    property alias font: label.font
    property alias text: label.text
    property alias wrapMode: label.wrapMode
    property alias pressed: mouse.pressed
    property alias cursorShape: mouse.cursorShape
    property alias lineHeight: label.lineHeight
    property alias textFormat: label.textFormat

    signal clicked()

    onPaddingChanged: {
        leftPadding = padding
        rightPadding = padding
        topPadding = padding
        bottomPadding = padding
    }

    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: label.implicitHeight + topPadding + bottomPadding

    KWLabel {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(0, root.width - root.leftPadding - root.rightPadding))
        horizontalAlignment: Text.AlignHCenter
        color: mouse.pressed ? root.pressedTextColor : root.textColor
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (root.enabled)
                root.clicked()
        }
    }
}
