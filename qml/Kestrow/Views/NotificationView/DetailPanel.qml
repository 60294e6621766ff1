import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import VELK.Controls 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// A message's details; for a team invitation not yet answered, the answer
// to it. An invitation once answered (here, or as the cloud tells) says what
// became of it and offers only closing, also while its details are open.
KWViewDialogContainer {
    id: root
    objectName: "detailPanel"

    property var message
    readonly property string __acceptedLabel: message && message.acceptedLabel !== "" ? qsTr("同意加入") : ""
    readonly property string __rejectedLabel: message && message.rejectedLabel !== "" ? qsTr("拒绝加入") : ""
    readonly property bool __isInviteMessage: message && message.messageType === 257 && __acceptedLabel !== ""

    // An answer to the invitation is under way (until the cloud's answer
    // or the request's end): the buttons offer no other meanwhile, also
    // when the dialog is opened again.
    property bool replying: false
    // The team the last answer named.
    property string answeredTeam: ""
    // Answers whose time ran out, still taken when they come (the notice
    // follows them by itself): the dialog stays until they have been told.
    property int lateAwaited: 0

    signal error(var msg, string message)
    signal success(var msg, string message)

    width: 588
    height: detail.implicitHeight + 113
    buttonWidth: 112
    buttonSpacing: 180
    titleFont.pixelSize: 16
    buttonFont.pixelSize: 14
    title: __isInviteMessage ? qsTr("收到邀请") : (message ? message.notificationType : "")
    Overlay.modal: Rectangle { color: Theme.overlayColor }
    // Escape closes the details as their x does, and answers nothing; also
    // while an answer is on its way (the inbox keeps the dialog until the
    // answer has been told).
    closePolicy: Popup.CloseOnEscape

    function openWithButton() {
        __setupButtons()
        open()
    }

    function __setupButtons() {
        if (__isInviteMessage)
            setupDialogButtonsText(Qt.binding(function() { return root.__acceptedLabel }),
                                   __rejectedLabel !== "" ? Qt.binding(function() { return root.__rejectedLabel }) : "")
        else
            setupDialogButtonsText(Qt.binding(function() { return qsTr("关闭") }), "")
    }

    on__IsInviteMessageChanged: {
        if (opened)
            __setupButtons()
    }

    function __reply(operation) {
        if (replying)
            return
        buttonEnabled = false
        var request = Async.promise(TeamController.replyTeamInvitations(message, operation))
        if (!request) {
            buttonEnabled = true
            return
        }
        replying = true
        request.then(function(value) {
            root.answeredTeam = value.data ? String(value.data) : ""
            root.buttonEnabled = true
            root.close()
            root.success(root.message, value.message)
            root.replying = false
        }).catch(function(value) {
            root.answeredTeam = value.data ? String(value.data) : ""
            root.buttonEnabled = true
            root.error(root.message, value.message)
            if (value.late)
                root.__awaitLate(value.late)
            root.replying = false
        })
    }

    // The answer that comes after its time ran out is told as what it is;
    // the dialog, still open, shows the notice as it now reads. One the user
    // asked for again meanwhile is told by that answer.
    function __awaitLate(late) {
        lateAwaited += 1
        late.then(function(value) {
            root.answeredTeam = value.data ? String(value.data) : ""
            root.success(root.message, value.message)
        }, function(value) {
            if (!value.lost) {
                root.answeredTeam = value.data ? String(value.data) : ""
                root.error(root.message, value.message)
            }
        }).then(function() {
            root.lateAwaited -= 1
        })
    }

    onButtonEvent: {
        if (!__isInviteMessage) {
            close()
            return
        }
        // Closed without an answer (NoButton: Escape, the x), the invitation
        // waits as it was.
        if (type === StandardButton.Yes)
            __reply(VELKLinkDataStruct.TeamInvitationReplyOperationAgress)
        else if (type === StandardButton.No)
            __reply(VELKLinkDataStruct.TeamInvitationReplyOperationRejection)
    }

    dialogContentItem: Item {
        Column {
            id: detail
            objectName: "detail"
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 27

            Rectangle {
                width: parent.width
                height: 1
                color: Theme.grayDark
            }

            KWLabel {
                objectName: "content"
                x: 20
                width: parent.width - 40
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: 14
                text: root.message ? root.message.content : ""
            }
        }
    }
}
