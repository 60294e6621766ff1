// RTP session bookkeeping: RTCP share, role change, payload octet counting
// over CSRCs, header extension and padding, wall-clock start; the goodbye
// (sender report, CNAME, BYE) that ends a session.
#include "rtp-payload.h"
#include "rtpsess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// RTP packet: V=2, P, X, CC | M, PT | seq | timestamp | SSRC | CSRCs |
// [profile, length in words, extension words] | payload | padding.
std::vector<uint8_t> packet(int csrcs, int extWords, int payload, int padding)
{
    std::vector<uint8_t> p = {uint8_t(0x80 | (padding ? 0x20 : 0) | (extWords >= 0 ? 0x10 : 0) | csrcs),
                              96,
                              0x12,
                              0x34,
                              0,
                              0,
                              0x0b,
                              0xb8,
                              0xde,
                              0xad,
                              0xbe,
                              0xef};
    for (int i = 0; i < csrcs * 4; i++)
        p.push_back(uint8_t(i));
    if (extWords >= 0) {
        p.insert(p.end(), {0xbe, 0xde, 0, uint8_t(extWords)});
        p.insert(p.end(), size_t(extWords) * 4, 0x55);
    }
    p.insert(p.end(), size_t(payload), 0xaa);
    if (padding) {
        p.insert(p.end(), size_t(padding - 1), 0);
        p.push_back(uint8_t(padding));
    }
    return p;
}

struct Session
{
    rtpsess *s;
    // What the session handed its handler: each RTCP packet with its type.
    std::vector<std::pair<int, std::vector<uint8_t>>> rtcp;
    Session(int bandwidth, int sender, uint32_t ssrc = 0x11223344, uint32_t ts = 90000)
    {
        static const rtpsess_handler handler = {[](void *param, int type, const void *data, int bytes) {
            const auto *p = static_cast<const uint8_t *>(data);
            static_cast<Session *>(param)->rtcp.emplace_back(type, std::vector<uint8_t>(p, p + bytes));
        }};
        s = rtpsess_create(&handler, this, ssrc, ts, 90000, bandwidth, sender);
    }
    ~Session() { rtpsess_destroy(s); }
    rtpsess_info info() const
    {
        rtpsess_info i{};
        EXPECT_EQ(rtpsess_get_info(s, &i), 0);
        return i;
    }
};

uint64_t clockUs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint64_t nowUs()
{
    return clockUs(CLOCK_REALTIME);
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One RTCP packet of a compound packet: its header fields and the bytes
// after the 4-byte header.
struct Rtcp
{
    int count;
    int type;
    std::vector<uint8_t> body;
};

// The packets of a compound RTCP packet, each checked as a receiver checks
// them (RFC 3550 A.2): version 2, no padding, a length that ends within the
// bytes, and together exactly the bytes.
std::vector<Rtcp> split(const std::vector<uint8_t> &compound)
{
    std::vector<Rtcp> packets;
    size_t at = 0;
    while (at + 4 <= compound.size()) {
        const uint8_t *p = compound.data() + at;
        const size_t bytes = (size_t(p[2]) << 8 | p[3]) * 4 + 4;
        EXPECT_EQ(p[0] >> 6, 2) << "version, packet " << packets.size();
        EXPECT_EQ(p[0] & 0x20, 0) << "padding, packet " << packets.size();
        if (at + bytes > compound.size()) {
            ADD_FAILURE() << "packet " << packets.size() << " runs past the end";
            break;
        }
        packets.push_back({p[0] & 0x1F, p[1], std::vector<uint8_t>(p + 4, p + bytes)});
        at += bytes;
    }
    EXPECT_EQ(at, compound.size()) << "the lengths do not add up to the compound packet";
    return packets;
}

// The SDES chunk or BYE body of one SSRC and one length-prefixed text,
// null octets after it to the next 32-bit boundary of the packet (the
// SDES item list ends with at least one; a BYE reason that ends on the
// boundary has none).
std::vector<uint8_t> ssrcAndText(uint32_t ssrc, int item, const std::string &text, bool endItem)
{
    std::vector<uint8_t> body = {uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    if (item) {
        body.push_back(uint8_t(item));
    }
    if (item || !text.empty()) {
        body.push_back(uint8_t(text.size()));
        body.insert(body.end(), text.begin(), text.end());
    }
    if (endItem) {
        body.push_back(0);
    }
    while ((body.size() + 4) % 4) {
        body.push_back(0);
    }
    return body;
}

TEST(RtpSession, CreationFigures)
{
    const struct
    {
        int bandwidth;
        int rtcp;
    } table[] = {{1000000, 50000}, {19, 0}, {20, 1}, {0, 0}};
    for (const auto &row : table) {
        Session s(row.bandwidth, 1);
        ASSERT_NE(s.s, nullptr);
        EXPECT_EQ(s.info().rtcp_bandwidth, row.rtcp) << row.bandwidth;
    }

    uint64_t before = nowUs();
    Session s(1000000, 1, 0xCAFEBABE, 12345);
    uint64_t after = nowUs();
    rtpsess_info i = s.info();
    EXPECT_EQ(i.ssrc, 0xCAFEBABEu);
    EXPECT_EQ(i.timestamp, 12345u);
    EXPECT_EQ(i.frequency, 90000);
    EXPECT_GE(i.start_us, before);
    EXPECT_LE(i.start_us, after) << "start time is the real-time clock in microseconds since 1970";
    EXPECT_EQ(i.role, RTPSESS_ROLE_SENDER);
    EXPECT_EQ(i.members, 1u) << "the own entry";
    EXPECT_EQ(i.senders, 0u);
    EXPECT_EQ(i.packets, 0u);
    EXPECT_EQ(i.octets, 0u);
}

TEST(RtpSession, ReceiverBecomesSenderWithItsFirstPacket)
{
    Session s(64000, 0);
    EXPECT_EQ(s.info().role, RTPSESS_ROLE_RECEIVER);
    auto p = packet(0, -1, 100, 0);
    EXPECT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    EXPECT_EQ(s.info().role, RTPSESS_ROLE_SENDER);
    EXPECT_EQ(s.info().packets, 1u);
    EXPECT_EQ(s.info().octets, 100u);
}

TEST(RtpSession, CountsOnlyPayloadBytes)
{
    Session s(64000, 1);
    const struct
    {
        int csrcs, extWords, payload, padding;
    } table[] = {
        {0, -1, 1400, 0}, {2, 1, 10, 3}, {15, 0, 1, 0}, {0, 3, 0, 0}, {1, -1, 7, 1},
    };
    uint64_t octets = 0;
    uint32_t packets = 0;
    for (const auto &row : table) {
        auto p = packet(row.csrcs, row.extWords, row.payload, row.padding);
        ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0) << row.csrcs << "/" << row.extWords;
        octets += uint64_t(row.payload);
        packets++;
        EXPECT_EQ(s.info().octets, octets) << "without CSRCs, extension or padding";
        EXPECT_EQ(s.info().packets, packets);
    }
}

TEST(RtpSession, UnparsablePacketCountsNothingButSetsTheRole)
{
    Session s(64000, 0);
    auto good = packet(0, -1, 20, 0);
    std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(good.begin(), good.begin() + 11), // shorter than the fixed header
        packet(3, -1, 0, 0),                                   // CSRCs missing
        packet(0, 4, 0, 0),                                    // extension runs past the end
        packet(0, -1, 2, 9),                                   // padding longer than the payload
    };
    bad[1].resize(12 + 8);
    bad[2].resize(bad[2].size() - 4);
    bad[3].back() = 30;
    bad.push_back(good);
    bad.back()[0] = 0x40; // version 1
    for (const auto &p : bad) {
        EXPECT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), -1);
        EXPECT_EQ(s.info().role, RTPSESS_ROLE_SENDER);
        EXPECT_EQ(s.info().packets, 0u);
        EXPECT_EQ(s.info().octets, 0u);
    }
    EXPECT_EQ(rtpsess_get_info(nullptr, nullptr), -22);
    EXPECT_EQ(rtpsess_destroy(nullptr), 0);
}

// The session accounts the packets of an H.265 packer as a media source
// does: one call per packet sent.
TEST(RtpSession, AccountsPackerOutput)
{
    Session s(1000000, 0);
    rtppay_handler h{};
    h.alloc = [](void *, int bytes) -> void * { return new uint8_t[size_t(bytes)]; };
    h.free = [](void *, void *buffer) { delete[] static_cast<uint8_t *>(buffer); };
    h.packet = [](void *param, const void *data, int bytes, uint32_t, int) {
        return rtpsess_on_send(static_cast<rtpsess *>(param), data, bytes);
    };
    rtppay_packer *packer = rtppay_packer_create(98, "H265", 1000, 0x11223344, &h, s.s);
    ASSERT_NE(packer, nullptr);

    // VPS (24 bytes), SPS (40), PPS (8), IDR slice (5000), 4-byte start codes
    std::vector<uint8_t> au;
    const std::pair<uint8_t, size_t> units[] = {{32, 24}, {33, 40}, {34, 8}, {19, 5000}};
    for (const auto &u : units) {
        au.insert(au.end(), {0, 0, 0, 1, uint8_t(u.first << 1), 1});
        au.insert(au.end(), u.second - 2, 0x5a);
    }
    ASSERT_EQ(rtppay_packer_input(packer, au.data(), int(au.size()), 3000), 0);
    rtppay_packer_destroy(packer);

    rtpsess_info i = s.info();
    EXPECT_EQ(i.role, RTPSESS_ROLE_SENDER);
    EXPECT_EQ(i.packets, 3u + 4u) << "three single-unit packets, four fragments";
    // single units whole; fragments carry 3 header bytes and the unit without its 2-byte header
    EXPECT_EQ(i.octets, 24u + 40u + 8u + (5000u - 2u) + 4u * 3u);
}

TEST(RtpSessionGoodbye, IsASenderReportTheCnameAndAByeForTheSessionsSsrc)
{
    Session s(64000, 1, 0xCAFEBABE, 90000);
    const uint64_t sentMono = clockUs(CLOCK_MONOTONIC);
    for (int payload : {100, 200, 300}) {
        auto p = packet(0, -1, payload, 0); // RTP timestamp 3000
        ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    }
    const uint64_t before = nowUs();
    const int bytes = rtpsess_bye(s.s, "abc", "bye");
    const uint64_t after = nowUs();
    const uint64_t byeMono = clockUs(CLOCK_MONOTONIC);

    ASSERT_EQ(s.rtcp.size(), 1u);
    EXPECT_EQ(s.rtcp[0].first, RTPSESS_RTCP_BYE);
    const std::vector<uint8_t> &c = s.rtcp[0].second;
    ASSERT_EQ(bytes, int(c.size()));
    ASSERT_EQ(c.size(), 28u + 16u + 12u);
    // SR: V=2, no report block, type 200, 6 words after the first; SSRC.
    const std::vector<uint8_t> srHead = {0x80, 200, 0, 6, 0xCA, 0xFE, 0xBA, 0xBE};
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 8), srHead);
    // The NTP time is the wall clock (seconds since 1900, 32-bit fraction).
    const uint64_t ntpUs =
        (uint64_t(be32(&c[8])) - 2208988800u) * 1000000u + ((uint64_t(be32(&c[12])) * 1000000u) >> 32);
    EXPECT_GE(ntpUs + 1, before);
    EXPECT_LE(ntpUs, after);
    // The RTP timestamp: the last packet's, advanced at 90 kHz since its
    // frame went.
    const uint32_t rtp = be32(&c[16]);
    EXPECT_GE(rtp, 3000u);
    EXPECT_LE(rtp, 3000u + uint32_t((byeMono - sentMono + 1) * 90 / 1000 + 1));
    EXPECT_EQ(be32(&c[20]), 3u) << "packets sent";
    EXPECT_EQ(be32(&c[24]), 600u) << "payload octets sent";
    // SDES: one chunk, CNAME "abc", the ending null octet and two of padding.
    const std::vector<uint8_t> sdes = {0x81, 202, 0, 3, 0xCA, 0xFE, 0xBA, 0xBE, 1, 3, 'a', 'b', 'c', 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 28, c.begin() + 44), sdes);
    // BYE, last: the SSRC and the reason, which ends on the boundary.
    const std::vector<uint8_t> bye = {0x81, 203, 0, 2, 0xCA, 0xFE, 0xBA, 0xBE, 3, 'b', 'y', 'e'};
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 44, c.end()), bye);
}

TEST(RtpSessionGoodbye, TextsOfEveryLengthEndOnAWordBoundary)
{
    const std::string longest(RTPSESS_TEXT_MAX, 'x');
    const std::vector<std::string> cnames = {"a", "ab", "abc", "abcd", "abcde", longest};
    const std::vector<std::string> reasons = {"", "a", "ab", "abc", "abcd", "abcde", longest};
    for (const std::string &cname : cnames) {
        for (const std::string &reason : reasons) {
            SCOPED_TRACE("CNAME of " + std::to_string(cname.size()) + ", reason of " +
                         std::to_string(reason.size()));
            Session s(64000, 1, 0x01020304);
            auto p = packet(0, -1, 10, 0);
            ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
            ASSERT_GT(rtpsess_bye(s.s, cname.c_str(), reason.empty() ? nullptr : reason.c_str()), 0);
            ASSERT_EQ(s.rtcp.size(), 1u);
            const std::vector<Rtcp> packets = split(s.rtcp[0].second);
            ASSERT_EQ(packets.size(), 3u);
            EXPECT_EQ(packets[0].type, RTPSESS_RTCP_SR);
            EXPECT_EQ(packets[0].count, 0);
            EXPECT_EQ(packets[0].body.size(), 24u);
            EXPECT_EQ(packets[1].type, RTPSESS_RTCP_SDES);
            EXPECT_EQ(packets[1].count, 1);
            EXPECT_EQ(packets[1].body, ssrcAndText(0x01020304, 1, cname, true));
            EXPECT_EQ(packets[2].type, RTPSESS_RTCP_BYE);
            EXPECT_EQ(packets[2].count, 1);
            EXPECT_EQ(packets[2].body, ssrcAndText(0x01020304, 0, reason, false));
        }
    }
}

TEST(RtpSessionGoodbye, OnlyAfterRtpAndOnlyOnce)
{
    // RFC 3550 6.3.7: a participant that sent nothing leaves without a BYE.
    Session s(64000, 1);
    EXPECT_EQ(rtpsess_bye(s.s, "cname", "reason"), 0);
    auto bad = packet(0, -1, 10, 0);
    bad[0] = 0x40; // not RTP: not sent as far as the session knows
    EXPECT_EQ(rtpsess_on_send(s.s, bad.data(), int(bad.size())), -1);
    EXPECT_EQ(rtpsess_bye(s.s, "cname", "reason"), 0);
    EXPECT_TRUE(s.rtcp.empty());

    auto p = packet(0, -1, 10, 0);
    ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    EXPECT_GT(rtpsess_bye(s.s, "cname", "reason"), 0);
    EXPECT_EQ(rtpsess_bye(s.s, "cname", "reason"), 0) << "a second goodbye";
    ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    EXPECT_EQ(rtpsess_bye(s.s, "cname", "reason"), 0) << "a goodbye after more RTP";
    EXPECT_EQ(s.rtcp.size(), 1u);
    EXPECT_EQ(rtpsess_bye(nullptr, "cname", nullptr), -EINVAL);
}

TEST(RtpSessionGoodbye, TextsThatDoNotFitAreRefusedAndTheGoodbyeStaysDue)
{
    Session s(64000, 1);
    auto p = packet(0, -1, 10, 0);
    ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    const std::string tooLong(RTPSESS_TEXT_MAX + 1, 'x');
    EXPECT_EQ(rtpsess_bye(s.s, nullptr, nullptr), -EINVAL);
    EXPECT_EQ(rtpsess_bye(s.s, "", nullptr), -EINVAL);
    EXPECT_EQ(rtpsess_bye(s.s, tooLong.c_str(), nullptr), -EINVAL);
    EXPECT_EQ(rtpsess_bye(s.s, "cname", tooLong.c_str()), -EINVAL);
    EXPECT_TRUE(s.rtcp.empty());
    EXPECT_GT(rtpsess_bye(s.s, "cname", nullptr), 0);
    EXPECT_EQ(s.rtcp.size(), 1u);
}

TEST(RtpSessionGoodbye, TheRtpTimestampRunsOnFromTheLastFrameAndTheOctetCountWraps)
{
    Session s(64000, 1);
    // 66,100 packets of 65,000 payload bytes: 4,296,500,000 octets, past
    // 2^32 by 1,532,704; the first frame at RTP timestamp 1000, the rest
    // (one frame) at 3000.
    auto first = packet(0, -1, 65000, 0);
    first[6] = 0x03;
    first[7] = 0xe8;
    ASSERT_EQ(rtpsess_on_send(s.s, first.data(), int(first.size())), 0);
    const uint64_t sent = clockUs(CLOCK_MONOTONIC);
    auto p = packet(0, -1, 65000, 0);
    for (int i = 1; i < 66100; ++i) {
        ASSERT_EQ(rtpsess_on_send(s.s, p.data(), int(p.size())), 0);
    }
    // 50 ms pass since the last: 4,500 ticks of 90 kHz at least.
    const uint64_t last = clockUs(CLOCK_MONOTONIC);
    while (clockUs(CLOCK_MONOTONIC) < last + 50000) {
    }
    ASSERT_GT(rtpsess_bye(s.s, "cname", nullptr), 0);
    const uint64_t bye = clockUs(CLOCK_MONOTONIC);
    ASSERT_EQ(s.rtcp.size(), 1u);
    const std::vector<uint8_t> &c = s.rtcp[0].second;
    EXPECT_GE(be32(&c[16]), 3000u + 4500u);
    EXPECT_LE(be32(&c[16]), 3000u + uint32_t((bye - sent + 1) * 90 / 1000 + 1));
    EXPECT_EQ(be32(&c[20]), 66100u);
    EXPECT_EQ(be32(&c[24]), 1532704u) << "the low 32 bits of the octet count";
}

} // namespace
