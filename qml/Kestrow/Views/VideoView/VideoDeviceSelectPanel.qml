import QtQuick 2.15
import Kestrow.Controls 1.0
import View.Controller 1.0
import "qrc:/qml/theme"
import "../PersonalDeviceView"

// The device tiles of the selection, two to a row; only an online device
// can be chosen, and a click on the chosen tile clears the choice.
Item {
    id: root

    property int currentIndex: -1
    property var currentDevice: null
    readonly property var __devices: DeviceController.observableDevices

    function clearChoice() {
        currentIndex = -1
        currentDevice = null
    }

    // The list changed under the choice: keep it only while the same device
    // is still there and online.
    on__DevicesChanged: {
        if (currentDevice === null)
            return
        var index = __devices.indexOf(currentDevice)
        if (index < 0 || !currentDevice.onlineStatus)
            clearChoice()
        else
            currentIndex = index
    }

    // Until the user has a device, or while the list is on its way after
    // the sign-in: an empty grid would look like one still loading.
    KWLabel {
        objectName: "noDevicesLabel"
        anchors.centerIn: parent
        visible: root.__devices.length === 0
        color: Theme.grayDark
        font.pixelSize: 20
        text: qsTr("暂无设备")
    }

    Flickable {
        id: flickable
        objectName: "deviceFlickable"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: grid.height + 24
        boundsBehavior: Flickable.StopAtBounds

        Grid {
            id: grid
            objectName: "deviceGrid"
            columns: 2
            rowSpacing: 12
            columnSpacing: 52
            x: 30
            y: Math.max(12, (flickable.height - height) / 2)

            // Tiles are kept across changes of the list (see
            // DeviceListModel).
            Repeater {
                model: DeviceListModel {
                    devices: root.__devices
                }

                delegate: DeviceInformation {
                    id: tile

                    readonly property bool chosen: root.currentIndex === index

                    objectName: "deviceTile" + index
                    width: 354
                    height: 150
                    device: model.device
                    avatarSize: 96
                    font.pixelSize: 14
                    menuEnabled: false

                    Rectangle {
                        objectName: "chosenBorder"
                        anchors.fill: parent
                        color: "transparent"
                        radius: tile.radius
                        border.width: 2
                        border.color: Theme.primaryNormal
                        visible: tile.chosen
                    }

                    MouseArea {
                        anchors.fill: parent
                        enabled: tile.device ? tile.device.onlineStatus : false
                        onClicked: {
                            if (tile.chosen) {
                                root.clearChoice()
                            } else {
                                root.currentIndex = index
                                root.currentDevice = tile.device
                            }
                        }
                    }
                }
            }
        }
    }
}
