import QtQuick 2.15
import "qrc:/qml/theme"

// Four number boxes for a dotted IPv4 address. `text` holds the address
// once every box has a number, and is empty until then.
//
// Keys: a box that is full hands focus to the next; Left at the start goes
// to the end of the previous box; Right at the end of a full box goes to
// the start of the next; "." goes to the next box when this one is not
// empty; Backspace in an empty box deletes the last digit of the previous.
// A click behind an empty box starts in the first empty box, so that an
// address typed from wherever the user clicked lands whole.
Item {
    id: root

    property real pointSize: 6
    property color pointColor: Theme.grayDark
    property int fieldMaxCount: 3
    property color cursorColor: Theme.black
    property real cursorWidth: 1
    property int cursorBlinkTime: 1000
    property size iconSize: Qt.size(20, 20)
    property url clearIconSource: "qrc:/images/transmit/input-close.svg"
    property string text: ""
    property bool isValid: false
    property bool clearEffectEnabled: false
    property url clearEffectSource: "qrc:/images/effect/close.svg"
    property alias font: fontHolder.font
    property alias background: background

    property bool __updating: false

    implicitWidth: 220
    implicitHeight: 34

    Text {
        id: fontHolder
        visible: false
        font.pixelSize: 16
    }

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 2
        color: Theme.white
        border.width: 1
        border.color: Theme.grayDark
    }

    // The box at index 0..3.
    function __input(index) {
        var box = boxRepeater.itemAt(index)
        return box ? box.input : null
    }

    function __refresh() {
        var parts = []
        for (var i = 0; i < 4; ++i) {
            if (__input(i).text === "") {
                isValid = false
                text = ""
                return
            }
            parts.push(__input(i).text)
        }
        isValid = true
        text = parts.join(".")
    }

    function __focusInput(index, position) {
        var input = __input(index)
        input.forceActiveFocus()
        input.cursorPosition = position < 0 ? input.length : position
    }

    // Writes an address into the boxes: anything but four parts is ignored;
    // the first part outside 0..255 stops the update, earlier parts keep
    // their new values.
    function updateIPItems(ip) {
        var parts = String(ip).split(".")
        if (parts.length !== 4)
            return
        __updating = true
        for (var i = 0; i < 4; ++i) {
            var value = Math.round(Number(parts[i]))
            if (isNaN(value) || value < 0 || value > 255)
                break
            __input(i).text = String(value)
        }
        __updating = false
        __refresh()
    }

    // The first empty box before `index`, or -1.
    function __emptyBefore(index) {
        for (var i = 0; i < index; ++i) {
            if (__input(i).text === "")
                return i
        }
        return -1
    }

    function clearIPItems() {
        __updating = true
        for (var i = 0; i < 4; ++i)
            __input(i).text = ""
        __updating = false
        __refresh()
        __focusInput(0, 0)
    }

    Row {
        id: boxes

        readonly property real boxWidth: (width - 3 * root.pointSize) / 4

        anchors.left: parent.left
        anchors.right: clearCell.left
        height: parent.height

        Repeater {
            id: boxRepeater
            model: 4

            delegate: Row {
                id: box

                property alias input: input

                height: parent.height

                TextInput {
                    id: input
                    objectName: "ipInput" + index
                    width: boxes.boxWidth
                    height: parent.height
                    horizontalAlignment: TextInput.AlignHCenter
                    verticalAlignment: TextInput.AlignVCenter
                    font: fontHolder.font
                    color: Theme.black
                    selectByMouse: true
                    activeFocusOnTab: true
                    clip: true
                    validator: RegularExpressionValidator {
                        regularExpression: /(25[0-5]|2[0-4]\d|((1\d{2})|([1-9]?\d)))/
                    }

                    property bool cursorHidden: false
                    property bool blinkOn: true

                    cursorDelegate: Rectangle {
                        width: root.cursorWidth
                        color: root.cursorColor
                        visible: input.activeFocus && !input.cursorHidden && input.blinkOn
                    }

                    Timer {
                        interval: Math.max(1, root.cursorBlinkTime / 2)
                        repeat: true
                        running: input.activeFocus
                        onRunningChanged: input.blinkOn = true
                        onTriggered: input.blinkOn = !input.blinkOn
                    }

                    onTextChanged: {
                        if (root.__updating)
                            return
                        cursorHidden = length >= root.fieldMaxCount
                        if (cursorHidden && index < 3)
                            root.__focusInput(index + 1, 0)
                        root.__refresh()
                    }

                    Keys.onPressed: {
                        if (event.key === Qt.Key_Left && cursorPosition === 0 && index > 0) {
                            root.__focusInput(index - 1, -1)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Right && cursorPosition >= root.fieldMaxCount && index < 3) {
                            root.__focusInput(index + 1, 0)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Period) {
                            if (length > 0 && index < 3)
                                root.__focusInput(index + 1, 0)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Backspace && length === 0 && index > 0) {
                            var previous = root.__input(index - 1)
                            root.__focusInput(index - 1, -1)
                            if (previous.length > 0)
                                previous.remove(previous.length - 1, previous.length)
                            event.accepted = true
                        }
                    }
                }

                Item {
                    width: root.pointSize
                    height: parent.height
                    visible: index < 3

                    Rectangle {
                        anchors.centerIn: parent
                        width: root.pointSize
                        height: root.pointSize
                        radius: width / 2
                        color: root.pointColor
                    }
                }
            }
        }
    }

    // Sees presses before the boxes do; one behind an empty box goes to the
    // first empty box instead, any other reaches the box pressed.
    MouseArea {
        objectName: "boxesPressArea"
        anchors.fill: boxes
        onPressed: {
            var box = boxes.childAt(mouse.x, mouse.y)
            var index = -1
            for (var i = 0; i < 4; ++i) {
                if (boxRepeater.itemAt(i) === box)
                    index = i
            }
            if (index < 0)
                index = mouse.x < boxes.width / 2 ? 0 : 3
            var empty = root.__emptyBefore(index)
            if (empty < 0) {
                mouse.accepted = false
                return
            }
            root.__focusInput(empty, 0)
        }
    }

    Item {
        id: clearCell
        objectName: "clearCell"
        anchors.right: parent.right
        width: height
        height: parent.height

        Image {
            id: clearEffect
            anchors.centerIn: clearIcon
            source: root.clearEffectSource
            opacity: 0
            visible: root.clearEffectEnabled

            NumberAnimation on opacity {
                id: fadeIn
                running: false
                to: 1
                duration: 240
                onFinished: {
                    if (!clearMouse.pressed)
                        fadeOut.start()
                }
            }
            NumberAnimation on opacity {
                id: fadeOut
                running: false
                to: 0
                duration: 240
            }
        }

        KWColoredImage {
            id: clearIcon
            anchors.centerIn: parent
            width: root.iconSize.width
            height: root.iconSize.height
            sourceSize: root.iconSize
            source: root.clearIconSource
            color: Theme.black
        }

        MouseArea {
            id: clearMouse
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onPressed: {
                if (root.clearEffectEnabled) {
                    fadeOut.stop()
                    fadeIn.start()
                }
            }
            onReleased: {
                if (root.clearEffectEnabled && !fadeIn.running)
                    fadeOut.start()
            }
            onClicked: root.clearIPItems()
        }
    }
}
