import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// A bit rate in Kbps, minBitrate to maxBitrate. While a value is typed the
// tip gives it in MB/s. Value: the number, not a number while the text is
// empty or outside the range.
TextFieldTemplate {
    id: root

    property int minBitrate: 100
    property int maxBitrate: 9999

    labelText: CommonTexts.bitrate
    placeholderText: "%1-%2".arg(minBitrate).arg(maxBitrate)
    inputTipsEnabled: true
    tipsSection: megabytesPerSecond(input.text)
    // Digits without a leading zero, no more than the largest rate has.
    validator: RegExpValidator { regExp: new RegExp("^[1-9][0-9]{0," + (String(root.maxBitrate).length - 1) + "}$") }

    // "≈" and the rate in MB/s to two significant digits, or nothing for a
    // text that is no rate.
    function megabytesPerSecond(text) {
        var n = parseInt(text, 10)
        if (isNaN(n) || n <= 0)
            return ""
        return "≈" + (n / 8 / 1024).toPrecision(2) + "MB/s"
    }
    function value() {
        var n = /^[0-9]+$/.test(input.text) ? parseInt(input.text, 10) : NaN
        return n >= minBitrate && n <= maxBitrate ? n : NaN
    }

    // The unit sits in the input, left of its clear button.
    KWLabel {
        id: unit
        objectName: "bitrateUnit"
        parent: root.input
        x: root.input.width - root.input.height - width - 2
        y: (root.input.height - height) / 2
        font.pixelSize: 12
        color: Theme.grayDark
        text: "Kbps"
    }

    Binding {
        target: root.input
        property: "rightPadding"
        value: root.input.height + unit.width + 6
    }
}
