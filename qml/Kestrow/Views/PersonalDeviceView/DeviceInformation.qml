import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"
import "DeviceImage.js" as DeviceImage
import "DeviceName.js" as DeviceName

// The card of one device: its online dot, its picture, its name, model and
// CID, and a menu to rename or unbind it. The video view shows the same
// card, without the menu, as a tile of its device selection.
Card {
    id: root

    property var device
    property bool online: device ? device.onlineStatus : false
    property string deviceName: DeviceName.of(device)
    property string deviceModel: device ? device.model : ""
    property string deviceCID: device ? device.cid : ""
    property color onlineColor: "#FF1CDC3C"
    property color offlineColor: Theme.gray
    property color menuColor: Theme.grayDim
    property int avatarSize: 116
    property bool menuEnabled: true
    property alias font: nameTitle.font

    signal rename()
    signal unbinding()

    width: 420
    height: 154
    shadowYOffset: 3
    shadowXOffset: 0

    Rectangle {
        objectName: "onlineDot"
        x: 12
        y: 12
        width: 10
        height: 10
        radius: 5
        color: root.online ? root.onlineColor : root.offlineColor
    }

    KWImageButton {
        id: menuButton
        objectName: "menuButton"
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 16
        width: 16
        height: 16
        visible: root.menuEnabled
        source: "qrc:/images/common/ellipsis.svg"
        color: root.menuColor
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (menu.opened)
                menu.close()
            else
                menu.open()
        }

        ListsPopup {
            id: menu
            objectName: "deviceMenu"
            x: menuButton.width - width
            y: menuButton.height
            textModel: [qsTr("重命名"), qsTr("解绑")]
            onSelected: {
                if (index === 0)
                    root.rename()
                else
                    root.unbinding()
                close()
            }
        }
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 19
        anchors.bottomMargin: 19
        spacing: 6

        Image {
            objectName: "deviceImage"
            anchors.verticalCenter: parent.verticalCenter
            width: root.avatarSize
            height: root.avatarSize
            sourceSize: Qt.size(root.avatarSize, root.avatarSize)
            fillMode: Image.PreserveAspectFit
            source: DeviceImage.source(root.device ? root.deviceModel : "")
        }

        Column {
            id: lines
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - root.avatarSize - parent.spacing
            spacing: 10

            Row {
                width: parent.width
                height: 21

                KWLabel {
                    id: nameTitle
                    height: parent.height
                    text: qsTr("设备名：")
                }

                KWScrollableLabel {
                    objectName: "deviceName"
                    width: parent.width - nameTitle.width
                    height: parent.height
                    font: nameTitle.font
                    text: root.deviceName
                }
            }

            Row {
                width: parent.width
                height: 21

                KWLabel {
                    id: modelTitle
                    height: parent.height
                    font: nameTitle.font
                    text: qsTr("型号： ")
                }

                KWLabel {
                    objectName: "deviceModel"
                    width: parent.width - modelTitle.width
                    height: parent.height
                    font: nameTitle.font
                    elide: Text.ElideRight
                    text: root.deviceModel
                }
            }

            Row {
                width: parent.width
                height: 21

                KWLabel {
                    id: cidTitle
                    height: parent.height
                    font: nameTitle.font
                    text: "CID："
                }

                KWScrollableLabel {
                    objectName: "deviceCID"
                    width: parent.width - cidTitle.width
                    height: parent.height
                    font: nameTitle.font
                    text: root.deviceCID
                }
            }
        }
    }
}
