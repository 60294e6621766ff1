// The viewers' decoders against FFmpeg's own decoding and conversion: clips
// of each range and chroma layout made at test time, decoded packet by
// packet (each packet's picture comes out of that packet's call), garbage
// and truncated input, the decoder controller's changes of type, and the
// hardware decoder's ranking and its fall-back to software on this machine.
#include "FFMpegVideoHardwareDecoder.h"
#include "VideoDecoder.h"
#include "VideoDecoderController.h"

#include "qt_log_capture.h"
#include "qt_printers.h"
#include "viewing_test_support.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Feeds encoded clips to the decoders, directly or through the controller, and compares pictures,
// signals and warnings with what is expected. Clips are made in one temporary directory, created
// on first use and removed at program exit, and each clip unit goes in as one packet. A Collector
// gathers the emitted pictures and is read without running an event loop, so a decoder has to emit
// before its decode call returns. Tests that need a clip skip themselves where ffmpeg is missing;
// those for the image pool, the ranking and the codec lookup run without it.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Sets the data alone; tests that depend on a timestamp or a key frame mark add that property
// themselves.
VideoDataPacket packetOf(const QByteArray &unit)
{
    VideoDataPacket packet;
    packet.data = unit;
    return packet;
}

// Needs no Q_OBJECT, because connecting to a member function pointer works with a plain method.
// Being a QObject, it is disconnected when it is destroyed, which here happens before the decoder
// declared above it goes.
class Collector : public QObject
{
public:
    QList<VideoFrameRef> frames;
    void take(VideoFrameRef frame) { frames.append(frame); }
};

// ---- conversions against FFmpeg --------------------------------------------------------------

struct ConversionCase
{
    // Serves both as the clip's name and as the suffix of the test's name, so it has to be unique
    // among the cases.
    const char *name;
    const char *pixelFormat;
    const char *colorspace;
    int width;
    int height;
    // Defaults let a case leave these two out; the bt2020 case is the one that gives them.
    const char *primaries = "";
    const char *transfer = "";
};

class Conversion : public ::testing::TestWithParam<ConversionCase>
{
};

// Works in two passes. The first proves that packet i gives picture i at once; the second relies
// on that when it compares picture i with reference i.
TEST_P(Conversion, EveryPacketGivesItsPictureAtOnceMatchingFFmpeg)
{
    const ConversionCase c = GetParam();
    if (vt::ffmpegProgram().isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    vt::ClipSpec spec;
    spec.name = QString::fromLatin1(c.name);
    spec.pixelFormat = QString::fromLatin1(c.pixelFormat);
    spec.colorspace = QString::fromLatin1(c.colorspace);
    spec.primaries = QString::fromLatin1(c.primaries);
    spec.transfer = QString::fromLatin1(c.transfer);
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = 8;
    // The tests that read clip.reference leave the third argument at its default; the calls that
    // pass false do not use the references.
    const vt::Clip clip = vt::makeClip(spec, workDir().path());
    ASSERT_TRUE(clip.ok()) << clip.error.toStdString();

    FFMpegVideoSoftwareDecoder decoder;
    ASSERT_TRUE(decoder.open());
    Collector pictures;
    QObject::connect(&decoder, &VideoDecoder::decoded, &pictures, &Collector::take);
    for (int i = 0; i < clip.units.size(); ++i) {
        VideoDataPacket packet = packetOf(clip.units.at(i));
        // A different value for each packet, 0 to 21000 in steps of 3000. Finding it again on the
        // picture below shows that a packet's properties travel with its own picture.
        packet.properties.insert(VideoDataPacket::PacketTimestampProperty, uint(3000 * i));
        decoder.decode(packet);
        // Low latency: no parser hold-back, no frame threads.
        ASSERT_EQ(pictures.frames.size(), i + 1) << "packet " << i << " gave no picture by itself";
    }
    for (int i = 0; i < pictures.frames.size(); ++i) {
        const VideoFrameRef &frame = pictures.frames.at(i);
        EXPECT_EQ(frame->format, VideoFrame::FormatARGB);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->properties.value(VideoDataPacket::PacketTimestampProperty).toUInt(), uint(3000 * i));
        const QImage image = frame->image();
        ASSERT_EQ(image.format(), QImage::Format_ARGB32);
        // ARGB32 has a real alpha byte, so a conversion that left it at zero would give a
        // transparent picture even with the right colours.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
        const double p = vt::psnr(image, clip.reference.at(i));
        // For 8-bit samples 40 dB is a mean square error of 65025 / 10000 = 6.5, about 2.5 levels.
        // That leaves room for different rounding in the two conversions.
        EXPECT_GE(p, 40.0) << c.name << " picture " << i;
    }
}

// The function at the end names each test after its case, so a failure shows limited420_bt709
// instead of an index. In the last case 318 x 178 halves to chroma planes of 159 x 89, odd in both
// directions.
INSTANTIATE_TEST_SUITE_P(
    RangesAndLayouts, Conversion,
    ::testing::Values(ConversionCase{"full420", "yuvj420p", "", 320, 240},
                      ConversionCase{"limited420", "yuv420p", "", 320, 240},
                      ConversionCase{"limited420_bt709", "yuv420p", "bt709", 320, 240},
                      ConversionCase{"full420_bt709", "yuvj420p", "bt709", 320, 240},
                      ConversionCase{"limited420_bt2020", "yuv420p", "bt2020nc", 320, 240, "bt2020",
                                     "bt2020-10"},
                      ConversionCase{"full422", "yuvj422p", "", 320, 240},
                      ConversionCase{"limited422", "yuv422p", "", 320, 240},
                      ConversionCase{"full444", "yuvj444p", "", 320, 240},
                      ConversionCase{"limited444", "yuv444p", "", 320, 240},
                      // Other formats through libswscale: 10-bit, and a
                      // matrix libyuv has no constants for.
                      ConversionCase{"limited420_10bit", "yuv420p10le", "", 320, 240},
                      ConversionCase{"limited420_smpte240m", "yuv420p", "smpte240m", 320, 240},
                      // Odd sizes: half-sized chroma rounds up.
                      ConversionCase{"full420_odd", "yuvj420p", "", 318, 178}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.name); });

// ---- bad input ---------------------------------------------------------------------------

TEST(Decoder, GarbageAndTruncatedPacketsGiveWarningsAndDecodingGoesOn)
{
    if (vt::ffmpegProgram().isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    vt::ClipSpec spec;
    spec.name = QStringLiteral("garbage");
    spec.frames = 4;
    // Makes every unit a key frame, so that after the bad input each one can be decoded without
    // the others and must give its own picture.
    spec.keyInterval = 1;
    const vt::Clip clip = vt::makeClip(spec, workDir().path(), false);
    ASSERT_TRUE(clip.ok()) << clip.error.toStdString();

    FFMpegVideoSoftwareDecoder decoder;
    ASSERT_TRUE(decoder.open());
    Collector pictures;
    QObject::connect(&decoder, &VideoDecoder::decoded, &pictures, &Collector::take);

    // A fixed seed repeats the same noise in each run, so a failure can be reproduced.
    QRandomGenerator random(1234);
    QList<QByteArray> bad;
    // The first sizes lie just below, at and just above the four bytes of a start code; the rest
    // grow to a packet of 100000 bytes.
    for (int size : {1, 3, 4, 5, 64, 1000, 100000}) {
        QByteArray noise(size, Qt::Uninitialized);
        for (char &b : noise) {
            b = char(random.bounded(256));
        }
        bad.append(noise);
    }
    bad.append(QByteArray(4096, '\0'));
    // A proper start code with a bad unit behind it: 0xff sets the first bit of the unit's header,
    // which H.264 and HEVC require to be zero.
    bad.append(QByteArray::fromHex("00000001") + QByteArray(200, '\xff'));
    const QByteArray key = clip.units.at(0);
    // Cuts a real key frame near its start, at a third, at half and one byte before its end, so
    // that parsing begins well and then runs out of data.
    for (int cut : {5, 10, key.size() / 3, key.size() / 2, key.size() - 1}) {
        bad.append(key.left(cut));
    }
    {
        // The capture ends with this block, so warnings from decoding the good units afterwards
        // are not part of the count.
        QtLogCapture warnings(QtWarningMsg);
        for (const QByteArray &b : bad) {
            decoder.decode(packetOf(b));
        }
        decoder.decode(VideoDataPacket()); // empty: nothing to do
        // A lower limit and not one warning per packet, because a key frame that lacks little may
        // still decode.
        EXPECT_GE(warnings.size(), 1) << "bad packets are reported";
    }
    // Cut key frames may already have given pictures, so only those added from here on are
    // counted. The same decoder goes on without being reopened.
    const int before = pictures.frames.size();
    for (const QByteArray &unit : clip.units) {
        decoder.decode(packetOf(unit));
    }
    EXPECT_EQ(pictures.frames.size() - before, clip.units.size()) << "key frames after garbage decode";
}

TEST(Decoder, ADecoderMadeWhileTheStreamRunsStartsAtTheNextKeyFrame)
{
    if (vt::ffmpegProgram().isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    vt::ClipSpec spec;
    spec.name = QStringLiteral("midstream");
    spec.frames = 12;
    spec.keyInterval = 5;
    const vt::Clip clip = vt::makeClip(spec, workDir().path());
    ASSERT_TRUE(clip.ok()) << clip.error.toStdString();
    // These two check the clip and not the decoder: the expected numbers below hold only if frame
    // 2 is no key frame and frame 5 is one.
    ASSERT_FALSE(clip.keys.at(2));
    ASSERT_TRUE(clip.keys.at(5));

    FFMpegVideoSoftwareDecoder decoder;
    ASSERT_TRUE(decoder.open());
    Collector pictures;
    QObject::connect(&decoder, &VideoDecoder::decoded, &pictures, &Collector::take);
    QtLogCapture warnings(QtWarningMsg);
    // Joined at frame 2, as after a change of decoder: 2 .. 4 wait for the key frame.
    for (int i = 2; i < clip.units.size(); ++i) {
        VideoDataPacket packet = packetOf(clip.units.at(i));
        // Tells the decoder which packets it can start at. Packets before the first key frame are
        // to be dropped without a warning, as waiting for it is normal and not an error.
        packet.properties.insert(VideoDataPacket::PacketKeyFrameProperty, clip.keys.at(i));
        decoder.decode(packet);
    }
    EXPECT_EQ(warnings.size(), 0) << warnings.messages().join(QLatin1Char('\n')).toStdString();
    // Ten packets go in, 2 to 11, and 12 - 5 = 7 pictures come out. Picture 0 is therefore frame
    // 5, which is why the references below are read from 5 + i.
    ASSERT_EQ(pictures.frames.size(), clip.units.size() - 5);
    for (int i = 0; i < pictures.frames.size(); ++i) {
        EXPECT_GE(vt::psnr(pictures.frames.at(i)->image(), clip.reference.at(5 + i)), 40.0) << "picture " << i;
    }
}

TEST(VideoImagePool, BuffersComeBackWithTheLastCopyAndAreReused)
{
    auto pool = VideoImagePool::create();
    QImage a = pool->take(64, 32);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.format(), QImage::Format_ARGB32);
    // 64 pixels of 4 bytes make 256 bytes a line, with no padding at the end.
    EXPECT_EQ(a.bytesPerLine(), 64 * 4);
    // constBits() reads the address without detaching; bits() could make a copy and so change the
    // very thing being compared.
    const uchar *buffer = a.constBits();
    a.fill(Qt::red);
    // fill() detaches an image whose pixels are shared. The address stays the same only if the
    // pool holds no QImage of its own on a buffer it has handed out.
    EXPECT_EQ(a.constBits(), buffer) << "written in place";
    // The copy shares the pixels, so clearing a leaves the buffer in use. It returns to the pool
    // once copy is cleared as well.
    QImage copy = a;
    a = QImage();
    EXPECT_EQ(pool->freeCount(), 0) << "a copy still shows it";
    copy = QImage();
    EXPECT_EQ(pool->freeCount(), 1);
    QImage b = pool->take(64, 32);
    EXPECT_EQ(b.constBits(), buffer) << "reused";
    EXPECT_EQ(pool->freeCount(), 0);

    // Another size: the kept buffers go, and b's does not come back.
    QImage c = pool->take(32, 32);
    // b still has the old size of 64 x 32 when it is released, so its buffer is freed and not
    // kept; the pool now keeps 32 x 32, as c shows next.
    b = QImage();
    EXPECT_EQ(pool->freeCount(), 0);
    c = QImage();
    EXPECT_EQ(pool->freeCount(), 1);

    // At most MaxFree are kept; a pool gone first frees what comes back.
    QList<QImage> many;
    // Three more than the pool keeps, all held at the same time so that no buffer is reused in
    // between. When the list is cleared, the last three to come back are freed.
    for (int i = 0; i < VideoImagePool::MaxFree + 3; ++i) {
        many.append(pool->take(32, 32));
    }
    many.clear();
    EXPECT_EQ(pool->freeCount(), VideoImagePool::MaxFree);
    QImage outlives = pool->take(32, 32);
    // The image is still out when the pool goes, so its buffer must not depend on the pool's
    // lifetime.
    pool.reset();
    outlives.fill(Qt::blue); // still valid
    EXPECT_EQ(QColor(outlives.pixel(3, 3)), QColor(Qt::blue));

    // A size with no area gives a null image and not an empty buffer.
    EXPECT_TRUE(VideoImagePool::create()->take(0, 10).isNull());
}

// ---- controller -----------------------------------------------------------------------------

vt::Clip smallClip()
{
    vt::ClipSpec spec;
    spec.name = QStringLiteral("small");
    spec.frames = 6;
    // Key frames fall on 0 and 3. Frame 0 being one matters, because the controller tests replay
    // the clip from its start into decoders that have just been made.
    spec.keyInterval = 3;
    return vt::makeClip(spec, workDir().path(), false);
}

TEST(DecoderController, TypeChangesReplaceTheDecoderAndNoneDropsPackets)
{
    if (vt::ffmpegProgram().isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const vt::Clip clip = smallClip();
    ASSERT_TRUE(clip.ok()) << clip.error.toStdString();

    VideoDecoderController controller;
    // No adapter here: hardware is allowed, cannot open, and the controller
    // continues in software.
    ASSERT_EQ(controller.decoderType(), VideoDecoderController::SoftwareDecoder);
    Collector pictures;
    QObject::connect(&controller, &VideoDecoderController::decoded, &pictures, &Collector::take);
    // Connected after the constructor has settled on a type, so that first choice is not counted.
    QSignalSpy changes(&controller, &VideoDecoderController::decoderTypeChanged);

    struct Step
    {
        VideoDecoderController::DecoderType set;
        // Differs from set where hardware is asked for and software is what the controller ends up
        // with.
        VideoDecoderController::DecoderType expected;
        // How many decoderTypeChanged signals the step gives: one when the type in use changes,
        // none when it stays, whatever was asked for.
        int emitted;
        bool decodes;
    };
    // The rows form a sequence: each starts from the type the row before it left, so they cannot
    // be reordered without new expected values.
    const Step steps[] = {
        {VideoDecoderController::SoftwareDecoder, VideoDecoderController::SoftwareDecoder, 0, true},
        {VideoDecoderController::NoneDecoder, VideoDecoderController::NoneDecoder, 1, false},
        {VideoDecoderController::NoneDecoder, VideoDecoderController::NoneDecoder, 0, false},
        {VideoDecoderController::SoftwareDecoder, VideoDecoderController::SoftwareDecoder, 1, true},
        // Hardware asked for while in software: software stays, nothing changes.
        {VideoDecoderController::HardwareDecoder, VideoDecoderController::SoftwareDecoder, 0, true},
        {VideoDecoderController::NoneDecoder, VideoDecoderController::NoneDecoder, 1, false},
        // From none, hardware asked for gives software.
        {VideoDecoderController::HardwareDecoder, VideoDecoderController::SoftwareDecoder, 1, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(int(step.set));
        changes.clear();
        controller.setDecoderType(step.set);
        EXPECT_EQ(controller.decoderType(), step.expected);
        EXPECT_EQ(changes.size(), step.emitted);
        // Cleared after the change of type, so that the count covers this step's packets alone:
        // six pictures, or none without a decoder.
        pictures.frames.clear();
        for (const QByteArray &unit : clip.units) {
            controller.decodeVideoPacket(packetOf(unit));
        }
        // A new decoder starts at a key frame; the clip starts with one.
        EXPECT_EQ(pictures.frames.size(), step.decodes ? clip.units.size() : 0);
    }
}

TEST(DecoderController, HardwareThatCannotOpenFallsBackToSoftwareSaidOnce)
{
    // Set up before the controller, so that a warning from its constructor is counted too.
    QtLogCapture warnings(QtWarningMsg);
    VideoDecoderController controller;
    // Goes through none each time, because asking for hardware while software is running changes
    // nothing. This way each request has to look for a decoder anew.
    controller.setDecoderType(VideoDecoderController::NoneDecoder);
    controller.setDecoderType(VideoDecoderController::HardwareDecoder);
    controller.setDecoderType(VideoDecoderController::NoneDecoder);
    controller.setDecoderType(VideoDecoderController::HardwareDecoder);
    EXPECT_EQ(controller.decoderType(), VideoDecoderController::SoftwareDecoder);
    QStringList fallbacks;
    for (const QString &m : warnings.messages()) {
        // Matches the warning's wording, as the next controller test does, so a change to that
        // text has to be made in both.
        if (m.contains(QLatin1String("hardware decoding is not available"))) {
            fallbacks.append(m);
        }
    }
    // Once for each controller, not once for the program: the next controller test expects a new
    // controller to give the warning again.
    ASSERT_EQ(fallbacks.size(), 1) << warnings.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(warnings.size(), 1) << "the fallback is the only warning: "
                                  << warnings.messages().join(QLatin1Char('\n')).toStdString();
    // The reason names the back-ends this machine could not open.
    EXPECT_TRUE(fallbacks[0].contains(QLatin1String("vaapi")) ||
                fallbacks[0].contains(QLatin1String("FFmpeg")))
        << fallbacks[0].toStdString();
}

// A hardware decoder that opens without its device, as FFmpeg would leave it
// until the stream's format is known: here the device then cannot be made,
// so the accelerator fails on the first key frame.
class LateFailingHardwareDecoder : public FFMpegVideoHardwareDecoder
{
public:
    // Offers a single back-end, so open() has no other one to move on to.
    LateFailingHardwareDecoder() { setHardwareDeviceTypes({QStringLiteral("vaapi")}); }

protected:
    // Returning 0 reports success without having made a device, which lets open() go through.
    int createHardwareDevice(AVCodecContext *, int) override { return 0; }
};

TEST(DecoderController, HardwareThatFailsOnTheStreamIsReplacedAndThePacketDecodedAgain)
{
    if (vt::ffmpegProgram().isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const vt::Clip clip = smallClip();
    ASSERT_TRUE(clip.ok()) << clip.error.toStdString();

    QtLogCapture warnings(QtWarningMsg);
    // Replaces the hardware decoder alone. Other types still come from the default factory, so the
    // software decoder taking over is the real one.
    VideoDecoderController controller(
        [](VideoDecoderController::DecoderType type, QObject *parent) -> VideoDecoder * {
            if (type == VideoDecoderController::HardwareDecoder) {
                auto *d = new LateFailingHardwareDecoder;
                // The class takes no parent in its constructor, so it is set here; the parent then
                // deletes the decoder, as with other QObject children.
                d->setParent(parent);
                return d;
            }
            return VideoDecoderController::defaultDecoderFactory(type, parent);
        });
    ASSERT_EQ(controller.decoderType(), VideoDecoderController::HardwareDecoder)
        << "opened without its device";
    Collector pictures;
    QObject::connect(&controller, &VideoDecoderController::decoded, &pictures, &Collector::take);
    QSignalSpy changes(&controller, &VideoDecoderController::decoderTypeChanged);
    for (const QByteArray &unit : clip.units) {
        controller.decodeVideoPacket(packetOf(unit));
    }
    EXPECT_EQ(controller.decoderType(), VideoDecoderController::SoftwareDecoder);
    // The spy was connected while hardware was already in use, so the one signal is the switch to
    // software.
    ASSERT_EQ(changes.size(), 1);
    // Six units must give six pictures. If the packet that failed were lost, picture 0 would be
    // missing and units 1 and 2, which build on it, would have nothing to refer to.
    EXPECT_EQ(pictures.frames.size(), clip.units.size()) << "the failed key frame is decoded again";
    int fallbacks = 0;
    for (const QString &m : warnings.messages()) {
        fallbacks += m.contains(QLatin1String("hardware decoding is not available")) ? 1 : 0;
    }
    EXPECT_EQ(fallbacks, 1);
    // Leaves room for one warning besides the fallback.
    EXPECT_LE(warnings.size(), 2) << warnings.messages().join(QLatin1Char('\n')).toStdString();
}

// ---- hardware back-ends ---------------------------------------------------------------------

struct RankingCase
{
    const char *name;
    QStringList offered;
    bool intel;
    bool nvidia;
    // The expected names in the order they are to be tried; back-ends to be left out are missing
    // here.
    QStringList tried;
};

TEST(HardwareDecoder, BackEndsAreRankedByTheAdapterVendor)
{
    const QStringList windows{QStringLiteral("dxva2"), QStringLiteral("d3d11va"), QStringLiteral("cuda"),
                              QStringLiteral("qsv"), QStringLiteral("opencl")};
    const QStringList debian{QStringLiteral("vdpau"), QStringLiteral("cuda"), QStringLiteral("vaapi"),
                             QStringLiteral("qsv"),   QStringLiteral("drm"),  QStringLiteral("opencl"),
                             QStringLiteral("vulkan")};
    // On Intel qsv comes first, on NVIDIA cuda; without the matching adapter each is left out.
    // Then come dxva2 and d3d11va, or vaapi and vdpau, and the rest by name. So nvidia_debian
    // moves cuda to the front, drops qsv and puts vaapi before vdpau. With nothing offered the
    // result is empty, whatever the adapter.
    const RankingCase cases[] = {
        {"intel_windows",
         windows,
         true,
         false,
         {QStringLiteral("qsv"), QStringLiteral("dxva2"), QStringLiteral("d3d11va"),
          QStringLiteral("opencl")}},
        {"intel_without_qsv",
         {QStringLiteral("dxva2"), QStringLiteral("d3d11va"), QStringLiteral("cuda")},
         true,
         false,
         {QStringLiteral("dxva2"), QStringLiteral("d3d11va")}},
        {"nvidia_windows",
         windows,
         false,
         true,
         {QStringLiteral("cuda"), QStringLiteral("dxva2"), QStringLiteral("d3d11va"),
          QStringLiteral("opencl")}},
        {"other_windows",
         windows,
         false,
         false,
         {QStringLiteral("dxva2"), QStringLiteral("d3d11va"), QStringLiteral("opencl")}},
        {"intel_debian",
         debian,
         true,
         false,
         {QStringLiteral("qsv"), QStringLiteral("vaapi"), QStringLiteral("vdpau"), QStringLiteral("drm"),
          QStringLiteral("opencl"), QStringLiteral("vulkan")}},
        {"nvidia_debian",
         debian,
         false,
         true,
         {QStringLiteral("cuda"), QStringLiteral("vaapi"), QStringLiteral("vdpau"), QStringLiteral("drm"),
          QStringLiteral("opencl"), QStringLiteral("vulkan")}},
        {"none_debian",
         debian,
         false,
         false,
         {QStringLiteral("vaapi"), QStringLiteral("vdpau"), QStringLiteral("drm"), QStringLiteral("opencl"),
          QStringLiteral("vulkan")}},
        {"nothing", {}, true, true, {}},
    };
    for (const RankingCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList tried;
        for (const auto &entry :
             FFMpegVideoHardwareDecoder::rankHardwareDeviceTypes(c.offered, c.intel, c.nvidia)) {
            // Compares the names and their order; the first half of each pair is not looked at.
            tried.append(entry.second);
        }
        EXPECT_EQ(tried, c.tried);
    }
}

TEST(HardwareDecoder, CodecLookupAndSurfaceFormats)
{
    // A codec that was not found becomes an empty string, so the comparison fails with a readable
    // message instead of following a null pointer.
    auto name = [](const AVCodec *codec) { return codec ? QString::fromLatin1(codec->name) : QString(); };
    // Debian's FFmpeg has the CUVID and Quick Sync decoders, not a VA-API one.
    EXPECT_EQ(
        name(FFMpegVideoHardwareDecoder::findHardwareCodec(QStringLiteral("hevc"), QStringLiteral("cuda"))),
        QStringLiteral("hevc_cuvid"));
    // The same back-end in capitals: the lookup must not depend on case.
    EXPECT_EQ(
        name(FFMpegVideoHardwareDecoder::findHardwareCodec(QStringLiteral("hevc"), QStringLiteral("CUDA"))),
        QStringLiteral("hevc_cuvid"));
    EXPECT_EQ(
        name(FFMpegVideoHardwareDecoder::findHardwareCodec(QStringLiteral("hevc"), QStringLiteral("qsv"))),
        QStringLiteral("hevc_qsv"));
    // With no decoder of its own for VA-API, the lookup gives FFmpeg's general hevc decoder, which
    // can use VA-API as an accelerator.
    EXPECT_EQ(
        name(FFMpegVideoHardwareDecoder::findHardwareCodec(QStringLiteral("hevc"), QStringLiteral("vaapi"))),
        QStringLiteral("hevc"));

    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_VAAPI), AV_PIX_FMT_VAAPI);
    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_VDPAU), AV_PIX_FMT_VDPAU);
    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_CUDA), AV_PIX_FMT_CUDA);
    // These three have no surface format here although the ranking above does list them, so being
    // ranked does not mean that a back-end can decode.
    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_OPENCL), AV_PIX_FMT_NONE);
    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_VULKAN), AV_PIX_FMT_NONE);
    EXPECT_EQ(FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(AV_HWDEVICE_TYPE_DRM), AV_PIX_FMT_NONE);
}

TEST(HardwareDecoder, BackEndsThisMachineCannotUseAreEachGivenAReason)
{
    FFMpegVideoHardwareDecoder decoder;
    decoder.setHardwareDeviceTypes({QStringLiteral("vaapi"), QStringLiteral("opencl")});
    // Where one of the two opens there is no full list of failures to check, so the test is
    // skipped and not failed.
    if (decoder.open()) {
        GTEST_SKIP() << "this machine decodes on " << decoder.hardwareName().toStdString();
    }
    const QStringList failures = decoder.failures();
    // One reason for each back-end tried, in the order of trying.
    ASSERT_EQ(failures.size(), 2) << failures.join(QLatin1Char('\n')).toStdString();
    // Ranked: the operating system's interface first, the others by name.
    EXPECT_TRUE(
        failures[0].startsWith(QLatin1String("FFmpeg: failed to create hardware device context, error =")))
        << failures[0].toStdString();
    // Compared in full, while the message before it is compared up to the equals sign, since the
    // error after that is left open.
    EXPECT_EQ(failures[1], QStringLiteral("FFmpeg: hardware decode is not supported, name = opencl"));
    EXPECT_TRUE(decoder.hardwareName().isEmpty());
}

TEST(Decoder, ErrorTextsAreFFmpegs)
{
    // Both codes are FFmpeg's own and not errno values, so their texts come from FFmpeg and not
    // from the operating system.
    EXPECT_EQ(ffmpegErrorText(AVERROR_INVALIDDATA),
              QStringLiteral("Invalid data found when processing input"));
    EXPECT_EQ(ffmpegErrorText(AVERROR_DECODER_NOT_FOUND), QStringLiteral("Decoder not found"));
}

} // namespace
