import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import PX.Managers 1.0
import "qrc:/qml/theme"

// The log page: the in-app log, newest first, and a button that clears it
// after asking. A line's text comes HTML-escaped from the log, so whatever
// was logged shows as typed and never as markup.
Item {
    id: root

    readonly property var msgManager: MessageManager

    // The logged text goes in last and never through arg(): a "%2" in it
    // would be taken for a place to fill.
    function __lines(list) {
        var text = ""
        for (var i = 0; i < list.length; ++i) {
            var entry = list[i]
            text += "<p style='font-size: %3px;'><span style='color: %1'>%2</span> <span>"
                    .arg(Theme.grayDark).arg(entry.msgTime).arg(14)
                    + entry.msg + "</span></p>"
        }
        return text
    }

    ScrollView {
        id: scroll
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: clearButton.top
        clip: true

        KWTextArea {
            id: logArea
            objectName: "logArea"

            property var msgList: root.msgManager ? root.msgManager.msgList : []

            readOnly: true
            textFormat: TextEdit.RichText
            backgroundColor: Theme.grayLight
            backgroundBorderSize: 0
            text: root.__lines(msgList)
        }
    }

    KWButton {
        id: clearButton
        objectName: "clearButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44
        font.pixelSize: 16
        text: qsTr("清空消息")
        backgroundColor: Theme.primaryNormal
        pressedBackgroundColor: Theme.primaryNormal
        pressedTextColor: Theme.white
        textColor: enabled ? Theme.black : Theme.white
        onClicked: {
            enabled = false
            confirm.setupDialogButtonsText(Qt.binding(function() { return DialogTexts.yes }),
                                           Qt.binding(function() { return DialogTexts.no }))
            confirm.open()
        }
    }

    KWViewTextConfirmDialog {
        id: confirm
        objectName: "clearConfirmDialog"
        parent: root
        anchors.centerIn: parent
        title: qsTr("清空日志")
        content: qsTr("您确定要清空程序日志吗？")
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        onButtonEvent: {
            if (type === StandardButton.Yes && root.msgManager)
                root.msgManager.clearMsg()
            clearButton.enabled = true
            close()
        }
    }
}
