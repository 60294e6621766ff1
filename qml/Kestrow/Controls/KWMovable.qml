import QtQuick 2.15

// Dragging moves `target`. A window is handed to the window system's own
// move where the platform offers one (X11 with a window manager, Wayland);
// otherwise, and for items, the target follows the pointer.
MouseArea {
    id: root

    property var target
    // True while a drag moves the target.
    property bool moveEffective: false
    property real pressedX: 0
    property real pressedY: 0

    property bool __systemMove: false

    onPressed: {
        pressedX = mouse.x
        pressedY = mouse.y
        __systemMove = false
        moveEffective = !!target
        if (target && typeof target.startSystemMove === "function")
            __systemMove = target.startSystemMove()
    }

    onPositionChanged: {
        if (!pressed || !target || __systemMove)
            return
        target.x -= pressedX - mouse.x
        target.y -= pressedY - mouse.y
    }

    onReleased: {
        moveEffective = false
        __systemMove = false
    }

    onCanceled: {
        moveEffective = false
        __systemMove = false
    }
}
