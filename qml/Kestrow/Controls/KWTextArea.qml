import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A multi-line input. With maximumBytes above 0 the text is cut after each
// change so that its weight stays within the limit: a character above
// U+FFFF weighs 4 (and its second UTF-16 half 2 more), one above U+00FF 2,
// others 1. A Latin letter weighs 1 and a Chinese character 2.
TextArea {
    id: control

    property color backgroundBorderColor: Theme.grayDark
    property real backgroundBorderSize: 1
    property int maximumBytes: 0
    property alias backgroundColor: background.color

    leftPadding: 11
    rightPadding: 11
    topPadding: 5
    bottomPadding: 5
    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
    color: Theme.black
    placeholderTextColor: Theme.grayDark
    selectionColor: Theme.primaryNormal
    selectedTextColor: Theme.white
    selectByKeyboard: true
    selectByMouse: true
    font.pixelSize: 16

    background: Rectangle {
        id: background
        implicitWidth: 273
        implicitHeight: 58
        color: Theme.white
        border.width: control.backgroundBorderSize
        border.color: control.backgroundBorderColor
    }

    // The position at which the running weight first exceeds count, or -1.
    // The cut never splits a surrogate pair: a pair whose second half would
    // go over goes as a whole.
    function __cutPosition(text, count) {
        var sum = 0
        for (var i = 0; i < text.length; ++i) {
            var code = text.codePointAt(i)
            sum += code > 0xFFFF ? 4 : (code > 0xFF ? 2 : 1)
            if (sum > count) {
                var unit = text.charCodeAt(i)
                if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0) {
                    var before = text.charCodeAt(i - 1)
                    if (before >= 0xD800 && before <= 0xDBFF)
                        return i - 1
                }
                return i
            }
        }
        return -1
    }

    function sliceTextByBytes(count) {
        var position = __cutPosition(text, count)
        if (position >= 0)
            remove(position, length)
    }

    // The style draws the placeholder on one elided line; in a text area it
    // wraps as the text does (and is elided only where it runs out of room).
    Component.onCompleted: {
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (String(child).indexOf("QQuickPlaceholderText") === 0) {
                child.wrapMode = Qt.binding(function() { return control.wrapMode })
                child.objectName = "placeholder"
            }
        }
    }

    onTextChanged: {
        if (maximumBytes > 0)
            sliceTextByBytes(maximumBytes)
    }
}
