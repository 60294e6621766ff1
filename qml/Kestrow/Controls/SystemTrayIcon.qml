import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform
import PXApplication 1.0

// The program's tray icon: its menu quits the program in order; a click or
// a double click brings mainWindow back.
Platform.SystemTrayIcon {
    id: root

    property var mainWindow

    icon.source: "qrc:/images/TrayIcon.png"
    visible: true

    menu: Platform.Menu {
        id: trayMenu

        Platform.MenuItem {
            text: qsTr("退出")
            onTriggered: PXApplication.beforeExit()
        }
    }

    onActivated: {
        if (reason === Platform.SystemTrayIcon.Context) {
            trayMenu.open()
        } else if (reason === Platform.SystemTrayIcon.Trigger || reason === Platform.SystemTrayIcon.DoubleClick) {
            if (mainWindow) {
                mainWindow.show()
                mainWindow.raise()
                mainWindow.requestActivate()
            }
        }
    }
}
