import QtQuick 2.15
import QtQuick.Window 2.15
import "qrc:/qml/theme"

// A step-by-step guide over the top window: each entry of `items` ({object,
// text}) shows its item above a dark layer with a tip below it (or above it
// when there is no room below). A click goes to the next entry.
Item {
    id: root

    property var items: []
    property real textMaxWidth: 320
    property real textYOffset: 16
    property int __index: -1

    readonly property var __entry: __index >= 0 && __index < items.length ? items[__index] : null

    z: 100000
    visible: __entry !== null
    parent: Window.window ? Window.window.contentItem : null
    anchors.fill: parent

    function open() {
        __index = items.length > 0 ? 0 : -1
    }

    function addItem(item) {
        var list = items.slice()
        list.push(item)
        items = list
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.transparentBlack
    }

    ShaderEffectSource {
        id: spot
        objectName: "guideSpot"
        readonly property var target: root.__entry ? root.__entry.object : null
        sourceItem: target
        visible: target !== null
        x: target ? target.mapToItem(root, 0, 0).x : 0
        y: target ? target.mapToItem(root, 0, 0).y : 0
        width: target ? target.width : 0
        height: target ? target.height : 0
    }

    Rectangle {
        id: tip
        objectName: "guideTip"
        readonly property bool below: spot.y + spot.height + root.textYOffset + height <= root.height
        x: Math.max(0, Math.min(root.width - width, spot.x))
        y: below ? spot.y + spot.height + root.textYOffset : spot.y - root.textYOffset - height
        width: Math.min(tipLabel.implicitWidth, root.textMaxWidth)
        height: tipLabel.implicitHeight
        color: Theme.white
        border.color: Theme.primaryNormal
        border.width: 1

        KWLabel {
            id: tipLabel
            width: parent.width
            padding: 8
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            text: root.__entry ? root.__entry.text : ""
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.__index = root.__index + 1 < root.items.length ? root.__index + 1 : -1
    }
}
