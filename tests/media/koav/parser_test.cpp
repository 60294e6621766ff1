// Stream parser on split and merged elementary streams.
#include "clip.h"
#include "streamparser.h"
#include "videodecoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

using koav::ErrorCode;

namespace {
// Feeds encoder-made HEVC and H.264 streams to the stream parser in various cuts and compares the
// packets that come out with the encoder's own access units. A decoder supplies the parser or the
// codec context for one, and a handler copies each packet's bytes and times into a struct for the
// tests to inspect. A unit is released only when the start of the next has arrived, so the last
// unit fed in is missing from the expected results.
struct Collected
{
    std::vector<std::string> units;
    std::vector<std::pair<int64_t, int64_t>> times; // pts, dts
    int parsed = 0;
};

koav::AVStreamPacketHandleFunc *collector(Collected &c,
                                          koav::AVStreamPacketHandleFunc::TimeFunc time = nullptr)
{
    return new koav::AVStreamPacketHandleFunc(
        [&c](const koav::AVPacket::Ptr &p) {
            c.units.emplace_back(reinterpret_cast<const char *>(p->data()), size_t(p->size()));
            c.times.emplace_back(p->pts(), p->dts());
            return ErrorCode::success();
        },
        [&c](const koav::AVPacket::Ptr &, const koav::AVStreamParser::ParseBuffer &) {
            ++c.parsed;
            return ErrorCode::success();
        },
        std::move(time));
}

// The buffer only points into bytes, so the string must live through the parse call.
koav::AVStreamParser::ParseBuffer bufferOf(const std::string &bytes, int64_t pts = 10, int64_t dts = 5)
{
    koav::AVStreamParser::ParseBuffer b;
    b.data = reinterpret_cast<const uint8_t *>(bytes.data());
    b.size = int32_t(bytes.size());
    b.pts = pts;
    b.dts = dts;
    b.pos = -1;
    return b;
}

// Drops zero bytes at both ends, so units match whichever side of a cut a start code's leading
// zero went to: 00 00 01 40 00 becomes 01 40. A string of zeros gives an empty one.
std::string trimZeros(const std::string &s)
{
    const size_t first = s.find_first_not_of('\0');
    const size_t last = s.find_last_not_of('\0');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

struct Decoder
{
    explicit Decoder(const char *codec)
    {
        koav::video::VideoDecoderOptions options;
        options.codecName = codec;
        // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
        // init is recorded and the test goes on.
        EXPECT_TRUE(decoder.init(options).ok());
    }
    koav::video::FFMpegVideoFuncDecoder decoder;
};
} // namespace

TEST(KoavStreamParser, UnusableWithoutContext)
{
    koav::FFMpegAVStreamParser parser(nullptr);
    const std::string bytes(100, '\0');
    const ErrorCode e = parser.parse(bufferOf(bytes));
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.message, "Uninitialized");
}

// Whatever the cut of the input, the packets are the encoder's access units
// (all but the last, which only the next input would close).
TEST(KoavStreamParser, SplitInputGivesTheAccessUnits)
{
    for (const char *codec : {"hevc", "h264"}) {
        koavtest::ClipSpec spec;
        spec.codec = codec;
        spec.frames = 8;
        spec.width = 160;
        spec.height = 120;
        const koavtest::Clip clip = koavtest::makeClip(spec);
        const std::string stream = clip.stream();
        // One-byte pieces split every start code across calls, while the whole stream at once must
        // give many packets from a single call.
        for (size_t chunk : {size_t(1), size_t(7), size_t(188), size_t(1000), stream.size()}) {
            Decoder d(codec);
            koav::AVStreamParser *parser = d.decoder.streamParser();
            ASSERT_NE(parser, nullptr);
            EXPECT_EQ(parser, d.decoder.streamParser());
            Collected c;
            parser->setHandler(collector(c));
            for (size_t at = 0; at < stream.size(); at += chunk) {
                const std::string piece = stream.substr(at, chunk);
                ASSERT_TRUE(parser->parse(bufferOf(piece)).ok());
            }
            EXPECT_TRUE(parser->flush().ok());
            // The last unit stays inside even after flush: eight units give seven packets.
            // Stopping on a wrong count also keeps clip.units[i] below in range.
            ASSERT_EQ(c.units.size(), clip.units.size() - 1) << codec << " chunk " << chunk;
            // FFmpeg's parser cuts at the 3-byte start code: the leading zero
            // of a 4-byte one stays with the unit before.
            std::string joined;
            for (size_t i = 0; i < c.units.size(); ++i) {
                EXPECT_EQ(trimZeros(c.units[i]), trimZeros(clip.units[i]))
                    << codec << " chunk " << chunk << " unit " << i;
                joined += c.units[i];
            }
            // Trimming would hide a misplaced zero, so the joined packets must also equal the
            // start of the stream byte for byte.
            EXPECT_EQ(joined, stream.substr(0, joined.size()));
            // At most the last unit may be left over; the remainder is one byte shorter when its
            // leading zero went out with the unit before.
            EXPECT_LT(stream.size() - joined.size(), clip.units.back().size() + 1);
            EXPECT_EQ(c.parsed, int(c.units.size()));
        }
    }
}

TEST(KoavStreamParser, MergedUnitsAndTimes)
{
    koavtest::ClipSpec spec;
    spec.frames = 4;
    spec.width = 160;
    spec.height = 120;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    // Two whole units and the start of a third.
    const std::string merged = clip.units[0] + clip.units[1] + clip.units[2].substr(0, 10);

    Decoder d("hevc");
    koav::AVStreamParser *parser = d.decoder.streamParser();
    Collected c;
    // The fixed 1000 and 900 differ from the buffer's 10 and 5, so they must come from this
    // function.
    parser->setHandler(collector(c, [](const koav::AVStreamParser::ParseBuffer &, const koav::Rational &) {
        return koav::AVStreamParser::Handler::PacketTime{1000, 900, -1};
    }));
    ASSERT_TRUE(parser->parse(bufferOf(merged)).ok());
    ASSERT_EQ(c.units.size(), 2u);
    EXPECT_EQ(trimZeros(c.units[0]), trimZeros(clip.units[0]));
    EXPECT_EQ(trimZeros(c.units[1]), trimZeros(clip.units[1]));
    for (const auto &t : c.times) {
        EXPECT_EQ(t, std::make_pair(int64_t(1000), int64_t(900)));
    }
    // The third comes out with the next input.
    const std::string rest = clip.units[2].substr(10) + clip.units[3];
    // The parser already holds bytes 0 to 9 of the third unit, so this input starts at byte 10.
    // The fourth unit closes the third and is itself held back: three packets, not four.
    ASSERT_TRUE(parser->parse(bufferOf(rest)).ok());
    ASSERT_EQ(c.units.size(), 3u);
    EXPECT_EQ(trimZeros(c.units[2]), trimZeros(clip.units[2]));
}

TEST(KoavStreamParser, WithoutHandlerOrCallable)
{
    koavtest::ClipSpec spec;
    spec.frames = 3;
    spec.width = 160;
    spec.height = 120;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    const std::string stream = clip.stream();

    // No handler: the buffer's times go on the packets, nothing else happens.
    Decoder plain("hevc");
    EXPECT_TRUE(plain.decoder.streamParser()->parse(bufferOf(stream, 77, 66)).ok());

    // A subclass sees the buffer's own times when no handler is installed.
    struct Seen : koav::FFMpegAVStreamParser
    {
        using FFMpegAVStreamParser::FFMpegAVStreamParser;
        ErrorCode onPacket(const koav::AVPacket::Ptr &p) override
        {
            times.emplace_back(p->pts(), p->dts());
            return ErrorCode::success();
        }
        std::vector<std::pair<int64_t, int64_t>> times;
    };
    Decoder d("hevc");
    Seen seen(d.decoder.codecContext());
    ASSERT_TRUE(seen.parse(bufferOf(stream, 77, 66)).ok());
    ASSERT_EQ(seen.times.size(), 2u);
    EXPECT_EQ(seen.times[0], std::make_pair(int64_t(77), int64_t(66)));

    // An empty packet callable fails every packet, but parse goes on.
    Decoder e("hevc");
    int parsed = 0;
    e.decoder.streamParser()->setHandler(new koav::AVStreamPacketHandleFunc(
        nullptr, [&](const koav::AVPacket::Ptr &p, const koav::AVStreamParser::ParseBuffer &) {
            ++parsed;
            // parse returns success although the callable is missing, so the error is read from a
            // second handler called directly.
            koav::AVStreamPacketHandleFunc probe(nullptr);
            EXPECT_EQ(probe.onPacket(p).message, "handle function must not be null");
            return ErrorCode::success();
        }));
    EXPECT_TRUE(e.decoder.streamParser()->parse(bufferOf(stream)).ok());
    EXPECT_EQ(parsed, 2);

    koav::AVStreamPacketHandleFunc nullPacket(
        [](const koav::AVPacket::Ptr &) { return ErrorCode::success(); });
    EXPECT_EQ(nullPacket.onPacket(nullptr).message, "packet is null");
    // Without a time function each time is -1, not the buffer's 10 and 5.
    const auto t = nullPacket.packetTime(bufferOf(stream), koav::Rational(1, 90000));
    EXPECT_EQ(t.pts, -1);
    EXPECT_EQ(t.dts, -1);
    EXPECT_EQ(t.pos, -1);
}

TEST(KoavStreamParser, GarbageDoesNotCrash)
{
    Decoder d("hevc");
    Collected c;
    d.decoder.streamParser()->setHandler(collector(c));
    std::string noise;
    // The fixed seed and wrapping unsigned arithmetic give the same bytes on every run.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(char((x >> 16) & 0xff));
        if (i % 997 == 0) {
            // The length is given because the literal starts with a zero byte and would otherwise
            // make an empty string.
            noise += std::string("\x00\x00\x01", 3);
        }
    }
    EXPECT_TRUE(d.decoder.streamParser()->parse(bufferOf(noise)).ok());
    for (const auto &u : c.units) {
        EXPECT_FALSE(u.empty());
    }
}
