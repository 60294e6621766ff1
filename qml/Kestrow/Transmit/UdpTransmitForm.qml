import QtQuick 2.15

// The earlier form of a relay to a UDP peer: its address and port.
TransmitFormSimple {
    portField: "remotePort"
}
