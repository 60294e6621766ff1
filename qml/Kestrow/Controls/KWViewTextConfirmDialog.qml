import QtQuick 2.15
import QtQuick.Dialogs 1.3

// A 420 x 162 question with a title, the question and two buttons.
KWViewDialogContainer {
    id: root

    property string content: ""
    property int acceptButton: StandardButton.Ok
    property int rejectButton: StandardButton.Cancel
    property int contentHorizontalAlignment: Text.AlignHCenter
    property real contentHorizontalAlignmentOffset: 0

    width: 420
    height: 162
    titleBarItem.titleTopMargin: 20

    function openWithButton() {
        setupDialogButtons(rejectButton | acceptButton)
        open()
    }

    dialogContentItem: Item {
        KWLabel {
            objectName: "content"
            anchors.fill: parent
            anchors.leftMargin: root.contentHorizontalAlignmentOffset
            anchors.rightMargin: root.contentHorizontalAlignmentOffset
            horizontalAlignment: root.contentHorizontalAlignment
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: 16
            text: root.content
        }
    }
}
