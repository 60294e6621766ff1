#include "MavlinkPacketSequencer.h"

#include "DeviceProtocols.h"
#include "TransmissionWatcher.h"

namespace {

// Start of a MAVLink packet:
//
//   v1: FE len seq sys comp msgid payload(len) crc(2)               header 6
//   v2: FD len incompat compat seq sys comp msgid(3) payload(len)
//       crc(2) [signature(13)]                                      header 10
struct Header
{
    bool valid = false;
    quint8 sequence = 0;
    quint16 sender = 0; // system id << 8 | component id
};

Header headerOf(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    Header h;
    if (data.size() >= 6 && p[0] == 0xFE) {
        h = {true, p[2], quint16(p[3] << 8 | p[4])};
    } else if (data.size() >= 10 && p[0] == 0xFD) {
        h = {true, p[4], quint16(p[5] << 8 | p[6])};
    }
    return h;
}

} // namespace

struct MavlinkPacketSequencer::Sender
{
    quint8 expected = 0;
    // Packets held since expected last moved.
    int held = 0;
    // Late packets in a row.
    int late = 0;
    // Indexed by sequence number; empty: vacant.
    QVector<QByteArray> pending = QVector<QByteArray>(256);
};

MavlinkPacketSequencer::MavlinkPacketSequencer(QObject *parent) : QObject(parent) {}

MavlinkPacketSequencer::~MavlinkPacketSequencer()
{
    for (const auto &senders : qAsConst(m_devices)) {
        qDeleteAll(senders);
    }
}

quint8 MavlinkPacketSequencer::packetSequence(const QByteArray &data)
{
    return headerOf(data).sequence;
}

void MavlinkPacketSequencer::resetDevice(const QByteArray &cid)
{
    const auto it = m_devices.find(cid);
    if (it != m_devices.end()) {
        qDeleteAll(*it);
        m_devices.erase(it);
    }
}

void MavlinkPacketSequencer::recvMavlinkPacket(QByteArray trmlCID, QByteArray data)
{
    // Gate: only watched devices; by default those with a start request at
    // the watcher.
    if (m_gate) {
        if (!m_gate(trmlCID)) {
            return;
        }
    } else if (TransmissionWatcher *watcher = mavlinkTransmissionWatcher()) {
        if (watcher->record(WatchKey(trmlCID, 0)).watch() != WatchRequest::Start) {
            return;
        }
    }
    const Header h = headerOf(data);
    if (!h.valid) {
        emit sendMavlinkPacket(trmlCID, data);
        return;
    }
    // The state is settled before anything is emitted: a receiver may reset
    // the device from its slot.
    QVector<QByteArray> out;
    Sender *&sender = m_devices[trmlCID][h.sender];
    if (!sender) {
        sender = new Sender;
        sender->expected = quint8(h.sequence + 1);
        out.append(data);
    } else if (const quint8 ahead = quint8(h.sequence - sender->expected); ahead == 0) {
        sender->late = 0;
        sender->held = 0;
        ++sender->expected;
        out.append(data);
        release(*sender, out);
    } else if (ahead > 128) {
        // Behind: a duplicate, or a packet already given up.
        if (++sender->late < GiveUpAfter) {
            return;
        }
        // The sender counts from elsewhere now (it restarted): follow it.
        for (QByteArray &slot : sender->pending) {
            slot.clear();
        }
        sender->late = 0;
        sender->held = 0;
        sender->expected = quint8(h.sequence + 1);
        out.append(data);
    } else {
        sender->late = 0;
        QByteArray &slot = sender->pending[h.sequence];
        if (!slot.isEmpty()) {
            return; // a duplicate of a packet held back
        }
        slot = data;
        if (++sender->held < GiveUpAfter) {
            return;
        }
        // Give the missing packet up.
        sender->held = 0;
        ++sender->expected;
        release(*sender, out);
    }
    for (const QByteArray &packet : qAsConst(out)) {
        emit sendMavlinkPacket(trmlCID, packet);
    }
}

void MavlinkPacketSequencer::release(Sender &sender, QVector<QByteArray> &out)
{
    // At most the 256 slots.
    for (int n = 0; n < 256; ++n) {
        QByteArray &slot = sender.pending[sender.expected];
        if (slot.isEmpty()) {
            return;
        }
        out.append(slot);
        slot = QByteArray();
        ++sender.expected;
    }
}
