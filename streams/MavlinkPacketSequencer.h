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
//   a == 0         passes; expected moves on, then stored packets that are
//                  next in line follow
//   1 <= a <= 128  early: held back in its slot; after GiveUpAfter held
//                  packets the missing one is given up (expected + 1)
//   a > 128        late or a duplicate (behind by 1..127): dropped, never
//                  released out of order; after GiveUpAfter of these in a
//                  row the sender has restarted its count, and the sequence
//                  starts afresh at the packet
//
// The first packet of a sender passes and sets expected. Packets of devices
// that are not being watched are dropped: by default those the MAVLink
// watcher holds no start request for (the watcher lives in the GUI thread),
// or as a gate set with setGate() says. Data that does not start with a whole
// MAVLink header has no sequence and passes at once.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QVector>

#include <functional>

class MavlinkPacketSequencer : public QObject
{
    Q_OBJECT
public:
    // Packets held back, or late ones in a row, before the sequence moves on.
    static constexpr int GiveUpAfter = 5;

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

public slots:
    // One cloud message of one device (one packet, or several as the device
    // cut them; only the first is looked at).
    void recvMavlinkPacket(QByteArray trmlCID, QByteArray data);

signals:
    // A packet released in order.
    void sendMavlinkPacket(QByteArray trmlCID, QByteArray data);

private:
    struct Sender;
    // Moves the packets that are next in line from their slots to out.
    static void release(Sender &sender, QVector<QByteArray> &out);

    // Device CID -> (system id << 8 | component id) -> sequence state.
    QHash<QByteArray, QHash<quint16, Sender *>> m_devices;
    Gate m_gate;
};
