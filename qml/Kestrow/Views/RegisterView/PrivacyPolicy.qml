import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtGraphicalEffects 1.15
import Kestrow.Controls 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The privacy policy and the user agreement, in the current language.
Popup {
    id: root

    width: 327
    height: 400
    focus: true
    padding: 0
    background: Item {}

    Connections {
        target: root.parent ? root.parent.Window.window : null
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (root.parent && !root.parent.Window.window.visible)
                root.close()
        }
    }

    contentItem: Card {
        Item {
            id: titleArea
            width: parent.width
            height: 44
            z: 100

            Rectangle {
                id: titleShadowSource
                anchors.fill: parent
                anchors.topMargin: 20
                color: Theme.white
            }
            DropShadow {
                anchors.fill: titleShadowSource
                source: titleShadowSource
                color: Qt.rgba(0, 0, 0, 0.16)
                radius: 2
                samples: 4
            }
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 10
                color: Theme.white
            }
            KWTitleBar {
                anchors.fill: parent
                title: qsTr("隐私条款与使用说明")
                titleTextColor: Theme.black
                titleFont.pixelSize: 16
                titleHAlignment: Text.AlignHCenter
                buttonDatas: ["qrc:/images/common/popup-close.svg"]
                buttonSize: Qt.size(16, 16)
                buttonYMargin: 10
                onButtonEvent: root.close()
            }
        }

        ScrollView {
            id: scroll
            anchors.top: titleArea.bottom
            anchors.bottom: bottomBar.top
            anchors.left: parent.left
            anchors.right: parent.right
            clip: true
            // As wide as the view, the text wrapping in it (the view sizes
            // its text area to that). Left to follow the text area's
            // implicit width, which follows its width, it loops.
            contentWidth: availableWidth

            TextArea {
                objectName: "legalText"
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 16
                leftPadding: 20
                rightPadding: 20
                textFormat: TextEdit.PlainText
                background: Item {}
                text: PXApplication.privateProtocol + PXApplication.usingProtocol
            }
        }

        Item {
            id: bottomBar
            anchors.bottom: parent.bottom
            width: parent.width
            height: 64

            Rectangle {
                id: bottomShadowSource
                anchors.fill: parent
                anchors.bottomMargin: 20
                color: Theme.white
            }
            DropShadow {
                anchors.fill: bottomShadowSource
                source: bottomShadowSource
                color: Qt.rgba(0, 0, 0, 0.16)
                radius: 2
                samples: 4
                verticalOffset: -1
            }
            Rectangle {
                anchors.fill: parent
                anchors.bottomMargin: 10
                color: Theme.white
            }
            KWButton {
                objectName: "okButton"
                anchors.centerIn: parent
                width: 160
                height: 32
                highlighted: true
                font.pixelSize: 16
                pressedTextColor: Theme.white
                text: qsTr("我已阅读")
                onClicked: root.close()
            }
        }
    }
}
