import QtQuick 2.15
import "qrc:/qml/theme"

// An unread-count bubble: a circle as wide as the text is high plus the
// margins, with the text centred.
Item {
    id: root

    property real margin: 1
    property alias radius: background.radius
    property alias color: background.color
    property alias textColor: label.color
    property alias text: label.text
    property alias font: label.font

    implicitWidth: label.implicitHeight + 2 * margin
    implicitHeight: implicitWidth

    Rectangle {
        id: background
        anchors.fill: parent
        radius: width / 2
        color: Theme.primaryRed
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: "0"
        color: Theme.white
        font.bold: true
        font.pixelSize: 10
        textFormat: Text.PlainText
    }
}
