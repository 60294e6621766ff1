import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// The form of an RTSP server relay: listen address, port and the path players open.
TransmitFormDefault {
    id: root

    explainer: [{
        "host": { title: "Host", content: DescriptionTexts.rtspHostExplain },
        "path": { title: "Path", content: DescriptionTexts.rtspPathExplain }
    }]

    model: [page0]

    ListModel {
        id: page0
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/ProtocolField.qml"; name: "protocol" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/IPField.qml"; name: "host" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/PortField.qml"; name: "port" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/PathField.qml"; name: "path" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DeviceField.qml"; name: "devices" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DescField.qml"; name: "desc" }
    }

    mapper: [{
        "protocol": { scope: thisScope, field: "protocolIndex" },
        "host": { scope: linkScope, field: "remoteHost" },
        "port": { scope: linkScope, field: "localPort" },
        "path": { scope: linkScope, field: "path" },
        "devices": { scope: removerScope, field: "deviceID" },
        "desc": { scope: removerScope, field: "description" }
    }]

    function validateRemoverConfiguration() { return __deviceChosen() }
    // A server listens on this machine only unless the user names another
    // address.
    function beforeCreate() { setValueByName("host", Values.loopback) }

    function validateLinkConfiguration() {
        __invalidText = ""
        if (!linkConfiguration || !linkConfiguration.remoteHost || !linkConfiguration.localPort
                || Values.text(linkConfiguration.path) === "")
            return false
        if (!Values.isAddress(linkConfiguration.remoteHost)) {
            __invalidText = ErrorTexts.invalidArgument
            return false
        }
        return true
    }
}
