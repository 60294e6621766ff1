import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

CheckBox {
    id: control

    property color textColor: Theme.black

    spacing: 17
    font.pixelSize: 16

    indicator: Image {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        source: control.checked ? "qrc:/images/common/checkbox-checked.svg"
                                : "qrc:/images/common/checkbox-unchecked.svg"
    }

    contentItem: KWLabel {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.textColor
    }
}
