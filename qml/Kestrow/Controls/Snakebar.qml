import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// The toast: an icon and word-wrapped white text on a translucent dark
// background. It closes after `timeout` ms (never with 0), and on a release
// outside it.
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
    readonly property alias __hiding: hideTimer.running

    padding: 20
    // Its own size, whatever its window: a pop-up without one is squeezed
    // into a window that is narrower for a moment (a window still being laid
    // out), and a place bound to its size ((parent.width - width) / 2) then
    // changes the size it is bound to.
    width: implicitWidth
    height: implicitHeight
    closePolicy: Popup.CloseOnReleaseOutside

    function __updateWidth() {
        metrics.text = text
        var iconWidth = iconUrl == "" ? 0 : iconSize.width
        var natural = iconWidth + 6 + metrics.advanceWidth + label.leftPadding + label.rightPadding + 1
        contentWidth = Math.max(minWidth - 40, Math.min(maxWidth - 40, natural))
    }

    onTextChanged: __updateWidth()
    Component.onCompleted: __updateWidth()

    onOpened: {
        if (hideTimer.interval > 0)
            hideTimer.restart()
    }
    onClosed: hideTimer.stop()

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
