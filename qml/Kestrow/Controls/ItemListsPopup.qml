import QtQuick 2.15
import "qrc:/qml/theme"

// A pop-up list whose delegate the user gives; the delegate emits hovered
// and selected through the pop-up.
KWPopup {
    id: root

    property int contentFontSize: 14
    property real itemHeight: 32
    property real yMargin: 4
    property string textRole: ""
    property alias delegate: list.delegate
    property alias model: list.model
    property alias currentIndex: list.currentIndex
    property alias currentItem: list.currentItem

    signal hovered(int index, string text)
    signal selected(int index, string text)

    radius: 2
    shadowXOffset: 3
    shadowYOffset: 3
    implicitWidth: 112
    implicitHeight: list.count * itemHeight + 2 * yMargin
    contentYMargin: yMargin

    contentSourceItem: ListView {
        id: list
        objectName: "itemList"
        clip: true
        interactive: contentHeight > height
    }
}
