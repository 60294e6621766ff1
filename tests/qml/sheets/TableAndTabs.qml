import QtQuick 2.15
import QtQuick.Window 2.15
import Kestrow.Controls 1.0
import Kestrow.Texts 1.0
import "qrc:/qml/theme"

// The table view as the connection manager uses it, and the vertical tab
// view as the settings window uses it.
Window {
    id: sheet

    property var shots: ["table", "tabs-first", "tabs-second"]

    width: 900
    height: 420
    color: Theme.white

    function enter(name) {
        table.visible = name === "table"
        tabs.visible = name !== "table"
        if (name === "tabs-second")
            tabs.currentIndex = 1
    }

    KWTableView {
        id: table
        anchors.fill: parent
        anchors.margins: 24
        visible: false
        columns: [
            {role: "address", title: CommonTexts.address, autoWidth: "auto"},
            {role: "port", title: CommonTexts.port, width: 80},
            {role: "createdAt", title: CommonTexts.createdAt, width: 170},
            {role: "sent", title: CommonTexts.sentBytes, width: 110},
            {role: "received", title: CommonTexts.receivedBytes, width: 110},
            {role: "role", title: CommonTexts.role, width: 90, titleExpandComponent: helpMark, titleExpandSpacing: 4},
            {role: "close", title: "", width: 60, component: closeCell}
        ]
        model: [
            {address: "192.168.1.20", port: 5760, createdAt: "2024-03-10 15:30:12", sent: "12 KB", received: "1 MB", role: "控制者"},
            {address: "192.168.1.21", port: 5761, createdAt: "2024-03-10 15:31:40", sent: "0 Byte", received: "204 KB", role: "观察者"},
            {address: "127.0.0.1", port: 50210, createdAt: "2024-03-10 15:42:03", sent: "3 KB", received: "96 KB", role: "观察者",
             contentTextColor: Theme.grayDark}
        ]
        footerItem: KWLabel {
            height: 24
            font.pixelSize: 14
            text: CommonTexts.numberOfConnections.arg(3)
        }
    }

    Component {
        id: helpMark
        Rectangle {
            width: 14; height: 14; radius: 7
            color: Theme.grayDark
            Text { anchors.centerIn: parent; text: "?"; color: "white"; font.pixelSize: 10 }
        }
    }

    Component {
        id: closeCell
        KWImageButton {
            width: 14; height: 14
            source: "qrc:/images/common/popup-close.svg"
            color: Theme.grayD33
        }
    }

    KWVTabView {
        id: tabs
        anchors.fill: parent
        visible: false
        model: [
            {title: CommonTexts.device, sourceComponent: page},
            {title: CommonTexts.tcpConnectionManager, sourceComponent: page},
            {title: CommonTexts.description, sourceComponent: page}
        ]
        rightWidgetComponent: Component {
            Indicator { visible: index === 2 }
        }
    }

    Component {
        id: page
        Item {
            KWLabel {
                x: 24; y: 24
                width: parent.width - 48
                wrapMode: Text.WordWrap
                text: tabs.currentText + "\n\n" + DescriptionTexts.tcpControllerExplain
            }
        }
    }
}
