import QtQuick 2.15
import QtQuick.Dialogs 1.3

// A 420 x 162 dialog with a title and a content item below it.
KWViewDialogContainer {
    id: root

    property var contentViewItem

    width: 420
    height: 162
    titleBarItem.titleTopMargin: 20

    function openWithButton() {
        setupDialogButtons(StandardButton.Ok | StandardButton.Cancel)
        open()
    }

    function __placeContentView() {
        if (contentViewItem) {
            contentViewItem.parent = holder
            contentViewItem.anchors.fill = holder
        }
    }

    onContentViewItemChanged: __placeContentView()
    Component.onCompleted: __placeContentView()

    dialogContentItem: Item {
        // The title label reaches 49 pixels down the dialog, 13 into the
        // content area; the content view starts below it.
        Item {
            id: holder
            objectName: "contentViewHolder"
            anchors.fill: parent
            anchors.topMargin: Math.max(0, root.titleBarItem.titleItem.y + root.titleBarItem.titleItem.height - root.titleBarHeight)
        }
    }
}
