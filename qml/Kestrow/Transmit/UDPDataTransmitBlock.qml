import QtQuick 2.15

// The earlier card of a MAVLink relay to a UDP peer.
UDPTransmitBlock {
}
