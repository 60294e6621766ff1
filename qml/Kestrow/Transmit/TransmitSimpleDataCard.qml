import QtQuick 2.15

// A card of a MAVLink relay.
TransmitSimpleCard {
}
