import QtQuick 2.15

// The earlier form of an RTSP server relay: the listen address and port
// (the path keeps the link's default).
TransmitFormSimple {
    portField: "localPort"
}
