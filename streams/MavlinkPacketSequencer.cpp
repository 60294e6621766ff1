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
    receive(trmlCID, data, QByteArray(), 0);
}

void MavlinkPacketSequencer::recvMavlinkDatagram(QByteArray trmlCID, QByteArray data, QByteArray datagram,
                                                 quint64 stamp)
{
    receive(trmlCID, data, datagram, stamp);
}

void MavlinkPacketSequencer::receive(const QByteArray &trmlCID, const QByteArray &data,
                                     const QByteArray &datagram, quint64 stamp)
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
    // 0 stands for a datagram not known.
    const Identity id{qHash(data), datagram.isEmpty() ? 0 : std::max(1u, qHash(datagram)),
                      datagram.isEmpty() ? 0 : stamp};
    Device &device = m_devices[trmlCID];
    auto it = device.senders.find(h.sender);
    if (it == device.senders.end()) {
        if (device.senders.size() >= MaxSendersPerDevice) {
            evictOldest(device, t, out);
        }
        it = device.senders.insert(h.sender, Sender());
        startAt(*it, h.sequence, data, t, out);
        remember(*it, h.sequence, data, id, t);
    } else if (isCopy(*it, h.sequence, data, id, t, quint8(h.sequence - it->expected) == 0)) {
        // Dropped, whatever the number did meanwhile.
    } else if (const quint8 ahead = aheadOf(*it, h.sequence, t, out); ahead == 0) {
        it->late = 0;
        it->lateRun.clear();
        pass(*it, h.sequence, data, out);
        remember(*it, h.sequence, data, id, t);
        release(*it, out);
    } else if (ahead > 128) {
        // Behind: passing it now would put it after a packet sent later.
        if (restartedAt(*it, h.sequence, data, id, t)) {
            // The sender counts from elsewhere now: follow it, after what
            // it sent before.
            restart(*it, t, out);
        }
    } else {
        Sender &sender = *it;
        sender.late = 0;
        sender.lateRun.clear();
        const bool held = std::any_of(sender.held.cbegin(), sender.held.cend(),
                                      [&](const Held &other) { return other.sequence == h.sequence; });
        if (!held) {
            sender.held.append(Held{h.sequence, t, data, id});
            remember(sender, h.sequence, data, id, t);
            while (sender.held.size() >= GiveUpAfter) {
                skipToFirstHeld(sender, t, out);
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

bool MavlinkPacketSequencer::isCopy(const Sender &sender, quint8 sequence, const QByteArray &data,
                                    const Identity &id, qint64 t, bool inSequence) const
{
    const quint16 size = quint16(std::clamp(data.size(), 1, 0xFFFF));
    for (const Recent &r : sender.recent[sequence]) {
        if (r.size != size) {
            continue;
        }
        if (id.datagram != 0 && r.id.datagram == id.datagram && t - r.at < DatagramCopyWindowMs) {
            return true;
        }
        // In sequence the same bytes are a copy only of one of the count in
        // place, and never where the datagram tells.
        if (r.id.bytes == id.bytes && t - r.at < m_duplicateWindowMs && sentWithinWindow(r.id, id) &&
            (!inSequence || (id.datagram == 0 && r.count == sender.count))) {
            return true;
        }
    }
    return false;
}

bool MavlinkPacketSequencer::sentWithinWindow(const Identity &earlier, const Identity &later) const
{
    // A stamp that did not move on (none, or a clock set back) says nothing.
    if (earlier.stamp == 0 || later.stamp <= earlier.stamp) {
        return true;
    }
    return later.stamp - earlier.stamp < quint64(m_duplicateWindowMs);
}

void MavlinkPacketSequencer::remember(Sender &sender, quint8 sequence, const QByteArray &data,
                                      const Identity &id, qint64 arrived)
{
    // In the place of the oldest: the places of a number are used in turn.
    quint8 &next = sender.nextRecent[sequence];
    sender.recent[sequence][next] =
        Recent{arrived, id, quint16(std::clamp(data.size(), 1, 0xFFFF)), sender.count};
    next = quint8((next + 1) % RecentPerNumber);
}

bool MavlinkPacketSequencer::restartedAt(Sender &sender, quint8 sequence, const QByteArray &data,
                                         const Identity &id, qint64 t)
{
    // A number given up, or one just before the count's first packet, is a
    // straggler's while that is recent: the path reorders within the wait
    // limit. Much later (a duplicate window) nothing of the count is on its
    // way any more, and it counts as a number the count has passed; in
    // between it waits with the late run for what follows.
    const auto byAge = [&](qint64 since, bool *passedNumber) {
        const qint64 age = t - since;
        if (age < std::max(m_waitLimitMs, DefaultWaitLimitMs)) {
            return false; // a straggler; dropped
        }
        *passedNumber = age >= m_duplicateWindowMs;
        return true;
    };
    bool passedNumber = false;
    bool unseen = false;
    switch (sender.fate[sequence]) {
    case Fate::Passed:
        // No copy (other bytes, or the same ones much later).
        passedNumber = true;
        break;
    case Fate::GivenUp:
        if (!byAge(sender.fateAt[sequence], &passedNumber)) {
            return false;
        }
        break;
    case Fate::Unknown:
        if (quint8(sender.first - sequence) <= StragglerReach) {
            if (!byAge(sender.startedAt, &passedNumber)) {
                return false;
            }
        } else {
            unseen = true;
        }
        break;
    }
    // Kept in the run of late packets when it goes on from the last one.
    if (!sender.lateRun.isEmpty()) {
        const quint8 step = quint8(sequence - sender.lateRun.last().sequence);
        if (step == 0 || step > GiveUpAfter) {
            sender.lateRun.clear();
        }
    }
    if (sender.lateRun.size() >= MaxLateRun) {
        sender.lateRun.removeFirst();
    }
    sender.lateRun.append(Held{sequence, t, data, id, passedNumber});
    // More evidence than one late packet: a run of them, each under a
    // number the count has passed, or GiveUpAfter under numbers never seen.
    const auto passedInRun = std::count_if(sender.lateRun.cbegin(), sender.lateRun.cend(),
                                           [](const Held &late) { return late.passedNumber; });
    return passedInRun >= RestartEvidence || (unseen && ++sender.late >= GiveUpAfter);
}

quint8 MavlinkPacketSequencer::aheadOf(Sender &sender, quint8 sequence, qint64 t, QVector<QByteArray> &out)
{
    quint8 ahead = quint8(sequence - sender.expected);
    // Half the sequence space or more past expected would be late, but
    // numbered just after packets held past a gap of nearly that much it
    // continues them: the gap is lost, and they pass with it.
    const bool continuesHeld = std::any_of(sender.held.cbegin(), sender.held.cend(), [&](const Held &held) {
        return quint8(sequence - held.sequence) >= 1 && quint8(sequence - held.sequence) <= GiveUpAfter;
    });
    while (ahead > 128 && continuesHeld && !sender.held.isEmpty()) {
        skipToFirstHeld(sender, t, out);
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
                skipToFirstHeld(sender, t, out);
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

void MavlinkPacketSequencer::pass(Sender &sender, quint8 sequence, const QByteArray &data,
                                  QVector<QByteArray> &out)
{
    sender.expected = quint8(sequence + 1);
    sender.fate[sequence] = Fate::Passed;
    out.append(data);
}

void MavlinkPacketSequencer::startAt(Sender &sender, quint8 sequence, const QByteArray &data, qint64 arrived,
                                     QVector<QByteArray> &out)
{
    sender.fate.fill(Fate::Unknown);
    sender.first = sequence;
    sender.startedAt = arrived;
    sender.late = 0;
    sender.lateRun.clear();
    pass(sender, sequence, data, out);
}

void MavlinkPacketSequencer::restart(Sender &sender, qint64 t, QVector<QByteArray> &out)
{
    releaseAll(sender, t, out);
    const QVector<Held> run = sender.lateRun;
    ++sender.count;
    startAt(sender, run.first().sequence, run.first().data, t, out);
    remember(sender, run.first().sequence, run.first().data, run.first().id, run.first().since);
    for (int i = 1; i < run.size(); ++i) {
        const Held &late = run.at(i);
        // Numbers the run skipped were lost before the restart point came.
        for (quint8 missing = sender.expected; missing != late.sequence; ++missing) {
            sender.fate[missing] = Fate::GivenUp;
            sender.fateAt[missing] = t;
        }
        pass(sender, late.sequence, late.data, out);
        remember(sender, late.sequence, late.data, late.id, late.since);
    }
}

void MavlinkPacketSequencer::release(Sender &sender, QVector<QByteArray> &out)
{
    // At most the packets held.
    for (int i = 0; i < sender.held.size();) {
        if (sender.held.at(i).sequence != sender.expected) {
            ++i;
            continue;
        }
        pass(sender, sender.expected, sender.held.at(i).data, out);
        sender.held.remove(i);
        i = 0;
    }
}

void MavlinkPacketSequencer::skipToFirstHeld(Sender &sender, qint64 t, QVector<QByteArray> &out)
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
        sender.fateAt[missing] = t;
    }
    sender.expected = first;
    release(sender, out);
}

void MavlinkPacketSequencer::releaseAll(Sender &sender, qint64 t, QVector<QByteArray> &out)
{
    while (!sender.held.isEmpty()) {
        skipToFirstHeld(sender, t, out);
    }
}

void MavlinkPacketSequencer::evictOldest(Device &device, qint64 t, QVector<QByteArray> &out)
{
    const auto oldest = std::min_element(device.senders.begin(), device.senders.end(),
                                         [](const Sender &a, const Sender &b) { return a.heard < b.heard; });
    if (oldest != device.senders.end()) {
        releaseAll(*oldest, t, out);
        device.senders.erase(oldest);
    }
}
