import QtQuick 2.15
import QtQuick.Window 2.15
import "qrc:/qml/theme"

// A frameless dialog window: a card (with its shadow inside the window's
// transparent margin), a title bar with a close button (and a minimise
// button with minimumButton), and the content area below. Dragging any part
// of the window that does not take the mouse itself moves it.
Window {
    id: root

    property real contentWidth: 320
    property real contentHeight: 320
    property var contentSourceItem
    property bool hideOnClose: false
    property real windowTitleTopMargin: 0
    property bool movable: true
    property bool minimumButton: false
    property var withMiniButton: ["qrc:/images/settings/setting-minimize.svg", "qrc:/images/settings/setting-close.svg"]
    property var withoutMiniButton: ["qrc:/images/settings/setting-close.svg"]
    property alias borderWidth: card.borderWidth
    property alias borderColor: card.borderColor
    property alias radius: card.radius
    property alias shadow: card.shadow
    property alias shadowColor: card.shadowColor
    property alias shadowRadius: card.shadowRadius
    property alias shadowXOffset: card.shadowXOffset
    property alias shadowYOffset: card.shadowYOffset
    property alias backgroundColor: card.backgroundColor
    property alias cardItem: card
    property alias windowTitle: titleBar.title
    property alias windowTitleHAlignment: titleBar.titleHAlignment
    property alias windowTitleFont: titleBar.titleFont
    property alias titleBarHeight: titleBar.height
    property alias buttonSpacing: titleBar.buttonSpacing
    readonly property alias titleBarItem: titleBar
    // The area below the title bar.
    readonly property alias contentArea: contentArea

    readonly property real __margin: card.shadow ? card.shadowRadius : 0

    flags: Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"
    width: contentWidth + 2 * __margin
    height: contentHeight + 2 * __margin

    function __closeWindow() {
        if (hideOnClose)
            hide()
        else
            close()
    }

    function __placeContent() {
        if (contentSourceItem) {
            contentSourceItem.parent = contentArea
        }
    }

    onContentSourceItemChanged: __placeContent()
    Component.onCompleted: __placeContent()

    KWMovable {
        objectName: "movable"
        anchors.fill: parent
        target: root
        enabled: root.movable
    }

    Card {
        id: card
        objectName: "card"
        anchors.fill: parent
        anchors.margins: root.__margin

        KWTitleBar {
            id: titleBar
            objectName: "titleBar"
            width: parent.width
            height: 36 + root.windowTitleTopMargin
            buttonSize: Qt.size(16, 16)
            titleFont.pixelSize: 20
            titleHAlignment: Text.AlignHCenter
            titleTextColor: Theme.black
            titleTopMargin: root.windowTitleTopMargin
            buttonDatas: root.minimumButton ? root.withMiniButton : root.withoutMiniButton
            onButtonEvent: {
                if (root.minimumButton && type === 0)
                    root.showMinimized()
                else
                    root.__closeWindow()
            }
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
