import QtQuick 2.15
import "qrc:/qml/theme"

// An icon button: the image tinted by state (pressed, hovered, normal) and
// an optional tool tip on hover.
Item {
    id: root

    property color color: Theme.white
    property color hoveredColor: color
    property color pressedColor: color
    property bool hovered: mouse.containsMouse
    property bool pressed: mouse.pressed
    property alias source: image.source
    property alias cursorShape: mouse.cursorShape
    property alias useColor: image.useColor
    property alias tipsItem: tips
    property alias tipsText: tips.text

    signal clicked()

    implicitWidth: 18
    implicitHeight: 18

    KWColoredImage {
        id: image
        anchors.fill: parent
        sourceSize: Qt.size(root.width, root.height)
        color: root.pressed ? root.pressedColor : (root.hovered ? root.hoveredColor : root.color)
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
        onEntered: {
            if (tips.text !== "")
                tips.open()
        }
        onExited: tips.close()
    }

    KWToolTip {
        id: tips
    }
}
