import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The device selection of the video view: the user's devices as tiles;
// "select" hands the chosen one on with the index of the panel it is for.
KWPopupDialog {
    id: root

    property string dialogTitle: qsTr("设备选择")
    readonly property alias selectPanel: selectPanel

    signal submit(int index, var device)

    objectName: "videoDeviceSelectView"
    contentWidth: 820
    contentHeight: 640
    anchors.centerIn: parent
    titleBarHeight: 42
    title: ""
    shadowRadius: 10
    shadowXOffset: 0
    shadowYOffset: 0
    closePolicy: Popup.NoAutoClose
    modal: true
    Overlay.modal: Rectangle { color: Theme.overlayColor }

    contentSourceItem: Item {
        anchors.fill: parent

        KWLabel {
            id: titleLabel
            objectName: "selectTitle"
            anchors.top: parent.top
            anchors.topMargin: -(root.titleBarHeight - 20)
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 20
            text: root.dialogTitle
        }

        Rectangle {
            id: area
            anchors.top: titleLabel.bottom
            anchors.topMargin: 19
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 112
            color: Theme.grayLight

            VideoDeviceSelectPanel {
                id: selectPanel
                objectName: "videoDeviceSelectPanel"
                anchors.fill: parent
            }

            Card {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                radius: 0
                shadowRadius: 6
                shadowColor: Qt.rgba(0, 0, 0, 0.1)
                shadowXOffset: 0
                shadowYOffset: 3
            }

            Card {
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                radius: 0
                shadowRadius: 6
                shadowColor: Qt.rgba(0, 0, 0, 0.1)
                shadowXOffset: 3
                shadowYOffset: -3
            }
        }

        Row {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 40
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 160

            KWButton {
                objectName: "cancelButton"
                width: 58
                height: 32
                font.pixelSize: 16
                text: qsTr("取消")
                onClicked: root.close()
            }

            KWButton {
                objectName: "selectButton"
                width: 58
                height: 32
                font.pixelSize: 16
                highlighted: true
                text: qsTr("确定")
                onClicked: {
                    if (selectPanel.currentIndex < 0 || !selectPanel.currentDevice)
                        return
                    root.submit(selectPanel.currentIndex, selectPanel.currentDevice)
                    root.close()
                }
            }
        }
    }
}
