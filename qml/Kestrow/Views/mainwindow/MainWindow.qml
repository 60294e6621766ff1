import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import Kestrow.Controls 1.0
import PX.Controls 1.0
import PX.Managers 1.0
import PXApplication 1.0
import VELK.Link 1.0
import "../ContextMenuView"
import "../NotificationView"
import "../AboutAppView"
import "qrc:/qml/theme"

// The main window: a narrow panel with the user's header (menu, inbox,
// newest log line, update chip) above the relay panel. It makes the
// settings window, the inbox window and the tray icon once, and checks for
// a newer version at its start.
//
// Closing it hides it in the tray where the user chose so and the desktop
// shows a tray; otherwise closing ends the program (a hidden window
// without a tray icon could never be shown again).
ResizableWindow {
    id: root
    objectName: "mainWindow"

    property real contentWidth: 375
    property real contentHeight: 667
    property real doubleResizeBlockSize: resizeBlockSize * 2
    property var contextMenuView: null
    property var notificationView: null
    property var systemTray: null
    readonly property var __updateManager: PXApplication.updateManager
    readonly property var __appMessageManager: MessageManager
    readonly property var __velkLinkMessageManager: VELKLinkMessageManager
    readonly property bool __nextUpdateTip: __updateManager ? __updateManager.nextTimeUpdate : false
    property bool __isAutoCheckUpdate: false
    property var __autoNewVersionDialog: null
    // Answers to dialogs of windows not on show, not told yet: this window
    // was not on show either ({text, success}).
    property var __untoldAnswers: []
    readonly property bool __onShow: visible && visibility !== Window.Hidden && visibility !== Window.Minimized

    // The pages the help link and the feedback entry open.
    readonly property string helpUrl: "https://kestrow.example.com/help"
    readonly property string feedbackUrl: "https://kestrow.example.com/feedback"

    title: qsTr("Kestrow透传")
    flags: Qt.FramelessWindowHint | Qt.Window | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    color: Theme.transparentFull
    borderColor: Theme.windowBorderColor
    resizehorizontal: false
    minContentHeight: contentHeight
    visible: true

    // The size the window opens with, given once and not bound: at every
    // change of language the engine evaluates every binding again, and a
    // bound size would undo the size the user stretched the window to.
    function __openingSize() {
        width = contentWidth + (resizehorizontal ? doubleResizeBlockSize : 0)
        height = contentHeight + (resizeVertical ? doubleResizeBlockSize : 0)
    }

    function showSettings(index) {
        if (!contextMenuView)
            return
        contextMenuView.currentTabIndex = index
        contextMenuView.show()
        contextMenuView.raise()
    }

    // The answer to a dialog of this window's.
    function tellAnswer(text, success) {
        tellWhereSeen(root, text, success)
    }

    // What a window of the program says in its toasts, which may come while
    // another window of the program lies over it or while it is not on show
    // (the answer to a dialog of this, the settings or the inbox window,
    // named by what it answers; an error of a relay; a choice the settings
    // file did not keep; a notice of the video view), told where the user
    // sees it. `show(text, success)` tells
    // it in `from` (its own toasts; from.showAnswer() when not given): while
    // `from` is in sight (ProgramWindows); else in the window of the program
    // the user works in (the active one), in sight; else in `from`, or in
    // this window while `from` is not on show, raised over the window of the
    // program that covers it. While this window is not on show either (in
    // the tray, minimised), once it is.
    function tellWhereSeen(from, text, success, show) {
        var here = show ? show : function(t, s) { from.showAnswer(t, s) }
        if (__showing(from) && ProgramWindows.inSight(from)) {
            here(text, success)
            return
        }
        var tellers = [root, contextMenuView, notificationView, panel.videoView]
        for (var i = 0; i < tellers.length; ++i) {
            if (tellers[i] && tellers[i].active && __showing(tellers[i]) && ProgramWindows.inSight(tellers[i])) {
                tellers[i].showAnswer(text, success)
                return
            }
        }
        if (__showing(from)) {
            from.raise()
            here(text, success)
            return
        }
        if (__showing(root) && !ProgramWindows.inSight(root))
            root.raise()
        root.showAnswer(text, success)
    }

    function __showing(window) {
        return window !== null && window !== undefined && window.visible && window.visibility !== Window.Hidden
               && window.visibility !== Window.Minimized
    }

    // Tells it here; while this window is not on show, once it is.
    function showAnswer(text, success) {
        __untoldAnswers.push({ text: text, success: success })
        __tellUntold()
    }

    function __tellUntold() {
        if (!__onShow || __untoldAnswers.length === 0)
            return
        // One that comes while the toast still shows another is told beside
        // it; those that waited for the window, together.
        var texts = []
        var succeeded = answerToast.visible ? answerToast.succeeded : true
        for (var i = 0; i < __untoldAnswers.length; ++i) {
            texts.push(__untoldAnswers[i].text)
            succeeded = succeeded && __untoldAnswers[i].success
        }
        __untoldAnswers = []
        answerToast.succeeded = succeeded
        answerToast.tell(texts.join("\n"))
    }

    on__OnShowChanged: __tellUntold()

    function __makeInbox() {
        var inbox = notificationComponent.createObject(null)
        if (inbox)
            inbox.answerUnseen.connect(function(text, success) { root.tellWhereSeen(inbox, text, success) })
        return inbox
    }

    function openInbox() {
        if (!notificationView)
            notificationView = __makeInbox()
        if (notificationView) {
            notificationView.show()
            notificationView.raise()
        }
    }

    function __selectMenu(index) {
        if (index >= 0 && index <= 5)
            showSettings(index)
        else if (index === 6)
            Qt.openUrlExternally(feedbackUrl)
    }

    function __openAutoNewVersionDialog() {
        if (!__autoNewVersionDialog)
            __autoNewVersionDialog = autoDialogComponent.createObject(visualContentItem)
        if (__autoNewVersionDialog)
            __autoNewVersionDialog.open()
    }

    onClosing: {
        if (PXApplication.closesToTray) {
            close.accepted = false
            root.hide()
        } else {
            PXApplication.beforeExit()
        }
    }

    on__NextUpdateTipChanged: menuListModel.setProperty(4, "circle", __nextUpdateTip)

    Component.onCompleted: {
        __openingSize()
        contextMenuView = contextMenuComponent.createObject(null)
        if (contextMenuView)
            contextMenuView.answerUnseen.connect(function(text, success) {
                root.tellWhereSeen(contextMenuView, text, success)
            })
        notificationView = __makeInbox()
        systemTray = trayComponent.createObject(null, { mainWindow: root })
        if (__nextUpdateTip)
            menuListModel.setProperty(4, "circle", true)
        if (__updateManager && !__updateManager.nextTimeUpdate && !__updateManager.isDownloading) {
            __updateManager.checkForUpdate(appVersion.versionString)
            __isAutoCheckUpdate = true
        }
    }

    Component.onDestruction: {
        if (contextMenuView)
            contextMenuView.destroy()
        if (notificationView)
            notificationView.destroy()
        if (systemTray)
            systemTray.destroy()
    }

    Connections {
        target: root.__updateManager
        ignoreUnknownSignals: true
        function onNeedToUpdate() {
            if (!root.__isAutoCheckUpdate)
                return
            root.__isAutoCheckUpdate = false
            if (!root.__updateManager.isIgnoreVersion(root.__updateManager.newVersion))
                root.__openAutoNewVersionDialog()
        }
    }

    ApplicationVersion {
        id: appVersion
    }

    // The menu's texts, set again whenever the language changes.
    readonly property var __menuTexts: [qsTr("团队管理"), qsTr("个人设备"), qsTr("个人中心"), qsTr("设置中心"),
                                        qsTr("关于应用"), qsTr("程序日志"), qsTr("反馈建议")]
    on__MenuTextsChanged: {
        for (var i = 0; i < __menuTexts.length && i < menuListModel.count; ++i)
            menuListModel.setProperty(i, "text", __menuTexts[i])
    }

    ListModel {
        id: menuListModel
        objectName: "menuListModel"
        Component.onCompleted: {
            for (var i = 0; i < root.__menuTexts.length; ++i)
                append({ text: root.__menuTexts[i], circle: false })
        }
    }

    Component {
        id: contextMenuComponent
        ContextMenuView {}
    }

    Component {
        id: notificationComponent
        NotificationView {}
    }

    Component {
        id: trayComponent
        KWSystemTrayIcon {
            objectName: "trayIcon"
            tooltip: root.title
            visible: PXApplication.systemTrayAvailable
        }
    }

    Component {
        id: autoDialogComponent
        AutoNewVersionDialog {
            anchors.fill: parent
            z: 2000
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: header
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 200
            Layout.maximumHeight: 200
            color: Theme.primaryNormal
            z: 999

            KWMovable {
                anchors.fill: parent
                target: root
            }

            KWTitleBar {
                id: titleBar
                objectName: "titleBar"
                anchors.top: parent.top
                anchors.topMargin: 10
                width: parent.width
                height: 20
                iconSource: "qrc:/images/common/menu.svg"
                iconRightSpacing: 12
                buttonDatas: ["qrc:/images/common/mini-white.svg", "qrc:/images/common/close-white.svg"]
                buttonSpacing: 20
                buttonXMargin: 12
                title: root.title
                titleTextColor: Theme.white
                onIconClicked: {
                    if (menuPopup.opened) {
                        menuPopup.close()
                    } else {
                        menuPopup.x = 13
                        menuPopup.y = 28
                        menuPopup.open()
                    }
                }
                onButtonEvent: {
                    if (type === 0)
                        root.showMinimized()
                    else
                        root.close()
                }

                Indicator {
                    objectName: "menuDot"
                    x: 12 + titleBar.iconSize.width - width / 2
                    y: 0
                    visible: root.__nextUpdateTip
                }

                KWTextButton {
                    objectName: "helpButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 92
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 0
                    text: qsTr("帮助")
                    textColor: Theme.white
                    pressedTextColor: Theme.white
                    font.pixelSize: 14
                    font.underline: true
                    onClicked: Qt.openUrlExternally(root.helpUrl)
                }
            }

            Chips {
                id: updateChip
                objectName: "updateChip"
                x: 13
                y: 34
                z: 2
                maxWidth: root.contentWidth
                text: qsTr("发现新版本，点击了解详情")
                font.family: "Segoe UI"
                font.pixelSize: 14
                font.underline: true
                property bool dismissed: false
                visible: root.__nextUpdateTip && !dismissed
                onClick: {
                    if (!root.contextMenuView)
                        return
                    root.contextMenuView.currentTabIndex = 4
                    root.contextMenuView.openNewVersionDialog()
                    root.__updateManager.setNextTimeUpdate(false)
                    root.contextMenuView.show()
                }
                onClose: dismissed = true
            }

            KWImageButton {
                id: inboxButton
                objectName: "inboxButton"
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.top: parent.top
                anchors.topMargin: 45
                width: 24
                height: 24
                color: Theme.white
                source: "qrc:/images/common/mailbox.svg"
                onClicked: root.openInbox()

                Cell {
                    objectName: "unreadBadge"
                    readonly property int count: root.__velkLinkMessageManager
                                                 ? root.__velkLinkMessageManager.unReadFilteredMessageCount : 0
                    anchors.right: parent.right
                    anchors.rightMargin: -8
                    anchors.top: parent.top
                    anchors.topMargin: -3
                    text: String(count)
                    visible: count > 0
                }
            }

            UserInformation {
                objectName: "userInformation"
                anchors.left: parent.left
                anchors.leftMargin: 26
                anchors.top: inboxButton.bottom
                anchors.topMargin: 2
            }

            Item {
                id: logRow
                objectName: "latestLogRow"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 6
                height: Math.max(latestLog.height, arrow.height)

                KWLabel {
                    id: latestLog
                    objectName: "latestLog"
                    anchors.left: parent.left
                    anchors.leftMargin: 21
                    anchors.right: arrow.left
                    anchors.verticalCenter: parent.verticalCenter
                    height: 17
                    color: Theme.white
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    text: root.__appMessageManager ? root.__appMessageManager.latestMsg : ""
                }

                KWColoredImage {
                    id: arrow
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    sourceSize: Qt.size(20, 20)
                    color: Theme.white
                    source: "qrc:/images/transmit/right-arrow.svg"
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.showSettings(5)
                }
            }
        }

        TransmitPanel {
            id: panel
            objectName: "transmitPanel"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    Snakebar {
        id: answerToast
        objectName: "answerToast"

        // Every answer it tells is a success.
        property bool succeeded: true

        parent: root.visualContentItem
        z: 1000
        x: (root.visualContentItem.width - width) / 2
        y: 296
        maxWidth: 322
        iconUrl: succeeded ? "qrc:/images/common/success.svg" : "qrc:/images/common/error.svg"
    }

    ListsPopup {
        id: menuPopup
        objectName: "menuPopup"
        parent: root.visualContentItem
        textModel: menuListModel
        textRole: "text"
        circleRole: "circle"
        onSelected: {
            close()
            root.__selectMenu(index)
        }
    }
}
