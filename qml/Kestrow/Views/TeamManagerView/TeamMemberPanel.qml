import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import Kestrow.Texts 1.0
import View.Controller 1.0
import VELK.Link 1.0
import "qrc:/qml/theme"
import "PersonName.js" as PersonName
import "../ContextMenuView/Asked.js" as Asked

// The members of a team as cards, with inviting (the owner only) and
// removing members. The dialogs are made for each use, as children of
// dialogParent, and go when they close; one closed (its x) while the answer
// to its request is awaited stays, hidden, until the answer has come and
// been told, as it would have been with the dialog open. An open dialog
// whose team or member is gone closes and says why.
Item {
    id: root

    property var team: null
    readonly property var members: team ? team.members : []
    property var dialogParent: null
    // The page's AnswerTeller: why a dialog closes by itself.
    property var teller: null
    readonly property bool __isMine: team !== null && team.isMine

    // about: [what was asked (the dialog's title), of what] names the
    // answer where its team is not the one shown; null for a message that
    // names what it is about.
    signal error(var team, var member, string message, var about)
    signal success(var team, var member, string message, var about)

    // A button caption of DialogTexts that follows the language.
    function __caption(name) {
        return Qt.binding(function() { return DialogTexts[name] })
    }

    // An open dialog whose team or member is gone closes and says why; one
    // whose answer is awaited waits for it (the answer may be what took them),
    // also one that comes after its time ran out.
    function __closeIfGone(dialog, opened) {
        if (dialog.goneReason === "" || !opened || dialog.answerAwaited)
            return
        root.error(dialog.team, dialog.member || null, dialog.goneReason, null)
        dialog.close()
    }

    implicitHeight: header.height + gridArea.height

    Rectangle {
        anchors.fill: parent
        color: Theme.white
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 40

        KWLabel {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            text: qsTr("成员列表")
        }

        Row {
            id: addRow
            objectName: "addMemberButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            KWColoredImage {
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                sourceSize: Qt.size(12, 12)
                source: "qrc:/images/team/add.svg"
                color: Theme.primaryNormal
            }

            KWLabel {
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 16
                text: qsTr("添加成员")
            }
        }

        MouseArea {
            anchors.fill: addRow
            cursorShape: root.__isMine ? Qt.PointingHandCursor : Qt.ForbiddenCursor
            onClicked: {
                if (root.__isMine)
                    root.openInviteDialog()
            }
        }
    }

    Item {
        id: gridArea
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: grid.width + 32
        height: grid.height + 40

        Grid {
            id: grid
            objectName: "memberGrid"
            anchors.centerIn: parent
            columns: 2
            rowSpacing: 12
            columnSpacing: 61

            // The cards follow the list in place (a member added or removed
            // leaves the others' cards, and an open menu, as they are): the
            // members are objects of the team, keyed by identity as devices
            // are.
            Repeater {
                model: DeviceListModel {
                    devices: root.members
                }

                delegate: TeamMember {
                    objectName: "teamMember" + index
                    member: model.device
                    team: root.team
                    isAdmin: root.team !== null && model.device !== null && model.device.cid === root.team.ownerCID
                    dialogParent: root.dialogParent
                    onError: root.error(team, member, message, null)
                    onOpenRemoveDialog: root.openRemoveDialog(member)
                }
            }
        }
    }

    function openInviteDialog() {
        var dialog = inviteComponent.createObject(dialogParent, { team: team })
        if (dialog)
            dialog.openWithNames(root.__caption("invite"), root.__caption("cancel"))
    }

    function openRemoveDialog(member) {
        var dialog = removeComponent.createObject(dialogParent, { team: team, member: member })
        if (!dialog)
            return
        dialog.setupDialogButtonsText(root.__caption("yes"), root.__caption("no"))
        dialog.open()
    }

    Component {
        id: inviteComponent

        TextFieldDialog {
            id: dialog
            objectName: "inviteMemberDialog"

            property var team: null
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The invitation is under way (until its answer or the request's
            // end, also one that comes after its time ran out).
            readonly property bool answerAwaited: answers.awaiting
            readonly property string goneReason: root.teller ? root.teller.teamGone(team) : ""

            anchors.fill: parent
            title: qsTr("添加成员")
            extendIcon: "qrc:/images/transmit/input-close.svg"
            placeholderText: qsTr("请输入要邀请的成员账号")
            onClosed: {
                if (!answerAwaited)
                    destroy()
            }
            onGoneReasonChanged: root.__closeIfGone(dialog, dialogItem.opened)
            onAnswerAwaitedChanged: {
                root.__closeIfGone(dialog, dialogItem.opened)
                if (!answerAwaited && !dialogItem.opened)
                    destroy()
            }
            onSubmit: {
                var team = dialog.team
                var account = text.trim()
                if (account === "") {
                    root.error(team, null, qsTr("成员账号不能为空"), null)
                    return
                }
                if (goneReason !== "") {
                    root.__closeIfGone(dialog, dialogItem.opened)
                    return
                }
                var about = [Asked.of(dialog), team.name]
                buttonEnabled = false
                var sent = answers.send(TeamController.inviteMember(team.cid, account), function(value) {
                    root.success(team, null, value.message, about)
                    if (dialog.answers.pending === 0) {
                        dialog.buttonEnabled = true
                        dialog.close()
                    }
                }, function(value) {
                    root.error(team, null, value.message, about)
                    if (dialog.answers.pending === 0)
                        dialog.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
        }
    }

    Component {
        id: removeComponent

        KWViewTextConfirmDialog {
            id: dialog
            objectName: "removeMemberDialog"

            property var team: null
            property var member: null
            readonly property string __nickname: PersonName.ofMember(member, VELKLinkUser)
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The removal is under way (until its answer or the request's
            // end, also one that comes after its time ran out): the dialog
            // stays until it has been told.
            readonly property bool answerAwaited: answers.awaiting
            readonly property string goneReason: root.teller ? root.teller.memberGone(team, member, __nickname) : ""

            width: 420
            height: 162
            anchors.centerIn: parent
            rejectButton: StandardButton.No
            buttonSpacing: 80
            Overlay.modal: Rectangle { color: Theme.overlayColor }
            title: qsTr("移除成员")
            content: qsTr("您确定要移除成员【%1】吗？").arg(__nickname)
            onClosed: {
                if (!answerAwaited)
                    destroy()
            }
            onGoneReasonChanged: root.__closeIfGone(dialog, opened)
            onAnswerAwaitedChanged: {
                root.__closeIfGone(dialog, opened)
                if (!answerAwaited && !opened)
                    destroy()
            }
            onButtonEvent: {
                var team = dialog.team
                var member = dialog.member
                if (type !== StandardButton.Yes || !team || !member) {
                    close()
                    return
                }
                if (goneReason !== "") {
                    root.__closeIfGone(dialog, opened)
                    return
                }
                var about = [Asked.of(dialog), __nickname]
                buttonEnabled = false
                // A removal answered after its time ran out is told as what
                // it is; one asked for again meanwhile is told by that answer.
                var sent = answers.send(TeamController.removeMember(team.cid, member.cid), function(value, tell) {
                    if (tell)
                        root.success(team, member, value.message, about)
                    if (dialog.answers.pending === 0) {
                        dialog.buttonEnabled = true
                        dialog.close()
                    }
                }, function(value) {
                    root.error(team, member, value.message, about)
                    if (dialog.answers.pending === 0)
                        dialog.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
        }
    }
}
