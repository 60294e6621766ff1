// Frame-cutting packers and frame-buffer depacketisers (plain, MPEG-TS/PS,
// VP8, VP9, MPEG-4 visual, LATM, AAC, MPEG audio/video, AV1).
#include "rtp_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lets unique_ptr release the C object when a test leaves early through an ASSERT. In the tests
// the pointer is declared after its collector, so it is destroyed first and the callback parameter
// outlives it.
struct PackerDeleter
{
    void operator()(rtppay_packer *p) const { rtppay_packer_destroy(p); }
};
struct UnpackerDeleter
{
    void operator()(rtppay_unpacker *u) const { rtppay_unpacker_destroy(u); }
};
using Packer = std::unique_ptr<rtppay_packer, PackerDeleter>;
using Unpacker = std::unique_ptr<rtppay_unpacker, UnpackerDeleter>;

// Holds the parsed header together with a copy of the payload, so payload can be compared and cut
// as a string without reading through the pointer in pkt.
struct Parsed
{
    rtppkt pkt;
    std::string payload;
};

Parsed parse(const RtpOutput &o)
{
    Parsed p;
    // EXPECT is used because this function returns a value, which rules out ASSERT.
    EXPECT_EQ(rtppkt_parse(&p.pkt, o.data.data(), static_cast<int>(o.data.size())), 0);
    p.payload.assign(static_cast<const char *>(p.pkt.payload), static_cast<size_t>(p.pkt.payloadlen));
    return p;
}

// Repeatable bytes from a linear congruential generator: the same size and seed give the same
// string, and different seeds keep the frames of one test apart. The unsigned arithmetic wraps by
// definition.
std::string filler(int size, int seed)
{
    std::string s;
    uint32_t x = static_cast<uint32_t>(seed) * 7919u + 3;
    for (int i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>((x >> 16) | 0x02)); // never 00 or 01: no start codes
    }
    return s;
}

// One frame given to a new packer, with the packets it must produce. payloadLens and markers run
// in parallel, one entry for each packet.
struct PackCase
{
    const char *name;
    int pt;
    const char *encoding;
    int size;
    std::string header;           // expected format header of the first packet
    std::vector<int> payloadLens; // RTP payload bytes per packet (header included)
    std::vector<unsigned> markers;
};

TEST(RtpFramePacker, HeadersSizesAndMarkers)
{
    // Payloads reach 1422 bytes, format header included. VP8 spends one byte in each packet, so
    // 3000 splits as 1421 + 1421 + 158 and the last payload is 159. MP2T keeps to whole packets of
    // 188: seven make 1316, three make 564. LATM writes 300 as 255 + 45 in two length bytes. AAC
    // announces 16 header bits, then 2000 << 3 = 0x3E80.
    const std::vector<PackCase> cases = {
        {"plain", 0, nullptr, 3000, "", {1422, 1422, 156}, {0, 0, 0}},
        {"plain exact", 8, nullptr, 1422, "", {1422}, {0}},
        {"MP2T: whole TS packets", 33, nullptr, 188 * 10, "", {1316, 564}, {0, 0}},
        {"MP2P: full size", 99, "MP2P", 3000, "", {1422, 1422, 156}, {0, 0, 0}},
        {"VP8", 103, "VP8", 3000, bytesOf({0x10}), {1422, 1422, 159}, {0, 0, 1}},
        {"VP9", 104, "VP9", 1421, bytesOf({0x0C}), {1422}, {1}},
        {"VP9 two", 104, "VP9", 1422, bytesOf({0x08}), {1422, 2}, {0, 1}},
        {"MP4V-ES", 96, "MP4V-ES", 1423, "", {1422, 1}, {0, 1}},
        {"LATM small", 100, "MP4A-LATM", 300, bytesOf({0xFF, 45}), {302}, {1}},
        {"AAC", 102, "mpeg4-generic", 2000, bytesOf({0x00, 0x10, 0x3E, 0x80}), {1422, 586}, {0, 1}},
        {"MPEG audio", 14, nullptr, 2000, bytesOf({0, 0, 0, 0}), {1422, 586}, {1, 0}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        RtpCollector c;
        rtppay_handler h = c.handler();
        Packer p(rtppay_packer_create(tc.pt, tc.encoding, 0, 0, &h, &c));
        ASSERT_TRUE(p);
        const std::string frame = filler(tc.size, 1);
        ASSERT_EQ(rtppay_packer_input(p.get(), frame.data(), tc.size, 3600), 0);
        // Has to stop the test on a mismatch, because the loop below indexes payloadLens and
        // markers by packet.
        ASSERT_EQ(c.out.size(), tc.payloadLens.size());
        for (size_t i = 0; i < c.out.size(); i++) {
            Parsed q = parse(c.out[i]);
            EXPECT_EQ(q.pkt.payloadlen, tc.payloadLens[i]) << i;
            EXPECT_EQ(q.pkt.m, tc.markers[i]) << i;
            EXPECT_EQ(q.pkt.timestamp, 3600u);
            // The packer is created with a first sequence number of 0, so the number equals the
            // index. The timestamp, in contrast, is the same for all pieces of a frame.
            EXPECT_EQ(q.pkt.seq, i);
        }
        // Only the first packet is compared with the format header, since later ones may differ:
        // VP9 has its start bit only there.
        EXPECT_EQ(parse(c.out[0]).payload.substr(0, tc.header.size()), tc.header);
    }
}

TEST(RtpFramePacker, FormatSpecifics)
{
    RtpCollector c;
    rtppay_handler h = c.handler();
    // MPEG audio marks only the very first packet the packer ever sends;
    // the fragment offset counts bytes into the frame.
    Packer mpa(rtppay_packer_create(14, nullptr, 0, 0, &h, &c));
    const std::string f = filler(3000, 2);
    ASSERT_EQ(rtppay_packer_input(mpa.get(), f.data(), 3000, 1), 0);
    ASSERT_EQ(rtppay_packer_input(mpa.get(), f.data(), 100, 2), 0);
    // With four header bytes in each packet the 3000-byte frame splits as 1418 + 1418 + 164, and
    // the 100-byte frame adds the fourth packet.
    ASSERT_EQ(c.out.size(), 4u);
    EXPECT_EQ(parse(c.out[1]).payload.substr(0, 4), bytesOf({0, 0, 1418 >> 8, 1418 & 0xFF}));
    EXPECT_EQ(parse(c.out[0]).pkt.m + parse(c.out[1]).pkt.m + parse(c.out[2]).pkt.m + parse(c.out[3]).pkt.m,
              1u);

    // LATM: an ADTS header is removed; too long a length info is refused.
    c.out.clear();
    Packer latm(rtppay_packer_create(100, "MP4A-LATM", 0, 0, &h, &c));
    // Seven ADTS bytes in front of ten data bytes. After removal the length info must be a single
    // 10.
    const std::string adts = bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}) + f.substr(0, 10);
    ASSERT_EQ(rtppay_packer_input(latm.get(), adts.data(), static_cast<int>(adts.size()), 1), 0);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(parse(c.out[0]).payload, bytesOf({10}) + f.substr(0, 10));
    // 102255 bytes need 401 length bytes of 255 and a closing 0. The packer refuses that with -7.
    std::string huge(255 * 401, 'a');
    EXPECT_EQ(rtppay_packer_input(latm.get(), huge.data(), static_cast<int>(huge.size()), 2), -7);

    // AAC: the AU size is 13 bits.
    Packer aac(rtppay_packer_create(102, "mpeg4-generic", 0, 0, &h, &c));
    // 8192 is the first size that 13 bits cannot hold. The huge string serves only as a long
    // enough buffer here.
    EXPECT_EQ(rtppay_packer_input(aac.get(), huge.data(), 8192, 3), -22);

}

// Follows the four-byte header through three packets. In its third byte 0x20 marks a sequence
// header, 0x10 the beginning and 0x08 the end of a slice, and the low three bits repeat the
// picture type, here 2.
TEST(RtpFramePacker, MpegVideoHeader)
{
    // Sequence header, then a P picture: TR=5, type 2, vbv_delay, FFV=1 FFC=3.
    const std::string seq = bytesOf({0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x13});
    const std::string pic = bytesOf({0, 0, 1, 0x00, 0x01, 0x50, 0x00, 0x05, 0x80});
    const std::string slice = bytesOf({0, 0, 1, 0x01}) + filler(2000, 3);
    // 8 + 9 + 2004 bytes. The first packet takes the 17 header bytes alone, and the slice splits
    // as 1418 + 586.
    const std::string frame = seq + pic + slice;
    RtpCollector c;
    rtppay_handler h = c.handler();
    Packer p(rtppay_packer_create(32, nullptr, 0, 0, &h, &c));
    ASSERT_EQ(rtppay_packer_input(p.get(), frame.data(), static_cast<int>(frame.size()), 1), 0);
    ASSERT_EQ(c.out.size(), 3u);
    // First piece ends where the slice starts: sequence + picture headers.
    Parsed q0 = parse(c.out[0]);
    EXPECT_EQ(q0.payload.size(), 4 + seq.size() + pic.size());
    // The second byte is the temporal reference 5, and 0x0B packs the forward vector flag (0x08)
    // with the code 3, all read from the picture header.
    EXPECT_EQ(q0.payload.substr(0, 4), bytesOf({0x00, 0x05, 0x20 | 0x10 | 0x08 | 2, 0x0B}));
    Parsed q1 = parse(c.out[1]);
    EXPECT_EQ(static_cast<uint8_t>(q1.payload[2]), 0x10 | 2); // begins a slice, ends mid-slice
    Parsed q2 = parse(c.out[2]);
    EXPECT_EQ(static_cast<uint8_t>(q2.payload[2]), 0x08 | 2);
    EXPECT_EQ(q2.pkt.m, 1u);
    EXPECT_EQ(q0.pkt.m + q1.pkt.m, 0u);
}

// The packer drops each OBU's own size field, clears its has_size bit (0x0A becomes 0x08, 0x32
// becomes 0x30) and writes a LEB128 length instead. Z marks a packet that continues an OBU, Y one
// whose last OBU goes on.
TEST(RtpFramePacker, Av1Elements)
{
    // Temporal delimiter (dropped), sequence header (5 bytes), frame OBU of 3000 bytes.
    const std::string td = bytesOf({0x12, 0x00});
    const std::string sh = bytesOf({0x0A, 0x05}) + filler(5, 4);
    // B8 17 is LEB128 for 56 + 23 x 128 = 3000.
    const std::string fr = bytesOf({0x32, 0xB8, 0x17}) + filler(3000, 5);
    const std::string frame = td + sh + fr;
    RtpCollector c;
    rtppay_handler h = c.handler();
    Packer p(rtppay_packer_create(105, "AV1", 0, 0, &h, &c));
    ASSERT_EQ(rtppay_packer_input(p.get(), frame.data(), static_cast<int>(frame.size()), 1), 0);
    // The frame OBU does not fit behind the sequence header: that packet closes.
    ASSERT_EQ(c.out.size(), 4u);
    Parsed q0 = parse(c.out[0]), q1 = parse(c.out[1]), q2 = parse(c.out[2]), q3 = parse(c.out[3]);
    EXPECT_EQ(q0.payload, bytesOf({0x08, 6, 0x08}) + sh.substr(2));        // N; OBU without its size field
    EXPECT_EQ(q1.payload.substr(0, 4), bytesOf({0x40, 0x8B, 0x0B, 0x30})); // Y; 1419 bytes; has_size cleared
    EXPECT_EQ(q1.payload.size(), 1422u);
    EXPECT_EQ(static_cast<uint8_t>(q2.payload[0]), 0x80 | 0x40); // Z, Y
    EXPECT_EQ(static_cast<uint8_t>(q3.payload[0]), 0x80);        // Z
    // The first piece has four bytes before its data: aggregation header, two length bytes and OBU
    // header. The later pieces have no OBU header, so three are skipped. The data splits as 1418 +
    // 1419 + 163.
    EXPECT_EQ(q1.payload.substr(4) + q2.payload.substr(3) + q3.payload.substr(3), fr.substr(3));
    EXPECT_EQ(q3.pkt.m, 1u);
    EXPECT_EQ(q0.pkt.m + q1.pkt.m + q2.pkt.m, 0u);
    // The size field claims 127 bytes where two follow, so the whole input is refused.
    const std::string bad = bytesOf({0x32, 0x7F, 1, 2});
    EXPECT_EQ(rtppay_packer_input(p.get(), bad.data(), static_cast<int>(bad.size()), 2), -22);
}

// Packer output of two frames goes back through the matching depacketiser.
struct RoundTrip
{
    const char *name;
    int pt;
    const char *encoding;
    int size;
};

// Checks that packer and depacketiser agree with each other for each format, where the tables in
// the other tests check each side against fixed bytes.
TEST(RtpFrameUnpacker, RoundTripThroughOwnPacker)
{
    const std::vector<RoundTrip> cases = {
        {"MP4V-ES", 96, "MP4V-ES", 5000},    {"VP8", 103, "VP8", 4000},
        {"VP9", 104, "VP9", 3000},           {"LATM", 100, "MP4A-LATM", 2900},
        {"LATM one", 100, "MP4A-LATM", 700}, {"AAC", 102, "mpeg4-generic", 3000},
        {"MPEG audio", 14, nullptr, 3000},   {"MP2T", 33, nullptr, 188 * 12},
        {"MP1S", 99, "MP1S", 3000},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        RtpCollector c;
        rtppay_handler h = c.handler();
        // Starting at 65530 brings the sequence number to its 16-bit wrap in the longer cases.
        // MP4V-ES sends 4 + 2 + 1 packets, so the last one has number 0, and that must not look
        // like a loss.
        Packer p(rtppay_packer_create(tc.pt, tc.encoding, 65530, 0, &h, &c));
        // The short third frame has a new timestamp, which pushes out the second one in formats
        // that wait for such a change. Only the first two deliveries are checked.
        const std::string f1 = filler(tc.size, 7), f2 = filler(tc.size / 2 + 1, 8), f3 = filler(50, 9);
        ASSERT_EQ(rtppay_packer_input(p.get(), f1.data(), static_cast<int>(f1.size()), 1000), 0);
        ASSERT_EQ(rtppay_packer_input(p.get(), f2.data(), static_cast<int>(f2.size()), 4000), 0);
        ASSERT_EQ(rtppay_packer_input(p.get(), f3.data(), static_cast<int>(f3.size()), 7000), 0);

        RtpCollector d;
        rtppay_handler dh = d.handler();
        Unpacker u(rtppay_unpacker_create(tc.pt, tc.encoding, &dh, &d));
        ASSERT_TRUE(u);
        for (const auto &o : c.out)
            EXPECT_EQ(feed(u.get(), o.data), 1);
        // Formats that deliver only at a timestamp change hold the last frame.
        ASSERT_GE(d.out.size(), 2u);
        EXPECT_EQ(d.out[0].data, f1);
        EXPECT_EQ(d.out[0].timestamp, 1000u);
        EXPECT_EQ(d.out[1].data, f2);
        EXPECT_EQ(d.out[1].timestamp, 4000u);
        // Both flags must be zero, so neither frame may be reported as following a loss.
        EXPECT_EQ(d.out[0].flags | d.out[1].flags, 0);
    }
}

// One packet to feed and the result it must give: 1 when taken, 0 when dropped after a gap,
// negative when refused.
struct Step
{
    std::string packet;
    int result;
};

// A frame the depacketiser must hand out. The flags value 0x100 appears in the cases where earlier
// data was lost or dropped.
struct Delivery
{
    std::string data;
    uint32_t ts;
    int flags;
};

// Steps run in order through one depacketiser, and expected lists the deliveries of the whole run.
// A frame still being collected after the last step does not appear there.
struct UnpackCase
{
    const char *name;
    int pt;
    const char *encoding;
    std::vector<Step> steps;
    std::vector<Delivery> expected;
};

TEST(RtpFrameUnpacker, Table)
{
    // Only ps1 and ps2 begin with a pack start code; ps1b is a continuation. The PS depacketiser
    // finds frame borders by that code, so in the first case ps2 delivers ps1 + ps1b even though
    // all three packets share one timestamp.
    const std::string ps1 = bytesOf({0, 0, 1, 0xBA}) + filler(100, 1);
    const std::string ps1b = filler(60, 2);
    const std::string ps2 = bytesOf({0, 0, 1, 0xBA}) + filler(80, 3);
    const std::string a = filler(30, 4), b = filler(20, 5);
    // In the gap case packet 2 is missing, so packet 3 returns 0 and ps1 is lost; ps2 starts anew
    // and comes out flagged when the next pack header arrives. The VP8 descriptor is six bytes:
    // 0x81 has its top bit set, so the picture id takes two. In the AAC case 32 header bits mean
    // two headers, with sizes 30 and 20 shifted left by three.
    const std::vector<UnpackCase> cases = {
        {"PS: pack header delivers the previous frame",
         99,
         "MP2P",
         {{rtpPacket(99, 1, 100, ps1), 1}, {rtpPacket(99, 2, 100, ps1b), 1}, {rtpPacket(99, 3, 100, ps2), 1}},
         {{ps1 + ps1b, 100, 0}}},
        {"PS: gap drops the frame, next one flagged",
         99,
         "MP2P",
         {{rtpPacket(99, 1, 100, ps1), 1},
          {rtpPacket(99, 3, 100, ps1b), 0},
          {rtpPacket(99, 4, 200, ps2), 1},
          {rtpPacket(99, 5, 300, ps1), 1}},
         {{ps2, 200, 0x100}}},
        {"TS: marker drops collected data",
         33,
         nullptr,
         {{rtpPacket(33, 1, 100, a), 1}, {rtpPacket(33, 2, 100, b, true), 1}, {rtpPacket(33, 3, 200, a), 1}},
         {{b, 100, 0x100}}},
        {"MP4V: marker delivers",
         96,
         "MP4V-ES",
         {{rtpPacket(96, 1, 100, a), 1}, {rtpPacket(96, 2, 100, b, true), 1}},
         {{a + b, 100, 0}}},
        {"VP8: X/I/L/T descriptor removed, S starts a frame",
         103,
         "VP8",
         {{rtpPacket(103, 1, 100, bytesOf({0x90, 0xE0, 0x81, 0x02, 0x03, 0x04}) + a), 1},
          {rtpPacket(103, 2, 100, bytesOf({0x10}) + b), 1}},
         {{a, 100, 0}}},
        {"VP8: descriptor past end", 103, "VP8", {{rtpPacket(103, 1, 100, bytesOf({0x90, 0x80})), -22}}, {}},
        {"VP8: empty payload", 103, "VP8", {{rtpPacket(103, 1, 100, ""), -22}}, {}},
        {"VP9: picture id in every packet does not split the frame",
         104,
         "VP9",
         {{rtpPacket(104, 1, 100, bytesOf({0x88, 0x05}) + a), 1},
          {rtpPacket(104, 2, 100, bytesOf({0x84, 0x05}) + b, true), 1}},
         {{a + b, 100, 0}}},
        {"VP9: scalability structure skipped",
         104,
         "VP9",
         {{rtpPacket(104, 1, 100, bytesOf({0x0E, 0x18, 0, 10, 0, 10, 1, 0x04, 7}) + a, true), 1}},
         {{a, 100, 0}}},
        {"VP9: structure past end",
         104,
         "VP9",
         {{rtpPacket(104, 1, 100, bytesOf({0x0A, 0x18, 0})), -22}},
         {}},
        {"AV1: N starts a frame, marker ends it",
         105,
         "AV1",
         {{rtpPacket(105, 1, 100, bytesOf({0x08}) + a), 1},
          {rtpPacket(105, 2, 100, bytesOf({0x08}) + b, true), 1}},
         {{a, 100, 0}, {b, 100, 0}}},
        {"AV1: LEB128 past end",
         105,
         "AV1",
         {{rtpPacket(105, 1, 100, bytesOf({0x80, 0x80, 0x80})), -22}},
         {}},
        {"LATM: two elements in one packet",
         100,
         "MP4A-LATM",
         {{rtpPacket(100, 1, 100, bytesOf({30}) + a + bytesOf({20}) + b, true), 1}},
         {{a, 100, 0}, {b, 100, 0}}},
        {"LATM: element past payload at marker",
         100,
         "MP4A-LATM",
         {{rtpPacket(100, 1, 100, bytesOf({0xFF, 0xFF}) + a, true), -1}},
         {}},
        {"LATM: length info runs off",
         100,
         "MP4A-LATM",
         {{rtpPacket(100, 1, 100, bytesOf({0xFF, 0xFF, 0xFF, 0xFF})), -1}},
         {}},
        {"LATM: 3 bytes", 100, "MP4A-LATM", {{rtpPacket(100, 1, 100, "abc"), -22}}, {}},
        {"AAC: two AUs delivered at once",
         102,
         "mpeg4-generic",
         {{rtpPacket(102, 1, 100, bytesOf({0, 32, 30 >> 5, (30 & 31) << 3, 0, 20 << 3}) + a + b), 1}},
         {{a, 100, 0}, {b, 100, 0}}},
        {"AAC: header section past payload",
         102,
         "mpeg4-generic",
         {{rtpPacket(102, 1, 100, bytesOf({0x01, 0x00, 0, 0})), -1}},
         {}},
        {"AAC: AU past payload",
         102,
         "mpeg4-generic",
         {{rtpPacket(102, 1, 100, bytesOf({0, 32, 0x10, 0, 0x10, 0}) + a), -1}},
         {}},
        {"MPEG video: extension header",
         32,
         nullptr,
         {{rtpPacket(32, 1, 100, bytesOf({0x04, 0, 0, 0, 9, 9, 9, 9}) + a, true), 1}},
         {{a, 100, 0}}},
        {"MPEG: wrong payload type",
         14,
         nullptr,
         {{rtpPacket(96, 1, 100, bytesOf({0, 0, 0, 0}) + a), -22}},
         {}},
        {"MPEG audio: timestamp change delivers",
         14,
         nullptr,
         {{rtpPacket(14, 1, 100, bytesOf({0, 0, 0, 0}) + a, true), 1},
          {rtpPacket(14, 2, 100, bytesOf({0, 0, 0, 30}) + b), 1},
          {rtpPacket(14, 3, 200, bytesOf({0, 0, 0, 0}) + b), 1}},
         {{a + b, 100, 0}}},
        {"plain: every packet as it is",
         0,
         nullptr,
         {{rtpPacket(0, 1, 100, a), 1}, {rtpPacket(0, 5, 260, b), 1}, {rtpPacket(0, 6, 420, ""), 1}},
         {{a, 100, 0}, {b, 260, 0}}},
        {"unparsable packet", 96, "MP4V-ES", {{std::string("\x80\x60"), -22}}, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        RtpCollector c;
        rtppay_handler h = c.handler();
        Unpacker u(rtppay_unpacker_create(tc.pt, tc.encoding, &h, &c));
        ASSERT_TRUE(u);
        for (size_t i = 0; i < tc.steps.size(); i++)
            EXPECT_EQ(feed(u.get(), tc.steps[i].packet), tc.steps[i].result) << "packet " << i;
        // Must stop on a mismatch, since the loop below indexes expected by delivery. For refused
        // packets it also proves that nothing was delivered.
        ASSERT_EQ(c.out.size(), tc.expected.size());
        for (size_t i = 0; i < c.out.size(); i++) {
            EXPECT_EQ(c.out[i].data, tc.expected[i].data) << i;
            EXPECT_EQ(c.out[i].timestamp, tc.expected[i].ts) << i;
            EXPECT_EQ(c.out[i].flags, tc.expected[i].flags) << i;
        }
    }
}

// The packets are numbered 1 and 2, so no gap exists and the 0x100 on the second frame can come
// only from the failed allocation. The lost "abc" must not reappear in front of "def".
TEST(RtpFrameUnpacker, AllocationFailureDamagesTheFrame)
{
    RtpCollector c;
    c.failAllocAfter = 0;
    rtppay_handler h = c.handler();
    Unpacker u(rtppay_unpacker_create(96, "MP4V-ES", &h, &c));
    EXPECT_EQ(feed(u.get(), rtpPacket(96, 1, 100, "abc")), -12);
    // Turns the simulated failure off, so the same depacketiser has to recover without being
    // created again.
    c.failAllocAfter = -1;
    EXPECT_EQ(feed(u.get(), rtpPacket(96, 2, 200, "def", true)), 1);
    ASSERT_EQ(c.out.size(), 1u);
    EXPECT_EQ(c.out[0].data, "def");
    EXPECT_EQ(c.out[0].flags, 0x100);
}

} // namespace
