#pragma once

#include "rtpframe.h"
#include "rtpframelosscontrol.h"

#include <QObject>

#include <memory>
#include <typeinfo>
#include <vector>

// Gathers packets into frames, one per RTP timestamp, and emits each frame
// once it and every earlier frame are complete, in timestamp order.
//
// The controller owns its frames. One that it emits, gives up or drops on a
// reset goes back to a small store of spares, and a later timestamp takes
// it with the packet storage it has grown: a stream runs on a handful of
// frames, made once.
class RTPFrameController : public QObject
{
    Q_OBJECT
public:
    explicit RTPFrameController(QObject *parent = nullptr);
    ~RTPFrameController() override;

    // Time source of frame creation and completion (and, in subclasses, of
    // the loss control): ms on a monotonic clock by default, see RTPClock.
    virtual void setClock(RTPClock clock) { m_clock = std::move(clock); }
    const RTPFrameList &pendingFrames() const { return m_frames; }
    qint64 lastSentTimestamp() const { return m_lastSent; }

signals:
    // The frame is lent for the call: the controller reuses it for a later
    // timestamp once every receiver has returned. Connect directly (in the
    // controller's thread); a receiver that needs the bytes later copies
    // them (data(), appendData()).
    void frameComplete(RTPFrame *frame);

public slots:
    virtual void reset();
    virtual bool input(const RTPPacket &packet, RTPFrameObserver *observer = nullptr);
    virtual RTPFrame *createFrame(const RTPPacket &packet);
    virtual void onPacketRejected(const RTPPacket &packet, RTPFrameObserver *observer) = 0;
    virtual void applyPolicies() = 0;
    virtual void sendCompleteFrames();

protected:
    // Called after a packet went into the frame at `pos`, before the policies run.
    virtual void onFrameUpdated(RTPFrameList::iterator pos) { Q_UNUSED(pos) }

    // A frame of type `Frame` for `timestamp`, created now: a spare one
    // emptied, or a new one when there is none of that type.
    template <class Frame>
    Frame *makeFrame(quint32 timestamp);
    // Takes back a frame that left the pending list for good.
    void recycle(RTPFrame *frame);
    // Emits the head of the pending list, which the caller found complete,
    // and takes it back once the receivers are done.
    void sendFront();

    RTPFrameList m_frames; // ascending serial order of timestamp, owned
    qint64 m_lastSent = -1;
    RTPClock m_clock = rtpMonotonicClockMs;

private:
    // A few are enough: frames leave one at a time, and a stream has only a
    // handful pending.
    static constexpr size_t kSpareFrames = 4;
    std::vector<std::unique_ptr<RTPFrame>> m_spare;
};

template <class Frame>
Frame *RTPFrameController::makeFrame(quint32 timestamp)
{
    const qint64 now = m_clock();
    for (auto it = m_spare.rbegin(); it != m_spare.rend(); ++it) {
        const RTPFrame &spare = **it; // named first: clang warns when typeid evaluates a call
        if (typeid(spare) == typeid(Frame)) {
            auto *frame = static_cast<Frame *>(it->release());
            m_spare.erase(std::next(it).base());
            frame->reset(timestamp, now);
            return frame;
        }
    }
    return new Frame(timestamp, now);
}

class H265RTPFrameController : public RTPFrameController
{
    Q_OBJECT
public:
    explicit H265RTPFrameController(QObject *parent = nullptr);

    void setClock(RTPClock clock) override;
    SimpleFrameLossRecording *lossRecording() const { return m_recording; }
    RTPFrameControlPolicyGroup *policyGroup() const { return m_group; }
    TimeoutRTPFrameControlPolicy *timeoutPolicy() const { return m_timeout; }
    bool waitingForKey() const { return m_waitingForKey; }

public slots:
    void reset() override;
    bool input(const RTPPacket &packet, RTPFrameObserver *observer = nullptr) override;
    RTPFrame *createFrame(const RTPPacket &packet) override;
    void onPacketRejected(const RTPPacket &packet, RTPFrameObserver *observer) override;
    void applyPolicies() override;
    void sendCompleteFrames() override;
    virtual bool onLatePacket(FrameLossRecord *record, const RTPPacket &packet, RTPFrameObserver *observer);
    void onSendFrame(RTPFrame *frame);

protected:
    void onFrameUpdated(RTPFrameList::iterator pos) override;

private:
    bool m_waitingForKey = true;
    // While waiting: the packets of the newest timestamp, so that a key access
    // unit keeps the delimiter or SEI sent ahead of its parameter sets.
    QVector<RTPPacket> m_keyWaitBuffer;
    // Sequence number of the last packet of the last emitted frame; -1 when
    // unknown (start, reset, or a frame given up since).
    qint32 m_lastSentEnd = -1;
    // The last emitted frame began with an access unit delimiter.
    bool m_delimited = false;
    SimpleFrameLossRecording *m_recording;
    RTPFrameControlPolicyGroup *m_group;
    TimeoutRTPFrameControlPolicy *m_timeout;
    InvalidOnlyRTPFrameControlPolicy *m_invalidOnly;
};
