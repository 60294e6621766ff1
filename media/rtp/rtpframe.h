#pragma once

#include "rtppacket.h"

#include <functional>
#include <list>
#include <vector>

// Milliseconds of a monotonic clock, from any fixed point. The frames, the
// loss control and the controller read time through one of these (the same
// one for all of a controller, so that their times compare), and tests can
// drive it. Every time they keep is measured against another of them
// (waits, time limits, ages), never read as a date: a step of the wall
// clock (NTP, a user setting the time) must neither keep a frame waiting
// for ever nor give up every waiting frame at once.
using RTPClock = std::function<qint64()>;
// The system's monotonic clock (from its boot, here), in milliseconds.
qint64 rtpMonotonicClockMs();

// Serial-number order with wrap-around (RFC 1982): on b bits, x is after y
// when (x - y) mod 2^b lies in 1 .. 2^(b-1) - 1, or equals 2^(b-1) with x > y.
inline bool rtpSerialAfter16(quint16 x, quint16 y)
{
    const quint16 d = static_cast<quint16>(x - y);
    return (d > 0 && d < 0x8000) || (d == 0x8000 && x > y);
}

inline bool rtpSerialAfter32(quint32 x, quint32 y)
{
    const quint32 d = x - y;
    return (d > 0 && d < 0x80000000u) || (d == 0x80000000u && x > y);
}

class RTPFrame;

// Optional observer of RTPFrameController::input.
class RTPFrameObserver
{
public:
    virtual ~RTPFrameObserver() = default;
    virtual void frameCreated(RTPFrame *frame, const RTPPacket &packet) = 0;
    virtual void frameCompleted(RTPFrame *frame, const RTPPacket &packet) = 0;
    virtual void packetAdded(RTPFrame *frame, const RTPPacket &packet) = 0;
};

// One frame: the packets sharing an RTP timestamp. Its bytes are Annex-B.
//
// A plain object, not a QObject: a stream makes thirty frames a second per
// channel, and the controller that makes them keeps each one after it is
// emitted or given up and reuses it, with its packet storage, for a later
// timestamp (see RTPFrameController). Receivers borrow a frame for the
// duration of the call that hands it to them.
class RTPFrame
{
public:
    enum State
    {
        Assembling = 0,
        Complete = 1
    };

    // What frameType() answers.
    enum FrameType
    {
        UnknownFrame = 0,
        OtherFrame = 1,
        KeyFrame = 2
    };

    // `createdTime` < 0 takes the monotonic clock.
    explicit RTPFrame(quint32 timestamp, qint64 createdTime = -1);
    virtual ~RTPFrame();
    RTPFrame(const RTPFrame &) = delete;
    RTPFrame &operator=(const RTPFrame &) = delete;

    // Empties the frame for the packets of another timestamp, as a frame
    // newly made for it would be, keeping the storage it has grown.
    virtual void reset(quint32 timestamp, qint64 createdTime);

    qint32 state = Assembling;
    quint32 timestamp;
    // ms on the controller's clock (RTPClock, monotonic): when the first
    // packet came and when the frame was seen complete.
    qint64 createdTime;
    qint64 completedTime = 0;

    virtual bool addPacket(const RTPPacket &packet) = 0;
    virtual QByteArray data() = 0;
    virtual int nalHeader() = 0;
    virtual int packetCount() = 0;
    virtual int appendData(QByteArray &out) = 0;
    // A FrameType.
    virtual int frameType() = 0;
};

using RTPFrameList = std::list<RTPFrame *>;

class RTPSingleNalUnitFrame : public RTPFrame
{
public:
    using RTPFrame::RTPFrame;

    void reset(quint32 timestamp, qint64 createdTime) override;
    bool addPacket(const RTPPacket &packet) override;
    QByteArray data() override;
    int nalHeader() override;
    int packetCount() override;
    int appendData(QByteArray &out) override;
    int frameType() override;

protected:
    RTPPacket m_packet;
};

class H265RTPSingleNalUnitFrame : public RTPSingleNalUnitFrame
{
public:
    using RTPSingleNalUnitFrame::RTPSingleNalUnitFrame;
    int frameType() override;
};

// A frame of several packets kept in sequence order.
class RTPFragmentationUnitFrame : public RTPFrame
{
public:
    using RTPFrame::RTPFrame;

    void reset(quint32 timestamp, qint64 createdTime) override;
    bool addPacket(const RTPPacket &packet) override;
    QByteArray data() override;
    int nalHeader() override;
    int packetCount() override;
    int appendData(QByteArray &out) override;
    int frameType() override;

    const std::vector<RTPPacket> &packets() const { return m_packets; }

    virtual void checkComplete();

protected:
    // Its capacity outlives the frame's timestamp: a reused frame takes a
    // picture's packets without allocating.
    std::vector<RTPPacket> m_packets;
    qint32 m_firstFragment = 0;
    qint32 m_lastFragment = 0;
    int m_wholeUnits = 0;
    // Packets with distinct sequence numbers (units of one aggregation packet count once).
    int m_distinctPackets = 0;
    // Units of held aggregation packets still to come (they arrive one by one).
    int m_pendingUnits = 0;
    // bit 0: a first fragment was taken; bit 1: a last fragment was taken.
    quint32 m_flags = 0;
    int m_bytes = 0;
};

// An H.265 access unit. Complete once its packets run without a gap from a
// unit that can begin an access unit to the packet carrying the marker bit
// (or, from senders that never mark, to the packet just before the first
// packet of the next frame: see completeBefore), and make whole units: no
// fragment without its first one in front of it, none left open. Once
// complete it takes only a unit that leads into it (see addPacket).
class H265RTPFragmentationUnitFrame : public RTPFragmentationUnitFrame
{
public:
    using RTPFragmentationUnitFrame::RTPFragmentationUnitFrame;

    void reset(quint32 timestamp, qint64 createdTime) override;
    bool addPacket(const RTPPacket &packet) override;
    int frameType() override;
    void checkComplete() override;

    // Set on streams whose access units begin with a delimiter: then only a
    // delimiter can be a frame's first unit.
    void setDelimited(bool delimited) { m_delimited = delimited; }
    // Completes the frame when its packets run without a gap from a start of
    // an access unit to the end of a unit and `nextSequence` (the first packet
    // of the following frame) comes right after them. Returns the new state.
    bool completeBefore(quint16 nextSequence);
    // Type of the frame's first unit, -1 when empty.
    int firstUnitType() const;
    bool firstSequence(quint16 *seq) const;
    bool lastSequence(quint16 *seq) const;

private:
    bool runsWhole() const;
    // Whether a complete frame stays whole with `packet` in front of it.
    bool leadsInto(const RTPPacket &packet) const;

    bool m_delimited = false;
    bool m_irap = false;
};
