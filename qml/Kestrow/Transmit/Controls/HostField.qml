import QtQuick 2.15
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The RTMP server, typed after the fixed "rtmp://".
LabeledTextFieldTemplate {
    labelText: CommonTexts.host
    inputLabelText: "rtmp://"
    labelTextColor: Theme.gray
    labelBackgroundColor: Theme.white
    labelRightMargin: 4
}
