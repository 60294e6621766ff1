// Container streams and the protocol writer, writing MPEG-TS and FLV that
// ffprobe then reads back.
#include "clip.h"
#include "formatstream.h"
#include "protocolwriter.h"
#include "qt_printers.h"
#include "stretched_wait.h"
#include "videoencoder.h"
#include "videotranscoder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using koav::ErrorCode;
using namespace koav::video;

namespace {
// Produces H.264 packets by transcoding a generated clip, muxes them and checks the result from
// outside with ffprobe or by reading the FLV bytes. Muxed data leaves through a handler into
// memory, through the container's own URL output, or through the protocol writer. The header has
// to be written before the packets, and a stream must be destroyed before its output file is
// probed. The remaining checks feed each object wrong or early calls and compare code and text.
// Here the bitrate provider gives a constant 800000.
class FixedBitrate : public koav::BitrateProvider
{
public:
    int64_t bitrate(const Size &) override { return 800000; }
    ErrorCode updateBitrate(const Size &, int64_t) override { return ErrorCode(3, std::string()); }
};

// H.264 packets (time base 1/90000) from a transcoded H.265 clip.
struct Encoded
{
    koav::AVStream stream;
    std::vector<std::shared_ptr<koav::FFmpegAVPacket>> packets;
    // Kept because the tests ask its encoder for further container streams after the clip is done.
    std::unique_ptr<FFMpegVideoTranscoder> transcoder;
};

// Needs enough frames to get past the encoder's look-ahead, as nothing is drained; the callers
// pass 50 or 60.
Encoded encodeClip(int frames)
{
    Encoded out;
    koavtest::ClipSpec spec;
    spec.frames = frames;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    out.transcoder.reset(new FFMpegVideoTranscoder);
    VideoTranscoderOptions options;
    options.decoderOptions.codecName = "hevc";
    options.decoderOptions.timeBase = koav::Rational(1, 90000);
    options.encoderOptions.codecName = "h264";
    options.encoderOptions.gopSize = -1;
    options.encoderOptions.threadCount = 1;
    options.encoderOptions.setBitrateProvider(std::make_shared<FixedBitrate>());
    EXPECT_TRUE(out.transcoder->init(options).ok());
    // The callable writes into the local result, so packets are made only inside this function.
    // Callers use the returned transcoder just to reach its encoder.
    out.transcoder->setHandler(std::make_shared<FFMpegVideoTranscodeFuncHandler>(
        [&out](VideoTranscoder *, const std::shared_ptr<koav::FFmpegAVPacket> &p) {
            out.packets.push_back(p);
            return ErrorCode::success();
        }));
    for (size_t i = 0; i < clip.units.size(); ++i) {
        out.transcoder->transcode(koavtest::packetOf(clip.units[i], int64_t(i) * 3000, int64_t(i) * 3000));
    }
    ErrorCode error;
    // Asked for after the loop, since the encoder does not exist until a first picture has been
    // decoded.
    out.stream = out.transcoder->encoder()->streamInfo(error);
    EXPECT_TRUE(error.ok());
    return out;
}

// Gives an empty string when the program is not on the search path, and SetUp then skips the test.
QString ffprobe()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

// ffprobe -show_streams -count_frames as JSON; empty object on failure.
QJsonObject probe(const QString &path)
{
    QProcess p;
    p.start(ffprobe(),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path});
    // A failsafe only: ffprobe takes well under a second unless the machine is overloaded.
    if (!kestrow_test::waitForFinished(p, 120000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    const QJsonArray streams =
        QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray();
    // Only the first stream is returned, which is enough for files with a single video stream.
    // Output that is not JSON also ends here as an empty object.
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

class KoavContainer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so probe() is never called
        // without the program.
        if (ffprobe().isEmpty()) {
            GTEST_SKIP() << "ffprobe not installed";
        }
        av_log_set_level(AV_LOG_FATAL);
        ASSERT_TRUE(dir.isValid());
    }
    // Belongs to the fixture, so each test gets a new directory, deleted together with its files
    // afterwards.
    QTemporaryDir dir;
};

// The bare minimum to open a stream: type, codec and size, without decoder configuration data. The
// wrapper receives the allocated parameters.
std::shared_ptr<koav::FFMpegCodecParameters> h264Parameters()
{
    AVCodecParameters *p = avcodec_parameters_alloc();
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_H264;
    p->width = 320;
    p->height = 240;
    return std::make_shared<koav::FFMpegCodecParameters>(p);
}
struct FlvVideo
{
    bool configuration = false; // an AVCDecoderConfigurationRecord was sent
    int annexB = 0;             // NAL unit tags still in start-code form
    int lengthPrefixed = 0;
};

// Walks the FLV tags:  header(9) prev(4) { type(1) size(3) ts(3) ts-ext(1) stream(3) body prev(4) }*
// A video body is: flags(1) AVCPacketType(1) composition time(3) data.
FlvVideo flvVideo(const QByteArray &bytes)
{
    // Reads no further than a complete tag, so a stream cut off at the end yields the counts up to
    // that point.
    FlvVideo v;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
    // Skips the 9-byte file header and the 4-byte size field after it.
    int i = 13;
    while (i + 11 <= bytes.size()) {
        // Three bytes, highest first: 00 01 2C gives 300.
        const int size = (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
        const uint8_t *body = b + i + 11;
        if (i + 11 + size > bytes.size()) {
            break;
        }
        // Tag type 9 is video. More than 9 bytes are required because the checks below read up to
        // body[8].
        if (b[i] == 9 && size > 9) {
            // Packet type 0 carries the decoder configuration, whose first byte is its version, 1.
            if (body[1] == 0 && body[5] == 1) {
                v.configuration = true;
            } else if (body[1] == 1) {
                // Accepts both forms of start code, 00 00 01 and 00 00 00 01.
                const bool startCode =
                    body[5] == 0 && body[6] == 0 && (body[7] == 1 || (body[7] == 0 && body[8] == 1));
                const uint32_t length =
                    (uint32_t(body[5]) << 24) | (body[6] << 16) | (body[7] << 8) | body[8];
                if (startCode) {
                    ++v.annexB;
                } else if (length + 4 <= uint32_t(size - 5)) {
                    ++v.lengthPrefixed;
                }
            }
        }
        // Moves over tag header, body and trailing size field: a body of 300 advances by 315.
        i += 11 + size + 4;
    }
    return v;
}
} // namespace

// Writes the same packets into both formats, so writing must not change them for the second round.
TEST_F(KoavContainer, MuxesTsAndFlvThatFFprobeReads)
{
    Encoded encoded = encodeClip(60);
    ASSERT_GT(encoded.packets.size(), 5u);
    for (const char *format : {"mpegts", "flv"}) {
        QByteArray bytes;
        int pieces = 0;
        ErrorCode error;
        std::unique_ptr<koav::AVFormatStream> stream(encoded.transcoder->encoder()->createFormatStream(
            format, new koav::AVFormatStreamFuncHandler([&](uint8_t *data, int32_t size) {
                bytes.append(reinterpret_cast<const char *>(data), size);
                ++pieces;
                // Zero tells the muxer that the bytes were taken; the protocol writer test returns
                // -1 for a failure.
                return 0;
            }),
            error));
        ASSERT_TRUE(stream) << format << ": " << error.message;
        ASSERT_TRUE(stream->writeHeader().ok());
        for (const auto &packet : encoded.packets) {
            const ErrorCode e = stream->writePacket(packet);
            ASSERT_TRUE(e.ok()) << format << ": " << e.message;
        }
        // Destroyed before the bytes are saved, so anything still buffered has reached the handler
        // by then.
        stream.reset(); // no trailer: the container just ends
        // Output must arrive in steps while packets are written, as a live stream needs, and not
        // as one block.
        EXPECT_GT(pieces, 1);
        const QString path = dir.filePath(QString::fromLatin1(format) + QStringLiteral(".out"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QJsonObject info = probe(path);
        EXPECT_EQ(info.value("codec_name").toString(), QStringLiteral("h264")) << format;
        EXPECT_EQ(info.value("width").toInt(), 320);
        // ffprobe gives this number as a JSON string, hence the detour through toString(). It
        // counts decoded frames, so each packet must have survived muxing.
        EXPECT_EQ(info.value("nb_read_frames").toString().toInt(), int(encoded.packets.size())) << format;
        if (QByteArray(format) == "flv") {
            // Strict RTMP peers need the decoder configuration and
            // length-prefixed NAL units, not Annex-B.
            const FlvVideo v = flvVideo(bytes);
            EXPECT_TRUE(v.configuration);
            EXPECT_EQ(v.annexB, 0);
            // One video tag per packet, with none lost or left uncounted.
            EXPECT_EQ(v.lengthPrefixed, int(encoded.packets.size()));
        }
    }
}

// Builds the stream through the creator stored in the stream description and not through the
// encoder, then checks one tag byte by byte.
TEST_F(KoavContainer, FlvRescalesFrom90kHzToMilliseconds)
{
    Encoded encoded = encodeClip(50);
    ASSERT_FALSE(encoded.packets.empty());
    QByteArray bytes;
    koav::AVFormatStreamOptions options;
    options.formatName = "flv";
    options.addStream(encoded.stream);
    ErrorCode error;
    std::unique_ptr<koav::AVFormatStream> stream(encoded.stream.formatStreamCreator()(
        options, new koav::AVFormatStreamFuncHandler([&](uint8_t *data, int32_t size) {
            bytes.append(reinterpret_cast<const char *>(data), size);
            return 0;
        }),
        error));
    ASSERT_TRUE(stream) << error.message;
    ASSERT_TRUE(stream->writeHeader().ok());
    std::shared_ptr<koav::AVPacket> first = encoded.packets.front();
    ::AVPacket *native = static_cast<koav::FFmpegAVPacket *>(first.get())->nativePacket();
    native->pts = 90000;
    native->dts = 90000;
    ASSERT_EQ(first->timeBase(), koav::Rational(1, 90000));
    // Marks where the header output ends, so the tag of the packet can be found at this offset.
    const int before = bytes.size();
    ASSERT_TRUE(stream->writePacket(first).ok());
    EXPECT_EQ(native->pts, 90000); // the caller's packet is left alone
    // FLV tag: type(1) size(3) timestamp(3) timestamp-ext(1) ...
    ASSERT_GT(bytes.size(), before + 8);
    const auto *tag = reinterpret_cast<const uint8_t *>(bytes.constData() + before);
    EXPECT_EQ(tag[0], 9); // video
    // The extension byte holds the top 8 bits, although it comes last. 1000 is 0x3E8, so tag[5] is
    // 03 and tag[6] is E8.
    const uint32_t ms =
        (uint32_t(tag[7]) << 24) | (uint32_t(tag[4]) << 16) | (uint32_t(tag[5]) << 8) | tag[6];
    EXPECT_EQ(ms, 1000u);
}

// One object goes through all the refusals and is opened successfully afterwards, so a failed open
// must leave it closed and reusable.
TEST_F(KoavContainer, OpenAndWriteRefusals)
{
    koav::FFMpegFormatStream stream;
    EXPECT_EQ(stream.writeHeader().code, 10);
    EXPECT_EQ(stream.writePacket(koavtest::packetOf("x")).code, 10);

    koav::AVFormatStreamOptions options;
    options.formatName = "mpegts";
    ErrorCode e = stream.open(options);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "AVStream list cannot be empty");

    koav::AVStream noParams;
    options.addStream(noParams);
    e = stream.open(options);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "stream codec params cannot be null and type must be FFMpegCodecParameters");

    // Cleared before each new case, as the earlier bad entry would be reported first.
    options.streams.clear();
    koav::AVStream emptyParams;
    emptyParams.setCodecParameters(std::make_shared<koav::FFMpegCodecParameters>(nullptr));
    options.addStream(emptyParams);
    e = stream.open(options);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "stream codec params cannot be null");

    // A codec FFmpeg knows by id but cannot decode here.
    AVCodecID undecodable = AV_CODEC_ID_NONE;
    // Picks the first of three codecs for which this FFmpeg build has no decoder. If it has them
    // all, the case is left out.
    for (AVCodecID id : {AV_CODEC_ID_AVS3, AV_CODEC_ID_AVS2, AV_CODEC_ID_VVC}) {
        if (!avcodec_find_decoder(id)) {
            undecodable = id;
            break;
        }
    }
    if (undecodable != AV_CODEC_ID_NONE) {
        options.streams.clear();
        AVCodecParameters *p = avcodec_parameters_alloc();
        p->codec_type = AVMEDIA_TYPE_VIDEO;
        p->codec_id = undecodable;
        koav::AVStream s;
        s.setCodecParameters(std::make_shared<koav::FFMpegCodecParameters>(p));
        options.addStream(s);
        e = stream.open(options);
        EXPECT_EQ(e.code, 3);
        EXPECT_EQ(e.message, std::string("stream codec is not supported: ") + avcodec_get_name(undecodable));
    }

    options.streams.clear();
    koav::AVStream good;
    good.setCodecParameters(h264Parameters());
    good.setTimeBase(koav::Rational(1, 90000));
    options.addStream(good);
    ASSERT_TRUE(stream.open(options).ok());
    EXPECT_EQ(stream.open(options).code, 11);
    ASSERT_TRUE(stream.writeHeader().ok()); // without a handler the bytes are dropped

    struct Foreign : koav::AVPacket
    {
        Foreign() : AVPacket(0, 0, 0, 0) {}
        int32_t type() const override { return 1; }
        const uint8_t *data() const override { return nullptr; }
        Ptr clone() const override { return nullptr; }
    };
    e = stream.writePacket(std::make_shared<Foreign>());
    EXPECT_EQ(e.message, "type of [packet] must be FFmpegAVPacket");
    // The three packet refusals are separate: wrong type, null pointer, and a wrapper with no
    // native packet.
    EXPECT_EQ(stream.writePacket(nullptr).message, "argument [packet] must not be null");
    EXPECT_EQ(stream.writePacket(std::make_shared<koav::FFmpegAVPacket>(nullptr)).message,
              "ffmpeg package must not be nullptr");
    // The length is given because the data contains zero bytes; without it the string would end at
    // the first one.
    const std::string idr("\x00\x00\x00\x01\x65\x88\x84\x00\x33\xff", 10);
    auto p = koavtest::packetOf(idr, 0, 0);
    // The packet needs its own time base, since writePacket converts from it to that of the
    // container.
    p->setTimeBase(koav::Rational(1, 90000));
    EXPECT_TRUE(stream.writePacket(p).ok());

    // The default creator gives back null (and frees the handler) on failure.
    koav::AVFormatStreamOptions bad;
    bad.formatName = "nosuchmuxer";
    bad.addStream(good);
    const koav::AVFormatStream *made = koav::createDefaultFormatStream(
        bad, new koav::AVFormatStreamFuncHandler([](uint8_t *, int32_t) { return 0; }), e);
    EXPECT_EQ(made, nullptr);
    EXPECT_FALSE(e.ok());
}

TEST_F(KoavContainer, UrlOutputAndProtocolWriter)
{
    Encoded encoded = encodeClip(50);
    ASSERT_FALSE(encoded.packets.empty());

    // The container writes to a URL itself.
    const QString direct = dir.filePath(QStringLiteral("direct.ts"));
    koav::AVFormatStreamOptions options;
    options.formatName = "mpegts";
    options.url = QFile::encodeName(direct).toStdString();
    options.addStream(encoded.stream);
    ErrorCode error;
    std::unique_ptr<koav::AVFormatStream> toUrl(
        encoded.stream.formatStreamCreator()(options, nullptr, error));
    ASSERT_TRUE(toUrl) << error.message;
    ASSERT_TRUE(toUrl->writeHeader().ok());
    for (const auto &p : encoded.packets) {
        ASSERT_TRUE(toUrl->writePacket(p).ok());
    }
    // Closes the file, so that ffprobe sees the complete output.
    toUrl.reset();
    EXPECT_EQ(probe(direct).value("nb_read_frames").toString().toInt(), int(encoded.packets.size()));

    // FLV bytes pushed through the protocol writer.
    koav::FFMpegProtocolWriter writer;
    const uint8_t byte = 0;
    ErrorCode e = writer.write(&byte, 1);
    EXPECT_EQ(e.code, 10);
    EXPECT_EQ(e.message, "Protocol writer uninitialized");
    EXPECT_EQ(writer.flush().message, "Protocol writer uninitialized");
    EXPECT_EQ(writer.close().code, 10);

    const QString flv = dir.filePath(QStringLiteral("written.flv"));
    koav::ProtocolWriterOptions writerOptions;
    writerOptions.url = "file:" + QFile::encodeName(flv).toStdString();
    // An unusual number that only serves to show that open() keeps the options it was given.
    writerOptions.connectTimeoutMs = 7;
    ASSERT_TRUE(writer.open(writerOptions).ok());
    EXPECT_EQ(writer.options().connectTimeoutMs, 7);
    e = writer.open(writerOptions);
    EXPECT_EQ(e.code, 11);
    EXPECT_EQ(e.message, "Protocol writer already initialized");

    // Declared after the writer and so destroyed before it, which keeps the reference in the
    // handler valid.
    std::unique_ptr<koav::AVFormatStream> muxer(encoded.transcoder->encoder()->createFormatStream(
        "flv", new koav::AVFormatStreamFuncHandler([&writer](uint8_t *data, int32_t size) {
            // Turns a failed write into a negative result, so the muxer reports it from
            // writePacket.
            return writer.write(data, size).ok() ? 0 : -1;
        }),
        error));
    ASSERT_TRUE(muxer);
    ASSERT_TRUE(muxer->writeHeader().ok());
    for (const auto &p : encoded.packets) {
        ASSERT_TRUE(muxer->writePacket(p).ok());
    }
    EXPECT_TRUE(writer.write(nullptr, 0).ok()); // null data flushes
    EXPECT_TRUE(writer.writePacket(nullptr).code == 1);
    // Closed before probing, so that buffered bytes are in the file. A second close is refused
    // like any call on a closed writer.
    EXPECT_TRUE(writer.close().ok());
    EXPECT_EQ(writer.close().code, 10);
    const QJsonObject info = probe(flv);
    EXPECT_EQ(info.value("codec_name").toString(), QStringLiteral("h264"));
    EXPECT_EQ(info.value("nb_read_frames").toString().toInt(), int(encoded.packets.size()));

    // An address nobody listens on: FFmpeg's error, writer stays closed.
    koav::ProtocolWriterOptions refused;
    refused.url = "tcp://127.0.0.1:1";
    e = writer.open(refused);
    EXPECT_FALSE(e.ok());
    // The system's connection error must come through as FFmpeg's own text and not as a general
    // failure.
    EXPECT_EQ(e.message, koav::ffmpegErrorText(AVERROR(ECONNREFUSED)));
    EXPECT_EQ(writer.write(&byte, 1).code, 10);
    // And it can be opened again afterwards.
    ASSERT_TRUE(writer.open(writerOptions).ok());
    EXPECT_TRUE(writer.close().ok());
}
