import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// A port, 1 to 65535. Value: the number, not a number while empty.
FieldTemplate {
    id: root

    labelText: CommonTexts.port

    function value() { return parseInt(field.text, 10) }
    function setValue(value) {
        var n = Number(value)
        field.text = value === undefined || value === null || value === "" || isNaN(n) || n === 0 ? "" : String(n)
    }
    function clear() { field.clear() }

    fieldItem: KWTextField {
        id: field
        objectName: "portInput"
        anchors.fill: parent
        font.pixelSize: 14
        effectEnabled: true
        extendIconColor: Theme.black
        validator: PortValidator {}
        onExtendClicked: clear()
        onTextChanged: root.valueChanged(parseInt(text, 10))
    }
}
