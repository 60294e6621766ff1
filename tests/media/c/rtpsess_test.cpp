// RTP session bookkeeping: RTCP share, role change, payload octet counting
// over CSRCs, header extension and padding, wall-clock start.
#include "rtp-payload.h"
#include "rtpsess.h"

#include <gtest/gtest.h>

#include <ctime>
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
    Session(int bandwidth, int sender, uint32_t ssrc = 0x11223344, uint32_t ts = 90000)
        : s(rtpsess_create(nullptr, nullptr, ssrc, ts, 90000, bandwidth, sender))
    {
    }
    ~Session() { rtpsess_destroy(s); }
    rtpsess_info info() const
    {
        rtpsess_info i{};
        EXPECT_EQ(rtpsess_get_info(s, &i), 0);
        return i;
    }
};

uint64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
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

} // namespace
