import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// The form of an RTMP push relay: the server (after "rtmp://") and the stream path.
TransmitFormDefault {
    id: root

    explainer: [{
        "host": { title: "Host", content: DescriptionTexts.rtmpHostExplain },
        "path": { title: "Path", content: DescriptionTexts.rtmpPathExplain }
    }]

    model: [page0]

    ListModel {
        id: page0
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/ProtocolField.qml"; name: "protocol" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/HostField.qml"; name: "host" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/PathField.qml"; name: "path" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DeviceField.qml"; name: "devices" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DescField.qml"; name: "desc" }
    }

    mapper: [{
        "protocol": { scope: thisScope, field: "protocolIndex" },
        "host": { scope: linkScope, field: "host" },
        "path": { scope: linkScope, field: "path" },
        "devices": { scope: removerScope, field: "deviceID" },
        "desc": { scope: removerScope, field: "description" }
    }]

    function validateRemoverConfiguration() { return __deviceChosen() }
    function validateLinkConfiguration() {
        __invalidText = ""
        if (!linkConfiguration)
            return false
        var host = Values.text(linkConfiguration.host)
        if (host === "" || Values.text(linkConfiguration.path) === "")
            return false
        if (!Values.isServer(host)) {
            __invalidText = ErrorTexts.invalidArgument
            return false
        }
        return true
    }
}
