import QtQuick 2.15
import Kestrow.Transmit.Views 1.0

// The TCP connection manager with three clients (the first the
// controller, the third not read from), the controller explanation and the
// forced-disconnect question.
Item {
    id: sheet

    property var shots: ["three-clients", "controller-explanation", "force-close"]
    property var target: manager
    property bool ready: true

    implicitWidth: 100
    implicitHeight: 100

    Component {
        id: clientComponent
        QtObject {
            property string hostAddress: "127.0.0.1"
            property int port: 50000
            property date createdAt: new Date(2026, 11, 14, 9, 5, 7)
            property string sentBytes: "0 Byte"
            property string recvBytes: "0 Byte"
            property bool admin: false
            property bool readable: true
            property bool writable: true
            function close() {}
        }
    }

    TCPConnectionManager {
        id: manager
        x: 20
        y: 20
    }

    Timer {
        id: explainWhenLaidOut
        interval: 20
        repeat: true
        onTriggered: {
            if (manager.table.width <= 0)
                return
            stop()
            manager.__explain()
            sheet.ready = true
        }
    }

    function enter(name) {
        manager.connections = [
            clientComponent.createObject(sheet, {port: 51234, admin: true, sentBytes: "1.25 MB", recvBytes: "18 KB"}),
            clientComponent.createObject(sheet, {hostAddress: "192.168.1.30", port: 40022, sentBytes: "1.25 MB", recvBytes: "512 Byte",
                                                 createdAt: new Date(2026, 11, 14, 9, 6, 41)}),
            clientComponent.createObject(sheet, {hostAddress: "192.168.1.31", port: 40100, readable: false, sentBytes: "980 KB", recvBytes: "0 Byte",
                                                 createdAt: new Date(2026, 11, 14, 9, 12, 3)})
        ]
        manager.show()
        if (name === "controller-explanation") {
            // Where the pointer on the "?" shows it, once the window is laid
            // out (as it is long before a person points at the "?").
            ready = false
            explainWhenLaidOut.start()
        } else if (name === "force-close") {
            manager.confirmation.open()
        }
    }
}
