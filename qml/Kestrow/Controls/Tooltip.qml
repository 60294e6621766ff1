import QtQuick 2.15
import "qrc:/qml/theme"

// A box of wrapped text. Set maxContentWidth: with 0 the box is only the
// margins wide.
Item {
    id: root

    property real defaultMargin: 4
    property real maxContentWidth: 0
    readonly property real margin: Math.max(defaultMargin, radius)
    property alias radius: background.radius
    property alias backgroundColor: background.color
    property alias border: background.border
    property alias font: label.font
    property alias text: label.text
    property alias textColor: label.color

    implicitWidth: Math.min(metrics.advanceWidth, maxContentWidth) + 2 * margin + 2
    implicitHeight: label.implicitHeight + 2 * margin

    TextMetrics {
        id: metrics
        font: label.font
        text: label.text
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: Theme.primaryDark
    }

    KWLabel {
        id: label
        x: root.margin
        y: root.margin
        width: Math.max(0, root.width - 2 * root.margin)
        color: Theme.white
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }
}
