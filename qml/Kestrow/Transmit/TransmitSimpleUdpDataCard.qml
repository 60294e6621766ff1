import QtQuick 2.15

// A MAVLink relay to a UDP peer.
TransmitSimpleDataCard {
    proto: "UDP"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.remotePort) : "0"
}
