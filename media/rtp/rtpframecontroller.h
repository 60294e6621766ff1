#pragma once

#include "rtpframe.h"
#include "rtpframelosscontrol.h"

#include <QObject>

// Gathers packets into frames, one per RTP timestamp, and emits each frame
// once it and every earlier frame are complete, in timestamp order.
class RTPFrameController : public QObject
{
    Q_OBJECT
public:
    explicit RTPFrameController(QObject *parent = nullptr);
    ~RTPFrameController() override;

    // Time source of frame creation and completion (and, in subclasses, of
    // the loss control).
    virtual void setClock(RTPClock clock) { m_clock = std::move(clock); }
    const RTPFrameList &pendingFrames() const { return m_frames; }
    qint64 lastSentTimestamp() const { return m_lastSent; }

signals:
    // The frame stays a child of the controller; the receiver deletes it.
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

    RTPFrameList m_frames; // ascending serial order of timestamp
    qint64 m_lastSent = -1;
    RTPClock m_clock = rtpWallClockMs;
};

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
