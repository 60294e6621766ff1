// Frame reassembly on hand-built packets, with the clock injected.
#include "rtp_h265_test_util.h"

#include "qt_printers.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

using namespace rtptest;

namespace {

// Size and MD5: frame bytes are too long to print on a failure.
std::string digest(const QByteArray &b)
{
    return std::to_string(b.size()) + ":" +
           QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toStdString();
}

struct Emitted
{
    quint32 timestamp;
    QByteArray data;
    int type;
};

// A controller with a manual clock that records what it emits.
struct Rig
{
    ManualClock clock;
    H265RTPFrameController ctl;
    std::vector<Emitted> out;
    std::vector<bool> results;

    Rig()
    {
        ctl.setClock(clock.clock());
        QObject::connect(&ctl, &RTPFrameController::frameComplete, [this](RTPFrame *f) {
            out.push_back({f->timestamp, f->data(), f->frameType()});
        });
    }
    // Feeds every unit of a packet; returns the last unit's result.
    bool feed(const QByteArray &packet)
    {
        bool r = false;
        for (const RTPPacket &u : units(packet))
            results.push_back(r = ctl.input(u));
        return r;
    }
    std::vector<quint32> timestamps() const
    {
        std::vector<quint32> t;
        for (const auto &e : out)
            t.push_back(e.timestamp);
        return t;
    }
};

// One access unit as packets: whole units, each unit larger than `mtu`
// bytes fragmented, marker on the last packet.
struct AU
{
    std::vector<QByteArray> unitsIn;
    QVector<QByteArray> payloads;
    QByteArray annexB;

    AU(std::vector<QByteArray> us, int mtu = 1000) : unitsIn(std::move(us))
    {
        for (const QByteArray &u : unitsIn) {
            annexB += rtptest::annexB(u);
            if (u.size() > mtu)
                payloads += fuPayloads(u, mtu);
            else
                payloads.append(u);
        }
    }
    std::vector<QByteArray> packets(quint16 seq, quint32 ts, bool mark = true) const
    {
        std::vector<QByteArray> p;
        for (int i = 0; i < payloads.size(); i++)
            p.push_back(
                rtp(static_cast<quint16>(seq + i), ts, payloads[i], mark && i == payloads.size() - 1));
        return p;
    }
};

const AU kKey({nal(32, 10), nal(33, 20), nal(34, 6), nal(19, 2500, true, 0x11)});
const AU kDelta({nal(1, 2200, true, 0x22)});

TEST(H265Reassembly, KeyFrameCompletesOnTheClosingPacketInAnyOrder)
{
    const std::vector<QByteArray> inOrder = kKey.packets(100, 9000);
    ASSERT_EQ(inOrder.size(), 6u); // VPS SPS PPS + 3 fragments
    std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5}, {0, 4, 2, 1, 5, 3}, {0, 5, 4, 3, 2, 1}};
    for (const auto &order : orders) {
        Rig rig;
        for (size_t i = 0; i < order.size(); i++) {
            rig.feed(inOrder[static_cast<size_t>(order[i])]);
            EXPECT_EQ(rig.out.size(), i + 1 == order.size() ? 1u : 0u) << "after packet " << i;
        }
        ASSERT_EQ(rig.out.size(), 1u);
        EXPECT_EQ(digest(rig.out[0].data), digest(kKey.annexB));
        EXPECT_EQ(rig.out[0].type, 2);
        EXPECT_EQ(rig.out[0].timestamp, 9000u);
    }
}

TEST(H265Reassembly, AccessUnitShapes)
{
    const QByteArray aud = nal(35, 1);
    struct Case
    {
        const char *name;
        AU au;
        int type;
    };
    const Case cases[] = {
        {"key frame without VPS", AU({nal(33, 20), nal(34, 6), nal(19, 2500)}), 2},
        {"key frame of single packets", AU({nal(32, 10), nal(33, 20), nal(34, 6), nal(19, 300)}), 2},
        {"delimited key frame", AU({aud, nal(32, 10), nal(33, 20), nal(34, 6), nal(19, 2500)}), 2},
        {"prefix SEI before a key frame", AU({nal(39, 30), nal(32), nal(33), nal(34), nal(20, 1500)}), 2},
        {"CRA key frame", AU({nal(32), nal(33), nal(34), nal(21, 1500)}), 2},
        {"BLA key frame", AU({nal(32), nal(33), nal(34), nal(16, 500)}), 2},
        {"four slices in single packets",
         AU({nal(19, 300, true), nal(19, 300, false, 1), nal(19, 300, false, 2), nal(19, 300, false, 3)}), 2},
        {"four fragmented slices",
         AU({nal(32), nal(33), nal(34), nal(19, 1800, true), nal(19, 1800, false, 4), nal(19, 1800, false, 5),
             nal(19, 1800, false, 6)}),
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const QByteArray &p : c.au.packets(65530, 1000)) // also wraps the sequence number
            rig.feed(p);
        ASSERT_EQ(rig.out.size(), 1u);
        EXPECT_EQ(digest(rig.out[0].data), digest(c.au.annexB));
        EXPECT_EQ(rig.out[0].type, c.type);
        // The next frames of the stream: delimited or not, one slice or four.
        const bool delimited = c.au.unitsIn.front() == aud;
        std::vector<QByteArray> next = {nal(1, 300, true, 7)};
        if (c.au.unitsIn.size() == 4 && c.au.unitsIn[1].at(0) == c.au.unitsIn[0].at(0))
            next = {nal(1, 300, true), nal(1, 300, false, 1), nal(1, 300, false, 2), nal(1, 300, false, 3)};
        if (delimited)
            next.insert(next.begin(), aud);
        const AU delta(next);
        quint16 seq = static_cast<quint16>(65530 + c.au.payloads.size());
        for (quint32 ts = 4600; ts < 4600 + 3 * 3600; ts += 3600) {
            for (const QByteArray &p : delta.packets(seq, ts))
                rig.feed(p);
            seq = static_cast<quint16>(seq + delta.payloads.size());
        }
        ASSERT_EQ(rig.out.size(), 4u);
        for (size_t i = 1; i < 4; i++) {
            EXPECT_EQ(digest(rig.out[i].data), digest(delta.annexB));
            EXPECT_EQ(rig.out[i].type, 1);
        }
    }
}

TEST(H265Reassembly, IncompleteFramesAreNotEmitted)
{
    struct Case
    {
        const char *name;
        std::vector<int> drop; // packet positions left out
        bool mark;
    };
    // VPS SPS PPS F1 F2 F3, then a three-slice picture 6 7 8.
    const AU key({nal(32, 10), nal(33, 20), nal(34, 6), nal(19, 2500)});
    const AU slices({nal(1, 300, true), nal(1, 300, false, 1), nal(1, 300, false, 2)});
    const Case cases[] = {
        {"first fragment lost", {3}, true}, {"middle fragment lost", {4}, true},
        {"last fragment lost", {5}, true},  {"VPS lost and all else whole: emitted without it", {0}, true},
        {"later slice lost", {7}, true},    {"first slice lost", {6}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<QByteArray> all = key.packets(10, 0);
        for (const auto &p : slices.packets(16, 3600))
            all.push_back(p);
        for (size_t i = 0; i < all.size(); i++)
            if (std::find(c.drop.begin(), c.drop.end(), static_cast<int>(i)) == c.drop.end())
                rig.feed(all[i]);
        for (const Emitted &e : rig.out) {
            // What leaves is whole, or a key frame missing only its leading parameter set.
            if (e.timestamp == 0) {
                EXPECT_TRUE(e.data == key.annexB ||
                            (key.annexB.endsWith(e.data) && c.drop == std::vector<int>{0}));
            } else {
                EXPECT_EQ(digest(e.data), digest(slices.annexB));
            }
        }
        if (c.drop.front() >= 6) {
            EXPECT_EQ(rig.timestamps(), std::vector<quint32>{0});
        }
    }
}

TEST(H265Reassembly, DuplicatesAreDropped)
{
    Rig rig;
    const std::vector<QByteArray> p = kKey.packets(7, 0);
    for (int i : {0, 0, 1, 2, 3, 3, 4, 2, 5})
        rig.feed(p[static_cast<size_t>(i)]);
    rig.feed(p[5]);
    ASSERT_EQ(rig.out.size(), 1u);
    EXPECT_EQ(digest(rig.out[0].data), digest(kKey.annexB));
    EXPECT_EQ(std::count(rig.results.begin(), rig.results.end(), false), 4); // three duplicates, one late
}

TEST(H265Reassembly, EmitOrderAndRefusedTimestamps)
{
    Rig rig;
    for (const auto &p : kKey.packets(0, 0))
        rig.feed(p);
    ASSERT_EQ(rig.timestamps(), std::vector<quint32>{0});
    // Frames 3600 (incomplete), 7200 and 10800 (complete): held back.
    const std::vector<QByteArray> f1 = kDelta.packets(6, 3600);
    rig.feed(f1[0]);
    for (const auto &p : kDelta.packets(9, 7200))
        rig.feed(p);
    for (const auto &p : kDelta.packets(12, 10800))
        rig.feed(p);
    EXPECT_EQ(rig.out.size(), 1u);
    EXPECT_EQ(rig.ctl.pendingFrames().size(), 3u);
    rig.feed(f1[2]);
    rig.feed(f1[1]);
    EXPECT_EQ(rig.timestamps(), (std::vector<quint32>{0, 3600, 7200, 10800}));

    // Equal to or before the last emitted frame: refused, no frame made.
    EXPECT_FALSE(rig.feed(rtp(100, 10800, nal(1))));
    EXPECT_FALSE(rig.feed(rtp(101, 0, nal(1))));
    EXPECT_TRUE(rig.ctl.pendingFrames().empty());
}

TEST(H265Reassembly, TimestampsWrap)
{
    Rig rig;
    quint16 seq = 0;
    const std::vector<quint32> ts = {0xFFFFD000u, 0xFFFFF000u, 0x00001000u, 0x00002000u};
    // Second and third frames arrive swapped.
    for (int i : {0, 2, 1, 3}) {
        const AU &au = i == 0 ? kKey : kDelta;
        quint16 s = i == 0 ? 0 : static_cast<quint16>(6 + 3 * (i - 1));
        for (const auto &p : au.packets(s, ts[static_cast<size_t>(i)]))
            rig.feed(p);
        seq = s;
    }
    Q_UNUSED(seq)
    EXPECT_EQ(rig.timestamps(), ts);
}

TEST(H265Reassembly, WaitsForAKeyPacket)
{
    Rig rig;
    for (quint16 i = 0; i < 5; i++)
        EXPECT_TRUE(rig.feed(rtp(i, i * 3600u, nal(1), true)));
    // A delimiter or SEI of an ordinary picture does not end the wait.
    EXPECT_TRUE(rig.feed(rtp(5, 5 * 3600u, nal(35, 1))));
    EXPECT_TRUE(rig.feed(rtp(6, 5 * 3600u, nal(1), true)));
    EXPECT_TRUE(rig.ctl.waitingForKey());
    EXPECT_TRUE(rig.out.empty());
    for (const auto &p : kKey.packets(7, 6 * 3600u))
        rig.feed(p);
    EXPECT_FALSE(rig.ctl.waitingForKey());
    EXPECT_EQ(rig.timestamps(), std::vector<quint32>{6 * 3600u});
}

TEST(H265Reassembly, UnmarkedStreamsCompleteWhenTheNextFrameBegins)
{
    Rig rig;
    quint16 seq = 0;
    for (quint32 ts = 0; ts < 4 * 3600; ts += 3600) {
        const AU &au = ts == 0 ? kKey : kDelta;
        for (const auto &p : au.packets(seq, ts, false))
            rig.feed(p);
        seq = static_cast<quint16>(seq + au.payloads.size());
    }
    EXPECT_EQ(rig.timestamps(), (std::vector<quint32>{0, 3600, 7200}));
    EXPECT_EQ(digest(rig.out[0].data), digest(kKey.annexB));
    EXPECT_EQ(digest(rig.out[1].data), digest(kDelta.annexB));
}

TEST(H265Reassembly, DelimitedStreamsNeedTheDelimiter)
{
    Rig rig;
    const QByteArray aud = nal(35, 1);
    const AU key({aud, nal(32), nal(33), nal(34), nal(19, 300)});
    const AU delta({aud, nal(1, 300)});
    for (const auto &p : key.packets(0, 0))
        rig.feed(p);
    for (const auto &p : delta.packets(5, 3600))
        rig.feed(p);
    // The delimiter of the third frame is late; the slice alone must wait for it.
    const std::vector<QByteArray> third = delta.packets(7, 7200);
    rig.feed(third[1]);
    EXPECT_EQ(rig.out.size(), 2u);
    rig.feed(third[0]);
    ASSERT_EQ(rig.out.size(), 3u);
    EXPECT_EQ(digest(rig.out[2].data), digest(delta.annexB));
}

TEST(H265Reassembly, PoliciesGiveUpFramesAndDropTheirLatePackets)
{
    Rig rig;
    for (const auto &p : kKey.packets(0, 0))
        rig.feed(p);
    // Frame 3600 loses its first packet; three complete frames follow it:
    // the invalid-only policy gives it up at once, and its late packet is
    // dropped without touching the timeout estimators.
    const std::vector<QByteArray> lost = kDelta.packets(6, 3600);
    rig.feed(lost[1]);
    quint16 seq = 9;
    for (quint32 ts = 7200; ts <= 14400; ts += 3600, seq += 3)
        for (const auto &p : kDelta.packets(seq, ts))
            rig.feed(p);
    EXPECT_EQ(rig.timestamps(), (std::vector<quint32>{0, 7200, 10800, 14400}));
    const double otherBefore = rig.ctl.timeoutPolicy()->otherEstimator().timeout;
    EXPECT_FALSE(rig.feed(lost[0]));
    EXPECT_EQ(rig.ctl.timeoutPolicy()->otherEstimator().timeout, otherBefore);
    ASSERT_NE(rig.ctl.lossRecording()->find(3600), nullptr);
    EXPECT_EQ(rig.ctl.lossRecording()->find(3600)->policyId, 3);

    // Frame 18000 loses a packet and time passes: the timeout policy gives it up.
    const std::vector<QByteArray> slow = kDelta.packets(seq, 18000);
    rig.feed(slow[0]);
    rig.clock.now += 100; // the estimator has learnt that frames complete at once: 128 ms
    for (const auto &p : kDelta.packets(static_cast<quint16>(seq + 3), 21600))
        rig.feed(p);
    EXPECT_EQ(rig.out.size(), 4u);
    rig.clock.now += 2000;
    rig.feed(rtp(static_cast<quint16>(seq + 6), 25200, nal(1), false));
    EXPECT_EQ(rig.timestamps(), (std::vector<quint32>{0, 7200, 10800, 14400, 21600}));
    EXPECT_EQ(rig.ctl.lossRecording()->find(18000)->policyId, 2);
    // (The limit itself is already at its upper bound: the mean shows the update.)
    const double before = rig.ctl.timeoutPolicy()->otherEstimator().mean;
    EXPECT_FALSE(rig.feed(slow[2]));
    EXPECT_GT(rig.ctl.timeoutPolicy()->otherEstimator().mean, before);
}

TEST(H265Reassembly, ResetStartsAfresh)
{
    Rig rig;
    for (const auto &p : kKey.packets(0, 90000))
        rig.feed(p);
    rig.feed(kDelta.packets(6, 93600)[0]);
    rig.ctl.reset();
    EXPECT_TRUE(rig.ctl.pendingFrames().empty());
    EXPECT_EQ(rig.ctl.lastSentTimestamp(), -1);
    // Any unit starts a frame now, also of an older timestamp.
    const AU slice({nal(1, 100)});
    for (const auto &p : slice.packets(50, 3600))
        rig.feed(p);
    EXPECT_EQ(rig.timestamps(), (std::vector<quint32>{90000, 3600}));
}

// Frames are lent to the receivers and made again from the ones that came
// back: a long stream with losses and a reset runs on a handful of frame
// objects, and none of them brings anything of its earlier timestamp along.
TEST(H265Reassembly, FramesAreReusedEmptied)
{
    Rig rig;
    std::set<const RTPFrame *> lent;
    QObject::connect(&rig.ctl, &RTPFrameController::frameComplete, [&](RTPFrame *f) { lent.insert(f); });
    quint16 seq = 0;
    quint32 ts = 0;
    std::vector<QByteArray> expected;
    auto send = [&](const AU &au, int drop = -1) {
        const std::vector<QByteArray> packets = au.packets(seq, ts);
        for (int i = 0; i < static_cast<int>(packets.size()); i++)
            if (i != drop)
                rig.feed(packets[static_cast<size_t>(i)]);
        if (drop < 0)
            expected.push_back(au.annexB);
        seq = static_cast<quint16>(seq + packets.size());
        ts += 3600;
    };
    for (int round = 0; round < 20; round++) {
        send(kKey);
        send(kDelta, round % 4 == 1 ? 0 : -1); // given up behind three complete frames
        for (int i = 0; i < 4; i++)
            send(kDelta);
        if (round == 10) {
            rig.feed(kDelta.packets(seq, ts)[1]); // pending when the reset comes
            rig.ctl.reset();
            seq = static_cast<quint16>(seq + 3);
            ts += 3600;
        }
    }
    ASSERT_EQ(rig.out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(digest(rig.out[i].data), digest(expected[i]));
        EXPECT_EQ(rig.out[i].type, expected[i] == kKey.annexB ? 2 : 1);
    }
    // No more objects than frames were pending at once: an incomplete one
    // and the three complete ones held behind it.
    EXPECT_LE(lent.size(), 4u);
}

TEST(H265Reassembly, ObserverSeesCreationCompletionAndPackets)
{
    struct Log : RTPFrameObserver
    {
        QStringList events;
        void frameCreated(RTPFrame *f, const RTPPacket &) override
        {
            events << QString("c%1").arg(f->timestamp);
        }
        void frameCompleted(RTPFrame *f, const RTPPacket &) override
        {
            events << QString("d%1").arg(f->timestamp);
        }
        void packetAdded(RTPFrame *, const RTPPacket &p) override
        {
            events << QString("a%1").arg(p.sequenceNumber);
        }
    } log;
    Rig rig;
    for (const auto &p : AU({nal(32), nal(19, 100)}).packets(1, 5))
        rig.ctl.input(unit(p), &log);
    EXPECT_EQ(log.events, QStringList({"c5", "a1", "d5", "a2"}));
}

} // namespace

namespace {

QByteArray aggregate(const std::vector<QByteArray> &us)
{
    QByteArray ap = bytes({48 << 1, 0x01});
    for (const QByteArray &u : us) {
        ap.append(static_cast<char>(u.size() >> 8));
        ap.append(static_cast<char>(u.size()));
        ap.append(u);
    }
    return ap;
}

TEST(H265Reassembly, AggregatedFramesOvertakenByTheNext)
{
    Rig rig;
    for (const auto &p : kKey.packets(0, 0))
        rig.feed(p);
    const QByteArray aud = nal(35, 1);
    const QByteArray s1 = nal(1, 500, true, 1), s2 = nal(1, 500, true, 2);
    rig.feed(rtp(7, 7200, aggregate({aud, s2}), true));
    rig.feed(rtp(6, 3600, aggregate({aud, s1}), true));
    ASSERT_EQ(rig.timestamps(), (std::vector<quint32>{0, 3600, 7200}));
    EXPECT_EQ(digest(rig.out[1].data), digest(annexB(aud) + annexB(s1)));
    EXPECT_EQ(digest(rig.out[2].data), digest(annexB(aud) + annexB(s2)));
}

} // namespace

namespace {

TEST(H265Reassembly, AggregatedSlicesCompleteWithAllTheirUnits)
{
    Rig rig;
    for (const auto &p : kKey.packets(0, 0))
        rig.feed(p);
    const QByteArray a = nal(1, 300, true, 1), b = nal(1, 300, false, 2), c = nal(1, 300, false, 3);
    // The picture's second packet first: its slices cannot begin a picture.
    rig.feed(rtp(7, 3600, aggregate({c}), true));
    rig.feed(rtp(8, 7200, nal(1, 100, true, 4), true));
    rig.feed(rtp(6, 3600, aggregate({a, b})));
    ASSERT_EQ(rig.timestamps(), (std::vector<quint32>{0, 3600, 7200}));
    EXPECT_EQ(digest(rig.out[1].data), digest(annexB(a) + annexB(b) + annexB(c)));
}

} // namespace

namespace {

// What leaves is an access unit: a frame complete but held behind an
// incomplete one (here a lone VPS whose frame never ends) takes a later
// packet of its timestamp only where the frame stays whole, that is a
// parameter set sent again in front of it; a fragment in front of it or
// behind its end, a fragment whose unit never began, or a unit left open,
// would go out as part of a picture without its start code.
TEST(H265Reassembly, FramesLeaveAsWholeAccessUnits)
{
    const QByteArray vps = nal(32, 10), sps = nal(33, 20), pps = nal(34, 6);
    const QByteArray idr = nal(19, 120, true, 0x11);
    const QVector<QByteArray> idrFu = fuPayloads(idr, 50); // first, middle, last
    const QByteArray slice = nal(1, 120, true, 0x22);
    const QVector<QByteArray> sliceFu = fuPayloads(slice, 50);
    ASSERT_EQ(idrFu.size(), 3);
    ASSERT_EQ(sliceFu.size(), 3);
    // The held key frame at 3600: SPS PPS and the IDR in three fragments, numbers 2 to 6.
    const std::vector<QByteArray> key = {rtp(2, 3600, sps), rtp(3, 3600, pps), rtp(4, 3600, idrFu[0]),
                                         rtp(5, 3600, idrFu[1]), rtp(6, 3600, idrFu[2], true)};
    const QByteArray keyAU = annexB(sps) + annexB(pps) + annexB(idr);

    struct Case
    {
        const char *name;
        std::vector<QByteArray> packets; // after the lone VPS at number 0, time 0
        std::vector<Emitted> expected;   // type not compared
    };
    // Three whole pictures after the case's packets: the incomplete frames
    // in front of them are given up, and what was held leaves.
    auto pictures = [&](quint16 seq) {
        std::vector<QByteArray> p;
        for (quint32 ts = 7200; ts <= 14400; ts += 3600, seq = static_cast<quint16>(seq + 3))
            for (int i = 0; i < 3; i++)
                p.push_back(rtp(static_cast<quint16>(seq + i), ts, sliceFu[i], i == 2));
        return p;
    };
    auto with = [](std::vector<QByteArray> a, const std::vector<QByteArray> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Emitted> pictureFrames = {
        {7200, annexB(slice), 0}, {10800, annexB(slice), 0}, {14400, annexB(slice), 0}};
    auto after = [&](std::vector<Emitted> e) {
        e.insert(e.end(), pictureFrames.begin(), pictureFrames.end());
        return e;
    };

    const Case cases[] = {
        {"nothing late", with(key, pictures(7)), after({{3600, keyAU, 0}})},
        {"the end of a fragment in front of it",
         with(with(key, {rtp(1, 3600, sliceFu[2])}), pictures(7)), after({{3600, keyAU, 0}})},
        {"the middle of a fragment in front of it",
         with(with(key, {rtp(1, 3600, sliceFu[1])}), pictures(7)), after({{3600, keyAU, 0}})},
        {"a fragment behind its end", with(with(key, {rtp(7, 3600, sliceFu[1])}), pictures(8)),
         after({{3600, keyAU, 0}})},
        {"a unit behind its end", with(with(key, {rtp(7, 3600, nal(39, 5))}), pictures(8)),
         after({{3600, keyAU, 0}})},
        {"a slice in front of it", with(with(key, {rtp(1, 3600, nal(1, 30, true, 0x33))}), pictures(7)),
         after({{3600, keyAU, 0}})},
        // The VPS sent again ends the lone VPS's frame as well: both are whole.
        {"its VPS in front of it", with(with(key, {rtp(1, 3600, vps)}), pictures(7)),
         after({{0, annexB(vps), 0}, {3600, annexB(vps) + keyAU, 0}})},
        {"a fragment whose unit never began",
         with({rtp(1, 3600, vps), rtp(2, 3600, sps), rtp(3, 3600, idrFu[2], true)}, pictures(4)),
         after({{0, annexB(vps), 0}})},
        {"a unit left open",
         with({rtp(1, 3600, vps), rtp(2, 3600, idrFu[0]), rtp(3, 3600, pps, true)}, pictures(4)),
         after({{0, annexB(vps), 0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.feed(rtp(0, 0, vps));
        for (const QByteArray &p : c.packets)
            rig.feed(p);
        EXPECT_EQ(rig.timestamps().size(), c.expected.size()) << ::testing::PrintToString(rig.timestamps());
        for (size_t i = 0; i < std::min(c.expected.size(), rig.out.size()); i++) {
            EXPECT_EQ(rig.out[i].timestamp, c.expected[i].timestamp) << i;
            EXPECT_EQ(digest(rig.out[i].data), digest(c.expected[i].data)) << i;
        }
    }
}

} // namespace
