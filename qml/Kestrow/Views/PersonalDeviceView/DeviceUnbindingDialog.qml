import QtQuick 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The question before a device is unbound: the text (word-wrapped, the
// dialog grows with it) and a smaller subtext under it. Its user sets the
// title and the buttons and acts on Yes; any other button closes it.
KWViewTitleDialogContainer {
    id: root

    property string text: ""
    property string subtext: ""

    width: 420
    height: 162 + textLabel.implicitHeight - 21
    buttonSpacing: 80

    onButtonEvent: {
        if (type !== StandardButton.Yes)
            close()
    }

    contentViewItem: Item {
        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            KWLabel {
                id: textLabel
                objectName: "unbindingText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: Theme.black
                text: root.text
            }

            KWLabel {
                objectName: "unbindingSubtext"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: Theme.grayDark
                text: root.subtext
            }
        }
    }
}
