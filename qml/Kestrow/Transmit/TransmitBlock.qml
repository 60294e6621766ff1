import QtQuick 2.15

// The earlier relay card: the look of the relay cards over a record of its
// own (`transmitData`: title, online, enable, transmit, protocol, ip, port,
// note) instead of a relay. The switch turns the record's enable flag;
// "删除" is left to the owner (remove()).
TransmitSimpleCard {
    id: root

    property var transmitData: ({title: "Falcon 01", online: true, enable: false, transmit: false,
                                  protocol: "UDP", ip: "192.168.1.20", port: 14550, note: "QGC"})

    online: transmitData.online === true
    switchChecked: transmitData.enable === true
    switchEnabled: true
    transmitOpened: transmitData.transmit === true
    proto: transmitData.protocol !== undefined ? String(transmitData.protocol) : ""
    ip: transmitData.ip !== undefined ? String(transmitData.ip) : ""
    port: transmitData.port !== undefined ? String(transmitData.port) : ""
    desc: transmitData.note !== undefined ? String(transmitData.note) : ""
    title: transmitData.title !== undefined ? String(transmitData.title) : ""

    function __toggle() {
        var record = Object.assign({}, transmitData)
        record.enable = !record.enable
        transmitData = record
    }
    function __remove() { remove() }
}
