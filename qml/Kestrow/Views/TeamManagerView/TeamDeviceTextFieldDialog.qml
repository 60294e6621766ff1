import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// A team device dialog whose content is a text field; `text` follows what
// is typed. The field has the keyboard when the dialog opens and again
// after a refused value; Enter in it submits, Escape closes.
TeamDeviceOperateDialog {
    id: root

    keyboardField: contentItem

    property string text: ""
    property string placeholderText: ""
    property url extendIcon: "qrc:/images/transmit/input-close.svg"

    contentSpacing: 15
    contentTopMargin: 19
    contentComponent: Component {
        KWTextField {
            objectName: "operateField"
            height: 36
            font.pixelSize: 16
            selectByMouse: true
            selectionColor: Theme.grayDark
            selectedTextColor: Theme.white
            extendIcon: root.extendIcon
            placeholderText: root.placeholderText
            text: root.text
            onTextChanged: root.text = text
            onExtendClicked: clear()
        }
    }

    Connections {
        target: root.dialogItem
        function onOpened() {
            if (root.contentItem)
                root.contentItem.forceActiveFocus()
        }
    }
}
