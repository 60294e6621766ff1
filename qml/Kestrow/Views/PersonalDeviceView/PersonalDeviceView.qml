import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Async 1.0
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import VELK.Controls 1.0
import VELK.Link 1.0
import View.Controller 1.0
import "../ContextMenuView"
import "qrc:/qml/theme"
import "DeviceName.js" as DeviceName
import "../ContextMenuView/Asked.js" as Asked

// The personal devices page of the settings window: binding a device by its
// CID (the user confirms on the device while a dialog counts down), and one
// card per device bound to the user, each with renaming and unbinding. Once
// the list has scrolled, the add panel stays at the top of the page. The
// answer to a dialog is told wherever the user is when it comes
// (AnswerTeller).
Item {
    id: root
    objectName: "personalDeviceView"

    readonly property var __velklinkUser: VELKLinkUser
    property color fixedPanelBackgroundColor: "#FF333333"
    // How long the cloud has to report a binding (the device's key is
    // pressed within it); the count-down shows the same 30 seconds.
    property int bindTimeout: 30000
    // Fixed once the content has scrolled by the list's top margin.
    readonly property bool __panelFixed: flickable.contentY >= 0

    signal error(string message)
    // A success is told only when the user heard that its time ran out (in
    // time, a rename shows on its card, a binding brings its card).
    signal success(string message)

    clip: true

    // A binding whose time ran out, answered later, is told as what it is
    // (the card comes with the cloud's list); one in time goes without a
    // word while its count-down shows. One whose count-down the user closed
    // (its x, Escape) is left to run on its own: the button takes the next
    // binding at once, and its answer, whenever it comes, is told.
    readonly property AwaitedAnswer bindAnswers: AwaitedAnswer {}
    // The binding the count-down shows: { cid, watched }; null while none.
    property var __binding: null

    function bindDevice(cid) {
        bindButton.enabled = false
        var binding = { cid: cid, watched: true }
        __binding = binding
        cooldown.cid = cid
        cooldown.start()
        var about = [Asked.of(bindButton, "text"), cid]
        var sent = bindAnswers.send(DeviceController.bind(cid, VELKLinkDataStruct.BindingTypeUser, "", root.bindTimeout),
                                    function(value, tell) {
            if (tell || !binding.watched)
                root.__tell(value.message, true, about, root.__bindingInView(binding))
            root.__bindSettled(binding)
        }, function(value, late) {
            root.__tell(value.message, false, about, root.__bindingInView(binding))
            if (!late)
                root.__bindSettled(binding)
        })
        if (!sent)
            root.__bindSettled(binding)
    }

    // That binding ends: its count-down closes, and the button takes the
    // next. A binding the count-down no longer shows (closed by the user, or
    // one before the binding it shows) ends nothing of the one it shows.
    function __bindSettled(binding) {
        if (binding !== __binding)
            return
        __binding = null
        bindButton.enabled = true
        cooldown.stop()
    }

    // An answer about that binding needs no name while no other binding
    // counts down.
    function __bindingInView(binding) {
        return __binding === null || __binding === binding
    }

    // The count-down closed by the user: the binding goes on unwatched.
    function __bindLeft() {
        if (__binding)
            __binding.watched = false
        __binding = null
        bindButton.enabled = true
    }

    function __bindClicked() {
        var cid = cidField.text.trim()
        if (cid === "") {
            root.__tell(qsTr("设备CID不能为空"), false, null)
            return
        }
        bindDevice(cid)
    }

    // An answer; about: [what was asked, of what], which names it away
    // from this page, or on it when not inView (false: about another device
    // than the one the page shows in its count-down).
    function __tell(message, success, about, inView) {
        teller.tell(message, success, inView === undefined ? true : inView, about)
    }

    // An open dialog whose device is gone closes and says why; one whose
    // answer is awaited waits for it (the answer may be what took it).
    function __closeIfGone(dialog) {
        if (dialog.goneReason === "" || !dialog.opened || dialog.answerAwaited)
            return
        root.__tell(dialog.goneReason, false, null)
        dialog.close()
    }

    function __openRename(device) {
        var dialog = renameComponent.createObject(root, { device: device, cid: device.cid,
                                                          deviceName: DeviceName.of(device) })
        dialog.open()
    }

    function __openUnbinding(device) {
        var dialog = unbindingComponent.createObject(root, { device: device, cid: device.cid,
                                                             deviceName: DeviceName.of(device) })
        dialog.setupDialogButtonsText(DialogTexts.yes, DialogTexts.no)
        // The captions follow a change of language while the dialog is open.
        dialog.__acceptText = Qt.binding(function() { return DialogTexts.yes })
        dialog.__rejectText = Qt.binding(function() { return DialogTexts.no })
        dialog.open()
    }

    onError: {
        if (visible)
            toast.tell(message)
    }

    onSuccess: {
        if (visible)
            successToast.tell(message)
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

    Flickable {
        id: flickable
        objectName: "deviceFlickable"
        anchors.fill: parent
        topMargin: 30
        bottomMargin: 30
        contentWidth: width
        contentHeight: list.y + list.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Component.onCompleted: contentY = -topMargin

        // Never above the top: a short list stays where it starts.
        onContentYChanged: {
            if (contentY < -topMargin || contentHeight + topMargin + bottomMargin <= height)
                contentY = -topMargin
        }

        Column {
            id: list
            objectName: "deviceList"
            y: 64
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            // A card stays as long as its device is listed: a change of
            // the list moves, adds or takes out cards, leaving the others
            // (an open menu, say) as they are.
            Repeater {
                model: DeviceListModel {
                    devices: root.__velklinkUser.devices
                }

                delegate: DeviceInformation {
                    objectName: "deviceCard" + index
                    device: model.device
                    onRename: root.__openRename(device)
                    onUnbinding: root.__openUnbinding(device)
                }
            }
        }
    }

    // In the list's content while it is at the top; on the page itself, over
    // the whole width with a translucent bar, once the list has scrolled.
    Item {
        id: addPanel
        objectName: "addPanel"
        parent: root.__panelFixed ? root : flickable.contentItem
        x: root.__panelFixed ? 0 : 38
        y: 0
        z: 1
        width: root.__panelFixed ? root.width : flickable.width - 76
        height: 44

        readonly property bool fixed: root.__panelFixed

        Rectangle {
            objectName: "fixedPanelBackground"
            anchors.fill: parent
            visible: addPanel.fixed
            color: root.fixedPanelBackgroundColor
            opacity: 0.2
        }

        Row {
            anchors.fill: parent
            anchors.leftMargin: addPanel.fixed ? 38 : 0
            anchors.rightMargin: addPanel.fixed ? 38 : 0
            spacing: 11

            KWTextField {
                id: cidField
                objectName: "cidField"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - bindButton.width - parent.spacing
                height: 32
                borderSize: 0
                placeholderText: qsTr("请输入设备ID")
                onExtendClicked: clear()
                onAccepted: root.__bindClicked()
            }

            KWButton {
                id: bindButton
                objectName: "bindButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 100
                height: 32
                highlighted: true
                font.pixelSize: 16
                textColor: enabled ? Theme.black : Theme.white
                pressedTextColor: textColor
                text: qsTr("绑定设备")
                onClicked: root.__bindClicked()
            }
        }
    }

    ViewCooldownDialog {
        id: cooldown
        objectName: "bindCooldownDialog"

        property string cid: ""

        onDismissed: root.__bindLeft()

        title: qsTr("提示")
        subtext: qsTr("设备CID: %1").arg(cid)
        // "%1" stays for the seconds left.
        cooldownText: qsTr("请在 <span style='color: %1'>%2s</span> 内按下设备的确定键").arg(Theme.primaryYellow).arg("%1")
        Overlay.modal: Rectangle {
            color: Theme.overlayColor
        }
    }

    // The rename and unbinding dialogs are made for each use and go when
    // they close; one closed (its x) while the answer to its request is
    // awaited stays, hidden, until the answer has come and been told, as it
    // would have been with the dialog open.
    Component {
        id: renameComponent

        EditDeviceNameDialog {
            id: rename
            objectName: "editDeviceNameDialog"

            // The device as the dialog was opened for it (the object goes
            // soon after the device is unbound).
            property string cid: ""
            property string deviceName: ""
            readonly property string goneReason: teller.deviceGone(cid, deviceName)

            onError: root.__tell(message, false, [title, deviceName])
            onSuccess: root.__tell(message, true, [title, deviceName])
            onClosed: {
                if (!answerAwaited)
                    destroy()
            }
            onGoneReasonChanged: root.__closeIfGone(rename)
            onAnswerAwaitedChanged: {
                root.__closeIfGone(rename)
                if (!answerAwaited && !opened)
                    destroy()
            }
        }
    }

    Component {
        id: unbindingComponent

        DeviceUnbindingDialog {
            id: unbinding
            objectName: "deviceUnbindingDialog"

            property var device
            // The device as the dialog was opened for it.
            property string cid: ""
            property string deviceName: ""
            readonly property AwaitedAnswer answers: AwaitedAnswer {}
            // The unbinding is under way (until its answer or the request's
            // end, also one that comes after its time ran out).
            readonly property bool answerAwaited: answers.awaiting
            readonly property string goneReason: teller.deviceGone(cid, deviceName)

            anchors.centerIn: parent
            title: qsTr("解绑")
            text: qsTr("您确定要解绑设备【%1】吗？").arg(DeviceName.of(device))
            subtext: qsTr("设备CID: %1").arg(cid)
            Overlay.modal: Rectangle {
                color: Theme.overlayColor
            }

            onButtonEvent: {
                if (type !== StandardButton.Yes)
                    return
                if (goneReason !== "") {
                    root.__closeIfGone(unbinding)
                    return
                }
                var about = [Asked.of(unbinding), deviceName]
                buttonEnabled = false
                var sent = answers.send(DeviceController.unbind(cid, ""), function(value, tell) {
                    if (tell)
                        root.__tell(value.message, true, about)
                    if (unbinding.answers.pending === 0) {
                        unbinding.buttonEnabled = true
                        unbinding.close()
                    }
                }, function(value) {
                    root.__tell(value.message, false, about)
                    if (unbinding.answers.pending === 0)
                        unbinding.buttonEnabled = true
                })
                if (!sent)
                    buttonEnabled = true
            }
            onClosed: {
                if (!answerAwaited)
                    destroy()
            }
            onGoneReasonChanged: root.__closeIfGone(unbinding)
            onAnswerAwaitedChanged: {
                root.__closeIfGone(unbinding)
                if (!answerAwaited && !opened)
                    destroy()
            }
        }
    }

    // In one place: the one that comes while the other shows stands
    // below it.
    Snakebar {
        id: toast
        objectName: "toast"
        z: 999
        y: 68 + stackOffset
        x: (root.width - width) / 2
        maxWidth: 420
        sharesPlaceWith: successToast
    }

    Snakebar {
        id: successToast
        objectName: "successToast"
        z: 999
        y: 68 + stackOffset
        x: (root.width - width) / 2
        maxWidth: 420
        iconUrl: "qrc:/images/common/success.svg"
        sharesPlaceWith: toast
    }
}
