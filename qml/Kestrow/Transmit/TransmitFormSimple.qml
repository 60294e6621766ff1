import QtQuick 2.15

// The earlier one-page relay form: protocol, address, port, device and
// description. Which link properties the address and port set is the
// concern of each link type's form (hostField, portField); every one of
// them needs a host and a port other than 0.
TransmitFormUDP {
    id: root

    property string hostField: "remoteHost"
    property string portField: ""

    mapper: [{
        "protocol": { scope: thisScope, field: "protocolIndex" },
        "ip": { scope: linkScope, field: hostField },
        "port": { scope: linkScope, field: portField },
        "devices": { scope: removerScope, field: "deviceID" },
        "desc": { scope: removerScope, field: "description" }
    }]

    function validateLinkConfiguration() {
        __invalidText = ""
        var link = linkConfiguration
        return link !== null && hostField !== "" && portField !== "" && !!link[hostField] && !!link[portField]
    }
}
