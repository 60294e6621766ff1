#pragma once
// When the UDP link asks for new keys. A key carries at most
// udpFramesPerKey frames in either direction, and the server stops taking
// the link's frames soon after that count (it counts what it sent, also
// what was lost on the way). A renewal takes a round trip on the TCP link
// (the new exToken) and two on the UDP link (exchange, sign-in): a few
// hundred ms, but seconds where the server or this machine is overloaded,
// and the first renewal of a session has no earlier one to tell how long.
// At 10,000 frames a second a margin of a few thousand frames lasts less
// than that, so counting alone starts the renewal too late. The plan asks
// at the earliest of:
//   - half the key's frames used: the other half is the margin, seconds
//     long at any rate a link carries (3 s at 10,000 frames a second);
//   - the frames the key has left used up within the lead at the rate seen
//     (the longer of the configured lead and twice the last renewal's
//     duration): where the rate is so high, or renewals so slow, that half
//     a key is not enough.
//
// Times are ms on a monotonic clock of the caller's (the link's, or a
// test's). Not thread-safe; the link uses it from its own thread.

#include <QtGlobal>

class VELKLinkKeyRenewalPlan
{
public:
    // Whether to ask for new keys now, with `used` the frames one direction
    // (the busier) has sealed or opened under the keys in place.
    // framesPerKey <= 0 turns renewals off.
    bool due(qint64 nowMs, quint32 used, int framesPerKey, int minimumLeadMs);

    // Frames of a key used before its renewal is asked for at the latest,
    // at any rate: half of them.
    static quint32 latestAt(int framesPerKey) { return framesPerKey > 0 ? quint32(framesPerKey) / 2 : 0; }

    // A renewal was asked for; it ends with the sign-in under the new keys
    // (finished, retries included), or with the session (abandoned: its
    // duration tells nothing of the next one's).
    void started(qint64 nowMs);
    // The renewal's request went out again (its answer did not come): its
    // duration counts from now, since the wait before says nothing of how
    // fast the server answers.
    void askedAgain(qint64 nowMs);
    void finished(qint64 nowMs);
    void abandoned() { startedAt = -1; }

    // Frames a second, as the last due() saw them.
    double framesPerSecond() const { return lastRate * 1000.0; }
    // How long before a key is used up the renewal is asked for, in ms.
    qint64 leadMs(int minimumLeadMs) const;

    // The rate is measured over windows of at least this length, so that a
    // batch of datagrams read at once does not look like a burst.
    static constexpr qint64 SampleMs = 250;

private:
    qint64 sampleAt = -1;
    quint32 sampleUsed = 0;
    double framesPerMs = 0; // over the last whole sample
    double lastRate = 0;    // per ms, as due() last used it
    qint64 startedAt = -1;
    qint64 lastDurationMs = 0;
};
