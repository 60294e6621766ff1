import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import Kestrow.Controls 1.0
import PX.Controllers 1.0
import PXApplication 1.0
import "qrc:/qml/theme"

// The frame of the registration and password-recovery windows, which stand
// in for the sign-in window: a green header with the way back, and the
// form below it with its two toasts. Registering and recovering sign in:
// from then on the window stays, idle (no way back), until the main window
// has drawn, and goes with the sign-in window (which made it) then.
Window {
    id: root

    readonly property var __controller: LoginController
    readonly property bool __logined: __controller.logined
    // Signing in, or signed in while the main window is being made: going
    // back would leave the screen without a window of the program.
    readonly property bool __busy: __controller.logining || __logined
    // The form; it raises back(), error(message) and success(message).
    property Item form: null

    signal back()

    function __goBack() {
        if (!__busy)
            back()
    }

    function showError(message) {
        errorToast.tell(message)
    }

    function showSuccess(message) {
        successToast.tell(message)
    }

    width: 375
    height: 520
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    color: Theme.transparentFull
    title: qsTr("Kestrow透传")

    onFormChanged: {
        if (form)
            form.parent = formArea
    }

    Connections {
        target: root.form
        ignoreUnknownSignals: true
        function onBack() { root.__goBack() }
        function onError(message) { root.showError(message) }
        function onSuccess(message) { root.showSuccess(message) }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.white
        border.width: 1
        border.color: Theme.windowBorderColor

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Layout.maximumHeight: 36
                color: Theme.primaryNormal

                KWMovable {
                    anchors.fill: parent
                    target: root
                }

                KWTitleBar {
                    objectName: "titleBar"
                    anchors.top: parent.top
                    anchors.topMargin: 10
                    width: parent.width
                    height: 20
                    iconSource: "qrc:/images/common/back_white.svg"
                    buttonDatas: ["qrc:/images/common/mini-white.svg", "qrc:/images/common/close-white.svg"]
                    buttonSpacing: 20
                    buttonXMargin: 12
                    onIconClicked: root.__goBack()
                    onButtonEvent: {
                        if (type === 0)
                            root.showMinimized()
                        else
                            PXApplication.beforeExit()
                    }
                }
            }

            Rectangle {
                id: formArea
                objectName: "formArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.grayLight
            }
        }

        // In one place: the one that comes while the other shows stands
        // below it.
        Snakebar {
            id: errorToast
            objectName: "errorToast"
            x: (parent.width - width) / 2
            y: 100 + stackOffset
            maxWidth: 240
            sharesPlaceWith: successToast
        }

        Snakebar {
            id: successToast
            objectName: "successToast"
            x: (parent.width - width) / 2
            y: 100 + stackOffset
            maxWidth: 240
            iconUrl: "qrc:/images/common/success.svg"
            sharesPlaceWith: errorToast
        }
    }
}
