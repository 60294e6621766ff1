import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// One line that scrolls sideways when it is too long for the control. At
// rest a text too long ends in "…", and the whole text shows in a tool tip
// while the pointer is on it; scrolled (the wheel, a drag), the whole text
// moves under the control.
Flickable {
    id: root

    property int horizontalAlignment: Text.AlignLeft
    property real xoffset: 0
    property alias font: label.font
    property alias color: label.color
    property alias text: label.text
    property alias labelItem: label
    // Ends in "…" now: too long, and not scrolled.
    readonly property bool elided: __tooWide && contentX <= 0
    readonly property alias toolTipItem: tip

    readonly property bool __tooWide: label.implicitWidth > width

    implicitWidth: 240
    implicitHeight: label.implicitHeight
    clip: true
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: (__tooWide ? label.implicitWidth : label.width) + xoffset
    contentHeight: height

    KWLabel {
        id: label
        x: root.xoffset
        width: root.__tooWide && !root.elided ? implicitWidth : Math.max(0, root.width - root.xoffset)
        height: root.height
        horizontalAlignment: root.__tooWide ? Text.AlignLeft : root.horizontalAlignment
        elide: root.elided ? Text.ElideRight : Text.ElideNone
        color: Theme.black
        font.pixelSize: 16
    }

    MouseArea {
        parent: root
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: {
            if (!root.__tooWide) {
                wheel.accepted = false
                return
            }
            var delta = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : wheel.angleDelta.x
            var limit = label.implicitWidth - root.width
            root.contentX = Math.max(0, Math.min(limit, root.contentX - delta / 8))
        }

        // Passive: the items under the label keep their own hover.
        HoverHandler {
            id: hover
        }
    }

    KWToolTip {
        id: tip
        objectName: "fullTextToolTip"
        parent: root
        delay: 500
        text: root.text
        visible: hover.hovered && root.__tooWide
    }
}
