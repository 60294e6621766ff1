import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// The text label of every view. Plain text unless a document asks for
// another format: names, remarks and messages written by other people must
// never be read as markup.
Label {
    verticalAlignment: Text.AlignVCenter
    color: Theme.black
    font.pixelSize: 16
    textFormat: Text.PlainText
}
