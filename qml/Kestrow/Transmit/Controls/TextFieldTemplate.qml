import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"
import "Values.js" as Values

// A relay form field with a one-line text input (with a clear button). With
// inputTipsEnabled, a tip (`tipsSection`) shows under the input,
// `tipsSeparation` below it, while the input has the focus and holds text.
FieldTemplate {
    id: root

    property bool inputTipsEnabled: false
    property real tipsSeparation: 4
    property string tipsSection: ""
    property alias validator: field.validator
    property alias placeholderText: field.placeholderText
    readonly property alias input: field
    readonly property alias tips: tipsBox

    function value() { return field.text }
    function setValue(value) { field.text = Values.text(value) }
    function clear() { field.clear() }

    fieldItem: KWTextField {
        id: field
        objectName: "textInput"
        anchors.fill: parent
        font.pixelSize: 14
        effectEnabled: true
        extendIconColor: Theme.black
        onExtendClicked: clear()
        onTextChanged: root.valueChanged(root.value())
    }

    Tooltip {
        id: tipsBox
        objectName: "inputTips"
        // Under the input, whose cell starts after the caption.
        x: root.__toLeftDist + root.__leftExpandWidth + 1
        y: root.height + root.tipsSeparation
        z: 10
        maxContentWidth: Math.max(0, root.width - x)
        visible: root.inputTipsEnabled && root.tipsSection !== "" && field.activeFocus && field.text !== ""
        font.pixelSize: 12
        text: root.tipsSection
    }
}
