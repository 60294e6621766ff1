import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// The toast: an icon and word-wrapped white text on a translucent dark
// background. It closes after `timeout` ms (never with 0), and on a release
// outside it.
//
// What it is told (tell()) is readable for its whole time, however close
// the next text comes: a text told while the toast shows others is shown
// beside them, on a line of its own below, and the toast stays its full
// time from then (an answer that comes just after "timed out" is read with
// it, not for the moment that was left of it). A text it shows already is
// not shown twice: it moves below the others. At most maxLines texts show
// at once; past that the oldest leaves. Setting `text` replaces all it
// shows (as a view sets it in another language), without new time.
//
// Another toast in the same place (a page's error and success toasts) is
// named by sharesPlaceWith: the one that opens while the other shows stands
// below it (stackOffset, added to the place its view gives it) until the
// other closes, so that both are read.
Popup {
    id: control

    property color backgroundColor: Theme.grayD33
    property real radius: 2
    property string text
    property real maxWidth: 240
    property real minWidth: 32
    property size iconSize: Qt.size(20, 20)
    property url iconUrl: "qrc:/images/common/error.svg"
    property alias timeout: hideTimer.interval
    property int maxLines: 4
    property Popup sharesPlaceWith: null
    // How far below its place it stands: while it shows below the toast it
    // shares its place with.
    readonly property real stackOffset: __belowOther && sharesPlaceWith && sharesPlaceWith.visible
                                        ? sharesPlaceWith.height + 8 + (sharesPlaceWith.stackOffset || 0) : 0
    readonly property alias __hiding: hideTimer.running
    // The texts it shows, oldest first (`text` holds them, a line each).
    property var __lines: []
    property bool __telling: false
    property bool __belowOther: false

    padding: 20
    // Its own size, whatever its window: a pop-up without one is squeezed
    // into a window that is narrower for a moment (a window still being laid
    // out), and a place bound to its size ((parent.width - width) / 2) then
    // changes the size it is bound to.
    width: implicitWidth
    height: implicitHeight
    closePolicy: Popup.CloseOnReleaseOutside

    // Shows `message`: opens with it, or, while it shows others, beside
    // them, with its full time from now.
    function tell(message) {
        message = String(message)
        if (visible && hideTimer.interval > 0 && __lines.length > 0) {
            var lines = __lines.filter(function(line) { return line !== message })
            lines.push(message)
            while (lines.length > Math.max(1, maxLines))
                lines.shift()
            __show(lines)
            hideTimer.restart()
            return
        }
        __show([message])
        open()
    }

    // The text `previous` it shows now becomes `current` (the same text in
    // another language); false when it does not show it.
    function retell(previous, current) {
        var at = visible ? __lines.indexOf(String(previous)) : -1
        if (at < 0)
            return false
        var lines = __lines.slice()
        lines[at] = String(current)
        __show(lines)
        return true
    }

    function __show(lines) {
        __lines = lines
        __telling = true
        text = lines.join("\n")
        __telling = false
    }

    function __updateWidth() {
        var widest = 0
        var lines = text.split("\n")
        for (var i = 0; i < lines.length; ++i) {
            metrics.text = lines[i]
            widest = Math.max(widest, metrics.advanceWidth)
        }
        var iconWidth = iconUrl == "" ? 0 : iconSize.width
        var natural = iconWidth + 6 + widest + label.leftPadding + label.rightPadding + 1
        contentWidth = Math.max(minWidth - 40, Math.min(maxWidth - 40, natural))
    }

    onTextChanged: {
        if (!__telling)
            __lines = text === "" ? [] : [text]
        __updateWidth()
    }
    Component.onCompleted: {
        __lines = text === "" ? [] : [text]
        __updateWidth()
    }

    onAboutToShow: __belowOther = sharesPlaceWith !== null && sharesPlaceWith.visible
    onOpened: {
        if (hideTimer.interval > 0)
            hideTimer.restart()
    }
    onClosed: hideTimer.stop()

    // The other one gone, this one takes the place.
    Connections {
        target: control.sharesPlaceWith
        ignoreUnknownSignals: true
        function onClosed() { control.__belowOther = false }
    }

    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: control.close()
    }

    TextMetrics {
        id: metrics
        font: label.font
    }

    background: Rectangle {
        color: control.backgroundColor
        opacity: 0.8
        radius: control.radius
    }

    contentItem: Row {
        spacing: 6

        Image {
            objectName: "snakebarIcon"
            y: label.topPadding
            width: control.iconUrl == "" ? 0 : control.iconSize.width
            height: control.iconSize.height
            sourceSize: control.iconSize
            source: control.iconUrl
        }

        KWLabel {
            id: label
            objectName: "snakebarText"
            width: control.availableWidth - x
            text: control.text
            color: Theme.white
            wrapMode: Text.WordWrap
        }
    }
}
