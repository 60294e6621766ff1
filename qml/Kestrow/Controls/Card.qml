import QtQuick 2.15
import QtGraphicalEffects 1.15
import "qrc:/qml/theme"

// The white rounded card that windows and pop-ups draw on, with a drop
// shadow while `shadow` is on. Children given to the card, declared or
// reparented later, live in an inner holder inset by the border.
Item {
    id: root

    property real borderWidth: 0
    property color borderColor: Theme.black
    property alias radius: background.radius
    property alias backgroundColor: background.color
    property alias shadow: dropShadow.visible
    property alias shadowColor: dropShadow.color
    property alias shadowRadius: dropShadow.radius
    property alias shadowXOffset: dropShadow.horizontalOffset
    property alias shadowYOffset: dropShadow.verticalOffset
    property alias shadowOpacity: dropShadow.opacity
    // The inner holder of the card's content.
    readonly property alias contentHolder: holder

    default property alias content: holder.data

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 10
        color: Theme.white
        border.width: root.borderWidth
        border.color: root.borderColor
        visible: !dropShadow.visible
    }

    DropShadow {
        id: dropShadow
        anchors.fill: background
        source: background
        samples: 16
        radius: 6
        horizontalOffset: 0
        verticalOffset: 3
        color: Theme.shadowColor
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: root.borderWidth
        clip: true
    }

    // Items made children of the card itself after creation move into the
    // holder as well.
    onChildrenChanged: {
        for (var i = children.length - 1; i >= 0; --i) {
            var child = children[i]
            if (child !== background && child !== dropShadow && child !== holder)
                child.parent = holder
        }
    }
}
