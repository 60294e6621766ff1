import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// The push button: square corners, the highlighted colours for the main
// action, an optional tinted icon before the text. The pressed colours
// follow `down` (pressed, unless a document sets it). A text longer than a
// button made narrower than it ends in "…", and shows whole in a tool tip
// while the pointer is on the button.
Button {
    id: control

    property color textColor: Theme.black
    property color pressedTextColor: Theme.black
    property color backgroundColor: Theme.primaryDisable
    property color pressedBackgroundColor: Theme.primaryDisable
    property color highlightedBackgroundColor: Theme.primaryNormal
    property color highlightedPressedBackgroundColor: Theme.primaryNormal
    property real iconTextSpacing: 2

    font.pixelSize: 16
    implicitWidth: (image.visible ? image.width + row.spacing : 0) + label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 15

    background: Rectangle {
        color: control.down
               ? (control.highlighted ? control.highlightedPressedBackgroundColor : control.pressedBackgroundColor)
               : (control.highlighted ? control.highlightedBackgroundColor : control.backgroundColor)
    }

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: control.iconTextSpacing

            KWColoredImage {
                id: image
                anchors.verticalCenter: parent.verticalCenter
                width: control.icon.width
                height: control.icon.height
                source: control.icon.source
                sourceSize: Qt.size(width, height)
                color: control.icon.color
                useColor: control.icon.color.a > 0
                visible: status === Image.Ready
            }

            KWLabel {
                id: label
                objectName: "buttonText"
                anchors.verticalCenter: parent.verticalCenter
                // Into the paddings where it must, cut only where the button
                // itself is too narrow.
                width: Math.min(implicitWidth,
                                Math.max(0, control.width - (image.visible ? image.width + row.spacing : 0)))
                text: control.text
                font: control.font
                color: control.down ? control.pressedTextColor : control.textColor
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }
    }

    KWToolTip {
        objectName: "fullTextToolTip"
        delay: 500
        text: control.text
        visible: control.hovered && label.truncated
    }
}
