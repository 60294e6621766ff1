import QtQuick 2.15

// The earlier card of a MAVLink relay.
TransmitBlock {
}
