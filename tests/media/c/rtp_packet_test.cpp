// RTP fixed-header reader/writer and the payload format table.
#include "rtp_test_util.h"

#include <gtest/gtest.h>

namespace {

// Checks the fixed-header reader and writer and the payload format lookup through tables and
// hand-built byte strings. Parse rows carry the expected result and, on success, where the payload
// lies, so a new header shape needs only a new row. The write test feeds its output back to the
// parser, while two header bytes are also checked against literal values so that matching mistakes
// on both sides cannot cancel out. The lookup and create tests cover which payload type and
// encoding name pairs are accepted, and that every buffer taken is given back.
struct ParseCase
{
    const char *name;
    std::string bytes;
    int result;
    int payloadOffset; // when result == 0
    int payloadLen;
};

TEST(RtpPacketParse, Table)
{
    // The first byte 0x80 means version 2 with no padding, extension or CSRC. These are exactly 12
    // bytes, so cutting one off gives the longest input that must still be refused.
    const std::string fixed = bytesOf({0x80, 0xE2, 0x12, 0x34, 0, 0, 0x01, 0x00, 0xCA, 0xFE, 0xBA, 0xBE});
    // Offsets are 12 bytes plus 4 per CSRC plus, with an extension, 4 and its words. Two CSRCs
    // give 12 + 8 = 20, and a one-word extension gives 12 + 4 + 4 = 20. The last byte of a padded
    // packet counts itself: in "padding 2", 4 bytes follow the header and 2 are padding, which
    // leaves 2.
    const std::vector<ParseCase> cases = {
        {"11 bytes", fixed.substr(0, 11), -1, 0, 0},
        {"header only", fixed, 0, 12, 0},
        {"payload", fixed + "abc", 0, 12, 3},
        {"version 1", bytesOf({0x40, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "x", -1, 0, 0},
        {"version 3", bytesOf({0xC0, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + "x", -1, 0, 0},
        {"2 CSRC", bytesOf({0x82, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}) + "pq", 0, 20,
         2},
        {"CSRC past end", bytesOf({0x82, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}), -1, 0, 0},
        {"extension 1 word",
         bytesOf({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 1, 1, 2, 3, 4}) + "z", 0, 20, 1},
        {"extension past end",
         bytesOf({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), -1, 0, 0},
        {"extension header cut", bytesOf({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE}), -1, 0, 0},
        {"padding 2", bytesOf({0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 0, 2}), 0, 12, 2},
        {"padding all", bytesOf({0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 2}), 0, 12, 0},
        {"padding > payload", bytesOf({0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 0, 5}), -1, 0, 0},
        {"padding without byte", bytesOf({0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}), -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rtppkt pkt;
        int r = rtppkt_parse(&pkt, c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(r, c.result);
        if (r == 0 && c.result == 0) {
            // The payload pointer must point into the caller's buffer, so the difference of the
            // two pointers is the header size.
            EXPECT_EQ(static_cast<const char *>(pkt.payload) - c.bytes.data(), c.payloadOffset);
            EXPECT_EQ(pkt.payloadlen, c.payloadLen);
        }
    }
}

TEST(RtpPacketParse, Fields)
{
    // 0x91 is version 2, extension set and one CSRC; 0xE2 is the marker bit plus type 98. The CSRC
    // ends at byte 16 and the extension header at byte 20, which leaves one payload byte after the
    // 4 extension bytes.
    const std::string b =
        bytesOf({0x91, 0xE2, 0xFF, 0xFE, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x11,
                 0x22, 0x33, 0x44, 0x10, 0x00, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0xDD, 'P'});
    rtppkt pkt;
    ASSERT_EQ(rtppkt_parse(&pkt, b.data(), static_cast<int>(b.size())), 0);
    EXPECT_EQ(pkt.v, 2u);
    EXPECT_EQ(pkt.p, 0u);
    EXPECT_EQ(pkt.x, 1u);
    EXPECT_EQ(pkt.cc, 1u);
    EXPECT_EQ(pkt.m, 1u);
    EXPECT_EQ(pkt.pt, 98u);
    EXPECT_EQ(pkt.seq, 0xFFFE);
    EXPECT_EQ(pkt.timestamp, 0x89ABCDEFu);
    EXPECT_EQ(pkt.ssrc, 0x01020304u);
    EXPECT_EQ(pkt.csrc[0], 0x11223344u);
    EXPECT_EQ(pkt.extprofile, 0x1000);
    // The wire holds a count of 32-bit words, here 1, but the field is in bytes.
    EXPECT_EQ(pkt.extlen, 4);
    EXPECT_EQ(static_cast<const char *>(pkt.extension) - b.data(), 20);
    EXPECT_EQ(pkt.payloadlen, 1);
    EXPECT_EQ(*static_cast<const char *>(pkt.payload), 'P');
}

TEST(RtpPacketWrite, RoundTripAndRefusals)
{
    const uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Zeroing leaves padding off and the payload empty, so the size expected below is header bytes
    // alone.
    rtppkt pkt = {};
    pkt.v = 2;
    pkt.x = 1;
    pkt.cc = 2;
    pkt.m = 1;
    pkt.pt = 96;
    pkt.seq = 65535;
    pkt.timestamp = 0xDEADBEEF;
    pkt.ssrc = 7;
    pkt.csrc[0] = 0xA;
    pkt.csrc[1] = 0xB;
    pkt.extprofile = 0xBEDE;
    pkt.extlen = 8;
    pkt.extension = ext;
    uint8_t out[64];
    int n = rtppkt_write(&pkt, out, sizeof(out));
    ASSERT_EQ(n, 12 + 8 + 4 + 8);
    // 0x92 is version 2 (0x80), extension (0x10) and two CSRCs; 0xE0 below is the marker (0x80)
    // over type 96 (0x60).
    EXPECT_EQ(out[0], 0x92);
    EXPECT_EQ(out[1], 0xE0);
    rtppkt back;
    ASSERT_EQ(rtppkt_parse(&back, out, n), 0);
    EXPECT_EQ(back.seq, 65535);
    EXPECT_EQ(back.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(back.csrc[1], 0xBu);
    EXPECT_EQ(back.extlen, 8);
    EXPECT_EQ(back.payloadlen, 0);

    EXPECT_EQ(rtppkt_write(&pkt, out, n - 1), -1);
    // An extension is counted in whole 32-bit words, so 6 bytes cannot be expressed.
    pkt.extlen = 6;
    EXPECT_EQ(rtppkt_write(&pkt, out, sizeof(out)), -1);
    // The valid length is put back first, so that only the version can cause the next refusal.
    pkt.extlen = 8;
    pkt.v = 1;
    EXPECT_EQ(rtppkt_write(&pkt, out, sizeof(out)), -1);
}

TEST(RtpPayloadFind, Table)
{
    struct Case
    {
        int pt;
        const char *name;
        int result;
    };
    // Type 9 is found under any name, while 96 needs a known one, matched without regard to case.
    // 128 and -1 lie outside the 7-bit type field and fail even with a name that is otherwise
    // accepted.
    const Case cases[] = {
        {96, "PS", -1},     {96, "hevc", 0},       {98, "H265", 0},           {97, "h264", 0},
        {99, "MP2P", 0},    {99, "mp1s", 0},       {0, nullptr, 0},           {8, "", 0},
        {9, "whatever", 0}, {14, nullptr, 0},      {18, nullptr, 0},          {26, nullptr, -1},
        {32, nullptr, 0},   {33, nullptr, 0},      {34, nullptr, -1},         {96, nullptr, -1},
        {96, "", -1},       {100, "MP4A-LATM", 0}, {102, "MPEG4-GENERIC", 0}, {103, "vp8", 0},
        {104, "VP9", 0},    {105, "av1", 0},       {101, "OPUS", 0},          {110, "G726-32", 0},
        {111, "G7221", 0},  {96, "MP4V-ES", 0},    {127, "H266", -1},         {128, "H265", -1},
        {-1, "H265", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pt) + " " + (c.name ? c.name : "(null)"));
        // Fresh null pointers for each row keep an earlier match from satisfying the checks below.
        const rtppay_packer_ops *pk = nullptr;
        const rtppay_unpacker_ops *up = nullptr;
        EXPECT_EQ(rtppay_find(c.pt, c.name, &pk, &up), c.result);
        if (c.result == 0) {
            EXPECT_NE(pk, nullptr);
            EXPECT_NE(up, nullptr);
        }
    }
    // MP2P packs like a transport stream but unpacks as a program stream.
    const rtppay_packer_ops *ps = nullptr, *ts = nullptr;
    const rtppay_unpacker_ops *psu = nullptr, *tsu = nullptr;
    ASSERT_EQ(rtppay_find(99, "MP2P", &ps, &psu), 0);
    ASSERT_EQ(rtppay_find(99, "MP1S", &ts, &tsu), 0);
    EXPECT_EQ(ps, ts);
    EXPECT_NE(psu, tsu);
}

TEST(RtpPayloadCreate, UnknownEncodingAndRelease)
{
    RtpCollector c;
    rtppay_handler h = c.handler();
    EXPECT_EQ(rtppay_packer_create(96, "PS", 0, 0, &h, &c), nullptr);
    EXPECT_EQ(rtppay_unpacker_create(200, "H265", &h, &c), nullptr);
    rtppay_unpacker *u = rtppay_unpacker_create(98, "H265", &h, &c);
    ASSERT_NE(u, nullptr);
    // A unit left half-assembled is freed with the depacketiser.
    feed(u, rtpPacket(98, 1, 0, bytesOf({0x62, 0x01, 0x93}) + std::string(3000, 'x')));
    // The packet fed above starts a fragmented unit: 0x62 >> 1 is type 49, and 0x93 has the start
    // bit but no end bit. Nothing completes it, so destroy must release what was gathered for the
    // counts to agree.
    rtppay_unpacker_destroy(u);
    EXPECT_EQ(c.allocs, c.frees);
    rtppay_unpacker_destroy(nullptr);
}

} // namespace
