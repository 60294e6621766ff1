import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import "qrc:/qml/theme"

// A one-line input dialog. The accept button, or Enter in the field, emits
// submit() and leaves the dialog open (its user closes it); the other
// button, or Escape, closes it. It opens with the keyboard in its field and
// what the field holds selected, so that typing replaces a current value
// set as `text` (or edits it); a refused value leaves the keyboard in the
// field.
Item {
    id: rootItem

    property int rejectButton: StandardButton.Cancel
    property int acceptButton: StandardButton.Ok
    property alias title: dialog.title
    property alias buttonEnabled: dialog.buttonEnabled
    property alias extendIcon: field.extendIcon
    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property alias maximumLength: field.maximumLength
    property alias textBackgroundColorEnabled: field.textBackgroundColorEnabled
    property alias textColor: field.color
    property alias placeholderHideOnFocus: field.placeholderHideOnFocus
    property alias dialogItem: dialog
    property alias fieldItem: field

    signal submit()
    signal closed()

    function resetAndOpen() {
        dialog.buttonEnabled = true
        field.text = ""
        open()
    }

    function open() {
        dialog.setupDialogButtons(rejectButton | acceptButton)
        dialog.open()
    }

    function openWithNames(accept, reject) {
        dialog.setupDialogButtonsText(accept, reject)
        dialog.open()
    }

    function close() {
        dialog.close()
    }

    KWViewTitleDialogContainer {
        id: dialog
        objectName: "textFieldDialog"
        anchors.centerIn: parent
        buttonSpacing: 80
        keyboardField: field
        Overlay.modal: Rectangle {
            color: Theme.overlayColor
        }
        onButtonEvent: {
            if (type === StandardButton.Yes)
                rootItem.submit()
            else
                dialog.close()
        }
        onClosed: rootItem.closed()
        onOpened: {
            field.forceActiveFocus()
            field.selectAll()
        }

        contentViewItem: Item {
            id: fieldArea
            KWTextField {
                id: field
                objectName: "textField"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 40
                anchors.rightMargin: 40
                // 19 below the title where the dialog has the room; in the
                // 162 high dialog the title's line leaves less, and the field
                // stands midway between the title and the buttons instead of
                // against the buttons.
                y: Math.max(0, Math.min(19, (fieldArea.height - height) / 2))
                height: 32
                font.pixelSize: 16
                extendIcon: ""
                selectByMouse: true
                selectionColor: Theme.grayDark
                selectedTextColor: Theme.white
                onExtendClicked: clear()
            }
        }
    }
}
