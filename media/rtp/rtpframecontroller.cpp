#include "rtpframecontroller.h"

RTPFrameController::RTPFrameController(QObject *parent) : QObject(parent) {}

RTPFrameController::~RTPFrameController()
{
    for (RTPFrame *f : m_frames)
        delete f;
}

bool RTPFrameController::input(const RTPPacket &packet, RTPFrameObserver *observer)
{
    RTPFrame *frame = nullptr;
    bool created = false;
    auto pos = m_frames.end();
    if (m_lastSent < 0 || rtpSerialAfter32(packet.timestamp, static_cast<quint32>(m_lastSent))) {
        pos = m_frames.begin();
        while (pos != m_frames.end() && rtpSerialAfter32(packet.timestamp, (*pos)->timestamp))
            ++pos;
        if (pos != m_frames.end() && (*pos)->timestamp == packet.timestamp) {
            frame = *pos;
        } else if ((frame = createFrame(packet))) {
            pos = m_frames.insert(pos, frame);
            created = true;
        }
    }

    bool result = false;
    if (!frame) {
        onPacketRejected(packet, observer);
    } else {
        if (observer && created)
            observer->frameCreated(frame, packet);
        result = frame->addPacket(packet);
        if (result)
            onFrameUpdated(pos);
        if (frame->state == RTPFrame::Complete) {
            frame->completedTime = m_clock();
            if (observer && !created)
                observer->frameCompleted(frame, packet);
        }
        if (observer)
            observer->packetAdded(frame, packet);
    }
    applyPolicies();
    sendCompleteFrames();
    return result;
}

RTPFrame *RTPFrameController::createFrame(const RTPPacket &packet)
{
    if (packet.kind == RTPPacket::WholeUnit)
        return makeFrame<RTPSingleNalUnitFrame>(packet.timestamp);
    return makeFrame<RTPFragmentationUnitFrame>(packet.timestamp);
}

void RTPFrameController::recycle(RTPFrame *frame)
{
    if (m_spare.size() < kSpareFrames)
        m_spare.emplace_back(frame);
    else
        delete frame;
}

void RTPFrameController::sendFront()
{
    RTPFrame *f = m_frames.front();
    m_frames.pop_front();
    m_lastSent = f->timestamp;
    emit frameComplete(f);
    recycle(f);
}

void RTPFrameController::sendCompleteFrames()
{
    while (!m_frames.empty() && m_frames.front()->state == RTPFrame::Complete)
        sendFront();
}

void RTPFrameController::reset()
{
    m_lastSent = -1;
    RTPFrameList dropped;
    dropped.swap(m_frames);
    for (RTPFrame *f : dropped)
        recycle(f);
}

namespace {
// Packets kept while waiting for a key unit (one access unit's worth of prefix).
constexpr int kKeyWaitBufferMax = 64;
// How long a complete frame waits for the packets missing in front of it:
// until this many frames are pending or this much time has passed.
constexpr int kGapHoldFrames = 3;
constexpr qint64 kGapHoldMs = 100;

// Loss recording: a given-up frame is remembered 6 minutes, or until the
// stream is 100000 ticks (about 1.1 s at 90 kHz) past it.
constexpr qint64 kLossRecordMaxAgeMs = 360000;
constexpr quint32 kLossRecordMaxDistance = 100000;
// Timeout policy: bounds and initial sample of the time limit (ms), for key
// frames and for the other frames.
constexpr double kKeyTimeoutLowerMs = 156.0;
constexpr double kKeyTimeoutUpperMs = 1200.0;
constexpr double kKeyTimeoutInitialMs = 196.0;
constexpr double kOtherTimeoutLowerMs = 128.0;
constexpr double kOtherTimeoutUpperMs = 1000.0;
constexpr double kOtherTimeoutInitialMs = 128.0;
// Invalid-only policy: complete frames after an incomplete one before it is given up.
constexpr int kInvalidOnlyThreshold = 3;
} // namespace

// --- H.265 ------------------------------------------------------------------------

H265RTPFrameController::H265RTPFrameController(QObject *parent)
    : RTPFrameController(parent),
      m_recording(new SimpleFrameLossRecording(kLossRecordMaxAgeMs, kLossRecordMaxDistance, this)),
      m_group(new RTPFrameControlPolicyGroup(this)),
      m_timeout(new TimeoutRTPFrameControlPolicy(kKeyTimeoutLowerMs, kKeyTimeoutUpperMs, kKeyTimeoutInitialMs,
                                                 kOtherTimeoutLowerMs, kOtherTimeoutUpperMs,
                                                 kOtherTimeoutInitialMs, m_group)),
      m_invalidOnly(new InvalidOnlyRTPFrameControlPolicy(kInvalidOnlyThreshold, m_group))
{
    m_group->addPolicy(m_timeout);
    m_group->addPolicy(m_invalidOnly);
    connect(this, &RTPFrameController::frameComplete, this, &H265RTPFrameController::onSendFrame);
}

void H265RTPFrameController::setClock(RTPClock clock)
{
    m_recording->setClock(clock);
    m_timeout->setClock(clock);
    RTPFrameController::setClock(std::move(clock));
}

bool H265RTPFrameController::input(const RTPPacket &packet, RTPFrameObserver *observer)
{
    if (m_waitingForKey) {
        if (!H265Nal::isKey(packet.nalType())) {
            if (!m_keyWaitBuffer.isEmpty() && m_keyWaitBuffer.front().timestamp != packet.timestamp)
                m_keyWaitBuffer.clear();
            if (m_keyWaitBuffer.size() < kKeyWaitBufferMax)
                m_keyWaitBuffer.append(packet);
            return true;
        }
        m_waitingForKey = false;
        QVector<RTPPacket> held;
        held.swap(m_keyWaitBuffer);
        for (const RTPPacket &p : held) {
            if (p.timestamp == packet.timestamp)
                input(p, observer);
        }
    }
    if (FrameLossRecord *r = m_recording->find(packet.timestamp))
        return onLatePacket(r, packet, observer);
    return RTPFrameController::input(packet, observer);
}

RTPFrame *H265RTPFrameController::createFrame(const RTPPacket &packet)
{
    // Every access unit may hold several units (parameter sets, SEI, several
    // slices), so each frame is a multi-packet one.
    auto *f = makeFrame<H265RTPFragmentationUnitFrame>(packet.timestamp);
    f->setDelimited(m_delimited);
    return f;
}

void H265RTPFrameController::onFrameUpdated(RTPFrameList::iterator pos)
{
    // From senders that do not mark the last packet of an access unit, the
    // first packet of the next frame tells where this one ended.
    // Subclasses may make other frames; only access units know their packets.
    auto *f = dynamic_cast<H265RTPFragmentationUnitFrame *>(*pos);
    if (!f)
        return;
    quint16 seq = 0;
    auto next = std::next(pos);
    if (f->state != RTPFrame::Complete && next != m_frames.end()) {
        auto *n = dynamic_cast<H265RTPFragmentationUnitFrame *>(*next);
        if (n && n->firstSequence(&seq) && f->completeBefore(seq))
            f->completedTime = m_clock();
    }
    if (pos != m_frames.begin() && f->firstSequence(&seq)) {
        auto *p = dynamic_cast<H265RTPFragmentationUnitFrame *>(*std::prev(pos));
        if (p && p->state != RTPFrame::Complete && p->completeBefore(seq))
            p->completedTime = m_clock();
    }
}

void H265RTPFrameController::sendCompleteFrames()
{
    while (!m_frames.empty() && m_frames.front()->state == RTPFrame::Complete) {
        RTPFrame *f = m_frames.front();
        auto *au = dynamic_cast<H265RTPFragmentationUnitFrame *>(f);
        quint16 first = 0, last = 0;
        const bool known = au && au->firstSequence(&first) && au->lastSequence(&last);
        // Packets missing between the last emitted frame and this one may be a
        // whole earlier frame still on its way: hold this one for a short while.
        if (known && m_lastSentEnd >= 0 && first != static_cast<quint16>(m_lastSentEnd + 1) &&
            static_cast<int>(m_frames.size()) < kGapHoldFrames && m_clock() - f->completedTime < kGapHoldMs)
            return;
        m_lastSentEnd = known ? last : -1;
        sendFront();
    }
}

void H265RTPFrameController::onPacketRejected(const RTPPacket &, RTPFrameObserver *) {}

void H265RTPFrameController::applyPolicies()
{
    m_group->apply(m_frames, [this](RTPFrameList::iterator pos, RTPFrame *frame, int policyId) {
        m_recording->record(FrameLossRecord{frame->timestamp, static_cast<quint8>(policyId), 0});
        if (pos == m_frames.begin())
            m_lastSentEnd = -1;
        auto next = m_frames.erase(pos);
        recycle(frame);
        return next;
    });
}

bool H265RTPFrameController::onLatePacket(FrameLossRecord *record, const RTPPacket &packet,
                                          RTPFrameObserver *observer)
{
    m_group->onLatePacket(record, packet, observer);
    return false;
}

void H265RTPFrameController::onSendFrame(RTPFrame *frame)
{
    m_group->onFrameSent(frame);
    auto *f = dynamic_cast<H265RTPFragmentationUnitFrame *>(frame);
    m_delimited = f && f->firstUnitType() == H265Nal::Aud;
}

void H265RTPFrameController::reset()
{
    RTPFrameController::reset();
    m_recording->clear();
    m_group->reset();
    m_delimited = false;
    m_lastSentEnd = -1;
    m_keyWaitBuffer.clear();
}
