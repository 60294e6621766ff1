import QtQuick 2.15
import Kestrow.Transmit.Views 1.0
import VELK.Kestrow.Remover 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/theme"

// The relay cards: every kind with its settings, offline and closed, then
// online, open and transmitting; without a relay; the context menu, the
// quality list and the badge of the MAVLink TCP card.
Item {
    id: sheet

    property var shots: ["closed", "running", "no-relay", "context-menu", "quality-list", "badge"]
    property bool ready: true
    property var made: []

    implicitWidth: 4 * 184 + 20
    implicitHeight: 2 * 176 + 20

    readonly property var kinds: [
        {kind: RemoverConfiguration.TypeMavlink, link: LinkConfiguration.TypeUDP, settings: {remoteHost: "192.168.1.20", remotePort: 14550}, desc: "QGroundControl"},
        {kind: RemoverConfiguration.TypeMavlink, link: LinkConfiguration.TypeTCP, settings: {remoteHost: "127.0.0.1", localPort: 5760}, desc: "Mission Planner"},
        {kind: RemoverConfiguration.TypeVideo, link: LinkConfiguration.TypeUDP, settings: {remoteHost: "192.168.1.20", remotePort: 5600}, desc: "UDP video"},
        {kind: RemoverConfiguration.TypeVideo, link: LinkConfiguration.TypeTCPVideo, settings: {remoteHost: "127.0.0.1", localPort: 9000, currentEncoderIndex: 1}, desc: "MPEG-TS"},
        {kind: RemoverConfiguration.TypeVideo, link: LinkConfiguration.TypeRTSP, settings: {remoteHost: "127.0.0.1", localPort: 8554, path: "cam1"}, desc: "RTSP camera one"},
        {kind: RemoverConfiguration.TypeVideo, link: LinkConfiguration.TypeRTMP, settings: {host: "live.example.org/app", path: "stream-1"}, desc: "live"},
        {kind: RemoverConfiguration.TypeVideo, link: LinkConfiguration.TypeGB28181, settings: {remoteHost: "192.168.1.5", remotePort: 5060}, desc: "platform"}
    ]

    Component {
        id: clientComponent
        QtObject {
            property string hostAddress: "127.0.0.1"
            property int port: 50000
            property date createdAt: new Date()
            property string sentBytes: "0 Byte"
            property string recvBytes: "0 Byte"
            property bool admin: false
            property bool readable: true
            property bool writable: true
            function close() {}
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.grayLight
    }

    Grid {
        x: 10
        y: 10
        columns: 4
        spacing: 20

        Repeater {
            id: cards
            model: sheet.kinds.length + 1

            delegate: Loader {
                property RemoverConfiguration removerConfiguration: null
                width: 164
                height: 156
            }
        }
    }

    function load(running) {
        for (var i = 0; i < kinds.length; ++i) {
            var k = kinds[i]
            var relay = LinkRemoverManager.createConfiguration(k.kind, k.link)
            relay.deviceID = "VKT0000000000000DEV1"
            relay.description = k.desc
            relay.name = "Falcon 01"
            for (var key in k.settings)
                relay.linkConfiguration[key] = k.settings[key]
            if (running) {
                relay.setOnline(true)
                relay.setTransmiting(true)
                relay.setStatusRaw(RemoverConfiguration.OpenedStatus)
            }
            made.push(relay)
            var loader = cards.itemAt(i)
            loader.removerConfiguration = relay
            loader.source = relay.displaySettingsURL()
        }
    }

    function enter(name) {
        if (name === "no-relay") {
            cards.itemAt(0).source = "qrc:/qml/Kestrow/Transmit/TransmitSimpleUdpDataCard.qml"
            cards.itemAt(1).source = "qrc:/qml/Kestrow/Transmit/TransmitSimpleTcpVideoCard.qml"
            return
        }
        load(name === "running")
        if (name === "context-menu") {
            cards.itemAt(0).item.__openMenu(40, 30)
        } else if (name === "quality-list") {
            // A camera with every quality, its list as the relay hands it to
            // the card (QList<qint32> and QStringList from C++), the names
            // as the cloud library's catalogue gives them.
            var rtsp = made[4]
            rtsp.setSupportedVideoQualitys([1, 129, 130, 131, 132, 133])
            rtsp.setSupportedVideoQualityNames(Stage.language === "en_US"
                ? ["None", "Auto", "LD(320p)", "SD（480p）", "HD（720p）", "Full HD（1080p）"]
                : ["关闭", "自动", "流畅（320p）", "标清（480p）", "高清（720p）", "全高清（1080p）"])
            cards.itemAt(4).item.__qualityBar.openMenu()
        } else if (name === "badge") {
            var list = []
            for (var i = 0; i < 3; ++i)
                list.push(clientComponent.createObject(sheet, {port: 50000 + i}))
            cards.itemAt(1).item.connections = list
        }
    }

    Component.onDestruction: {
        for (var i = 0; i < cards.count; ++i) {
            cards.itemAt(i).source = ""
        }
        for (var j = 0; j < made.length; ++j) {
            made[j].setStatusRaw(RemoverConfiguration.ClosedStatus)
            LinkRemoverManager.cancelConfigurationEditing(made[j])
        }
    }
}
