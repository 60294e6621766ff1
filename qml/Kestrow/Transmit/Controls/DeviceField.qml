import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "Values.js" as Values

// The device of the relay among the online devices. Value: its CID, empty
// when none is selected. A value set before the device is listed is
// selected once it is.
FieldTemplate {
    id: root

    property alias model: combo.model
    property string modelValueRole: "cid"
    property var __remembered: undefined

    labelText: CommonTexts.device

    function __count() {
        var m = combo.model
        if (!m)
            return 0
        return Array.isArray(m) ? m.length : (m.count !== undefined ? m.count : 0)
    }
    function __entry(i) {
        var m = combo.model
        return Array.isArray(m) ? m[i] : m.get(i)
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
        popupLabelElide: Text.ElideRight
        iconDownSource: "qrc:/images/transmit/transmit-comboBox.svg"
        iconUpSource: "qrc:/images/transmit/transmit-comboBox.svg"
        font.pixelSize: 14
        onModelChanged: {
            if (root.__remembered !== undefined)
                root.__select(root.__remembered)
        }
        onCurrentIndexChanged: root.valueChanged(root.value())
    }
}
