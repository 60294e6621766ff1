import QtQuick 2.15
import QtQuick.Controls 2.15

// A pop-up drawn on a card: contentSourceItem moves into the card, inset by
// the two margins. Closes on a press outside its parent and on Escape.
Popup {
    id: root

    property var contentSourceItem
    property real contentXMargin: 0
    property real contentYMargin: 0
    property alias radius: card.radius
    property alias shadowXOffset: card.shadowXOffset
    property alias shadowYOffset: card.shadowYOffset
    property alias shadowRadius: card.shadowRadius
    property alias cardItem: card

    implicitWidth: contentSourceItem ? contentSourceItem.implicitWidth : 240
    implicitHeight: contentSourceItem ? contentSourceItem.implicitHeight : 120
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape
    margins: 0
    padding: 0
    background: Item {}

    contentItem: Card {
        id: card
    }

    function __placeContent() {
        var item = contentSourceItem
        if (!item)
            return
        item.parent = card.contentHolder
        item.anchors.fill = card.contentHolder
        item.anchors.leftMargin = Qt.binding(function() { return root.contentXMargin })
        item.anchors.rightMargin = Qt.binding(function() { return root.contentXMargin })
        item.anchors.topMargin = Qt.binding(function() { return root.contentYMargin })
        item.anchors.bottomMargin = Qt.binding(function() { return root.contentYMargin })
    }

    onContentSourceItemChanged: __placeContent()
    Component.onCompleted: __placeContent()
}
