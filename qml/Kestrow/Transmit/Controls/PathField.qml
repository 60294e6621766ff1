import QtQuick 2.15
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// A path, typed after the fixed "/", which stands close to it so that the
// two read as one path ("/live", not "/ live"): a "/" typed first goes into
// the fixed one.
LabeledTextFieldTemplate {
    labelText: CommonTexts.path
    inputLabelText: "/"
    labelTextColor: Theme.gray
    labelBackgroundColor: Theme.white
    labelRightMargin: 0
    textSpacing: 0
}
