#pragma once
// Frames the UDP link holds from a key exchange (or from the last frame its
// keys may carry, when their renewal is not through yet) to the sign-in's
// success. The server answers the exchange under new keys and takes the
// link's frames under them only once the link has signed in: frames handed
// to the link meanwhile wait here, plain (sealed only when they leave), and leave in
// order once the sign-in succeeded. A frame waits at most the lifetime the
// caller gives (a station has repeated a command left unanswered so long,
// and a late copy should not follow its repeat), and all of them together
// at most MaximumBytes: older ones are dropped for the newer. Every frame
// dropped is counted and reported with the release.
//
// Not thread-safe; the link uses it from its own thread. Times are ms on the
// link's monotonic clock.

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

#include <deque>

class VELKLinkHeldFrames
{
public:
    static constexpr int MaximumBytes = 1 << 20;

    // From now on frames wait (until release or discard).
    void start() { m_holding = true; }
    bool holding() const { return m_holding; }

    // Keeps a plain frame; frames older than the lifetime, and the oldest
    // beyond MaximumBytes, are dropped.
    void hold(const QByteArray &frame, qint64 nowMs, qint64 lifetimeMs);

    struct Released
    {
        QByteArrayList frames; // oldest first
        int dropped = 0;       // too old, or for room, since the hold began
    };
    // Ends the hold: the frames still within their lifetime, to be sent.
    Released release(qint64 nowMs, qint64 lifetimeMs);
    // Ends the hold and drops every frame; how many were dropped since it began.
    int discard();

    int size() const { return int(m_frames.size()); }

private:
    struct Held
    {
        QByteArray frame;
        qint64 since = 0;
    };
    void dropOlderThan(qint64 oldestMs);
    void end();

    bool m_holding = false;
    std::deque<Held> m_frames;
    qint64 m_bytes = 0;
    int m_dropped = 0;
};
