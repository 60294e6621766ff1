import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The dialog that binds another e-mail address or mobile number: the
// current one (with the way to unbind it), the new one and its
// verification code.
KWViewTitleDialogContainer {
    id: root

    property string accountLabelText
    property string accountText
    property bool enabledUnbindButton: false
    property string placeholderText
    property int captchaType: PersonalCenterController.CaptchaTypeBind
    property alias newAccountText: newAccount.text
    property alias captchText: captcha.captchaText
    // The Captcha control asks for its code through this controller.
    readonly property var __personalViewController: PersonalCenterController

    signal unbindEvent()
    signal error(string message)
    signal success(string message)

    function reset() {
        newAccount.text = ""
        captcha.reset()
    }

    width: 420
    height: 300
    buttonSpacing: 80

    contentViewItem: Item {
        Item {
            id: currentLine
            objectName: "currentLine"
            x: 67
            y: 28
            width: parent.width - 67 - 40
            height: currentLabel.implicitHeight

            KWLabel {
                id: currentLabel
                objectName: "accountLabel"
                font.pixelSize: 16
                text: root.accountLabelText
            }

            KWScrollableLabel {
                objectName: "accountText"
                anchors.left: currentLabel.right
                anchors.leftMargin: 4
                anchors.right: unbindLink.visible ? unbindLink.left : parent.right
                anchors.rightMargin: unbindLink.visible ? 8 : 0
                height: parent.height
                color: Theme.grayDark
                font.pixelSize: 16
                text: root.accountText
            }

            KWLabel {
                id: unbindLink
                objectName: "unbindLink"
                // 63 from the dialog's right edge; the line ends 40 from it.
                anchors.right: parent.right
                anchors.rightMargin: 63 - 40
                height: parent.height
                visible: root.enabledUnbindButton
                color: Theme.primaryNormal
                font.pixelSize: 16
                text: qsTr("解绑")

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.unbindEvent()
                }
            }
        }

        Column {
            anchors.top: currentLine.bottom
            anchors.topMargin: 35
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 40
            anchors.rightMargin: 40
            spacing: 26

            KWTextField {
                id: newAccount
                objectName: "newAccountField"
                width: parent.width
                height: 32
                placeholderText: root.placeholderText
                onExtendClicked: clear()
            }

            Captcha {
                id: captcha
                objectName: "captcha"
                height: 32
                captchaBorderWidth: 1
                captchaWidth: 155
                buttonWidth: 112
                spacing: 53
                buttonText: qsTr("获取验证码")
                captchaPlaceholderText: qsTr("请输入验证码")
                captchaType: root.captchaType
                account: newAccount.text.trim()
                onSuccess: root.success(message)
                onError: root.error(message)
            }
        }
    }
}
