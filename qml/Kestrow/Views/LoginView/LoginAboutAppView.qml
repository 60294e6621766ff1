import QtQuick 2.15
import Kestrow.Controls 1.0
import PX.Controllers 1.0
import "../AboutAppView"
import "qrc:/qml/theme"

// The About window of the sign-in window: the About page in a dialog
// window. It hides itself when the user signs in while it is shown.
KWDialog {
    id: root
    objectName: "loginAboutAppView"

    readonly property bool __logined: LoginController.logined

    function openNewVersionDialog() {
        page.openNewVersionDialog()
    }

    contentWidth: 620
    contentHeight: 720
    radius: 2
    borderWidth: 1
    borderColor: Theme.windowBorderColor
    shadow: false
    minimumButton: true
    buttonSpacing: 32
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowMaximizeButtonHint
    title: windowTitle
    windowTitle: qsTr("关于应用")

    on__LoginedChanged: {
        if (__logined && visible)
            hide()
    }

    contentSourceItem: Rectangle {
        anchors.fill: parent
        color: Theme.grayLight

        AboutAppView {
            id: page
            objectName: "aboutAppView"
            anchors.fill: parent
        }
    }
}
