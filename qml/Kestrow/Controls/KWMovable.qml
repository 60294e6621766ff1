import QtQuick 2.15

// Dragging moves `target`. A press alone moves nothing: the move starts
// once the pointer has gone the platform's drag distance with the button
// held, so that a click on an empty spot stays a click. A window is then
// handed to the window system's own move where the platform offers one (X11
// with a window manager, Wayland); otherwise, and for items, the target
// follows the pointer.
//
// The window system's move is asked for only while the button is down: a
// window manager that is asked after the release (a quick click, a busy
// machine) takes the next press for the end of the move and carries the
// window with the pointer until then, and that press never reaches the
// program.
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
        moveEffective = false
    }

    onPositionChanged: {
        if (!pressed || !target || __systemMove)
            return
        if (!moveEffective) {
            if (Math.abs(mouse.x - pressedX) < Qt.styleHints.startDragDistance
                    && Math.abs(mouse.y - pressedY) < Qt.styleHints.startDragDistance)
                return
            moveEffective = true
            // The window system's move goes on from where the pointer is
            // now: the window lags the pointer by the drag distance.
            if (typeof target.startSystemMove === "function" && target.startSystemMove()) {
                __systemMove = true
                return
            }
        }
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
