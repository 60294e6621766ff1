import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Forms 1.0
import View.Controller 1.0
import "qrc:/qml/theme"

// The sign-in form parts: the account field with the remembered accounts,
// and the verification-code input before and during its countdown (a code
// asked of the cloud simulator).
Window {
    id: sheet

    property var shots: ["account-field", "account-list", "captcha", "captcha-counting"]
    property bool ready: true
    property var __personalViewController: PersonalCenterController

    width: 460
    height: 340
    color: Theme.grayLight

    function enter(name) {
        if (name === "account-list") {
            account.text = "pilot@example.com"
            account.popupItem.open()
        } else if (name === "captcha-counting") {
            ready = false
            captcha.sendCaptchaRequest(captcha.account, captcha.captchaType)
        }
    }

    Column {
        x: 40
        y: 40
        spacing: 24

        AccountField {
            id: account
            width: 320
            height: 40
            model: ["pilot@example.com", "13800000011", "bob@example.com"]
        }

        PasswordField {
            width: 320
            height: 40
            text: "Pilot-pass1"
        }

        Captcha {
            id: captcha
            height: 36
            account: "13855550009"
            onRequestCaptchaButtonTextChanged: {
                if (requestCaptchaButtonText === "59s")
                    sheet.ready = true
            }
        }
    }
}
