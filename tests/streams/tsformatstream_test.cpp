// The in-house MPEG-TS container stream, judged by ffprobe: H.264 frames
// whose key frames lack their parameter sets (an encoder with global
// headers) come out decodable, also for a client that joins mid-stream.
#include "tsformatstream.h"

#include "clip.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

struct Nal
{
    int type;
    std::string bytes; // with its 4-byte start code
};

// Each 3-byte start code marks the next payload, and every unit gets a uniform 4-byte code so that
// equal units compare equal. For 00 00 00 01 67 AA 00 00 01 68, starts is {4, 9}: the first unit
// is 67 AA with type 0x67 & 0x1F = 7, the second is 68 with type 8.
std::vector<Nal> splitAnnexB(const std::string &unit)
{
    std::vector<size_t> starts;
    // Adding to i, not subtracting from size(), keeps the unsigned arithmetic from wrapping when
    // the unit is shorter than three bytes.
    for (size_t i = 0; i + 3 <= unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Nal> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : unit.size();
        // The first zero of a following 4-byte start code lands at the end of this unit. Dropping
        // it loses nothing, since an H.264 NAL unit never ends in a zero byte.
        while (end > starts[k] && unit[end - 1] == 0) {
            --end;
        }
        // The explicit length 4 is needed because the literal starts with NUL and would otherwise
        // become an empty string.
        nals.push_back({uint8_t(unit[starts[k]]) & 0x1F,
                        std::string("\x00\x00\x00\x01", 4) + unit.substr(starts[k], end - starts[k])});
    }
    return nals;
}

// H.264 description with the parameter sets as Annex-B extradata.
koav::AVStream descriptionOf(const std::string &parameterSets, int width, int height)
{
    AVCodecParameters *par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    // FFmpeg wants zeroed padding behind extradata because its bitstream readers may run past the
    // end, and memory from its own allocator because it frees the buffer itself. extradata_size
    // leaves the padding out.
    par->extradata = static_cast<uint8_t *>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, parameterSets.data(), parameterSets.size());
    par->extradata_size = int(parameterSets.size());
    koav::AVStream stream;
    stream.setName("h264");
    stream.setTimeBase(koav::Rational(1, 90000));
    stream.setCodecParameters(std::make_shared<koav::FFMpegCodecParameters>(par));
    return stream;
}

// ffprobe's verdict: stderr (errors only) and the decoded frame count.
struct Probe
{
    QString errors;
    // Stays -1 when ffprobe prints no frame count, which keeps that apart from a count of 0.
    int frames = -1;
    QString codec;
};

Probe probe(const QString &path)
{
    QProcess p;
    // With -count_frames ffprobe really decodes the stream, so nb_read_frames proves that the
    // frames are decodable and not merely present.
    p.start(QStandardPaths::findExecutable("ffprobe"),
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", path});
    p.waitForFinished(60000);
    Probe result;
    result.errors = QString::fromUtf8(p.readAllStandardError());
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("nb_read_frames=")) {
            result.frames = line.mid(15).toInt();
        } else if (line.startsWith("codec_name=")) {
            result.codec = QString::fromUtf8(line.mid(11));
        }
    }
    return result;
}

class TsFormatStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("ffprobe").isEmpty()) {
            GTEST_SKIP() << "ffprobe not installed (package ffmpeg)";
        }
    }
};

TEST_F(TsFormatStreamTest, DecodesWholeAndFromTheMiddle)
{
    koavtest::ClipSpec spec;
    spec.codec = "h264";
    spec.frames = 90;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    // One unit per frame is what lets the index i below serve as both frame number and timestamp.
    ASSERT_EQ(int(clip.units.size()), spec.frames);

    // Take the parameter sets out of every key frame, into the description.
    std::string parameterSets;
    std::vector<std::string> frames;
    std::vector<bool> keys;
    for (const std::string &unit : clip.units) {
        std::string kept;
        bool key = false;
        for (const Nal &nal : splitAnnexB(unit)) {
            if (nal.type == 7 || nal.type == 8) {
                // Key frames may repeat the same sets, so only those with new bytes are added.
                if (parameterSets.find(nal.bytes) == std::string::npos) {
                    parameterSets += nal.bytes;
                }
                continue;
            }
            // Type 5 is a slice of an IDR picture, where a decoder can start afresh.
            key = key || nal.type == 5;
            kept += nal.bytes;
        }
        frames.push_back(kept);
        keys.push_back(key);
    }
    // Without sets taken out of the frames, the stream would have nothing to put back and the test
    // would prove nothing.
    ASSERT_FALSE(parameterSets.empty());

    koav::AVFormatStreamOptions options;
    // Not a multiple of 188: at most 174 whole packets (32712 bytes) fit, so the size checks on
    // pieces would catch output cut at the buffer's end.
    options.ioBufferSize = 32768;
    options.formatName = "mpegts";
    options.addStream(descriptionOf(parameterSets, spec.width, spec.height));
    QByteArray bytes;
    std::vector<int> pieces;
    koav::ErrorCode error;
    std::unique_ptr<koav::AVFormatStream> stream(
        createTsFormatStream(options, new koav::AVFormatStreamFuncHandler([&](uint8_t *data, int32_t size) {
                                 bytes.append(reinterpret_cast<const char *>(data), size);
                                 pieces.push_back(size);
                                 return size;
                             }),
                             error));
    ASSERT_TRUE(error.ok()) << error.message;
    ASSERT_TRUE(stream->writeHeader().ok());
    EXPECT_TRUE(bytes.isEmpty());

    int secondKeyOffset = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Taken before writePacket(), so the offset is where the output of this key frame begins,
        // including whatever is put in front of it.
        if (keys[i] && i > 0 && secondKeyOffset < 0) {
            secondKeyOffset = bytes.size();
        }
        // 3000 ticks of 1/90000 s make 30 frames a second; frame 89 gets 267000, just under 3 s.
        auto packet = koavtest::packetOf(frames[i], int64_t(i) * 3000, int64_t(i) * 3000);
        packet->setTimeBase(koav::Rational(1, 90000));
        packet->setProperty(koav::AVPacket::KeyFrameProperty, keys[i] ? 1 : 0);
        ASSERT_TRUE(stream->writePacket(packet).ok()) << i;
    }
    for (int size : pieces) {
        EXPECT_EQ(size % 188, 0);
        EXPECT_LE(size, 32768);
    }
    ASSERT_GT(secondKeyOffset, 0);

    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.ts");
    const QString late = dir.filePath("late.ts");
    {
        // The end of the block destroys f, which flushes and closes the file before ffprobe reads
        // it.
        QFile f(whole);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    {
        // A client that joins one packet before the second key frame.
        QFile f(late);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Stepping back 188 * 3 = 564 bytes keeps the file starting on a packet boundary, ahead of
        // the key frame.
        f.write(bytes.mid(secondKeyOffset - 188 * 3));
    }
    const Probe all = probe(whole);
    EXPECT_EQ(all.errors, QString());
    EXPECT_EQ(all.codec, "h264");
    EXPECT_EQ(all.frames, spec.frames);
    // Errors are not asserted here, as the file may begin inside a frame; they are printed only if
    // the lower bound fails.
    const Probe joined = probe(late);
    EXPECT_EQ(joined.codec, "h264");
    // It decodes from a key frame that follows tables (PAT/PMT go in front of every key frame).
    EXPECT_GE(joined.frames, spec.frames - 2 * spec.gop) << joined.errors.toStdString();
    // Everything before the second key frame is gone, so at least one group is missing. With a gop
    // of 30, 30 to 60 of the 90 frames pass.
    EXPECT_LE(joined.frames, spec.frames - spec.gop);
}

// A plain TEST without the fixture, so it runs where ffprobe is not installed.
TEST(TsFormatStream, RefusesWhatItCannotCarry)
{
    koav::ErrorCode error;
    koav::AVFormatStreamOptions none;
    EXPECT_EQ(createTsFormatStream(none, nullptr, error), nullptr);
    EXPECT_EQ(error.code, koav::ErrorCode::InvalidOptions);

    AVCodecParameters *par = avcodec_parameters_alloc();
    par->codec_id = AV_CODEC_ID_MJPEG;
    koav::AVStream mjpeg;
    mjpeg.setCodecParameters(std::make_shared<koav::FFMpegCodecParameters>(par));
    koav::AVFormatStreamOptions options;
    options.addStream(mjpeg);
    // The handler is null here too, yet the expected code is NotSupported: the codec has to be
    // what is refused.
    EXPECT_EQ(createTsFormatStream(options, nullptr, error), nullptr);
    EXPECT_EQ(error.code, koav::ErrorCode::NotSupported);

    // Built directly and not through createTsFormatStream(), so it has no options or header, and
    // writing must report that instead of crashing.
    TsFormatStream unopened;
    EXPECT_EQ(unopened.writePacket(koavtest::packetOf("x")).code, koav::ErrorCode::Uninitialized);
}

} // namespace
