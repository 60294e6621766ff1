import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// The form of a video TCP server relay: listen address, port and the encoder of the MPEG-TS it serves.
TransmitFormDefault {
    id: root

    codecModel: linkConfiguration ? linkConfiguration.supportedEncoderList : []

    model: [page0]

    ListModel {
        id: page0
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/ProtocolField.qml"; name: "protocol" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/IPField.qml"; name: "ip" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/PortField.qml"; name: "port" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/CodecField.qml"; name: "codec" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DeviceField.qml"; name: "devices" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DescField.qml"; name: "desc" }
    }

    mapper: [{
        "protocol": { scope: thisScope, field: "protocolIndex" },
        "ip": { scope: linkScope, field: "remoteHost" },
        "port": { scope: linkScope, field: "localPort" },
        "codec": { scope: linkScope, field: "currentEncoderIndex" },
        "devices": { scope: removerScope, field: "deviceID" },
        "desc": { scope: removerScope, field: "description" }
    }]

    function validateRemoverConfiguration() { return __deviceChosen() }
    // A server listens on this machine only unless the user names another
    // address.
    function beforeCreate() { setValueByName("ip", Values.loopback) }

    function validateLinkConfiguration() {
        __invalidText = ""
        if (!linkConfiguration || !linkConfiguration.remoteHost || !linkConfiguration.localPort)
            return false
        if (!Values.isAddress(linkConfiguration.remoteHost)) {
            __invalidText = ErrorTexts.invalidArgument
            return false
        }
        return true
    }
}
