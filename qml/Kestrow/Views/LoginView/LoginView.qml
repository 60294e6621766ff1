import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import QtGraphicalEffects 1.15
import Kestrow.Controls 1.0
import PX.Controllers 1.0
import PX.Controls 1.0
import PXApplication 1.0
import "../RegisterView" as SignUp
import "../ForgotPasswordView" as Recovery
import "../AboutAppView" as About
import "qrc:/qml/theme"

// The sign-in window: the first window of the program. It stands aside
// (hidden) while the registration or recovery window is shown. Once the user
// is signed in it stays, its form idle, until the main window has drawn
// (the application closes and destroys it then: until that moment it, or
// the registration or recovery window that signed in, is the program's only
// window on the screen); the windows it made go with it.
Window {
    id: root
    objectName: "loginView"

    readonly property var __controller: LoginController
    readonly property var __logined: __controller.logined
    property bool __visible: true
    readonly property var __updateManager: PXApplication.updateManager
    readonly property bool __nextUpdateTip: __updateManager ? __updateManager.nextTimeUpdate : false
    property bool __isAutoCheckUpdate: false
    property var __registerView: null
    property var __forgotPasswordView: null
    property var __aboutAppView: null
    // The automatic new-version dialog while it exists.
    property var __autoNewVersionDialog: null

    // The help page opened by the menu.
    readonly property string helpUrl: "https://kestrow.example.com/help"

    width: 375
    height: 520
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    color: Theme.transparentFull
    title: qsTr("Kestrow透传")
    visible: __visible

    function openNewVersionDialog() {
        if (!__aboutAppView)
            __aboutAppView = aboutComponent.createObject(null)
        if (__aboutAppView) {
            __aboutAppView.openNewVersionDialog()
            __aboutAppView.visible = true
            if (__updateManager)
                __updateManager.setNextTimeUpdate(false)
        }
    }

    function __busy() {
        return __controller.logined || __controller.logining
    }

    function openRegisterView() {
        if (!__registerView)
            __registerView = registerComponent.createObject(null)
        if (__registerView && !__busy()) {
            __registerView.visible = true
            __visible = false
        }
    }

    function openForgotPasswordView() {
        if (!__forgotPasswordView)
            __forgotPasswordView = forgotComponent.createObject(null)
        if (__forgotPasswordView && !__busy()) {
            __forgotPasswordView.visible = true
            __visible = false
        }
    }

    function __openAutoNewVersionDialog() {
        if (!__autoNewVersionDialog)
            __autoNewVersionDialog = autoDialogComponent.createObject(content)
        if (__autoNewVersionDialog)
            __autoNewVersionDialog.open()
    }

    function __destroySubWindows() {
        if (__registerView) {
            __registerView.destroy()
            __registerView = null
        }
        if (__aboutAppView) {
            __aboutAppView.destroy()
            __aboutAppView = null
        }
        if (__forgotPasswordView) {
            __forgotPasswordView.destroy()
            __forgotPasswordView = null
        }
    }

    on__NextUpdateTipChanged: {
        if (__nextUpdateTip && !updatableButton.visible)
            updatableButton.visible = true
        menuListModel.setProperty(1, "circle", __nextUpdateTip)
    }

    onClosing: __destroySubWindows()
    Component.onDestruction: __destroySubWindows()

    Component.onCompleted: {
        if (!LoginController.autoLoginEnable && __updateManager) {
            __isAutoCheckUpdate = true
            __updateManager.checkForUpdate(appVersion.versionString)
        }
    }

    Connections {
        target: root.__updateManager
        ignoreUnknownSignals: true
        function onNeedToUpdate() {
            if (root.__isAutoCheckUpdate) {
                root.__isAutoCheckUpdate = false
                if (!root.__busy() && !root.__updateManager.isIgnoreVersion(root.__updateManager.newVersion))
                    root.__openAutoNewVersionDialog()
            }
            if (!updatableButton.visible)
                updatableButton.visible = true
        }
    }

    ApplicationVersion {
        id: appVersion
    }

    // The menu's texts, set again whenever the language changes.
    readonly property var __menuTexts: [qsTr("帮助"), qsTr("关于应用")]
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
        id: registerComponent
        SignUp.RegisterView {
            visible: false
            onBack: {
                if (!root.__busy())
                    root.__visible = true
                close()
                root.__registerView = null
                destroy()
            }
        }
    }

    Component {
        id: forgotComponent
        Recovery.ForgotPasswordView {
            visible: false
            onBack: {
                if (!root.__busy())
                    root.__visible = true
                hide()
            }
        }
    }

    Component {
        id: aboutComponent
        LoginAboutAppView {
            visible: false
        }
    }

    Component {
        id: autoDialogComponent
        About.AutoNewVersionDialog {
            anchors.fill: parent
        }
    }

    Rectangle {
        id: content
        objectName: "content"
        anchors.fill: parent
        color: Theme.white
        border.width: 1
        border.color: Theme.windowBorderColor

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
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
                            PXApplication.beforeExit()
                    }

                    Indicator {
                        objectName: "menuDot"
                        x: 12 + titleBar.iconSize.width - width / 2
                        y: 0
                        visible: root.__nextUpdateTip
                    }
                }

                Chips {
                    id: updateChip
                    objectName: "updateChip"
                    x: 13
                    y: 34
                    z: 2
                    maxWidth: root.width
                    text: qsTr("发现新版本，点击了解详情")
                    font.family: "Segoe UI"
                    font.pixelSize: 14
                    font.underline: true
                    property bool dismissed: false
                    visible: root.__nextUpdateTip && !dismissed
                    onClick: root.openNewVersionDialog()
                    onClose: dismissed = true
                }

                Image {
                    id: logo
                    objectName: "logo"
                    anchors.top: parent.top
                    anchors.topMargin: 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: "qrc:/images/logo.svg"
                    visible: false
                }

                DropShadow {
                    anchors.fill: logo
                    source: logo
                    color: Qt.rgba(0, 0, 0, 0.16)
                    radius: 10
                    samples: 16
                    horizontalOffset: 3
                    verticalOffset: 3
                    cached: true
                }

                KWLabel {
                    id: versionLabel
                    objectName: "versionLabel"
                    anchors.top: logo.bottom
                    anchors.topMargin: 8
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: Theme.white
                    text: qsTr("Kestrow透传 %1").arg(appVersion.versionString)
                }

                KWTextButton {
                    id: updatableButton
                    objectName: "updatableButton"
                    anchors.left: versionLabel.right
                    anchors.verticalCenter: versionLabel.verticalCenter
                    visible: false
                    text: qsTr("可更新")
                    textColor: Theme.grayDim
                    pressedTextColor: Theme.grayDim
                    font.underline: true
                    font.pixelSize: versionLabel.font.pixelSize
                    leftPadding: 9
                    rightPadding: 9
                    topPadding: 0
                    bottomPadding: 0
                    onClicked: root.openNewVersionDialog()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.grayLight

                Form {
                    id: form
                    objectName: "form"
                    anchors.fill: parent
                    focus: true
                    onRegister: root.openRegisterView()
                    onForgotPassword: root.openForgotPasswordView()
                    onError: toast.tell(message)
                    onErrorReworded: toast.retell(previous.trim(), current.trim())
                }
            }
        }

        ListsPopup {
            id: menuPopup
            objectName: "menuPopup"
            textModel: menuListModel
            textRole: "text"
            circleRole: "circle"
            onSelected: {
                close()
                if (index === 0) {
                    Qt.openUrlExternally(root.helpUrl)
                } else if (index === 1) {
                    if (!root.__aboutAppView)
                        root.__aboutAppView = aboutComponent.createObject(null)
                    if (root.__aboutAppView)
                        root.__aboutAppView.visible = true
                }
            }
        }

        Snakebar {
            id: toast
            objectName: "toast"
            x: (parent.width - width) / 2
            y: 200
            maxWidth: 274
        }
    }
}
