import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The About page's new-version dialog: what the new version brings, and
// "update" to fetch its package. The download goes on when the dialog is
// hidden; the update manager checks the package before it is offered.
Item {
    id: root

    readonly property var __updateManager: PXApplication.updateManager
    readonly property alias dialog: container
    readonly property alias body: body

    signal closed()

    function __showButtons() {
        container.setupDialogButtonsText(Qt.binding(function() { return qsTr("马上更新") }),
                                         Qt.binding(function() { return qsTr("下次再说") }))
    }

    function open() {
        __showButtons()
        if (body.downloadVisible)
            container.hideDialogButtons()
        container.open()
    }

    function close() {
        container.close()
    }

    KWViewTitleDialogContainer {
        id: container
        objectName: "newVersionDialogContainer"
        parent: root
        anchors.centerIn: parent
        width: 420
        height: body.textHeight + (body.downloadVisible ? body.downloadHeight : 0) + 176
        buttonWidth: 100
        buttonSpacing: 60
        fillContentOnNoButton: true
        title: qsTr("发现新版本")
        Overlay.modal: Rectangle { color: Theme.overlayColor }

        onClosed: root.closed()
        onButtonEvent: {
            if (type === StandardButton.Yes) {
                body.downloadRequested = true
                if (root.__updateManager)
                    root.__updateManager.downloadUpdatePackage()
            } else {
                container.close()
            }
        }

        contentViewItem: NewVersionDialogBody {
            id: body
            updateManager: root.__updateManager
            firstLine: qsTr("发现新版本，当前版本为%1，新版本为%2")
            secondLine: qsTr("新版本更新内容 :")
            bottomLinkText: qsTr("隐藏此窗口")
            bottomLinkFont.pixelSize: 16
            bottomLinkVisible: downloadVisible
            onBottomLinkClicked: container.close()
            onDownloadVisibleChanged: {
                if (downloadVisible)
                    container.hideDialogButtons()
                else if (container.opened)
                    root.__showButtons()
            }
        }
    }
}
