import QtQuick 2.15
import Kestrow.Async 1.0
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import View.Controller 1.0

// Renaming one device: the name typed is sent as it stands (the controller
// checks it); once the cloud has taken it, the card shows it at once.
Item {
    id: root

    property var device
    // The new name is under way (until its answer or the request's end,
    // also one that comes after its time ran out): its user keeps the
    // dialog until then, also when it was closed meanwhile, so that the
    // answer is told.
    readonly property bool answerAwaited: answers.awaiting
    readonly property alias opened: dialog.opened
    readonly property alias title: dialog.title
    readonly property AwaitedAnswer answers: AwaitedAnswer {}

    signal error(string message)
    // The rename is told only when the user heard that its time ran out (in
    // time, the card shows it).
    signal success(string message)
    signal closed()

    anchors.fill: parent

    function open() {
        dialog.text = root.device ? root.device.remark : ""
        dialog.openWithNames(DialogTexts.save, DialogTexts.cancel)
        // The captions follow a change of language while the dialog is open.
        dialog.dialogItem.__acceptText = Qt.binding(function() { return DialogTexts.save })
        dialog.dialogItem.__rejectText = Qt.binding(function() { return DialogTexts.cancel })
    }

    function close() {
        dialog.close()
    }

    TextFieldDialog {
        id: dialog

        readonly property bool opened: dialogItem.opened

        anchors.fill: parent
        title: qsTr("重命名")
        extendIcon: ""

        onSubmit: {
            var name = text
            var terminal = root.device
            var cid = terminal ? terminal.cid : ""
            buttonEnabled = false
            var sent = answers.send(DeviceController.rename(cid, name), function(value, tell) {
                // The controller sends the name trimmed; the card shows what
                // the cloud now holds.
                if (terminal && value.data === cid)
                    terminal.remark = name.trim()
                if (tell)
                    root.success(value.message)
                if (answers.pending === 0) {
                    dialog.buttonEnabled = true
                    dialog.close()
                }
            }, function(value) {
                root.error(value.message)
                if (answers.pending === 0)
                    dialog.buttonEnabled = true
            })
            if (!sent)
                buttonEnabled = true
        }
        onClosed: root.closed()
    }
}
