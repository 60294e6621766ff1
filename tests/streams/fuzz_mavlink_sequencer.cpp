// Fuzz target of the cloud MAVLink sequencer: the messages of four devices,
// each as the cloud's datagram path hands it over, in any order, with
// devices forgotten and unwatched on the way.
//
// Input: records of
//   +---------+--------+----------------+
//   | control | length | data (length)  |
//   +---------+--------+----------------+
//   control bits 0-1: the device (one of four CIDs)
//           bit 2:    forget the device before the message (resetDevice)
//           bit 3:    the device is not watched for this message
//           bits 4-7: 0: the message alone; otherwise it comes with a cloud
//                     datagram, which these bits stand for (a copy repeats it),
//                     stamped by the cloud where bit 7 is clear: a stamp that
//                     runs on with the records, set back 3 s where bit 6 is
//                     set (a late packet, or the cloud's clock set back)
//
// Whatever the order, the sequencer passes on only what it was given, each
// message at most as often as it was given, and only for watched devices;
// what it passed and what it counted dropped for a device are never more
// than it was given.
#include "MavlinkPacketSequencer.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray devices[] = {"CID-A", "CID-B", "CID-C", "CID-D"};
    // Given and not yet passed on, per device and message.
    QHash<QByteArray, QHash<QByteArray, int>> owed;
    // Watched messages given, and passed on, per device.
    QHash<QByteArray, quint64> given, passed;
    bool watched = true;

    MavlinkPacketSequencer sequencer;
    sequencer.setGate([&watched](const QByteArray &) { return watched; });
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&owed, &passed](const QByteArray &cid, const QByteArray &packet) {
                         int &count = owed[cid][packet];
                         if (count <= 0) {
                             std::abort(); // never given, or passed on more often than given
                         }
                         --count;
                         ++passed[cid];
                     });
    const auto countsHold = [&](const QByteArray &cid) {
        return passed.value(cid) + sequencer.drops(cid).dropped() <= given.value(cid);
    };

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const QByteArray packet(reinterpret_cast<const char *>(data + at + 2), int(length));
        at += 2 + length;
        const QByteArray &cid = devices[control & 3];
        if (control & 4) {
            sequencer.resetDevice(cid);
        }
        watched = !(control & 8);
        if (watched) {
            ++owed[cid][packet];
            ++given[cid];
        }
        if (const int datagram = control >> 4) {
            const quint64 stamp =
                datagram & 8 ? 0 : 1'700'000'000'000 + quint64(at) - (datagram & 4 ? 3000 : 0);
            sequencer.recvMavlinkDatagram(cid, packet, QByteArray(1, char(datagram)) + packet, stamp);
        } else {
            sequencer.recvMavlinkPacket(cid, packet);
        }
        if (!countsHold(cid)) {
            std::abort(); // a message counted dropped twice, or passed and counted
        }
    }
    return 0;
}
