/*
 * Queues frames oldest first and keeps m_bytes equal to the sum of their sizes, so both limits are
 * met by dropping from the front. This needs callers to pass times that do not go back. release()
 * and discard() both finish in end(), which resets the counts for the next hold.
 */
#include "VELKLinkHeldFrames.h"

void VELKLinkHeldFrames::hold(const QByteArray &frame, qint64 nowMs, qint64 lifetimeMs)
{
    dropOlderThan(nowMs - lifetimeMs);
    m_frames.push_back({frame, nowMs});
    m_bytes += frame.size();
    // A frame larger than MaximumBytes goes too, after all before it; the queue is then empty,
    // m_bytes is 0 and the loop ends.
    while (m_bytes > MaximumBytes) {
        m_bytes -= m_frames.front().frame.size();
        m_frames.pop_front();
        ++m_dropped;
    }
}

VELKLinkHeldFrames::Released VELKLinkHeldFrames::release(qint64 nowMs, qint64 lifetimeMs)
{
    dropOlderThan(nowMs - lifetimeMs);
    Released out;
    out.frames.reserve(m_frames.size());
    for (Held &held : m_frames) {
        out.frames.push_back(std::move(held.frame));
    }
    out.dropped = m_dropped;
    // Comes after dropped is copied, as end() zeroes m_dropped.
    end();
    return out;
}

int VELKLinkHeldFrames::discard()
{
    const int dropped = m_dropped + int(m_frames.size());
    end();
    return dropped;
}

void VELKLinkHeldFrames::dropOlderThan(qint64 oldestMs)
{
    // With now 5000 and a lifetime of 3000, oldestMs is 2000: a frame held since 2000 stays, one
    // since 1999 goes.
    while (!m_frames.empty() && m_frames.front().since < oldestMs) {
        m_bytes -= m_frames.front().frame.size();
        m_frames.pop_front();
        ++m_dropped;
    }
}

void VELKLinkHeldFrames::end()
{
    m_holding = false;
    m_frames.clear();
    m_bytes = 0;
    m_dropped = 0;
}
