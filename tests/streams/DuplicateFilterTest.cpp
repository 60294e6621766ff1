// Copies of RTP packets already passed on, per topic: what makes a copy
// (number, time stamp, SSRC, size, time since), what does not (another
// stream, a stream numbered afresh, no RTP), and a topic forgotten.
#include "RtpDuplicateFilter.h"
#include "qt_printers.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

using koq::broker::Topic;

const Topic A(QByteArrayLiteral("T-DEMO-ALICE-0000001"), 0);
// Same name as A and a different second argument, so TopicsAreApart passes only if the filter keys
// on both values.
const Topic B(QByteArrayLiteral("T-DEMO-ALICE-0000001"), 1);

// One call on the filter. A forget step reads only ms and topic; its other fields are fillers.
struct Step
{
    // An absolute reading of the test clock, not a delay since the step before.
    qint64 ms;
    const Topic *topic;
    int sequence; // -1: forget the topic instead
    quint32 stamp;
    quint32 ssrc;
    int size; // < 12: no RTP header
    bool passes;
};

QByteArray rtp(const Step &s, uchar firstByte = 0x80)
{
    // Every byte not overwritten below is the same filler, so two packets differ only in their
    // header fields and size. Size 0 still gives one byte.
    QByteArray p(qMax(s.size, 1), '\x5a');
    if (s.size >= 12) {
        // The top two bits are the RTP version: 0x80 is version 2, with no padding, extension or
        // CSRC entries.
        p[0] = char(firstByte);
        p[1] = char(96);
        // RTP fields are big-endian; the cast keeps the low 16 bits, so a number above 65535 would
        // wrap.
        qToBigEndian<quint16>(quint16(s.sequence), p.data() + 2);
        qToBigEndian<quint32>(s.stamp, p.data() + 4);
        qToBigEndian<quint32>(s.ssrc, p.data() + 8);
    }
    return p;
}

struct Case
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::vector<Step> steps;
};

class Copies : public ::testing::TestWithParam<Case>
{
};

TEST_P(Copies, PassOnce)
{
    RtpDuplicateFilter filter;
    qint64 clock = 0;
    filter.setClock([&clock] { return clock; });
    int n = 0;
    for (const Step &s : GetParam().steps) {
        // Set before the call, because the filter reads this variable through the lambda.
        clock = s.ms;
        if (s.sequence < 0) {
            filter.forget(*s.topic);
            continue;
        }
        // n counts packets only: in ForgottenTopicStartsAfresh the fifth row is reported as step
        // 3, since the forget row is skipped.
        EXPECT_EQ(filter.pass(*s.topic, rtp(s)), s.passes) << "step " << n;
        ++n;
    }
}

// Number 10 + W pushes 10 out, so 10 passes again at 2 ms; time is not the reason, as the first
// case still drops a copy 4 ms late.
constexpr int W = RtpDuplicateFilter::Window;
// The time runs from the packet that passed: the copy dropped at T - 1 does not renew it, or the
// one at T would be dropped too.
constexpr int T = RtpDuplicateFilter::CopyWithinMs;

INSTANTIATE_TEST_SUITE_P(
    DuplicateFilter, Copies,
    ::testing::Values(Case{"CopyDroppedWhenItFollowsAtOnceOrLater",
                           {{0, &A, 10, 900, 7, 1200, true},
                            {0, &A, 10, 900, 7, 1200, false},
                            {1, &A, 11, 900, 7, 1200, true},
                            {2, &A, 12, 3900, 7, 300, true},
                            {3, &A, 10, 900, 7, 1200, false},
                            {4, &A, 12, 3900, 7, 300, false},
                            {5, &A, 11, 900, 7, 1200, false}}},
                      Case{"TopicsAreApart",
                           {{0, &A, 10, 900, 7, 1200, true}, {0, &B, 10, 900, 7, 1200, true}}},
                      Case{"SameNumberOfAnotherPacketPasses",
                           {{0, &A, 10, 900, 7, 1200, true},
                            {1, &A, 10, 1800, 7, 1200, true}, // another time stamp
                            {2, &A, 10, 1800, 8, 1200, true}, // another SSRC
                            {3, &A, 10, 1800, 8, 1100, true}, // another size
                            {4, &A, 10, 1800, 8, 1100, false}}},
                      Case{"NumberMetAgainAfterTheTimeIsNew",
                           {{0, &A, 10, 900, 7, 1200, true},
                            {T - 1, &A, 10, 900, 7, 1200, false},
                            {T, &A, 10, 900, 7, 1200, true}}},
                      Case{"OnlyTheLastWindowOfPacketsIsRemembered",
                           {{0, &A, 10, 900, 7, 1200, true},
                            {1, &A, 10 + W, 900, 7, 1200, true},
                            {2, &A, 10, 900, 7, 1200, true}}},
                      Case{"SequenceNumbersWrap",
                           {{0, &A, 65535, 900, 7, 1200, true},
                            {1, &A, 0, 900, 7, 1200, true},
                            {2, &A, 65535, 900, 7, 1200, false},
                            {3, &A, 0, 900, 7, 1200, false}}},
                      Case{"ForgottenTopicStartsAfresh",
                           {{0, &A, 10, 900, 7, 1200, true},
                            {0, &B, 10, 900, 7, 1200, true},
                            {1, &A, -1, 0, 0, 0, true},
                            {2, &A, 10, 900, 7, 1200, true},
                            {3, &B, 10, 900, 7, 1200, false}}},
                      Case{"ShorterThanAnRtpHeaderAlwaysPasses",
                           {{0, &A, 10, 900, 7, 11, true}, {0, &A, 10, 900, 7, 11, true}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DuplicateFilter, NotRtpVersionTwoAlwaysPasses)
{
    RtpDuplicateFilter filter;
    const Step s{0, &A, 10, 900, 7, 1200, true};
    // Versions 0, 1 and 3. Each goes in twice, as only a second pass shows that the first was not
    // remembered.
    for (const uchar first : {uchar(0x00), uchar(0x40), uchar(0xC0)}) {
        EXPECT_TRUE(filter.pass(A, rtp(s, first)));
        EXPECT_TRUE(filter.pass(A, rtp(s, first))) << "first byte " << int(first);
    }
    // Same header fields as the packets above but version 2: it passes only if none of them was
    // recorded.
    EXPECT_TRUE(filter.pass(A, rtp(s)));
    EXPECT_FALSE(filter.pass(A, rtp(s))) << "on the monotonic clock";
}

} // namespace
