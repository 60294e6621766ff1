// The transcoder's own decisions (accelerator order, fall-back, queue bound,
// time line) against a scripted media transcoder, then a real H.265 -> H.264
// transcode in software.
#include "transcoder.h"

#include "clip.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include "streamparser.h"
#include "videotranscoder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr quint32 Intel = 0x8086;

// ---------------------------------------------------------------- helpers

QByteArray framePacket(bool key, quint32 timestamp, const QByteArray &payload)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&payload](QByteArray &out) {
        out.append(payload);
        return qint64(payload.size());
    });
}

// Sends the bytes through fromPacket, so a test hands over a frame as a receiver would get it. A
// refused packet fails the test without stopping it, and the frame is then returned as fromPacket
// left it.
TransmissibleAVFrame frameOf(bool key, quint32 timestamp, const QByteArray &payload)
{
    TransmissibleAVFrame frame;
    EXPECT_TRUE(TransmissibleAVFrame::fromPacket(framePacket(key, timestamp, payload), &frame));
    return frame;
}

// What the scripted media transcoders saw, shared with the test thread.
struct Script
{
    // Guards opened, seen and blocked. The two result functions below are called with it held, so
    // they must not call openedNames(), seenPackets() or release(): the mutex is not recursive and
    // the thread would wait for itself.
    std::mutex mutex;
    std::condition_variable released;
    // While true, transcode() waits before it records its packet, so a packet that is held back is
    // not yet in seen.
    bool blocked = false;
    // Accelerator names in the order transcoders were opened.
    std::vector<std::string> opened;
    // Per packet handed to transcode: accelerator, payload, pts.
    struct Seen
    {
        std::string accelerator;
        QByteArray payload;
        int64_t pts;
    };
    // Filled before the result is chosen, so packets answered with an error are in here as well.
    std::vector<Seen> seen;
    std::function<koav::ErrorCode(const std::string &)> initResult = [](const std::string &) {
        return koav::ErrorCode::success();
    };
    // The index is the packet's place in seen, from 0. It runs on across a fall-back instead of
    // starting again for the next accelerator.
    std::function<koav::ErrorCode(const std::string &, int index)> transcodeResult =
        [](const std::string &, int) { return koav::ErrorCode::success(); };

    // Returns a copy made under the lock, so the test thread can compare it while a transcoder on
    // another thread goes on appending.
    std::vector<std::string> openedNames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    std::vector<Seen> seenPackets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    void release()
    {
        // The flag has to change under the mutex. Otherwise a waiter could test the old value and
        // go to sleep just after the notification, and never wake.
        std::lock_guard<std::mutex> lock(mutex);
        blocked = false;
        released.notify_all();
    }
};

// One packet per parse call, timed as the parser's handler says.
class WholeFrameParser : public koav::AVStreamParser
{
public:
    koav::ErrorCode parse(const ParseBuffer &buffer) override
    {
        // No data means no packet. This also makes sure that each packet has a first byte, which
        // the scripted transcoder reads as its key flag.
        if (!buffer.data || buffer.size <= 0) {
            return koav::ErrorCode::success();
        }
        ::AVPacket *native = av_packet_alloc();
        av_new_packet(native, buffer.size);
        // The packet gets its own copy of the bytes, since it is shared and may be kept after the
        // caller's buffer has gone.
        std::memcpy(native->data, buffer.data, size_t(buffer.size));
        auto packet = std::make_shared<koav::FFmpegAVPacket>(native);
        // The time base passed here is 1/90000, so a step of 3000 is one frame at 30 frames a
        // second.
        const Handler::PacketTime time = m_handler->packetTime(buffer, koav::Rational(1, 90000));
        packet->setPts(time.pts);
        packet->setDts(time.dts);
        return onPacket(packet);
    }
    // Each parse call passes on its whole buffer, so nothing is left over to flush.
    koav::ErrorCode flush() override { return koav::ErrorCode::success(); }
};

// Encodes nothing: answers as scripted and, on success, emits one packet
// carrying the input's payload, its key flag (first byte 'K') and its pts
// moved past 2^32.
class ScriptedTranscoder : public koav::video::FFMpegVideoTranscoder
{
public:
    // The script is borrowed, not owned, and must outlive each transcoder that reports to it.
    explicit ScriptedTranscoder(Script *script) : m_script(script) {}

    koav::ErrorCode init(const koav::video::VideoTranscoderOptions &options) override
    {
        m_accelerator = options.decoderOptions.hardwareDeviceName;
        std::lock_guard<std::mutex> lock(m_script->mutex);
        // Recorded before the result is asked for, so an entry that fails to open counts as opened
        // too.
        m_script->opened.push_back(m_accelerator);
        return m_script->initResult(m_accelerator);
    }
    // The parser is a member, so the pointer is good only as long as this transcoder lives.
    koav::AVStreamParser *streamParser() override { return &m_parser; }
    koav::ErrorCode transcode(const koav::AVPacket::Ptr &packet) override
    {
        koav::ErrorCode result;
        {
            std::unique_lock<std::mutex> lock(m_script->mutex);
            // The wait gives up the mutex while it sleeps, so the test thread can still read the
            // script and call release(). If blocked is false, it goes straight on.
            m_script->released.wait(lock, [this] { return !m_script->blocked; });
            m_script->seen.push_back(
                {m_accelerator, QByteArray(reinterpret_cast<const char *>(packet->data()), packet->size()),
                 packet->pts()});
            // The packet has just been appended, so size minus one is its own index: 0 for the
            // first one.
            result = m_script->transcodeResult(m_accelerator, int(m_script->seen.size()) - 1);
        }
        // The lock is gone by now. onEncoded leads into the transcoder under test, and handlers
        // there may take as long as they like or read the script without a deadlock. A failed
        // packet gives no output at all.
        if (result.ok()) {
            ::AVPacket *native =
                av_packet_clone(static_cast<koav::FFmpegAVPacket *>(packet.get())->nativePacket());
            auto encoded = std::make_shared<koav::FFmpegAVPacket>(native);
            // A pts of 3000 becomes 4294970296, which no longer fits in 32 bits. This lets a test
            // tell the full pts of an encoded packet from the 32-bit timestamp of a frame packet.
            encoded->setPts(packet->pts() + (int64_t(1) << 32));
            encoded->setProperty(koav::AVPacket::KeyFrameProperty, packet->data()[0] == 'K' ? 1 : 0);
            onEncoded(nullptr, nullptr, encoded);
        }
        return result;
    }

private:
    Script *m_script;
    std::string m_accelerator;
    WholeFrameParser m_parser;
};

// The common H.265 to H.264 setup. It is returned by value, so a test can change its own copy, as
// the queue test does with maxQueuedFrames.
TranscoderOptions h264Options()
{
    TranscoderOptions options(transcoderTimeBase(), transcoderFrameRate(), TranscoderFormatNone, 1500000);
    options.decoderName = koav::CodecNameHEVC;
    options.encoderName = koav::CodecNameH264;
    return options;
}

class ScriptedTranscoderTest : public ::testing::Test
{
protected:
    // The vendor source is static and so shared by all transcoders. Without the reset, the vendor
    // chosen by one test would carry over into the next.
    void TearDown() override { Transcoder::setAdapterVendorSource(nullptr); }

    // Gives a transcoder that is set up but not opened: the caller runs init() after the vendor
    // source and the factory are in place. The factory makes a new ScriptedTranscoder for each
    // entry tried, and they all report to the one script of the fixture, so the result must not
    // outlive the fixture.
    std::unique_ptr<Transcoder> make(std::optional<quint32> vendor, TranscoderOptions options = h264Options())
    {
        // The vendor is captured by value, because the source is called after this function has
        // returned.
        Transcoder::setAdapterVendorSource([vendor] { return vendor; });
        auto transcoder = std::make_unique<Transcoder>(options);
        transcoder->setMediaTranscoderFactory(
            [this] { return std::make_unique<ScriptedTranscoder>(&script); });
        return transcoder;
    }

    Script script;
};

// ---------------------------------------------------------------- tables

TEST(TranscoderAccelerators, VendorEntryFirstSoftwareLast)
{
    const auto all = [](const std::string &) { return true; };
    const auto none = [](const std::string &) { return false; };
    using List = std::vector<std::string>;
    // The vendor's own entry comes first, then the general one, then software. An unknown or
    // missing vendor only loses the first entry. The availability check filters the hardware names
    // but not the last entry, so the list is never empty: in the last row cuda passes, dxva2 is
    // taken out and software stays.
    const struct
    {
        std::optional<quint32> vendor;
        std::function<bool(const std::string &)> available;
        List expected;
    } cases[] = {
        {Intel, all, {"qsv", "dxva2", ""}},
        {0x10DE, all, {"cuda", "dxva2", ""}},
        {0x1002, all, {"amf", "dxva2", ""}},
        {0x1234, all, {"dxva2", ""}},
        {std::nullopt, all, {"dxva2", ""}},
        {Intel, none, {""}},
        {0x10DE, [](const std::string &n) { return n == "cuda"; }, {"cuda", ""}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(transcoderAccelerators(c.vendor, c.available), c.expected) << (c.vendor ? *c.vendor : 0u);
    }
}

TEST(TranscoderAccelerators, OnlyDeviceTypesOfThisFFmpegBuild)
{
    EXPECT_FALSE(transcoderAcceleratorAvailable(""));
    EXPECT_FALSE(transcoderAcceleratorAvailable("nosuch"));
#ifndef _WIN32
    // DXVA2 (and AMF, which decodes through it) exist only on Windows.
    EXPECT_FALSE(transcoderAcceleratorAvailable("dxva2"));
    EXPECT_FALSE(transcoderAcceleratorAvailable("amf"));
#endif
}

// The rate does not simply grow with the picture. 3840x2160 gets 8388608, but the larger 4096x2160
// gets only 1500000, while an empty picture gets the same rate as 640x480.
TEST(SimpleBitrateProvider, RateByPictureSize)
{
    const struct
    {
        int width, height;
        int64_t bitrate;
    } cases[] = {
        {640, 480, 819200},    {854, 480, 1228800},   {1280, 720, 1536000},  {1920, 1080, 4194304},
        {2048, 1080, 4194304}, {3840, 2160, 8388608}, {4096, 2160, 1500000}, {0, 0, 819200},
    };
    SimpleBitrateProvider provider;
    for (const auto &c : cases) {
        EXPECT_EQ(provider.bitrate({c.width, c.height}), c.bitrate) << c.width << "x" << c.height;
    }
    // The rates are a fixed table: an attempt to change one is answered with an error code.
    EXPECT_EQ(provider.updateBitrate({1, 1}, 5).code, koav::ErrorCode::NotSupported);
    EXPECT_EQ(SimpleBitrateProvider::instance(), SimpleBitrateProvider::instance());
}

TEST(TimestampUnwrapper, MonotonicAcrossWrapAndClockReset)
{
    // The first number is the step used when the real one cannot be, the second the longest step
    // that is kept. At 90000 ticks a second these are one frame at 30 frames a second and 10
    // seconds.
    TimestampUnwrapper timeline(3000, 900000);
    const quint32 top = 0xFFFFFFFFu;
    // One running sequence, so the order of the rows matters: each output is the one before it
    // plus a step. From 500003000 to 500903000 is exactly 900000 and is kept; the next step is
    // 900001, one too many, and counts as 3000.
    const struct
    {
        quint32 in;
        qint64 out;
    } steps[] = {
        {top - 5999, 0},     // first frame: time 0
        {top - 2999, 3000},  //
        {0, 6000},           // 2^32 wrap: +3000 as usual
        {3000, 9000},        //
        {2999, 12000},       // one tick back (T - 1): one frame on, never negative
        {2999, 15000},       // no step at all
        {500000000, 18000},  // the device restarted its clock
        {500003000, 21000},  //
        {500903000, 921000}, // a 10 s gap is kept
        {501803001, 924000}, // beyond 10 s is a jump
    };
    for (const auto &s : steps) {
        EXPECT_EQ(timeline.next(s.in), s.out) << s.in;
    }
}

// ---------------------------------------------------------------- scripted

TEST_F(ScriptedTranscoderTest, InitTriesEntriesInOrderAndFailsWhenNoneOpens)
{
    // Asks for the accelerators of this FFmpeg build instead of naming them, so the test holds
    // whichever of them the build has.
    const std::vector<std::string> list = transcoderAccelerators(Intel, transcoderAcceleratorAvailable);
    script.initResult = [](const std::string &name) {
        return name.empty() ? koav::ErrorCode::success()
                            : koav::ErrorCode(koav::ErrorCode::OperationNotPermitted);
    };
    auto transcoder = make(Intel);
    ASSERT_TRUE(transcoder->init());
    EXPECT_EQ(script.openedNames(), list);
    // Failed entries count as attempts, so the number equals the length of the list when only the
    // last one opens.
    EXPECT_EQ(transcoder->attempts(), int(list.size()));

    // A script of its own keeps the records of the first transcoder out of this part. It is
    // declared before the transcoder that uses it and so is destroyed after it.
    Script failing;
    failing.initResult = [](const std::string &) {
        return koav::ErrorCode(koav::ErrorCode::DecoderNotSupported);
    };
    Transcoder::setAdapterVendorSource(nullptr);
    Transcoder dead(h264Options());
    dead.setMediaTranscoderFactory([&failing] { return std::make_unique<ScriptedTranscoder>(&failing); });
    // Has to be in place before init(), which logs the warning looked for below.
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_FALSE(dead.init());
    EXPECT_TRUE(warnings.messages().join('\n').contains("Failed to create trancoder"));
    // Frames are dropped at once: nothing queues on a thread that never runs.
    for (int i = 0; i < 100; ++i) {
        // The first frame is a key frame, so the frames cannot have been dropped merely for want
        // of one: the failed init is the reason.
        dead.transcode(frameOf(i == 0, quint32(i * 3000), "K"));
    }
    EXPECT_EQ(dead.queuedFrames(), 0);
}

TEST_F(ScriptedTranscoderTest, RepeatedFailuresOfAnyCodeFallBackToTheNextEntry)
{
    // ENOSYS from every packet, as a hardware decoder that opens but cannot
    // decode answers: code 17, not one of the "codec" codes.
    script.transcodeResult = [](const std::string &name, int) {
        return name.empty() ? koav::ErrorCode::success() : koav::ErrorCode(koav::ErrorCode::UnknownError);
    };
    auto transcoder = make(Intel);
    ASSERT_TRUE(transcoder->init());
    ASSERT_EQ(script.openedNames(), std::vector<std::string>{"qsv"});

    transcoder->transcode(frameOf(true, 0, "K0"));
    transcoder->transcode(frameOf(false, 3000, "P1"));
    // Two failures in a row are enough to move on. The next entry is opened on another thread, so
    // the test has to wait for it.
    ASSERT_EVENTUALLY(script.openedNames().size() == 2, 5000);
    EXPECT_EQ(script.openedNames().back(), "");
    // The new decoder starts at a key frame: P2 never reaches it.
    transcoder->transcode(frameOf(false, 6000, "P2"));
    transcoder->transcode(frameOf(true, 9000, "K3"));
    ASSERT_EVENTUALLY(transcoder->queuedFrames() == 0, 5000);
    const auto seen = script.seenPackets();
    // K0 and P1 went to the first entry and failed, K3 went to the second. P2 arrived after the
    // re-open and was dropped. Had the time line started again, K3 would have a pts of 0.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].accelerator, "");
    EXPECT_EQ(seen[2].payload, "K3");
    EXPECT_EQ(seen[2].pts, 9000) << "a re-open keeps the time line";
}

TEST_F(ScriptedTranscoderTest, SingleFailuresBetweenSuccessesKeepThePath)
{
    // Odd indexes fail, so five of the ten packets do, but never two in a row. Only failures that
    // follow each other lead to a fall-back.
    script.transcodeResult = [](const std::string &, int index) {
        return index % 2 ? koav::ErrorCode(koav::ErrorCode::DecoderNotSupported) : koav::ErrorCode::success();
    };
    auto transcoder = make(Intel);
    ASSERT_TRUE(transcoder->init());
    for (int i = 0; i < 10; ++i) {
        transcoder->transcode(frameOf(i == 0, quint32(i * 3000), "F"));
    }
    ASSERT_EVENTUALLY(transcoder->queuedFrames() == 0, 5000);
    EXPECT_EQ(script.openedNames(), std::vector<std::string>{"qsv"});
    // Ten seen packets also show that a single failure does not make the transcoder wait for a new
    // key frame.
    EXPECT_EQ(script.seenPackets().size(), 10u);
}

TEST_F(ScriptedTranscoderTest, SoftwareHasNothingToFallBackTo)
{
    script.transcodeResult = [](const std::string &, int) {
        return koav::ErrorCode(koav::ErrorCode::DecoderNotSupported);
    };
    auto transcoder = make(std::nullopt);
    ASSERT_TRUE(transcoder->init());
    // Six failures in a row, well past the two that cause a fall-back elsewhere. Only the first
    // frame is a key frame, so the other five show that failures here do not hold back the frames
    // after them.
    for (int i = 0; i < 6; ++i) {
        transcoder->transcode(frameOf(i == 0, quint32(i * 3000), "F"));
    }
    ASSERT_EVENTUALLY(transcoder->queuedFrames() == 0, 5000);
    EXPECT_EQ(script.openedNames(), std::vector<std::string>{""});
    EXPECT_EQ(script.seenPackets().size(), 6u) << "the stream goes on";
}

TEST_F(ScriptedTranscoderTest, QueueIsBoundedAndSkipsToTheNextKeyFrame)
{
    TranscoderOptions options = h264Options();
    options.maxQueuedFrames = 5;
    // Set while no transcoder exists yet, so no lock is needed, and the very first packet is
    // already held.
    script.blocked = true;
    auto transcoder = make(std::nullopt, options);
    ASSERT_TRUE(transcoder->init());

    transcoder->transcode(frameOf(true, 0, "K0")); // taken by the event thread, which blocks
    for (int i = 1; i <= 10; ++i) {
        transcoder->transcode(frameOf(false, quint32(i * 3000), "P" + QByteArray::number(i)));
    }
    // The frame being worked on still counts: K0 and P1 to P4 make five.
    EXPECT_EQ(transcoder->queuedFrames(), 5);
    EXPECT_EQ(transcoder->skippedFrames(), 1) << "P5 found the queue full; P6-P10 waited for a key frame";
    transcoder->transcode(frameOf(true, 33000, "K11")); // still full
    // The count goes up once for each frame that finds the queue full, key frame or not. K11 is
    // lost too, so the wait for a key frame goes on and P12 is dropped as well.
    EXPECT_EQ(transcoder->skippedFrames(), 2);

    script.release();
    ASSERT_EVENTUALLY(transcoder->queuedFrames() == 0, 5000);
    transcoder->transcode(frameOf(false, 36000, "P12")); // still waiting for a key frame
    transcoder->transcode(frameOf(true, 39000, "K13"));
    transcoder->transcode(frameOf(false, 42000, "P14"));
    ASSERT_EVENTUALLY(transcoder->queuedFrames() == 0, 5000);

    QList<QByteArray> payloads;
    for (const auto &s : script.seenPackets()) {
        payloads.append(s.payload);
    }
    // The decoder sees unbroken runs that each start at a key frame. P12 without K11 before it
    // would refer to pictures the decoder never had.
    EXPECT_EQ(payloads, (QList<QByteArray>{"K0", "P1", "P2", "P3", "P4", "K13", "P14"}));
}

TEST_F(ScriptedTranscoderTest, WaitsForAKeyFrameAndKeepsOneTimeLineAcrossTheWrap)
{
    auto transcoder = make(std::nullopt);
    ASSERT_TRUE(transcoder->init());
    QList<QByteArray> packets;
    QList<koav::AVPacket::Ptr> encoded;
    QObject::connect(transcoder.get(), &Transcoder::packet, transcoder.get(),
                     [&packets](const QByteArray &p) { packets.append(p); });
    QObject::connect(transcoder.get(), &Transcoder::encodedPacket, transcoder.get(),
                     [&encoded](const koav::AVPacket::Ptr &p) { encoded.append(p); });

    // This is 4294961296, so that adding 6000 gives exactly 2^32, which is 0 in 32 bits.
    const quint32 start = 0xFFFFFFFFu - 5999;
    transcoder->transcode(frameOf(false, start - 3000, "Pbefore")); // dropped: no key frame yet
    transcoder->transcode(frameOf(true, start, "K"));
    transcoder->transcode(frameOf(false, start + 3000, "P"));
    transcoder->transcode(frameOf(false, start + 6000, "P")); // wrapped to 0
    transcoder->transcode(frameOf(false, start + 9000, "P"));
    transcoder->transcode(frameOf(false, start + 8999, "P")); // one tick back
    transcoder->transcode(frameOf(false, 123456789, "P"));    // device clock reset
    ASSERT_EVENTUALLY(encoded.size() == 6, 5000);

    std::vector<int64_t> times;
    for (const auto &s : script.seenPackets()) {
        times.push_back(s.pts);
    }
    // The line starts at the first frame let through: had the dropped frame counted, K would be at
    // 3000. The tick back and the clock reset each count as one normal step of 3000.
    EXPECT_EQ(times, (std::vector<int64_t>{0, 3000, 6000, 9000, 12000, 15000}));

    // Format "none": every encoded packet also comes as a frame packet whose
    // timestamp is the low 32 bits of the pts.
    ASSERT_EQ(packets.size(), 6);
    for (int i = 0; i < 6; ++i) {
        TransmissibleAVFrame frame;
        ASSERT_TRUE(TransmissibleAVFrame::fromPacket(packets[i], &frame));
        EXPECT_EQ(frame.isKeyFrame(), i == 0);
        // The scripted transcoder moved each pts up by 2^32. Cutting it to 32 bits takes that away
        // again, so the timestamp equals the time the packet went in with.
        EXPECT_EQ(frame.timestamp(), quint32(times[size_t(i)]));
        EXPECT_EQ(frame.reserved(), 0u);
        EXPECT_EQ(QByteArray(frame.payload(), frame.payloadSize()),
                  QByteArray(reinterpret_cast<const char *>(encoded[i]->data()), encoded[i]->size()));
    }
}

// ---------------------------------------------------------------- log

TEST(FFmpegLog, WarningsReachTheProgramsLogInfoDoesNot)
{
    Transcoder transcoder(h264Options()); // routes FFmpeg's log
    QtLogCapture warnings(QtWarningMsg, true);
    av_log(nullptr, AV_LOG_INFO, "informational line\n");
    // No line end yet, so this text is held until the next call completes it, and the two come out
    // as one message.
    av_log(nullptr, AV_LOG_WARNING, "first half ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_ERROR, "an error\n");
    EXPECT_EQ(warnings.messages(),
              (QStringList{"Media.FFmpeg: first half second half", "Media.FFmpeg: an error"}));
}

// ---------------------------------------------------------------- real

std::vector<uint8_t> nalTypes(const uint8_t *data, int size)
{
    std::vector<uint8_t> types;
    // The bound keeps data[i + 3] inside the buffer. Fewer than four bytes give an empty list.
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            types.push_back(data[i + 3] & 0x1F);
            // Together with the loop's own step this moves past the start code, to the header
            // byte.
            i += 2;
        }
    }
    return types;
}

TEST(SoftwareTranscoder, HevcToH264WithParameterSetsInBandAndOutOfBand)
{
    Transcoder::setAdapterVendorSource(nullptr);
    koavtest::ClipSpec spec;
    spec.frames = 75;
    const koavtest::Clip clip = koavtest::makeClip(spec);
    // The loops below take units by frame number, so there must be exactly one for each frame.
    ASSERT_EQ(int(clip.units.size()), spec.frames);

    Transcoder transcoder(h264Options());
    ASSERT_TRUE(transcoder.init());
    QList<koav::AVPacket::Ptr> packets;
    QList<koav::AVStream> streams;
    QObject::connect(&transcoder, &Transcoder::encodedPacket, &transcoder,
                     [&packets](const koav::AVPacket::Ptr &p) { packets.append(p); });
    QObject::connect(&transcoder, &Transcoder::encoderStreamChanged, &transcoder,
                     [&streams](const koav::AVStream &s) { streams.append(s); });

    // Two frames from the middle of a GOP first: nothing comes of them.
    for (int i = 31; i <= 32; ++i) {
        transcoder.transcode(
            frameOf(false, quint32(i * 3000), QByteArray::fromStdString(clip.units[size_t(i)])));
    }
    for (int i = 0; i < spec.frames; ++i) {
        const bool key = i % spec.gop == 0;
        const QByteArray unit = QByteArray::fromStdString(clip.units[size_t(i)]);
        // At the pace of a live source, not faster than the transcoder goes.
        ASSERT_EVENTUALLY(transcoder.queuedFrames() < 5, 10000);
        // Starts at 1000000 instead of 0, so the pts values checked below show that the output
        // begins at 0 whatever the source clock says.
        transcoder.transcode(frameOf(key, quint32(1000000 + i * 3000), unit));
    }
    // The decoder and the parser hold a few frames back: no drain in a live stream.
    ASSERT_EVENTUALLY(packets.size() >= spec.frames - 20 && transcoder.queuedFrames() == 0, 30000);
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].name(), "h264");
    EXPECT_EQ(streams[0].timeBase(), koav::Rational(1, 90000));
    // A plain pointer into the stream description. The streams list keeps it alive until the end
    // of the test.
    auto *parameters = static_cast<koav::FFMpegCodecParameters *>(streams[0].codecParameters().get());
    ASSERT_NE(parameters, nullptr);
    EXPECT_GT(parameters->nativeParameters()->extradata_size, 0) << "global header for FLV";
    EXPECT_EQ(parameters->nativeParameters()->width, spec.width);

    for (int i = 0; i < packets.size(); ++i) {
        const auto &p = packets[i];
        const bool key = p->property(koav::AVPacket::KeyFrameProperty) != 0;
        EXPECT_EQ(key, i % 30 == 0) << "packet " << i << ": 30 frames from one key frame to the next";
        // Packets come in the order they are shown, with no gap and no reordering.
        EXPECT_EQ(p->pts(), int64_t(i) * 3000) << "packet " << i;
        if (key) {
            const auto types = nalTypes(p->data(), p->size());
            // Type 7 is the sequence parameter set. With it in each key frame a receiver can start
            // there without the stream description.
            EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "SPS in band, packet " << i;
        }
    }

    // The packets decode, from the stream description's parameters.
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    // Copies the extradata into the context. This must come before avcodec_open2, which reads it.
    avcodec_parameters_to_context(decoder, parameters->nativeParameters());
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVFrame *picture = av_frame_alloc();
    int decoded = 0;
    // Takes all pictures that are ready. The loop ends when the decoder wants more input or, after
    // the flush, has no more to give.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, picture) == 0) {
            EXPECT_EQ(picture->width, spec.width);
            ++decoded;
        }
    };
    for (const auto &p : packets) {
        ASSERT_EQ(avcodec_send_packet(decoder, static_cast<koav::FFmpegAVPacket *>(p.get())->nativePacket()),
                  0);
        // Emptying the decoder after each packet leaves it room for the next; otherwise
        // avcodec_send_packet could refuse it with EAGAIN.
        receive();
    }
    // A null packet tells the decoder that the input has ended, so it gives out the pictures it
    // still holds. Without this the count below could fall short.
    avcodec_send_packet(decoder, nullptr);
    receive();
    EXPECT_EQ(decoded, packets.size());
    av_frame_free(&picture);
    avcodec_free_context(&decoder);
}

} // namespace
