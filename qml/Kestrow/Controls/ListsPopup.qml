import QtQuick 2.15
import "qrc:/qml/theme"
import "Lists.js" as Lists

// A pop-up column of entries; a click emits selected(index, text). With
// circleRole set and a list model, entries whose role is true carry a red
// dot after their text.
KWPopup {
    id: root

    property int highlightIndex: -1
    property var textModel: []
    property int contentFontSize: 14
    property real itemHeight: 32
    property real yMargin: 4
    property string textRole: ""
    property string circleRole: ""
    property real circleRadius: 4
    property color circleColor: Theme.primaryRed
    property real circleLeftMargin: 5

    // Hover highlighting starts only once the pop-up has been shown and
    // follows what the pointer does after that: an entry's own hover state
    // is not to be trusted, as the pop-up appears with its entries on one
    // another before it is placed and laid out, and the entries that were
    // under the pointer then stayed "hovered" (every entry lit).
    property bool __shown: false
    property int __hoveredIndex: -1

    signal selected(int index, string text)

    radius: 2
    shadowXOffset: 3
    shadowYOffset: 3
    // 112 wide, wider where an entry's text needs it (a camera quality such
    // as "Full HD（1080p）"), so that no text runs past the edges.
    implicitWidth: Math.max(112, Math.ceil(__widestText) + 2 * 12)
    implicitHeight: __count * itemHeight + 2 * yMargin

    readonly property int __count: Lists.count(textModel)
    readonly property real __widestText: {
        var widest = 0
        for (var i = 0; i < entries.count; ++i) {
            var entry = entries.itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.textWidth)
        }
        return widest
    }

    onOpened: {
        __hoveredIndex = -1
        __shown = true
    }
    onClosed: {
        __shown = false
        __hoveredIndex = -1
    }

    contentSourceItem: Column {
        id: column
        topPadding: root.yMargin
        bottomPadding: root.yMargin

        Repeater {
            id: entries
            model: root.textModel

            delegate: Rectangle {
                id: entry

                readonly property string entryText: root.textRole
                                                    ? (typeof modelData === "object" && modelData !== null
                                                       ? String(modelData[root.textRole]) : String(model[root.textRole]))
                                                    : String(modelData)
                readonly property bool lit: root.highlightIndex === index || (root.__shown && root.__hoveredIndex === index)
                readonly property real textWidth: label.implicitWidth

                objectName: "listsEntry" + index
                width: column.width
                height: root.itemHeight
                color: lit ? Theme.primaryNormal : Theme.white

                KWLabel {
                    id: label
                    anchors.centerIn: parent
                    text: entry.entryText
                    font.pixelSize: root.contentFontSize
                    color: entry.lit ? Theme.white : Theme.black
                }

                Indicator {
                    anchors.left: label.right
                    anchors.leftMargin: root.circleLeftMargin
                    anchors.verticalCenter: label.verticalCenter
                    size: root.circleRadius
                    color: root.circleColor
                    visible: root.circleRole !== "" && !Lists.isList(root.textModel)
                             && model[root.circleRole] === true
                }

                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: {
                        if (root.__shown)
                            root.__hoveredIndex = index
                    }
                    onPositionChanged: {
                        if (root.__shown)
                            root.__hoveredIndex = index
                    }
                    onExited: {
                        if (root.__hoveredIndex === index)
                            root.__hoveredIndex = -1
                    }
                    onClicked: root.selected(index, entry.entryText)
                }
            }
        }
    }
}
