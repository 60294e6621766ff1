import QtQuick 2.15
import VELK.Kestrow.Remover 1.0
import Kestrow.Stage 1.0
import "qrc:/qml/Kestrow/Views/mainwindow"

// The relay panel of the main window with three video relays of one
// device, one of them running: as it shows them, and the question a
// quality chosen on a closed one asks, naming the running relay it would
// change (one with a description, one without).
Item {
    id: sheet

    property var shots: ["cards", "quality-question"]
    property bool ready: true
    property var made: []

    implicitWidth: 375
    implicitHeight: 560

    readonly property var kinds: [
        {link: LinkConfiguration.TypeUDP, settings: {remoteHost: "192.168.1.20", remotePort: 5600}, desc: "UDP video"},
        {link: LinkConfiguration.TypeRTMP, settings: {host: "live.example.org/app", path: "stream-1"}, desc: "live"},
        {link: LinkConfiguration.TypeRTSP, settings: {remoteHost: "127.0.0.1", localPort: 8554, path: "cam1"}, desc: ""}
    ]

    TransmitPanel {
        id: panel
        anchors.fill: parent
    }

    function offer(relay) {
        relay.setSupportedVideoQualitys([1, 129, 131, 132])
        relay.setSupportedVideoQualityNames(Stage.language === "en_US"
            ? ["None", "Auto", "SD（480p）", "HD（720p）"]
            : ["无质量", "自动", "标清（480p）", "高清（720p）"])
    }

    function enter(name) {
        LinkRemoverManager.setSettingsScopeID("U-SHEET-PANEL")
        for (var i = 0; i < kinds.length; ++i) {
            var k = kinds[i]
            var relay = LinkRemoverManager.createConfiguration(RemoverConfiguration.TypeVideo, k.link)
            relay.deviceID = "VKT0000000000000DEV1"
            relay.description = k.desc
            relay.name = "Falcon 01"
            for (var key in k.settings)
                relay.linkConfiguration[key] = k.settings[key]
            LinkRemoverManager.endCreateConfiguration(relay)
            offer(relay)
            relay.setOnline(true)
            made.push(relay)
        }
        // The UDP and RTSP relays run at standard definition.
        for (var j = 0; j < made.length; j += 2) {
            made[j].setStatusRaw(RemoverConfiguration.OpenedStatus)
            made[j].setTransmiting(true)
            made[j].setVideoQualityOnly(131)
        }
        if (name === "quality-question")
            panel.askQuality(made[1], 129, LinkRemoverManager.relaysChangedByQuality(made[1].deviceID, 129, made[1]))
    }

    Component.onDestruction: {
        for (var j = 0; j < made.length; ++j) {
            made[j].setStatusRaw(RemoverConfiguration.ClosedStatus)
            LinkRemoverManager.removeConfiguration(made[j])
        }
        LinkRemoverManager.setSettingsScopeID("")
    }
}
