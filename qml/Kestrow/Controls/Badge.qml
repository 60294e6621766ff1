import QtQuick 2.15
import "qrc:/qml/theme"

// A coloured tag around a content item (by default a white label).
//
// Size, with the content's implicit size w x h (0 x 0 while it is hidden)
// and F the label font's pixel size:
//   yPadding = F / 4 when size is 0, else size
//   xPadding = 0 without content, F / 2 when size is 0, else size
//   height   = h + 2 yPadding
//   radius   = height / 2 when rounded, height / 4 when round, else 0
//   width    = h when w < h, else w + 2 (radius + xPadding);
//              at least the height when rounded
Rectangle {
    id: root

    property bool floating: false
    property string label: ""
    property bool rounded: true
    property bool round: false
    property real size: (rounded || round) ? 1 : 0
    property real xPadding: !__hasContent ? 0 : (size === 0 ? labelFont.pixelSize / 2 : size)
    property real yPadding: size === 0 ? labelFont.pixelSize / 4 : size
    property Item sourceContentItem: KWLabel {
        id: defaultLabel
        text: root.label
        color: Theme.white
        visible: root.label !== ""
    }
    property alias labelFont: defaultLabel.font
    property alias labelColor: defaultLabel.color

    readonly property bool __hasContent: sourceContentItem !== null && sourceContentItem.visible
    readonly property real __contentWidth: __hasContent ? sourceContentItem.implicitWidth : 0
    readonly property real __contentHeight: __hasContent ? sourceContentItem.implicitHeight : 0
    readonly property real __baseWidth: __contentWidth < __contentHeight
                                        ? __contentHeight
                                        : __contentWidth + 2 * (radius + xPadding)

    color: Theme.primaryRed
    clip: true
    height: __contentHeight + 2 * yPadding
    width: rounded ? Math.max(__baseWidth, height) : __baseWidth
    radius: rounded ? height / 2 : (round ? height / 4 : 0)

    x: floating && parent ? parent.width - width / 2 : 0
    y: floating ? -height / 2 : 0

    Item {
        id: holder
        anchors.centerIn: parent
        width: root.__contentWidth
        height: root.__contentHeight
    }

    function __placeContent() {
        if (sourceContentItem) {
            sourceContentItem.parent = holder
            sourceContentItem.anchors.centerIn = holder
        }
    }

    onSourceContentItemChanged: __placeContent()
    Component.onCompleted: __placeContent()
}
