// H.264 and H.265 packers and depacketisers: byte-level cases.
#include "rtp_test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Annex B start codes that separate NAL units in the packer's input. Tests mix both lengths within
// a frame because the packer must accept either one.
const std::string kSc4 = bytesOf({0, 0, 0, 1});
const std::string kSc3 = bytesOf({0, 0, 1});

// Lets unique_ptr release the C handle on every exit, including the early return of a failed
// ASSERT. unique_ptr skips the deleter for null, so a failed create is not passed to destroy.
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

struct Parsed
{
    rtppkt pkt;
    std::string payload;
};

// Copies the payload into a string so that tests can compare it directly with a NAL unit. EXPECT
// does not stop the function, so a parse failure is recorded and the copy still runs.
Parsed parse(const RtpOutput &o)
{
    Parsed p;
    EXPECT_EQ(rtppkt_parse(&p.pkt, o.data.data(), static_cast<int>(o.data.size())), 0);
    p.payload.assign(static_cast<const char *>(p.pkt.payload), static_cast<size_t>(p.pkt.payloadlen));
    return p;
}

// Passes one Annex B frame to the packer and returns its result unchanged: 0 on success, otherwise
// the error code or the value with which the callback stopped it.
int input(rtppay_packer *p, const std::string &frame, uint32_t ts)
{
    return rtppay_packer_input(p, frame.data(), static_cast<int>(frame.size()), ts);
}

// Three small parameter sets travel as single-unit packets and the 5000-byte IDR is split into
// four fragments, which gives seven packets sharing one timestamp.
TEST(RtpH265Packer, AccessUnitOfParameterSetsAndIdr)
{
    const std::string vps = nalUnit({0x40, 0x01}, 24, 1);
    const std::string sps = nalUnit({0x42, 0x01}, 40, 2);
    const std::string pps = nalUnit({0x44, 0x01}, 7, 3);
    const std::string idr = nalUnit({0x26, 0x01}, 5000, 4);
    // The packer receives pointers to the collector and handler, so both are declared before it.
    // Locals are destroyed in reverse order, so they outlive the packer.
    RtpCollector c;
    rtppay_handler h = c.handler();
    Packer p(rtppay_packer_create(98, "H265", 100, 0x11223344, &h, &c));
    ASSERT_TRUE(p);
    ASSERT_EQ(input(p.get(), kSc4 + vps + kSc4 + sps + kSc3 + pps + kSc4 + idr, 9000), 0);
    ASSERT_EQ(c.out.size(), 7u);
    // One buffer is allocated per packet, and each has been freed by the time input returns.
    EXPECT_EQ(c.allocs, 7);
    EXPECT_EQ(c.frees, 7);

    const std::string singles[] = {vps, sps, pps};
    for (int i = 0; i < 3; i++) {
        Parsed q = parse(c.out[i]);
        // The marker belongs to the last packet of the access unit, so the parameter sets ahead of
        // the IDR go out without it.
        EXPECT_EQ(q.pkt.m, 0u) << i;
        EXPECT_EQ(q.payload, singles[i]) << i;
    }
    // Fragmentation drops the two-byte NAL header, leaving 4998 bytes. Three full fragments take 3
    // * 1419 = 4257, and the last carries the remaining 741.
    const int sizes[] = {1419, 1419, 1419, 741};
    // The original header is not carried as such in the fragments, so the rebuilt unit starts with
    // it and then gains each payload minus its three FU bytes.
    std::string joined = idr.substr(0, 2);
    for (int i = 0; i < 4; i++) {
        Parsed q = parse(c.out[3 + i]);
        // An ASSERT, because the lines below index the first three payload bytes.
        ASSERT_EQ(q.payload.size(), static_cast<size_t>(3 + sizes[i])) << i;
        // The type field is replaced by 49, the fragmentation unit: 49 << 1 = 0x62. The second
        // header byte is kept as it was.
        EXPECT_EQ(static_cast<uint8_t>(q.payload[0]), 0x62);
        EXPECT_EQ(static_cast<uint8_t>(q.payload[1]), 0x01);
        const uint8_t fu = static_cast<uint8_t>(q.payload[2]);
        // The real type moves to the low six bits of the FU header: 0x26 >> 1 = 19. Bit 0x80 marks
        // the first fragment and 0x40 the last.
        EXPECT_EQ(fu & 0x3F, 19);
        EXPECT_EQ((fu & 0x80) != 0, i == 0);
        EXPECT_EQ((fu & 0x40) != 0, i == 3);
        EXPECT_EQ(q.pkt.m, i == 3 ? 1u : 0u);
        joined += q.payload.substr(3);
    }
    EXPECT_EQ(joined, idr);
    // Largest packet: 12 bytes of RTP header, 3 of FU headers and 1419 of data make 1434.
    EXPECT_EQ(c.out[3].data.size(), 1434u);
    for (size_t i = 0; i < c.out.size(); i++) {
        Parsed q = parse(c.out[i]);
        EXPECT_EQ(q.pkt.seq, 100 + i);
        EXPECT_EQ(q.pkt.timestamp, 9000u);
        EXPECT_EQ(q.pkt.ssrc, 0x11223344u);
        EXPECT_EQ(q.pkt.pt, 98u);
        EXPECT_EQ(c.out[i].timestamp, 9000u);
        EXPECT_EQ(c.out[i].flags, 0);
    }
    uint16_t seq = 0;
    uint32_t ts = 0;
    rtppay_packer_get_info(p.get(), &seq, &ts);
    // The reported number is the one the next packet will use: 100 plus the seven packets sent.
    EXPECT_EQ(seq, 107);
    EXPECT_EQ(ts, 9000u);
}

// The 2998 bytes after the header split into 1419, 1419 and 160, hence three packets. Each must
// carry the layer and temporal ids, since the receiver rebuilds the header from them.
TEST(RtpH265Packer, FragmentHeaderKeepsLayerAndTemporalId)
{
    // NAL header: F=0 type=19 LayerId=3 TID=3 -> 0x26 | 0, 0x18 | 0x03.
    const std::string idr = nalUnit({0x26, 0x1B}, 3000, 5);
    RtpCollector c;
    rtppay_handler h = c.handler();
    Packer p(rtppay_packer_create(98, "H265", 0, 1, &h, &c));
    ASSERT_EQ(input(p.get(), kSc3 + idr, 1), 0);
    ASSERT_EQ(c.out.size(), 3u);
    for (const auto &o : c.out) {
        Parsed q = parse(o);
        EXPECT_EQ(static_cast<uint8_t>(q.payload[0]), 0x62);
        EXPECT_EQ(static_cast<uint8_t>(q.payload[1]), 0x1B);
    }
    // ... and the depacketiser restores the original header.
    RtpCollector d;
    // A second collector receives the rebuilt unit, so the packets in the first one stay unchanged
    // while they are replayed.
    rtppay_handler dh = d.handler();
    Unpacker u(rtppay_unpacker_create(98, "H265", &dh, &d));
    for (const auto &o : c.out)
        EXPECT_EQ(feed(u.get(), o.data), 1);
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(d.out[0].data, idr);
}

struct MtuCase
{
    const char *encoding;
    int pt;
    int nalSize;
    std::vector<int> payloadSizes; // RTP payload bytes per packet
};

TEST(RtpH26xPacker, MtuEdges)
{
    const std::vector<MtuCase> cases = {
        {"H265", 98, 1422, {1422}},
        {"H265", 98, 1423, {1422, 5}},
        {"H265", 98, 2 + 1419 * 2, {1422, 1422}},
        {"H265", 98, 2 + 1419 * 2 + 1, {1422, 1422, 4}},
        {"H264", 97, 1422, {1422}},
        {"H264", 97, 1423, {1422, 4}},
        {"H264", 97, 1 + 1420 * 2, {1422, 1422}},
        {"H264", 97, 1 + 1420 * 2 + 1, {1422, 1422, 3}},
    };
    for (const auto &mc : cases) {
        SCOPED_TRACE(std::string(mc.encoding) + " " + std::to_string(mc.nalSize));
        const bool hevc = mc.pt == 98;
        // Both headers carry type 1, a slice in either codec, so the last packet must have the
        // marker.
        const std::string nal = hevc ? nalUnit({0x02, 0x01}, mc.nalSize) : nalUnit({0x41}, mc.nalSize);
        RtpCollector c;
        rtppay_handler h = c.handler();
        Packer p(rtppay_packer_create(mc.pt, mc.encoding, 0, 0, &h, &c));
        ASSERT_EQ(input(p.get(), kSc4 + nal, 0), 0);
        ASSERT_EQ(c.out.size(), mc.payloadSizes.size());
        for (size_t i = 0; i < c.out.size(); i++) {
            Parsed q = parse(c.out[i]);
            EXPECT_EQ(q.pkt.payloadlen, mc.payloadSizes[i]) << i;
            EXPECT_EQ(q.pkt.m, i + 1 == c.out.size() ? 1u : 0u) << i;
            EXPECT_LE(c.out[i].data.size(), 1434u);
        }
        // Round trip: the depacketiser must return the exact unit, without a start code, however
        // many packets carried it.
        RtpCollector d;
        rtppay_handler dh = d.handler();
        Unpacker u(rtppay_unpacker_create(mc.pt, mc.encoding, &dh, &d));
        for (const auto &o : c.out)
            EXPECT_EQ(feed(u.get(), o.data), 1);
        ASSERT_EQ(d.out.size(), 1u);
        EXPECT_EQ(d.out[0].data, nal);
        EXPECT_EQ(d.out[0].flags, 0);
    }
}

// Each unit here fits in one packet, so a payload can be compared with a whole unit, and units and
// markers both line up with the packets by index.
TEST(RtpH26xPacker, AnnexBSplittingAndMarker)
{
    struct Case
    {
        const char *name;
        int pt;
        std::string frame;
        std::vector<std::string> units;
        std::vector<unsigned> markers;
    };
    // Types are the low five bits: 0x65 is 5, 0x06 is 6 and 0x67 is 7. Only the first is low
    // enough to earn a marker.
    const std::string a264 = nalUnit({0x65}, 20, 1), b264 = nalUnit({0x06}, 9, 2),
                      s264 = nalUnit({0x67}, 12, 3);
    // Types are (first byte >> 1) & 0x3F: 0x26 gives 19, below the limit of 32, and 0x4E gives 39,
    // above it.
    const std::string a265 = nalUnit({0x26, 0x01}, 20, 4), sei265 = nalUnit({0x4E, 0x01}, 9, 5);
    // The marker depends on the type of the last unit, not just on its position, so a frame that
    // ends in a non-slice unit has none at all. The fourth zero of a long start code must not end
    // up as a trailing byte of the unit before it. Input without a start code still returns 0.
    const std::vector<Case> cases = {
        {"4-byte start code adds no zero", 97, kSc4 + s264 + kSc4 + a264, {s264, a264}, {0, 1}},
        {"leading garbage skipped", 97, "xyz" + kSc3 + a264, {a264}, {1}},
        {"trailing zeros dropped", 97, kSc3 + a264 + std::string(3, '\0'), {a264}, {1}},
        {"empty units skipped", 97, kSc3 + kSc4 + a264 + kSc3, {a264}, {1}},
        {"no start code sends nothing", 97, a264, {}, {}},
        {"H.264 last unit type > 5: no marker", 97, kSc3 + a264 + kSc3 + b264, {a264, b264}, {0, 0}},
        {"H.265 last unit type >= 32: no marker", 98, kSc3 + a265 + kSc3 + sei265, {a265, sei265}, {0, 0}},
        {"H.265 slice last: marker", 98, kSc3 + sei265 + kSc4 + a265, {sei265, a265}, {0, 1}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        RtpCollector c;
        rtppay_handler h = c.handler();
        Packer p(rtppay_packer_create(tc.pt, tc.pt == 98 ? "H265" : "H264", 0, 0, &h, &c));
        ASSERT_EQ(input(p.get(), tc.frame, 0), 0);
        // Must stop on a mismatch, because the loop indexes the expected units and markers by
        // packet number.
        ASSERT_EQ(c.out.size(), tc.units.size());
        for (size_t i = 0; i < c.out.size(); i++) {
            Parsed q = parse(c.out[i]);
            EXPECT_EQ(q.payload, tc.units[i]);
            EXPECT_EQ(q.pkt.m, tc.markers[i]);
        }
    }
}

TEST(RtpH26xPacker, SequenceWrapAllocFailureAndCallbackResult)
{
    const std::string idr = nalUnit({0x26, 0x01}, 5000);
    {
        RtpCollector c;
        rtppay_handler h = c.handler();
        // Starting at 65534, the four fragments of the IDR cross the 16-bit limit and continue
        // from 0.
        Packer p(rtppay_packer_create(98, "H265", 65534, 0, &h, &c));
        ASSERT_EQ(input(p.get(), kSc3 + idr, 0), 0);
        std::vector<uint16_t> seqs;
        for (const auto &o : c.out)
            seqs.push_back(parse(o).pkt.seq);
        EXPECT_EQ(seqs, (std::vector<uint16_t>{65534, 65535, 0, 1}));
    }
    for (const char *enc : {"H265", "H264"}) {
        SCOPED_TRACE(enc);
        const int pt = enc[3] == '5' ? 98 : 97;
        // Allocation failure is a negative code, in single and fragment paths alike.
        for (int after : {0, 1}) {
            RtpCollector c;
            // With 0 the first allocation fails, which hits the small single-unit packet. With 1
            // that packet goes out and the first fragment of the large unit fails.
            c.failAllocAfter = after;
            rtppay_handler h = c.handler();
            Packer p(rtppay_packer_create(pt, enc, 10, 0, &h, &c));
            const std::string small = pt == 98 ? nalUnit({0x40, 0x01}, 10) : nalUnit({0x67}, 10);
            EXPECT_EQ(input(p.get(), kSc3 + small + kSc3 + (pt == 98 ? idr : nalUnit({0x65}, 5000)), 0), -12);
            uint16_t seq = 0;
            rtppay_packer_get_info(p.get(), &seq, nullptr);
            // A packet that could not be allocated uses up no sequence number: the next one is
            // still 10 when nothing was sent, and 11 after one packet.
            EXPECT_EQ(seq, 10 + after);
        }
        // The callback's own result stops the input and is passed through.
        RtpCollector c;
        // The unit needs four fragments, but the callback returns 42 on the second, so two are
        // recorded. Allocations and frees must still balance on this early exit.
        c.stopAfter = 2;
        c.stopResult = 42;
        rtppay_handler h = c.handler();
        Packer p(rtppay_packer_create(pt, enc, 0, 0, &h, &c));
        EXPECT_EQ(input(p.get(), kSc3 + (pt == 98 ? idr : nalUnit({0x65}, 5000)), 0), 42);
        EXPECT_EQ(c.out.size(), 2u);
        EXPECT_EQ(c.allocs, c.frees);
    }
}

// ---- depacketisers ----

std::string fuA(int nalHeader, bool s, bool e, const std::string &data)
{
    return bytesOf({(nalHeader & 0xE0) | 28, (s ? 0x80 : 0) | (e ? 0x40 : 0) | (nalHeader & 0x1F)}) + data;
}

// H.265 counterpart, taking both header bytes. Mask 0x81 keeps the forbidden bit and the top layer
// id bit, around the type. For 0x26 the first byte becomes 0x62, and a start fragment's FU header
// is 0x80 | 19 = 0x93.
std::string fu265(int h0, int h1, bool s, bool e, const std::string &data)
{
    const int type = (h0 >> 1) & 0x3F;
    return bytesOf({(h0 & 0x81) | (49 << 1), h1, (s ? 0x80 : 0) | (e ? 0x40 : 0) | type}) + data;
}

// Prefixes a unit with its 16-bit big-endian size, as aggregation packets need; 24 bytes give 0x00
// 0x18. The unit must be shorter than 65536 bytes.
std::string sized(const std::string &unit)
{
    return bytesOf({static_cast<int>(unit.size() >> 8), static_cast<int>(unit.size() & 0xFF)}) + unit;
}

// One packet to feed and the expected return: 1 when its data was taken, 0 when it was ignored or
// dropped, negative when it was malformed.
struct Step
{
    std::string packet;
    int result;
};

// One unit expected at the callback. Flag 0x100 means that data was lost before this unit.
struct Delivery
{
    std::string data;
    uint32_t ts;
    int flags;
};

struct UnpackCase
{
    const char *name;
    int pt;
    std::vector<Step> steps;
    std::vector<Delivery> expected;
};

// Feeds all steps to one depacketiser, so open fragments, the expected sequence number and a
// pending loss flag carry over between them. A failed ASSERT leaves only this function, and the
// calling loop goes on to the next case.
void runUnpack(const UnpackCase &tc)
{
    SCOPED_TRACE(tc.name);
    RtpCollector c;
    rtppay_handler h = c.handler();
    Unpacker u(rtppay_unpacker_create(tc.pt, tc.pt == 98 ? "H265" : "H264", &h, &c));
    ASSERT_TRUE(u);
    for (size_t i = 0; i < tc.steps.size(); i++)
        EXPECT_EQ(feed(u.get(), tc.steps[i].packet), tc.steps[i].result) << "packet " << i;
    ASSERT_EQ(c.out.size(), tc.expected.size());
    for (size_t i = 0; i < c.out.size(); i++) {
        EXPECT_EQ(c.out[i].data, tc.expected[i].data) << i;
        EXPECT_EQ(c.out[i].timestamp, tc.expected[i].ts) << i;
        EXPECT_EQ(c.out[i].flags, tc.expected[i].flags) << i;
    }
}

TEST(RtpH264Unpacker, Table)
{
    const std::string idr = nalUnit({0x65}, 30, 1), p1 = nalUnit({0x41}, 9, 2), sps = nalUnit({0x67}, 8, 3),
                      pps = nalUnit({0x68}, 4, 4);
    // Fragments carry the unit without its header byte. The 29 bytes are cut at 10 and 20, giving
    // pieces of 10, 10 and 9.
    const std::string body = idr.substr(1);
    // A fragmented unit takes the timestamp of its last packet, so 5, 5, 6 delivers 6. A loss flag
    // waits for the next delivered unit and is then cleared. Units ahead of a bad size in an
    // aggregate are still delivered, although the call returns -22. MTAP entries add their own
    // offset to the packet's timestamp: 1000 + 10 = 1010. A new start fragment discards an open
    // unit without setting the flag, since no sequence number was missing.
    const std::vector<UnpackCase> cases = {
        {"single units",
         97,
         {{rtpPacket(97, 1, 10, sps), 1},
          {rtpPacket(97, 2, 10, pps), 1},
          {rtpPacket(97, 3, 10, idr, true), 1}},
         {{sps, 10, 0}, {pps, 10, 0}, {idr, 10, 0}}},
        {"FU-A start/middle/end",
         97,
         {{rtpPacket(97, 1, 5, fuA(0x65, true, false, body.substr(0, 10))), 1},
          {rtpPacket(97, 2, 5, fuA(0x65, false, false, body.substr(10, 10))), 1},
          {rtpPacket(97, 3, 6, fuA(0x65, false, true, body.substr(20))), 1}},
         {{idr, 6, 0}}},
        {"FU-A middle lost: unit dropped, next unit flagged",
         97,
         {{rtpPacket(97, 1, 5, fuA(0x65, true, false, body.substr(0, 10))), 1},
          {rtpPacket(97, 3, 5, fuA(0x65, false, true, body.substr(20))), 0},
          {rtpPacket(97, 4, 8, p1), 1},
          {rtpPacket(97, 5, 9, p1), 1}},
         {{p1, 8, 0x100}, {p1, 9, 0}}},
        {"FU-A end first",
         97,
         {{rtpPacket(97, 1, 5, fuA(0x65, false, true, body)), 0}, {rtpPacket(97, 2, 6, p1), 1}},
         {{p1, 6, 0x100}}},
        {"STAP-A",
         97,
         {{rtpPacket(97, 7, 3000, bytesOf({0x78}) + sized(sps) + sized(pps)), 1}},
         {{sps, 3000, 0}, {pps, 3000, 0}}},
        {"STAP-A second size past payload",
         97,
         {{rtpPacket(97, 7, 3000, bytesOf({0x78}) + sized(sps) + bytesOf({0, 99}) + pps), -22},
          {rtpPacket(97, 8, 3001, p1), 1}},
         {{sps, 3000, 0}, {p1, 3001, 0x100}}},
        {"STAP-B skips DON",
         97,
         {{rtpPacket(97, 1, 1, bytesOf({0x79, 0, 5}) + sized(sps)), 1}},
         {{sps, 1, 0}}},
        {"MTAP16 timestamp offsets",
         97,
         {{rtpPacket(97, 1, 1000,
                     bytesOf({0x7A, 0, 1}) + sized(sps).substr(0, 2) + bytesOf({0, 0, 10}) + sps +
                         bytesOf({0, static_cast<int>(pps.size()), 1, 0, 20}) + pps),
           1}},
         {{sps, 1010, 0}, {pps, 1020, 0}}},
        {"MTAP24 size past end",
         97,
         {{rtpPacket(97, 1, 1000, bytesOf({0x7B, 0, 1, 0, 50, 0, 0, 0, 1}) + sps), -22}},
         {}},
        {"types 0 and 31 ignored",
         97,
         {{rtpPacket(97, 1, 1, bytesOf({0x00, 1})), 0}, {rtpPacket(97, 2, 1, bytesOf({0x1F, 1})), 0}},
         {}},
        {"empty payload", 97, {{rtpPacket(97, 1, 1, ""), -22}}, {}},
        {"11-byte packet", 97, {{rtpPacket(97, 1, 1, "").substr(0, 11), -22}}, {}},
        {"FU-A header cut", 97, {{rtpPacket(97, 1, 1, bytesOf({0x7C})), -22}}, {}},
        {"sequence wrap is no loss",
         97,
         {{rtpPacket(97, 65535, 1, p1), 1}, {rtpPacket(97, 0, 2, p1), 1}},
         {{p1, 1, 0}, {p1, 2, 0}}},
        {"restart on a new S drops the open unit",
         97,
         {{rtpPacket(97, 1, 5, fuA(0x65, true, false, "abc")), 1},
          {rtpPacket(97, 2, 6, fuA(0x65, true, false, body.substr(0, 10))), 1},
          {rtpPacket(97, 3, 6, fuA(0x65, false, true, body.substr(10))), 1}},
         {{idr, 6, 0}}},
    };
    for (const auto &tc : cases)
        runUnpack(tc);
}

TEST(RtpH265Unpacker, Table)
{
    const std::string vps = nalUnit({0x40, 0x01}, 24, 1), sps = nalUnit({0x42, 0x01}, 30, 2),
                      pps = nalUnit({0x44, 0x01}, 6, 3), idr = nalUnit({0x26, 0x01}, 40, 4),
                      trail = nalUnit({0x02, 0x01}, 12, 5);
    // H.265 headers take two bytes, so 38 remain to be fragmented.
    const std::string body = idr.substr(2);
    // Aggregates have type 48 (0x60 >> 1), and the size bytes 1, 0 claim 256 bytes where 30
    // follow. A single fragment with both S and E is accepted as a whole unit. Packets are not put
    // back in order: for 5, 4, 5 the second is delivered but flagged, because 6 was expected, and
    // the third follows 4 and is clean.
    const std::vector<UnpackCase> cases = {
        {"single units",
         98,
         {{rtpPacket(98, 1, 10, vps), 1}, {rtpPacket(98, 2, 10, trail, true), 1}},
         {{vps, 10, 0}, {trail, 10, 0}}},
        {"AP",
         98,
         {{rtpPacket(98, 1, 90, bytesOf({0x60, 0x01}) + sized(vps) + sized(sps) + sized(pps)), 1}},
         {{vps, 90, 0}, {sps, 90, 0}, {pps, 90, 0}}},
        {"AP size past payload",
         98,
         {{rtpPacket(98, 1, 90, bytesOf({0x60, 0x01}) + sized(vps) + bytesOf({1, 0}) + sps), -22}},
         {{vps, 90, 0}}},
        {"AP with a lone size byte",
         98,
         {{rtpPacket(98, 1, 90, bytesOf({0x60, 0x01}) + sized(vps) + bytesOf({0})), -22}},
         {{vps, 90, 0}}},
        {"FU start/middle/end",
         98,
         {{rtpPacket(98, 1, 7, fu265(0x26, 0x01, true, false, body.substr(0, 5))), 1},
          {rtpPacket(98, 2, 7, fu265(0x26, 0x01, false, false, body.substr(5, 5))), 1},
          {rtpPacket(98, 3, 7, fu265(0x26, 0x01, false, true, body.substr(10)), true), 1}},
         {{idr, 7, 0}}},
        {"FU middle lost, then intact unit flagged",
         98,
         {{rtpPacket(98, 1, 7, fu265(0x26, 0x01, true, false, body.substr(0, 5))), 1},
          {rtpPacket(98, 3, 7, fu265(0x26, 0x01, false, true, body.substr(10))), 0},
          {rtpPacket(98, 4, 8, trail), 1}},
         {{trail, 8, 0x100}}},
        {"FU end without start",
         98,
         {{rtpPacket(98, 1, 7, fu265(0x26, 0x01, false, true, body)), 0}, {rtpPacket(98, 2, 8, trail), 1}},
         {{trail, 8, 0x100}}},
        {"FU with S and E",
         98,
         {{rtpPacket(98, 1, 7, fu265(0x26, 0x01, true, true, body)), 1}},
         {{idr, 7, 0}}},
        {"payload under 3 bytes", 98, {{rtpPacket(98, 1, 1, bytesOf({0x02, 0x01})), -22}}, {}},
        {"types 50..63 ignored",
         98,
         {{rtpPacket(98, 1, 1, bytesOf({0x64, 0x01, 0})), 0},
          {rtpPacket(98, 2, 1, bytesOf({0x7E, 0x01, 0})), 0}},
         {}},
        {"reordered packet is a gap",
         98,
         {{rtpPacket(98, 5, 1, trail), 1}, {rtpPacket(98, 4, 1, trail), 1}, {rtpPacket(98, 5, 1, trail), 1}},
         {{trail, 1, 0}, {trail, 1, 0x100}, {trail, 1, 0}}},
    };
    for (const auto &tc : cases)
        runUnpack(tc);
}

TEST(RtpH265Unpacker, OversizedUnitAndAllocationFailure)
{
    {
        RtpCollector c;
        rtppay_handler h = c.handler();
        Unpacker u(rtppay_unpacker_create(98, "H265", &h, &c));
        const std::string chunk(1419, 'x');
        // Opens a unit that the loop below keeps extending without an end fragment, until the size
        // limit refuses it.
        ASSERT_EQ(feed(u.get(), rtpPacket(98, 0, 1, fu265(0x26, 0x01, true, false, chunk))), 1);
        int r = 1;
        uint16_t seq = 1;
        // The bound of 8000 ends the loop even if no limit applies. The increment also runs after
        // the refused packet, so seq is already the next number in order and the following packet
        // shows no gap.
        for (; r == 1 && seq < 8000; seq++)
            r = feed(u.get(), rtpPacket(98, seq, 1, fu265(0x26, 0x01, false, false, chunk)));
        EXPECT_EQ(r, -22);
        // 10 MiB is 10,485,760 bytes, room for about 7389 chunks. The check is a little lower, so
        // it does not depend on the exact packet that is refused.
        EXPECT_GT(seq, 7380); // 10 MiB / 1419
        // The rest of the unit is refused as fragments without a start.
        EXPECT_EQ(feed(u.get(), rtpPacket(98, seq, 1, fu265(0x26, 0x01, false, true, chunk))), 0);
        // An oversized unit is dropped whole; no part of it reaches the callback.
        EXPECT_TRUE(c.out.empty());
    }
    {
        RtpCollector c;
        c.failAllocAfter = 0;
        rtppay_handler h = c.handler();
        Unpacker u(rtppay_unpacker_create(98, "H265", &h, &c));
        EXPECT_EQ(feed(u.get(), rtpPacket(98, 0, 1, fu265(0x26, 0x01, true, false, "abc"))), -12);
        // A negative value turns the simulated failure off, so the same depacketiser can show that
        // it recovers.
        c.failAllocAfter = -1;
        const std::string trail = nalUnit({0x02, 0x01}, 12);
        EXPECT_EQ(feed(u.get(), rtpPacket(98, 1, 2, trail)), 1);
        ASSERT_EQ(c.out.size(), 1u);
        // Sequence number 1 directly follows 0, so there is no gap; the flag comes from the unit
        // lost to the failed allocation.
        EXPECT_EQ(c.out[0].flags, 0x100);
    }
}

} // namespace
