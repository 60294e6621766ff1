import QtQuick 2.15
import Kestrow.Controls 1.0
import Kestrow.Async 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The verification-code input with its request button. Asking for a code
// starts a countdown of cooldownSeconds at once, during which the button
// shows the seconds left ("59s") and is disabled; a refused request ends
// the countdown. The request goes through the personal-centre controller
// that the declaring document names __personalViewController.
Item {
    id: root

    property string account
    property string requestCaptchaButtonText: ""
    property int captchaType: PersonalCenterController.CaptchaTypeRegister
    property bool enabledRequestCaptchaButton: true
    property string captchaPlaceholderText: qsTr("验证码")
    property string buttonText: qsTr("申请验证码")
    property int captchaBorderWidth: 0
    property real captchaWidth: 128
    property real buttonWidth: 100
    property real spacing: 38
    property int cooldownSeconds: 60
    property alias captchaText: field.text
    property alias font: field.font
    property alias captchaBorderColor: field.borderColor
    property alias fieldItem: field
    property alias buttonItem: button

    property int __counter: 0

    signal error(string message)
    signal success(string message)

    implicitHeight: 36
    implicitWidth: row.width

    function reset() {
        field.text = ""
        __stopCountdown()
    }

    readonly property AwaitedAnswer answers: AwaitedAnswer {}

    // A code sent after the time of its request ran out is told all the
    // same, and counted down from then (asking again would send another).
    function sendCaptchaRequest(account, type) {
        __startCountdown()
        answers.send(__personalViewController.requestAccountCaptcha(account, type), function(value, tell) {
            root.success(value.message)
            if (tell && !countdown.running)
                root.__startCountdown()
        }, function(value, late) {
            root.error(value.message)
            if (!late && root.answers.pending === 0)
                root.__stopCountdown()
        })
    }

    function __startCountdown() {
        enabledRequestCaptchaButton = false
        __counter = cooldownSeconds
        countdown.start()
    }

    function __stopCountdown() {
        countdown.stop()
        enabledRequestCaptchaButton = true
        requestCaptchaButtonText = ""
    }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            if (root.__counter > 0) {
                root.__counter -= 1
                root.requestCaptchaButtonText = root.__counter + "s"
            } else {
                root.__stopCountdown()
            }
        }
    }

    Row {
        id: row
        height: root.height
        spacing: root.spacing

        KWTextField {
            id: field
            objectName: "captchaField"
            width: root.captchaWidth
            height: root.height
            borderSize: root.captchaBorderWidth
            extendIcon: ""
            enabled: root.enabled
            placeholderText: root.captchaPlaceholderText
        }

        KWButton {
            id: button
            objectName: "captchaButton"
            width: root.buttonWidth
            height: root.height
            highlighted: true
            font: field.font
            pressedTextColor: Theme.white
            text: root.requestCaptchaButtonText !== "" ? root.requestCaptchaButtonText : root.buttonText
            enabled: root.enabledRequestCaptchaButton && root.enabled
            textColor: enabled ? Theme.black : Theme.white
            onClicked: root.sendCaptchaRequest(root.account, root.captchaType)
        }
    }
}
