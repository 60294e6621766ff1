import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/qml/theme"

// A pop-up dialog on a card: a title bar with a close button and the
// content item below it. It closes itself when its parent item hides.
//
// What it asks stands from its opening until it is answered (the dialogs
// with buttons call __answered()), and again when, after an answer that
// did not end it, it still shows with its buttons to press (__asksAgain()).
// Closed while its question stands, however that happens (Escape, its x,
// its parent hidden, or its user closing it before any answer), it emits
// dismissed(), once: whatever its user disabled while it asked then comes
// back as after a "no".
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
    property bool __questionStands: false

    signal dismissed()

    focus: true
    padding: 0
    background: Item {}

    function show() {
        visible = true
    }

    function hide() {
        visible = false
    }

    function __answered() {
        __questionStands = false
    }

    function __asksAgain() {
        if (opened)
            __questionStands = true
    }

    onAboutToShow: __questionStands = true
    onClosed: {
        if (!__questionStands)
            return
        __questionStands = false
        dismissed()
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
