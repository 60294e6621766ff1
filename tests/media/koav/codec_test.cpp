// Decoder, encoder and transcoder on clips made in-process: H.264 and H.265,
// full and limited range, and accelerator names that cannot work on a
// machine without a usable device and so end in software.
#include "clip.h"
#include "videodecoder.h"
#include "videoencoder.h"
#include "videotranscoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using koav::ErrorCode;
using namespace koav::video;

namespace {
// Drives the codec objects one call at a time and checks both the returned codes and what the
// installed handlers collected. Results arrive through callbacks, so helpers capture a local
// struct by reference and the tests read it after the calls. Times step by 3000 in a 1/90000 time
// base, which is 30 pictures per second. Codecs hold pictures back, so a test either drains with a
// null packet or feeds enough input to see output. The bitrate provider answers 500000 for any
// size and records each size asked about.
class FixedBitrate : public koav::BitrateProvider
{
public:
    int64_t bitrate(const Size &size) override
    {
        asked.push_back({size.width, size.height});
        return 500000;
    }
    ErrorCode updateBitrate(const Size &, int64_t) override { return ErrorCode(3, std::string()); }
    std::vector<std::pair<int, int>> asked;
};

// What one decodeAll run left behind. If init fails, the fields keep their defaults, so later
// comparisons fail too instead of reading stale data.
struct DecodeResult
{
    int frames = 0;
    // Result of the null packet sent after the last unit.
    ErrorCode drain;
    // One entry per frame in output order, parallel to formats.
    std::vector<int> ranges;
    std::vector<int> formats;
    // Taken from the decoder's own options after the run, so it shows whether the accelerator
    // asked for is still in use.
    std::string hardwareAfter;
    std::string abandoned;
    ErrorCode hardwareFailure;
};

// Runs a whole clip through a fresh decoder and gathers the outcome. It returns a value, so it can
// only use the EXPECT macros: gtest's ASSERT macros need a void function. That is why a failed
// init is checked a second time and returns early.
DecodeResult decodeAll(const koavtest::Clip &clip, const std::string &accelerator, bool fallback = true)
{
    DecodeResult r;
    FFMpegVideoFuncDecoder decoder;
    VideoDecoderOptions options;
    options.codecName = clip.spec.codec;
    options.hardwareDeviceName = accelerator;
    options.softwareFallback = fallback;
    options.timeBase = koav::Rational(1, 90000);
    decoder.setFrameHandler([&r](VideoDecoder *, ::AVCodecContext *, ::AVFrame *frame) {
        ++r.frames;
        r.ranges.push_back(frame->color_range);
        r.formats.push_back(frame->format);
        // Again must not end the run. The callers compare the frame count with the clip length
        // although this handler never reports success.
        return ErrorCode(ErrorCode::Again);
    });
    const ErrorCode init = decoder.init(options);
    EXPECT_TRUE(init.ok()) << accelerator << ": " << init.message;
    if (!init.ok()) {
        return r;
    }
    for (size_t i = 0; i < clip.units.size(); ++i) {
        // Unit i gets i * 3000 for both times: unit 5 is stamped 15000, a sixth of a second at
        // 1/90000.
        const ErrorCode e =
            decoder.decode(koavtest::packetOf(clip.units[i], int64_t(i) * 3000, int64_t(i) * 3000));
        // A packet that was taken normally ends in Again, meaning the decoder wants more input.
        // Plain success is not expected here.
        EXPECT_EQ(e.code, ErrorCode::Again) << accelerator << " unit " << i << ": " << e.message;
    }
    // The null packet drains the decoder. Frames still held back reach the handler during this
    // call, so r.frames is complete only afterwards.
    r.drain = decoder.decode(nullptr);
    // Read after the drain because the switch to software may happen in init or only once packets
    // arrive.
    r.hardwareAfter = decoder.options().hardwareDeviceName;
    r.abandoned = decoder.abandonedHardware();
    r.hardwareFailure = decoder.hardwareFailure();
    return r;
}

// FFmpeg's log level is global to the process, so each test saves it, lowers it and puts it back.
// Many tests provoke failures on purpose and would otherwise flood the output. The aliases below
// give three suites their own names on this one class.
class QuietFFmpeg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the next line changes it; the other way round TearDown would restore the
        // lowered level.
        m_level = av_log_get_level();
        av_log_set_level(AV_LOG_FATAL);
    }
    void TearDown() override { av_log_set_level(m_level); }

private:
    int m_level = AV_LOG_INFO;
};

using KoavDecoder = QuietFFmpeg;
using KoavEncoder = QuietFFmpeg;
using KoavTranscoder = QuietFFmpeg;
} // namespace

// Covers four combinations of codec and range, each with its own clip.
TEST_F(KoavDecoder, DecodesClipsAndDrains)
{
    for (const char *codec : {"hevc", "h264"}) {
        for (bool full : {false, true}) {
            koavtest::ClipSpec spec;
            spec.codec = codec;
            spec.fullRange = full;
            spec.frames = 12;
            const koavtest::Clip clip = koavtest::makeClip(spec);
            const DecodeResult r = decodeAll(clip, "");
            // Holds only because decodeAll drains: frames still inside the decoder after unit 12
            // are counted as well.
            EXPECT_EQ(r.frames, 12) << codec << " full " << full;
            EXPECT_EQ(r.drain.code, ErrorCode::EndOfFile);
            for (int range : r.ranges) {
                // One equality tests both directions: a full-range clip must report JPEG range on
                // each frame, and a limited one must not.
                EXPECT_EQ(range == AVCOL_RANGE_JPEG, full); // limited: MPEG or left unspecified
            }
        }
    }
}

// Every accelerator name ends in software here: the lookup falls back
// (no such decoder), the codec cannot open (cuvid without a GPU), or it
// opens but fails on the first packet (qsv, or a device that cannot be
// created, or a surface format the decoder does not offer).
TEST_F(KoavDecoder, AcceleratorNamesFallBackToSoftware)
{
    // One clip per codec is reused for the seven names, which makes 14 decoding runs.
    for (const char *codec : {"hevc", "h264"}) {
        koavtest::ClipSpec spec;
        spec.codec = codec;
        spec.frames = 6;
        const koavtest::Clip clip = koavtest::makeClip(spec);
        for (const char *accelerator : {"cuda", "qsv", "vaapi", "d3d11va", "dxva2", "amf", "nosuch"}) {
            const DecodeResult r = decodeAll(clip, accelerator);
            // The packet on which the hardware failed must be decoded again in software. Losing it
            // would cost the opening key frame, and the later pictures would have no reference.
            EXPECT_EQ(r.frames, 6) << codec << "/" << accelerator;
            EXPECT_EQ(r.hardwareAfter, "") << codec << "/" << accelerator;
            // The decoder remembers which name it gave up, and the next check wants the reason
            // kept with it, so a caller can report the switch.
            EXPECT_EQ(r.abandoned, accelerator);
            EXPECT_FALSE(r.hardwareFailure.ok());
            // The reason depends on the machine and the FFmpeg build, so it is printed for the
            // reader and not compared.
            std::printf("%s/%s: gave up hardware with code %d (%s)\n", codec, accelerator,
                        r.hardwareFailure.code, r.hardwareFailure.message.c_str());
            for (int format : r.formats) {
                // After the switch the frames must be plain planar memory, not surfaces that a
                // reader could not access directly.
                EXPECT_EQ(format, AV_PIX_FMT_YUV420P);
            }
        }
    }
}

// Counterpart of the fallback test: the same kind of failure must come back from decode() and
// leave the options as they were.
TEST_F(KoavDecoder, WithoutFallbackTheFailureReachesTheCaller)
{
    koavtest::ClipSpec spec;
    spec.frames = 2;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    FFMpegVideoFuncDecoder decoder;
    VideoDecoderOptions options;
    options.codecName = "hevc";
    options.hardwareDeviceName = "d3d11va"; // software hevc decoder, D3D11 surfaces never offered
    options.softwareFallback = false;
    // With frame threads FFmpeg may report an error on a later call; one thread makes it appear in
    // the single decode() below.
    options.threadCount = 1;
    int frames = 0;
    decoder.setFrameHandler([&](VideoDecoder *, ::AVCodecContext *, ::AVFrame *) {
        ++frames;
        return ErrorCode::success();
    });
    // Opening succeeds because the surface format is negotiated only when the first packet is
    // decoded.
    ASSERT_TRUE(decoder.init(options).ok());
    const ErrorCode e = decoder.decode(koavtest::packetOf(clip.units[0]));
    EXPECT_FALSE(e.okOrAgain());
    EXPECT_EQ(frames, 0);
    // The name stays, which shows that the decoder did not quietly switch to software.
    EXPECT_EQ(decoder.options().hardwareDeviceName, "d3d11va");
}

// Walks through the refusals in the order a caller can meet them: before init, second init, wrong
// packet class, no handler, and a handler that fails. Code 10 stands for a missing prerequisite
// and 11 for a repeated init.
TEST_F(KoavDecoder, PreconditionsAndHandlerResults)
{
    FFMpegVideoFuncDecoder decoder;
    // The payload is not a valid packet, which does not matter: the state is checked before the
    // bytes are used.
    EXPECT_EQ(decoder.decode(koavtest::packetOf("x")).code, 10);
    EXPECT_EQ(decoder.streamParser(), nullptr);

    koavtest::ClipSpec spec;
    spec.frames = 3;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    VideoDecoderOptions options;
    options.codecName = "hevc";
    options.threadCount = 1; // one frame out per packet
    ASSERT_TRUE(decoder.init(options).ok());
    // A second init is refused, and the decoder from the first one goes on working in the steps
    // below.
    EXPECT_EQ(decoder.init(options).code, 11);

    // A packet that has no native FFmpeg packet inside. The decoder has to turn it away by type,
    // since treating it as its own class would read members that do not exist.
    struct Foreign : koav::AVPacket
    {
        Foreign() : AVPacket(0, 0, 0, 0) {}
        int32_t type() const override { return 1; }
        const uint8_t *data() const override { return nullptr; }
        Ptr clone() const override { return nullptr; }
    };
    const ErrorCode wrongType = decoder.decode(std::make_shared<Foreign>());
    EXPECT_EQ(wrongType.code, 1);
    EXPECT_EQ(wrongType.message, "argument [packet] must be FFMpegAVPacket pointer");

    // No handler installed yet.
    const ErrorCode noHandler = decoder.decode(koavtest::packetOf(clip.units[0]));
    // With one thread the first unit yields its frame at once, so the missing handler shows in
    // this very call.
    EXPECT_EQ(noHandler.code, 10);
    EXPECT_EQ(noHandler.message, "frame handler is null");

    int calls = 0;
    decoder.setFrameHandler([&](VideoDecoder *, ::AVCodecContext *, ::AVFrame *) {
        ++calls;
        // Neither Again nor success: the code and text chosen here must come out of decode()
        // unchanged.
        return ErrorCode(1, "stop here");
    });
    // Unit 1 can still be decoded because unit 0 went into the codec in the call before, even
    // though that call ended in an error.
    const ErrorCode stopped = decoder.decode(koavtest::packetOf(clip.units[1]));
    EXPECT_EQ(stopped.code, 1);
    EXPECT_EQ(stopped.message, "stop here");
    EXPECT_EQ(calls, 1);

    // Shows the order of checks in onFrame: without a handler a null frame gives code 10, and only
    // with a handler installed is the frame itself reported.
    FFMpegVideoFuncDecoder plain;
    EXPECT_EQ(plain.onFrame(nullptr).code, 10);
    plain.setFrameHandler([](VideoDecoder *, ::AVCodecContext *, ::AVFrame *) { return ErrorCode(); });
    EXPECT_EQ(plain.onFrame(nullptr).message, "argument [frame] is null");
}

// Calls getFormat directly with hand-made lists, so each choice can be tested without a stream
// that offers those formats. As in FFmpeg's own callback, a list ends with AV_PIX_FMT_NONE.
TEST_F(KoavDecoder, GetFormatChoices)
{
    FFMpegVideoFuncDecoder decoder;
    VideoDecoderOptions options;
    options.codecName = "hevc";
    ASSERT_TRUE(decoder.init(options).ok());
    ::AVCodecContext *ctx = decoder.codecContext();
    // FFmpeg fills this in while it parses a stream. Nothing has been decoded here, so the test
    // sets it by hand.
    ctx->sw_pix_fmt = AV_PIX_FMT_YUV420P;

    // Software: first offered memory format of our table, recorded.
    const AVPixelFormat offered[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NV12,
                                     AV_PIX_FMT_NONE};
    // The first entry is a hardware surface and the second is not in the table, so the third one
    // wins.
    EXPECT_EQ(decoder.getFormat(ctx, offered), AV_PIX_FMT_NV12);
    EXPECT_EQ(decoder.options().pixelFormat, koav::PixelFormatNV12);

    // Only formats outside our table: the context's software format.
    const AVPixelFormat tenBit[] = {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NONE};
    ctx->sw_pix_fmt = AV_PIX_FMT_YUV420P10LE;
    // A fresh decoder is needed because the first one's options now hold NV12, and a format in the
    // options counts as a wish.
    FFMpegVideoFuncDecoder other;
    ASSERT_TRUE(other.init(options).ok());
    other.codecContext()->sw_pix_fmt = AV_PIX_FMT_YUV420P10LE;
    EXPECT_EQ(other.getFormat(other.codecContext(), tenBit), AV_PIX_FMT_YUV420P10LE);
    // -1 means that no format of the table was recorded, although getFormat did return a usable
    // one.
    EXPECT_EQ(other.options().pixelFormat, -1);

    // A wanted format that is offered is used; one that is not is not
    // forced on FFmpeg (which would fail every frame).
    VideoDecoderOptions nv12 = options;
    nv12.pixelFormat = koav::PixelFormatNV12;
    FFMpegVideoFuncDecoder wanting;
    ASSERT_TRUE(wanting.init(nv12).ok());
    EXPECT_EQ(wanting.getFormat(wanting.codecContext(), offered), AV_PIX_FMT_NV12);
    // NV12 is wanted but missing from this list, so the choice must drop to the offered format and
    // not insist.
    const AVPixelFormat yuvOnly[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(wanting.getFormat(wanting.codecContext(), yuvOnly), AV_PIX_FMT_YUV420P);

    // Hardware: a surface format that is not offered is refused.
    for (const char *accelerator : {"dxva2", "amf", "d3d11va", "nosuch"}) {
        VideoDecoderOptions hw = options;
        hw.hardwareDeviceName = accelerator;
        FFMpegVideoFuncDecoder d;
        // Even an unknown name passes init, since fallback is left at its default. The refusal
        // shows only in getFormat, where returning NONE makes FFmpeg fail the decode.
        ASSERT_TRUE(d.init(hw).ok()) << accelerator;
        EXPECT_EQ(d.getFormat(d.codecContext(), yuvOnly), AV_PIX_FMT_NONE) << accelerator;
    }
    // Offered, but no device can be made here.
    VideoDecoderOptions vaapi = options;
    vaapi.hardwareDeviceName = "vaapi";
    FFMpegVideoFuncDecoder d;
    ASSERT_TRUE(d.init(vaapi).ok());
    const AVPixelFormat withVaapi[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // If init already attached a device, hardware works on this machine and the refusal cannot be
    // tested.
    if (!d.codecContext()->hw_device_ctx) {
        AVBufferRef *probe = nullptr;
        // The test tries to create a device itself and expects a refusal only when that fails, so
        // it also passes on machines with a working one.
        if (av_hwdevice_ctx_create(&probe, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
            EXPECT_EQ(d.getFormat(d.codecContext(), withVaapi), AV_PIX_FMT_NONE);
        }
        // Works in both cases: av_buffer_unref ignores a null reference, which is what a failed
        // creation leaves.
        av_buffer_unref(&probe);
    }
}

namespace {
// Size, time base and pixel format match what patternFrame produces by default; changing one side
// alone would make the frames disagree with the encoder. A null provider is passed through on
// purpose by one test.
VideoEncoderOptions encoderOptions(const std::shared_ptr<koav::BitrateProvider> &provider,
                                   const char *accelerator = "")
{
    VideoEncoderOptions options;
    options.codecName = "h264";
    options.width = 320;
    options.height = 240;
    options.timeBase = koav::Rational(1, 90000);
    options.frameRate = koav::Rational(30, 1);
    options.pixelFormat = koav::PixelFormatYUV420P;
    options.hardwareDeviceName = accelerator;
    options.setBitrateProvider(provider);
    return options;
}

// Draws a YUV420P picture and hands the raw frame to the wrapper, so nothing is freed here.
std::shared_ptr<koav::AVFrame> patternFrame(int index, int width = 320, int height = 240)
{
    ::AVFrame *frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->pts = int64_t(index) * 3000;
    // Width, height and format must be set before this call, because the plane sizes are computed
    // from them.
    av_frame_get_buffer(frame, 0);
    // A diagonal ramp moving a little per frame: easy to predict, no scene cuts.
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes have half the size each way in 4:2:0: a 320x240 picture has 160x120 chroma
        // samples per plane.
        const int rows = plane ? height / 2 : height;
        const int cols = plane ? width / 2 : width;
        for (int y = 0; y < rows; ++y) {
            // Rows are linesize bytes apart, which may be more than the width because of alignment
            // padding.
            uint8_t *row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < cols; ++x) {
                // Luma wraps at 256: for index 1, x 300, y 10 the sum is 312 and the stored value
                // 56. Chroma stays at the neutral 128, so the picture is grey.
                row[x] = uint8_t(plane ? 128 : (x + y + index * 2) & 0xff);
            }
        }
    }
    return std::make_shared<koav::FFMpegAVFrame>(frame);
}
} // namespace

// Checks option by option what arrives in the native codec context. Only init is called, no frame
// is encoded.
TEST_F(KoavEncoder, OptionsReachTheCodecContext)
{
    auto provider = std::make_shared<FixedBitrate>();
    FFMpegVideoFuncEncoder noProvider;
    VideoEncoderOptions bare = encoderOptions(nullptr);
    const ErrorCode e = noProvider.init(bare);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "bitrate provider cannot be null");

    ::AVCodecContext *defaults = avcodec_alloc_context3(avcodec_find_encoder_by_name("libx264"));
    // The default is read from a throwaway context and not written as a number, so the test
    // follows the installed FFmpeg.
    const int defaultGop = defaults->gop_size;
    avcodec_free_context(&defaults);

    // A GOP of -1 must become 30, 0 must leave the codec's default and 45 is used as given. The
    // rate limits work only as a pair: 2000000 with minimum 0 gives no limit at all, while 2000000
    // with 100000 sets both.
    const struct
    {
        int gop;
        int64_t maxRate;
        int64_t minRate;
        int expectedGop;
        int64_t expectedMax;
    } cases[] = {
        {-1, 0, 0, 30, 0},       {0, 0, 0, defaultGop, 0},           {45, 0, 0, 45, 0},
        {-1, 2000000, 0, 30, 0}, {-1, 2000000, 100000, 30, 2000000},
    };
    for (const auto &c : cases) {
        FFMpegVideoFuncEncoder encoder;
        VideoEncoderOptions options = encoderOptions(provider);
        options.gopSize = c.gop;
        options.maxRate = c.maxRate;
        options.minRate = c.minRate;
        ASSERT_TRUE(encoder.init(options).ok());
        EXPECT_EQ(encoder.init(options).code, 11);
        const ::AVCodecContext *ctx = encoder.codecContext();
        EXPECT_STREQ(ctx->codec->name, "libx264");
        EXPECT_EQ(ctx->gop_size, c.expectedGop) << c.gop;
        EXPECT_EQ(ctx->rc_max_rate, c.expectedMax);
        EXPECT_EQ(ctx->rc_min_rate, c.expectedMax ? c.minRate : 0);
        // Comes from the provider, as the options made here set no rate themselves.
        EXPECT_EQ(ctx->bit_rate, 500000);
        EXPECT_EQ(ctx->max_b_frames, 0);
        EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P);
    }
    // Guards the next line, since front() on an empty vector is undefined. The provider is shared
    // by the five cases, and its first question must carry the configured size.
    ASSERT_FALSE(provider->asked.empty());
    EXPECT_EQ(provider->asked.front(), std::make_pair(320, 240));
}

// Each name must end with libx264 open and producing packets, judged by the codec context and not
// just by the return code.
TEST_F(KoavEncoder, AcceleratorNamesFallBackToSoftware)
{
    auto provider = std::make_shared<FixedBitrate>();
    for (const char *accelerator : {"cuda", "qsv", "vaapi", "d3d11va", "dxva2", "amf"}) {
        FFMpegVideoFuncEncoder encoder;
        int packets = 0;
        encoder.setPacketHandler(
            [&](VideoEncoder *, ::AVCodecContext *, const std::shared_ptr<koav::FFmpegAVPacket> &) {
                ++packets;
                return ErrorCode::success();
            });
        VideoEncoderOptions options = encoderOptions(provider, accelerator);
        // The options ask for NV12 while patternFrame delivers YUV420P, so encode() must accept
        // frames in a format other than the requested one.
        options.pixelFormat = koav::PixelFormatNV12;
        options.threadCount = 1;
        const ErrorCode init = encoder.init(options);
        ASSERT_TRUE(init.ok()) << accelerator << ": " << init.message;
        EXPECT_STREQ(encoder.codecContext()->codec->name, "libx264") << accelerator;
        // x264 keeps pictures for its look-ahead and nothing drains it here. A much shorter run
        // could end with no packet and fail the check below.
        for (int i = 0; i < 50; ++i) {
            const ErrorCode e = encoder.encode(patternFrame(i));
            ASSERT_TRUE(e.okOrAgain()) << accelerator << ": " << e.message;
        }
        EXPECT_GT(packets, 0) << accelerator;
    }
    // Off, a hardware encoder that cannot open reports it.
    if (avcodec_find_encoder_by_name("h264_nvenc")) {
        FFMpegVideoFuncEncoder encoder;
        VideoEncoderOptions options = encoderOptions(provider, "cuda");
        options.softwareFallback = false;
        EXPECT_FALSE(encoder.init(options).ok());
    }
}

// Covers the calls before init, the argument checks, and then the data attached to each packet.
TEST_F(KoavEncoder, PacketsCarryKeyFlagAndSize)
{
    auto provider = std::make_shared<FixedBitrate>();
    FFMpegVideoFuncEncoder encoder;
    EXPECT_EQ(encoder.encode(patternFrame(0)).code, 10);
    ErrorCode error;
    // A stream object comes back even on failure; the error argument tells the cases apart, and
    // the object must then carry no parameters.
    const koav::AVStream none = encoder.streamInfo(error);
    EXPECT_EQ(error.code, 10);
    EXPECT_EQ(error.message, "CodecContext is null");
    EXPECT_FALSE(none.codecParameters());
    EXPECT_EQ(none.name(), "");
    EXPECT_FALSE(encoder.codecParameters(error));

    VideoEncoderOptions options = encoderOptions(provider);
    options.gopSize = 10;
    options.threadCount = 1;
    ASSERT_TRUE(encoder.init(options).ok());

    // Copies of what the checks need, so the test does not depend on the packets after the handler
    // returns. The key flag is kept twice, from the wrapper and from the native packet, to compare
    // them.
    struct Seen
    {
        int64_t key, width, height, pts;
        bool nativeKey;
        koav::Rational tb;
    };
    std::vector<Seen> seen;
    encoder.setPacketHandler(
        [&](VideoEncoder *, ::AVCodecContext *, const std::shared_ptr<koav::FFmpegAVPacket> &p) {
            // Property 0 is the key flag, 1 the width and 2 the height of the encoded picture.
            seen.push_back({p->property(0), p->property(1), p->property(2), p->pts(),
                            bool(p->nativePacket()->flags & AV_PKT_FLAG_KEY), p->timeBase()});
            return ErrorCode::success();
        });
    EXPECT_EQ(encoder.encode(nullptr).message, "argument [frame] is null");
    // It derives from the right class and only type() differs, so this proves that the encoder
    // goes by type() and not by the C++ class.
    struct Foreign : koav::FFMpegAVFrame
    {
        Foreign() : FFMpegAVFrame(nullptr) {}
        int64_t type() const override { return 1; }
    };
    EXPECT_EQ(encoder.encode(std::make_shared<Foreign>()).message,
              "argument [frame] type must be FFMpegAVFrame");
    // Third level of the check: a valid wrapper of the right type with no native frame inside.
    EXPECT_EQ(encoder.encode(std::make_shared<koav::FFMpegAVFrame>(nullptr)).message,
              "ffmpeg AVFrame is null");

    // A decoder's picture type must not force the encoder's.
    for (int i = 0; i < 60; ++i) {
        auto frame = patternFrame(i);
        // If this reached x264, each picture would be forced to be intra-coded and the key count
        // checked at the end would explode.
        frame->nativeFrame()->pict_type = AV_PICTURE_TYPE_I;
        ASSERT_EQ(encoder.encode(frame).code, ErrorCode::Again);
    }
    // Sixty frames go in, but those still in the look-ahead never come out, so only a lower bound
    // is checked.
    ASSERT_GT(seen.size(), 20u);
    int keys = 0;
    // -1 marks that no key frame has been seen; 0 would not do, as it is the first picture's time.
    int64_t lastKey = -1;
    for (const Seen &s : seen) {
        EXPECT_EQ(s.key, s.nativeKey ? 1 : 0);
        EXPECT_EQ(s.width, 320);
        EXPECT_EQ(s.height, 240);
        EXPECT_EQ(s.tb, koav::Rational(1, 90000));
        keys += int(s.key);
        if (s.key) {
            // The encoder may add key frames at scene cuts, never stretch the GOP.
            if (lastKey >= 0) {
                // At most 30000 ticks between key frames: keys at 0 and 30000 pass, a gap of 33000
                // fails.
                EXPECT_LE(s.pts - lastKey, 10 * 3000);
            }
            lastKey = s.pts;
        }
    }
    EXPECT_EQ(seen.front().key, 1);
    EXPECT_GT(keys, 1);
    // With a GOP of 10, forty packets hold about four keys, far below the limit of 20; forcing
    // each picture would give forty.
    EXPECT_LT(keys, int(seen.size()) / 2); // not every forced I picture became a key frame

    FFMpegVideoFuncEncoder noHandler;
    ASSERT_TRUE(noHandler.init(options).ok());
    ::AVPacket *p = av_packet_alloc();
    // The encoder checks in the opposite order to the decoder's onFrame: a null packet is reported
    // even though no handler is set either.
    EXPECT_EQ(noHandler.onPacket(p, nullptr).message, "packet handler is null");
    EXPECT_EQ(noHandler.onPacket(nullptr, nullptr).message, "argument [packet] is null");
    av_packet_free(&p);
}

// Follows the encoder's description into a container: streamInfo() first, then a stream made from
// it, inspected through the native context.
TEST_F(KoavEncoder, StreamInfoAndFormatStream)
{
    auto provider = std::make_shared<FixedBitrate>();
    FFMpegVideoFuncEncoder encoder;
    ASSERT_TRUE(encoder.init(encoderOptions(provider)).ok());
    ErrorCode error;
    const koav::AVStream info = encoder.streamInfo(error);
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(info.name(), "h264");
    EXPECT_EQ(info.timeBase(), koav::Rational(1, 90000));
    ASSERT_TRUE(info.codecParameters());
    EXPECT_TRUE(bool(info.formatStreamCreator()));

    // The caller owns the raw pointer that comes back, hence the unique_ptr. No handler is needed
    // as nothing is written.
    std::unique_ptr<koav::AVFormatStream> ts(encoder.createFormatStream("mpegts", nullptr, error));
    ASSERT_TRUE(ts) << error.message;
    auto *ffmpeg = static_cast<koav::FFMpegFormatStream *>(ts.get());
    ASSERT_EQ(ffmpeg->formatContext()->nb_streams, 1u);
    const ::AVStream *stream = ffmpeg->formatContext()->streams[0];
    EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(stream->codecpar->width, 320);
    EXPECT_EQ(stream->time_base.den, 90000);

    std::unique_ptr<koav::AVFormatStream> bad(encoder.createFormatStream("nosuchformat", nullptr, error));
    // Failure is signalled twice, by a null pointer and by the error argument, which still held
    // success from the call above.
    EXPECT_FALSE(bad);
    EXPECT_FALSE(error.ok());
}

namespace {
// Collects what one transcoder hands to its handler: how many encoders it announced and each
// packet in order.
struct TranscodeRun
{
    int encoders = 0;
    std::vector<std::shared_ptr<koav::FFmpegAVPacket>> packets;
};

// The handler keeps a reference to run, so run has to stay alive for as long as packets are being
// transcoded.
std::shared_ptr<FFMpegVideoTranscodeFuncHandler> recorder(TranscodeRun &run)
{
    return std::make_shared<FFMpegVideoTranscodeFuncHandler>(
        [&run](VideoTranscoder *, const std::shared_ptr<koav::FFmpegAVPacket> &p) {
            run.packets.push_back(p);
            return ErrorCode::success();
        },
        [&run](VideoTranscoder *, FFMpegVideoEncoder *) {
            ++run.encoders;
            return ErrorCode::success();
        });
}

// Leaves the encoder's size unset: the transcoder learns it from the first decoded picture. The
// single encoder thread limits how many pictures are held back.
VideoTranscoderOptions transcoderOptions(const std::string &codec, const std::string &accelerator)
{
    VideoTranscoderOptions options;
    options.decoderOptions.codecName = codec;
    options.decoderOptions.hardwareDeviceName = accelerator;
    options.decoderOptions.timeBase = koav::Rational(1, 90000);
    options.encoderOptions.codecName = "h264";
    options.encoderOptions.frameRate = koav::Rational(30, 1);
    options.encoderOptions.gopSize = -1;
    options.encoderOptions.threadCount = 1;
    options.encoderOptions.setBitrateProvider(std::make_shared<FixedBitrate>());
    return options;
}

// Decodes H.264 packets and reports the colour range of the pictures.
std::vector<int> rangesOf(const std::vector<std::shared_ptr<koav::FFmpegAVPacket>> &packets)
{
    std::vector<int> ranges;
    FFMpegVideoFuncDecoder decoder;
    VideoDecoderOptions options;
    options.codecName = "h264";
    EXPECT_TRUE(decoder.init(options).ok());
    decoder.setFrameHandler([&](VideoDecoder *, ::AVCodecContext *, ::AVFrame *frame) {
        ranges.push_back(frame->color_range);
        return ErrorCode::success();
    });
    for (const auto &p : packets) {
        // Results are ignored on purpose. A packet that cannot be decoded just adds no range, and
        // the caller checks that the list is not empty.
        decoder.decode(p);
    }
    // Without this drain the last pictures would be missing from the list.
    decoder.decode(nullptr);
    return ranges;
}
} // namespace

TEST_F(KoavTranscoder, PreconditionsAndOptions)
{
    FFMpegVideoTranscoder transcoder;
    const ErrorCode before = transcoder.transcode(koavtest::packetOf("x"));
    EXPECT_EQ(before.code, 10);
    EXPECT_EQ(before.message, "FFMpegVideoTranscoder uninitialized");
    EXPECT_EQ(transcoder.streamParser(), nullptr);

    ASSERT_TRUE(transcoder.init(transcoderOptions("hevc", "")).ok());
    EXPECT_EQ(transcoder.init(transcoderOptions("hevc", "")).code, 11);
    // The parser exists only after init, as the null check above shows, so callers must not fetch
    // it earlier.
    EXPECT_NE(transcoder.streamParser(), nullptr);
    const VideoTranscoderOptions options = transcoder.options();
    EXPECT_EQ(options.decoderOptions.codecName, "hevc");
    EXPECT_EQ(options.decoderOptions.timeBase, koav::Rational(1, 90000));
    EXPECT_EQ(options.encoderOptions.codecName, ""); // no encoder yet: defaults
    // This is the option's default and not the 500000 of the provider, which has not been asked
    // yet.
    EXPECT_EQ(options.encoderOptions.bitrate, 1500000);
}

TEST_F(KoavTranscoder, KeepsRangeForHevcAndH264)
{
    for (const char *codec : {"hevc", "h264"}) {
        for (bool full : {false, true}) {
            koavtest::ClipSpec spec;
            spec.codec = codec;
            spec.fullRange = full;
            spec.frames = 40;
            const koavtest::Clip clip = koavtest::makeClip(spec);
            FFMpegVideoTranscoder transcoder;
            TranscodeRun run;
            ASSERT_TRUE(transcoder.init(transcoderOptions(codec, "")).ok());
            transcoder.setHandler(recorder(run));
            for (size_t i = 0; i < clip.units.size(); ++i) {
                const ErrorCode e = transcoder.transcode(
                    koavtest::packetOf(clip.units[i], int64_t(i) * 3000, int64_t(i) * 3000));
                ASSERT_EQ(e.code, ErrorCode::Again) << e.message;
            }
            // An unchanged picture size must not cause a second encoder.
            EXPECT_EQ(run.encoders, 1);
            // Fewer than 40 packets are normal, as the encoder is not drained. The check also
            // protects front() below.
            ASSERT_GT(run.packets.size(), 5u) << codec;
            // The output must open with a key frame, or a decoder could not start on it.
            EXPECT_EQ(run.packets.front()->property(0), 1);
            EXPECT_EQ(run.packets.front()->property(1), 320);
            const std::vector<int> ranges = rangesOf(run.packets);
            ASSERT_FALSE(ranges.empty());
            for (int range : ranges) {
                EXPECT_EQ(range == AVCOL_RANGE_JPEG, full) << codec << " full " << full;
            }
        }
    }
}

TEST_F(KoavTranscoder, AcceleratorNamesFallBackToSoftware)
{
    koavtest::ClipSpec spec;
    spec.frames = 50; // beyond the encoder's look-ahead
    const koavtest::Clip clip = koavtest::makeClip(spec);
    for (const char *accelerator : {"cuda", "qsv", "vaapi", "d3d11va", "dxva2", "amf"}) {
        FFMpegVideoTranscoder transcoder;
        TranscodeRun run;
        VideoTranscoderOptions options = transcoderOptions("hevc", accelerator);
        options.decoderOptions.setPixelFormat(koav::PixelFormatNV12); // as the device streams do for hardware
        ASSERT_TRUE(transcoder.init(options).ok()) << accelerator;
        transcoder.setHandler(recorder(run));
        for (size_t i = 0; i < clip.units.size(); ++i) {
            const ErrorCode e =
                transcoder.transcode(koavtest::packetOf(clip.units[i], int64_t(i) * 3000, int64_t(i) * 3000));
            // Looser than in the range test: success is accepted as well as Again while the
            // decoder changes over.
            ASSERT_TRUE(e.okOrAgain()) << accelerator << ": " << e.message;
        }
        EXPECT_GT(run.packets.size(), 0u) << accelerator;
        EXPECT_EQ(transcoder.options().decoderOptions.hardwareDeviceName, "") << accelerator;
        // Proves that the encoder side is in software too, not only the decoder.
        EXPECT_STREQ(transcoder.encoder()->codecContext()->codec->name, "libx264") << accelerator;
    }
}

// Feeds two clips of different size through one transcoder without a new init, as when a camera
// changes its resolution.
TEST_F(KoavTranscoder, NewEncoderWhenThePictureSizeChanges)
{
    koavtest::ClipSpec large;
    large.frames = 50;
    // Copied first, so both clips have 50 frames and differ only in size.
    koavtest::ClipSpec small = large;
    small.width = 160;
    small.height = 120;
    const koavtest::Clip a = koavtest::makeClip(large);
    const koavtest::Clip b = koavtest::makeClip(small);
    FFMpegVideoTranscoder transcoder;
    TranscodeRun run;
    ASSERT_TRUE(transcoder.init(transcoderOptions("hevc", "")).ok());
    transcoder.setHandler(recorder(run));
    // Times run on across the clips: the second one starts at 50 * 3000 = 150000. Starting again
    // at 0 would make time jump back.
    int64_t pts = 0;
    for (const koavtest::Clip *clip : {&a, &b}) {
        for (const std::string &unit : clip->units) {
            ASSERT_TRUE(transcoder.transcode(koavtest::packetOf(unit, pts, pts)).okOrAgain());
            pts += 3000;
        }
    }
    EXPECT_EQ(run.encoders, 2);
    ASSERT_FALSE(run.packets.empty());
    // The last packet can only be a small one if the second encoder got past its look-ahead, which
    // is why the second clip is as long as the first.
    EXPECT_EQ(run.packets.back()->property(1), 160);
    EXPECT_EQ(run.packets.back()->property(2), 120);
    EXPECT_EQ(transcoder.options().encoderOptions.width, 160);
}

// The handler object exists but has no packet callable. That is noticed only when the encoder
// gives out its first packet, so early calls still return Again and the error follows later.
TEST_F(KoavTranscoder, EmptyPacketCallableStopsTheLoop)
{
    koavtest::ClipSpec spec;
    spec.frames = 40;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    FFMpegVideoTranscoder transcoder;
    ASSERT_TRUE(transcoder.init(transcoderOptions("hevc", "")).ok());
    transcoder.setHandler(std::make_shared<FFMpegVideoTranscodeFuncHandler>(nullptr));
    bool sawUninitialized = false;
    for (const std::string &unit : clip.units) {
        const ErrorCode e = transcoder.transcode(koavtest::packetOf(unit));
        if (e.code == 10) {
            sawUninitialized = true;
            EXPECT_EQ(e.message, "Uninitialized");
        } else {
            EXPECT_EQ(e.code, ErrorCode::Again);
        }
    }
    // Without this the loop could pass with Again throughout and never reach the case under test.
    EXPECT_TRUE(sawUninitialized);
}

// A handler that refuses a new codec makes the call fail, and the refused
// codec is dropped: a refused encoder is made again for the next frame.
TEST_F(KoavTranscoder, HandlerRefusalsAreReported)
{
    FFMpegVideoTranscoder refusedInit;
    // Set before init, because the decoder is offered to the handler during init and would
    // otherwise be accepted unasked.
    refusedInit.setHandler(std::make_shared<FFMpegVideoTranscodeFuncHandler>(
        nullptr, nullptr, [](VideoTranscoder *, FFMpegVideoDecoder *) {
            return ErrorCode(ErrorCode::NotSupported, "no decoder wanted");
        }));
    const ErrorCode init = refusedInit.init(transcoderOptions("hevc", ""));
    EXPECT_EQ(init.code, ErrorCode::NotSupported);
    // A refused decoder is dropped, so the transcoder behaves as if init had never been called.
    EXPECT_EQ(refusedInit.decoder(), nullptr);
    EXPECT_EQ(refusedInit.transcode(koavtest::packetOf("x")).code, ErrorCode::Uninitialized);

    koavtest::ClipSpec spec;
    spec.frames = 40;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    FFMpegVideoTranscoder transcoder;
    ASSERT_TRUE(transcoder.init(transcoderOptions("hevc", "")).ok());
    // Counts the offers: numbers 1 and 2 are refused and 3 is accepted, which gives two failed
    // calls and three offers in total.
    int offered = 0;
    size_t packets = 0;
    transcoder.setHandler(std::make_shared<FFMpegVideoTranscodeFuncHandler>(
        [&packets](VideoTranscoder *, const std::shared_ptr<koav::FFmpegAVPacket> &) {
            ++packets;
            return ErrorCode::success();
        },
        [&offered](VideoTranscoder *, FFMpegVideoEncoder *) {
            // The first two encoders are refused.
            return ++offered <= 2 ? ErrorCode(ErrorCode::EncoderNotSupported, "not this one")
                                  : ErrorCode::success();
        }));
    int refusals = 0;
    int64_t pts = 0;
    for (const std::string &unit : clip.units) {
        const ErrorCode e = transcoder.transcode(koavtest::packetOf(unit, pts, pts));
        pts += 3000;
        if (e.code == ErrorCode::EncoderNotSupported) {
            ++refusals;
            EXPECT_EQ(e.message, "not this one");
            // The refused encoder must already be gone when the call returns, so that the next
            // frame creates another.
            EXPECT_EQ(transcoder.encoder(), nullptr);
        } else {
            EXPECT_EQ(e.code, ErrorCode::Again) << e.message;
        }
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(offered, 3);
    EXPECT_NE(transcoder.encoder(), nullptr);
    // The third encoder still has enough of the 40 frames left to pass its look-ahead and deliver
    // packets.
    EXPECT_GT(packets, 0u);
}
