import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0

// The encoder of a video TCP relay. Value: its index.
FieldTemplate {
    id: root

    property alias model: combo.model
    property int __remembered: -1

    labelText: CommonTexts.codec

    function value() { return combo.currentIndex }
    function setValue(i) {
        __remembered = i === undefined || i === null ? -1 : i
        combo.currentIndex = __remembered
    }
    function clear() { combo.currentIndex = -1 }

    fieldItem: KWComboBox {
        id: combo
        objectName: "codecCombo"
        anchors.fill: parent
        popupLabelElide: Text.ElideRight
        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
        font.pixelSize: 14
        onModelChanged: {
            if (root.__remembered !== -1)
                currentIndex = root.__remembered
        }
        onCurrentIndexChanged: root.valueChanged(currentIndex)
    }
}
