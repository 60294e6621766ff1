import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// The dialog family on a page of the main window's size.
Window {
    id: sheet

    property var shots: ["container-ok-cancel", "container-yes-no", "container-text-buttons", "title-container",
                         "text-dialog", "text-confirm", "standard-dialog", "standard-text-dialog",
                         "text-field-dialog", "cooldown", "scrollable-text-confirm", "quality-question"]

    width: 520
    height: 360
    color: Theme.grayLight

    function enter(name) {
        switch (name) {
        case "container-ok-cancel":
            container.setupDialogButtons(StandardButton.Ok | StandardButton.Cancel)
            container.open()
            break
        case "container-yes-no":
            container.setupDialogButtons(StandardButton.Yes | StandardButton.No)
            container.open()
            break
        case "container-text-buttons":
            container.setupDialogButtonsText(DialogTexts.save, DialogTexts.cancel)
            container.open()
            break
        case "title-container": titleContainer.openWithButton(); break
        case "text-dialog": textDialog.setupDialogButtons(StandardButton.Ok); textDialog.open(); break
        case "text-confirm": confirm.openWithButton(); break
        case "standard-dialog": standard.setupDialogButtonsText(DialogTexts.bind, DialogTexts.cancel); standard.open(); break
        case "standard-text-dialog": standardText.setupDialogButtonsText(DialogTexts.unbind, DialogTexts.cancel); standardText.open(); break
        case "text-field-dialog": textField.resetAndOpen(); break
        case "cooldown": cooldown.start(); cooldown.timer.stop(); break
        case "scrollable-text-confirm": scrollableConfirm.open(); break
        case "quality-question":
            // As the video view asks it (the relay panel's is as wide as the
            // panel allows).
            var question = Qt.createComponent("qrc:/qml/Kestrow/Transmit/QualityQuestion.qml").createObject(page, {
                width: 420,
                qualityName: Stage.language === "en_US" ? "HD（720p）" : "高清（720p）",
                relays: [{linkType: 5, description: "RTSP camera one"}, {linkType: 1, description: "UDP video"},
                         {linkType: 6, description: ""}]
            })
            question.openWithButton()
            break
        }
    }

    Item {
        id: page
        anchors.fill: parent
    }

    KWViewDialogContainer {
        id: container
        parent: page
        anchors.centerIn: parent
        width: 420
        height: 162
        title: CommonTexts.forceClose
        dialogContentItem: KWLabel {
            horizontalAlignment: Text.AlignHCenter
            text: CommonTexts.forceCloseQuestion
        }
    }

    KWViewTitleDialogContainer {
        id: titleContainer
        parent: page
        anchors.centerIn: parent
        title: CommonTexts.tcpConnectionManager
        contentViewItem: KWLabel {
            horizontalAlignment: Text.AlignHCenter
            text: CommonTexts.numberOfConnections.arg(3)
            font.pixelSize: 14
        }
    }

    KWViewTextDialog {
        id: textDialog
        parent: page
        anchors.centerIn: parent
        title: CommonTexts.copyLink
        text: "rtsp://192.168.1.20:8554/live"
        subtext: CommonTexts.url
    }

    KWViewTextConfirmDialog {
        id: confirm
        parent: page
        anchors.centerIn: parent
        title: CommonTexts.forceClose
        content: CommonTexts.forceCloseQuestion
        acceptButton: StandardButton.Yes
        rejectButton: StandardButton.No
    }

    KWViewStandardDialog {
        id: standard
        parent: page
        anchors.centerIn: parent
        title: CommonTexts.device
        dialogContentItem: Item {
            implicitHeight: 36
            KWTextField {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 360
                height: 36
                placeholderText: "CID"
                extendIcon: ""
            }
        }
    }

    KWViewStandardTextDialog {
        id: standardText
        parent: page
        anchors.centerIn: parent
        title: CommonTexts.device
        contentText: DescriptionTexts.tcpControllerExplain
    }

    TextFieldDialog {
        id: textField
        anchors.fill: parent
        title: CommonTexts.description
        placeholderText: CommonTexts.descriptionTips
    }

    ScrollableTextConfirmDialog {
        id: scrollableConfirm
        parent: page
        anchors.centerIn: parent
        width: 420
        height: 300
        title: CommonTexts.tcpConnectionManager
        content: DescriptionTexts.rtspHostExplain + "\n\n" + DescriptionTexts.tcpControllerExplain
        acceptButtonText: DialogTexts.confirm
    }

    ViewCooldownDialog {
        id: cooldown
        parent: page
        title: CommonTexts.tcpConnectionManager
        cooldownText: "<font color='#2EB4A1'>%1</font> s"
        subtext: CommonTexts.forceCloseQuestion
    }
}
