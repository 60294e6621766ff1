// Frame loss control: estimator arithmetic, policy walks, loss recording,
// all on an injected clock.
#include "rtp_h265_test_util.h"
#include "rtpframelosscontrol.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace rtptest;

namespace {

// A frame whose state and type the test sets.
class StubFrame : public RTPFrame
{
public:
    StubFrame(quint32 ts, qint64 created, bool complete, int type = 1)
        : RTPFrame(ts, created), m_type(type)
    {
        state = complete ? Complete : Assembling;
    }
    // The stub holds no packets or bytes. The tests steer the policies through its timestamp,
    // times, state and type alone.
    bool addPacket(const RTPPacket &) override { return false; }
    QByteArray data() override { return {}; }
    int nalHeader() override { return -1; }
    int packetCount() override { return 0; }
    int appendData(QByteArray &) override { return 0; }
    int frameType() override { return m_type; }

private:
    int m_type;
};

// Stands in for the owner of the pending frames. The list holds plain pointers and `owned` keeps
// the frames alive, so a policy may still read a frame after the callback has taken it off the
// list.
struct Pending
{
    RTPFrameList list;
    std::vector<std::unique_ptr<StubFrame>> owned;
    std::vector<quint32> removed;
    std::vector<int> removedBy;

    void add(bool complete, qint64 created = 0, int type = 1)
    {
        // `owned` never shrinks, so its size gives every frame its index as timestamp. The
        // `removed` lists can therefore be read as positions in the test's input.
        owned.emplace_back(new StubFrame(static_cast<quint32>(owned.size()), created, complete, type));
        list.push_back(owned.back().get());
    }
    FrameControlCallback callback()
    {
        // The callback holds `this`, so the Pending must outlive it. It returns the iterator
        // behind the erased entry, because the one passed in is no longer valid and the walk has
        // to go on from somewhere.
        return [this](RTPFrameList::iterator pos, RTPFrame *f, int id) {
            removed.push_back(f->timestamp);
            removedBy.push_back(id);
            return list.erase(pos);
        };
    }
};

// The arguments are lower bound, upper bound and starting mean, first for key frames, then for
// others. The caller owns the result, and the clock must outlive it because the policy reads the
// time through a reference to it.
TimeoutRTPFrameControlPolicy *systemTimeout(ManualClock &clock)
{
    auto *p = new TimeoutRTPFrameControlPolicy(156.0, 1200.0, 196.0, 128.0, 1000.0, 128.0);
    p->setClock(clock.clock());
    return p;
}

TEST(TimeoutEstimator, ResetAndUpdate)
{
    ManualClock clock;
    std::unique_ptr<TimeoutRTPFrameControlPolicy> p(systemTimeout(clock));
    // The starting timeout is mean plus upper bound: 196 + 1200 = 1396 and 128 + 1000 = 1128. It
    // lies above the upper bound, which limits the value only from the first update on.
    EXPECT_DOUBLE_EQ(p->keyEstimator().timeout, 1396.0);
    EXPECT_DOUBLE_EQ(p->otherEstimator().timeout, 1128.0);
    EXPECT_DOUBLE_EQ(p->otherEstimator().k2, 1.6666666666666667);

    // A key frame that took 100 ms to complete.
    StubFrame key(1, clock.now, true, 2);
    key.completedTime = clock.now + 100;
    p->onFrameSent(&key);
    // Worked through: mean 0.4 * -96 + 0.6 * 196 = 79.2, deviation 0.5 * 20.8 + 49 = 59.4, timeout
    // 79.2 + 2.5 * 59.4 = 227.7, which lies within the bounds. The deviation uses the new mean, so
    // the order of the two matters.
    const double mean = 0.4 * (100 - 196) + 0.6 * 196;
    const double dev = 0.5 * std::fabs(100 - mean) + 0.5 * 98;
    EXPECT_DOUBLE_EQ(p->keyEstimator().mean, mean);
    EXPECT_DOUBLE_EQ(p->keyEstimator().deviation, dev);
    EXPECT_DOUBLE_EQ(p->keyEstimator().timeout, std::min(1200.0, std::max(156.0, mean + 2.5 * dev)));
    EXPECT_DOUBLE_EQ(p->otherEstimator().timeout, 1128.0);

    // Bounds: very fast frames hit the lower bound, very slow ones the upper.
    TimeoutEstimator e = p->otherEstimator();
    // The updates go to a copy, so the policy's own estimator is untouched.
    for (int i = 0; i < 200; i++)
        e.update(1);
    EXPECT_DOUBLE_EQ(e.timeout, 128.0);
    for (int i = 0; i < 200; i++)
        e.update(50000);
    EXPECT_DOUBLE_EQ(e.timeout, 1000.0);

    p->reset();
    EXPECT_DOUBLE_EQ(p->keyEstimator().timeout, 1396.0);
}

TEST(TimeoutPolicy, Walks)
{
    ManualClock clock;
    const qint64 t0 = clock.now;
    struct Case
    {
        const char *name;
        std::vector<std::pair<bool, qint64>> frames; // complete, age in ms
        std::vector<quint32> removed;
    };
    // A frame expires only when its age exceeds the timeout: 1128 ms stays, 1129 ms goes. The walk
    // passes over complete frames, stops at an unexpired incomplete one, and removes one frame at
    // most in these cases, even with two expired in a row.
    const Case cases[] = {
        {"nothing expired", {{false, 1128}, {false, 1000}}, {}},
        {"expired incomplete head", {{false, 1129}, {false, 1129}}, {0}},
        {"expired behind an unexpired head stays", {{false, 100}, {false, 5000}}, {}},
        {"expired complete head is passed over", {{true, 5000}, {false, 5000}}, {1}},
        {"complete heads up to an unexpired frame", {{true, 5000}, {false, 10}, {false, 5000}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new policy for each case, since a removal changes the estimator and would shift the
        // limit for the next one.
        std::unique_ptr<TimeoutRTPFrameControlPolicy> p(systemTimeout(clock));
        Pending pend;
        clock.now = t0;
        for (const auto &f : c.frames)
            pend.add(f.first, t0 - f.second);
        // True means that the walk took place, not that a frame was removed; the first case
        // removes none.
        EXPECT_TRUE(p->apply(pend.list, pend.callback()));
        EXPECT_EQ(pend.removed, c.removed);
        for (int id : pend.removedBy)
            EXPECT_EQ(id, 2);
        if (!c.removed.empty()) { // the estimator learns elapsed x 1.618
            std::unique_ptr<TimeoutRTPFrameControlPolicy> fresh(systemTimeout(clock));
            TimeoutEstimator want = fresh->otherEstimator();
            // The removed timestamp doubles as the index into the frames. For an age of 1129 the
            // sample is 1129 * 1.618 = 1826.722.
            want.update(static_cast<double>(c.frames[c.removed[0]].second) * 1.618);
            EXPECT_DOUBLE_EQ(p->otherEstimator().timeout, want.timeout);
        }
    }
    std::unique_ptr<TimeoutRTPFrameControlPolicy> p(systemTimeout(clock));
    Pending empty;
    EXPECT_FALSE(p->apply(empty.list, empty.callback()));
    // Created at time 0, this frame is long expired, so only the missing callback keeps it in the
    // list.
    empty.add(false, 0);
    EXPECT_FALSE(p->apply(empty.list, FrameControlCallback()));
    EXPECT_EQ(empty.list.size(), 1u);
}

TEST(TimeoutPolicy, LatePacketLengthensTheEstimatorOfItsKind)
{
    ManualClock clock;
    std::unique_ptr<TimeoutRTPFrameControlPolicy> p(systemTimeout(clock));
    RTPPacket late;
    late.keyFlag = false;
    const TimeoutEstimator before = p->otherEstimator();
    // With neither record nor frame given, the packet's key flag picks the estimator. The sample
    // is 1.2 times the current timeout: 1128 * 1.2 = 1353.6.
    p->onLatePacket(nullptr, late, nullptr);
    TimeoutEstimator want = before;
    want.update(before.timeout * 1.2);
    EXPECT_DOUBLE_EQ(p->otherEstimator().timeout, want.timeout);
    EXPECT_DOUBLE_EQ(p->keyEstimator().timeout, 1396.0);
}

TEST(InvalidOnlyPolicy, Walks)
{
    struct Case
    {
        const char *name;
        std::vector<bool> complete;
        std::vector<quint32> removed;
    };
    // An incomplete frame goes once three complete ones stand directly behind it. In the second
    // case frame 0 has four complete frames after it but only one before the next gap, so it stays
    // and frame 2 goes. Unlike the timeout walk, one pass may remove several.
    const Case cases[] = {
        {"incomplete then three complete", {false, true, true, true}, {0}},
        {"only the second incomplete one", {false, true, false, true, true, true}, {2}},
        {"no more frames than the threshold", {false, true, true}, {}},
        {"two complete only", {false, true, true, false}, {}},
        {"two removed in one walk", {false, true, true, true, false, true, true, true}, {0, 4}},
        {"all complete", {true, true, true, true}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InvalidOnlyRTPFrameControlPolicy p(3);
        Pending pend;
        for (bool f : c.complete)
            pend.add(f);
        EXPECT_TRUE(p.apply(pend.list, pend.callback()));
        EXPECT_EQ(pend.removed, c.removed);
        for (int id : pend.removedBy)
            EXPECT_EQ(id, 3);
    }
    InvalidOnlyRTPFrameControlPolicy p(3);
    Pending pend;
    EXPECT_FALSE(p.apply(pend.list, FrameControlCallback()));
}

TEST(PolicyGroup, MembersAndRouting)
{
    ManualClock clock;
    RTPFrameControlPolicyGroup group;
    auto *timeout = systemTimeout(clock);
    // The group becomes the QObject parent and deletes the policy. Being a child does not make it
    // a member: addPolicy still accepts it afterwards, and refuses only null and a second add.
    timeout->setParent(&group);
    auto *invalid = new InvalidOnlyRTPFrameControlPolicy(3, &group);
    EXPECT_FALSE(group.addPolicy(nullptr));
    EXPECT_TRUE(group.addPolicy(timeout));
    EXPECT_TRUE(group.addPolicy(invalid));
    EXPECT_FALSE(group.addPolicy(invalid));
    EXPECT_EQ(group.policyId(), 0);

    RTPPacket late;
    // Fields are timestamp, policy id and recorded time. The group routes a late packet by the id,
    // so no record, id 3 and the unknown id 9 all leave the timeout policy unchanged, while id 2
    // reaches it.
    FrameLossRecord byInvalid{1, 3, 0}, byTimeout{2, 2, 0}, byNobody{3, 9, 0};
    group.onLatePacket(nullptr, late, nullptr);
    group.onLatePacket(&byInvalid, late, nullptr);
    group.onLatePacket(&byNobody, late, nullptr);
    EXPECT_DOUBLE_EQ(timeout->otherEstimator().timeout, 1128.0);
    group.onLatePacket(&byTimeout, late, nullptr);
    EXPECT_NE(timeout->otherEstimator().timeout, 1128.0);
    group.reset();
    EXPECT_DOUBLE_EQ(timeout->otherEstimator().timeout, 1128.0);

    Pending pend;
    EXPECT_FALSE(group.apply(pend.list, pend.callback()));
    // Both members would remove the head: the timeout policy is applied first.
    for (bool f : {false, true, true, true})
        pend.add(f, clock.now - 5000);
    // The head is 5000 ms old and has three complete frames behind it. Once the timeout policy has
    // taken it, only complete frames are left and the second policy finds nothing to remove.
    EXPECT_TRUE(group.apply(pend.list, pend.callback()));
    EXPECT_EQ(pend.removedBy, (std::vector<int>{2}));
}

TEST(SimpleFrameLossRecording, RecordsRefreshesAndPurges)
{
    ManualClock clock;
    // Limits are an age of 360000 ms and a timestamp distance of 100000; reaching either one drops
    // the record.
    SimpleFrameLossRecording rec(360000, 100000);
    rec.setClock(clock.clock());
    EXPECT_TRUE(rec.record({5000, 2, 0}));
    clock.now += 10;
    // The same timestamp again replaces the policy id and renews the time instead of adding an
    // entry. The time comes from the clock, not from the 0 passed in.
    EXPECT_TRUE(rec.record({5000, 3, 0}));
    EXPECT_EQ(rec.size(), 1);
    FrameLossRecord *r = rec.find(5000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->policyId, 3);
    EXPECT_EQ(r->recordedTime, clock.now);
    EXPECT_EQ(rec.find(5001), nullptr);

    // Distance is measured from the timestamp looked up, in serial order.
    EXPECT_EQ(rec.find(5000 + 99999), nullptr);
    EXPECT_EQ(rec.size(), 1);
    // The lookup itself does the purging, even when it finds nothing: a distance of 99999 keeps
    // the record, 100000 drops it.
    EXPECT_EQ(rec.find(5000 + 100000), nullptr);
    EXPECT_EQ(rec.size(), 0);

    // Across the 32-bit wrap; an earlier timestamp purges nothing.
    rec.record({0xFFFFFF00u, 2, 0});
    rec.find(0xFFFFFF00u - 500000);
    rec.find(0x00000100u);
    EXPECT_EQ(rec.size(), 1);
    // The sum wraps to 99744, a smaller number than the one recorded, yet it still counts as
    // 100000 later.
    rec.find(0xFFFFFF00u + 100000);
    EXPECT_EQ(rec.size(), 0);

    // Age.
    rec.record({7, 2, 0});
    clock.now += 359999;
    // A successful lookup does not renew the record, otherwise one more millisecond would not be
    // enough to drop it below.
    EXPECT_NE(rec.find(7), nullptr);
    clock.now += 1;
    EXPECT_EQ(rec.find(7), nullptr);

    rec.record({8, 2, 0});
    rec.clear();
    EXPECT_EQ(rec.size(), 0);
}

// x comes after y when x - y, modulo the number range, is between 1 and half of it: 0 - 0xFFFFFFFF
// is 1, so 0 is later. At exactly half, the difference is the same both ways and the larger number
// counts as the later one, so two values are never each after the other.
TEST(SerialOrder, WrapAround)
{
    struct
    {
        quint32 x, y;
        bool after;
    } cases32[] = {
        {1, 0, true},
        {0, 1, false},
        {5, 5, false},
        {0, 0xFFFFFFFFu, true},
        {0x7FFFFFFF, 0, true},
        {0x80000000u, 0, true},
        {0, 0x80000000u, false},
        {0x80000001u, 0, false},
        {0x100, 0xFFFFFF00u, true},
    };
    for (const auto &c : cases32)
        EXPECT_EQ(rtpSerialAfter32(c.x, c.y), c.after) << c.x << " after " << c.y;
    EXPECT_TRUE(rtpSerialAfter16(0, 0xFFFF));
    EXPECT_TRUE(rtpSerialAfter16(0x8000, 0));
    EXPECT_FALSE(rtpSerialAfter16(0, 0x8000));
    EXPECT_FALSE(rtpSerialAfter16(0x8001, 0));
    EXPECT_FALSE(rtpSerialAfter16(3, 3));
}

} // namespace
