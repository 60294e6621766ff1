import QtQuick 2.15
import VELK.Kestrow.Remover 1.0

// The earlier card of a relay to a UDP peer, given its relay directly
// (`removerConfiguration`) instead of through its loader.
TransmitSimpleUdpDataCard {
    property RemoverConfiguration removerConfiguration: null
    readonly property LinkConfiguration linkConfiguration: __linkConfiguration

    __removerConfiguration: removerConfiguration
}
