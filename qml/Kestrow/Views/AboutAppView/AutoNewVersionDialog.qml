import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The dialog the sign-in and main windows open when their own update check
// finds a newer version. Closing it in any way other than ignoring the
// version keeps the "new version" marks on (nextTimeUpdate).
Item {
    id: root

    readonly property var __updateManager: PXApplication.updateManager
    readonly property alias dialog: container
    readonly property alias body: body

    signal closed()

    function open() {
        container.hideDialogButtons()
        container.open()
    }

    function close() {
        container.close()
    }

    KWViewTitleDialogContainer {
        id: container
        objectName: "autoNewVersionDialogContainer"

        property bool __isIgnoreVersion: false

        parent: root
        anchors.centerIn: parent
        width: 350
        height: body.textHeight + (body.downloadVisible ? body.downloadHeight : 0) + 176
        buttonWidth: 120
        buttonSpacing: 50
        fillContentOnNoButton: true
        title: qsTr("发现新版本")
        Overlay.modal: Rectangle { color: Theme.overlayColor }

        onClosed: {
            if (!__isIgnoreVersion && root.__updateManager && !root.__updateManager.nextTimeUpdate)
                root.__updateManager.nextTimeUpdate = true
            __isIgnoreVersion = false
            root.closed()
        }

        contentViewItem: NewVersionDialogBody {
            id: body
            updateManager: root.__updateManager
            firstLine: qsTr("当前版本为%1，新版本为%2")
            secondLine: qsTr("更新内容 :")
            bottomLinkText: downloadVisible ? qsTr("隐藏此窗口") : qsTr("忽略此版本")
            bottomLinkFont.pixelSize: downloadVisible ? 16 : 12
            onBottomLinkClicked: {
                if (!downloadVisible && root.__updateManager)
                    root.__updateManager.ignoreVersion(root.__updateManager.newVersion)
                container.__isIgnoreVersion = true
                container.close()
            }

            Row {
                objectName: "buttonRow"
                anchors.top: parent.top
                anchors.topMargin: body.textHeight + 18 + 19
                anchors.horizontalCenter: parent.horizontalCenter
                height: 36
                spacing: container.buttonSpacing
                visible: !body.downloadVisible

                KWButton {
                    objectName: "nextTimeButton"
                    width: container.buttonWidth
                    height: container.buttonHeight
                    font.pixelSize: 16
                    text: qsTr("下次再说")
                    onClicked: {
                        if (root.__updateManager)
                            root.__updateManager.nextTimeUpdate = true
                        container.close()
                    }
                }

                KWButton {
                    objectName: "updateNowButton"
                    width: container.buttonWidth
                    height: container.buttonHeight
                    highlighted: true
                    pressedTextColor: Theme.white
                    font.pixelSize: 16
                    text: qsTr("立即更新")
                    onClicked: {
                        body.downloadRequested = true
                        if (root.__updateManager)
                            root.__updateManager.downloadUpdatePackage()
                    }
                }
            }
        }
    }
}
