import QtQuick 2.15
import QtGraphicalEffects 1.15
import "qrc:/qml/theme"

// An image drawn in one colour (every opaque pixel takes `color`) while
// `useColor`, else in its own colours.
Item {
    id: root

    property color color: Theme.white
    property bool useColor: true
    property alias asynchronous: image.asynchronous
    property alias autoTransform: image.autoTransform
    property alias cache: image.cache
    property alias fillMode: image.fillMode
    property alias horizontalAlignment: image.horizontalAlignment
    property alias mipmap: image.mipmap
    property alias mirror: image.mirror
    property alias paintedHeight: image.paintedHeight
    property alias paintedWidth: image.paintedWidth
    property alias progress: image.progress
    property alias source: image.source
    property alias sourceSize: image.sourceSize
    property alias status: image.status
    property alias verticalAlignment: image.verticalAlignment

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        mipmap: true
        smooth: root.smooth
        antialiasing: true
        visible: !root.useColor
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.color
        antialiasing: true
        visible: root.useColor
    }
}
