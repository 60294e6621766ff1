import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The basic controls in their states, on the program's grey page colour.
Window {
    id: sheet

    property var shots: ["display", "buttons", "choices", "inputs", "input-states", "combo", "combo-open", "menu",
                         "text-menu", "tips", "long-texts", "long-text-tip"]

    width: 640
    height: 560
    color: Theme.grayLight

    function enter(name) {
        for (var i = 0; i < pages.children.length; ++i)
            pages.children[i].visible = pages.children[i].objectName === name
        if (name === "input-states") {
            focusedField.forceActiveFocus()
            focusedField.select(0, 5)
        } else if (name === "combo-open") {
            combo2.popup.open()
        } else if (name === "menu") {
            menu.popup(menuAnchor, 0, 0)
            menu.currentIndex = 1
        } else if (name === "text-menu") {
            menuField.forceActiveFocus()
            menuField.select(0, 4)
            menuField.__openMenu(120, menuField.height / 2)
        } else if (name === "tips") {
            imageTip.tipsItem.open()
        } else if (name === "long-text-tip") {
            // As the pointer resting on it shows it.
            longLabel.toolTipItem.delay = 0
            longLabel.toolTipItem.visible = true
        }
    }

    component Caption: Text {
        font.pixelSize: 12
        color: Theme.gray5A
    }

    Item {
        id: pages
        anchors.fill: parent
        anchors.margins: 24

        Column {
            objectName: "display"
            spacing: 14
            visible: false

            Caption { text: "KWLabel / KWScrollableLabel (too wide, scrolled by hand) / Spacer" }
            KWLabel { text: "设备" + " · " + CommonTexts.device + " · Kestrow KX-4" }
            KWScrollableLabel {
                width: 240
                text: DescriptionTexts.rtspHostExplain
                Component.onCompleted: contentX = 40
            }
            Spacer { width: 400 }
            Caption { text: "KWColoredImage (tinted, own colours) / Cell / Badge / Indicator" }
            Row {
                spacing: 16
                KWColoredImage { width: 24; height: 24; source: "qrc:/images/common/arrow-down.svg"; color: Theme.primaryNormal }
                KWColoredImage { width: 24; height: 24; source: "qrc:/images/common/success.svg"; useColor: false }
                Cell { text: "3" }
                Cell { text: "99" }
                Badge { label: "12" }
                Badge { label: "NEW"; rounded: false; round: true }
                Badge { label: "off"; rounded: false; size: 0 }
                Indicator {}
            }
            Row {
                spacing: 24
                Column {
                    spacing: 14
                    Caption { text: "Chips (short, long: stops at 240 and wraps)" }
                    Row {
                        spacing: 16
                        Chips { text: CommonTexts.copyLink }
                        Chips { text: DescriptionTexts.rtmpHostExplain }
                    }
                }
                Column {
                    spacing: 14
                    Caption { text: "Tooltip (maxContentWidth 200)" }
                    Tooltip { maxContentWidth: 200; text: DescriptionTexts.rtmpPathExplain; radius: 4 }
                }
            }
        }

        Column {
            objectName: "buttons"
            spacing: 14
            visible: false

            Caption { text: "KWButton: plain, pressed, highlighted, highlighted pressed, icon, disabled" }
            Row {
                spacing: 12
                KWButton { text: DialogTexts.cancel }
                KWButton { text: DialogTexts.cancel; down: true; pressedBackgroundColor: Theme.primaryLight }
                KWButton { text: DialogTexts.save; highlighted: true; textColor: Theme.white }
                KWButton { text: DialogTexts.save; highlighted: true; down: true; textColor: Theme.white
                           pressedTextColor: Theme.white; highlightedPressedBackgroundColor: Theme.primaryDark }
                KWButton { text: DialogTexts.add; icon.source: "qrc:/images/common/arrow-down.svg"; icon.color: Theme.primaryDark }
                KWButton { text: DialogTexts.create; enabled: false; opacity: 0.5 }
            }
            Caption { text: "KWTextButton" }
            Row {
                spacing: 12
                KWTextButton { text: CommonTexts.copyLink; textColor: Theme.primaryNormal }
                KWTextButton { text: CommonTexts.openAdminPanel; textColor: Theme.grayD33; font.pixelSize: 14 }
            }
            Caption { text: "KWImageButton (black, primary)" }
            Row {
                spacing: 12
                KWImageButton { source: "qrc:/images/common/popup-close.svg"; color: Theme.black }
                KWImageButton { source: "qrc:/images/common/arrow-up.svg"; color: Theme.primaryNormal }
            }
        }

        Column {
            objectName: "choices"
            spacing: 10
            visible: false

            Caption { text: "KWCheckBox" }
            KWCheckBox { text: "自动登录"; checked: true }
            KWCheckBox { text: "记住密码" }
            Caption { text: "KWRadioButton" }
            KWRadioButton { text: "UDP"; checked: true }
            KWRadioButton { text: "TCP" }
            Caption { text: "KWSwitch (on, off, without text)" }
            KWSwitch { text: "开机启动"; checked: true }
            KWSwitch { text: "开机启动" }
            KWSwitch { checked: true; width: 80 }
        }

        Column {
            objectName: "inputs"
            spacing: 12
            visible: false

            Caption { text: "KWTextField (placeholder, text, icon, placeholder backdrop)" }
            KWTextField { width: 340; placeholderText: CommonTexts.descriptionTips }
            KWTextField { width: 340; text: "192.168.1.20" }
            KWTextField { width: 340; icon: "qrc:/images/common/success.svg"; text: CommonTexts.stream; extendIcon: "" }
            KWTextField { width: 340; placeholderText: CommonTexts.path; textBackgroundColorEnabled: true }
            Caption { text: "KWLabeledInputField / FormInputField / PasswordField (hidden, shown)" }
            KWLabeledInputField { width: 340; text: "example.com/live" }
            FormInputField { width: 320; height: 36; placeholderText: CommonTexts.address }
            PasswordField { width: 320; height: 36; text: "Secret-pass1" }
            PasswordField { width: 320; height: 36; text: "Secret-pass1"; echoMode: TextInput.Normal }
        }

        Column {
            objectName: "input-states"
            spacing: 12
            visible: false

            Caption { text: "KWTextField focused with a selection / IPInputField / KWTextArea" }
            KWTextField { id: focusedField; width: 340; text: "rtsp://127.0.0.1:8554/live" }
            IPInputField { Component.onCompleted: updateIPItems("192.168.10.1") }
            IPInputField { Component.onCompleted: updateIPItems("10.0.0.300") }
            KWTextArea { width: 340; placeholderText: CommonTexts.descriptionTips }
            KWTextArea { width: 340; maximumBytes: 22; text: "东湖测绘无人机一号机的视频转发" }
        }

        Column {
            objectName: "combo"
            spacing: 12
            visible: false

            Caption { text: "KWComboBox (array of strings, textRole, centred, disabled)" }
            KWComboBox { width: 220; model: ["UDP", "TCP", "RTSP", "RTMP"] }
            KWComboBox {
                width: 220
                textRole: "remark"
                model: [{remark: "Survey drone", cid: "T-1"}, {remark: "巡检无人机", cid: "T-2"}]
            }
            KWComboBox { width: 220; centeredLabel: true; model: ["高清", "标清"] }
            KWComboBox { width: 220; enabled: false; opacity: 0.5; model: ["H265-MPEG-TS"] }
        }

        Item {
            objectName: "combo-open"
            visible: false
            width: 300
            height: 300

            KWComboBox {
                id: combo2
                width: 220
                currentIndex: 1
                model: ["UDP", "TCP", "RTSP", "RTMP", "GB28181"]
            }
        }

        Item {
            objectName: "menu"
            visible: false
            width: 300
            height: 200

            Item { id: menuAnchor; x: 40; y: 20 }
            KWMenu {
                id: menu
                Action { text: CommonTexts.copyLink }
                Action { text: CommonTexts.forceClose }
                Action { text: CommonTexts.openAdminPanel; enabled: false }
            }
        }

        Item {
            objectName: "text-menu"
            visible: false
            width: 400
            height: 200

            Caption { text: "KWTextField's menu with a selection" }
            KWTextField { id: menuField; y: 24; width: 340; text: "rtsp://127.0.0.1:8554/live" }
        }

        Item {
            objectName: "tips"
            visible: false
            width: 400
            height: 200

            KWImageButton {
                id: imageTip
                x: 40
                y: 20
                source: "qrc:/images/common/popup-close.svg"
                color: Theme.black
                tipsText: CommonTexts.openAdminPanel
            }
        }

        // Names at the length the cloud allows, in controls narrower than
        // them: each ends in "…" (the whole text in a tool tip on hover).
        Column {
            objectName: "long-texts"
            spacing: 14
            visible: false

            Caption { text: "KWScrollableLabel 94 wide / KWButton 150 wide, 20 px / KWTextField away from the keyboard" }
            KWScrollableLabel { width: 94; text: "Nina Long-Named Newbie24" }
            KWButton { width: 150; height: 38; font.pixelSize: 20; highlighted: true; text: "Northern Survey Crew 24b" }
            KWTextField { width: 200; text: "nina.long-named.newbie@example.com"; extendIcon: "" }
        }

        Item {
            objectName: "long-text-tip"
            visible: false
            width: 400
            height: 200

            KWScrollableLabel {
                id: longLabel
                y: 60
                width: 94
                text: "Nina Long-Named Newbie24"
            }
        }
    }
}
