#include "MavlinkPacketSequencer.h"

#include "DeviceProtocols.h"
#include "TransmissionWatcher.h"

#include <algorithm>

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

MavlinkPacketSequencer::MavlinkPacketSequencer(QObject *parent) : QObject(parent)
{
    m_monotonic.start();
    m_timer.setSingleShot(true);
    // Never early: a wait given up before its time drops a packet that was
    // still on its way.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MavlinkPacketSequencer::releaseOverdue);
}

MavlinkPacketSequencer::~MavlinkPacketSequencer() = default;

quint8 MavlinkPacketSequencer::packetSequence(const QByteArray &data)
{
    return headerOf(data).sequence;
}

qint64 MavlinkPacketSequencer::now() const
{
    return m_clock ? m_clock() : m_monotonic.elapsed();
}

void MavlinkPacketSequencer::resetDevice(const QByteArray &cid)
{
    m_devices.remove(cid);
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
    const qint64 t = now();
    Device &device = m_devices[trmlCID];
    auto it = device.senders.find(h.sender);
    if (it == device.senders.end()) {
        if (device.senders.size() >= MaxSendersPerDevice) {
            evictOldest(device, out);
        }
        it = device.senders.insert(h.sender, Sender());
        startAt(*it, h.sequence, data, t, out);
    } else if (const quint8 ahead = aheadOf(*it, h.sequence, out); ahead == 0) {
        it->late = 0;
        pass(*it, h.sequence, data, t, out);
        release(*it, out);
    } else if (ahead > 128) {
        // Behind: passing it now would put it after a packet sent later.
        Sender &sender = *it;
        bool restarted = false;
        switch (sender.fate[h.sequence]) {
        case Fate::GivenUp: // a straggler
            break;
        case Fate::Passed:
            // Other bytes under a number that passed can only be a new
            // count. The same bytes are a copy only while they come soon
            // after the first: later they are a sender that started again
            // and repeats itself, and dropping them would lose it until its
            // count caught up with the old one.
            restarted = sender.passedHash[h.sequence] != qHash(data) ||
                        t - sender.passedAt[h.sequence] >= m_duplicateWindowMs;
            break;
        case Fate::Unknown:
            restarted = quint8(sender.first - h.sequence) > StragglerReach && ++sender.late >= GiveUpAfter;
            break;
        }
        if (restarted) {
            // The sender counts from elsewhere now: follow it, after what
            // it sent before.
            releaseAll(sender, out);
            startAt(sender, h.sequence, data, t, out);
        }
    } else {
        it->late = 0;
        const bool duplicate = std::any_of(it->held.cbegin(), it->held.cend(),
                                           [&](const Held &held) { return held.sequence == h.sequence; });
        if (!duplicate) {
            it->held.append(Held{h.sequence, t, data});
            while (it->held.size() >= GiveUpAfter) {
                skipToFirstHeld(*it, out);
            }
        }
    }
    Sender &sender = *it;
    sender.heard = ++device.packets;
    if (!sender.held.isEmpty() && m_waitLimitMs > 0 && !m_timer.isActive()) {
        // Later waits end later: the timer stays set for the earliest.
        m_timer.start(int(qMax<qint64>(0, sender.held.first().since + m_waitLimitMs - t)));
    }
    for (const QByteArray &packet : qAsConst(out)) {
        emit sendMavlinkPacket(trmlCID, packet);
    }
}

quint8 MavlinkPacketSequencer::aheadOf(Sender &sender, quint8 sequence, QVector<QByteArray> &out)
{
    quint8 ahead = quint8(sequence - sender.expected);
    // Half the sequence space or more past expected would be late, but
    // numbered just after packets held past a gap of nearly that much it
    // continues them: the gap is lost, and they pass with it.
    const bool continuesHeld = std::any_of(sender.held.cbegin(), sender.held.cend(), [&](const Held &held) {
        return quint8(sequence - held.sequence) >= 1 && quint8(sequence - held.sequence) <= GiveUpAfter;
    });
    while (ahead > 128 && continuesHeld && !sender.held.isEmpty()) {
        skipToFirstHeld(sender, out);
        ahead = quint8(sequence - sender.expected);
    }
    return ahead;
}

void MavlinkPacketSequencer::releaseOverdue()
{
    const qint64 t = now();
    QVector<QPair<QByteArray, QByteArray>> released;
    qint64 next = -1;
    for (auto device = m_devices.begin(); device != m_devices.end(); ++device) {
        for (Sender &sender : device->senders) {
            if (sender.held.isEmpty()) {
                continue;
            }
            QVector<QByteArray> out;
            // A packet is missing since the first later one arrived (the
            // held packets stand in the order they came).
            while (!sender.held.isEmpty() && m_waitLimitMs > 0) {
                const qint64 deadline = sender.held.first().since + m_waitLimitMs;
                if (deadline > t) {
                    next = next < 0 ? deadline : qMin(next, deadline);
                    break;
                }
                skipToFirstHeld(sender, out);
            }
            for (const QByteArray &packet : qAsConst(out)) {
                released.append({device.key(), packet});
            }
        }
    }
    if (next >= 0) {
        m_timer.start(int(qMax<qint64>(0, next - t)));
    }
    for (const auto &packet : qAsConst(released)) {
        emit sendMavlinkPacket(packet.first, packet.second);
    }
}

void MavlinkPacketSequencer::pass(Sender &sender, quint8 sequence, const QByteArray &data, qint64 arrived,
                                  QVector<QByteArray> &out)
{
    sender.expected = quint8(sequence + 1);
    sender.fate[sequence] = Fate::Passed;
    sender.passedHash[sequence] = qHash(data);
    sender.passedAt[sequence] = arrived;
    out.append(data);
}

void MavlinkPacketSequencer::startAt(Sender &sender, quint8 sequence, const QByteArray &data, qint64 arrived,
                                     QVector<QByteArray> &out)
{
    sender.fate.fill(Fate::Unknown);
    sender.first = sequence;
    sender.late = 0;
    pass(sender, sequence, data, arrived, out);
}

void MavlinkPacketSequencer::release(Sender &sender, QVector<QByteArray> &out)
{
    // At most the packets held.
    for (int i = 0; i < sender.held.size();) {
        if (sender.held.at(i).sequence != sender.expected) {
            ++i;
            continue;
        }
        pass(sender, sender.expected, sender.held.at(i).data, sender.held.at(i).since, out);
        sender.held.remove(i);
        i = 0;
    }
}

void MavlinkPacketSequencer::skipToFirstHeld(Sender &sender, QVector<QByteArray> &out)
{
    if (sender.held.isEmpty()) {
        return;
    }
    const quint8 expected = sender.expected;
    const quint8 first =
        std::min_element(sender.held.cbegin(), sender.held.cend(), [expected](const Held &a, const Held &b) {
            return quint8(a.sequence - expected) < quint8(b.sequence - expected);
        })->sequence;
    for (quint8 missing = expected; missing != first; ++missing) {
        sender.fate[missing] = Fate::GivenUp;
    }
    sender.expected = first;
    release(sender, out);
}

void MavlinkPacketSequencer::releaseAll(Sender &sender, QVector<QByteArray> &out)
{
    while (!sender.held.isEmpty()) {
        skipToFirstHeld(sender, out);
    }
}

void MavlinkPacketSequencer::evictOldest(Device &device, QVector<QByteArray> &out)
{
    const auto oldest = std::min_element(device.senders.begin(), device.senders.end(),
                                         [](const Sender &a, const Sender &b) { return a.heard < b.heard; });
    if (oldest != device.senders.end()) {
        releaseAll(*oldest, out);
        device.senders.erase(oldest);
    }
}
