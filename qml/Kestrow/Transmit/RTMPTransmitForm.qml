import QtQuick 2.15

// The earlier form of an RTMP relay: the server's address and port.
TransmitFormSimple {
    portField: "remotePort"
}
