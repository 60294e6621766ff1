/*
 * Decides when an incomplete frame is given up and remembers which ones were. The group runs its
 * policies over the pending list in the order they were added: one gives up a frame that waited
 * past an adaptive time limit, the other an incomplete frame with enough complete ones behind it.
 * Neither removes the frame itself: the callback does, and the H.265 controller's callback also
 * records the timestamp with the policy's id. A late packet of that timestamp is matched through
 * the record and handed to that policy, while sent frames feed the timeout estimators.
 */
#include "rtpframelosscontrol.h"

#include <algorithm>
#include <cmath>

// --- loss recording ---------------------------------------------------------

SimpleFrameLossRecording::SimpleFrameLossRecording(qint64 maxAgeMs, quint32 maxTimestampDistance,
                                                   QObject *parent)
    : FrameLossRecording(parent), m_maxAge(maxAgeMs), m_maxDistance(maxTimestampDistance)
{
}

SimpleFrameLossRecording::~SimpleFrameLossRecording()
{
    for (FrameLossRecord *r : m_records)
        delete r;
}

void SimpleFrameLossRecording::purge(quint32 timestamp)
{
    const qint64 now = m_clock();
    for (auto it = m_records.begin(); it != m_records.end();) {
        FrameLossRecord *r = *it;
        // Serial order keeps this right across the 32-bit wrap. With a distance of 100000, a
        // record at 1000 stays for timestamp 100999 and goes at 101000; a record newer than
        // `timestamp` can go by age alone.
        const bool far = rtpSerialAfter32(timestamp, r->timestamp) &&
                         static_cast<quint32>(timestamp - r->timestamp) >= m_maxDistance;
        if (far || now - r->recordedTime >= m_maxAge) {
            // Unlinked first, so the hook sees a list without the record; the record is deleted
            // right after the hook, which must not keep the pointer.
            it = m_records.erase(it);
            onRecordRemoved(r);
            delete r;
        } else {
            ++it;
        }
    }
}

// Purges before searching, so an expired record is not found. The list keeps ownership: the
// pointer is good until a later purge or clear() drops the record.
FrameLossRecord *SimpleFrameLossRecording::find(const quint32 &timestamp)
{
    purge(timestamp);
    for (FrameLossRecord *r : m_records) {
        if (r->timestamp == timestamp)
            return r;
    }
    return nullptr;
}

// Keeps one record per timestamp: a repeat renews its time and policy. The caller's recordedTime
// is ignored in favour of this clock, hence the 0 the controller passes.
bool SimpleFrameLossRecording::record(const FrameLossRecord &record)
{
    FrameLossRecord *r = find(record.timestamp);
    const qint64 now = m_clock();
    if (r) {
        r->recordedTime = now;
        r->policyId = record.policyId;
    } else {
        m_records.push_back(new FrameLossRecord{record.timestamp, record.policyId, now});
    }
    return true;
}

void SimpleFrameLossRecording::clear()
{
    for (FrameLossRecord *r : m_records)
        delete r;
    m_records.clear();
}

void SimpleFrameLossRecording::onRecordRemoved(FrameLossRecord *) {}

// --- estimator ----------------------------------------------------------------

void TimeoutEstimator::reset(double sample)
{
    mean = sample;
    deviation = sample * 0.5;
    // Not bounded: right after a reset the limit is generous on purpose.
    timeout = sample + std::max(k2 * deviation, upperBound);
}

void TimeoutEstimator::update(double sample)
{
    mean = alpha * (sample - mean) + (1 - alpha) * mean;
    deviation = beta * std::fabs(sample - mean) + (1 - beta) * deviation;
    // The bounds apply from the first update on, which ends the generous limit left by reset():
    // for key frames 196 + max(245, 1200) = 1396 ms drops to 1200 at most.
    timeout = std::min(upperBound, std::max(lowerBound, k1 * mean + k2 * deviation));
}

// --- group --------------------------------------------------------------------

bool RTPFrameControlPolicyGroup::addPolicy(RTPFrameControlPolicy *policy)
{
    if (!policy || m_policies.contains(policy->policyId()))
        return false;
    m_policies.insert(policy->policyId(), policy);
    // The map finds a policy by id for late packets; this list fixes the order in which apply()
    // runs them.
    m_order.append(policy);
    return true;
}

int RTPFrameControlPolicyGroup::policyId()
{
    return Id;
}

void RTPFrameControlPolicyGroup::reset()
{
    for (RTPFrameControlPolicy *p : m_order)
        p->reset();
}

bool RTPFrameControlPolicyGroup::apply(RTPFrameList &frames, const FrameControlCallback &callback)
{
    if (frames.empty() || !callback)
        return false;
    // A callback may erase frames, so a later policy sees the shortened list and must cope with an
    // empty one.
    for (RTPFrameControlPolicy *p : m_order)
        p->apply(frames, callback);
    return true;
}

void RTPFrameControlPolicyGroup::onLatePacket(FrameLossRecord *record, const RTPPacket &packet,
                                              RTPFrameObserver *observer)
{
    if (!record)
        return;
    if (RTPFrameControlPolicy *p = m_policies.value(record->policyId))
        p->onLatePacket(record, packet, observer);
}

void RTPFrameControlPolicyGroup::onFrameSent(RTPFrame *frame)
{
    for (RTPFrameControlPolicy *p : m_order)
        p->onFrameSent(frame);
}

// --- timeout --------------------------------------------------------------------

namespace {

// Gains and weights of the two estimators: key frames adapt faster (alpha)
// and keep a tighter margin (k2) than the other frames.
constexpr double kKeyAlpha = 0.4;
constexpr double kKeyBeta = 0.5;
constexpr double kKeyK1 = 1.0;
constexpr double kKeyK2 = 2.5;
constexpr double kOtherAlpha = 0.125;
constexpr double kOtherBeta = 0.6;
constexpr double kOtherK1 = 1.0;
constexpr double kOtherK2 = 5.0 / 3.0;
// A frame given up counts as having taken this much longer than it waited;
// a late packet of a given-up frame stretches the limit by this much.
constexpr double kExpiredSampleFactor = 1.618;
constexpr double kLatePacketFactor = 1.2;

bool isKey(RTPFrame *frame)
{
    return frame->frameType() == RTPFrame::KeyFrame;
}

TimeoutEstimator makeEstimator(double alpha, double beta, double k1, double k2, double lower, double upper)
{
    TimeoutEstimator e;
    e.alpha = alpha;
    e.beta = beta;
    e.k1 = k1;
    e.k2 = k2;
    e.upperBound = upper;
    e.lowerBound = lower;
    return e;
}

} // namespace

TimeoutRTPFrameControlPolicy::TimeoutRTPFrameControlPolicy(double keyLower, double keyUpper,
                                                           double keyInitial, double otherLower,
                                                           double otherUpper, double otherInitial,
                                                           QObject *parent)
    : RTPFrameControlPolicy(parent),
      m_key(makeEstimator(kKeyAlpha, kKeyBeta, kKeyK1, kKeyK2, keyLower, keyUpper)),
      m_other(makeEstimator(kOtherAlpha, kOtherBeta, kOtherK1, kOtherK2, otherLower, otherUpper)),
      m_keyInitial(keyInitial), m_otherInitial(otherInitial)
{
    // makeEstimator() fills in gains and bounds only; this gives both estimators their first
    // limit, which needs upperBound already set.
    reset();
}

int TimeoutRTPFrameControlPolicy::policyId()
{
    return Id;
}

void TimeoutRTPFrameControlPolicy::reset()
{
    m_key.reset(m_keyInitial);
    m_other.reset(m_otherInitial);
}

bool TimeoutRTPFrameControlPolicy::apply(RTPFrameList &frames, const FrameControlCallback &callback)
{
    if (frames.empty() || !callback)
        return false;
    const qint64 now = m_clock();
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        RTPFrame *f = *it;
        TimeoutEstimator &e = isKey(f) ? m_key : m_other;
        const qint64 elapsed = now - f->createdTime;
        // The scan runs from the oldest timestamp and ends at the first frame still within its
        // limit, even if a later one has waited longer. The limit is cut to whole milliseconds and
        // must be exceeded: at 1128, a frame goes at 1129.
        if (elapsed <= static_cast<qint64>(e.timeout))
            break;
        if (f->state == RTPFrame::Complete)
            continue;
        e.update(static_cast<double>(elapsed) * kExpiredSampleFactor);
        callback(it, f, Id);
        // At most one frame goes per call. The callback may erase the node and recycle the frame,
        // so neither `it` nor `f` may be used after it.
        break;
    }
    return true;
}

void TimeoutRTPFrameControlPolicy::onLatePacket(FrameLossRecord *, const RTPPacket &packet,
                                                RTPFrameObserver *)
{
    // The frame has already been given up, so the packet's own flag picks the estimator. However
    // many late packets come, update() holds the limit to upperBound.
    TimeoutEstimator &e = packet.keyFlag ? m_key : m_other;
    e.update(e.timeout * kLatePacketFactor);
}

void TimeoutRTPFrameControlPolicy::onFrameSent(RTPFrame *frame)
{
    TimeoutEstimator &e = isKey(frame) ? m_key : m_other;
    // Measures first packet to completion, leaving out any wait behind earlier frames;
    // completedTime must be set before the frame is emitted.
    e.update(static_cast<double>(frame->completedTime - frame->createdTime));
}

// --- invalid only ------------------------------------------------------------------

InvalidOnlyRTPFrameControlPolicy::InvalidOnlyRTPFrameControlPolicy(int threshold, QObject *parent)
    : RTPFrameControlPolicy(parent), m_initialThreshold(threshold), m_threshold(threshold)
{
}

int InvalidOnlyRTPFrameControlPolicy::policyId()
{
    return Id;
}

void InvalidOnlyRTPFrameControlPolicy::reset()
{
    m_threshold = m_initialThreshold;
}

bool InvalidOnlyRTPFrameControlPolicy::apply(RTPFrameList &frames, const FrameControlCallback &callback)
{
    if (!callback)
        return false;
    // An incomplete frame and `m_threshold` complete ones make threshold + 1, so a shorter list
    // cannot qualify.
    if (static_cast<int>(frames.size()) <= m_threshold)
        return true;
    // Collected first and given up after the scan, since the callback may erase the very node the
    // loop stands on.
    QVector<RTPFrameList::iterator> scheduled;
    auto mark = frames.end();
    int count = 0;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if ((*it)->state != RTPFrame::Complete) {
            // A newer incomplete frame takes over the mark and restarts the count. With a
            // threshold of 3, incomplete A and B followed by three complete frames schedule B
            // alone; once B is gone, the next call finds A with three behind it and gives it up.
            mark = it;
            count = 0;
        } else if (mark != frames.end() && ++count >= m_threshold) {
            scheduled.append(mark);
            mark = frames.end();
            count = 0;
        }
    }
    // Removing one frame leaves the positions of the others valid.
    for (auto it : scheduled)
        callback(it, *it, Id);
    return true;
}

void InvalidOnlyRTPFrameControlPolicy::onLatePacket(FrameLossRecord *, const RTPPacket &, RTPFrameObserver *)
{
}

void InvalidOnlyRTPFrameControlPolicy::onFrameSent(RTPFrame *) {}
