import QtQuick 2.15

// The earlier form of a TCP server relay: the listen address and port.
TransmitFormSimple {
    portField: "localPort"
}
