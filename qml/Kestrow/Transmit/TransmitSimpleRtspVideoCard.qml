import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// A video relay served by the program's RTSP server, with its path and the
// URL a player opens.
TransmitSimpleVideoCard {
    id: root

    readonly property string path: __linkConfiguration ? Values.streamPath(__linkConfiguration.path) : ""

    proto: "RTSP"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.localPort) : "0"
    metaModel: [CommonTexts.protocol, proto, CommonTexts.ip, ip, CommonTexts.port, port,
                CommonTexts.path, path, CommonTexts.description, desc]

    Connections {
        target: root.__linkConfiguration
        ignoreUnknownSignals: true
        function onMessage(error, message) {
            if (error)
                root.error(message)
            else
                root.information(message)
        }
    }

    CopyUrlButton {
        anchors.top: parent.top
        anchors.topMargin: root.qualityBarHeight
        anchors.right: parent.right
        linkConfiguration: root.__linkConfiguration
    }
}
