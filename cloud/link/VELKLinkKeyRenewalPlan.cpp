#include "VELKLinkKeyRenewalPlan.h"

#include <algorithm>

bool VELKLinkKeyRenewalPlan::due(qint64 nowMs, quint32 used, int framesPerKey, int minimumLeadMs)
{
    // New keys start the count again; the rate carries over, since the
    // traffic does.
    if (sampleAt < 0 || used < sampleUsed || nowMs < sampleAt) {
        sampleAt = nowMs;
        sampleUsed = used;
    }
    const qint64 window = nowMs - sampleAt;
    double rate = framesPerMs;
    if (window >= SampleMs) {
        framesPerMs = rate = double(used - sampleUsed) / double(window);
        sampleAt = nowMs;
        sampleUsed = used;
    } else if (window >= SampleMs / 2) {
        // A rate that rose since the last sample counts before the window
        // is full: a flood that starts mid-key is seen within 125 ms.
        rate = std::max(rate, double(used - sampleUsed) / double(window));
    }
    lastRate = rate;
    if (framesPerKey <= 0) {
        return false;
    }
    if (used >= latestAt(framesPerKey)) {
        return true;
    }
    const double left = double(framesPerKey) - double(used);
    return left <= rate * double(leadMs(minimumLeadMs));
}

void VELKLinkKeyRenewalPlan::started(qint64 nowMs)
{
    if (startedAt < 0) {
        startedAt = nowMs;
    }
}

void VELKLinkKeyRenewalPlan::askedAgain(qint64 nowMs)
{
    if (startedAt >= 0) {
        startedAt = nowMs;
    }
}

void VELKLinkKeyRenewalPlan::finished(qint64 nowMs)
{
    if (startedAt >= 0) {
        lastDurationMs = std::max<qint64>(0, nowMs - startedAt);
        startedAt = -1;
    }
}

qint64 VELKLinkKeyRenewalPlan::leadMs(int minimumLeadMs) const
{
    return std::max<qint64>(minimumLeadMs, 2 * lastDurationMs);
}
