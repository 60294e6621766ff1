import QtQuick 2.15
import "qrc:/qml/theme"

// A 420 x 162 dialog with a title, a text and a smaller subtext.
KWViewDialogContainer {
    id: root

    property string text: ""
    property string subtext: ""
    property alias textFormat: textLabel.textFormat
    property alias subtextFormat: subtextLabel.textFormat

    width: 420
    height: 162
    titleBarItem.titleTopMargin: 20

    dialogContentItem: Item {
        Column {
            y: 20
            width: parent.width
            spacing: 4

            KWLabel {
                id: textLabel
                objectName: "text"
                width: parent.width
                height: 21
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 16
                color: Theme.black
                text: root.text
            }

            KWLabel {
                id: subtextLabel
                objectName: "subtext"
                width: parent.width
                height: 21
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: Theme.grayDark
                text: root.subtext
            }
        }
    }
}
