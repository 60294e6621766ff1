import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The dialog that unbinds the e-mail address or mobile number shown, with
// a verification code sent to it. The code request and its cool-down are
// those of the Captcha control, which asks for an unbinding code of the
// account's kind (e-mail 131, mobile 3).
KWViewTitleDialogContainer {
    id: root

    property string labelText
    property string text
    property int captchaType: PersonalCenterController.CaptchaTypeUnbind
    property alias enabledRequestCaptchaButton: captcha.enabledRequestCaptchaButton
    property alias requestCaptchaButtonText: captcha.requestCaptchaButtonText
    property alias captchText: captcha.captchaText
    // The Captcha control asks for its code through this controller.
    readonly property var __personalViewController: PersonalCenterController

    signal unbind()
    signal error(string message)
    signal success(string message)

    function sendCaptchaRequest(account, type) {
        captcha.sendCaptchaRequest(account, type)
    }

    function reset() {
        captcha.reset()
    }

    width: 420
    height: 218
    buttonSpacing: 80

    contentViewItem: Item {
        Row {
            id: valueRow
            objectName: "valueRow"
            x: 100
            y: 20
            width: parent.width - 200
            height: 21
            spacing: 4

            KWLabel {
                id: label
                objectName: "unbindingLabel"
                height: parent.height
                color: Theme.grayDark
                font.pixelSize: 16
                text: root.labelText
            }

            KWScrollableLabel {
                objectName: "unbindingText"
                width: parent.width - label.width - parent.spacing
                height: parent.height
                color: Theme.grayDark
                font.pixelSize: 16
                text: root.text
            }
        }

        Captcha {
            id: captcha
            objectName: "captcha"
            anchors.top: valueRow.bottom
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            height: 32
            captchaBorderWidth: 1
            captchaWidth: 155
            buttonWidth: 112
            spacing: 13
            buttonText: qsTr("获取验证码")
            captchaPlaceholderText: qsTr("请输入验证码")
            captchaType: root.captchaType
            account: root.text
            onSuccess: root.success(message)
            onError: root.error(message)
        }
    }
}
