#include "MavlinkPacketSequencer.h"

#include "DeviceProtocols.h"
#include "TransmissionWatcher.h"

#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSequencer, "Streams.Sequencer")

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

quint16 sizeOf(const QByteArray &data)
{
    return quint16(std::clamp(data.size(), 1, 0xFFFF));
}

// Places of a sender's ring at first; it doubles as the sender's rate asks.
constexpr int FirstRecent = 64;

quint32 bucketsFor(size_t capacity)
{
    quint32 buckets = 1;
    while (buckets * 2 <= capacity) {
        buckets *= 2;
    }
    return buckets;
}

} // namespace

void MavlinkPacketSequencer::RecentPackets::add(Recent recent, qint64 now, qint64 keepMs)
{
    if (m_stored == m_ring.size() &&
        (m_ring.empty() || (int(m_ring.size()) < MaxRecent && now - atAge(m_stored - 1).at < keepMs))) {
        // Full, and its oldest still within the window: grow rather than
        // forget it. The packets keep their positions.
        std::vector<Recent> ring(m_ring.empty() ? size_t(FirstRecent)
                                                : std::min(m_ring.size() * 2, size_t(MaxRecent)));
        for (quint32 age = 0; age < m_stored; ++age) {
            ring[(m_written - age - 1) % ring.size()] = atAge(age);
        }
        m_ring.swap(ring);
        relink();
    }
    const quint64 position = ++m_written;
    const quint32 link = quint32(position);
    quint32 &bytesHead = m_byBytes[bucketOf(bytesKey(recent.id.bytes, recent.size))];
    recent.previousBytes = bytesHead;
    bytesHead = link;
    recent.previousDatagram = 0;
    if (recent.id.datagram != 0) {
        quint32 &datagramHead = m_byDatagram[bucketOf(recent.id.datagram)];
        recent.previousDatagram = datagramHead;
        datagramHead = link;
    }
    // In the place of the oldest once the ring is full.
    m_ring[(position - 1) % m_ring.size()] = recent;
    m_stored = std::min(m_stored + 1, quint32(m_ring.size()));
}

void MavlinkPacketSequencer::RecentPackets::relink()
{
    const quint32 buckets = bucketsFor(m_ring.size());
    m_shift = 32;
    for (quint32 n = buckets; n > 1; n /= 2) {
        --m_shift;
    }
    // 0 is no position: the first is 1.
    m_byBytes.assign(buckets, 0);
    m_byDatagram.assign(buckets, 0);
    for (quint32 age = m_stored; age-- > 0;) {
        Recent &r = m_ring[(m_written - age - 1) % m_ring.size()];
        const quint32 link = quint32(m_written - age);
        quint32 &bytesHead = m_byBytes[bucketOf(bytesKey(r.id.bytes, r.size))];
        r.previousBytes = bytesHead;
        bytesHead = link;
        if (r.id.datagram != 0) {
            quint32 &datagramHead = m_byDatagram[bucketOf(r.id.datagram)];
            r.previousDatagram = datagramHead;
            datagramHead = link;
        }
    }
}

qint64 MavlinkPacketSequencer::RecentPackets::bytes() const
{
    return qint64(m_ring.capacity() * sizeof(Recent) +
                  (m_byBytes.capacity() + m_byDatagram.capacity()) * sizeof(quint32));
}

quint32 MavlinkPacketSequencer::RecentPackets::bytesKey(uint bytes, quint16 size)
{
    return bytes ^ (quint32(size) << 16);
}

quint32 MavlinkPacketSequencer::RecentPackets::bucketOf(quint32 key) const
{
    // The key's bits mixed into the top ones, which pick the bucket: the
    // low bits of a byte array's hash can follow its bytes closely (Qt's
    // is a CRC where the processor has one), and packets differ in a few.
    return (key * 0x9E3779B9u) >> m_shift;
}

const MavlinkPacketSequencer::Recent &MavlinkPacketSequencer::RecentPackets::atAge(quint32 age) const
{
    return m_ring[(m_written - age - 1) % m_ring.size()];
}

template<typename Match>
bool MavlinkPacketSequencer::RecentPackets::walk(quint32 link, quint32 Recent::*previous, qint64 since,
                                                 const Match &match) const
{
    // Each step goes to an older packet, or the walk ends: a link the ring
    // has since written over (or one from before the position counter
    // turned) is never followed round.
    bool first = true;
    quint32 last = 0;
    for (;;) {
        const quint32 age = quint32(m_written) - link;
        if (age >= m_stored || (!first && age <= last)) {
            return false;
        }
        const Recent &r = atAge(age);
        if (r.at <= since) {
            return false; // and so did every one before it
        }
        if (match(r)) {
            return true;
        }
        first = false;
        last = age;
        link = r.*previous;
    }
}

template<typename Match>
bool MavlinkPacketSequencer::RecentPackets::anyWithBytes(uint bytes, quint16 size, qint64 since,
                                                         const Match &match) const
{
    if (m_ring.empty()) {
        return false;
    }
    return walk(m_byBytes[bucketOf(bytesKey(bytes, size))], &Recent::previousBytes, since,
                [&](const Recent &r) { return r.id.bytes == bytes && r.size == size && match(r); });
}

template<typename Match>
bool MavlinkPacketSequencer::RecentPackets::anyWithDatagram(uint datagram, qint64 since,
                                                            const Match &match) const
{
    if (m_ring.empty() || datagram == 0) {
        return false;
    }
    return walk(m_byDatagram[bucketOf(datagram)], &Recent::previousDatagram, since,
                [&](const Recent &r) { return r.id.datagram == datagram && match(r); });
}

MavlinkPacketSequencer::MavlinkPacketSequencer(QObject *parent) : QObject(parent)
{
    m_monotonic.start();
    m_timer.setSingleShot(true);
    // Never early: a wait given up before its time drops a packet that was
    // still on its way.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MavlinkPacketSequencer::releaseOverdue);
    m_dropsTimer.setInterval(DropsTellMs);
    connect(&m_dropsTimer, &QTimer::timeout, this, &MavlinkPacketSequencer::tellDrops);
}

MavlinkPacketSequencer::~MavlinkPacketSequencer()
{
    // What is not told yet is told, and the episodes going on end here (in
    // whatever thread this runs: the timer is left alone).
    tellDropsNow();
    const qint64 t = now();
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        endDrops(it.key(), it->log, it->drops, t, true);
    }
}

quint8 MavlinkPacketSequencer::packetSequence(const QByteArray &data)
{
    return headerOf(data).sequence;
}

qint64 MavlinkPacketSequencer::now() const
{
    return m_clock ? m_clock() : m_monotonic.elapsed();
}

qint64 MavlinkPacketSequencer::copyCheckBytes() const
{
    qint64 bytes = 0;
    for (const Device &device : m_devices) {
        for (const Sender &sender : device.senders) {
            bytes += sender.recent.bytes();
        }
    }
    return bytes;
}

void MavlinkPacketSequencer::resetDevice(const QByteArray &cid)
{
    const auto it = m_devices.find(cid);
    if (it == m_devices.end()) {
        return;
    }
    // Its state goes; what it cost stays counted, and its episode goes on.
    m_drops = &it->drops;
    for (const Sender &sender : qAsConst(it->senders)) {
        dropKept(sender);
        m_drops->forgotten += quint64(sender.held.size());
    }
    m_drops = nullptr;
    if (it->drops != it->log.told && !m_dropsTimer.isActive()) {
        m_dropsTimer.start();
    }
    Device kept;
    kept.drops = it->drops;
    kept.log = it->log;
    m_devices.erase(it);
    if (kept.drops != Drops() || kept.log.episode.isOpen()) {
        m_devices.insert(cid, kept);
    }
}

MavlinkPacketSequencer::Drops MavlinkPacketSequencer::drops(const QByteArray &cid) const
{
    const auto it = m_devices.constFind(cid);
    return it == m_devices.cend() ? Drops() : it->drops;
}

bool MavlinkPacketSequencer::dropsUntold(const QByteArray &cid) const
{
    const auto it = m_devices.constFind(cid);
    return it != m_devices.cend() && (it->log.episode.isOpen() || it->drops != it->log.told);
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
    Released out;
    const qint64 t = now();
    // 0 stands for what is not known. A stamped datagram's copies are known
    // by their MAVLink bytes under the same stamp: its own hash is not
    // needed.
    const quint32 cloudStamp = datagram.isEmpty() || stamp == 0 ? 0 : std::max(1u, quint32(stamp));
    const Identity id{qHash(data), datagram.isEmpty() || cloudStamp != 0 ? 0 : std::max(1u, qHash(datagram)),
                      cloudStamp};
    Device &device = m_devices[trmlCID];
    m_drops = &device.drops;
    m_dropped = false;
    auto it = device.senders.find(h.sender);
    if (it == device.senders.end()) {
        if (device.senders.size() >= MaxSendersPerDevice) {
            evictOldest(device, t, out);
        }
        it = device.senders.insert(h.sender, Sender());
        startAt(*it, h.sequence, data, id, t, out);
        remember(*it, data, id, t, t);
    } else {
        Sender &sender = *it;
        const quint8 ahead = quint8(h.sequence - sender.expected);
        if (const Lateness lateness = stampedLate(sender, h.sequence, id, t); lateness != Lateness::None) {
            // Dropped: as a copy of a datagram (of one that passed, or of a
            // late one kept), or counted as late. A copy tells nothing of
            // the stream: the late ones kept stay.
            const quint16 size = sizeOf(data);
            if (copyOfDatagram(sender, size, id, t) || copyOfStale(sender, size, id)) {
                countCopy();
            } else if (lateness == Lateness::BehindNewest) {
                late(sender, h.sequence, data, id, t, out);
            } else {
                // Sent before a packet that passed under its number (a
                // round of the number ago, at 10,000 packets a second only
                // 26 ms), or before the cloud's clock was set back: late,
                // whatever the stream does.
                countLate();
            }
        } else if ((id.stamp == 0 || ahead != 0 || sender.last[h.sequence].stamp == 0) &&
                   isCopy(sender, data, id, t, ahead)) {
            // Dropped, whatever the number did meanwhile. At the count a
            // stamped copy is late by the stamp of the packet passed under
            // its number (unless more than a round of the number came in
            // the ms it was stamped in): there it needs no look-up, where
            // that stamp is known.
            countCopy();
        } else {
            if (!sender.stale.isEmpty() && ahead != 0 && ahead <= 128) {
                confirmStale(sender, Held{h.sequence, t, data, id}, out);
            }
            place(sender, h.sequence, data, id, t, out);
            // Late packets kept under numbers that have passed now are no
            // stream of the sender's.
            if (!sender.stale.isEmpty()) {
                pruneStale(sender);
            }
        }
    }
    Sender &sender = *it;
    sender.heard = ++device.packets;
    if (!sender.held.isEmpty() && m_waitLimitMs > 0 && !m_timer.isActive()) {
        // Later waits end later: the timer stays set for the earliest.
        m_timer.start(int(qMax<qint64>(0, sender.held.first().since + m_waitLimitMs - t)));
    }
    if (m_dropped && !m_dropsTimer.isActive()) {
        m_dropsTimer.start();
    }
    for (const QByteArray &packet : qAsConst(out)) {
        emit sendMavlinkPacket(trmlCID, packet);
    }
}

void MavlinkPacketSequencer::place(Sender &sender, quint8 sequence, const QByteArray &data,
                                   const Identity &id, qint64 t, Released &out)
{
    const quint8 ahead = aheadOf(sender, sequence, t, out);
    if (ahead == 0) {
        sender.late = 0;
        dropLateRun(sender);
        pass(sender, sequence, data, id, t, out);
        remember(sender, data, id, t, t);
        release(sender, t, out);
    } else if (ahead > 128) {
        // Behind: passing it now would put it after a packet sent later.
        if (restartedAt(sender, sequence, data, id, t)) {
            // The sender counts from elsewhere now: follow it, after what
            // it sent before.
            restart(sender, t, out);
        }
    } else {
        sender.late = 0;
        dropLateRun(sender);
        const bool held = std::any_of(sender.held.cbegin(), sender.held.cend(),
                                      [&](const Held &other) { return other.sequence == sequence; });
        if (held) {
            // The same number held already: the first to come stays, and
            // this one is a copy of it or a late one under its number.
            const bool same = std::any_of(sender.held.cbegin(), sender.held.cend(), [&](const Held &other) {
                return other.sequence == sequence && other.data == data;
            });
            if (same) {
                countCopy();
            } else {
                countLate();
            }
        } else {
            sender.held.append(Held{sequence, t, data, id});
            remember(sender, data, id, t, t);
            while (sender.held.size() >= GiveUpAfter) {
                skipToFirstHeld(sender, t, out);
            }
        }
    }
}

MavlinkPacketSequencer::Lateness MavlinkPacketSequencer::stampedLate(const Sender &sender, quint8 sequence,
                                                                     const Identity &id, qint64 t) const
{
    if (id.stamp == 0) {
        return Lateness::None;
    }
    const int reorder = std::max(m_waitLimitMs, DefaultWaitLimitMs);
    // Modulo 2^32 ms: the stamps compared are days apart at most.
    if (sender.newest != 0 && qint32(sender.newest - id.stamp) > reorder) {
        return Lateness::BehindNewest;
    }
    // Once a stream whose cloud clock was set back is followed, a packet
    // sent before the step may still come (held up, or a copy of one that
    // was lost), stamped on the old clock: ahead of what the new one can
    // have reached by now, and no later than the old one's last stamp.
    if (sender.before != 0 && sender.soonest != 0 && qint32(sender.before - id.stamp) >= 0 &&
        qint64(qint32(id.stamp - sender.soonest)) > t - sender.soonestAt + reorder) {
        return Lateness::Other;
    }
    // The next packet under a number comes a round of the count later (a
    // quarter second at 1,000 packets a second, 26 ms at 10,000): one
    // stamped before the last under it was sent before that one, and so
    // was one stamped in the same ms as the packet that passed in place of
    // a number given up; one stamped in the same ms as the packet passed
    // under its number, with the same bytes, is that one again.
    const Sender::Last &last = sender.last[sequence];
    const qint32 step = qint32(id.stamp - last.stamp);
    return last.stamp != 0 && (step < 0 || (step == 0 && (last.bytes == 0 || last.bytes == id.bytes)))
               ? Lateness::Other
               : Lateness::None;
}

void MavlinkPacketSequencer::late(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id,
                                  qint64 t, Released &out)
{
    // Where the cloud's clock was set back, the stream goes on from
    // expected (past the datagrams lost at the step) with stamps that all
    // look late. Late packets (copies of lost datagrams, or held up past
    // the copy window) land near expected seldom, and seldom agree with
    // each other and the stream: kept a while, they are dropped as the
    // count passes their numbers.
    // Where the stream stood: after the furthest packet held back, if any
    // (expected waits for a packet missing before them).
    quint8 base = sender.expected;
    for (const Held &held : qAsConst(sender.held)) {
        if (quint8(held.sequence + 1 - sender.expected) > quint8(base - sender.expected)) {
            base = quint8(held.sequence + 1);
        }
    }
    const auto aheadOfBase = [base](const Held &p) { return quint8(p.sequence - base); };
    if (quint8(sequence - base) > StaleReach) {
        countLate();
        return;
    }
    // Kept: late as far as latePackets() tells, and for the device's
    // count once it is dropped.
    ++m_late;
    if (sender.stale.size() == MaxStale) {
        sender.stale.remove(0);
        ++m_drops->late;
        m_dropped = true;
    }
    const Held packet{sequence, t, data, id};
    // The stream: the kept packets that agree with this one, in the order
    // of their numbers from where the stream stood, the first at most
    // GiveUpAfter past it, each at most MostRunStep past the one before (a loss of a few
    // between them, as on any path; copies of every fifth datagram held
    // past the copy window are no stream) and sent no earlier.
    QVarLengthArray<Held, MaxStale> run;
    for (const Held &kept : qAsConst(sender.stale)) {
        if (agree(kept, packet)) {
            run.append(kept);
        }
    }
    sender.stale.append(packet);
    if (run.size() + 1 < GiveUpAfter) {
        return;
    }
    run.append(packet);
    std::stable_sort(run.begin(), run.end(),
                     [&](const Held &a, const Held &b) { return aheadOfBase(a) < aheadOfBase(b); });
    int length = 0;
    if (aheadOfBase(run.first()) <= GiveUpAfter) {
        length = 1;
        for (int i = 1; i < run.size(); ++i) {
            const int step = aheadOfBase(run.at(i)) - aheadOfBase(run.at(length - 1));
            if (step == 0 || qint32(run.at(i).id.stamp - run.at(length - 1).id.stamp) < 0) {
                // A number kept twice (the first stays), or one sent
                // before the one it would follow: not of this stream (a
                // late packet of an earlier round of the number).
                continue;
            }
            if (step > MostRunStep) {
                break;
            }
            run[length++] = run.at(i);
        }
    }
    if (length < GiveUpAfter) {
        return;
    }
    run.resize(length);
    m_drops->late += quint64(sender.stale.size() - run.size());
    m_dropped = true;
    sender.stale.clear();
    m_late -= quint64(run.size());
    if (sender.before == 0 || qint32(sender.newest - sender.before) > 0) {
        sender.before = sender.newest;
    }
    sender.newest = 0;
    sender.soonest = 0;
    sender.last.fill({});
    for (const Held &kept : qAsConst(run)) {
        place(sender, kept.sequence, kept.data, kept.id, t, out);
    }
}

void MavlinkPacketSequencer::confirmStale(Sender &sender, const Held &next, Released &out)
{
    // A clock set back by a little more than the wait limit makes the first
    // packets after the step look late, and the next ones not. Those kept
    // under numbers before this one, that went the same way as it (their
    // stamps as far apart as they came, within the wait limit: a copy of a
    // lost datagram held up on the path, stamped by the same clock, came
    // later than that) and were sent no later, are its stream: they go
    // before it, as if they had come now.
    const int reorder = std::max(m_waitLimitMs, DefaultWaitLimitMs);
    const quint8 expected = sender.expected;
    const auto aheadOfExpected = [expected](const Held &p) { return quint8(p.sequence - expected); };
    QVarLengthArray<Held, MaxStale> run;
    for (int i = 0; i < sender.stale.size();) {
        const Held &kept = sender.stale.at(i);
        const qint64 sent = qint32(next.id.stamp - kept.id.stamp);
        if (aheadOfExpected(kept) < aheadOfExpected(next) && sent >= 0 &&
            std::abs(next.since - kept.since - sent) <= reorder) {
            run.append(kept);
            sender.stale.remove(i);
        } else {
            ++i;
        }
    }
    if (run.isEmpty()) {
        return;
    }
    std::stable_sort(run.begin(), run.end(),
                     [&](const Held &a, const Held &b) { return aheadOfExpected(a) < aheadOfExpected(b); });
    m_late -= quint64(run.size());
    for (const Held &kept : qAsConst(run)) {
        place(sender, kept.sequence, kept.data, kept.id, kept.since, out);
    }
}

bool MavlinkPacketSequencer::agree(const Held &a, const Held &b) const
{
    if (a.sequence == b.sequence) {
        return false;
    }
    // How much longer one took on its way than the other: the path's
    // reordering and hold-ups, and this process's, are within the
    // duplicate window.
    const qint64 sent = qint32(b.id.stamp - a.id.stamp);
    const qint64 came = b.since - a.since;
    return std::abs(came - sent) <= std::max<qint64>(m_duplicateWindowMs, DefaultWaitLimitMs);
}

bool MavlinkPacketSequencer::copyOfStale(const Sender &sender, quint16 size, const Identity &id)
{
    return std::any_of(sender.stale.cbegin(), sender.stale.cend(), [&](const Held &kept) {
        return kept.id.stamp == id.stamp && kept.id.bytes == id.bytes && sizeOf(kept.data) == size;
    });
}

void MavlinkPacketSequencer::pruneStale(Sender &sender)
{
    // Behind expected: a packet under its number, or after it, passed.
    const quint8 expected = sender.expected;
    const auto end = std::remove_if(sender.stale.begin(), sender.stale.end(), [expected](const Held &kept) {
        return quint8(kept.sequence - expected) > 128;
    });
    m_drops->late += quint64(sender.stale.end() - end);
    m_dropped = m_dropped || end != sender.stale.end();
    sender.stale.erase(end, sender.stale.end());
}

void MavlinkPacketSequencer::dropLateRun(Sender &sender)
{
    if (sender.lateRun.isEmpty()) {
        return;
    }
    countLate(quint64(sender.lateRun.size()));
    sender.lateRun.clear();
}

bool MavlinkPacketSequencer::isCopy(const Sender &sender, const QByteArray &data, const Identity &id,
                                    qint64 t, quint8 ahead) const
{
    const quint16 size = sizeOf(data);
    return copyOfDatagram(sender, size, id, t) || copyOfBytes(sender, size, id, t, ahead);
}

bool MavlinkPacketSequencer::copyOfDatagram(const Sender &sender, quint16 size, const Identity &id,
                                            qint64 t) const
{
    if (id.stamp != 0) {
        // A stamped datagram again: the same bytes under the same stamp.
        return sender.recent.anyWithBytes(id.bytes, size, t - DatagramCopyWindowMs,
                                          [&](const Recent &r) { return r.id.stamp == id.stamp; });
    }
    // The same datagram (it holds the same bytes), in sequence too.
    return sender.recent.anyWithDatagram(id.datagram, t - DatagramCopyWindowMs, [&](const Recent &r) {
        return r.size == size && r.id.bytes == id.bytes;
    });
}

bool MavlinkPacketSequencer::copyOfBytes(const Sender &sender, quint16 size, const Identity &id, qint64 t,
                                         quint8 ahead) const
{
    // Where the datagram tells, only a packet behind the count is a copy of
    // the same bytes (the device sent it twice): in sequence, or ahead after
    // a loss, a sender may repeat bytes of a round of the number before.
    // Otherwise in sequence the same bytes are a copy only of one of the
    // count in place.
    const bool inSequence = ahead == 0;
    if ((id.datagram != 0 || id.stamp != 0) && ahead <= 128) {
        return false;
    }
    return sender.recent.anyWithBytes(id.bytes, size, t - m_duplicateWindowMs, [&](const Recent &r) {
        return sentWithinWindow(r.id, id) && (!inSequence || r.count == sender.count);
    });
}

bool MavlinkPacketSequencer::sentWithinWindow(const Identity &earlier, const Identity &later) const
{
    // A stamp that did not move on (none, or a clock set back) says nothing.
    const quint32 step = later.stamp - earlier.stamp;
    if (earlier.stamp == 0 || later.stamp == 0 || step == 0 || step > 0x7FFFFFFFu) {
        return true;
    }
    return step < quint32(m_duplicateWindowMs);
}

void MavlinkPacketSequencer::remember(Sender &sender, const QByteArray &data, const Identity &id,
                                      qint64 arrived, qint64 t) const
{
    Recent recent;
    recent.at = arrived;
    recent.id = id;
    recent.size = sizeOf(data);
    recent.count = sender.count;
    sender.recent.add(recent, t, std::max(DatagramCopyWindowMs, m_duplicateWindowMs));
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
            countLate(); // a straggler; dropped
            return false;
        }
        *passedNumber = age >= m_duplicateWindowMs;
        return true;
    };
    // A copy of one of the late packets kept (the first of a new count
    // has not passed yet, and is not among the recent packets).
    const quint16 size = sizeOf(data);
    if (std::any_of(sender.lateRun.cbegin(), sender.lateRun.cend(), [&](const Held &kept) {
            return kept.id.bytes == id.bytes && kept.id.stamp == id.stamp && kept.id.datagram == id.datagram &&
                   sizeOf(kept.data) == size;
        })) {
        countCopy();
        return false;
    }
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
            dropLateRun(sender);
        }
    }
    if (sender.lateRun.size() >= MaxLateRun) {
        countLate();
        sender.lateRun.removeFirst();
    }
    sender.lateRun.append(Held{sequence, t, data, id, passedNumber});
    // More evidence than one late packet: a run of them, each under a
    // number the count has passed, or GiveUpAfter under numbers never seen.
    const auto passedInRun = std::count_if(sender.lateRun.cbegin(), sender.lateRun.cend(),
                                           [](const Held &late) { return late.passedNumber; });
    return passedInRun >= RestartEvidence || (unseen && ++sender.late >= GiveUpAfter);
}

quint8 MavlinkPacketSequencer::aheadOf(Sender &sender, quint8 sequence, qint64 t, Released &out)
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
    m_dropped = false;
    for (auto device = m_devices.begin(); device != m_devices.end(); ++device) {
        m_drops = &device->drops;
        for (Sender &sender : device->senders) {
            if (sender.held.isEmpty()) {
                continue;
            }
            Released out;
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
    m_drops = nullptr;
    if (next >= 0) {
        m_timer.start(int(qMax<qint64>(0, next - t)));
    }
    if (m_dropped && !m_dropsTimer.isActive()) {
        m_dropsTimer.start();
    }
    for (const auto &packet : qAsConst(released)) {
        emit sendMavlinkPacket(packet.first, packet.second);
    }
}

void MavlinkPacketSequencer::pass(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id,
                                  qint64 t, Released &out)
{
    sender.expected = quint8(sequence + 1);
    sender.fate[sequence] = Fate::Passed;
    if (id.stamp != 0) {
        sender.last[sequence] = {id.stamp, id.bytes};
        if (sender.newest == 0 || qint32(id.stamp - sender.newest) > 0) {
            sender.newest = id.stamp;
            if (sender.before != 0 && qint32(id.stamp - sender.before) >= 0) {
                sender.before = 0; // the new clock has passed the old one
            }
        }
        // Stamped further ahead of when it came than the soonest so far: the
        // clock as it stands now, less the path's time, as far as the
        // packets passed tell (one passed after it came, held back or kept,
        // tells less).
        if (sender.soonest == 0 || qint64(qint32(id.stamp - sender.soonest)) > t - sender.soonestAt) {
            sender.soonest = id.stamp;
            sender.soonestAt = t;
        }
    }
    out.append(data);
}

void MavlinkPacketSequencer::startAt(Sender &sender, quint8 sequence, const QByteArray &data,
                                     const Identity &id, qint64 arrived, Released &out)
{
    sender.fate.fill(Fate::Unknown);
    sender.first = sequence;
    sender.startedAt = arrived;
    sender.late = 0;
    sender.lateRun.clear();
    pass(sender, sequence, data, id, arrived, out);
}

void MavlinkPacketSequencer::restart(Sender &sender, qint64 t, Released &out)
{
    releaseAll(sender, t, out);
    const QVector<Held> run = sender.lateRun;
    ++sender.count;
    startAt(sender, run.first().sequence, run.first().data, run.first().id, t, out);
    remember(sender, run.first().data, run.first().id, run.first().since, t);
    for (int i = 1; i < run.size(); ++i) {
        const Held &late = run.at(i);
        // Numbers the run skipped were lost before the restart point came.
        countGivenUp(quint8(late.sequence - sender.expected));
        for (quint8 missing = sender.expected; missing != late.sequence; ++missing) {
            sender.fate[missing] = Fate::GivenUp;
            sender.fateAt[missing] = t;
            if (late.id.stamp != 0) {
                sender.last[missing] = {late.id.stamp, 0};
            }
        }
        pass(sender, late.sequence, late.data, late.id, t, out);
        remember(sender, late.data, late.id, late.since, t);
    }
}

void MavlinkPacketSequencer::release(Sender &sender, qint64 t, Released &out)
{
    // At most the packets held.
    for (int i = 0; i < sender.held.size();) {
        if (sender.held.at(i).sequence != sender.expected) {
            ++i;
            continue;
        }
        pass(sender, sender.expected, sender.held.at(i).data, sender.held.at(i).id, t, out);
        sender.held.remove(i);
        i = 0;
    }
}

void MavlinkPacketSequencer::skipToFirstHeld(Sender &sender, qint64 t, Released &out)
{
    if (sender.held.isEmpty()) {
        return;
    }
    const quint8 expected = sender.expected;
    const Held &next =
        *std::min_element(sender.held.cbegin(), sender.held.cend(), [expected](const Held &a, const Held &b) {
            return quint8(a.sequence - expected) < quint8(b.sequence - expected);
        });
    const quint8 first = next.sequence;
    // What was lost under a number was sent before the packet that passes
    // in its place.
    const quint32 stamp = next.id.stamp;
    for (quint8 missing = expected; missing != first; ++missing) {
        sender.fate[missing] = Fate::GivenUp;
        sender.fateAt[missing] = t;
        if (stamp != 0) {
            sender.last[missing] = {stamp, 0};
        }
    }
    countGivenUp(quint8(first - expected));
    sender.expected = first;
    release(sender, t, out);
}

void MavlinkPacketSequencer::releaseAll(Sender &sender, qint64 t, Released &out)
{
    while (!sender.held.isEmpty()) {
        skipToFirstHeld(sender, t, out);
    }
}

void MavlinkPacketSequencer::dropKept(const Sender &sender)
{
    // The late packets in a row are counted as late once dropped; those
    // kept as what may be the stream after a step of the cloud's clock are
    // late already for latePackets().
    countLate(quint64(sender.lateRun.size()));
    m_drops->late += quint64(sender.stale.size());
    m_dropped = m_dropped || !sender.stale.isEmpty();
}

void MavlinkPacketSequencer::evictOldest(Device &device, qint64 t, Released &out)
{
    const auto oldest = std::min_element(device.senders.begin(), device.senders.end(),
                                         [](const Sender &a, const Sender &b) { return a.heard < b.heard; });
    if (oldest != device.senders.end()) {
        releaseAll(*oldest, t, out);
        dropKept(*oldest);
        device.senders.erase(oldest);
    }
}

namespace {

QString count(quint64 n)
{
    return QLocale::c().toString(n);
}

// "3 dropped (2 late, 1 a copy), 4 missing given up"
QString dropsText(const MavlinkPacketSequencer::Drops &d)
{
    QStringList parts;
    if (d.dropped() > 0) {
        QStringList why;
        if (d.late > 0) {
            why << QStringLiteral("%1 too late to pass in order").arg(count(d.late));
        }
        if (d.copies > 0) {
            why << (d.copies == 1 ? QStringLiteral("1 a copy") : QStringLiteral("%1 copies").arg(count(d.copies)));
        }
        if (d.forgotten > 0) {
            why << QStringLiteral("%1 held back when the device's stream was reset").arg(count(d.forgotten));
        }
        parts << QStringLiteral("%1 that arrived dropped (%2)").arg(count(d.dropped()), why.join(QStringLiteral(", ")));
    }
    if (d.givenUp > 0) {
        parts << QStringLiteral("%1 missing given up").arg(count(d.givenUp));
    }
    return parts.join(QStringLiteral(", "));
}

// The same in short, for an episode in all: "3 dropped (2 late, 1 as a
// copy), 4 given up" (its own words, so that a reader who adds up the lines'
// counts of what is new does not count these again).
QString totalText(const MavlinkPacketSequencer::Drops &d)
{
    QStringList why;
    if (d.late > 0) {
        why << QStringLiteral("%1 late").arg(count(d.late));
    }
    if (d.copies > 0) {
        why << QStringLiteral("%1 as %2").arg(count(d.copies), d.copies == 1 ? QStringLiteral("a copy") : QStringLiteral("copies"));
    }
    if (d.forgotten > 0) {
        why << QStringLiteral("%1 at a reset").arg(count(d.forgotten));
    }
    QString text = QStringLiteral("%1 dropped").arg(count(d.dropped()));
    if (!why.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(why.join(QStringLiteral(", ")));
    }
    return text + QStringLiteral(", %1 given up").arg(count(d.givenUp));
}

MavlinkPacketSequencer::Drops since(const MavlinkPacketSequencer::Drops &now,
                                    const MavlinkPacketSequencer::Drops &then)
{
    return {now.late - then.late, now.copies - then.copies, now.givenUp - then.givenUp,
            now.forgotten - then.forgotten};
}

void say(const MavlinkPacketSequencer::Drops &d, const QString &line)
{
    // Only copies dropped: nothing of the device's was lost.
    if (d.late == 0 && d.givenUp == 0 && d.forgotten == 0) {
        qCInfo(lcSequencer).noquote() << line;
    } else {
        qCWarning(lcSequencer).noquote() << line;
    }
}

QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

void MavlinkPacketSequencer::tellDrops()
{
    if (!tellDropsNow()) {
        m_dropsTimer.stop();
    }
}

bool MavlinkPacketSequencer::tellDropsNow()
{
    const qint64 t = now();
    const auto at = tcpio::EpisodeCount::Clock::time_point(std::chrono::milliseconds(t));
    const qint64 reportMs = tcpio::EpisodeCount::DefaultQuiet.count();
    bool open = false;
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
        Device &device = *it;
        DropLog &log = device.log;
        const Drops fresh = since(device.drops, log.told);
        log.told = device.drops;
        const QString who = QStringLiteral("MAVLink of device %1: the packet sequencer").arg(QString::fromLatin1(it.key()));
        if (fresh != Drops() && log.episode.note(qint64(fresh.dropped() + fresh.givenUp), at)) {
            log.opened = since(device.drops, fresh);
            log.reported = device.drops;
            log.openedAt = t;
            log.reportedAt = t;
            say(fresh, QStringLiteral("%1: %2; more are counted until %3 s pass without one")
                           .arg(who, dropsText(fresh), secondsText(reportMs)));
        } else if (fresh != Drops() && t - log.reportedAt >= reportMs) {
            // Still going on: what came since the last line.
            const Drops more = since(device.drops, log.reported);
            say(more, QStringLiteral("%1, in the last %2 s: %3; going on")
                          .arg(who, secondsText(t - log.reportedAt), dropsText(more)));
            log.reported = device.drops;
            log.reportedAt = t;
        }
        endDrops(it.key(), log, device.drops, t, false);
        open = open || log.episode.isOpen();
    }
    return open;
}

void MavlinkPacketSequencer::endDrops(const QByteArray &cid, DropLog &log, const Drops &drops, qint64 t, bool now)
{
    const auto at = tcpio::EpisodeCount::Clock::time_point(std::chrono::milliseconds(t));
    const qint64 lastedMs = log.episode.lasted(at).count();
    if ((now ? log.episode.end() : log.episode.endIfQuiet(at)) == 0) {
        return;
    }
    // What no line told yet, and the episode's count in all.
    const Drops more = since(drops, log.reported);
    const Drops all = since(drops, log.opened);
    say(all, QStringLiteral("MAVLink of device %1: the packet sequencer, since its last line: %2; over %3 s in all: %4")
                 .arg(QString::fromLatin1(cid), more == Drops() ? QStringLiteral("nothing") : dropsText(more),
                      secondsText(lastedMs), totalText(all)));
    log.told = drops;
}
