import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

RadioButton {
    id: control

    property color textColor: Theme.black

    spacing: 17
    font.pixelSize: 16

    indicator: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 14
        implicitHeight: 14
        radius: width / 2
        color: control.checked ? Theme.primaryNormal : Theme.white
        border.width: 1
        border.color: control.checked ? Theme.primaryNormal : Theme.grayDark
    }

    contentItem: KWLabel {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.textColor
    }
}
