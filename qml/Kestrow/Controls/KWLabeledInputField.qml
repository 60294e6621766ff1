import QtQuick 2.15
import "qrc:/qml/theme"

// A text field with a fixed prefix (such as "http://") drawn inside its
// left end.
KWTextField {
    id: control

    property real labelLeftMargin: 10
    property real labelRightMargin: 10
    property string labelText: "http://"
    property real textLeftPadding: labelLeftMargin
    // Between the prefix and the text.
    property real textSpacing: 2
    property alias labelFont: prefixLabel.font
    property alias labelTextColor: prefixLabel.color
    property alias labelBackgroundColor: prefix.color

    leftPadding: prefix.x + prefix.width + textSpacing

    Rectangle {
        id: prefix
        objectName: "prefix"
        x: control.borderSize
        y: control.borderSize
        height: control.height - 2 * control.borderSize
        width: prefixLabel.implicitWidth + control.labelLeftMargin + control.labelRightMargin
        color: Theme.silver

        KWLabel {
            id: prefixLabel
            objectName: "prefixLabel"
            x: control.labelLeftMargin
            anchors.verticalCenter: parent.verticalCenter
            text: control.labelText
            color: Theme.grayD33
        }
    }
}
