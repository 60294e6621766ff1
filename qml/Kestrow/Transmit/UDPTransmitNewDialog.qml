import QtQuick 2.15
import Kestrow.Texts 1.0
import VELK.Kestrow.Remover 1.0
import "Controls/Values.js" as Values

// The earlier one-page dialog for a relay to a UDP peer, on the relay
// manager: openForCreate() holds a new relay of `removerType`,
// openForEdit(relay) a clone of a stored one. "确定" writes what was typed
// into it and hands it to the manager; closing the dialog otherwise drops
// what it holds.
TransmitNewDialog {
    id: root

    property int removerType: RemoverConfiguration.TypeMavlink
    property RemoverConfiguration editRemoverConfiguration: null
    property RemoverConfiguration removerConfiguration: null

    protocolModel: ["UDP"]
    isEdit: editRemoverConfiguration !== null

    function openForCreate() {
        __drop()
        removerConfiguration = LinkRemoverManager.createConfiguration(removerType, LinkConfiguration.TypeUDP)
        openWithValue({})
    }

    function openForEdit(configuration) {
        __drop()
        var clone = configuration ? LinkRemoverManager.startConfigurationEditing(configuration) : null
        if (!clone)
            return
        editRemoverConfiguration = configuration
        removerConfiguration = clone
        var link = clone.linkConfiguration
        openWithValue({protocol: "UDP", ip: link ? link.remoteHost : "", port: link ? link.remotePort : 0,
                       deviceCid: Values.text(clone.deviceID), note: clone.description})
    }

    function __drop() {
        var held = removerConfiguration
        removerConfiguration = null
        editRemoverConfiguration = null
        if (held)
            LinkRemoverManager.cancelConfigurationEditing(held)
    }

    onSubmit: {
        var relay = removerConfiguration
        if (!relay)
            return
        var v = value()
        if (v.ip === "" || v.port <= 0 || v.deviceCid === "" || !relay.linkConfiguration) {
            showError(ErrorTexts.emptyArgument)
            return
        }
        relay.linkConfiguration.remoteHost = v.ip
        relay.linkConfiguration.remotePort = v.port
        relay.deviceID = v.deviceCid
        relay.description = v.note
        var status = editRemoverConfiguration
                ? LinkRemoverManager.endConfigurationEditing(editRemoverConfiguration, relay)
                : LinkRemoverManager.endCreateConfiguration(relay)
        if (status !== LinkRemoverManager.ConfigStatusOK) {
            showError(LinkRemoverManager.configurationOperationStatusToString(status))
            return
        }
        // The manager has it now.
        removerConfiguration = null
        editRemoverConfiguration = null
        close()
    }

    onVisibleChanged: {
        if (!visible)
            __drop()
    }
}
