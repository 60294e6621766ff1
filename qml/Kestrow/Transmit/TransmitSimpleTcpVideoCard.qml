import QtQuick 2.15
import Kestrow.Texts 1.0

// A video relay served over TCP as MPEG-TS (link types 2 and 3), with its
// encoder and the URL a player opens.
TransmitSimpleVideoCard {
    id: root

    readonly property string codec: __linkConfiguration && __linkConfiguration.encoderName !== undefined
                                    ? __linkConfiguration.encoderName : ""

    proto: "TCP"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.localPort) : "0"
    metaModel: [CommonTexts.protocol, proto, CommonTexts.ip, ip, CommonTexts.port, port,
                CommonTexts.codec, codec, CommonTexts.description, desc]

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
