import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// A team device dialog whose content is one line of text.
TeamDeviceOperateDialog {
    id: root

    property string text: ""
    property url extendIcon: "qrc:/images/common/popup-close.svg"

    contentSpacing: 22
    contentTopMargin: 32
    contentComponent: Component {
        KWLabel {
            objectName: "operateText"
            height: 21
            font.pixelSize: 16
            color: Theme.grayDark
            text: root.text
            elide: Text.ElideRight
        }
    }
}
