import QtQuick 2.15
import QtQuick.Dialogs 1.3
import QtGraphicalEffects 1.15
import Kestrow.Controls 1.0
import PX.Controls 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The About page: the program's name and version, the update check, and
// how to reach the makers.
Item {
    id: root

    readonly property var __updateManager: PXApplication.updateManager
    // The address of the contact block.
    readonly property string technicalEmail: "support@kestrow.example.com"

    function openNewVersionDialog() {
        newVersionDialog.open()
    }

    ApplicationVersion {
        id: appVersion
    }

    Connections {
        target: root.__updateManager
        ignoreUnknownSignals: true
        function onNeedToUpdate() { newVersionDialog.open() }
        function onNeedlessUpdate() { latestDialog.openWithButton() }
    }

    Column {
        id: column
        anchors.top: parent.top
        anchors.topMargin: 126
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 11

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 82
            height: 82

            Image {
                anchors.centerIn: parent
                source: "qrc:/images/common/about-logo.svg"
            }
        }

        KWLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 22
            text: qsTr("Kestrow透传")
        }

        KWLabel {
            objectName: "versionLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 16
            color: Theme.grayDark
            text: qsTr("软件版本：") + appVersion.versionString
        }

        KWTextButton {
            id: checkButton
            objectName: "checkForUpdatesButton"
            anchors.horizontalCenter: parent.horizontalCenter
            padding: 0
            font.pixelSize: 16
            textColor: Theme.primaryNormal
            pressedTextColor: Theme.primaryNormal
            text: qsTr("检查更新")
            onClicked: {
                if (!root.__updateManager)
                    return
                if (root.__updateManager.isDownloading)
                    newVersionDialog.open()
                else
                    root.__updateManager.checkForUpdate(appVersion.versionString)
            }

            Indicator {
                objectName: "updateDot"
                x: parent.width - width / 2
                y: -height / 2
                visible: root.__updateManager ? root.__updateManager.nextTimeUpdate : false
            }

            Glow {
                anchors.fill: parent
                source: parent
                color: Theme.primaryNormal
                radius: 0.5
                samples: 1
                visible: checkButton.pressed
            }
        }
    }

    Column {
        anchors.top: column.bottom
        anchors.topMargin: 37
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 14

        KWLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 16
            text: qsTr("联系我们")
        }

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 137
            height: 137
            sourceSize: Qt.size(137, 137)
            source: "qrc:/images/AboutQrcode.png"
        }

        KWLabel {
            objectName: "contactLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 16
            text: qsTr("技术邮箱：") + root.technicalEmail
        }
    }

    NewVersionDialog {
        id: newVersionDialog
        objectName: "newVersionDialog"
        anchors.fill: parent
    }

    KWViewTextConfirmDialog {
        id: latestDialog
        objectName: "latestVersionDialog"
        parent: root
        anchors.centerIn: parent
        width: 420
        height: 162
        content: qsTr("当前已是最新版本")
        acceptButton: StandardButton.Ok
        rejectButton: StandardButton.NoButton
        onButtonEvent: close()
    }
}
