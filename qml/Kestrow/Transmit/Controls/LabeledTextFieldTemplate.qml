import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"
import "Values.js" as Values

// A text with a fixed prefix drawn in the field (such as "rtmp://"). A text
// typed or pasted with that prefix loses it; the value is the rest.
FieldTemplate {
    id: root

    property alias inputLabelText: field.labelText
    property alias labelLeftMargin: field.labelLeftMargin
    property alias labelRightMargin: field.labelRightMargin
    property alias textSpacing: field.textSpacing
    property alias labelFont: field.labelFont
    property alias labelTextColor: field.labelTextColor
    property alias labelBackgroundColor: field.labelBackgroundColor
    property alias validator: field.validator
    readonly property alias input: field

    function value() { return field.text }
    function setValue(value) { field.text = Values.text(value) }
    function clear() { field.clear() }

    fieldItem: KWLabeledInputField {
        id: field
        objectName: "labeledInput"
        anchors.fill: parent
        font.pixelSize: 14
        labelFont.pixelSize: 14
        effectEnabled: true
        extendIconColor: Theme.black
        onExtendClicked: clear()
        onTextChanged: {
            if (labelText !== "" && text.indexOf(labelText) === 0) {
                text = text.substring(labelText.length)
                return
            }
            root.valueChanged(text)
        }
    }
}
