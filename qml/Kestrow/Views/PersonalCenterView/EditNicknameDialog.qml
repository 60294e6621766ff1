import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Async 1.0
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import VELK.Link 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The nickname dialog: a new nickname in place of the current one, which
// the field holds, selected, when it opens.
Item {
    id: root

    readonly property var __controller: PersonalCenterController
    readonly property alias dialog: dialog
    readonly property AwaitedAnswer answers: AwaitedAnswer {}
    // Each opening asks anew: an answer acts on the dialog only while it
    // still shows the opening that asked, and no request of it is out.
    property int __opening: 0

    signal error(string message)
    // A new nickname is told only when the user heard that its time ran
    // out (in time, the page shows it).
    signal success(string message)

    function open() {
        __opening += 1
        dialog.text = VELKLinkUser.nickname
        dialog.openWithNames(Qt.binding(function() { return DialogTexts.save }),
                             Qt.binding(function() { return DialogTexts.cancel }))
    }

    function close() {
        dialog.close()
    }

    function __asked(opening) {
        return __opening === opening && answers.pending === 0
    }

    function __submit() {
        var nickname = dialog.text.trim()
        if (nickname === "") {
            root.error(qsTr("昵称不能为空"))
            return
        }
        var opening = __opening
        dialog.buttonEnabled = false
        // The page shows the nickname as the cloud reports it after a
        // change, also one whose answer came after its time ran out.
        var sent = answers.send(root.__controller.modifyNickname(nickname), function(value, tell) {
            if (answers.pending === 0)
                dialog.buttonEnabled = true
            if (root.__asked(opening))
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

    TextFieldDialog {
        id: dialog
        objectName: "nicknameTextFieldDialog"
        anchors.fill: parent
        title: qsTr("修改昵称")
        extendIcon: ""
        onSubmit: root.__submit()
    }
}
