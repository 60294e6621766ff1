import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "Values.js" as Values
import "qrc:/qml/Kestrow/Controls/Lists.js" as Lists

// The device of the relay among the online devices. Value: its CID, empty
// when none is selected. A value set before the device is listed is
// selected once it is. The device chosen (or shown) stays chosen when a new
// list comes, as it does whenever any device goes online or offline; it
// leaving the list clears the value rather than taking another device.
FieldTemplate {
    id: root

    property var model
    property string modelValueRole: "cid"
    property var __remembered: undefined
    property bool __swapping: false

    labelText: CommonTexts.device

    function __count() {
        return Lists.count(combo.model)
    }
    function __entry(i) {
        return Lists.at(combo.model, i)
    }
    function __select(v) {
        var wanted = Values.text(v)
        for (var i = 0; i < __count(); ++i) {
            var entry = __entry(i)
            if (entry && Values.text(entry[modelValueRole]) == wanted) {
                combo.currentIndex = i
                return
            }
        }
        combo.currentIndex = -1
    }
    function value() {
        var i = combo.currentIndex
        if (i < 0 || i >= __count())
            return ""
        var entry = __entry(i)
        return entry ? Values.text(entry[modelValueRole]) : ""
    }
    function setValue(v) {
        __remembered = v
        __select(v)
    }
    function clear() {
        __remembered = undefined
        combo.currentIndex = -1
    }

    fieldItem: KWComboBox {
        id: combo
        objectName: "deviceCombo"
        anchors.fill: parent
        textRole: "remark"
        textFallbackRole: "cid"
        popupLabelElide: Text.ElideRight
        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
        font.pixelSize: 14
        onActivated: root.__remembered = root.value()
        onCurrentIndexChanged: {
            if (!root.__swapping)
                root.valueChanged(root.value())
        }
    }

    // A new list resets the drop-down to its first entry: the device is
    // chosen again by its CID before anyone hears of a change.
    onModelChanged: {
        var before = value()
        if (__remembered === undefined && before !== "")
            __remembered = before
        __swapping = true
        combo.model = model
        if (__remembered !== undefined)
            __select(__remembered)
        __swapping = false
        var after = value()
        if (after !== before)
            valueChanged(after)
    }
}
