// The program's window until its sign-in view and main window exist: it says
// whether the user is signed in. Closing it hides it in the tray where the
// user chose so and the desktop has a tray, and ends the program otherwise.
import QtQuick 2.15
import QtQuick.Window 2.15
import Qt.labs.platform 1.1 as Platform
import PX.Controllers 1.0
import PXApplication 1.0

Window {
    id: window
    objectName: "signInStatusWindow"
    width: 360
    height: 160
    visible: true
    title: "Kestrow Transmission"

    // The one line the window shows.
    readonly property string status: LoginController.logined ? qsTr("已登录")
                                   : LoginController.logining ? qsTr("正在登录…")
                                   : qsTr("未登录")

    Text {
        objectName: "status"
        anchors.centerIn: parent
        text: window.status
        textFormat: Text.PlainText
        font.pixelSize: 22
    }

    onClosing: {
        if (PXApplication.closesToTray) {
            close.accepted = false
            window.hide()
        } else {
            PXApplication.beforeExit()
        }
    }

    Platform.SystemTrayIcon {
        objectName: "trayIcon"
        visible: PXApplication.closesToTray
        icon.source: "qrc:/images/logo.svg"
        tooltip: window.title
        onActivated: { window.show(); window.raise(); window.requestActivate() }
        menu: Platform.Menu {
            Platform.MenuItem {
                text: qsTr("显示")
                onTriggered: { window.show(); window.raise() }
            }
            Platform.MenuItem {
                text: qsTr("退出")
                onTriggered: PXApplication.beforeExit()
            }
        }
    }
}
