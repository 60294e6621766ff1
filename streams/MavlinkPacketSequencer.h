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
//   a == 0         passes; expected moves on, then held packets that are
//                  next in line follow
//   1 <= a <= 128  early: held back. The missing packets before the first
//                  held one are given up once GiveUpAfter packets are held
//                  or the first of them has waited the wait limit; expected
//                  then moves to the first held packet and the run from it
//                  passes. A loss costs the lost packets and at most the
//                  wait, never the packets that did arrive.
//   a > 128        behind by 1..127: never passed, since a packet after it
//                  has passed. What it is, the sender's recent numbers tell
//                  (each remembers whether it passed, with a hash of its
//                  bytes, or was given up):
//                  - passed with the same bytes that arrived within the
//                    duplicate window: a copy the path made; dropped
//                  - given up: a straggler; dropped
//                  - passed with other bytes, or with the same bytes
//                    longer ago than the duplicate window: the sender has
//                    restarted its count (a component that sends only
//                    HEARTBEATs repeats its earlier bytes number for
//                    number), and this is its new packet: what is held
//                    passes, and the sequence starts afresh at the packet,
//                    at once
//                  - not seen (before the sender's first packet, or since
//                    a restart): dropped. Up to StragglerReach before that
//                    first packet it was sent before it; further back,
//                    GiveUpAfter of these in a row are taken as a restart
//                    (or a loss of more than half the sequence space),
//                    followed from the last of them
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
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVarLengthArray>
#include <QVector>

#include <array>
#include <functional>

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
    // How long after a packet arrived the same bytes under its number are
    // taken for a copy, in ms. A copy the path makes comes within its
    // reordering (tens of ms); half a second covers that ten times over and
    // stays well below the time a sender takes to come round to a number
    // again when it repeats a short cycle of packets after a restart.
    static constexpr int DefaultDuplicateWindowMs = 500;

    explicit MavlinkPacketSequencer(QObject *parent = nullptr);
    ~MavlinkPacketSequencer() override;

    // The sequence byte of the first packet in data (MAVLink 1: byte 2,
    // MAVLink 2: byte 4); 0 for data that does not start with a header.
    static quint8 packetSequence(const QByteArray &data);

    // Forgets the device: its next packet of each sender passes as a first.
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

public slots:
    // One cloud message of one device (one packet, or several as the device
    // cut them; only the first is looked at).
    void recvMavlinkPacket(QByteArray trmlCID, QByteArray data);
    // Gives up the missing packets whose wait is over and lets the packets
    // held behind them pass; the sequencer's timer calls it.
    void releaseOverdue();

signals:
    // A packet released in order.
    void sendMavlinkPacket(QByteArray trmlCID, QByteArray data);

private:
    struct Held
    {
        quint8 sequence = 0;
        qint64 since = 0; // when it arrived, on the clock
        QByteArray data;
    };
    // What became of a number the sender's sequence has moved past.
    enum class Fate : quint8
    {
        Unknown, // not seen: before the sender's first packet, or since a restart
        GivenUp,
        Passed,
    };
    struct Sender
    {
        quint8 expected = 0;
        // The number the sequence started from.
        quint8 first = 0;
        // Late packets in a row whose numbers the sender was not seen to use.
        int late = 0;
        // When it was last heard from, in the device's packet count.
        quint64 heard = 0;
        // Packets held back in the order they came, fewer than GiveUpAfter
        // between packets.
        QVarLengthArray<Held, GiveUpAfter> held;
        // By sequence number, for the numbers behind expected.
        std::array<Fate, 256> fate{};
        std::array<uint, 256> passedHash{};
        // When the packet that passed arrived, on the clock.
        std::array<qint64, 256> passedAt{};
    };
    struct Device
    {
        QHash<quint16, Sender> senders;
        quint64 packets = 0;
    };

    qint64 now() const;
    // Passes a packet at expected; it arrived at `arrived` on the clock.
    static void pass(Sender &sender, quint8 sequence, const QByteArray &data, qint64 arrived,
                     QVector<QByteArray> &out);
    // Starts the sequence afresh at a packet, which passes.
    static void startAt(Sender &sender, quint8 sequence, const QByteArray &data, qint64 arrived,
                        QVector<QByteArray> &out);
    // (sequence - expected) mod 256, once the gaps a packet shows lost are
    // given up.
    static quint8 aheadOf(Sender &sender, quint8 sequence, QVector<QByteArray> &out);
    // Moves the packets that are next in line from the held ones to out.
    static void release(Sender &sender, QVector<QByteArray> &out);
    // Gives up the missing packets before the first held one.
    static void skipToFirstHeld(Sender &sender, QVector<QByteArray> &out);
    // Every held packet, in sequence order.
    static void releaseAll(Sender &sender, QVector<QByteArray> &out);
    // Makes room for a new sender in a full device.
    static void evictOldest(Device &device, QVector<QByteArray> &out);

    // Device CID -> (system id << 8 | component id) -> sequence state.
    QHash<QByteArray, Device> m_devices;
    Gate m_gate;
    Clock m_clock;
    QElapsedTimer m_monotonic;
    // A child, so that it follows the sequencer into its thread.
    QTimer m_timer{this};
    int m_waitLimitMs = DefaultWaitLimitMs;
    int m_duplicateWindowMs = DefaultDuplicateWindowMs;
};
