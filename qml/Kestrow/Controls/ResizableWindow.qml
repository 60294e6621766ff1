import QtQuick 2.15
import QtQuick.Window 2.15
import "qrc:/qml/theme"

// A frameless top-level window on white with resize handles on its edges
// and corners. Items placed in the window live in visualContentItem, which
// leaves a band of resizeBlockSize on each side that can be resized.
//
// A handle asks the window system to resize (X11 with a window manager,
// Wayland); where it cannot, dragging a handle by (dx, dy) resizes the
// window itself through resizeWindow(dw, dh, mx, my):
//
//   right (dx, 0, 0, 0)     left (-dx, 0, dx, 0)     top (0, -dy, 0, dy)
//   bottom (0, dy, 0, 0)    top-left (-dx, -dy, dx, dy)
//   bottom-right (dx, dy, 0, 0)   bottom-left (-dx, dy, dx, 0)
//   top-right (dx, -dy, 0, dy)
Window {
    id: root

    property int resizeBlockSize: 8
    property int minContentWidth: 128
    property int minContentHeight: 64
    property bool resizable: true
    property bool resizeVertical: true
    property bool resizehorizontal: true
    property color borderColor: Theme.windowBorderColor
    property int borderWidth: 1
    readonly property Item visualContentItem: content

    default property alias visualContent: content.data

    readonly property int __horizontalBand: resizable && resizehorizontal ? resizeBlockSize : 0
    readonly property int __verticalBand: resizable && resizeVertical ? resizeBlockSize : 0

    flags: Qt.Window | Qt.FramelessWindowHint
    color: Theme.white

    // Resizes by (dw, dh) and moves by (mx, my) in one geometry change,
    // keeping at least the minimum size; a move that goes with a clamped
    // size moves only as far as the size changed, so the opposite edge
    // stays where it is.
    function resizeWindow(dw, dh, mx, my) {
        if (!resizeVertical && !resizehorizontal)
            return
        if (!resizehorizontal) {
            dw = 0
            mx = 0
        }
        if (!resizeVertical) {
            dh = 0
            my = 0
        }
        var newWidth = width + dw
        var newHeight = height + dh
        var minWidth = 2 * resizeBlockSize + minContentWidth
        var minHeight = 2 * resizeBlockSize + minContentHeight
        if (newWidth < minWidth) {
            newWidth = minWidth
            if (mx !== 0)
                mx = Math.abs(width - minWidth) * (mx > 0 ? 1 : -1)
        }
        if (newHeight < minHeight) {
            newHeight = minHeight
            if (my !== 0)
                my = Math.abs(height - minHeight) * (my > 0 ? 1 : -1)
        }
        if (newWidth === width)
            mx = 0
        if (newHeight === height)
            my = 0
        setGeometry(x + mx, y + my, newWidth, newHeight)
    }

    Item {
        id: content
        objectName: "visualContentItem"
        x: root.__horizontalBand
        y: root.__verticalBand
        width: root.width - 2 * root.__horizontalBand
        height: root.height - 2 * root.__verticalBand
    }

    // The border frames the content: borderWidth outside it where a band
    // lies between the content and the window's edge (resizeBlockSize -
    // borderWidth in from the edge), on the window's edge itself on a side
    // without a band, where the content reaches the edge (a line 7 pixels in
    // would cut through the content there).
    Rectangle {
        objectName: "windowBorder"
        anchors.fill: parent
        anchors.leftMargin: Math.max(0, root.__horizontalBand - root.borderWidth)
        anchors.rightMargin: anchors.leftMargin
        anchors.topMargin: Math.max(0, root.__verticalBand - root.borderWidth)
        anchors.bottomMargin: anchors.topMargin
        color: "transparent"
        border.width: root.borderWidth
        border.color: root.borderColor
    }

    // One handle: edges for the window system, and the factors that turn a
    // drag (dx, dy) into resizeWindow's arguments.
    component Handle: MouseArea {
        property int edges: 0
        property var factors: [0, 0, 0, 0]
        property real pressX: 0
        property real pressY: 0
        property bool systemResize: false
        property Window window: null

        enabled: window && window.resizable
        onPressed: {
            pressX = mouse.x
            pressY = mouse.y
            systemResize = window.startSystemResize(edges)
        }
        onPositionChanged: {
            if (!pressed || systemResize)
                return
            var dx = mouse.x - pressX
            var dy = mouse.y - pressY
            window.resizeWindow(factors[0] * dx, factors[1] * dy, factors[2] * dx, factors[3] * dy)
        }
        onReleased: systemResize = false
    }

    Handle {
        objectName: "handleTopLeft"
        window: root
        x: 0; y: 0
        width: 2 * root.resizeBlockSize; height: width
        cursorShape: Qt.SizeFDiagCursor
        edges: Qt.TopEdge | Qt.LeftEdge
        factors: [-1, -1, 1, 1]
    }
    Handle {
        objectName: "handleTop"
        window: root
        x: 2 * root.resizeBlockSize; y: 0
        width: root.width - 4 * root.resizeBlockSize; height: root.resizeBlockSize
        cursorShape: Qt.SizeVerCursor
        edges: Qt.TopEdge
        factors: [0, -1, 0, 1]
    }
    Handle {
        objectName: "handleTopRight"
        window: root
        x: root.width - width; y: 0
        width: 2 * root.resizeBlockSize; height: width
        cursorShape: Qt.SizeBDiagCursor
        edges: Qt.TopEdge | Qt.RightEdge
        factors: [1, -1, 0, 1]
    }
    Handle {
        objectName: "handleRight"
        window: root
        x: root.width - width; y: 2 * root.resizeBlockSize
        width: root.resizeBlockSize; height: root.height - 4 * root.resizeBlockSize
        cursorShape: Qt.SizeHorCursor
        edges: Qt.RightEdge
        factors: [1, 0, 0, 0]
    }
    Handle {
        objectName: "handleBottomRight"
        window: root
        x: root.width - width; y: root.height - height
        width: 2 * root.resizeBlockSize; height: width
        cursorShape: Qt.SizeFDiagCursor
        edges: Qt.BottomEdge | Qt.RightEdge
        factors: [1, 1, 0, 0]
    }
    Handle {
        objectName: "handleBottom"
        window: root
        x: 2 * root.resizeBlockSize; y: root.height - height
        width: root.width - 4 * root.resizeBlockSize; height: root.resizeBlockSize
        cursorShape: Qt.SizeVerCursor
        edges: Qt.BottomEdge
        factors: [0, 1, 0, 0]
    }
    Handle {
        objectName: "handleBottomLeft"
        window: root
        x: 0; y: root.height - height
        width: 2 * root.resizeBlockSize; height: width
        cursorShape: Qt.SizeBDiagCursor
        edges: Qt.BottomEdge | Qt.LeftEdge
        factors: [-1, 1, 1, 0]
    }
    Handle {
        objectName: "handleLeft"
        window: root
        x: 0; y: 2 * root.resizeBlockSize
        width: root.resizeBlockSize; height: root.height - 4 * root.resizeBlockSize
        cursorShape: Qt.SizeHorCursor
        edges: Qt.LeftEdge
        factors: [-1, 0, 1, 0]
    }
}
