#pragma once

#include "rtpframe.h"

#include <QHash>
#include <QObject>
#include <QVector>

#include <functional>
#include <list>

struct FrameLossRecord
{
    quint32 timestamp = 0;
    quint8 policyId = 0;
    qint64 recordedTime = 0; // ms on the recording's clock (RTPClock, monotonic)
};

// Remembers the timestamps of frames given up, so that their late packets
// can be dropped and reported to the policy that gave the frame up.
class FrameLossRecording : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual bool record(const FrameLossRecord &record) = 0;
    // Null when absent.
    virtual FrameLossRecord *find(const quint32 &timestamp) = 0;
    virtual void clear() = 0;
};

class SimpleFrameLossRecording : public FrameLossRecording
{
    Q_OBJECT
public:
    SimpleFrameLossRecording(qint64 maxAgeMs, quint32 maxTimestampDistance, QObject *parent = nullptr);
    ~SimpleFrameLossRecording() override;

    void setClock(RTPClock clock) { m_clock = std::move(clock); }
    int size() const { return static_cast<int>(m_records.size()); }

    bool record(const FrameLossRecord &record) override;
    FrameLossRecord *find(const quint32 &timestamp) override;
    void clear() override;

public slots:
    virtual void onRecordRemoved(FrameLossRecord *record);

private:
    void purge(quint32 timestamp);

    const qint64 m_maxAge;
    const quint32 m_maxDistance;
    std::list<FrameLossRecord *> m_records; // insertion order, owned
    RTPClock m_clock = rtpMonotonicClockMs;
};

// Adaptive time limit in the manner of a retransmission timer (ms).
struct TimeoutEstimator
{
    double timeout = 0;
    double mean = 0;
    double deviation = 0;
    double alpha = 0;
    double beta = 0;
    double k1 = 0;
    double k2 = 0;
    double upperBound = 0;
    double lowerBound = 0;

    void reset(double sample);
    void update(double sample);
};

// Position in the pending list, the frame there, the identifier of the policy
// giving it up; returns the position after the removed frame.
using FrameControlCallback = std::function<RTPFrameList::iterator(RTPFrameList::iterator, RTPFrame *, int)>;

class RTPFrameControlPolicy : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual int policyId() = 0;
    virtual void reset() = 0;
    virtual bool apply(RTPFrameList &frames, const FrameControlCallback &callback) = 0;
    virtual void onLatePacket(FrameLossRecord *record, const RTPPacket &packet,
                              RTPFrameObserver *observer) = 0;
    virtual void onFrameSent(RTPFrame *frame) = 0;
};

// Members are applied in the order they were added.
class RTPFrameControlPolicyGroup : public RTPFrameControlPolicy
{
    Q_OBJECT
public:
    static constexpr int Id = 0;

    using RTPFrameControlPolicy::RTPFrameControlPolicy;

    bool addPolicy(RTPFrameControlPolicy *policy);
    RTPFrameControlPolicy *policy(int id) const { return m_policies.value(id); }

    int policyId() override;
    void reset() override;
    bool apply(RTPFrameList &frames, const FrameControlCallback &callback) override;
    void onLatePacket(FrameLossRecord *record, const RTPPacket &packet, RTPFrameObserver *observer) override;
    void onFrameSent(RTPFrame *frame) override;

private:
    QHash<int, RTPFrameControlPolicy *> m_policies;
    QVector<RTPFrameControlPolicy *> m_order;
};

// Gives up the oldest incomplete frame once it has waited longer than the
// estimated time a frame of its kind takes to complete.
class TimeoutRTPFrameControlPolicy : public RTPFrameControlPolicy
{
    Q_OBJECT
public:
    static constexpr int Id = 2;

    TimeoutRTPFrameControlPolicy(double keyLower, double keyUpper, double keyInitial, double otherLower,
                                 double otherUpper, double otherInitial, QObject *parent = nullptr);

    void setClock(RTPClock clock) { m_clock = std::move(clock); }
    const TimeoutEstimator &keyEstimator() const { return m_key; }
    const TimeoutEstimator &otherEstimator() const { return m_other; }

    int policyId() override;
    void reset() override;
    bool apply(RTPFrameList &frames, const FrameControlCallback &callback) override;
    void onLatePacket(FrameLossRecord *record, const RTPPacket &packet, RTPFrameObserver *observer) override;
    void onFrameSent(RTPFrame *frame) override;

private:
    TimeoutEstimator m_key;
    TimeoutEstimator m_other;
    const double m_keyInitial;
    const double m_otherInitial;
    RTPClock m_clock = rtpMonotonicClockMs;
};

// Gives up an incomplete frame once `threshold` complete frames follow it
// before the next incomplete one.
class InvalidOnlyRTPFrameControlPolicy : public RTPFrameControlPolicy
{
    Q_OBJECT
public:
    static constexpr int Id = 3;

    explicit InvalidOnlyRTPFrameControlPolicy(int threshold, QObject *parent = nullptr);

    int policyId() override;
    void reset() override;
    bool apply(RTPFrameList &frames, const FrameControlCallback &callback) override;
    void onLatePacket(FrameLossRecord *record, const RTPPacket &packet, RTPFrameObserver *observer) override;
    void onFrameSent(RTPFrame *frame) override;

private:
    const int m_initialThreshold;
    int m_threshold;
};
