import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// One line that scrolls sideways when it is too long for the control.
Flickable {
    id: root

    property int horizontalAlignment: Text.AlignLeft
    property real xoffset: 0
    property alias font: label.font
    property alias color: label.color
    property alias text: label.text
    property alias labelItem: label

    readonly property bool __tooWide: label.implicitWidth > width

    implicitWidth: 240
    implicitHeight: label.implicitHeight
    clip: true
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: label.width + xoffset
    contentHeight: height

    KWLabel {
        id: label
        x: root.xoffset
        width: root.__tooWide ? implicitWidth : root.width
        height: root.height
        horizontalAlignment: root.__tooWide ? Text.AlignLeft : root.horizontalAlignment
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
            var limit = label.width - root.width
            root.contentX = Math.max(0, Math.min(limit, root.contentX - delta / 8))
        }
    }
}
