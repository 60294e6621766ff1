// The frames the UDP link holds for its sign-in: they leave in order, those
// older than their lifetime and the oldest beyond the byte bound are
// dropped, and every drop is counted, on a release and on a discard.
#include "VELKLinkHeldFrames.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

constexpr qint64 LifetimeMs = 5000;

QByteArray frame(char tag, int size = 100)
{
    return QByteArray(size, tag);
}

// (arrival ms, tag, size) of each frame held, then released at `releaseAt`.
struct Case
{
    const char *name;
    std::vector<std::tuple<qint64, char, int>> held;
    qint64 releaseAt;
    QByteArray released; // tags, oldest first
    int dropped;
};

class HeldFramesRelease : public ::testing::TestWithParam<Case>
{
};

TEST_P(HeldFramesRelease, LeaveInOrderWithinTheirBounds)
{
    VELKLinkHeldFrames held;
    held.start();
    ASSERT_TRUE(held.holding());
    for (const auto &[at, tag, size] : GetParam().held) {
        held.hold(frame(tag, size), at, LifetimeMs);
    }
    const VELKLinkHeldFrames::Released out = held.release(GetParam().releaseAt, LifetimeMs);
    QByteArray tags;
    for (const QByteArray &f : out.frames) {
        tags += f.at(0);
    }
    EXPECT_EQ(tags, GetParam().released);
    EXPECT_EQ(out.dropped, GetParam().dropped);
    EXPECT_FALSE(held.holding());
    EXPECT_EQ(held.size(), 0);
}

constexpr int Big = VELKLinkHeldFrames::MaximumBytes / 4; // four fill the bound

INSTANTIATE_TEST_SUITE_P(
    HeldFrames, HeldFramesRelease,
    ::testing::Values(
        Case{"AllYoungLeaveInOrder", {{0, 'a', 100}, {10, 'b', 100}, {20, 'c', 100}}, 100, "abc", 0},
        Case{"NothingHeld", {}, 100, "", 0},
        Case{"OlderThanTheLifetimeAtTheRelease",
             {{0, 'a', 100}, {3000, 'b', 100}, {4000, 'c', 100}},
             8500,
             "c",
             2},
        Case{"ExactlyTheLifetimeOldStillLeaves", {{0, 'a', 100}, {1, 'b', 100}}, LifetimeMs, "ab", 0},
        Case{"OldOnesDroppedAsNewOnesCome",
             {{0, 'a', 100}, {6000, 'b', 100}, {6100, 'c', 100}},
             6200,
             "bc",
             1},
        Case{"OldestDroppedForRoom",
             {{0, 'a', Big}, {1, 'b', Big}, {2, 'c', Big}, {3, 'd', Big}, {4, 'e', 1}},
             10,
             "bcde",
             1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HeldFrames, DiscardCountsEveryFrameAndEveryEarlierDrop)
{
    VELKLinkHeldFrames held;
    held.start();
    held.hold(frame('a'), 0, LifetimeMs);
    held.hold(frame('b'), 6000, LifetimeMs); // a is dropped: too old
    held.hold(frame('c'), 6001, LifetimeMs);
    EXPECT_EQ(held.discard(), 3);
    EXPECT_FALSE(held.holding());
    // A new hold starts its count afresh.
    held.start();
    held.hold(frame('d'), 7000, LifetimeMs);
    const VELKLinkHeldFrames::Released out = held.release(7001, LifetimeMs);
    EXPECT_EQ(out.frames.size(), 1);
    EXPECT_EQ(out.dropped, 0);
}

} // namespace
