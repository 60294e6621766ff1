import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import "qrc:/qml/theme"

// A card with a title bar, a scrollable read-only text and one accept
// button.
Popup {
    id: root

    property alias title: titleBar.title
    property string content: ""
    property string acceptButtonText: ""

    signal accept()

    padding: 0
    modal: true
    background: Item {}

    contentItem: Card {
        KWTitleBar {
            id: titleBar
            width: parent.width
            height: 36
            buttonSize: Qt.size(16, 16)
            buttonDatas: ["qrc:/images/common/popup-close.svg"]
            titleFont.pixelSize: 20
            titleHAlignment: Text.AlignHCenter
            onButtonEvent: root.close()
        }

        ScrollView {
            anchors.top: titleBar.bottom
            anchors.bottom: acceptButton.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            clip: true

            TextArea {
                readOnly: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                textFormat: TextEdit.PlainText
                font.pixelSize: 14
                text: root.content
                background: null
            }
        }

        KWButton {
            id: acceptButton
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            highlighted: true
            textColor: Theme.white
            pressedTextColor: Theme.white
            text: root.acceptButtonText
            onClicked: root.accept()
        }
    }
}
