import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import "qrc:/qml/theme"

// A modal dialog that sizes itself to its content: the title, the content
// item, and a row of a reject and an accept button (buttonEvent with
// StandardButton.No or StandardButton.Yes). Escape closes it while it shows
// a reject button that can be pressed, as it closes every question. Closed
// without an answer it emits buttonEvent(StandardButton.NoButton), once, as
// KWViewDialogContainer does.
//
//   titleTopMargin          title (in the title bar's band)
//   contentTopMargin        dialogContentItem (its implicit height)
//   buttonGroupTopMargin    buttons
//   buttonGroupButtonMargin
KWPopupDialog {
    id: root

    property var dialogContentItem
    property int dialogButtons: StandardButton.NoButton
    property real buttonSpacing: 24
    property color highlightedPressedTextColor: Theme.white
    property real titleTopMargin: 18
    property real contentTopMargin: 26
    property int buttonGroupAlignment: Qt.AlignHCenter
    property real buttonGroupAlignmentOffset: 0
    property real buttonGroupTopMargin: 26
    property real buttonGroupButtonMargin: 26
    property bool buttonEnabled: true
    property real buttonWidth: 64
    property real buttonHeight: 32
    property bool fillContentOnNoButton: false
    property color titleColor: Theme.black
    property int titleHorizontalAlignment: Text.AlignHCenter
    property alias rejectButtonBackgroundColor: rejectButton.backgroundColor
    property alias rejectButtonTextColor: rejectButton.textColor
    property alias acceptButtonBackgroundColor: acceptButton.highlightedBackgroundColor
    property alias acceptButtonTextColor: acceptButton.textColor
    property alias buttonFont: acceptButton.font
    property bool __acceptButtonVisible: false
    property bool __rejectButtonVisible: false
    property string __acceptText: qsTr("Ok")
    property string __rejectText: qsTr("Cancel")

    readonly property KWTitleBar __titleBar: titleBarItem
    readonly property bool __buttonsShown: __acceptButtonVisible || __rejectButtonVisible
    // From the top of the content area down to the top of the content item.
    readonly property real __contentY: Math.max(0, titleTopMargin + __titleBar.titleItem.height + contentTopMargin - titleBarHeight)
    readonly property real __contentHeight: dialogContentItem ? dialogContentItem.implicitHeight : 0

    signal buttonEvent(int type)

    modal: true
    focus: true
    closePolicy: buttonEnabled && __rejectButtonVisible ? Popup.CloseOnEscape : Popup.NoAutoClose
    titleBarItem.titleTopMargin: titleTopMargin
    titleBarItem.titleTextColor: titleColor
    titleBarItem.titleHAlignment: titleHorizontalAlignment
    implicitWidth: 460
    implicitHeight: titleBarHeight + __contentY + __contentHeight
                    + (__buttonsShown ? buttonGroupTopMargin + buttonHeight + buttonGroupButtonMargin : 0)

    function __answer(type) {
        __answered()
        buttonEvent(type)
        if (buttonEnabled)
            __asksAgain()
    }

    function __asksAgainWhileEnabled() {
        if (buttonEnabled)
            __asksAgain()
    }

    onButtonEnabledChanged: {
        if (buttonEnabled)
            Qt.callLater(__asksAgainWhileEnabled)
    }
    onDismissed: buttonEvent(StandardButton.NoButton)

    function hideDialogButtons() {
        __acceptButtonVisible = false
        __rejectButtonVisible = false
    }

    function setupDialogButtonsText(acceptText, rejectText) {
        hideDialogButtons()
        if (acceptText) {
            __acceptText = acceptText
            __acceptButtonVisible = true
        }
        if (rejectText) {
            __rejectText = rejectText
            __rejectButtonVisible = true
        }
    }

    function __placeDialogContent() {
        var item = dialogContentItem
        if (!item)
            return
        item.parent = contentHolder
        item.anchors.fill = contentHolder
    }

    onDialogContentItemChanged: __placeDialogContent()
    Component.onCompleted: __placeDialogContent()

    contentSourceItem: Item {
        id: body
        anchors.fill: parent

        Item {
            id: contentHolder
            objectName: "dialogContent"
            y: root.__contentY
            width: parent.width
            height: (root.fillContentOnNoButton && !root.__buttonsShown) ? parent.height - y : root.__contentHeight
        }

        Row {
            id: buttonRow
            objectName: "buttonRow"
            visible: root.__buttonsShown
            y: contentHolder.y + contentHolder.height + root.buttonGroupTopMargin
            height: root.buttonHeight
            spacing: root.buttonSpacing
            x: root.buttonGroupAlignment === Qt.AlignLeft ? root.buttonGroupAlignmentOffset
               : (root.buttonGroupAlignment === Qt.AlignRight
                  ? parent.width - width - root.buttonGroupAlignmentOffset
                  : (parent.width - width) / 2 + root.buttonGroupAlignmentOffset)

            KWButton {
                id: rejectButton
                objectName: "rejectButton"
                width: root.buttonWidth
                height: root.buttonHeight
                visible: root.__rejectButtonVisible
                enabled: root.buttonEnabled
                backgroundColor: Theme.white
                pressedBackgroundColor: Theme.grayLight
                textColor: Theme.black
                pressedTextColor: textColor
                text: root.__rejectText
                font: acceptButton.font
                onClicked: root.__answer(StandardButton.No)
            }

            KWButton {
                id: acceptButton
                objectName: "acceptButton"
                width: root.buttonWidth
                height: root.buttonHeight
                visible: root.__acceptButtonVisible
                enabled: root.buttonEnabled
                highlighted: true
                highlightedBackgroundColor: Theme.primaryNormal
                highlightedPressedBackgroundColor: Theme.primaryDark
                textColor: Theme.white
                pressedTextColor: root.highlightedPressedTextColor
                text: root.__acceptText
                font.pixelSize: 16
                onClicked: root.__answer(StandardButton.Yes)
            }
        }
    }
}
