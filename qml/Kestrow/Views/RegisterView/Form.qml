import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import PX.Controllers 1.0
import PXApplication 1.0
import VELK.Utils 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The registration form: account, password with its rule, verification
// code and the agreement; "register" creates the account and signs in.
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
    signal openPrivacyPolicy()

    implicitWidth: 375
    implicitHeight: 320

    function submit() {
        if (!agreement.checked) {
            root.error(qsTr("请勾选隐私条例"))
            return
        }
        __controller.registerAccount(account.text.trim(), password.text.trim(), captcha.captchaText.trim(), 0)
    }

    function __checkPassword() {
        __displayPasswordErrorTips = password.text !== "" && !Validator.passwordComplexEnough(password.text)
    }

    Connections {
        target: root.__controller
        function onPasswordErrorChanged() { root.__displayPasswordErrorTips = true }
        function onRegisterErrorChanged() { root.__report(root.__controller.registerError) }
        function onAccountErrorChanged() { root.__report(root.__controller.accountError) }
        function onVerificationErrorChanged() { root.__report(root.__controller.verificationError) }
    }

    // The controller clears its texts to blanks; only real texts are shown.
    function __report(text) {
        var trimmed = text ? String(text).trim() : ""
        if (trimmed !== "")
            root.error(trimmed)
    }

    KWLabel {
        id: title
        anchors.top: parent.top
        anchors.topMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 20
        text: qsTr("注册账号")
    }

    Column {
        anchors.top: title.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.leftMargin: 55
        anchors.right: parent.right
        anchors.rightMargin: 55
        spacing: 20

        FormInputField {
            id: account
            objectName: "accountField"
            width: parent.width
            height: 36
            enabled: root.__inputsEnabled
            placeholderText: qsTr("请输入手机号或邮箱")
        }

        Column {
            width: parent.width
            spacing: 8

            PasswordField {
                id: password
                objectName: "passwordField"
                width: parent.width
                height: 36
                enabled: root.__inputsEnabled
                onTextFocusChanged: root.__checkPassword()
            }

            // The rule's room is kept while it is hidden: the code button and
            // the agreement below stay where the user aims at them when the
            // password field takes or leaves the focus.
            Item {
                width: parent.width
                height: passwordRule.implicitHeight

                KWLabel {
                    id: passwordRule
                    objectName: "passwordRule"
                    width: parent.width
                    font.pixelSize: 12
                    wrapMode: Text.WordWrap
                    visible: password.textFocus || root.__displayPasswordErrorTips
                    color: root.__displayPasswordErrorTips ? Theme.primaryRed : Theme.grayDark
                    text: qsTr("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间")
                }
            }
        }

        Captcha {
            id: captcha
            objectName: "captcha"
            width: parent.width
            height: 36
            enabled: root.__inputsEnabled
            captchaType: PersonalCenterController.CaptchaTypeRegister
            account: account.text
            captchaWidth: width * 0.48
            buttonWidth: width * 0.376
            spacing: width - captchaWidth - buttonWidth
            onSuccess: root.success(message)
            onError: root.error(message)
        }
    }

    KWCheckBox {
        id: agreement
        objectName: "agreementCheckBox"
        x: 55 - 26
        anchors.verticalCenter: agreementText.verticalCenter
        padding: 0
        indicator.width: 20
        indicator.height: 20
        checkable: !root.__busy
    }

    KWTextButton {
        id: agreementText
        objectName: "agreementText"
        anchors.bottom: submitButton.top
        anchors.bottomMargin: 77 - height
        anchors.left: agreement.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        padding: 0
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        textFormat: Text.StyledText
        text: qsTr("已经阅读并接受<font color='%1'>《隐私条框与使用声明》</font>").arg(Theme.primaryNormal)
        onClicked: root.openPrivacyPolicy()
    }

    KWButton {
        id: submitButton
        objectName: "submitButton"
        anchors.bottom: backLink.top
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        width: 160
        height: 36
        font.pixelSize: 16
        text: qsTr("注册并登录")
        backgroundColor: root.registerButtonColor
        pressedBackgroundColor: Theme.primaryNormal
        pressedTextColor: Theme.white
        enabled: root.__inputsEnabled && root.__filled
        textColor: !enabled && root.__filled ? Theme.white : Theme.black
        onClicked: root.submit()
    }

    KWTextButton {
        id: backLink
        objectName: "backLink"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        padding: 0
        // Grey while a sign-in is under way: there is no way back then.
        textColor: enabled ? Theme.primaryNormal : Theme.grayDark
        pressedTextColor: Theme.primaryNormal
        text: qsTr("已有账号，马上登录")
        enabled: !root.__busy
        onClicked: root.back()
    }
}
