#pragma once
// Puts a device's MAVLink packets back in sequence. The cloud's datagram path
// may reorder them; each MAVLink sender (system id, component id) numbers
// its packets 0..255 in a space of its own, so the order is kept per sender
// within a device (an autopilot and a gimbal on one device do not hold each
// other up).
//
// Per sender, with `expected` the sequence number that may pass next and
// a = (s - expected) mod 256 for a packet numbered s:
//
//   first, where the cloud datagram carries the cloud's time stamp: a
//                  packet sent before what has passed is dropped, as a
//                  copy or counted as late (latePackets()), whatever its
//                  number: stamped older than the newest packet passed by
//                  more than the path reorders (the wait limit), or before
//                  the last packet passed under its number (or in the same
//                  ms with the same bytes: that one again), or no later
//                  than the packet that passed in place of its number, if
//                  that was given up. The number alone cannot
//                  tell: at 1,000 packets a second it comes round in a
//                  quarter second, so a copy of a lost datagram held up
//                  for longer lands ahead of expected, at it or behind it
//                  alike. A late packet never moves the sequence back nor
//                  costs the packets after it; a restarted sender's
//                  packets are stamped anew and pass these checks.
//                  Where the cloud's clock was set back, its stamps all
//                  look late, older than the newest passed by more than
//                  the wait limit. Such packets (not those sent before
//                  one passed under their number: a round of the number
//                  is 26 ms at 10,000 a second) a little past where the
//                  stream stands (expected, or after the packets held
//                  back; at most StaleReach past it, at most MaxStale of
//                  them) are kept a while as what may be the stream
//                  itself: once GiveUpAfter of them, under numbers of their
//                  own, the first at most GiveUpAfter past where it stands
//                  and each at most MostRunStep past the one before, were
//                  sent in the order of their numbers and as far apart as
//                  they came (within the duplicate window: one clock, one
//                  path), they are followed, in order, as any packets that
//                  came now would be (a gap between them, or before the
//                  first, given up as the wait gives one up), and the
//                  stamps count afresh from them. A clock set back a
//                  little more than the wait limit makes the first packets
//                  after the step look late and the next ones not: the
//                  kept ones that went the same way as the first of these
//                  (within the wait limit) pass before it. A copy of a
//                  packet kept is a copy, and leaves what is kept as it
//                  was; a packet that passes meanwhile drops those whose
//                  numbers it passed. A copy of a lost datagram held up
//                  past the wait seldom lands near where the stream stands
//                  and seldom agrees with it; copies of every datagram
//                  held up past the datagram copy window after the stream
//                  has ended would (they are a stream of their own). Until
//                  the new clock has passed the old one's last stamp, a
//                  packet stamped later than the new clock can have
//                  reached and no later than that last stamp was sent
//                  before the step: late as well, as is a packet of a
//                  sender that restarted its count at the moment the clock
//                  was set back until its number comes near the old count
//                  again. The new clock's reach is read from the packet
//                  passed since the step that came soonest after its stamp,
//                  plus the time since it came and the wait limit: a packet
//                  the sender or the path held up after stamping it (a busy
//                  machine) tells the clock later than it was, and would
//                  make every packet after it look ahead of the clock.
//   then, whatever the number did meanwhile: a copy the path made is
//                  dropped. The 8-bit number comes round in a quarter
//                  second at 1,000 packets a second, so the number alone
//                  cannot tell a copy from new data; each sender keeps a
//                  hash of every packet it sent within the copy windows
//                  below, whatever its rate (RecentPackets). A copy is the
//                  same MAVLink bytes within the
//                  duplicate window, except at a == 0: there only the same
//                  bytes as one since the sender's last restart (a
//                  restarted sender repeats its bytes), and, where the
//                  cloud datagram a packet came in is known
//                  (recvMavlinkDatagram), only behind the count (a > 128):
//                  a steady stream may repeat a packet's bytes under its
//                  number a round later, also just after a loss. Where
//                  both datagrams carry the sender's time stamp, the
//                  window is also measured on it: a packet is a copy only
//                  if it came within the window on this process's clock
//                  and was sent within it, so a hold-up of this process
//                  (a busy machine) that brings a looping sender's rounds
//                  in together makes none of them copies. Where
//                  the datagram is known, the same datagram byte for byte
//                  within the datagram copy window is a copy as well: the
//                  cloud numbers and stamps each datagram it sends, so only
//                  a copy the path made repeats one, however late (for a
//                  stamped datagram: the same MAVLink bytes under the same
//                  stamp, not looked for at a == 0 where the stamp does not
//                  call it late).
//   a == 0         passes; expected moves on, then held packets that are
//                  next in line follow
//   1 <= a <= 128  early: held back. The missing packets before the first
//                  held one are given up once GiveUpAfter packets are held
//                  or the first of them has waited the wait limit; expected
//                  then moves to the first held packet and the run from it
//                  passes. A loss costs the lost packets and at most the
//                  wait. What it costs besides: a packet the path holds
//                  back longer than that (five later packets, 5 ms at
//                  1,000 a second, or the wait limit) has been given up
//                  when it comes, and is dropped as late: reordering
//                  deeper than GiveUpAfter packets costs the packets that
//                  came out of order, though they arrived (a tenth of the
//                  datagrams held back 5-50 ms at 1,000 a second, or 2-5
//                  ms at 10,000, costs about a tenth of the packets). Each
//                  is counted and told (see below).
//   a > 128        behind by 1..127: never passed in this count, since a
//                  packet after it has passed. It waits with the late
//                  packets in a row (numbers rising, no packet of the count
//                  in place between them) for what follows: a packet that
//                  goes on with the count drops them, as stragglers or
//                  copies the memory no longer holds (a copy of one of them
//                  is a copy). What the sender's
//                  recent packets tell of it:
//                  - passed (with other bytes, or longer ago than the
//                    copy window: it is no copy): the sender may have
//                    restarted its count (a component that sends only
//                    HEARTBEATs repeats its earlier bytes number for
//                    number); RestartEvidence of these in a row are its
//                    new count, one alone is not (a straggler of a round
//                    before, or a copy held up longer than it is
//                    remembered, would otherwise turn the sequence back)
//                  - given up, or not seen and up to StragglerReach
//                    before the number the count started from (sent before
//                    that first packet): a straggler, dropped, while that
//                    is recent (within the wait limit: the path reorders
//                    within it); once it is a duplicate window old it
//                    counts as one passed
//                  - not seen, further back: GiveUpAfter of these in a row
//                    are taken as a restart (or a loss of more than half
//                    the sequence space)
//                  On a restart what is held passes, and the sequence
//                  starts afresh at the restart point: the first of the
//                  late packets in a row (at most MaxLateRun), which pass
//                  in order. A sender that loops over a capture is
//                  followed from the start of its loop, whatever its
//                  number did before.
//                  A packet numbered just after held ones (at most
//                  GiveUpAfter on) continues them instead: the gap before
//                  them is given up and it is placed again.
//
// The first packet of a sender passes and sets expected. A device keeps at
// most MaxSendersPerDevice senders: a new one takes the place of the one
// heard from longest ago (whose held packets pass first), so a device that
// makes up sender ids cannot grow the state. Packets of devices that are not
// being watched are dropped: by default those the MAVLink watcher holds no
// start request for (the watcher lives in the GUI thread), or as a gate set
// with setGate() says. Data that does not start with a whole MAVLink header
// has no sequence and passes at once.
//
// Every packet dropped (late, a copy, or held back when the device was
// reset) and every missing one given up is counted per device (drops()),
// and said in the log in episodes
// (tcpio::EpisodeCount): the first drops of a device as they are told (the
// drop timer looks every DropsTellMs), the count every EpisodeCount quiet
// time while they go on, and the whole episode's once none came for that
// long. A warning where packets were lost to the sequence (late or given
// up), information where only copies were dropped.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVarLengthArray>
#include <QVector>

#include "EpisodeCount.h"

#include <array>
#include <functional>
#include <vector>

class MavlinkPacketSequencer : public QObject
{
    Q_OBJECT
public:
    // Packets held back, or late ones in a row, before the sequence moves on.
    static constexpr int GiveUpAfter = 5;
    // How long a missing packet is waited for once a later one is held, in
    // ms: reordering on the cloud's path stays well inside it.
    static constexpr int DefaultWaitLimitMs = 50;
    // How far before the number a sender's sequence started from (its first
    // packet, or its restart) a packet not seen is taken for one that was
    // sent before it and came late.
    static constexpr int StragglerReach = 16;
    // Senders a device keeps state for; see above.
    static constexpr int MaxSendersPerDevice = 32;
    // How long after a packet arrived the same MAVLink bytes are taken for
    // a copy (where the datagram is not known), and how long after a number
    // was given up a packet under it is taken for a straggler, in ms. A copy
    // the path makes comes within its reordering (tens of ms), or behind a
    // hold-up of the path (a few hundred ms); half a second covers both. A
    // sender that repeats a cycle of packets byte for byte more often than
    // this is taken for copies.
    static constexpr int DefaultDuplicateWindowMs = 500;
    // How long after a datagram arrived the same datagram, byte for byte, is
    // taken for a copy, in ms. The cloud numbers and stamps each datagram it
    // sends, so only a copy repeats one; the window bounds how long a copy
    // is looked for (a path that holds a copy up for seconds), and ends the
    // wait of a cloud that would number and stamp nothing.
    static constexpr int DatagramCopyWindowMs = 2000;
    // Packets of a sender whose hashes are kept for the copy check, at
    // most: the copy windows' worth at up to 10,240 packets a second (a
    // faster sender's copies are known within its last 20,480 packets).
    // 32 bytes a place and 8 a bucket of the look-up, the places doubled
    // as the rate asks: 80 KiB a sender at 1,000 packets a second, 320 KiB
    // at 4,000, 768 KiB at 10,000 and above (24 MiB for a device whose
    // MaxSendersPerDevice senders all send so fast).
    static constexpr int MaxRecent = 20480;
    // Late packets in a row under numbers the count has passed that are
    // taken for the sender's new count: more than one.
    static constexpr int RestartEvidence = 2;
    // Late packets in a row kept to pass with a restart, at most: a looping
    // sender's loop up to this long is followed from its start at once,
    // a longer one from its start at its next round.
    static constexpr int MaxLateRun = 32;
    // Late packets of a sender kept at most as what may be its stream after
    // the cloud's clock was set back (see above), and how far past where
    // the stream stands one may be: the path may reorder the packets at the
    // step as anywhere.
    static constexpr int MaxStale = StragglerReach;
    static constexpr int StaleReach = 2 * MaxStale;
    // The most a number of that stream may be past the one before it.
    static constexpr int MostRunStep = 3;
    // How often the drop timer tells the devices' drops while they go on,
    // in ms.
    static constexpr int DropsTellMs = 1000;

    explicit MavlinkPacketSequencer(QObject *parent = nullptr);
    ~MavlinkPacketSequencer() override;

    // The sequence byte of the first packet in data (MAVLink 1: byte 2,
    // MAVLink 2: byte 4); 0 for data that does not start with a header.
    static quint8 packetSequence(const QByteArray &data);

    // Forgets the device: its next packet of each sender passes as a first.
    // What it held back is dropped, and counted (drops()).
    void resetDevice(const QByteArray &cid);

    // Whether a device's packets may pass, asked in the sequencer's thread
    // for each one; a sequencer in another thread than the watcher's needs
    // one. An empty gate restores the watcher's.
    using Gate = std::function<bool(const QByteArray &cid)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }

    // The wait for a missing packet, in ms (0: only GiveUpAfter held packets
    // give it up).
    void setWaitLimit(int ms) { m_waitLimitMs = ms; }
    int waitLimit() const { return m_waitLimitMs; }
    // The duplicate window, in ms.
    void setDuplicateWindow(int ms) { m_duplicateWindowMs = ms; }
    int duplicateWindow() const { return m_duplicateWindowMs; }
    // The time the waits are measured in, in ms from any fixed point; by
    // default a monotonic clock. A caller with a clock of its own calls
    // releaseOverdue() as its time moves: the sequencer's timer runs on the
    // monotonic clock.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // What the copy check holds now over every device's senders, in bytes
    // (see MaxRecent).
    qint64 copyCheckBytes() const;
    // Packets dropped so far because they came too late to pass in order
    // (behind what has passed, and no copy of a packet that passed).
    quint64 latePackets() const { return m_late; }
    // What the sequencer dropped or gave up of a device's packets so far
    // (asked in the sequencer's thread; kept over resetDevice(): the counts
    // are the device's, not its state's). A late packet kept as what may be
    // the stream after a step of the cloud's clock (see above) is counted
    // once it is dropped.
    struct Drops
    {
        quint64 late = 0;    // arrived, and dropped: too late to pass in order
        quint64 copies = 0;  // arrived, and dropped: a copy of one that did
        quint64 givenUp = 0; // missing numbers given up (lost, or late to come)
        quint64 forgotten = 0; // arrived, held back, and forgotten by resetDevice()
        quint64 dropped() const { return late + copies + forgotten; }
        bool operator==(const Drops &o) const
        {
            return late == o.late && copies == o.copies && givenUp == o.givenUp && forgotten == o.forgotten;
        }
        bool operator!=(const Drops &o) const { return !(*this == o); }
    };
    Drops drops(const QByteArray &cid) const;
    // Whether the log has more to say of the device's drops: some not told
    // yet, or an episode not over.
    bool dropsUntold(const QByteArray &cid) const;

public slots:
    // One cloud message of one device (one packet, or several as the device
    // cut them; only the first is looked at).
    void recvMavlinkPacket(QByteArray trmlCID, QByteArray data);
    // The same, with the cloud datagram it came in, whole, as the link
    // opened it (empty: not known), by which copies are told, and the
    // datagram's time stamp (ms on the sender's clock; 0: none).
    void recvMavlinkDatagram(QByteArray trmlCID, QByteArray data, QByteArray datagram, quint64 stamp = 0);
    // Gives up the missing packets whose wait is over and lets the packets
    // held behind them pass; the sequencer's timer calls it.
    void releaseOverdue();
    // Tells the devices' drops in the log as their episodes go (see
    // above); the drop timer calls it while an episode is open, and a
    // caller with a clock of its own as its time moves.
    void tellDrops();

signals:
    // A packet released in order.
    void sendMavlinkPacket(QByteArray trmlCID, QByteArray data);

private:
    // Packets released by one call, in order: most calls release one, and
    // no allocation is made for them.
    using Released = QVarLengthArray<QByteArray, 8>;
    // What a packet's copies are known by: hashes of its MAVLink bytes and
    // of the cloud datagram it came in (0: not known), and the datagram's
    // time stamp, ms modulo 2^32 (0: not known; the windows it is compared
    // in are far shorter than its turn).
    struct Identity
    {
        uint bytes = 0;
        uint datagram = 0;
        quint32 stamp = 0;
    };
    struct Held
    {
        quint8 sequence = 0;
        qint64 since = 0; // when it arrived, on the clock
        QByteArray data;
        Identity id;
        // A late one under a number the count has passed (see RestartEvidence).
        bool passedNumber = false;
    };
    // What became of a number the sender's sequence has moved past.
    enum class Fate : quint8
    {
        Unknown, // not seen: before the sender's first packet, or since a restart
        GivenUp,
        Passed,
    };
    // A packet the sender sent, for the copy check.
    struct Recent
    {
        qint64 at = 0; // when it arrived, on the clock
        Identity id;
        // The packet before it in the chain of its bytes' bucket and in
        // that of its datagram's (RecentPackets positions).
        quint32 previousBytes = 0;
        quint32 previousDatagram = 0;
        quint16 size = 0;  // its size, at most 65535
        quint16 count = 0; // the sender's count it came in (Sender::count)
    };
    // A sender's packets of the last copy windows, in the order they came
    // (so their arrival times rise), whatever the sender's rate: a ring
    // that grows, rather than forget a packet younger than the window, up
    // to MaxRecent. A copy is looked up by its bytes or its datagram: each
    // packet is chained to the one before it in the same bucket of either
    // hash, and a look-up reads its chain back to the window's start.
    //
    //   position  n for the n-th packet noted (1, 2, 3 ...; 0 is none),
    //             kept at (n - 1) mod capacity while it is among the last
    //             `stored`. A link holds a position's low 32 bits; it is
    //             followed while its age (written - link, mod 2^32) is
    //             below `stored` and above the age of the packet it was
    //             read from, so a walk only goes back and always ends.
    class RecentPackets
    {
    public:
        // Notes a packet; one younger than keepMs on the clock at `now` is
        // not forgotten for it while the ring may grow.
        void add(Recent recent, qint64 now, qint64 keepMs);
        // Whether a packet with these bytes (hash and size), or this
        // datagram (hash), that arrived after `since` makes `match` true;
        // newest first.
        template<typename Match>
        bool anyWithBytes(uint bytes, quint16 size, qint64 since, const Match &match) const;
        template<typename Match> bool anyWithDatagram(uint datagram, qint64 since, const Match &match) const;
        // What it holds, in bytes.
        qint64 bytes() const;

    private:
        static quint32 bytesKey(uint bytes, quint16 size);
        quint32 bucketOf(quint32 key) const;
        const Recent &atAge(quint32 age) const;
        template<typename Match>
        bool walk(quint32 link, quint32 Recent::*previous, qint64 since, const Match &match) const;
        // Chains every stored packet afresh (after the ring grew).
        void relink();

        std::vector<Recent> m_ring;
        // Bucket (a power of two of them) -> position of its latest packet.
        std::vector<quint32> m_byBytes;
        std::vector<quint32> m_byDatagram;
        quint64 m_written = 0;
        quint32 m_stored = 0;
        int m_shift = 32; // 32 - log2(buckets)
    };
    struct Sender
    {
        quint8 expected = 0;
        // The number the sequence started from, and when.
        quint8 first = 0;
        qint64 startedAt = 0;
        // Restarts so far: a packet in sequence is a copy only of one of
        // the count in place (a restarted sender may repeat its bytes).
        quint16 count = 0;
        // Late packets in a row whose numbers the sender was not seen to use.
        int late = 0;
        // When it was last heard from, in the device's packet count.
        quint64 heard = 0;
        // Packets held back in the order they came, fewer than GiveUpAfter
        // between packets.
        QVarLengthArray<Held, GiveUpAfter> held;
        // The late packets in a row, in rising numbers, that may be the
        // start of a new count (at most MaxLateRun): they pass when it is
        // taken for one, and are dropped when the count in place goes on.
        QVector<Held> lateRun;
        // By sequence number, for the numbers behind expected, and since
        // when (for a number given up).
        std::array<Fate, 256> fate{};
        std::array<qint64, 256> fateAt{};
        // Cloud time stamps (0: none): of the newest packet passed, and
        // by sequence number of the last one passed under it with the hash
        // of its bytes (or, for a number given up, the stamp of the packet
        // that passed in its place, bytes 0; a packet's own hash 0 counts
        // as the same); kept over the sender's restarts, as the cloud's
        // clock runs on.
        quint32 newest = 0;
        // Once a stream whose cloud clock was set back is followed, the
        // newest stamp before that until the new clock has passed it (0:
        // none), and of the packets passed since, the stamp of the one that
        // came soonest after it (0: none) and when it came, on the clock.
        quint32 before = 0;
        quint32 soonest = 0;
        qint64 soonestAt = 0;
        struct Last
        {
            quint32 stamp = 0;
            uint bytes = 0;
        };
        std::array<Last, 256> last{};
        // Late packets a little past where the stream stands, in the order
        // they came: the stream itself, where the cloud's clock was set
        // back (see above).
        QVarLengthArray<Held, MaxStale> stale;
        RecentPackets recent;
    };
    // A device's drops as the log tells them.
    struct DropLog
    {
        tcpio::EpisodeCount episode;
        Drops told;      // the counts at the last look
        Drops opened;    // the counts when the episode opened
        Drops reported;  // the counts at its last line
        qint64 openedAt = 0;
        qint64 reportedAt = 0;
    };
    struct Device
    {
        QHash<quint16, Sender> senders;
        quint64 packets = 0;
        Drops drops;
        DropLog log;
    };

    qint64 now() const;
    void receive(const QByteArray &trmlCID, const QByteArray &data, const QByteArray &datagram, quint64 stamp);
    // Whether the packet is a copy of one of the sender's that arrived
    // within the window (see above); `ahead`: a: of the same datagram, or
    // of the same MAVLink bytes.
    bool isCopy(const Sender &sender, const QByteArray &data, const Identity &id, qint64 t,
                quint8 ahead) const;
    bool copyOfDatagram(const Sender &sender, quint16 size, const Identity &id, qint64 t) const;
    bool copyOfBytes(const Sender &sender, quint16 size, const Identity &id, qint64 t, quint8 ahead) const;
    // Whether the cloud's stamp shows the packet sent before what passed.
    enum class Lateness
    {
        None,
        // Stamped more than the wait limit before the newest packet passed:
        // late, or the stream itself after a step back of the cloud's clock.
        BehindNewest,
        // Sent before a packet that passed under its number, or before a
        // step of the cloud's clock that the stream was followed across.
        Other,
    };
    Lateness stampedLate(const Sender &sender, quint8 sequence, const Identity &id, qint64 t) const;
    // A packet the stamps call late: dropped, or kept with the late ones
    // near expected, which are followed once enough of them agree.
    void late(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id, qint64 t,
              Released &out);
    // Whether the packet is a copy of a late one kept (the same bytes under
    // the same stamp).
    static bool copyOfStale(const Sender &sender, quint16 size, const Identity &id);
    // Drops the kept late packets whose numbers the count has passed.
    void pruneStale(Sender &sender);
    // Passes the kept late packets that a packet not late, ahead of
    // expected, shows to be of its stream.
    void confirmStale(Sender &sender, const Held &next, Released &out);
    // Whether two late packets may be of one stream: numbers of their own,
    // sent as far apart as they came, within the duplicate window.
    bool agree(const Held &a, const Held &b) const;
    // What is neither a copy nor late: passed, held back, or taken as late
    // by its number.
    void place(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id, qint64 t,
               Released &out);
    // Drops the late packets kept in a row, counted as late.
    void dropLateRun(Sender &sender);
    // Whether two packets' datagrams were sent within the duplicate window,
    // as far as their time stamps tell.
    bool sentWithinWindow(const Identity &earlier, const Identity &later) const;
    // Notes a packet of the sender's count for the copy check.
    void remember(Sender &sender, const QByteArray &data, const Identity &id, qint64 arrived, qint64 t) const;
    // Whether a packet behind expected, which is no copy, shows that the
    // sender counts afresh; late packets in a row are kept to pass with it.
    bool restartedAt(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id, qint64 t);
    // Passes a packet at expected.
    static void pass(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id, qint64 t,
                     Released &out);
    // Starts the sequence afresh at a packet, which passes.
    static void startAt(Sender &sender, quint8 sequence, const QByteArray &data, const Identity &id,
                        qint64 arrived, Released &out);
    // Starts a new count at the first of the sender's kept late packets,
    // which pass in order (after what was held of the count before).
    void restart(Sender &sender, qint64 t, Released &out);
    // (sequence - expected) mod 256, once the gaps a packet shows lost are
    // given up.
    quint8 aheadOf(Sender &sender, quint8 sequence, qint64 t, Released &out);
    // Moves the packets that are next in line from the held ones to out.
    static void release(Sender &sender, qint64 t, Released &out);
    // Gives up the missing packets before the first held one.
    void skipToFirstHeld(Sender &sender, qint64 t, Released &out);
    // Every held packet, in sequence order.
    void releaseAll(Sender &sender, qint64 t, Released &out);
    // Counts the late packets a sender keeps as dropped, as it is forgotten.
    void dropKept(const Sender &sender);
    // Makes room for a new sender in a full device.
    void evictOldest(Device &device, qint64 t, Released &out);

    // Device CID -> (system id << 8 | component id) -> sequence state.
    QHash<QByteArray, Device> m_devices;
    Gate m_gate;
    Clock m_clock;
    QElapsedTimer m_monotonic;
    // A child, so that it follows the sequencer into its thread.
    QTimer m_timer{this};
    int m_waitLimitMs = DefaultWaitLimitMs;
    int m_duplicateWindowMs = DefaultDuplicateWindowMs;
    quint64 m_late = 0;
    // The counts of the device whose packets are being handled, and
    // whether they grew (the drop timer then runs).
    Drops *m_drops = nullptr;
    bool m_dropped = false;
    void countLate(quint64 n = 1)
    {
        m_late += n;
        m_drops->late += n;
        m_dropped = true;
    }
    void countCopy()
    {
        ++m_drops->copies;
        m_dropped = true;
    }
    void countGivenUp(quint64 n)
    {
        m_drops->givenUp += n;
        m_dropped = m_dropped || n > 0;
    }
    // Ends the device's drop episode, saying it, when none came for the
    // quiet time (or at once: `now`).
    static void endDrops(const QByteArray &cid, DropLog &log, const Drops &drops, qint64 t, bool now);
    // tellDrops() but the timer: whether an episode is still open.
    bool tellDropsNow();
    QTimer m_dropsTimer{this};
};
