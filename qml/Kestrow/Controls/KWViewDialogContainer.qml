import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import "qrc:/qml/theme"

// A modal dialog with a reject and an accept button: the reject button
// emits buttonEvent(StandardButton.No), the accept button
// buttonEvent(StandardButton.Yes), whichever standard buttons gave them
// their texts. It closes by itself only on Escape, and only while it shows
// a reject button that can be pressed (not while a request is under way):
// as a person expects of a question, Escape backs out of it.
//
// Closed without an answer (Escape, its x, its parent hidden, or closed by
// its user before any answer; see KWPopupDialog) it emits
// buttonEvent(StandardButton.NoButton), once, as it closes: a handler that
// ends the question on any button other than Yes (closes it, enables again
// what it disabled while it asked) ends it the same way whichever way it
// closed. A handler for which No does something (sends a refusal) acts on
// No alone.
//
// A dialog around one input field names it as keyboardField, and is then
// answered from the keyboard as a person expects: Enter in the field
// answers as the accept button, only while it can be pressed. Whenever an
// answer leaves the dialog open with its buttons enabled again (the value
// was refused, at once or by the cloud), the field has the keys again, so
// that typing goes on where it was refused rather than into the button that
// was clicked.
KWPopupDialog {
    id: root

    property var dialogContentItem
    property int dialogButtons: StandardButton.NoButton
    property real buttonSpacing: 24
    property int buttonGroupAlignment: Qt.AlignHCenter
    property real buttonGroupAlignmentOffset: 0
    property color highlightedPressedTextColor: Theme.white
    property bool buttonEnabled: true
    property real buttonWidth: 64
    property real buttonHeight: 32
    property bool fillContentOnNoButton: false
    property bool __acceptButtonVisible: false
    property bool __rejectButtonVisible: false
    property string __acceptText: qsTr("Ok")
    property string __rejectText: qsTr("Cancel")
    property alias buttonFont: acceptButton.font
    property Item keyboardField: null

    signal buttonEvent(int type)

    modal: true
    focus: true
    closePolicy: buttonEnabled && __rejectButtonVisible ? Popup.CloseOnEscape : Popup.NoAutoClose

    function __answer(type) {
        __answered()
        buttonEvent(type)
        __keysToField()
        // Refused at once (the dialog shows on, its buttons to press): the
        // question stands again.
        if (buttonEnabled)
            __asksAgain()
    }

    function __keysToField() {
        if (keyboardField && opened && buttonEnabled)
            keyboardField.forceActiveFocus()
    }

    // Its buttons back after an answer that left it open (refused by the
    // cloud): the question stands again. Looked at once the handler that
    // enabled them has run, which may close the dialog as well (success).
    function __asksAgainWhileEnabled() {
        if (buttonEnabled)
            __asksAgain()
    }

    onButtonEnabledChanged: {
        __keysToField()
        if (buttonEnabled)
            Qt.callLater(__asksAgainWhileEnabled)
    }
    onDismissed: buttonEvent(StandardButton.NoButton)

    Connections {
        target: root.keyboardField
        ignoreUnknownSignals: true
        function onAccepted() {
            if (root.opened && root.buttonEnabled && root.__acceptButtonVisible)
                root.__answer(StandardButton.Yes)
        }
    }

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

    // The standard buttons of each side, in the order of precedence, with
    // their texts (read in a binding, so that they follow the language).
    function __acceptButtons() {
        return [
            [StandardButton.Ok, qsTr("确定")],
            [StandardButton.Open, qsTr("打开")],
            [StandardButton.Save, qsTr("保存")],
            [StandardButton.Apply, qsTr("应用")],
            [StandardButton.SaveAll, qsTr("保存所有")],
            [StandardButton.Yes, qsTr("是")],
            [StandardButton.YesToAll, qsTr("是，所有")],
            [StandardButton.Retry, qsTr("重试")],
            [StandardButton.Reset, qsTr("重置")],
            [StandardButton.RestoreDefaults, qsTr("Restore to Defaults")],
            [StandardButton.Ignore, qsTr("忽略")]
        ]
    }

    function __rejectButtons() {
        return [
            [StandardButton.Cancel, qsTr("取消")],
            [StandardButton.Close, qsTr("关闭")],
            [StandardButton.No, qsTr("否")],
            [StandardButton.NoToAll, qsTr("否，所有")],
            [StandardButton.Abort, qsTr("中止")]
        ]
    }

    // The accept button takes the text of the first of its flags set in
    // `buttons`, the reject button likewise; a button none of whose flags
    // is set stays hidden.
    function setupDialogButtons(buttons) {
        hideDialogButtons()
        var accept = __acceptButtons()
        for (var i = 0; i < accept.length; ++i) {
            if (buttons & accept[i][0]) {
                __acceptText = Qt.binding(function(k) {
                    return function() { return root.__acceptButtons()[k][1] }
                }(i))
                __acceptButtonVisible = true
                break
            }
        }
        var reject = __rejectButtons()
        for (var j = 0; j < reject.length; ++j) {
            if (buttons & reject[j][0]) {
                __rejectText = Qt.binding(function(k) {
                    return function() { return root.__rejectButtons()[k][1] }
                }(j))
                __rejectButtonVisible = true
                break
            }
        }
    }

    function __placeDialogContent() {
        if (dialogContentItem) {
            dialogContentItem.parent = dialogContent
            dialogContentItem.anchors.fill = dialogContent
        }
    }

    onDialogContentItemChanged: __placeDialogContent()
    Component.onCompleted: __placeDialogContent()

    contentSourceItem: Item {
        id: body
        anchors.fill: parent

        readonly property bool buttonsShown: root.__acceptButtonVisible || root.__rejectButtonVisible

        Item {
            id: dialogContent
            objectName: "dialogContent"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: (root.fillContentOnNoButton && !body.buttonsShown) ? parent.bottom : buttonRow.top
        }

        Row {
            id: buttonRow
            objectName: "buttonRow"
            height: 36
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 26
            spacing: root.buttonSpacing
            x: root.buttonGroupAlignment === Qt.AlignLeft ? root.buttonGroupAlignmentOffset
               : (root.buttonGroupAlignment === Qt.AlignRight
                  ? parent.width - width - root.buttonGroupAlignmentOffset
                  : (parent.width - width) / 2 + root.buttonGroupAlignmentOffset)

            KWButton {
                id: rejectButton
                objectName: "rejectButton"
                anchors.verticalCenter: parent.verticalCenter
                width: root.buttonWidth
                height: root.buttonHeight
                visible: root.__rejectButtonVisible
                enabled: root.buttonEnabled
                // While the answer to the dialog is awaited it offers none.
                opacity: enabled ? 1 : 0.5
                text: root.__rejectText
                font: acceptButton.font
                onClicked: root.__answer(StandardButton.No)
            }

            KWButton {
                id: acceptButton
                objectName: "acceptButton"
                anchors.verticalCenter: parent.verticalCenter
                width: root.buttonWidth
                height: root.buttonHeight
                visible: root.__acceptButtonVisible
                enabled: root.buttonEnabled
                opacity: enabled ? 1 : 0.5
                highlighted: true
                pressedTextColor: root.highlightedPressedTextColor
                text: root.__acceptText
                font.pixelSize: 16
                onClicked: root.__answer(StandardButton.Yes)
            }
        }
    }
}
