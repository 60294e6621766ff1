import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0

// The relay's description, at most 22 weighted characters.
Item {
    id: root

    readonly property real __toLeftDist: typeof toLeftDist !== "undefined" ? toLeftDist : 0
    readonly property real __toRightDist: typeof toRightDist !== "undefined" ? toRightDist : 0

    signal valueChanged(var value)
    signal help()

    implicitHeight: area.height

    function value() { return area.text }
    function setValue(value) { area.text = value === undefined || value === null ? "" : String(value) }
    function clear() { area.clear() }

    KWTextArea {
        id: area
        objectName: "descInput"
        x: root.__toLeftDist
        width: root.width - root.__toLeftDist - root.__toRightDist
        height: 58
        maximumBytes: 22
        font.pixelSize: 14
        wrapMode: TextEdit.Wrap
        placeholderText: CommonTexts.descriptionTips
        onTextChanged: root.valueChanged(text)
    }
}
