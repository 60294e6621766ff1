import QtQuick 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import VELK.Link 1.0
import VELK.Controls 1.0
import "../ContextMenuView"
import "qrc:/qml/theme"

// The inbox window: the messages the cloud sent the user, each with its
// details; showing the window marks them all read.
KWDialog {
    id: root
    objectName: "notificationView"

    readonly property var __user: VELKLinkUser
    readonly property var __messageManager: VELKLinkMessageManager

    // The details of `message`, with the answer to it for an invitation.
    // The dialog and its toasts belong to the window, not to the entry that
    // asked for them: the list makes its entries afresh whenever the cloud's
    // list changes (a notice arrives), and a dialog made by an entry would
    // stop answering with it. The dialog goes once it is closed and no
    // answer is awaited; an answer that comes after a close is still told,
    // wherever the user is then (AnswerTeller). A message has one dialog at
    // a time: opened again while its answer is awaited, it is the same
    // dialog, which offers no answer until that one has come.
    function openDetails(message) {
        if (!message)
            return
        for (var i = 0; i < __panels.length; ++i) {
            if (__panels[i].message === message) {
                __panels[i].openWithButton()
                return
            }
        }
        var panel = detailComponent.createObject(area, { message: message })
        if (!panel)
            return
        __panels.push(panel)
        // What an answer told away from the inbox names: the dialog as it
        // asked (in the language of the moment the answer is told), and the
        // team the answer is about.
        var invitation = panel.__isInviteMessage
        var notice = panel.title
        var asked = function() { return invitation ? qsTranslate("DetailPanel", "收到邀请") : notice }
        panel.error.connect(function(msg, text) { teller.tell(text, false, true, [asked, panel.answeredTeam]) })
        panel.success.connect(function(msg, text) { teller.tell(text, true, true, [asked, panel.answeredTeam]) })
        panel.openWithButton()
    }

    // Detail dialogs not gone yet (open, or closed while their answer is
    // awaited).
    property var __panels: []
    // The toast made last (gone once it closed).
    property var __lastToast: null

    function __drop(panel) {
        var at = __panels.indexOf(panel)
        if (at >= 0)
            __panels.splice(at, 1)
        panel.destroy()
    }

    // An answer told while this window is not on show, or not in sight
    // (AnswerTeller, named by what it answers): wherever the program tells
    // it (the main window's).
    signal answerUnseen(string text, bool success)

    function tellAnswer(text, success) {
        answerUnseen(text, success)
    }

    // Tells it here, over the list.
    function showAnswer(text, success) {
        __toast(text, success ? "qrc:/images/common/success.svg" : "")
    }

    // A toast over the list, gone when it closes; the error icon unless
    // `icon` names another. Told beside what the last toast tells while it
    // shows with the same icon; otherwise below it, while it shows.
    function __toast(text, icon) {
        icon = icon || "qrc:/images/common/error.svg"
        var last = __lastToast
        if (last && last.visible && String(last.iconUrl) === icon) {
            last.tell(text)
            return
        }
        var toast = toastComponent.createObject(area, { iconUrl: icon,
                                                        sharesPlaceWith: last && last.visible ? last : null })
        if (!toast)
            return
        __lastToast = toast
        toast.tell(text)
    }

    function __loadList() {
        // Message type 0 (all), from now on backwards (no time stamp, and
        // the comparison "older than", the call's default).
        __messageManager.requestRecieveMessageList(0)
    }

    contentWidth: 620
    contentHeight: 720
    radius: 2
    backgroundColor: Theme.white
    borderWidth: 1
    borderColor: Theme.windowBorderColor
    shadow: false
    minimumButton: true
    buttonSpacing: 32
    hideOnClose: true
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    title: qsTr("消息")
    windowTitle: qsTr("消息")
    windowTitleHAlignment: Text.AlignLeft
    windowTitleFont.pixelSize: 16
    // A title at the left starts as far in as a title ends before the
    // right edge (one font size), not on the window's border.
    titleBarItem.titleItem.leftPadding: windowTitleFont.pixelSize

    onVisibleChanged: {
        if (visible)
            __messageManager.remarkReadingAllMessages()
    }

    Component.onCompleted: {
        if (__user.teamInitDone)
            __loadList()
    }

    Connections {
        target: root.__user
        function onTeamInitializeDone() { root.__loadList() }
    }

    contentSourceItem: Rectangle {
        id: area
        anchors.fill: parent
        color: Theme.grayLight
        clip: true

        KWLabel {
            objectName: "emptyLabel"
            anchors.centerIn: parent
            visible: list.count === 0
            color: Theme.grayDark
            font.pixelSize: 20
            text: qsTr("暂无消息")
        }

        ListView {
            id: list
            objectName: "messageList"
            anchors.fill: parent
            anchors.topMargin: 30
            anchors.bottomMargin: 30
            spacing: 24
            clip: true
            model: root.__user.filteredMessages
            ScrollBar.vertical: ScrollBar {}

            delegate: Notification {
                objectName: "notice"
                x: 30
                width: list.width - 60
                message: modelData
                onOpenDetailPanel: root.openDetails(modelData)
                onError: root.__toast(message, "")
                onSuccess: root.__toast(message, "qrc:/images/common/success.svg")
            }
        }

        AnswerTeller {
            id: teller
            objectName: "answerTeller"
            onShow: root.__toast(text, success ? "qrc:/images/common/success.svg" : "")
        }

        Component {
            id: detailComponent
            DetailPanel {
                id: panel
                y: 201
                x: parent ? (parent.width - width) / 2 : 0
                onClosed: {
                    if (!replying && lateAwaited === 0)
                        root.__drop(panel)
                }
                onReplyingChanged: {
                    if (!replying && lateAwaited === 0 && !opened)
                        root.__drop(panel)
                }
                onLateAwaitedChanged: {
                    if (!replying && lateAwaited === 0 && !opened)
                        root.__drop(panel)
                }
            }
        }

        Component {
            id: toastComponent
            Snakebar {
                x: parent ? (parent.width - width) / 2 : 0
                y: 96 + stackOffset
                maxWidth: 540
                onClosed: destroy()
            }
        }
    }
}
