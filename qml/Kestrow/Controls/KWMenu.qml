import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A context menu on a flat card. Entries are Actions (the delegate below
// draws them).
Menu {
    id: control

    font.pixelSize: 12
    topPadding: card.radius
    bottomPadding: card.radius

    background: Card {
        id: card
        implicitWidth: 80
        implicitHeight: 32
        radius: 0
        shadowXOffset: 0
        shadowYOffset: 0
    }

    delegate: MenuItem {
        id: item
        implicitWidth: 80
        implicitHeight: 32
        opacity: enabled ? 1 : 0.3
        font: control.font

        contentItem: KWLabel {
            text: item.text
            font: item.font
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            color: item.highlighted ? Theme.white : Theme.black
        }

        background: Rectangle {
            color: item.highlighted ? Theme.primaryNormal : Theme.white
        }
    }
}
