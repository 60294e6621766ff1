import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import Kestrow.Texts 1.0
import VELK.Link 1.0
import VELK.Config 1.0
import View.Controller 1.0
import "../ContextMenuView"
import "qrc:/qml/theme"
import "../ContextMenuView/Asked.js" as Asked

// The team manager page of the settings window: the user's teams as tabs,
// the current team's members and devices, and what the user may do with
// them. While the page is shown the current team is asked for again every
// Configuration.team.refreshRate ms.
//
// The answer to a dialog is told wherever the user is when it comes
// (AnswerTeller): on this page while it shows the dialog's team; named by
// its team where another team is shown; in the window on show while this
// page is not.
Item {
    id: root
    objectName: "teamManagerView"

    readonly property alias tabBar: tabBar
    readonly property alias refreshTimer: refreshTimer

    signal error(string message)
    signal success(string message)

    // A button caption of DialogTexts that follows the language.
    function __caption(name) {
        return Qt.binding(function() { return DialogTexts[name] })
    }

    onError: {
        if (visible)
            errorToast.tell(message)
    }
    onSuccess: {
        if (visible)
            successToast.tell(message)
    }
    onVisibleChanged: errorToast.close()

    function __isCurrent(team) {
        return team !== null && team !== undefined && team === tabBar.currentTeam
    }

    // An answer about `team` (null: about no team).
    function __tell(team, message, success, about) {
        teller.tell(message, success, !team || __isCurrent(team), about)
    }

    // The team dialogs of the page: one open for a team the user is no
    // longer in closes and says why, unless its answer is awaited (also one
    // that comes after its time ran out).
    function __closeIfGone(dialog, opened) {
        var gone = teller.teamGone(dialog.team)
        if (!opened || gone === "" || !dialog.buttonEnabled
                || (dialog === exitDialog && dialog.team && exitDialog.awaits(dialog.team.cid)))
            return
        __tell(null, gone, false, null)
        dialog.close()
    }

    Connections {
        target: VELKLinkUser
        function onTeamsChanged() {
            root.__closeIfGone(renameDialog, renameDialog.dialogItem.opened)
            root.__closeIfGone(exitDialog, exitDialog.opened)
        }
    }

    AnswerTeller {
        id: teller
        objectName: "answerTeller"
        onShow: {
            if (success)
                root.success(text)
            else
                root.error(text)
        }
    }

    Timer {
        id: refreshTimer
        objectName: "refreshTimer"
        interval: Configuration.team ? Configuration.team.refreshRate : 5000
        repeat: true
        running: root.visible && Configuration.team !== null && Configuration.team.refreshEnabled
                 && tabBar.currentTeam !== null
        onTriggered: {
            if (tabBar.currentTeam)
                VELKLinkTeamsManager.queryTeamByTeamCID(tabBar.currentTeam.cid)
        }
    }

    TeamTabBar {
        id: tabBar
        objectName: "teamTabBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64

        onCreateTeam: {
            createDialog.resetAndOpen()
        }
        onRenameTeam: {
            renameDialog.__opening += 1
            renameDialog.team = team
            renameDialog.buttonEnabled = true
            renameDialog.text = team.name
            renameDialog.openWithNames(root.__caption("save"), root.__caption("cancel"))
        }
        onExitTeam: {
            exitDialog.team = team
            exitDialog.isMine = isMime
            // Asked again while the answer is awaited: no second request.
            exitDialog.buttonEnabled = !exitDialog.awaits(team.cid, true)
            exitDialog.setupDialogButtonsText(root.__caption("yes"), root.__caption("no"))
            exitDialog.open()
        }
    }

    Flickable {
        id: flickable
        objectName: "teamFlickable"
        anchors.top: tabBar.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 16
            width: flickable.width - 32
            spacing: 30

            TeamMemberPanel {
                id: memberPanel
                objectName: "teamMemberPanel"
                width: parent.width
                visible: tabBar.currentTeam !== null
                team: tabBar.currentTeam
                dialogParent: root
                teller: teller
                onError: root.__tell(team, message, false, about)
                onSuccess: root.__tell(team, message, true, about)
            }

            TeamDevicePanel {
                id: devicePanel
                objectName: "teamDevicePanel"
                width: parent.width
                visible: tabBar.currentTeam !== null
                team: tabBar.currentTeam
                dialogParent: root
                teller: teller
                onError: root.__tell(team, message, false, about)
                onSuccess: root.__tell(team, message, true, about)
            }

            Item {
                width: parent.width
                height: 1
            }
        }
    }

    // Create a team.
    TextFieldDialog {
        id: createDialog
        objectName: "createTeamDialog"

        // Each opening asks anew: an answer closes the dialog only while it
        // still shows the opening that asked, and no request of it is out.
        property int __opening: 0
        readonly property AwaitedAnswer answers: AwaitedAnswer {}

        anchors.fill: parent
        title: qsTr("创建团队")
        extendIcon: "qrc:/images/transmit/input-close.svg"
        placeholderText: qsTr("请输入团队名称")
        placeholderHideOnFocus: false
        textBackgroundColorEnabled: false
        textColor: Theme.black

        function resetAndOpen() {
            __opening += 1
            buttonEnabled = true
            text = ""
            openWithNames(root.__caption("create"), root.__caption("cancel"))
        }

        function __asked(opening) {
            return __opening === opening && answers.pending === 0
        }

        onSubmit: {
            var about = [Asked.of(createDialog), text.trim()]
            var opening = __opening
            buttonEnabled = false
            // The new team is told at once, also when its answer came after
            // its time ran out, and shown (and so every team action applies
            // to it) as soon as the team list holds it.
            var sent = answers.send(TeamController.createTeam(text), function(value) {
                if (createDialog.answers.pending === 0)
                    createDialog.buttonEnabled = true
                if (createDialog.__asked(opening))
                    createDialog.close()
                if (value.data)
                    tabBar.showTeam(String(value.data))
                root.__tell(null, value.message, true, about)
            }, function(value) {
                if (createDialog.answers.pending === 0)
                    createDialog.buttonEnabled = true
                root.__tell(null, value.message, false, about)
            })
            if (!sent)
                buttonEnabled = true
        }
    }

    // Rename the current team: its name stands in the field, selected.
    TextFieldDialog {
        id: renameDialog
        objectName: "renameTeamDialog"

        property var team: null
        // As the create dialog's.
        property int __opening: 0
        readonly property AwaitedAnswer answers: AwaitedAnswer {}

        function __asked(opening) {
            return __opening === opening && answers.pending === 0
        }

        anchors.fill: parent
        title: qsTr("修改名称")
        acceptButton: StandardButton.Save
        extendIcon: "qrc:/images/transmit/input-close.svg"

        onSubmit: {
            var team = renameDialog.team
            if (!team)
                return
            if (teller.teamGone(team) !== "") {
                root.__closeIfGone(renameDialog, dialogItem.opened)
                return
            }
            var about = [Asked.of(renameDialog), team.name]
            var opening = __opening
            buttonEnabled = false
            // The tab shows the new name as the cloud answers (the team
            // list follows the answer); one that came after its time ran out
            // is told.
            var sent = answers.send(TeamController.rename(team.cid, text), function(value, tell) {
                if (renameDialog.answers.pending === 0)
                    renameDialog.buttonEnabled = true
                if (renameDialog.__asked(opening))
                    renameDialog.close()
                if (tell)
                    root.__tell(team, value.message, true, about)
            }, function(value) {
                if (renameDialog.answers.pending === 0)
                    renameDialog.buttonEnabled = true
                root.__tell(team, value.message, false, about)
                root.__closeIfGone(renameDialog, renameDialog.dialogItem.opened)
            })
            if (!sent)
                buttonEnabled = true
        }
    }

    // Dissolve the user's own team, or leave another's.
    KWViewTextConfirmDialog {
        id: exitDialog
        objectName: "exitTeamDialog"

        property var team: null
        property bool isMine: false
        readonly property string __teamName: team ? team.name : ""
        // The teams (CIDs) whose answer is awaited, in time or after the
        // time ran out; and those whose user was told the time ran out.
        property var __awaited: ({})
        property var __late: ({})
        property var __timedOut: ({})

        // An answer for the team is awaited (inTime: before its time ran out).
        function awaits(cid, inTime) {
            return (__awaited[cid] || 0) > 0 || (!inTime && (__late[cid] || 0) > 0)
        }
        function __count(map, cid, step) {
            var counts = map
            counts[cid] = (counts[cid] || 0) + step
            return counts
        }
        function __mine(team) {
            return exitDialog.team === team
        }
        // The answer that comes after its time ran out is told as what it
        // is; one asked for again meanwhile is told by that answer.
        function __awaitLate(late, team, cid, about) {
            __timedOut[cid] = true
            __late = __count(__late, cid, 1)
            late.then(function(value) {
                delete exitDialog.__timedOut[cid]
                root.__tell(team, value.message, true, about)
                if (exitDialog.__mine(team) && !exitDialog.awaits(cid, true))
                    exitDialog.close()
            }, function(value) {
                if (!value.lost)
                    root.__tell(team, value.message, false, about)
            }).then(function() {
                exitDialog.__late = exitDialog.__count(exitDialog.__late, cid, -1)
                root.__closeIfGone(exitDialog, exitDialog.opened)
            })
        }

        anchors.centerIn: parent
        rejectButton: StandardButton.No
        buttonSpacing: 80
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        title: isMine ? qsTr("解散团队") : qsTr("退出团队")
        content: isMine ? qsTr("您确定要解散团队【%1】吗？").arg(__teamName)
                        : qsTr("您确定要退出团队【%1】吗？").arg(__teamName)

        onButtonEvent: {
            var team = exitDialog.team
            if (type !== StandardButton.Yes || !team) {
                close()
                return
            }
            if (teller.teamGone(team) !== "") {
                root.__closeIfGone(exitDialog, opened)
                return
            }
            // Named in the language of the moment it is told, as it asked.
            var mine = isMine
            var about = [function() { return mine ? qsTr("解散团队") : qsTr("退出团队") }, team.name]
            buttonEnabled = false
            var cid = team.cid
            var request = Async.promise(isMine ? TeamController.dissolveTeam(cid) : TeamController.leaveTeam(cid))
            if (!request) {
                buttonEnabled = true
                return
            }
            __awaited = __count(__awaited, cid, 1)
            request.then(function(value) {
                exitDialog.__awaited = exitDialog.__count(exitDialog.__awaited, cid, -1)
                if (exitDialog.__timedOut[cid]) {
                    delete exitDialog.__timedOut[cid]
                    root.__tell(team, value.message, true, about)
                }
                if (exitDialog.__mine(team)) {
                    exitDialog.close()
                    exitDialog.buttonEnabled = true
                }
            }).catch(function(value) {
                exitDialog.__awaited = exitDialog.__count(exitDialog.__awaited, cid, -1)
                if (exitDialog.__mine(team))
                    exitDialog.buttonEnabled = true
                root.__tell(team, value.message, false, about)
                if (value.late)
                    exitDialog.__awaitLate(value.late, team, cid, about)
                root.__closeIfGone(exitDialog, exitDialog.opened)
            })
        }
    }

    // In one place: the one that comes while the other shows stands
    // below it.
    Snakebar {
        id: errorToast
        objectName: "errorToast"
        parent: root
        z: 999
        x: (root.width - width) / 2
        y: 192 + stackOffset
        maxWidth: 420
        sharesPlaceWith: successToast
    }

    Snakebar {
        id: successToast
        objectName: "successToast"
        parent: root
        z: 999
        x: (root.width - width) / 2
        y: 192 + stackOffset
        maxWidth: 420
        iconUrl: "qrc:/images/common/success.svg"
        sharesPlaceWith: errorToast
    }
}
