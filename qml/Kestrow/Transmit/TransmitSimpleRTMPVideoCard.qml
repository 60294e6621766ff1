import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// A video relay pushed to an RTMP server, with its stream path. The
// server as typed is kept in `host`; no row shows it.
TransmitSimpleVideoCard {
    id: root

    readonly property string path: __linkConfiguration ? Values.streamPath(__linkConfiguration.path) : ""
    readonly property string host: __linkConfiguration ? Values.text(__linkConfiguration.host) : ""

    proto: "RTMP"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.remotePort) : "0"
    metaModel: [CommonTexts.protocol, proto, CommonTexts.ip, ip, CommonTexts.port, port,
                CommonTexts.path, path, CommonTexts.description, desc]
}
