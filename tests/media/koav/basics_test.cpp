// Error codes, packet/frame/parameter wrappers, names and pixel formats,
// frame conversion.
#include "avtypes.h"
#include "errorcode.h"
#include "frameconverter.h"
#include "hardware.h"
#include "videodecoder.h"

#include <gtest/gtest.h>

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

using koav::ErrorCode;

TEST(KoavErrorCode, StandardTexts)
{
    // A code without a text of its own, such as 0, 18 or -1, gives an empty string rather than a
    // generic error text.
    const struct
    {
        int code;
        const char *text;
    } cases[] = {{0, ""},         {1, "Invalid argument"}, {4, "Encoder not supported"},
                 {9, "Again"},    {10, "Uninitialized"},   {11, "Already initialized"},
                 {16, "Timeout"}, {17, "Unknow error"},    {18, ""},
                 {-1, ""}};
    for (const auto &c : cases) {
        EXPECT_EQ(koav::errorCodeMessage(c.code), c.text) << c.code;
        EXPECT_EQ(ErrorCode(c.code).message, c.text) << c.code;
        EXPECT_EQ(ErrorCode(c.code).code, c.code);
    }
    EXPECT_TRUE(ErrorCode::success().ok());
    EXPECT_EQ(ErrorCode::success().message, "");
    EXPECT_EQ(ErrorCode(3, "own text").message, "own text");
}

TEST(KoavErrorCode, FromFFmpegUsesThisPlatformsValues)
{
    // Several FFmpeg errors share one library code. EIO, ENOSYS and the unrecognised -138 all end
    // up as 17, the catch-all, so the code alone cannot tell them apart.
    const struct
    {
        int ffmpeg;
        int code;
    } cases[] = {
        {AVERROR_ENCODER_NOT_FOUND, 4},
        {AVERROR_DECODER_NOT_FOUND, 5},
        {AVERROR_INVALIDDATA, 1},
        {AVERROR_EOF, 8},
        {AVERROR(ETIMEDOUT), 16}, // -110 here, not the -138 of the Windows runtime
        {-138, 17},
        {AVERROR(ENOMEM), 7},
        {AVERROR(EAGAIN), 9},
        {AVERROR(EPERM), 15},
        {AVERROR(EIO), 17},
        {AVERROR(ENOSYS), 17},
    };
    for (const auto &c : cases) {
        const ErrorCode e = koav::errorCodeFromFFmpeg(c.ffmpeg);
        EXPECT_EQ(e.code, c.code) << c.ffmpeg;
        char text[4096];
        av_strerror(c.ffmpeg, text, sizeof(text));
        // The message is FFmpeg's own text, not the standard text of the mapped code, so detail
        // lost in mapping to 17 stays readable. av_strerror fills the buffer even for numbers it
        // does not know.
        EXPECT_EQ(e.message, text);
        EXPECT_EQ(koav::ffmpegErrorText(c.ffmpeg), text);
    }
    // AVERROR negates the errno value, and ETIMEDOUT is 110 on Linux. On a platform with other
    // errno numbers this line fails.
    EXPECT_EQ(AVERROR(ETIMEDOUT), -110);
}

namespace {
// A packet that wraps nothing from FFmpeg, so the test sees what the base class itself keeps:
// properties, time base, stream index and side data.
class OtherPacket : public koav::AVPacket
{
public:
    OtherPacket() : AVPacket(1, 2, 3, 4) {}
    int32_t type() const override { return 7; }
    const uint8_t *data() const override { return nullptr; }
    Ptr clone() const override { return nullptr; }
};
} // namespace

TEST(KoavPacket, PropertiesAndDefaults)
{
    OtherPacket p;
    // A key that was never set reads as 0, so a stored 0 and a missing key look the same through
    // property().
    EXPECT_EQ(p.property(0), 0);
    p.setProperty(0, 1);
    p.setProperty(0, 5);
    EXPECT_EQ(p.property(0), 5);
    EXPECT_EQ(p.properties().size(), 1u);
    EXPECT_EQ(p.timeBase(), koav::Rational(0, 0));
    EXPECT_EQ(p.streamIndex(), 0);
    EXPECT_EQ(p.sideDataCount(), 0);
    EXPECT_EQ(koav::rationalOneThirtieth(), koav::Rational(1, 30));
}

TEST(KoavPacket, WrapsFFmpegPacketButNotItsStreamIndex)
{
    ::AVPacket *native = av_packet_alloc();
    ASSERT_EQ(av_new_packet(native, 5), 0);
    memcpy(native->data, "abcde", 5);
    // av_new_packet resets the packet's fields to defaults, so index and times have to be written
    // after it.
    native->stream_index = 3;
    native->pts = 100;
    native->dts = 90;
    native->duration = 10;
    // The wrapper takes over the native packet here; the test does not free it afterwards.
    koav::FFmpegAVPacket packet(native);
    EXPECT_EQ(packet.type(), 0x8010);
    // The native index is 3, yet the wrapper reports 0: stream index and time base belong to the
    // wrapper and keep their defaults until a setter is called.
    EXPECT_EQ(packet.streamIndex(), 0);
    EXPECT_EQ(packet.timeBase(), koav::Rational(0, 0));
    EXPECT_EQ(packet.pts(), 100);
    EXPECT_EQ(packet.dts(), 90);
    EXPECT_EQ(packet.size(), 5);
    EXPECT_EQ(packet.duration(), 10);

    packet.setTimeBase(koav::Rational(1, 90000));
    packet.setStreamIndex(2);
    for (int key = 0; key < 3; ++key) {
        packet.setProperty(key, key + 1);
    }
    const koav::AVPacket::Ptr copy = packet.clone();
    ASSERT_TRUE(copy);
    // clone() carries over times, size, duration and payload from the native packet, but nothing
    // set on the wrapper: 1/90000 goes back to 0/0, index 2 to 0, and the three properties are
    // gone. Code that needs them must set them again.
    EXPECT_EQ(copy->timeBase(), koav::Rational(0, 0));
    EXPECT_TRUE(copy->properties().empty());
    EXPECT_EQ(copy->streamIndex(), 0);
    EXPECT_EQ(copy->pts(), 100);
    EXPECT_EQ(copy->dts(), 90);
    EXPECT_EQ(copy->size(), 5);
    EXPECT_EQ(copy->duration(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(copy->data()), 5), "abcde");

    koav::FFmpegAVPacket empty(nullptr);
    EXPECT_EQ(empty.data(), nullptr);
    // Cloning a wrapper around null still gives a packet object, unlike codec parameters, whose
    // clone() returns null in that case.
    EXPECT_TRUE(empty.clone());
}

TEST(KoavFrame, EmptyFrameAnswers)
{
    // With no native frame the getters answer with fixed values instead of reading through null:
    // -1 for times and index, 0 for sizes and sample rate, null for line sizes.
    koav::FFMpegAVFrame frame(nullptr);
    EXPECT_EQ(frame.type(), 0x8002);
    EXPECT_EQ(frame.pts(), -1);
    EXPECT_EQ(frame.packetDts(), -1);
    EXPECT_EQ(frame.width(), 0);
    EXPECT_EQ(frame.height(), 0);
    EXPECT_FALSE(frame.isKeyFrame());
    EXPECT_EQ(frame.lineSizes(), nullptr);
    EXPECT_EQ(frame.sampleRate(), 0);
    EXPECT_EQ(frame.index(), -1);

    ::AVFrame *native = av_frame_alloc();
    native->width = 64;
    native->height = 32;
    native->format = AV_PIX_FMT_YUV420P;
    native->pts = 42;
    native->key_frame = 1;
    // av_frame_get_buffer works out the planes from width, height and format, so these must be set
    // before it.
    ASSERT_EQ(av_frame_get_buffer(native, 0), 0);
    koav::FFMpegAVFrame full(native);
    EXPECT_TRUE(full.isKeyFrame());
    EXPECT_EQ(full.pts(), 42);
    EXPECT_EQ(full.width(), 64);
    EXPECT_EQ(full.lineSizes()[0], native->linesize[0]);
    const koav::AVFrame::Ptr copy = full.clone();
    EXPECT_EQ(copy->height(), 32);
    EXPECT_NE(copy->nativeFrame(), native);
}

TEST(KoavCodecParameters, IdAndName)
{
    // AV_CODEC_ID_NONE is 0 in FFmpeg but comes out as -1, the same answer as for a wrapper
    // without parameters; the real ids pass through unchanged.
    const struct
    {
        AVCodecID id;
        int32_t expectedId;
        const char *name;
    } cases[] = {
        {AV_CODEC_ID_NONE, -1, ""},
        {AV_CODEC_ID_H264, AV_CODEC_ID_H264, "h264"},
        {AV_CODEC_ID_HEVC, AV_CODEC_ID_HEVC, "hevc"},
    };
    for (const auto &c : cases) {
        AVCodecParameters *p = avcodec_parameters_alloc();
        p->codec_id = c.id;
        p->width = 320;
        koav::FFMpegCodecParameters params(p);
        EXPECT_EQ(params.type(), 0x1008);
        EXPECT_EQ(params.codecId(), c.expectedId);
        EXPECT_EQ(params.codecName(), c.name);
        const koav::CodecParameters::Ptr copy = params.clone();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->codecName(), c.name);
        EXPECT_EQ(static_cast<koav::FFMpegCodecParameters *>(copy.get())->nativeParameters()->width, 320);
    }
    koav::FFMpegCodecParameters none(nullptr);
    EXPECT_EQ(none.codecId(), -1);
    EXPECT_EQ(none.codecName(), "");
    EXPECT_FALSE(none.clone());
}

TEST(KoavHardware, CodecNames)
{
    using namespace koav::video;
    // Mostly the accelerator is appended, so h264 with qsv gives h264_qsv. The exceptions are
    // cuda, which gives cuvid for decoding and nvenc for encoding, amf, which changes only the
    // encoder name, and dxva2, which changes neither.
    const struct
    {
        const char *codec;
        const char *accelerator;
        const char *decoder;
        const char *encoder;
    } cases[] = {
        {"hevc", "", "hevc", "hevc"},
        {"hevc", "cuda", "hevc_cuvid", "hevc_nvenc"},
        {"h264", "qsv", "h264_qsv", "h264_qsv"},
        {"hevc", "amf", "hevc", "hevc_amf"},
        {"h264", "dxva2", "h264", "h264"},
        {"h264", "vaapi", "h264_vaapi", "h264_vaapi"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decoderCodecName(c.codec, c.accelerator), c.decoder);
        EXPECT_EQ(encoderCodecName(c.codec, c.accelerator), c.encoder);
    }
    EXPECT_EQ(decoderDeviceName("amf"), "dxva2");
    EXPECT_EQ(decoderDeviceName("cuda"), "cuda");
}

TEST(KoavHardware, LookupFallsBackToSoftwareByName)
{
    using namespace koav::video;
    // Encoder: no codec is named "h264", the descriptor leads to libx264.
    const struct
    {
        const char *codec;
        const char *accelerator;
        bool encoder;
        const char *expected; // nullptr: whatever FFmpeg has under the composed name
    } cases[] = {
        {"h264", "", true, "libx264"},        {"h264", "dxva2", true, "libx264"},
        {"h264", "amf", true, "libx264"}, // no h264_amf in this FFmpeg
        {"h264", "d3d11va", true, "libx264"}, {"hevc", "", true, "libx265"},
        {"hevc", "", false, "hevc"},          {"hevc", "dxva2", false, "hevc"},
        {"hevc", "vaapi", false, "hevc"}, // VAAPI is a hwaccel of "hevc", not a decoder of its own
        {"hevc", "nosuch", false, "hevc"},    {"h264", "nosuch", true, "libx264"},
    };
    // Both lookups must give a codec even when no codec has the composed name: h264 with "nosuch"
    // ends at the libx264 encoder, hevc with "nosuch" at the plain hevc decoder.
    for (const auto &c : cases) {
        const AVCodec *codec =
            c.encoder ? findEncoder(c.codec, c.accelerator) : findDecoder(c.codec, c.accelerator);
        ASSERT_TRUE(codec) << c.codec << "/" << c.accelerator;
        EXPECT_STREQ(codec->name, c.expected) << c.codec << "/" << c.accelerator;
    }
    // Where this FFmpeg has the hardware codec, it is what the lookup gives.
    if (avcodec_find_decoder_by_name("hevc_cuvid")) {
        EXPECT_STREQ(findDecoder("hevc", "cuda")->name, "hevc_cuvid");
    }
    if (avcodec_find_encoder_by_name("h264_nvenc")) {
        EXPECT_STREQ(findEncoder("h264", "cuda")->name, "h264_nvenc");
    }
}

TEST(KoavHardware, PixelFormatsByName)
{
    const struct
    {
        int32_t ours;
        AVPixelFormat theirs;
    } cases[] = {
        {-1, AV_PIX_FMT_NONE},          {0, AV_PIX_FMT_YUV420P},        {2, AV_PIX_FMT_YUVJ420P},
        {4, AV_PIX_FMT_NONE},           {8, AV_PIX_FMT_NV12},           {10, AV_PIX_FMT_P016LE},
        {0x40000001, AV_PIX_FMT_QSV},   {0x40000002, AV_PIX_FMT_CUDA},  {0x40000003, AV_PIX_FMT_DXVA2_VLD},
        {0x40000004, AV_PIX_FMT_D3D11}, {0x40000005, AV_PIX_FMT_VAAPI}, {0x40000008, AV_PIX_FMT_MEDIACODEC},
        {12345, AV_PIX_FMT_NONE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(koav::toAVPixelFormat(c.ours), c.theirs) << c.ours;
        // -1, 4 and 12345 all map to AV_PIX_FMT_NONE, so there is no single way back from it.
        if (c.theirs != AV_PIX_FMT_NONE) {
            EXPECT_EQ(koav::fromAVPixelFormat(c.theirs), c.ours) << c.ours;
        }
    }
    // FFmpeg knows these two formats but the library has no number for them, and -1 is the answer.
    EXPECT_EQ(koav::fromAVPixelFormat(AV_PIX_FMT_RGB24), -1);
    EXPECT_EQ(koav::fromAVPixelFormat(AV_PIX_FMT_YUV420P10LE), -1);

    using koav::video::hardwarePixelFormat;
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_CUDA), AV_PIX_FMT_CUDA);
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_QSV), AV_PIX_FMT_QSV);
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_DXVA2), AV_PIX_FMT_DXVA2_VLD);
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_D3D11VA), AV_PIX_FMT_D3D11);
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_VAAPI), AV_PIX_FMT_VAAPI);
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_NONE), AV_PIX_FMT_NONE);
    // A device type that FFmpeg has but the library does not handle gets the same answer as no
    // device.
    EXPECT_EQ(hardwarePixelFormat(AV_HWDEVICE_TYPE_VDPAU), AV_PIX_FMT_NONE);
}

TEST(KoavHardware, QsvHevcLoadsPlugin)
{
    // The plugin is loaded only when accelerator and codec both match; each of the other rows
    // breaks one of the two conditions.
    const struct
    {
        const char *accelerator;
        const char *codec;
        bool plugin;
    } cases[] = {{"qsv", "hevc", true}, {"qsv", "h264", false}, {"cuda", "hevc", false}, {"", "hevc", false}};
    for (const auto &c : cases) {
        koav::video::VideoDecoderOptions options;
        options.hardwareDeviceName = c.accelerator;
        options.codecName = c.codec;
        // The dictionary has to start as null, because FFmpeg allocates it on the first entry.
        // Without a plugin it may stay null, which the av_dict calls below accept.
        AVDictionary *dict = nullptr;
        EXPECT_TRUE(koav::video::applyHardwareOptions(&dict, options).ok());
        const AVDictionaryEntry *entry = av_dict_get(dict, "load_plugin", nullptr, 0);
        EXPECT_EQ(entry != nullptr, c.plugin) << c.accelerator << "/" << c.codec;
        if (entry) {
            EXPECT_STREQ(entry->value, "hevc_hw");
        }
        EXPECT_EQ(av_dict_count(dict), c.plugin ? 1 : 0);
        av_dict_free(&dict);
    }
}

namespace {
::AVFrame *makeFrame(AVPixelFormat format, int64_t pts)
{
    ::AVFrame *frame = av_frame_alloc();
    frame->width = 64;
    frame->height = 48;
    frame->format = format;
    frame->pts = pts;
    av_frame_get_buffer(frame, 0);
    // Unused plane pointers are null, so the loop runs twice for NV12 and three times for YUV420P.
    // In both, chroma has half the rows: 24 for a height of 48.
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 ? frame->height : frame->height / 2;
        memset(frame->data[plane], 100 + plane, size_t(frame->linesize[plane]) * rows);
    }
    return frame;
}
} // namespace

TEST(KoavFrameConverter, SameFormatComesBackUntouched)
{
    koav::video::FFMpegFrameConverter converter;
    ::AVFrame *source = makeFrame(AV_PIX_FMT_NV12, 7);
    ::AVFrame *dest = nullptr;
    ASSERT_TRUE(converter.convert(source, &dest, AV_PIX_FMT_NV12).ok());
    // With nothing to convert, dest becomes the source pointer itself, so only one of the two may
    // be freed. Callers have to compare them first, since a real conversion gives a separate
    // frame.
    EXPECT_EQ(dest, source);
    av_frame_free(&source);
}

TEST(KoavFrameConverter, ConvertsMemoryFormatsAndKeepsTimes)
{
    const struct
    {
        AVPixelFormat from;
        AVPixelFormat to;
    } cases[] = {{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
                 {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P},
                 {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}};
    // One converter serves all rows, so it has to cope with source and target formats that change
    // from call to call.
    koav::video::FFMpegFrameConverter converter;
    for (const auto &c : cases) {
        ::AVFrame *source = makeFrame(c.from, 1234);
        ::AVFrame *dest = nullptr;
        ASSERT_TRUE(converter.convert(source, &dest, c.to).ok());
        ASSERT_NE(dest, source);
        EXPECT_EQ(dest->format, c.to);
        EXPECT_EQ(dest->pts, 1234);
        EXPECT_EQ(dest->width, 64);
        EXPECT_EQ(dest->height, 48);
        av_frame_free(&dest);
        av_frame_free(&source);
    }
}

TEST(KoavFrameConverter, RefusesNullArguments)
{
    koav::video::FFMpegFrameConverter converter;
    ::AVFrame *marker = reinterpret_cast<::AVFrame *>(0x1);
    ::AVFrame *dest = marker;
    ErrorCode e = converter.convert(nullptr, &dest, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "argument [frame] is null");
    // The marker is an address that is never read. Finding it still there shows that a refused
    // call leaves the output pointer alone.
    EXPECT_EQ(dest, marker);
    ::AVFrame *source = makeFrame(AV_PIX_FMT_YUV420P, 0);
    e = converter.convert(source, nullptr, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(e.message, "argument [dest_frame] is null");
    // This converter was never given a device, and the hardware path answers with 6, which differs
    // from the 1 for a null argument.
    EXPECT_EQ(converter.convertHardware(source, &dest, AV_PIX_FMT_CUDA).code, 6);
    av_frame_free(&source);
}
