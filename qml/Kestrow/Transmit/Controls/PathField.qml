import QtQuick 2.15
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// A path, typed after the fixed "/".
LabeledTextFieldTemplate {
    labelText: CommonTexts.path
    inputLabelText: "/"
    labelTextColor: Theme.gray
    labelBackgroundColor: Theme.white
    labelRightMargin: 4
}
