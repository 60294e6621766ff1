import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Async 1.0
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"

// What the e-mail and mobile dialogs share: the binding dialog and the
// unbinding dialog it leads to, for the kind of account the declaring
// document describes (its texts and its two requests).
Item {
    id: root

    // The value bound now.
    property string currentValue
    property string title
    property string accountLabelText
    property string placeholderText
    property string emptyMessage
    property string unbindTitle
    property string unbindLabelText
    // function(value, code) -> VELKResponser
    property var bindRequest
    property var unbindRequest
    readonly property alias editDialog: editDialog
    readonly property alias unbindingDialog: unbindingDialog
    readonly property AwaitedAnswer bindAnswers: AwaitedAnswer {}
    readonly property AwaitedAnswer unbindAnswers: AwaitedAnswer {}
    // Each opening of a dialog asks anew: an answer closes it only while
    // it still shows the opening that asked.
    property int __opening: 0

    signal error(string message)
    signal success(string message)

    function open() {
        __opening += 1
        editDialog.accountText = currentValue
        editDialog.reset()
        editDialog.setupDialogButtonsText(Qt.binding(function() { return DialogTexts.save }),
                                          Qt.binding(function() { return DialogTexts.cancel }))
        editDialog.open()
    }

    function close() {
        editDialog.close()
        unbindingDialog.close()
    }

    function __openUnbinding() {
        __opening += 1
        editDialog.close()
        unbindingDialog.text = currentValue
        unbindingDialog.reset()
        unbindingDialog.setupDialogButtonsText(Qt.binding(function() { return DialogTexts.unbind }),
                                               Qt.binding(function() { return DialogTexts.cancel }))
        unbindingDialog.open()
    }

    // The code as the request carries it: a verification code is digits;
    // anything else can only be wrong, and goes as 0 for the cloud to refuse.
    function __code(text) {
        return /^[0-9]{1,9}$/.test(text) ? Number(text) : 0
    }

    // Sends the request with the dialog's button disabled; success closes
    // the dialog (the page shows what the cloud then reports), failure
    // shows its message. An answer that comes after its time ran out is
    // told as what it is.
    function __send(dialog, answers, responser) {
        var opening = __opening
        dialog.buttonEnabled = false
        var sent = answers.send(responser, function(value, tell) {
            if (answers.pending === 0)
                dialog.buttonEnabled = true
            if (root.__opening === opening && answers.pending === 0)
                dialog.close()
            if (tell)
                root.success(value.message)
        }, function(value) {
            if (answers.pending === 0)
                dialog.buttonEnabled = true
            root.error(value.message)
        })
        if (!sent)
            dialog.buttonEnabled = true
    }

    EditAccountDialog {
        id: editDialog
        objectName: "editAccountDialog"
        anchors.centerIn: parent
        title: root.title
        accountLabelText: root.accountLabelText
        placeholderText: root.placeholderText
        // The last account left can't be unbound.
        enabledUnbindButton: VELKLinkUser.emailAddress !== "" && VELKLinkUser.mobileNumber !== ""
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        onButtonEvent: {
            if (type !== StandardButton.Yes) {
                close()
                return
            }
            var value = newAccountText.trim()
            var code = captchText.trim()
            if (value === "") {
                root.error(root.emptyMessage)
                return
            }
            if (code === "") {
                root.error(qsTr("验证码不能为空"))
                return
            }
            root.__send(editDialog, root.bindAnswers, root.bindRequest(value, root.__code(code)))
        }
        onUnbindEvent: root.__openUnbinding()
        onError: root.error(message)
        onSuccess: root.success(message)
    }

    UnbindingAccountDialog {
        id: unbindingDialog
        objectName: "unbindingAccountDialog"
        anchors.centerIn: parent
        title: root.unbindTitle
        labelText: root.unbindLabelText
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        onButtonEvent: {
            if (type !== StandardButton.Yes) {
                close()
                return
            }
            if (captchText.trim() === "") {
                root.error(qsTr("验证码不能为空"))
                return
            }
            unbind()
        }
        onUnbind: root.__send(unbindingDialog, root.unbindAnswers,
                              root.unbindRequest(text, root.__code(captchText.trim())))
        onError: root.error(message)
        onSuccess: root.success(message)
    }
}
