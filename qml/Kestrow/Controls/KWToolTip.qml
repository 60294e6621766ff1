import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import "qrc:/qml/theme"

// The module's own tool tip: white, rounded, with a drop shadow.
ToolTip {
    id: control

    property color color: Theme.black
    property real radius: background ? background.height / 6 : 0
    property color backgroundColor: Theme.white
    property bool shadowEnabled: true
    property real shadowRadius: 12
    property alias border: frame.border

    font.pixelSize: 12

    contentItem: KWLabel {
        text: control.text
        font: control.font
        color: control.color
        wrapMode: Text.Wrap
    }

    background: Item {
        Rectangle {
            id: frame
            anchors.fill: parent
            radius: control.radius
            color: control.backgroundColor
            border.width: 0
            border.color: Theme.primaryNormal
            visible: control.shadowEnabled
        }
        DropShadow {
            anchors.fill: frame
            source: frame
            radius: control.shadowRadius
            samples: 2 * control.shadowRadius
            color: Theme.shadowColor
            visible: control.shadowEnabled
        }
    }
}
