// When the UDP link asks for new keys: at half a key at the latest, by the
// rate seen at high rates (a flood that starts mid-key included), earlier
// after a slow renewal, never with renewals turned off.
#include "VELKLinkKeyRenewalPlan.h"

#include <gtest/gtest.h>

namespace {

constexpr int Limit = 60000;
constexpr int Lead = 2000;

// Feeds the plan a link that carries `rate` frames a second from `used`
// on, in steps of 10 ms from `now`, as the link checks after each batch;
// returns the count at which the plan first asks (-1: not before the limit
// and 10 s more).
qint64 firstDue(VELKLinkKeyRenewalPlan &plan, double rate, qint64 &now, double used = 0, int limit = Limit,
                int lead = Lead)
{
    for (const qint64 end = now + qint64((limit - used) / rate * 1000) + 10000; now <= end; now += 10) {
        if (plan.due(now, quint32(used), limit, lead)) {
            return qint64(used);
        }
        used += rate / 100;
    }
    return -1;
}

struct Case
{
    const char *name;
    double rate;
    qint64 due; // the count at which the plan asks
};

class RenewalPlan : public ::testing::TestWithParam<Case>
{
};

TEST_P(RenewalPlan, AsksALeadAheadAtTheRateSeen)
{
    VELKLinkKeyRenewalPlan plan;
    qint64 now = 0;
    EXPECT_EQ(firstDue(plan, GetParam().rate, now), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(KeyRenewal, RenewalPlan,
                         ::testing::Values(
                             // Half the key: the other half is the margin for a slow
                             // renewal (3 s of frames at 10,000 a second).
                             Case{"TelemetryAt100", 100, Limit / 2}, Case{"At5000", 5000, Limit / 2},
                             Case{"At10000", 10000, Limit / 2},
                             // Half a key is less than the lead's two seconds of frames:
                             // the lead's worth before the count runs out.
                             Case{"At20000", 20000, Limit - 40000},
                             // The key would not last the lead: at once, as soon as the rate is
                             // seen (over half a sample, 130 ms in steps of 10).
                             Case{"At40000", 40000, 130 * 40}),
                         [](const auto &info) { return std::string(info.param.name); });

// A flood that starts when the key has been used slowly for minutes: the
// rate of the last fraction of a second counts, not the key's average.
TEST(KeyRenewal, AFloodThatStartsMidKeyIsSeenAtOnce)
{
    VELKLinkKeyRenewalPlan plan;
    qint64 now = 0;
    double used = 0;
    for (; now < 300'000; now += 10, used += 0.1) { // 10 frames a second
        ASSERT_FALSE(plan.due(now, quint32(used), Limit, Lead));
    }
    const qint64 due = firstDue(plan, 20000, now, used);
    EXPECT_GE(due, Limit - 40000 - 200);
    EXPECT_LE(due, Limit - 40000 + 200);
    EXPECT_NEAR(plan.framesPerSecond(), 20000, 1);
}

// New keys start the count again; the rate carries over. A renewal that
// took long makes the next start earlier (twice its time ahead, from its
// last request); one that the end of the session cut short tells nothing.
TEST(KeyRenewal, RenewalsThatTookLongStartEarlier)
{
    VELKLinkKeyRenewalPlan plan;
    qint64 now = 0;
    ASSERT_EQ(firstDue(plan, 10000, now), Limit / 2);
    EXPECT_EQ(plan.leadMs(Lead), Lead);

    plan.started(now);
    plan.abandoned();
    plan.started(now + 60000);
    now += 62000;
    plan.finished(now);
    EXPECT_EQ(plan.leadMs(Lead), 4000);
    EXPECT_EQ(firstDue(plan, 10000, now), Limit - 40000) << "new keys, the lead of the last renewal";

    plan.started(now);
    now += 100;
    plan.finished(now);
    EXPECT_EQ(plan.leadMs(Lead), Lead) << "a quick renewal: the configured lead again";

    // A renewal whose answer was lost and that was asked again: the wait
    // for the lost answer says nothing of the server's speed.
    plan.started(now);
    now += 10000;
    plan.askedAgain(now);
    now += 1500;
    plan.finished(now);
    EXPECT_EQ(plan.leadMs(Lead), 3000) << "twice the time from the last request";
}

TEST(KeyRenewal, NoRenewalsWithoutAFrameCount)
{
    VELKLinkKeyRenewalPlan plan;
    for (qint64 now = 0; now < 20000; now += 10) {
        ASSERT_FALSE(plan.due(now, quint32(now * 10), 0, Lead));
    }
}

} // namespace
