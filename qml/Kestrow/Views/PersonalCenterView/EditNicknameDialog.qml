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

    signal error(string message)

    function open() {
        dialog.text = VELKLinkUser.nickname
        dialog.openWithNames(Qt.binding(function() { return DialogTexts.save }),
                             Qt.binding(function() { return DialogTexts.cancel }))
    }

    function close() {
        dialog.close()
    }

    function __submit() {
        var nickname = dialog.text.trim()
        if (nickname === "") {
            root.error(qsTr("昵称不能为空"))
            return
        }
        dialog.buttonEnabled = false
        Async.promise(root.__controller.modifyNickname(nickname)).then(function() {
            dialog.buttonEnabled = true
            dialog.close()
        }).catch(function(failure) {
            dialog.buttonEnabled = true
            root.error(failure.message)
        })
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
