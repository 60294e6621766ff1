import QtQuick 2.15
import VELK.Kestrow.Remover 1.0

// The earlier card of a video relay to a UDP peer, given its relay
// directly: the relay's quality names and values in the quality bar.
TransmitSimpleUdpVideoCard {
    property RemoverConfiguration removerConfiguration: null
    readonly property LinkConfiguration linkConfiguration: __linkConfiguration

    __removerConfiguration: removerConfiguration
}
