import QtQuick 2.15
import QtQuick.Layouts 1.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import PX.Controllers 1.0
import PXApplication 1.0
import VELK.Utils 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The password-recovery form: account, verification code and the new
// password; "submit" sets it and signs in.
Item {
    id: root

    readonly property var __controller: PXApplication.registerAndFindBackPasswordController
    readonly property var __loginController: LoginController
    // The Captcha control reaches the personal-centre controller by this name.
    readonly property var __personalViewController: PersonalCenterController
    property bool __displayPasswordErrorTips: false
    property color registerButtonColor: Theme.silver
    property alias captchaText: captcha.captchaText

    // Signing in, or signed in while the main window is being made: the
    // form takes nothing more.
    readonly property bool __busy: __loginController.logining || __loginController.logined
    readonly property bool __inputsEnabled: !__busy && root.enabled
    readonly property bool __filled: account.text !== "" && password.text !== "" && captcha.captchaText !== ""

    signal back()
    signal error(string message)
    signal success(string message)

    implicitWidth: 375
    implicitHeight: 320

    function submit() {
        __controller.registerAccount(account.text.trim(), password.text.trim(), captcha.captchaText.trim(), 1)
    }

    function __checkPassword() {
        __displayPasswordErrorTips = password.text !== "" && !Validator.passwordComplexEnough(password.text)
    }

    function __report(text) {
        var trimmed = text ? String(text).trim() : ""
        if (trimmed !== "")
            root.error(trimmed)
    }

    Connections {
        target: root.__controller
        function onPasswordErrorChanged() { root.__displayPasswordErrorTips = true }
        function onRegisterErrorChanged() { root.__report(root.__controller.registerError) }
        function onAccountErrorChanged() { root.__report(root.__controller.accountError) }
        function onVerificationErrorChanged() { root.__report(root.__controller.verificationError) }
    }

    KWLabel {
        id: title
        anchors.top: parent.top
        anchors.topMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 20
        text: qsTr("忘记密码")
    }

    GridLayout {
        anchors.top: title.bottom
        anchors.topMargin: 53
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.right: parent.right
        anchors.rightMargin: 30
        columns: 2
        rowSpacing: 16

        KWLabel {
            text: qsTr("账号：")
        }

        FormInputField {
            id: account
            objectName: "accountField"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            enabled: root.__inputsEnabled
            placeholderText: qsTr("请输入手机号或邮箱")
        }

        Item { width: 1; height: 1 }

        Captcha {
            id: captcha
            objectName: "captcha"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            enabled: root.__inputsEnabled
            captchaType: PersonalCenterController.CaptchaTypeChangePassword
            account: account.text
            captchaWidth: width * 0.48
            buttonWidth: width * 0.376
            spacing: width - captchaWidth - buttonWidth
            onSuccess: root.success(message)
            onError: root.error(message)
        }

        KWLabel {
            text: qsTr("密码：")
        }

        PasswordField {
            id: password
            objectName: "passwordField"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            enabled: root.__inputsEnabled
            onTextFocusChanged: root.__checkPassword()
        }

        Item { width: 1; height: 1 }

        KWLabel {
            objectName: "passwordRule"
            Layout.fillWidth: true
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            visible: password.textFocus || root.__displayPasswordErrorTips
            color: root.__displayPasswordErrorTips ? Theme.primaryRed : Theme.grayDark
            text: qsTr("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间")
        }
    }

    KWButton {
        id: submitButton
        objectName: "submitButton"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        anchors.horizontalCenter: parent.horizontalCenter
        width: 160
        height: 36
        font.pixelSize: 16
        text: qsTr("确定")
        backgroundColor: root.registerButtonColor
        pressedBackgroundColor: Theme.primaryNormal
        pressedTextColor: Theme.white
        enabled: root.__inputsEnabled && root.__filled
        textColor: !enabled && root.__filled ? Theme.white : Theme.black
        onClicked: root.submit()
    }
}
