// Golden tests of the program stream muxer: fixed stream ids and clock,
// exact bytes of pack header, system header, stream map and PES packets.
#include <gtest/gtest.h>

#include "mpeg_capture.h"

namespace {

// Passed as the DTS when a frame has none; the muxer then takes the clock from the PTS and writes
// only a PTS into the PES header.
const int64_t kNone = MPEGMUX_NOPTS;

// Ties a muxer to the Capture that records its units, stream ids, allocations and frees. The
// destructor body runs before cap is destroyed, so the callback parameter is still alive during
// psmux_destroy.
struct PsMux
{
    Capture cap;
    psmux_t *mux;
    PsMux()
    {
        psmux_handler h = cap.psHandler();
        mux = psmux_create(&h, &cap);
    }
    ~PsMux() { psmux_destroy(mux); }
    int input(int id, int flags, int64_t pts, int64_t dts, const Bytes &data)
    {
        return psmux_input(mux, id, flags, pts, dts, data.data(), data.size());
    }
};

// Start codes 00 00 01 xx found at the top level of one PS unit, in order.
std::vector<int> startCodes(const Bytes &u)
{
    // EXPECT macros are used throughout because a function that returns a value cannot contain
    // ASSERT macros. A bad prefix is therefore reported and the walk goes on.
    std::vector<int> codes;
    size_t pos = 0;
    while (pos + 6 <= u.size()) {
        EXPECT_EQ(toHex(u.data() + pos, 3), "000001") << "at " << pos;
        int code = u[pos + 3];
        codes.push_back(code);
        // A pack header has no length field. It is 14 bytes plus the stuffing count in the low
        // three bits of its last fixed byte; kPack ends in f8, so the count is 0 and the step is
        // 14.
        if (code == 0xBA) {
            pos += 14 + (u[pos + 13] & 7);
        } else {
            // Other elements carry a 16-bit length that excludes the first six bytes. The system
            // header with length 0009 therefore steps 15 bytes, and the map with length 000e steps
            // 20.
            pos += 6 + (u[pos + 4] << 8 | u[pos + 5]);
        }
    }
    // The walk must land exactly on the end, so a wrong length field fails here even when all the
    // codes look right.
    EXPECT_EQ(pos, u.size());
    return codes;
}

const char *kPack = "000001ba4400dd6c8401005f6bf8"; // SCR 896400 = DTS - 3600, mux rate 6106
// Length 9 is six fixed bytes plus three for each stream. The 00 holds an audio count of 0 and the
// 21 a video count of 1. In e190 the low 13 bits are 400 and the scale bit selects units of 1024
// bytes.
const char *kSystemH265 = "000001bb0009"
                          "80ccf5"
                          "00"
                          "21"
                          "7f"
                          "e0e190";
// Length 14 covers two bytes of version and marker, two length fields of two bytes, one four-byte
// entry and the CRC. The entry is type 0x24 (36), id E0 and a zero length for extra data.
const char *kMapH265 = "000001bc000e"
                       "c101"
                       "0000"
                       "0004"
                       "24e00000"
                       "f2ec9f75";

// The PES length 001e is 30: three header bytes, ten of PTS and DTS, the seven-byte access unit
// delimiter and ten of data. The key flag turns the byte 80 into 84. One free after the call shows
// that the buffer goes back within the same input.
TEST(PsMux, FirstInputWritesPackSystemHeaderMapAndPes)
{
    PsMux m;
    ASSERT_EQ(psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0), 0xE0);
    Bytes frame(10, 0xAA);
    ASSERT_EQ(m.input(0xE0, MPEGMUX_FLAG_KEY, 903600, 900000, frame), 0);
    ASSERT_EQ(m.cap.units.size(), 1u);
    std::string expected = std::string(kPack) + kSystemH265 + kMapH265 +
                           "000001e0001e84c00a"
                           "3100379361"
                           "1100377741"
                           "00000001460150" +
                           toHex(frame);
    EXPECT_EQ(toHex(m.cap.units[0]), expected);
    EXPECT_EQ(m.cap.streamIds, std::vector<int>{0xE0});
    EXPECT_EQ(m.cap.lastAllocBytes, 10u + 64 * 17);
    EXPECT_EQ(m.cap.frees, 1);
}

// No input has the key flag, so the headers come from the count alone. With 61 inputs they must
// appear on inputs 1, 31 and 61, which covers two full periods.
TEST(PsMux, HeadersOnEveryThirtiethFrame)
{
    PsMux m;
    psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    for (int i = 0; i < 61; i++) {
        int64_t dts = 900000 + i * 3600;
        ASSERT_EQ(m.input(0xE0, 0, dts, dts, Bytes(100, 1)), 0);
        std::vector<int> codes = startCodes(m.cap.units.back());
        if (i % 30 == 0) {
            EXPECT_EQ(codes, (std::vector<int>{0xBA, 0xBB, 0xBC, 0xE0})) << "input " << i + 1;
        } else {
            EXPECT_EQ(codes, (std::vector<int>{0xBA, 0xE0})) << "input " << i + 1;
        }
    }
}

// A clock that falls, as from 4294963600 to 2304 or from 907200 to 0, must bring the system header
// and map back at once instead of at the next thirtieth unit.
TEST(PsMux, HeadersAgainWhenTheClockGoesBack)
{
    struct Case
    {
        const char *name;
        std::vector<int64_t> dts;
        std::vector<bool> headers;
    } cases[] = {
        {"32-bit wrap", {4294960000, 4294963600, 2304, 5904}, {true, false, true, false}},
        {"device reset", {900000, 903600, 907200, 0, 3600}, {true, false, false, true, false}},
        {"steady", {0, 3600, 7200}, {true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PsMux m;
        psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
        for (size_t i = 0; i < c.dts.size(); i++) {
            ASSERT_EQ(m.input(0xE0, 0, c.dts[i], c.dts[i], Bytes(10)), 0);
            // Element 0 is the pack header, so element 1 tells the cases apart: 0xBB when headers
            // are present, otherwise the PES packet.
            EXPECT_EQ(startCodes(m.cap.units.back())[1] == 0xBB, c.headers[i]) << "input " << i;
        }
    }
    // After a reset the thirty-frame cadence counts from the reset.
    PsMux m;
    psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    for (int i = 0; i < 10; i++) {
        m.input(0xE0, 0, 900000 + i * 3600, kNone, Bytes(10));
    }
    // Ten units went before the reset. An unbroken count would put headers at i == 20; a restarted
    // one puts them at i == 0 and i == 30.
    for (int i = 0; i < 31; i++) {
        m.input(0xE0, 0, i * 3600, kNone, Bytes(10));
        EXPECT_EQ(startCodes(m.cap.units.back())[1] == 0xBB, i == 0 || i == 30) << i;
    }
}

// Each audio unit is 1800 ticks behind the video unit before it. If that small step back counted
// as a clock reset, every audio unit would carry headers. Both streams share one count, so 90
// units give three sets.
TEST(PsMux, InterleavedAudioBehindVideoKeepsTheCadence)
{
    PsMux m;
    psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    psmux_add_stream(m.mux, 0x0F, nullptr, 0);
    int headers = 0;
    for (int i = 0; i < 45; i++) {
        int64_t t = 900000 + i * 3600;
        ASSERT_EQ(m.input(0xE0, 0, t, t, Bytes(50, 1)), 0);
        ASSERT_EQ(m.input(0xC0, 0, t - 1800, kNone, Bytes(20, 2)), 0);
    }
    for (const Bytes &u : m.cap.units) {
        headers += startCodes(u)[1] == 0xBB;
    }
    EXPECT_EQ(headers, 3); // units 1, 31 and 61 of 90
}

TEST(PsMux, LargeFrameIsSplitIntoPesPacketsOf65535)
{
    PsMux m;
    psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    Bytes frame(100000);
    for (size_t i = 0; i < frame.size(); i++) {
        // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a few bytes
        // lost or doubled at the split would break the final comparison.
        frame[i] = uint8_t(i * 13 + 5);
    }
    ASSERT_EQ(m.input(0xE0, 0, 903600, 900000, frame), 0);
    const Bytes &u = m.cap.units[0];
    EXPECT_EQ(startCodes(u), (std::vector<int>{0xBA, 0xBB, 0xBC, 0xE0, 0xE0}));
    // Offset 49, behind the pack header (14), system header (15) and one-entry map (20).
    size_t first = 14 + 15 + 20;
    // 65535 = 13 header bytes after the length + 7 delimiter + 65515 data
    EXPECT_EQ(toHex(u.data() + first, 19), "000001e0ffff80c00a"
                                           "3100379361"
                                           "1100377741");
    EXPECT_EQ(toHex(u.data() + first + 19, 7), "00000001460150");
    size_t second = first + 6 + 65535;
    // 100000 - 65515 = 34485 data bytes + 13 = 34498 (0x86c2); same PTS and DTS, no delimiter
    EXPECT_EQ(toHex(u.data() + second, 19), "000001e086c280c00a"
                                            "3100379361"
                                            "1100377741");
    // Joins the two payloads again: the first starts after 19 header and 7 delimiter bytes, the
    // second after 19 header bytes only.
    Bytes data(u.begin() + first + 26, u.begin() + second);
    data.insert(data.end(), u.begin() + second + 19, u.end());
    EXPECT_EQ(data, frame);
    EXPECT_LE(u.size(), m.cap.lastAllocBytes);
}

// The SCR runs 3600 ticks ahead of the DTS. With a DTS of 0 the difference is negative and must
// wrap to 8589930992 instead of spilling into the marker bits.
TEST(PsMux, ScrWrapsWithin33Bits)
{
    struct Case
    {
        int64_t pts, dts;
        const char *pack;
    } cases[] = {
        {0, 0, "000001ba7fffff8f8401005f6bf8"},          // 2^33 - 3600
        {3600, 3600, "000001ba440004000401005f6bf8"},    // 0
        {900000, kNone, "000001ba4400dd6c8401005f6bf8"}, // no DTS: from the PTS
    };
    for (const Case &c : cases) {
        PsMux m;
        psmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
        ASSERT_EQ(m.input(0xE0, 0, c.pts, c.dts, Bytes(4)), 0);
        EXPECT_EQ(toHex(m.cap.units[0].data(), 14), c.pack);
    }
}

// Video ids count up from E0 and audio ids from C0, independently, while both draw on one limit of
// 16 streams. The refused calls at the top take no slot, since the first accepted stream still
// gets E0.
TEST(PsMux, StreamIdsTypesAndLimits)
{
    PsMux m;
    EXPECT_EQ(psmux_add_stream(m.mux, 0x06, nullptr, 0), -1);
    EXPECT_EQ(psmux_add_stream(m.mux, 0x00, nullptr, 0), -1);
    EXPECT_EQ(psmux_add_stream(nullptr, 36, nullptr, 0), -1);
    EXPECT_EQ(psmux_add_stream(m.mux, 36, nullptr, 3), -1);
    EXPECT_EQ(psmux_add_stream(m.mux, 36, nullptr, 0), 0xE0);
    EXPECT_EQ(psmux_add_stream(m.mux, 15, nullptr, 0), 0xC0);
    EXPECT_EQ(psmux_add_stream(m.mux, 27, nullptr, 0), 0xE1);
    EXPECT_EQ(psmux_add_stream(m.mux, 156, nullptr, 0), 0xC1);
    // Here i is the number of streams already added. Twelve more audio streams take C2 to CD and
    // fill the table, so the next add returns -1.
    for (int i = 4; i < 16; i++) {
        EXPECT_EQ(psmux_add_stream(m.mux, 3, nullptr, 0), 0xC0 + i - 2);
    }
    EXPECT_EQ(psmux_add_stream(m.mux, 3, nullptr, 0), -1);
    EXPECT_EQ(m.input(0xE2, 0, 0, 0, Bytes(4)), -1);
    EXPECT_EQ(m.input(0xBD, 0, 0, 0, Bytes(4)), -1);
    // A null pointer is refused only together with a nonzero size; an empty frame with a null
    // pointer is accepted in CallbackResultsAndFailures.
    EXPECT_EQ(psmux_input(m.mux, 0xE0, 0, 0, 0, nullptr, 4), -22);
    EXPECT_TRUE(m.cap.units.empty());
    // Refused input must be caught before a buffer is requested.
    EXPECT_EQ(m.cap.allocs, 0);
}

// The first input is audio, yet both headers must describe both streams. The system header grows
// to 6 + 2 x 3 = 12 bytes, and the map to 10 + 2 x (4 + 2) = 22, because each entry is followed by
// its extra data. The audio PES has no delimiter: 3 + 5 + 3 = 11 bytes.
TEST(PsMux, MapCarriesExtraDataAndAudioEntries)
{
    PsMux m;
    Bytes v = fromHex("aabb"), a = fromHex("ccdd");
    ASSERT_EQ(psmux_add_stream(m.mux, 36, v.data(), v.size()), 0xE0);
    ASSERT_EQ(psmux_add_stream(m.mux, 15, a.data(), a.size()), 0xC0);
    ASSERT_EQ(m.input(0xC0, MPEGMUX_FLAG_KEY, 3600, kNone, Bytes(3, 0x55)), 0);
    std::string expected = std::string("000001ba440004000401005f6bf8") +
                           "000001bb000c"
                           "80ccf5"
                           "04"
                           "21"
                           "7f"
                           "e0e190"
                           "c0c020" +
                           "000001bc0016"
                           "c201"
                           "0000"
                           "000c"
                           "24e00002aabb"
                           "0fc00002ccdd"
                           "4892839a" +
                           "000001c0000b8480052100011c21"
                           "555555";
    EXPECT_EQ(toHex(m.cap.units[0]), expected);
    EXPECT_EQ(m.cap.streamIds, std::vector<int>{0xC0});
}

TEST(PsMux, LargeMapsFitTheBufferAndTheLengthField)
{
    PsMux m;
    Bytes extra(4000, 0x5A);
    for (int i = 0; i < 15; i++) {
        ASSERT_GE(psmux_add_stream(m.mux, 36, extra.data(), extra.size()), 0) << i;
    }
    // 10 + 16 x 4 + 15 x 4000 + 5600 would not fit the 16-bit map length
    Bytes tooBig(5600, 0x5A);
    EXPECT_EQ(psmux_add_stream(m.mux, 15, tooBig.data(), tooBig.size()), -1);
    ASSERT_EQ(m.input(0xE0, 0, 3600, 3600, Bytes(10, 1)), 0);
    const Bytes &u = m.cap.units[0];
    EXPECT_EQ(startCodes(u), (std::vector<int>{0xBA, 0xBB, 0xBC, 0xE0}));
    EXPECT_LE(u.size(), m.cap.lastAllocBytes);
    // The system header takes 12 bytes plus three for each of the 15 accepted streams, so the map
    // starts at offset 71.
    size_t map = 14 + 12 + 3 * 15;
    size_t mapBytes = 6 + (u[map + 4] << 8 | u[map + 5]);
    // Sixteen bytes are the start code, lengths, version and CRC; each stream adds a four-byte
    // entry and 4000 extra bytes. The total of 60076 also shows that the refused sixteenth stream
    // left no trace.
    EXPECT_EQ(mapBytes, 16 + 15 * 4004u);
    EXPECT_EQ(mpegmux_crc32(u.data() + map, mapBytes), 0u); // CRC residue over map and CRC
}

// The muxer puts a delimiter in front of H.265 (type 36) and H.264 (type 27) frames unless the
// caller says the frame has one already. Audio never gets one in this table.
TEST(PsMux, DelimiterByTypeAndFlag)
{
    struct Case
    {
        int type;
        int flags;
        const char *afterHeader;
    } cases[] = {
        {36, 0, "0000000146015055"},
        {36, MPEGMUX_FLAG_HAS_AUD, "55"},
        {27, 0, "0000000109e055"},
        {27, MPEGMUX_FLAG_HAS_AUD, "55"},
        {15, 0, "55"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        PsMux m;
        int id = psmux_add_stream(m.mux, c.type, nullptr, 0);
        ASSERT_EQ(m.input(id, c.flags, 3600, kNone, Bytes(1, 0x55)), 0);
        const Bytes &u = m.cap.units[0];
        size_t pes = 14 + 15 + 20;
        // Without a DTS the PES header is 6 + 3 + 5 = 14 bytes, so the text after it starts with
        // the delimiter or with the frame byte 55.
        EXPECT_EQ(toHex(u.data() + pes + 14, u.size() - pes - 14), c.afterHeader);
    }
}

TEST(PsMux, CallbackResultsAndFailures)
{
    PsMux m;
    psmux_add_stream(m.mux, 36, nullptr, 0);
    m.cap.failAllocAt = 1;
    EXPECT_EQ(m.input(0xE0, 0, 3600, 3600, Bytes(10)), -12);
    EXPECT_TRUE(m.cap.units.empty());
    m.cap.failWriteAt = 1;
    m.cap.writeResult = 42;
    EXPECT_EQ(m.input(0xE0, 0, 3600, 3600, Bytes(10)), 42);
    // The failed allocation had nothing to free, so the single free belongs to the unit whose
    // write returned 42. That value reaches the caller unchanged.
    EXPECT_EQ(m.cap.frees, 1);
    EXPECT_EQ(m.input(0xE0, 0, 7200, 7200, Bytes(10)), 0);
    EXPECT_EQ(psmux_input(m.mux, 0xE0, 0, 10800, 10800, nullptr, 0), 0);
    // The length 15 is three header bytes, five of PTS and seven of delimiter: a DTS equal to the
    // PTS is not written. A PES packet directly behind the 14-byte pack also shows that no headers
    // were repeated.
    EXPECT_EQ(toHex(m.cap.units.back().data() + 14, 6), "000001e0000f"); // empty frame: header and delimiter
    psmux_handler h = m.cap.psHandler();
    h.alloc = nullptr;
    EXPECT_EQ(psmux_create(&h, nullptr), nullptr);
    EXPECT_EQ(psmux_destroy(nullptr), 0);
}

} // namespace
