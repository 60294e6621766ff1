import QtQuick 2.15
import QtQuick.Layouts 1.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import PX.Controllers 1.0
import VELK.Account 1.0
import "qrc:/qml/theme"

// The sign-in form: account (with the remembered accounts), password,
// automatic sign-in, and the ways to recovery and registration. The
// controller checks what is sent and reports through its error texts.
//
// With automatic sign-in on, the password field starts with the
// controller's placeholder: it stands for the stored token and is never
// sent as a password (the controller signs in with the token for it).
Item {
    id: root

    readonly property var controller: LoginController
    // Signing in, or signed in while the main window is being made: the
    // form takes nothing more.
    readonly property bool __busy: controller.logining || controller.logined
    readonly property bool __inputsEnabled: !__busy && root.enabled

    signal register()
    signal forgotPassword()
    signal error(string message)
    // A text reported by error() reads `current` now: in the language chosen
    // now, or the state that holds now (what automatic sign-in waits for).
    signal errorReworded(string previous, string current)

    implicitWidth: 375
    implicitHeight: 320
    focus: true

    function login() {
        controller.userLogin(accountField.text.trim(), passwordField.text.trim())
    }

    function __report(text) {
        var trimmed = text ? String(text).trim() : ""
        if (trimmed !== "")
            root.error(trimmed)
    }

    Keys.onReturnPressed: {
        if (!__busy)
            login()
    }
    Keys.onEnterPressed: {
        if (!__busy)
            login()
    }

    Connections {
        target: root.controller
        function onAccountErrStringChanged() { root.__report(root.controller.accountErrString) }
        function onPasswordErrStringChanged() { root.__report(root.controller.passwordErrString) }
        function onLoginErrStringChanged() { root.__report(root.controller.loginErrString) }
        function onRetranslated(previous, current) { root.errorReworded(previous, current) }
        function onLoginErrSuperseded(previous, current) { root.errorReworded(previous, current) }
    }

    GridLayout {
        id: grid
        objectName: "grid"
        anchors.top: parent.top
        anchors.topMargin: 44
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.right: parent.right
        anchors.rightMargin: 30
        height: 88
        columns: 2
        rows: 2
        rowSpacing: 16
        columnSpacing: 10

        KWLabel {
            text: qsTr("账号：")
        }

        AccountField {
            id: accountField
            objectName: "accountField"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            enabled: root.__inputsEnabled
            model: AccountManager.rememberAccounts
            textRole: "account"
            placeholderText: qsTr("请输入手机号或邮箱")
            text: root.controller.account
            popupFont.pixelSize: 14
            z: 10
            onSelect: {
                if (text !== "")
                    AccountManager.rememberAccounts.add(text)
            }
            onRemove: AccountManager.rememberAccounts.remove(index)
            Component.onCompleted: {
                if (model && text !== "") {
                    var row = model.indexOf(text)
                    if (row >= 0)
                        popupCurrentIndex = row
                }
            }
        }

        KWLabel {
            text: qsTr("密码：")
        }

        PasswordField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            enabled: root.__inputsEnabled
            Component.onCompleted: {
                if (root.controller.autoLoginEnable && text === "")
                    text = root.controller.autoLoginPlaceholder
            }
        }
    }

    Item {
        id: optionsRow
        anchors.top: grid.bottom
        anchors.topMargin: 36
        anchors.left: grid.left
        anchors.right: grid.right
        height: 20

        KWCheckBox {
            id: autoLogin
            objectName: "autoLoginCheckBox"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            spacing: 6
            font.pixelSize: 12
            indicator.width: 20
            indicator.height: 20
            text: qsTr("下次自动登录")
            enabled: root.__inputsEnabled
            checked: root.controller.autoLoginEnable
            onCheckedChanged: {
                if (checked !== root.controller.autoLoginEnable)
                    root.controller.autoLoginEnable = checked
            }
        }

        KWTextButton {
            id: forgot
            objectName: "forgotPasswordButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("忘记密码")
            textColor: Theme.primaryNormal
            pressedTextColor: Theme.primaryNormal
            font.pixelSize: 13
            padding: 0
            enabled: root.__inputsEnabled
            onClicked: root.forgotPassword()
        }
    }

    KWButton {
        id: loginButton
        objectName: "loginButton"
        anchors.top: optionsRow.bottom
        anchors.topMargin: 48
        anchors.horizontalCenter: parent.horizontalCenter
        width: 160
        height: 36
        highlighted: true
        font.pixelSize: 16
        text: qsTr("登录")
        textColor: root.__busy ? Theme.white : Theme.black
        pressedTextColor: Theme.white
        enabled: root.__inputsEnabled
        onClicked: root.login()
    }

    KWTextButton {
        id: registerButton
        objectName: "registerButton"
        anchors.top: loginButton.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("立即注册")
        textColor: Theme.primaryNormal
        pressedTextColor: Theme.primaryNormal
        font.pixelSize: 13
        padding: 0
        onClicked: root.register()
    }
}
