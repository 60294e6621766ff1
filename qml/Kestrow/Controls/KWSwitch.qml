import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A switch drawn by two images. The two image colours are kept for the
// documents that set them; the images are shown in their own colours.
Switch {
    id: control

    property url openImageUrl: "qrc:/images/transmit/switch_open.svg"
    property url closeImageUrl: "qrc:/images/transmit/switch_close.svg"
    property color textColor: Theme.black
    property color openImageColor: Theme.primaryNormal
    property color closeImageColor: Theme.gray5A

    font.pixelSize: 16

    indicator: Image {
        x: control.text ? control.leftPadding : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        source: control.checked ? control.openImageUrl : control.closeImageUrl
    }

    contentItem: KWLabel {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.textColor
    }
}
