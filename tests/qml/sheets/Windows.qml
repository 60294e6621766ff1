import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The frameless windows: the dialog window with one or two title buttons,
// the resizable main-window frame, and title bars on their own.
Item {
    id: sheet

    property var shots: ["dialog", "dialog-minimise", "resizable", "title-bars"]
    property var target: null

    implicitWidth: 520
    implicitHeight: 220

    function enter(name) {
        if (name === "dialog") {
            dialog.show()
            target = dialog
        } else if (name === "dialog-minimise") {
            dialog.minimumButton = true
            dialog.windowTitle = CommonTexts.forceClose
            dialog.show()
            target = dialog
        } else if (name === "resizable") {
            resizable.show()
            target = resizable
        } else {
            bars.visible = true
        }
    }

    KWDialog {
        id: dialog
        contentWidth: 420
        contentHeight: 220
        windowTitle: CommonTexts.tcpConnectionManager
        contentSourceItem: KWLabel {
            x: 24; y: 16
            width: 372
            wrapMode: Text.WordWrap
            text: DescriptionTexts.tcpControllerExplain
            font.pixelSize: 14
        }
    }

    ResizableWindow {
        id: resizable
        width: 375
        height: 300
        resizehorizontal: false

        KWTitleBar {
            width: parent.width
            height: 48
            iconSource: "qrc:/images/logo.svg"
            iconSize: Qt.size(24, 24)
            iconColor: Theme.primaryNormal
            title: "Kestrow"
        }
    }

    Column {
        id: bars
        visible: false
        width: 480
        spacing: 12
        x: 20
        y: 20

        KWTitleBar {
            width: 480; height: 36
            title: CommonTexts.tcpConnectionManager
        }
        KWTitleBar {
            width: 480; height: 36
            iconSource: "qrc:/images/common/arrow-down.svg"
            iconColor: Theme.primaryNormal
            title: CommonTexts.device
            buttonDatas: ["qrc:/images/common/popup-close.svg"]
        }
        KWTitleBar {
            width: 480; height: 36
            title: CommonTexts.copyLink
            titleHAlignment: Text.AlignHCenter
            titleFont.pixelSize: 20
        }
    }
}
