import QtQuick 2.15

// A video relay to a GB28181 platform.
TransmitSimpleVideoCard {
    proto: "GB28181"
    ip: __linkConfiguration ? __linkConfiguration.remoteHost : "0.0.0.0"
    port: __linkConfiguration ? String(__linkConfiguration.remotePort) : "0"
}
