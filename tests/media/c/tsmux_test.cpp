// Golden tests of the transport stream muxer and of the PES header writer it
// shares with the program stream muxer: fixed PIDs and clock, exact bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "mpeg_capture.h"

namespace {

const int64_t kNone = MPEGMUX_NOPTS;

// One 188-byte transport packet split into its fields. The defaults fit no valid packet, as a PID
// is never -1.
struct TsPacket
{
    int pid = -1;
    bool pusi = false;
    int afc = 0; // adaptation_field_control, 1 payload, 3 adaptation + payload
    int cc = 0;
    Bytes af; // adaptation field without its length byte
    Bytes payload;
};

// Uses EXPECT and not ASSERT, because GoogleTest's fatal checks cannot be used in a function that
// returns a value.
TsPacket parseTs(const Bytes &p)
{
    TsPacket t;
    EXPECT_EQ(p.size(), 188u);
    EXPECT_EQ(p[0], 0x47);
    t.pusi = (p[1] & 0x40) != 0;
    // The PID has 13 bits: the low 5 of byte 1 and all of byte 2, so 41 01 gives 0x101.
    t.pid = (p[1] & 0x1F) << 8 | p[2];
    t.afc = p[3] >> 4 & 3;
    t.cc = p[3] & 15;
    size_t pos = 4;
    // Bit 2 says that an adaptation field is present. Byte 4 is its length, not counting itself,
    // so the payload starts at 5 + len; without the field it starts at 4.
    if (t.afc & 2) {
        size_t len = p[4];
        t.af.assign(p.begin() + 5, p.begin() + 5 + len);
        pos = 5 + len;
    }
    t.payload.assign(p.begin() + pos, p.end());
    return t;
}

// PES payloads of one PID, rebuilt from the captured packets.
std::vector<Bytes> pesOf(const std::vector<Bytes> &units, int pid)
{
    std::vector<Bytes> pes;
    for (const Bytes &u : units) {
        TsPacket t = parseTs(u);
        if (t.pid != pid) {
            continue;
        }
        // The unit start flag opens a new PES packet and packets without it continue the last one,
        // so the first packet of a PID has to carry the flag.
        if (t.pusi) {
            pes.emplace_back();
        }
        EXPECT_FALSE(pes.empty());
        pes.back().insert(pes.back().end(), t.payload.begin(), t.payload.end());
    }
    return pes;
}

// Fills the text up to a whole packet: the bytes behind a table's section are 0xFF.
Bytes padded(const std::string &hex)
{
    Bytes b = fromHex(hex);
    b.resize(188, 0xFF);
    return b;
}

Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        // Steps of 7 run through all 256 byte values before repeating, so bytes that are lost,
        // doubled or swapped change the comparison.
        b[i] = uint8_t(seed + i * 7);
    }
    return b;
}

// Ties a muxer to the Capture that records its packets. The Capture is the context of the
// callbacks, so it has to outlive the muxer; the destructor ends the muxer before the members go.
struct TsMux
{
    Capture cap;
    tsmux_t *mux;
    TsMux()
    {
        tsmux_handler h = cap.tsHandler();
        mux = tsmux_create(&h, &cap);
    }
    ~TsMux() { tsmux_destroy(mux); }
    int input(int pid, int flags, int64_t pts, int64_t dts, const Bytes &data)
    {
        return tsmux_input(mux, pid, flags, pts, dts, data.data(), data.size());
    }
};

// Both strings stop where the section ends; padded() adds the rest of the 188 bytes.
const char *kPat = "474000100000b00d0001c100000001e100e8f95e7d";
const char *kPmtH265 = "474100100002b0120001c30000e101f00024e101f0007a94d8a6";

TEST(MpegMuxCommon, CrcIsMpeg2)
{
    const char check[] = "123456789";
    EXPECT_EQ(mpegmux_crc32(reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    // With no input the start value comes back unchanged, so there is no final inversion.
    EXPECT_EQ(mpegmux_crc32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(MpegMuxCommon, PesHeaderLayouts)
{
    struct Case
    {
        const char *name;
        int streamId;
        int key;
        int64_t pts, dts;
        // A header takes 9 bytes without timestamps, 14 with PTS and 19 with both. The writer has
        // to return 0 when the room is too small, so 8 and 13 are each one byte short.
        size_t capacity;
        const char *expected;
    } cases[] = {
        {"pts and dts", 0xE0, 1, 903600, 900000, 19, "000001e0000084c00a31003793611100377741"},
        {"dts equal to pts", 0xE0, 0, 903600, 903600, 19, "000001e0000080800521003793 61"},
        {"no dts", 0xC0, 0, 903600, kNone, 19, "000001c0000080800521003793 61"},
        {"no timestamps", 0xBD, 1, kNone, kNone, 19, "000001bd0000840000"},
        {"dts without pts is dropped", 0xE0, 0, kNone, 900000, 19, "000001e0000080 0000"},
        {"33-bit values", 0xE0, 0, 0x123456789, 3600, 19, "000001e0000080c00a398d15cf131100011c21"},
        {"pts past 33 bits wraps", 0xE0, 0, (int64_t(1) << 33) + 5, kNone, 19,
         "000001e00000808005210001000b"},
        {"room of 8 bytes", 0xE0, 0, kNone, kNone, 8, ""},
        {"room too small for pts", 0xE0, 0, 903600, kNone, 13, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[32];
        std::memset(buf, 0xAA, sizeof(buf));
        size_t n = mpegmux_pes_header(buf, c.capacity, c.streamId, c.key, c.pts, c.dts);
        // Expected texts may contain spaces, so they pass through fromHex and back to get the same
        // form. An empty text stands for a return value of 0.
        EXPECT_EQ(toHex(buf, n), toHex(fromHex(c.expected)));
    }
}

TEST(TsMux, StreamTypeSets)
{
    // The audio and video sets must not overlap, so each type is checked against both. The last
    // loop covers types that belong to neither.
    for (int t : {1, 2, 16, 27, 36, 128, 209, 234}) {
        EXPECT_TRUE(mpegmux_is_video_type(t)) << t;
        EXPECT_FALSE(mpegmux_is_audio_type(t)) << t;
    }
    for (int t : {3, 4, 15, 17, 28, 129, 135, 138, 144, 145, 146, 147, 153, 155, 156}) {
        EXPECT_TRUE(mpegmux_is_audio_type(t)) << t;
        EXPECT_FALSE(mpegmux_is_video_type(t)) << t;
    }
    for (int t : {0, 6, 21, 255}) {
        EXPECT_FALSE(mpegmux_is_audio_type(t) || mpegmux_is_video_type(t)) << t;
    }
}

TEST(TsMux, FirstInputWritesPatPmtAndPesWithPcrAndRandomAccess)
{
    TsMux m;
    // The PMT has PID 0x100, and streams are numbered upwards from 0x101 in the order they are
    // added.
    ASSERT_EQ(tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0), 0x101);
    Bytes frame(10, 0xAA);
    ASSERT_EQ(m.input(0x101, MPEGMUX_FLAG_KEY, 903600, 900000, frame), 0);
    ASSERT_EQ(m.cap.units.size(), 3u);
    EXPECT_EQ(toHex(m.cap.units[0]), toHex(padded(kPat)));
    EXPECT_EQ(toHex(m.cap.units[1]), toHex(padded(kPmtH265)));
    // 47 | PUSI, PID 0x101 | AF + payload, cc 0 | AF length 147: RAI + PCR, PCR = DTS, 140 x FF |
    // PES: length 30, alignment, PTS + DTS | HEVC AUD | frame
    std::string pes = "474101309350"
                      "0006ddd07e00" +
                      std::string(280, 'f') +
                      "000001e0001e84c00a"
                      "3100379361"
                      "1100377741"
                      "00000001460150" +
                      toHex(frame);
    EXPECT_EQ(toHex(m.cap.units[2]), pes);
    // One buffer per packet, and each is released again after it was written.
    EXPECT_EQ(m.cap.allocs, 3);
    EXPECT_EQ(m.cap.frees, 3);
}

TEST(TsMux, AdaptationStuffingFillsShortPackets)
{
    // Non-key frame with PTS only on the PCR stream: the first packet has an
    // 8-byte adaptation field (PCR) and a 14-byte PES header plus a 7-byte
    // delimiter, leaving 155 bytes of frame data.
    struct Case
    {
        size_t bytes;
        size_t packets;
        const char *lastHead; // first bytes of the last packet
    } cases[] = {
        {100, 1,
         "474101303e10"
         "000007087e00"
         "ffff"}, // AF grows to 62: 7 + 55 stuffing
        {155, 1,
         "474101300710"
         "000007087e00"},               // exact fit, no stuffing
        {155 + 184, 2, "47010111"},     // second packet all payload
        {155 + 183, 2, "4701013100"},   // one byte short: AF length 0, no flags
        {155 + 182, 2, "470101310100"}, // two short: length 1, flags 0
        {155 + 100, 2,
         "4701013153"
         "00ffffff"}, // 84-byte gap: flags 0, 82 x FF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        TsMux m;
        ASSERT_EQ(tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0), 0x101);
        Bytes frame = pattern(c.bytes);
        ASSERT_EQ(m.input(0x101, 0, 3600, 3600, frame), 0);
        // The two table packets come first, then the packets of the frame.
        ASSERT_EQ(m.cap.units.size(), 2 + c.packets);
        std::string last = toHex(m.cap.units.back());
        std::string head = toHex(fromHex(c.lastHead));
        EXPECT_EQ(last.substr(0, head.size()), head);
        TsPacket lastPacket = parseTs(m.cap.units.back());
        for (size_t i = 1; i < lastPacket.af.size(); i++) {
            // The check applies only where the flags byte is zero; otherwise a PCR follows it and
            // the bytes are not all stuffing. An empty field skips the loop.
            if (lastPacket.af[0] == 0x00) { // only stuffing after a zero flags byte
                EXPECT_EQ(lastPacket.af[i], 0xFF);
            }
        }
        std::vector<Bytes> pes = pesOf(m.cap.units, 0x101);
        ASSERT_EQ(pes.size(), 1u);
        Bytes expected = fromHex("000001e00000808005"
                                 "2100011c21"
                                 "00000001460150");
        // Counts what follows the length field: 3 header bytes and 5 of PTS, 7 of delimiter and
        // the data. For 100 bytes that is 115, written below with the high byte first.
        size_t afterLength = 8 + 7 + c.bytes;
        expected[4] = uint8_t(afterLength >> 8);
        expected[5] = uint8_t(afterLength);
        expected.insert(expected.end(), frame.begin(), frame.end());
        EXPECT_EQ(toHex(pes[0]), toHex(expected));
    }
}

TEST(TsMux, PesLengthIsZeroAbove65535)
{
    // After the length field: 3 header bytes, PTS, delimiter = 15, then data.
    struct Case
    {
        size_t bytes;
        const char *length;
    } cases[] = {{65520, "ffff"}, {65521, "0000"}, {200000, "0000"}};
    // 65520 + 15 is 65535, the largest value that 16 bits hold. One byte more does not fit, and
    // the length becomes 0, which stands for an unbounded packet.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        TsMux m;
        tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
        Bytes frame = pattern(c.bytes, 3);
        ASSERT_EQ(m.input(0x101, 0, 3600, kNone, frame), 0);
        std::vector<Bytes> pes = pesOf(m.cap.units, 0x101);
        ASSERT_EQ(pes.size(), 1u);
        EXPECT_EQ(toHex(pes[0].data() + 4, 2), c.length);
        ASSERT_EQ(pes[0].size(), 6 + 15 + c.bytes);
        // The data starts at 21: 6 bytes up to and including the length field, then the 15 counted
        // above.
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), pes[0].begin() + 21));
    }
}

// Which inputs are preceded by PAT and PMT, for a run of (DTS, PTS), and
// of key frames: a reader that starts at one finds the tables in front of it.
TEST(TsMux, TablesRepeatEvery400msAndWhenTheClockGoesBackAndAtKeyFrames)
{
    // One input and whether tables are expected in front of it. The interval is 36000 ticks of the
    // 90 kHz clock, so after 900000 the time 935999 brings none and 936000 does.
    struct Step
    {
        int64_t pts, dts;
        bool tables;
        bool key = false;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"by interval",
         {{900000, 900000, true},
          {935999, 935999, false},
          {936000, 936000, true},
          {939600, 939600, false},
          {971999, 971999, false},
          {972000, 972000, true}}},
        {"32-bit wrap",
         {{4294960000, 4294960000, true},
          {4294963600, 4294963600, false},
          {2304, 2304, true},
          {5904, 5904, false},
          {9504, 9504, false}}},
        {"device clock reset",
         {{900000, 900000, true},
          {903600, 903600, false},
          {0, 0, true},
          {3600, 3600, false},
          {36000, 36000, true}}},
        {"pts only",
         {{900000, kNone, true}, {903600, kNone, false}, {936000, kNone, true}, {0, kNone, true}}},
        {"reordered pts, dts decides",
         {{907200, 900000, true}, {900000, 903600, false}, {903600, 907200, false}}},
        {"key frames within the interval",
         {{900000, 900000, true, true},
          {903600, 903600, false},
          {907200, 907200, true, true},
          {910800, 910800, false},
          {943200, 943200, true},
          {946800, 946800, true, true},
          {950400, 950400, false}}},
    };
    // In the last case a key frame also restarts the interval: tables at 907200 put the next
    // regular ones at 943200. In the reordered case the PTS falls from 907200 to 900000 without
    // effect, because the DTS keeps rising.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TsMux m;
        tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            // Index of the first packet this input will write, which is the PAT if tables are due
            // and the frame itself if not.
            size_t before = m.cap.units.size();
            ASSERT_EQ(m.input(0x101, c.steps[i].key ? MPEGMUX_FLAG_KEY : 0, c.steps[i].pts, c.steps[i].dts,
                              Bytes(50, 1)),
                      0);
            bool tables = parseTs(m.cap.units[before]).pid == 0;
            EXPECT_EQ(tables, c.steps[i].tables) << "input " << i;
            if (tables) {
                EXPECT_EQ(parseTs(m.cap.units[before + 1]).pid, 0x100);
            }
        }
    }
}

// Audio running a little behind video is no clock going backwards: the
// tables keep their 400 ms rhythm.
TEST(TsMux, InterleavedStreamsKeepTheTableRhythm)
{
    TsMux m;
    tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    tsmux_add_stream(m.mux, 0x0F, nullptr, 0);
    int tables = 0;
    for (int i = 0; i < 50; i++) {
        int64_t t = 900000 + i * 3600;
        ASSERT_EQ(m.input(0x101, 0, t, t, Bytes(50, 1)), 0);
        // The audio is 1800 ticks, 20 ms, behind the video frame written just before it, so the
        // times alternate backwards and forwards all the way.
        ASSERT_EQ(m.input(0x102, 0, t - 1800, kNone, Bytes(20, 2)), 0);
    }
    for (const Bytes &u : m.cap.units) {
        tables += parseTs(u).pid == 0;
    }
    // 50 frames of 3600 ticks with tables every 36000: in front of frames 0, 10, 20, 30 and 40.
    EXPECT_EQ(tables, 5); // 2 s of frames
}

TEST(TsMux, UnknownPidAndStreamLimit)
{
    TsMux m;
    // -2 reports a PID that no stream has; nothing is written in that case.
    EXPECT_EQ(m.input(0x101, 0, 0, 0, Bytes(10)), -2); // no program yet
    EXPECT_EQ(tsmux_add_stream(m.mux, 36, nullptr, 0), 0x101);
    EXPECT_EQ(m.input(0x102, 0, 0, 0, Bytes(10)), -2);
    EXPECT_EQ(m.input(0x100, 0, 0, 0, Bytes(10)), -2); // the PMT PID is no stream
    EXPECT_TRUE(m.cap.units.empty());
    EXPECT_EQ(tsmux_add_stream(m.mux, 15, nullptr, 0), 0x102);
    EXPECT_EQ(tsmux_add_stream(m.mux, 15, nullptr, 0), 0x103);
    EXPECT_EQ(tsmux_add_stream(m.mux, 6, nullptr, 0), 0x104);
    // Four streams are in place by now, and a fifth is refused with -1.
    EXPECT_EQ(tsmux_add_stream(m.mux, 27, nullptr, 0), -1);
    // Extra data without a pointer is a bad argument, and this is reported even though the muxer
    // is already full, so the arguments are checked before the limit.
    EXPECT_EQ(tsmux_add_stream(m.mux, 36, nullptr, 5), -22);
    EXPECT_EQ(tsmux_input(m.mux, 0x101, 0, 0, 0, nullptr, 5), -22);
    EXPECT_EQ(tsmux_input(nullptr, 0x101, 0, 0, 0, nullptr, 0), -22);
    EXPECT_TRUE(m.cap.units.empty());
}

// Cuts the section out of a table packet, from its table id to the end of its CRC. The section
// length has 12 bits and counts what follows it, so 3 bytes are added: 0x17 gives 3 + 23 = 26.
std::string pmtSection(const Bytes &packet)
{
    TsPacket t = parseTs(packet);
    EXPECT_EQ(t.payload[0], 0); // pointer field
    size_t len = 3 + ((t.payload[2] & 0x0F) << 8 | t.payload[3]);
    return toHex(t.payload.data() + 1, len);
}

TEST(TsMux, PcrStaysOnVideoWhenAudioIsAdded)
{
    TsMux m;
    tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    tsmux_add_stream(m.mux, 0x0F, nullptr, 0);
    ASSERT_EQ(m.input(0x101, MPEGMUX_FLAG_KEY, 3600, 3600, Bytes(20)), 0);
    EXPECT_EQ(pmtSection(m.cap.units[1]), "02b0170001c50000e101f00024e101f0000fe102f00029520df9");
    size_t before = m.cap.units.size();
    ASSERT_EQ(m.input(0x102, MPEGMUX_FLAG_KEY, 4000, kNone, Bytes(20)), 0);
    // The key flag on an audio frame does not bring new tables while video carries the clock; it
    // only sets the random access bit checked below.
    ASSERT_EQ(m.cap.units.size(), before + 1); // no tables
    TsPacket audio = parseTs(m.cap.units.back());
    EXPECT_EQ(audio.pid, 0x102);
    ASSERT_FALSE(audio.af.empty());
    EXPECT_EQ(audio.af[0], 0x40); // random access, no PCR
    EXPECT_EQ(toHex(audio.payload.data(), 4), "000001c0");
}

// Until a video stream exists the audio carries the clock. The PCR PID changes with the first
// video frame and not when the stream is added, so the PMT is renewed twice, each time under a new
// version.
TEST(TsMux, PcrMovesToVideoAddedAfterAudio)
{
    TsMux m;
    tsmux_add_stream(m.mux, 0x0F, nullptr, 0);
    ASSERT_EQ(m.input(0x101, 0, 3600, kNone, Bytes(20)), 0);
    EXPECT_EQ(pmtSection(m.cap.units[1]), "02b0120001c30000e101f0000fe101f000e30f7698");
    tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);

    size_t before = m.cap.units.size();
    ASSERT_EQ(m.input(0x101, 0, 5400, kNone, Bytes(20)), 0); // the added stream brings new tables
    EXPECT_EQ(pmtSection(m.cap.units[before + 1]), "02b0170001c50000e101f0000fe101f00024e102f0007c3dfcad");

    before = m.cap.units.size();
    ASSERT_EQ(m.input(0x102, MPEGMUX_FLAG_KEY, 7200, 7200, Bytes(20)), 0);
    ASSERT_EQ(m.cap.units.size(), before + 3);
    EXPECT_EQ(parseTs(m.cap.units[before]).pid, 0);
    // PCR PID 0x102 under a new version
    EXPECT_EQ(pmtSection(m.cap.units[before + 1]), "02b0170001c70000e102f0000fe101f00024e102f0006eb679af");
    TsPacket video = parseTs(m.cap.units[before + 2]);
    // 0x50 is random access (0x40) and PCR (0x10). The PCR starts with the DTS shifted right by
    // one: 7200 / 2 = 3600 = 0x0e10.
    EXPECT_EQ(toHex(video.af.data(), 7), "50"
                                         "00000e107e00");

    before = m.cap.units.size();
    ASSERT_EQ(m.input(0x101, 0, 9000, kNone, Bytes(20)), 0);
    ASSERT_EQ(m.cap.units.size(), before + 1); // audio does not take the clock back
    EXPECT_EQ(parseTs(m.cap.units.back()).afc, 3);
    EXPECT_EQ(parseTs(m.cap.units.back()).af[0], 0x00); // stuffing only
}

TEST(TsMux, ContinuityCountersRunPerPid)
{
    TsMux m;
    tsmux_add_stream(m.mux, MPEGMUX_STREAM_H265, nullptr, 0);
    tsmux_add_stream(m.mux, 0x0F, nullptr, 0);
    for (int i = 0; i < 60; i++) {
        int64_t t = 900000 + i * 3600;
        // The sizes grow by 97 bytes per frame, so the number of packets and the stuffing at the
        // end vary from frame to frame.
        ASSERT_EQ(m.input(0x101, i % 25 == 0, t + 7200, t, pattern(size_t(200 + i * 97))), 0);
        ASSERT_EQ(m.input(0x102, 1, t, kNone, pattern(size_t(30 + i))), 0);
    }
    std::map<int, int> last;
    std::map<int, int> counts;
    for (const Bytes &u : m.cap.units) {
        TsPacket t = parseTs(u);
        // Each packet has to carry payload, because the continuity counter advances only for
        // packets that do.
        EXPECT_EQ(t.afc & 1, 1);
        if (last.count(t.pid)) {
            // The counter has 4 bits and goes from 15 back to 0. It is followed separately for the
            // tables, the video and the audio.
            EXPECT_EQ(t.cc, (last[t.pid] + 1) & 15) << "PID " << t.pid;
        } else {
            EXPECT_EQ(t.cc, 0);
        }
        last[t.pid] = t.cc;
        counts[t.pid]++;
    }
    EXPECT_EQ(counts[0], counts[0x100]);
    // 60 frames of 40 ms: every tenth frame, and the key frame 25 between.
    EXPECT_EQ(counts[0], 7);
    EXPECT_EQ(pesOf(m.cap.units, 0x101).size(), 60u);
    EXPECT_EQ(pesOf(m.cap.units, 0x102).size(), 60u);
}

TEST(TsMux, DelimiterAndStreamIdByType)
{
    struct Case
    {
        int type;
        int flags;
        const char *start; // PES start code, then after the PES header
        const char *afterHeader;
    } cases[] = {
        {36, 0, "000001e0", "0000000146015055"},
        {36, MPEGMUX_FLAG_HAS_AUD, "000001e0", "55"},
        {27, 0, "000001e0", "0000000109f055"},
        {27, MPEGMUX_FLAG_HAS_AUD, "000001e0", "55"},
        {2, 0, "000001e0", "55"},
        {0x0F, 0, "000001c0", "55"},
        {156, 0, "000001c0", "55"},
        {6, 0, "000001bd", "55"},
    };
    // H.264 and H.265 frames get an access unit delimiter in front unless the flag says that the
    // frame already has one; other types never get one. Type 6 is neither audio nor video and uses
    // the private stream id.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        TsMux m;
        tsmux_add_stream(m.mux, c.type, nullptr, 0);
        ASSERT_EQ(m.input(0x101, c.flags, 3600, kNone, Bytes(3, 0x55)), 0);
        Bytes pes = pesOf(m.cap.units, 0x101).at(0);
        EXPECT_EQ(toHex(pes.data(), 4), c.start);
        // The PES header with PTS is 14 bytes long. The frame is three bytes of 0x55: the first is
        // in afterHeader, the other two are appended here.
        EXPECT_EQ(toHex(pes.data() + 14, pes.size() - 14), std::string(c.afterHeader) + "5555");
    }
}

TEST(TsMux, OpusDescriptorCarriesChannelCount)
{
    // The channel count is the tenth byte. The second case cuts the header just before it and the
    // third has no header at all; both then announce 2 channels, which changes the last descriptor
    // byte and the CRC.
    Bytes head = fromHex("4f707573486561640106380180bb00000000"); // "OpusHead", version 1, 6 channels
    struct Case
    {
        Bytes extra;
        const char *section;
    } cases[] = {
        {head, "02b01c0001c30000e101f00006e101f00a05044f7075737f0280063ce139d7"},
        {Bytes(head.begin(), head.begin() + 9),
         "02b01c0001c30000e101f00006e101f00a05044f7075737f0280022fe54f0b"},
        {Bytes(), "02b01c0001c30000e101f00006e101f00a05044f7075737f0280022fe54f0b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra.size());
        TsMux m;
        ASSERT_EQ(tsmux_add_stream(m.mux, 156, c.extra.data(), c.extra.size()), 0x101);
        ASSERT_EQ(m.input(0x101, 0, 3600, kNone, Bytes(10)), 0);
        EXPECT_EQ(pmtSection(m.cap.units[1]), c.section);
    }
}

TEST(TsMux, CallbackFailuresEndTheInput)
{
    { // the PMT write fails: the next input writes the tables again
        TsMux m;
        tsmux_add_stream(m.mux, 36, nullptr, 0);
        // The second write is the PMT. The Capture still records the packet it refuses, so two
        // units are counted after the failure.
        m.cap.failWriteAt = 2;
        m.cap.writeResult = 7;
        // The writer's own non-zero result is returned unchanged.
        EXPECT_EQ(m.input(0x101, 0, 3600, 3600, Bytes(10)), 7);
        EXPECT_EQ(m.cap.units.size(), 2u);
        EXPECT_EQ(m.input(0x101, 0, 7200, 7200, Bytes(10)), 0);
        // The interval has not passed yet, so the PAT can only be here because an unfinished write
        // of the tables does not count as done.
        EXPECT_EQ(parseTs(m.cap.units[2]).pid, 0);
        // The buffer of the refused packet has to be released as well.
        EXPECT_EQ(m.cap.allocs, m.cap.frees);
    }
    { // no buffer for the second transport packet of the PES
        TsMux m;
        tsmux_add_stream(m.mux, 36, nullptr, 0);
        // PAT, PMT and the first packet of the frame take three buffers, so the fourth request is
        // the one that fails. The packets already written are not taken back.
        m.cap.failAllocAt = 4;
        EXPECT_EQ(m.input(0x101, 0, 3600, 3600, Bytes(1000)), -12);
        EXPECT_EQ(m.cap.units.size(), 3u);
        // The failed request is counted in allocs but gave no buffer to free.
        EXPECT_EQ(m.cap.allocs - 1, m.cap.frees);
    }
    { // an empty frame still gets its PES header
        TsMux m;
        tsmux_add_stream(m.mux, 36, nullptr, 0);
        // A null pointer is allowed when the length is 0. The PES length is then 15: 8 bytes of
        // header and 7 of delimiter.
        EXPECT_EQ(tsmux_input(m.mux, 0x101, 0, 3600, kNone, nullptr, 0), 0);
        Bytes pes = pesOf(m.cap.units, 0x101).at(0);
        EXPECT_EQ(toHex(pes), "000001e0000f808005"
                              "2100011c21"
                              "00000001460150");
    }
}

TEST(TsMux, CreateNeedsEveryCallback)
{
    Capture cap;
    tsmux_handler h = cap.tsHandler();
    // A single missing callback is enough for tsmux_create to refuse, so the muxer can call them
    // later without checking.
    h.write = nullptr;
    EXPECT_EQ(tsmux_create(&h, &cap), nullptr);
    EXPECT_EQ(tsmux_create(nullptr, &cap), nullptr);
    EXPECT_EQ(tsmux_destroy(nullptr), 0);
}

} // namespace
