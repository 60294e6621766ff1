import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A pop-up dialog on a card: a title bar with a close button and the
// content item below it. It closes itself when its parent item hides.
Popup {
    id: root

    property var contentSourceItem
    property alias title: titleBar.title
    property alias titleBarHeight: titleBar.height
    property alias radius: card.radius
    property alias shadow: card.shadow
    property alias shadowColor: card.shadowColor
    property alias shadowRadius: card.shadowRadius
    property alias shadowXOffset: card.shadowXOffset
    property alias shadowYOffset: card.shadowYOffset
    property alias titleFont: titleBar.titleFont
    property alias titleBarItem: titleBar
    property alias cardItem: card
    // The area below the title bar that holds contentSourceItem.
    readonly property alias contentArea: contentArea

    focus: true
    padding: 0
    background: Item {}

    function show() {
        visible = true
    }

    function hide() {
        visible = false
    }

    function __placeContent() {
        if (contentSourceItem)
            contentSourceItem.parent = contentArea
    }

    onContentSourceItemChanged: __placeContent()
    Component.onCompleted: __placeContent()

    Connections {
        target: root.parent
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (root.parent && !root.parent.visible)
                root.close()
        }
    }

    contentItem: Card {
        id: card

        KWTitleBar {
            id: titleBar
            objectName: "titleBar"
            width: parent.width
            height: 36
            buttonSize: Qt.size(16, 16)
            buttonDatas: ["qrc:/images/common/popup-close.svg"]
            titleFont.pixelSize: 20
            titleHAlignment: Text.AlignHCenter
            titleTextColor: Theme.black
            onButtonEvent: root.close()
        }

        Item {
            id: contentArea
            objectName: "contentArea"
            anchors.top: titleBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }
}
