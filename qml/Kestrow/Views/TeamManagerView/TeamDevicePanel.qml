import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import Kestrow.Texts 1.0
import VELK.Link 1.0
import VELK.Controls 1.0
import View.Controller 1.0
import "../PersonalDeviceView"
import "../PersonalDeviceView/DeviceName.js" as DeviceName
import "PersonName.js" as PersonName
import "qrc:/qml/theme"
import "../ContextMenuView/Asked.js" as Asked

// The devices of a team as cards, with adding a device (bound to the team,
// then handed to the chosen pilot), renaming, unbinding and changing a
// device's pilot or manager. The device dialogs are made for each use, as
// children of dialogParent, and go when they close; one closed (its x)
// while the answer to its request is awaited stays, hidden, until the
// answer has come and been told, as it would have been with the dialog
// open, also an answer that comes after its time ran out (AwaitedAnswer).
// An open dialog whose team or device is gone closes and says why.
Item {
    id: root

    property var team: null
    readonly property var devices: team ? team.devices : []
    property var dialogParent: null
    // The page's AnswerTeller: why a dialog closes by itself.
    property var teller: null
    readonly property alias addDialog: addDialog
    readonly property alias cooldownDialog: cooldownDialog

    // about: [what was asked (the dialog's title), of what] names the
    // answer where its team is not the one shown; null for a message that
    // names what it is about.
    signal error(var team, var device, string message, var about)
    // A success the user is to hear of: one in time goes without a word
    // (the card shows it), one after the user was told the time ran out not.
    signal success(var team, var device, string message, var about)

    // A button caption of DialogTexts that follows the language.
    function __caption(name) {
        return Qt.binding(function() { return DialogTexts[name] })
    }

    implicitHeight: header.height + gridArea.height

    // A member who leaves or is removed gives up the roles they held on the
    // team's devices (the cloud hands them on): the team is asked for again
    // at once, so that no card goes on naming them.
    Connections {
        target: root.team
        ignoreUnknownSignals: true
        function onMembersChanged() {
            if (root.team)
                VELKLinkTeamsManager.queryTeamByTeamCID(root.team.cid)
        }
    }

    // An open dialog whose team or device is gone closes and says why; one
    // whose answer is awaited waits for it (the answer may be what took
    // them).
    function __closeIfGone(dialog, opened) {
        if (dialog.goneReason === "" || !opened || dialog.answerAwaited)
            return
        root.error(dialog.team, null, dialog.goneReason, null)
        dialog.close()
    }

    // How the drop-downs name a member.
    function __memberName(member) {
        return PersonName.ofMember(member, VELKLinkUser)
    }

    // The member chosen in a dialog's drop-down: -1 is the user.
    function __memberCID(team, index) {
        if (index < 0)
            return VELKLinkUser.userCID
        var members = team ? team.members : []
        return index < members.length && members[index] ? members[index].cid : ""
    }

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
            text: qsTr("设备列表")
        }

        Row {
            id: addRow
            objectName: "addDeviceButton"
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
                text: qsTr("添加设备")
            }
        }

        MouseArea {
            anchors.fill: addRow
            cursorShape: Qt.PointingHandCursor
            onClicked: root.openAddDialog()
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
            objectName: "deviceGrid"
            anchors.centerIn: parent
            columns: 2
            rowSpacing: 12
            columnSpacing: 52

            // Cards are kept across changes of the list (see
            // DeviceListModel): an open card menu stays open.
            Repeater {
                model: DeviceListModel {
                    devices: root.devices
                }

                delegate: TeamDevice {
                    objectName: "teamDevice" + index
                    device: model.device
                    team: root.team
                    dialogParent: root.dialogParent
                    onError: root.error(team, device, message, null)
                    onOpenRenameDialog: root.openRenameDialog(device)
                    onOpenUnbindDialog: root.openUnbindDialog(device)
                    onOpenPilotSelector: root.openRoleDialog(device, VELKLinkDataStruct.TeamTrmlAccessRolePilot)
                    onOpenManagerSelector: root.openRoleDialog(device, VELKLinkDataStruct.TeamTrmlAccessRoleManager)
                }
            }
        }
    }

    // ---- adding a device ---------------------------------------------------------------

    function openAddDialog() {
        addDialog.__opening += 1
        addDialog.team = team
        addDialog.text = ""
        addDialog.currentIndex = -1
        addDialog.buttonEnabled = true
        addDialog.openWithNames(root.__caption("add"), root.__caption("cancel"))
    }

    TeamDeviceTextFieldDialog {
        id: addDialog
        objectName: "addDeviceDialog"

        property var team: null
        // Each opening asks anew: an answer acts on the dialog only while
        // it still shows the opening that asked, and no request of it is
        // out.
        property int __opening: 0
        readonly property AwaitedAnswer answers: AwaitedAnswer {}
        // Its requests run while the count-down shows; the dialog is closed
        // meanwhile (and opened again after a failure). Those of a binding
        // whose count-down the user closed run on without it.
        readonly property bool answerAwaited: root.__binding !== null
        readonly property string goneReason: root.teller ? root.teller.teamGone(team) : ""
        onGoneReasonChanged: root.__closeIfGone(addDialog, dialogItem.opened)

        function __asked(opening) {
            return __opening === opening && answers.pending === 0
        }

        parent: root.dialogParent
        anchors.fill: parent
        title: qsTr("添加设备")
        placeholderText: qsTr("请输入设备CID")
        comboBoxLabel: qsTr("请选择飞手")
        comboBoxModel: team ? team.members : []
        comboBoxText: root.__memberName
        defaultName: PersonName.ofUser(VELKLinkUser)

        onSubmit: {
            var team = addDialog.team
            var cid = text.trim()
            if (cid === "") {
                root.error(team, null, qsTr("设备CID不能为空"), null)
                return
            }
            var pilot = root.__memberCID(team, currentIndex)
            if (!pilot) {
                root.error(team, null, qsTr("必须指定一个飞手"), null)
                return
            }
            if (goneReason !== "") {
                root.__closeIfGone(addDialog, dialogItem.opened)
                return
            }
            var about = [Asked.of(addDialog), cid]
            var opening = __opening
            var binding = { watched: true }
            root.__binding = binding
            buttonEnabled = false
            cooldownDialog.cid = cid
            cooldownDialog.start()
            close()
            // In time (the time-out too) the count-down ends and the dialog
            // comes back with what was typed; a refusal that comes late, or
            // after the user closed the count-down, is told alone.
            var failed = function(value, late) {
                if (!late && root.__bindSettled(binding) && addDialog.__opening === opening)
                    addDialog.openWithNames(root.__caption("add"), root.__caption("cancel"))
                root.error(team, null, value.message, about)
                if (root.__binding === null)
                    addDialog.buttonEnabled = true
            }
            // Bound (in time, or told when it came after its time ran out
            // or after the user closed the count-down: the dialog that came
            // back is done), the device is handed to the chosen pilot.
            var bound = function(value, tell) {
                var told = tell || !binding.watched
                if (told) {
                    root.success(team, null, value.message, about)
                    if (addDialog.__asked(opening))
                        addDialog.close()
                }
                var sent = addDialog.answers.send(
                            TeamController.setDeviceRole(team.cid, pilot, cid,
                                                         VELKLinkDataStruct.TeamTrmlAccessRolePilot),
                            function(role, roleTold) {
                                if (roleTold)
                                    root.success(team, null, role.message, about)
                                root.__bindSettled(binding)
                                if (root.__binding === null)
                                    addDialog.buttonEnabled = true
                            }, function(role, late) {
                                failed(role, late || told)
                            })
                if (!sent)
                    failed({ message: "" }, told)
            }
            if (!answers.send(DeviceController.bind(cid, VELKLinkDataStruct.BindingTypeTeam, team.cid, 30000),
                              bound, failed))
                failed({ message: "" }, false)
        }
    }

    // The binding the count-down shows ({ watched }); null while none. One
    // whose count-down the user closed (its x, Escape) runs on unwatched:
    // adding takes the next device at once, and its answers are told when
    // they come, as answers that come late are.
    property var __binding: null

    // That binding (with its pilot) ends: its count-down closes. True when
    // the count-down showed it.
    function __bindSettled(binding) {
        if (binding !== __binding)
            return false
        __binding = null
        cooldownDialog.stop()
        return true
    }

    function __bindLeft() {
        if (__binding)
            __binding.watched = false
        __binding = null
        addDialog.buttonEnabled = true
    }

    ViewCooldownDialog {
        id: cooldownDialog
        objectName: "bindCooldownDialog"

        property string cid: ""

        onDismissed: root.__bindLeft()

        parent: root.dialogParent
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        title: qsTr("提示")
        subtext: qsTr("设备CID: %1").arg(cid)
        cooldownText: qsTr("请在 <span style='color: %1'>%2s</span> 内按下设备的确定键")
                      .arg(Theme.primaryYellow).replace("%2", "%1")
    }

    // ---- one device --------------------------------------------------------------------

    // What a dialog about one device is made with: the team, the device,
    // and the device as it is now (its object goes soon after the device
    // leaves the team).
    function __madeFor(device, more) {
        var made = { team: team, device: device, deviceCID: device ? device.cid : "",
                     deviceName: DeviceName.of(device) }
        for (var key in more)
            made[key] = more[key]
        return made
    }

    function openRenameDialog(device) {
        var dialog = renameComponent.createObject(dialogParent, __madeFor(device, { text: device ? device.remark : "" }))
        if (dialog)
            dialog.openWithNames(root.__caption("save"), root.__caption("cancel"))
    }

    function openUnbindDialog(device) {
        var dialog = unbindComponent.createObject(dialogParent, __madeFor(device, {}))
        if (!dialog)
            return
        dialog.setupDialogButtonsText(root.__caption("yes"), root.__caption("no"))
        dialog.open()
    }

    function openRoleDialog(device, role) {
        var dialog = roleComponent.createObject(dialogParent, __madeFor(device, { role: role }))
        if (dialog)
            dialog.openWithNames(root.__caption("save"), root.__caption("cancel"))
    }

    Component {
        id: renameComponent

        TextFieldDialog {
            id: dialog
            objectName: "renameDeviceDialog"

            property var team: null
            property var device: null
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The new name is under way (until its answer or the request's
            // end, also one that comes after its time ran out).
            readonly property bool answerAwaited: answers.awaiting
            // The device as the dialog was opened for it (the object goes
            // soon after the device leaves the team).
            property string deviceCID: ""
            property string deviceName: ""
            readonly property string goneReason: root.teller ? root.teller.teamDeviceGone(team, deviceCID, deviceName) : ""

            anchors.fill: parent
            title: qsTr("修改设备名")
            acceptButton: StandardButton.Save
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
                var device = dialog.device
                var name = text.trim()
                if (name === "") {
                    root.error(team, device, qsTr("设备名称不能为空"), null)
                    return
                }
                if (goneReason !== "") {
                    root.__closeIfGone(dialog, dialogItem.opened)
                    return
                }
                if (!device)
                    return
                var cid = device.cid
                var about = [Asked.of(dialog), deviceName]
                buttonEnabled = false
                var sent = answers.send(DeviceController.rename(cid, name), function(value, tell) {
                    // The card shows the new name before the cloud reports it.
                    if (device && value.data === cid)
                        device.remark = name
                    if (tell)
                        root.success(team, device, value.message, about)
                    if (dialog.answers.pending === 0) {
                        dialog.buttonEnabled = true
                        dialog.close()
                    }
                }, function(value) {
                    root.error(team, device, value.message, about)
                    if (dialog.answers.pending === 0)
                        dialog.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
        }
    }

    Component {
        id: unbindComponent

        DeviceUnbindingDialog {
            id: dialog
            objectName: "unbindDeviceDialog"

            property var team: null
            property var device: null
            // The device as the dialog was opened for it.
            property string deviceCID: ""
            property string deviceName: ""
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The unbinding is under way (until its answer or the request's
            // end, also one that comes after its time ran out).
            readonly property bool answerAwaited: answers.awaiting
            readonly property string goneReason: root.teller ? root.teller.teamDeviceGone(team, deviceCID, deviceName) : ""

            anchors.centerIn: parent
            Overlay.modal: Rectangle { color: Theme.overlayColor }
            title: qsTr("解绑")
            text: qsTr("您确定要解绑设备【%1】吗？").arg(DeviceName.of(device))
            subtext: qsTr("设备CID: %1").arg(device ? device.cid : "")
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

            // Other buttons close the dialog by themselves.
            onButtonEvent: {
                var team = dialog.team
                var device = dialog.device
                if (type !== StandardButton.Yes || !device || !team)
                    return
                if (goneReason !== "") {
                    root.__closeIfGone(dialog, opened)
                    return
                }
                var about = [Asked.of(dialog), deviceName]
                buttonEnabled = false
                var sent = answers.send(DeviceController.unbind(device.cid, team.cid), function(value, tell) {
                    if (tell)
                        root.success(team, null, value.message, about)
                    if (dialog.answers.pending === 0) {
                        dialog.buttonEnabled = true
                        dialog.close()
                    }
                }, function(value) {
                    root.error(team, device, value.message, about)
                    if (dialog.answers.pending === 0)
                        dialog.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
        }
    }

    Component {
        id: roleComponent

        TeamDeviceTextDialog {
            id: dialog
            objectName: "roleDialog"

            property var team: null
            property var device: null
            property int role: VELKLinkDataStruct.TeamTrmlAccessRolePilot
            readonly property bool __pilot: role === VELKLinkDataStruct.TeamTrmlAccessRolePilot
            // The device as the dialog was opened for it.
            property string deviceCID: ""
            property string deviceName: ""
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The new role is under way (until its answer or the request's
            // end, also one that comes after its time ran out).
            readonly property bool answerAwaited: answers.awaiting
            readonly property string goneReason: root.teller ? root.teller.teamDeviceGone(team, deviceCID, deviceName) : ""

            anchors.fill: parent
            title: __pilot ? qsTr("更换飞手") : qsTr("更换管理者")
            text: !device ? (__pilot ? qsTr("原飞手：%1") : qsTr("原管理者：%1")).arg("")
                  : __pilot ? qsTr("原飞手：%1").arg(PersonName.of(device.trmlPilotNickname, device.trmlPilotCID,
                                                                  VELKLinkUser))
                  : qsTr("原管理者：%1").arg(PersonName.of(device.managerNickname, device.managerCID, VELKLinkUser))
            comboBoxLabel: __pilot ? qsTr("请选择飞手") : qsTr("请选择管理者")
            comboBoxModel: team ? team.members : []
            comboBoxText: root.__memberName
            defaultName: PersonName.ofUser(VELKLinkUser)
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
                var device = dialog.device
                if (!team || !device)
                    return
                if (goneReason !== "") {
                    root.__closeIfGone(dialog, dialogItem.opened)
                    return
                }
                var member = root.__memberCID(team, currentIndex)
                var about = [Asked.of(dialog), deviceName]
                buttonEnabled = false
                var sent = answers.send(TeamController.setDeviceRole(team.cid, member, device.cid, role),
                                        function(value, tell) {
                    if (tell)
                        root.success(team, device, value.message, about)
                    if (dialog.answers.pending === 0) {
                        dialog.buttonEnabled = true
                        dialog.close()
                    }
                }, function(value) {
                    root.error(team, device, value.message, about)
                    if (dialog.answers.pending === 0)
                        dialog.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
        }
    }
}
