import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0

// An IPv4 address. Value: the address, empty until all four parts are
// filled.
FieldTemplate {
    id: root

    labelText: CommonTexts.ip

    function value() { return ip.text }
    function setValue(value) {
        var text = value === undefined || value === null ? "" : String(value)
        if (text === "")
            ip.clearIPItems()
        else
            ip.updateIPItems(text)
    }
    function clear() { ip.clearIPItems() }

    fieldItem: IPInputField {
        id: ip
        objectName: "ipInput"
        anchors.fill: parent
        clearEffectEnabled: true
        font.pixelSize: 14
        onTextChanged: root.valueChanged(text)
    }
}
