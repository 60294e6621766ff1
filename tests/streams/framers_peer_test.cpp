// The video framers end to end against the cloud simulator, through the
// program's watchers, the video device protocol and the framer singletons
// in the cloud library's video data thread:
//  - the H.265 framer's frames decode (ffmpeg, framemd5) to the pictures of
//    the simulator's camera capture;
//  - the H.264 framer's packets decode, alone and muxed into FLV with the
//    stream description a late consumer receives;
//  - the MPEG-TS framer's bytes after "update_format" are read by ffprobe;
//  - a channel the cloud drops comes back to the consumers that stayed.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "DeviceVideoH264MpegTSFramer.h"
#include "StreamsPeer.h"
#include "VELKLinkVideoDataProvider.h"
#include "stretched_wait.h"
#include "transmissibleavframe.h"

#include "sim_video_capture.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

constexpr int WaitMs = 20000;
// Must equal the terminal's cid in the data below, as the tests build their topics from it.
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

// The tests use channels 0, 1, 1 and 2. Channel 1 serves two of them, which is one reason each
// test waits for the cloud's streams to go idle before it ends.
const char *DataFile = R"({
  "appKey": "QZ8FE6MQ8JG4B8IB5FYO",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}, {"channel": 1, "state": 129}, {"channel": 2, "state": 129}]}
  ]
})";

// ---------------------------------------------------------------- peers

QString tool(const char *name)
{
    // Empty when the tool is not on the PATH; SetUp skips the test in that case.
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs a tool; its standard output, or a null array on failure.
QByteArray run(const QString &program, const QStringList &args, QString *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    // On a timeout or a crash `errors` is not written, so the caller's string keeps its old
    // content.
    if (!kestrow_test::waitForFinished(p, 120000) || p.exitStatus() != QProcess::NormalExit) {
        return QByteArray();
    }
    // Taken before the exit code is looked at, so a tool that fails still leaves its messages for
    // the assertion.
    if (errors) {
        *errors = QString::fromUtf8(p.readAllStandardError());
    }
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The pictures' MD5s of an H.265 elementary stream, in order (ffmpeg framemd5).
QStringList pictureDigests(const QString &path)
{
    // If ffmpeg fails, the list is empty, and the callers' size checks catch that.
    QStringList digests;
    const QByteArray out =
        run(tool("ffmpeg"), {"-v", "error", "-f", "hevc", "-i", path, "-f", "framemd5", "-"});
    for (const QByteArray &line : out.split('\n')) {
        // Lines with '#' are framemd5's header. In the others the hash is the last column: "0, 3,
        // 3, 1, 1382400, 5f2a" yields "5f2a".
        if (!line.isEmpty() && !line.startsWith('#')) {
            digests.append(QString::fromLatin1(line.split(',').last().trimmed()));
        }
    }
    return digests;
}

struct Probe
{
    QString errors;
    int frames = -1;
};

Probe probe(const QString &path, const char *format)
{
    Probe result;
    const QByteArray out =
        run(tool("ffprobe"),
            {"-v", "error", "-f", format, "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", path},
            &result.errors);
    // Only the first line counts, since ffprobe can print the number once per section, as for an
    // MPEG-TS program and its stream. Empty or unreadable output becomes 0, not -1.
    result.frames = out.split('\n').first().toInt();
    return result;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as failure. The file is closed when `f` goes out of scope, so a tool
    // started afterwards reads all of it.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ---------------------------------------------------------------- consumer

// A consumer of a framer, as a viewer or relay is: its subscriber is
// connected before it is handed to the framer's broker in the video thread.
class Consumer : public QObject
{
public:
    Consumer(DeviceVideoProtocol *source, const Topic &topic, int quality = 0x83)
    {
        // Connecting first matters because the video thread may deliver as soon as `subscribe` is
        // called; a later connection could miss the join or the first messages.
        subscriber = new Subscriber;
        connect(subscriber, &Subscriber::message, this, [this](const Message &m) { messages.append(m); });
        // A direct connection runs in the thread that emits, so this records the framer's thread.
        // The other handlers use the default connection, which queues across threads and keeps the
        // lists in the test's thread.
        connect(
            subscriber, &Subscriber::message, this,
            [this](const Message &) { deliveredIn = QThread::currentThread(); }, Qt::DirectConnection);
        connect(subscriber, &Subscriber::subscribed, this, [this, quality] {
            subscribed = true;
            subscriber->setTopicAttribute(VideoQualityAttribute, quality, true);
        });
        // Once the deferred deletion has run, the QPointer reads null and a further `leave` does
        // nothing.
        connect(subscriber, &Subscriber::unsubscribed, this, [this](int reason) {
            reasons.append(reason);
            subscriber->deleteLater();
        });
        connect(source, &DeviceVideoProtocol::videoChannelStateChanged, this,
                [this, topic](DeviceVideoProtocol::Channel c, DeviceVideoProtocol::ChannelState s) {
                    // The framer is shared by the whole suite and signals for all its channels, so
                    // states of other topics are dropped here.
                    if (c.deviceID == topic.name() && c.channel == topic.kind()) {
                        states.append(s);
                    }
                });
        // A refused subscriber still belongs to this object. Deleting it also clears the QPointer.
        if (!source->subscribe(topic, subscriber)) {
            delete subscriber;
        }
    }
    ~Consumer() override { leave(); }
    // Tests call this themselves so that they can wait for the streams to stop; the destructor
    // calls it again for tests that end early on a failed assertion.
    void leave()
    {
        if (subscriber) {
            subscriber->unsubscribe();
        }
    }

    QPointer<Subscriber> subscriber;
    QList<Message> messages;
    QList<int> reasons;
    QList<DeviceVideoProtocol::ChannelState> states;
    bool subscribed = false;
    // Atomic because the video thread writes it while the test's thread reads it.
    std::atomic<QThread *> deliveredIn{nullptr};
};

// ---------------------------------------------------------------- fixture

class FramersPeer : public StreamsPeer
{
protected:
    // The instances are fetched only after the framers have been started. If the simulator did not
    // start, the pointers stay null.
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            // As the program does, right after the device protocols.
            startDeviceVideoFramers();
            h265 = CloudDeviceVideoH265Framer::instance();
            h264 = DeviceVideoH264Framer::instance();
            ts = DeviceVideoH264MpegTSFramer::instance();
        }
    }
    static void TearDownTestSuite() { stopStreams(); }

    void SetUp() override
    {
        // The skip returns from SetUp, so no sign-in is made when a tool is missing.
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty()) {
            GTEST_SKIP() << "ffmpeg/ffprobe not installed (package ffmpeg)";
        }
        signIn();
    }

    static inline DeviceVideoFramer *h265 = nullptr;
    static inline DeviceVideoH264Framer *h264 = nullptr;
    static inline DeviceVideoH264MpegTSFramer *ts = nullptr;
};

// Joins the payloads of all received frames into one elementary stream, decodes it, and compares
// its pictures with those of the capture, which the simulator plays in a loop.
TEST_F(FramersPeer, H265FramesDecodeToTheCapturesPictures)
{
    QTemporaryDir work;
    const QString referencePath = work.filePath("capture.hevc");
    ASSERT_TRUE(writeFile(referencePath, simcapture::elementaryStream()));
    const QStringList reference = pictureDigests(referencePath);
    ASSERT_GE(reference.size(), 30);

    // With a capture of 30 pictures the test waits for 70 frames, so the comparison crosses the
    // loop's seam at least twice.
    Consumer viewer(h265, Topic(Alice1, 0));
    // Two loops of the capture and more.
    const int wanted = reference.size() * 2 + 10;
    ASSERT_EVENTUALLY(viewer.messages.size() >= wanted, WaitMs);
    EXPECT_EQ(viewer.deliveredIn.load(), user->velkLinkVideoDataProviderInstance())
        << "the framer works in the video data thread";

    QByteArray stream;
    quint32 previous = 0;
    for (int i = 0; i < viewer.messages.size(); ++i) {
        const Message &m = viewer.messages[i];
        TransmissibleAVFrame frame;
        ASSERT_TRUE(TransmissibleAVFrame::fromPacket(m.constData(), &frame)) << i;
        EXPECT_EQ(m.timestamp(), qint64(frame.timestamp()));
        if (i == 0) {
            EXPECT_TRUE(frame.isKeyFrame()) << "nothing before the first key frame";
        } else {
            // RTP video time runs at 90 kHz, so 30 fps gives 90000 / 30 = 3000 per frame. The
            // unsigned subtraction also holds across the wrap: from 4294966296 to 2000 is still
            // 3000.
            EXPECT_EQ(frame.timestamp() - previous, 3000u) << "frame " << i << ": 30 fps, none lost";
        }
        previous = frame.timestamp();
        stream.append(frame.payload(), frame.payloadSize());
    }
    const QString outPath = work.filePath("framer.hevc");
    ASSERT_TRUE(writeFile(outPath, stream));
    const QStringList decoded = pictureDigests(outPath);
    // One picture fewer than the frames received is tolerated.
    ASSERT_GE(decoded.size(), viewer.messages.size() - 1);
    // The viewer may join anywhere in the loop, so the first decoded picture fixes the offset.
    // With 30 pictures and a start of 20, picture 15 is compared with reference (20 + 15) % 30 =
    // 5. `indexOf` takes the first match, so a digest that occurs twice in the capture could give
    // a wrong offset.
    const int start = reference.indexOf(decoded.first());
    ASSERT_GE(start, 0) << "the first picture is none of the capture's";
    for (int i = 0; i < decoded.size(); ++i) {
        ASSERT_EQ(decoded[i], reference[(start + i) % reference.size()]) << "picture " << i;
    }
    viewer.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// The relay joins before the encoder exists and the second consumer after it has produced packets.
// This difference decides which of them is sent a stream description.
TEST_F(FramersPeer, H264PacketsDecodeAloneAndInFlv)
{
    QTemporaryDir work;
    Consumer relay(h264, Topic(Alice1, 1));
    ASSERT_EVENTUALLY(relay.messages.size() >= 40, WaitMs);
    // An RTMP relay that joins now learns the stream from its first message.
    Consumer rtmp(h264, Topic(Alice1, 1));
    ASSERT_EVENTUALLY(rtmp.messages.size() >= 40, WaitMs);

    QByteArray annexB;
    int keys = 0;
    for (const Message &m : qAsConst(relay.messages)) {
        // The payload is empty because the packet travels as an object attached to the message.
        EXPECT_TRUE(m.constData().isEmpty());
        EXPECT_TRUE(m.property(koq::broker::VideoIsTranscodedProperty).toBool());
        const koav::AVPacket::Ptr packet = transcodedPacketOf(m);
        ASSERT_TRUE(packet);
        // The comparison adds 1 for a key frame and 0 otherwise.
        keys += packet->property(koav::AVPacket::KeyFrameProperty) != 0;
        annexB.append(reinterpret_cast<const char *>(packet->data()), packet->size());
    }
    EXPECT_GE(keys, 1);
    ASSERT_TRUE(writeFile(work.filePath("relay.h264"), annexB));
    const Probe alone = probe(work.filePath("relay.h264"), "h264");
    EXPECT_EQ(alone.errors, QString());
    // Each message has to carry exactly one picture for the counts to match.
    EXPECT_EQ(alone.frames, relay.messages.size());

    // The description reaches the joining consumer alone, soon after it
    // joined (a packet on its way may come first).
    koav::AVStream stream;
    int described = 0;
    // Stops at the description and leaves it in `stream`. If one packet came first, `described` is
    // 1 and the packets to mux begin at index 2. The limit of 5 stays well inside the 40 messages
    // already received.
    while (described < 5 && !avStreamOf(rtmp.messages[described], stream)) {
        ++described;
    }
    ASSERT_LT(described, 5) << "no stream description for the late consumer";
    for (const Message &m : qAsConst(relay.messages)) {
        koav::AVStream other;
        EXPECT_FALSE(avStreamOf(m, other)) << "the first consumer joined before the encoder came up";
    }
    // FLV as the RTMP relay writes it: the sequence header from the
    // description, then the packets from a key frame on.
    QByteArray flv;
    // The muxer is built from the received description alone, which shows that a late consumer
    // needs nothing else to open the container.
    koav::AVFormatStreamOptions options;
    options.formatName = "flv";
    options.addStream(stream);
    koav::ErrorCode error;
    // The handler appends to `flv` by reference, so `flv` has to be declared before the muxer and
    // outlive it.
    std::unique_ptr<koav::AVFormatStream> muxer(stream.formatStreamCreator()(
        options, new koav::AVFormatStreamFuncHandler([&flv](uint8_t *data, int32_t size) {
            flv.append(reinterpret_cast<const char *>(data), size);
            return size;
        }),
        error));
    ASSERT_TRUE(muxer && error.ok()) << error.message;
    ASSERT_TRUE(muxer->writeHeader().ok());
    // This local hides the fixture's `started`.
    bool started = false;
    int written = 0;
    for (int i = described + 1; i < rtmp.messages.size(); ++i) {
        const koav::AVPacket::Ptr packet = transcodedPacketOf(rtmp.messages[i]);
        ASSERT_TRUE(packet);
        // Packets before the first key frame refer to pictures the file would not contain, so they
        // are left out. With 40 messages and the key frame at index 12, 28 packets are written,
        // and ffprobe must count the same 28.
        started = started || packet->property(koav::AVPacket::KeyFrameProperty) != 0;
        if (started) {
            ASSERT_TRUE(muxer->writePacket(packet).ok());
            ++written;
        }
    }
    ASSERT_GT(written, 0);
    ASSERT_TRUE(writeFile(work.filePath("rtmp.flv"), flv));
    const Probe inFlv = probe(work.filePath("rtmp.flv"), "flv");
    EXPECT_EQ(inFlv.errors, QString());
    EXPECT_EQ(inFlv.frames, written);

    relay.leave();
    rtmp.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// Takes the marker off the front and probes the remaining messages, joined in order, as one
// transport stream.
TEST_F(FramersPeer, MpegTsBytesAfterUpdateFormatAreReadByFfprobe)
{
    QTemporaryDir work;
    Consumer tcp(ts, Topic(Alice1, 2));
    ASSERT_EVENTUALLY(tcp.messages.size() >= 60, WaitMs);
    ASSERT_TRUE(koq::broker::isUpdateFormatMarker(tcp.messages[0].constData()))
        << "the container starts with the marker";
    QByteArray bytes;
    for (int i = 1; i < tcp.messages.size(); ++i) {
        // A second marker would mean that a new container had begun, and the joined bytes would no
        // longer be one stream.
        ASSERT_FALSE(koq::broker::isUpdateFormatMarker(tcp.messages[i].constData()));
        // Transport stream packets are 188 bytes long, so each message must hold whole ones; 1316
        // bytes, for example, are 7 packets.
        EXPECT_EQ(tcp.messages[i].constData().size() % 188, 0);
        bytes += tcp.messages[i].constData();
    }
    ASSERT_TRUE(writeFile(work.filePath("tcp.ts"), bytes));
    const Probe result = probe(work.filePath("tcp.ts"), "mpegts");
    EXPECT_EQ(result.errors, QString());
    // Only a lower bound, as messages are not matched one to one with pictures here.
    EXPECT_GE(result.frames, 50);
    tcp.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(FramersPeer, ConsumersThatStayGetTheChannelBackAfterTheCloudDroppedIt)
{
    // Runs in the framer's own thread and waits for it, so the delays are in force before the
    // viewer subscribes. A blocking queued call deadlocks if the caller is already in that thread.
    // The framer is a singleton, so the new delays also hold for tests that run later.
    QMetaObject::invokeMethod(
        h265, [] { h265->setResubscribeDelays(200, 1000); }, Qt::BlockingQueuedConnection);
    Consumer viewer(h265, Topic(Alice1, 1));
    ASSERT_EVENTUALLY(viewer.messages.size() >= 10, WaitMs);

    ASSERT_TRUE(
        sim->command(QStringLiteral("drop_stream"),
                     {{QStringLiteral("cid"), QString::fromLatin1(Alice1)}, {QStringLiteral("channel"), 1}})
            .value(QStringLiteral("ok"))
            .toBool());
    ASSERT_EVENTUALLY(viewer.states.contains(DeviceVideoProtocol::ChannelClosed), WaitMs);
    // Counted once the close has been seen, so index `before` is the first frame after it. This
    // relies on frames from before the drop being delivered ahead of the close.
    const int before = viewer.messages.size();
    // The framer follows the channel again and asks for the viewer's quality.
    ASSERT_EVENTUALLY(viewer.messages.size() >= before + 30, WaitMs);
    // A reason is recorded only when the subscriber is unsubscribed, so an empty list shows that
    // the same subscription outlived the drop.
    EXPECT_TRUE(viewer.reasons.isEmpty()) << "the viewer stayed subscribed";
    TransmissibleAVFrame first;
    ASSERT_TRUE(TransmissibleAVFrame::fromPacket(viewer.messages[before].constData(), &first));
    EXPECT_TRUE(first.isKeyFrame()) << "the stream starts again at a key frame";

    viewer.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

} // namespace
