import QtQuick 2.15
import Kestrow.Texts 1.0
import "Controls/Values.js" as Values

// The form of a TCP server relay (MAVLink, or video stored on link type 2): the listen address and port.
TransmitFormDefault {
    id: root

    model: [page0]

    ListModel {
        id: page0
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/ProtocolField.qml"; name: "protocol" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/IPField.qml"; name: "ip" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/PortField.qml"; name: "port" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DeviceField.qml"; name: "devices" }
        ListElement { url: "qrc:/qml/Kestrow/Transmit/Controls/DescField.qml"; name: "desc" }
    }

    mapper: [{
        "protocol": { scope: thisScope, field: "protocolIndex" },
        "ip": { scope: linkScope, field: "remoteHost" },
        "port": { scope: linkScope, field: "localPort" },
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
