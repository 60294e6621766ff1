import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import PX.Controllers 1.0
import VELK.Link 1.0
import "../ContextMenuView"
import "qrc:/qml/theme"

// The personal centre page of the settings window: the user's nickname,
// e-mail address and mobile number, each with the dialog that changes it,
// and signing out. The values follow the user model, which the cloud
// updates after each change. The answer to a dialog is told wherever the
// user is when it comes (AnswerTeller).
Item {
    id: root
    objectName: "personalCenterView"

    readonly property var __velkLinkUser: VELKLinkUser
    readonly property var __loginController: LoginController
    readonly property var __inputLabels: [qsTr("昵称"), qsTr("手机"), qsTr("邮箱")]
    readonly property alias nicknameDialog: nicknameDialog
    readonly property alias emailDialog: emailDialog
    readonly property alias mobileDialog: mobileDialog
    readonly property alias logoutConfirmDialog: logoutConfirm

    signal error(string message)
    signal success(string message)

    // The labels' width: that of the widest label, and at least 64.
    function __updateLabelWidth() {
        var widest = 0
        for (var i = 0; i < __inputLabels.length; ++i) {
            labelMetrics.text = __inputLabels[i]
            widest = Math.max(widest, labelMetrics.advanceWidth)
        }
        viewCenter.labelContentWidth = widest <= 56 ? 64 : widest + 8
    }

    on__InputLabelsChanged: __updateLabelWidth()
    Component.onCompleted: __updateLabelWidth()

    // An answer of the dialog titled `title`, which names it away from this
    // page.
    function __tell(message, success, title) {
        teller.tell(message, success, true, [title, ""])
    }

    AnswerTeller {
        id: teller
        objectName: "answerTeller"
        onShow: {
            if (success)
                root.success(text)
            else
                root.error(text)
        }
    }

    onError: {
        if (visible)
            errorToast.tell(message)
    }
    onSuccess: {
        if (visible)
            successToast.tell(message)
    }

    TextMetrics {
        id: labelMetrics
        font: nicknameLine.labelFont
    }

    Item {
        id: viewCenter
        objectName: "viewCenter"

        property real labelContentWidth: 0

        anchors.fill: parent
        anchors.leftMargin: 120
        anchors.rightMargin: 120

        Image {
            id: avatar
            objectName: "avatar"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 74
            width: 70
            height: 70
            sourceSize: Qt.size(70, 70)
            source: "qrc:/images/common/avatar.svg"
        }

        Column {
            id: lines
            anchors.top: avatar.bottom
            anchors.topMargin: 32
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 36

            EditableLine {
                id: nicknameLine
                objectName: "nicknameLine"
                title: root.__inputLabels[0]
                content: root.__velkLinkUser.nickname
                labelWidth: viewCenter.labelContentWidth
                onClicked: nicknameDialog.open()
            }

            EditableLine {
                objectName: "emailLine"
                title: root.__inputLabels[2]
                content: root.__velkLinkUser.emailAddress
                labelWidth: viewCenter.labelContentWidth
                onClicked: emailDialog.open()
            }

            EditableLine {
                objectName: "mobileLine"
                title: root.__inputLabels[1]
                content: root.__velkLinkUser.mobileNumber
                labelWidth: viewCenter.labelContentWidth
                onClicked: mobileDialog.open()
            }
        }

        KWButton {
            id: logoutButton
            objectName: "logoutButton"
            anchors.top: lines.bottom
            anchors.topMargin: 109
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 36
            highlighted: true
            font.pixelSize: 16
            pressedTextColor: Theme.white
            textColor: enabled ? Theme.black : Theme.white
            text: qsTr("注销登录")
            onClicked: {
                enabled = false
                logoutConfirm.setupDialogButtonsText(Qt.binding(function() { return DialogTexts.yes }),
                                                     Qt.binding(function() { return DialogTexts.no }))
                logoutConfirm.open()
            }
        }
    }

    EditNicknameDialog {
        id: nicknameDialog
        objectName: "nicknameDialog"
        anchors.fill: parent
        onError: root.__tell(message, false, dialog.title)
        onSuccess: root.__tell(message, true, dialog.title)
    }

    EditEmailDialog {
        id: emailDialog
        objectName: "emailDialog"
        anchors.fill: parent
        onError: root.__tell(message, false, title)
        onSuccess: root.__tell(message, true, title)
    }

    EditMobileDialog {
        id: mobileDialog
        objectName: "mobileDialog"
        anchors.fill: parent
        onError: root.__tell(message, false, title)
        onSuccess: root.__tell(message, true, title)
    }

    KWViewTextConfirmDialog {
        id: logoutConfirm
        objectName: "logoutConfirmDialog"
        anchors.centerIn: parent
        title: qsTr("注销登录")
        content: qsTr("您确定要注销登录吗?")
        Overlay.modal: Rectangle { color: Theme.overlayColor }
        onButtonEvent: {
            if (type === StandardButton.Yes)
                root.__loginController.logOut()
            close()
            logoutButton.enabled = true
        }
    }

    // In one place: the one that comes while the other shows stands
    // below it.
    Snakebar {
        id: errorToast
        objectName: "errorToast"
        x: (parent.width - width) / 2
        y: 192 + stackOffset
        z: 999
        maxWidth: 420
        sharesPlaceWith: successToast
    }

    Snakebar {
        id: successToast
        objectName: "successToast"
        x: (parent.width - width) / 2
        y: 192 + stackOffset
        z: 999
        maxWidth: 420
        iconUrl: "qrc:/images/common/success.svg"
        sharesPlaceWith: errorToast
    }
}
