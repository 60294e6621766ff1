import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0

// The link type of the relay; fixed while editing. Value: the index.
FieldTemplate {
    id: root

    property alias model: combo.model
    property alias modelTextRole: combo.textRole

    labelText: CommonTexts.protocol

    function value() { return combo.currentIndex }
    function setValue(value) { combo.currentIndex = value === undefined || value === null ? -1 : value }
    function clear() { combo.currentIndex = 0 }

    fieldItem: KWComboBox {
        id: combo
        objectName: "protocolCombo"
        anchors.fill: parent
        textRole: "text"
        enabled: !root.__isEdit
        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
        font.pixelSize: 14
        onCurrentIndexChanged: root.valueChanged(currentIndex)
    }
}
