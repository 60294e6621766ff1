import QtQuick 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"
import "qrc:/qml/Kestrow/Views/PersonalDeviceView/DeviceImage.js" as DeviceImage
import "qrc:/qml/Kestrow/Views/PersonalDeviceView/DeviceName.js" as DeviceName
import "PersonName.js" as PersonName

// One device of a team: online dot, picture of its model, name, manager and
// pilot, and a menu to rename or unbind it or to hand its pilot's or
// manager's role to another member. The cloud lets only the team's owner
// and the device's manager do these (it refuses a pilot or any other
// member), so only they are offered the menu.
Card {
    id: root

    property var device: null
    property var team: null
    property color onlineColor: "#FF1CDC3C"
    property color offlineColor: Theme.gray
    property color menuColor: Theme.grayDim
    property var dialogParent: null

    readonly property string __model: device ? device.model : ""
    readonly property bool mayManage: team !== null && device !== null
                                      && (team.isMine || (device.managerCID !== ""
                                                          && device.managerCID === VELKLinkUser.userCID))
    onMayManageChanged: {
        if (!mayManage)
            menu.close()
    }

    signal error(var team, var device, string message)
    signal openPilotSelector()
    signal openManagerSelector()
    signal openRenameDialog()
    signal openUnbindDialog()

    width: 196
    height: 214
    radius: 0
    shadowYOffset: 3
    shadowRadius: 8

    Rectangle {
        objectName: "onlineDot"
        x: 12
        y: 12
        width: 10
        height: 10
        radius: 5
        color: root.device && root.device.onlineStatus ? root.onlineColor : root.offlineColor
    }

    KWImageButton {
        id: menuButton
        objectName: "deviceMenuButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 12 + 5 - height / 2
        width: 16
        height: 16
        visible: root.mayManage
        source: "qrc:/images/common/ellipsis.svg"
        color: root.menuColor
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (menu.opened)
                menu.close()
            else
                menu.open()
        }
    }

    ListsPopup {
        id: menu
        objectName: "deviceMenu"
        parent: menuButton
        x: menuButton.width - width
        y: menuButton.height + 3
        width: Math.max(112, widest.advanceWidth + 24)
        textModel: [qsTr("重命名"), qsTr("解绑"), qsTr("更换飞手"), qsTr("更换管理者")]
        onSelected: {
            close()
            if (index === 0)
                root.openRenameDialog()
            else if (index === 1)
                root.openUnbindDialog()
            else if (index === 2)
                root.openPilotSelector()
            else
                root.openManagerSelector()
        }

        TextMetrics {
            id: widest
            font.pixelSize: menu.contentFontSize
            text: {
                var longest = ""
                for (var i = 0; i < menu.textModel.length; ++i) {
                    if (menu.textModel[i].length > longest.length)
                        longest = menu.textModel[i]
                }
                return longest
            }
        }
    }

    Image {
        id: picture
        objectName: "deviceImage"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        width: 96
        height: 96
        sourceSize: Qt.size(96, 96)
        // The model's picture, or the standard model's (DeviceImage.js).
        source: DeviceImage.source(root.__model)
    }

    // The widest of the three labels at 16 px.
    property real __labelWidth: 48
    readonly property var __labels: [qsTr("设备名"), qsTr("管理者"), qsTr("飞手")]
    on__LabelsChanged: __measureLabels()
    Component.onCompleted: __measureLabels()

    function __measureLabels() {
        var widest = 0
        for (var i = 0; i < __labels.length; ++i) {
            labelMetrics.text = __labels[i]
            widest = Math.max(widest, labelMetrics.advanceWidth)
        }
        __labelWidth = Math.ceil(widest)
    }

    TextMetrics {
        id: labelMetrics
        font.pixelSize: 16
    }

    Column {
        anchors.top: picture.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4

        Repeater {
            model: [
                DeviceName.of(root.device),
                root.device ? PersonName.of(root.device.managerNickname, root.device.managerCID, VELKLinkUser) : "",
                root.device ? PersonName.of(root.device.trmlPilotNickname, root.device.trmlPilotCID, VELKLinkUser) : ""
            ]

            delegate: Row {
                height: 21
                spacing: 8

                Row {
                    height: parent.height
                    spacing: 3

                    KWLabel {
                        width: root.__labelWidth
                        height: parent.height
                        font.pixelSize: 16
                        text: root.__labels[index]
                    }

                    KWLabel {
                        height: parent.height
                        font.pixelSize: 16
                        text: ":"
                    }
                }

                KWScrollableLabel {
                    objectName: ["deviceRemark", "deviceManager", "devicePilot"][index]
                    width: 78
                    height: parent.height
                    font.pixelSize: 16
                    text: modelData
                }
            }
        }
    }
}
