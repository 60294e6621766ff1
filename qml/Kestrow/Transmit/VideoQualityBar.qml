import QtQuick 2.15
import Kestrow.Controls 1.0
import "qrc:/qml/theme"

// The quality bar across the bottom of a video card: the camera, the
// quality shown and an arrow. A click lists the qualities (`names`) above
// it, 14 from the card's right edge; choosing one emits selected(index).
Item {
    id: root

    property string text: ""
    property var names: []
    readonly property alias menu: qualityMenu

    signal selected(int index)

    objectName: "qualityBar"
    height: 27

    function openMenu() {
        qualityMenu.x = root.width - 14 - qualityMenu.width
        qualityMenu.y = root.height - 30 - qualityMenu.height
        qualityMenu.open()
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.grayDark
    }

    KWColoredImage {
        x: 12
        y: 3
        width: 20
        height: 20
        sourceSize: Qt.size(20, 20)
        source: "qrc:/images/transmit/camera.svg"
        useColor: false
    }

    KWLabel {
        objectName: "qualityText"
        anchors.right: arrow.left
        anchors.verticalCenter: arrow.verticalCenter
        font.pixelSize: 12
        color: Theme.gray5A
        text: root.text
    }

    KWColoredImage {
        id: arrow
        anchors.right: parent.right
        anchors.rightMargin: 5
        y: 3
        width: 20
        height: 20
        sourceSize: Qt.size(20, 20)
        source: "qrc:/images/transmit/right-arrow.svg"
        useColor: false
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.openMenu()
    }

    ListsPopup {
        id: qualityMenu
        objectName: "qualityMenu"
        textModel: root.names
        onSelected: {
            close()
            root.selected(index)
        }
    }
}
