// Device streams end to end against the cloud simulator, through the
// program's own watchers and device protocols: subscribers open and close a
// device's MAVLink and a camera channel's video at the cloud, packets arrive
// in order on their topics, and a refusal or a drop by the cloud removes the
// topic and unsubscribes every consumer with TopicRemoved, after which a
// consumer that subscribes again gets the stream back.
#include "StreamsPeer.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkVideoDataProvider.h"
#include "broker.h"
#include "npm_peer.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

constexpr int WaitMs = 15000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");
const QByteArray Alice3 = QByteArrayLiteral("T-DEMO-ALICE-0000003");
constexpr uchar VideoFormat = 7;

const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}, {"channel": 1, "state": 129}]},
    {"cid": "T-DEMO-ALICE-0000003", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}]}
  ],
  "dataStreams": {"mavlinkHz": 100, "videoFormat": 7}
})";

QList<QByteArray> captureFrames()
{
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/mavlink-capture.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> out;
    const QJsonArray list =
        QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("downlink")).toArray();
    for (const QJsonValue &v : list) {
        out.append(QByteArray::fromHex(v.toObject().value(QStringLiteral("hex")).toString().toLatin1()));
    }
    return out;
}

// The RTP packets of the simulator's camera capture.
QList<QByteArray> capturePackets()
{
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/h265-rtp-capture.bin"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray data = f.readAll();
    QList<QByteArray> out;
    for (int pos = 0; pos + 2 <= data.size();) {
        const int n = (uchar(data.at(pos)) << 8) | uchar(data.at(pos + 1));
        out.append(data.mid(pos + 2, n));
        pos += 2 + n;
    }
    return out;
}

// A MAVLink frame without its sequence byte and checksum, which the
// simulator renumbers as a device does.
QByteArray withoutNumbering(const QByteArray &frame)
{
    QByteArray f = frame;
    if (f.isEmpty()) {
        return f;
    }
    const bool v2 = uchar(f.at(0)) == 0xFD;
    f[v2 ? 4 : 2] = 0;
    return f.left(f.size() - 2);
}

// Frames of the first MAVLink test, for node-mavlink's judgement.
QList<QByteArray> &judged()
{
    static QList<QByteArray> frames;
    return frames;
}

int sequenceOf(const QByteArray &frame)
{
    return uchar(frame.at(uchar(frame.at(0)) == 0xFD ? 4 : 2));
}

// One consumer of a topic, as a relay is: subscribes, asks for a quality
// when subscribed (video), keeps what it receives, and lets its subscriber
// go when it is unsubscribed.
class Consumer : public QObject
{
    Q_OBJECT
public:
    template<typename Protocol> Consumer(Protocol *protocol, const Topic &topic, int quality = 0)
    {
        // Connected before it is handed over: the video broker lives in
        // another thread and may add it at once.
        subscriber = new Subscriber;
        connect(subscriber, &Subscriber::message, this, [this](const Message &m) { messages.append(m); });
        connect(subscriber, &Subscriber::subscribed, this, [this, quality] {
            subscribed = true;
            if (quality) {
                subscriber->setTopicAttribute(VideoQualityAttribute, quality, true);
            }
        });
        connect(subscriber, &Subscriber::unsubscribed, this, [this](int reason) {
            reasons.append(reason);
            subscriber->deleteLater();
        });
        // Which thread the broker delivers in.
        connect(
            subscriber, &Subscriber::message, this,
            [this](const Message &) { deliveredIn = QThread::currentThread(); }, Qt::DirectConnection);
        if (!protocol->subscribe(topic, subscriber)) {
            delete subscriber;
        }
    }
    void leave()
    {
        if (subscriber) {
            subscriber->unsubscribe();
        }
    }

    QPointer<Subscriber> subscriber;
    QList<Message> messages;
    QList<int> reasons;
    bool subscribed = false;
    std::atomic<QThread *> deliveredIn{nullptr};
};

class DeviceStreamsPeer : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            events = new QSignalSpy(sim, &CloudSimulator::eventReceived);
        }
    }
    static void TearDownTestSuite()
    {
        delete events;
        events = nullptr;
        stopStreams();
    }

    void SetUp() override
    {
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        // Events of earlier tests may still be on their way: this test
        // looks at those the simulator numbered after this point only.
        baseSeq = sim->status().value(QStringLiteral("lastSeq")).toInt();
    }
    void TearDown() override
    {
        // A test's faults end with it.
        EXPECT_TRUE(sim->resetFaults());
    }

    // The simulator's "stream" events since the test began, as
    // "what stream cid[/channel][ quality]".
    static QStringList streamEvents()
    {
        QStringList out;
        for (const QList<QVariant> &args : qAsConst(*events)) {
            const QJsonObject e = args.at(0).toJsonObject();
            if (e.value(QStringLiteral("event")).toString() != QLatin1String("stream") ||
                e.value(QStringLiteral("seq")).toInt() <= baseSeq) {
                continue;
            }
            QString line = e.value(QStringLiteral("what")).toString() + QLatin1Char(' ') +
                           e.value(QStringLiteral("stream")).toString() + QLatin1Char(' ') +
                           e.value(QStringLiteral("cid")).toString();
            if (e.contains(QStringLiteral("channel"))) {
                line += QLatin1Char('/') + QString::number(e.value(QStringLiteral("channel")).toInt());
            }
            if (e.contains(QStringLiteral("quality"))) {
                line += QLatin1Char(' ') + QString::number(e.value(QStringLiteral("quality")).toInt());
            }
            out.append(line);
        }
        return out;
    }

    friend QSignalSpy *peerEvents();
    friend int frameCount(quint16 messageId);
    static inline QSignalSpy *events = nullptr;
    static inline int baseSeq = 0;
};

// ---- MAVLink ----------------------------------------------------------------------------------------

TEST_F(DeviceStreamsPeer, MavlinkFirstSubscriberOpensPacketsInOrderLastClosesIt)
{
    const QList<QByteArray> capture = captureFrames();
    ASSERT_EQ(capture.size(), 28);
    QSignalSpy states(mavlink, &DeviceMavlinkProtocol::messageChannelStateChanged);
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    QSignalSpy throughGui(user->velkLinkDataTransmissionManagerInstance(),
                          &VELKLinkDataTransmissionManager::mavlinkDataReceived);

    Consumer first(mavlink, Topic(Alice1, 0));
    ASSERT_TRUE(first.subscriber);
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("open mavlink T-DEMO-ALICE-0000001")), WaitMs);

    // Three loops of the capture, numbered by the device's running count.
    const int wanted = 3 * capture.size();
    ASSERT_EVENTUALLY(first.messages.size() >= wanted, WaitMs);
    int start = -1;
    for (int k = 0; k < capture.size() && start < 0; ++k) {
        if (withoutNumbering(capture.at(k)) == withoutNumbering(first.messages.at(0).data())) {
            start = k;
        }
    }
    ASSERT_GE(start, 0) << "first packet is no frame of the capture";
    for (int i = 0; i < capture.size(); ++i) {
        judged().append(first.messages.at(i).data());
    }
    for (int i = 0; i < wanted; ++i) {
        const Message &m = first.messages.at(i);
        ASSERT_EQ(m.topic(), Topic(Alice1, 0));
        ASSERT_EQ(m.timestamp(), 0);
        ASSERT_EQ(withoutNumbering(m.data()), withoutNumbering(capture.at((start + i) % capture.size())))
            << "packet " << i;
        if (i > 0) {
            ASSERT_EQ(sequenceOf(m.data()), (sequenceOf(first.messages.at(i - 1).data()) + 1) & 0xFF)
                << "packet " << i << " out of sequence";
        }
    }
    ASSERT_EVENTUALLY(!states.isEmpty(), WaitMs);
    EXPECT_EQ(states.last().at(1).value<DeviceMavlinkProtocol::MavlinkChannelState>(),
              DeviceMavlinkProtocol::ChannelTransmiting);
    // Sequenced and published in the cloud library's UDP link thread, where
    // the datagrams are opened: none of them passed through the GUI thread,
    // which hears only the channel's state.
    QThread *linkThread = user->velkLinkMavlinkDataProviderInstance()->linkThread();
    EXPECT_EQ(first.deliveredIn.load(), linkThread);
    EXPECT_EQ(static_cast<CloudDeviceMavlinkProtocol *>(mavlink)->broker()->thread(), linkThread);
    EXPECT_TRUE(VELKLinkMavlinkDataProvider::isTaken());
    EXPECT_EQ(throughGui.count(), 0);

    // A second consumer opens nothing more and hears the running state.
    states.clear();
    Consumer second(mavlink, Topic(Alice1, 0));
    ASSERT_EVENTUALLY(second.messages.size() >= 5, WaitMs);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first().at(0).value<DeviceMavlinkProtocol::MavlinkChannel>().deviceID, Alice1);
    EXPECT_EQ(states.first().at(1).value<DeviceMavlinkProtocol::MavlinkChannelState>(),
              DeviceMavlinkProtocol::ChannelTransmiting);

    // Leaving: only the last one closes the stream at the cloud.
    first.leave();
    ASSERT_EVENTUALLY(first.reasons == QList<int>{Subscriber::None}, WaitMs);
    const int received = second.messages.size();
    ASSERT_EVENTUALLY(second.messages.size() > received + 5, WaitMs) << "the stream went on for the second";
    second.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    ASSERT_EVENTUALLY_EQ(
        streamEvents(),
        (QStringList{"open mavlink T-DEMO-ALICE-0000001", "close mavlink T-DEMO-ALICE-0000001"}), WaitMs);
    ASSERT_EVENTUALLY(mavlinkWatcher->record(WatchKey(Alice1, 0)).cid().isEmpty(), WaitMs);
}

// node-mavlink reads the packets as a consumer got them: checksums (made
// again by the simulator's renumbering) and one running sequence.
TEST_F(DeviceStreamsPeer, NodeMavlinkAcceptsThePacketsConsumersGet)
{
    if (judged().isEmpty()) {
        GTEST_SKIP() << "no packets from the MAVLink test";
    }
    QTemporaryDir work;
    QString why;
    if (!kestrow_test::installNpmPeer(
            QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
            {QStringLiteral("package.json"), QStringLiteral("package-lock.json"), QStringLiteral("judge.js")},
            work, &why)) {
        GTEST_SKIP() << qPrintable(why);
    }
    QStringList args{work.filePath(QStringLiteral("judge.js"))};
    for (const QByteArray &frame : judged()) {
        args.append(QString::fromLatin1(frame.toHex()));
    }
    QProcess judge;
    judge.start(QStandardPaths::findExecutable(QStringLiteral("node")), args);
    ASSERT_TRUE(kestrow_test::waitForFinished(judge, 30000));
    EXPECT_EQ(judge.exitCode(), 0) << "frames refused: " << judge.exitCode();
    const QList<QByteArray> lines = judge.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), judged().size());
    int previous = -1;
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const int seq = o.value(QStringLiteral("seq")).toInt();
        if (previous >= 0) {
            EXPECT_EQ(seq, (previous + 1) & 0xFF) << line.constData();
        }
        previous = seq;
    }
}

// A device whose numbering repeats its bytes: the simulator replays its
// capture numbered as captured, so every 28 frames the same bytes come
// again under the same numbers, as from a component that restarts after 28
// packets. At 20 frames a second each comes round after 1.4 s, far later
// than a copy made on the way: every loop reaches the consumer whole.
TEST_F(DeviceStreamsPeer, MavlinkThatRepeatsItsBytesNumberForNumberPassesWhole)
{
    const QList<QByteArray> capture = captureFrames();
    ASSERT_EQ(capture.size(), 28);
    const auto configure = [](const QJsonObject &set) {
        return sim->command(QStringLiteral("data_config"), {{QStringLiteral("set"), set}})
            .value(QStringLiteral("ok"))
            .toBool();
    };
    ASSERT_TRUE(configure(
        {{QStringLiteral("mavlinkSequence"), QStringLiteral("capture")}, {QStringLiteral("mavlinkHz"), 20}}));
    const auto restore = qScopeGuard([&] {
        configure({{QStringLiteral("mavlinkSequence"), QStringLiteral("continuous")},
                   {QStringLiteral("mavlinkHz"), 100}});
    });

    Consumer consumer(mavlink, Topic(Alice1, 0));
    ASSERT_TRUE(consumer.subscriber);
    // The first packet may find the sequencer where an earlier stream of
    // the device left it; from the first one through, three loops whole.
    const int wanted = 3 * capture.size();
    const bool arrived = kestrow_test::waitFor([&] { return consumer.messages.size() > wanted; }, WaitMs);
    consumer.leave();
    ASSERT_TRUE(arrived) << consumer.messages.size() << " packets in " << WaitMs << " ms";
    const int start = capture.indexOf(consumer.messages.at(0).data());
    ASSERT_GE(start, 0) << "first packet is no frame of the capture";
    for (int i = 0; i < wanted; ++i) {
        ASSERT_EQ(consumer.messages.at(i).data(), capture.at((start + i) % capture.size())) << "packet " << i;
    }
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// A device's autopilot that first counts every packet it sends (100 a
// second), then replays a capture byte for byte in loops, each packet under
// the number it was captured with, the first loop from the capture's
// middle: wherever the count stood when the loops began, 240 packets of
// the loops in a row reach the consumer whole, in order. A loop every
// 0.9 s: its packets are new each time, not copies.
TEST_F(DeviceStreamsPeer, MavlinkLoopingAfterAContinuousCountPassesWhole)
{
    const QList<QByteArray> capture = captureFrames();
    ASSERT_EQ(capture.size(), 28);
    constexpr int Wanted = 240;
    const auto configure = [](const QJsonObject &set) {
        return sim->command(QStringLiteral("data_config"), {{QStringLiteral("set"), set}})
            .value(QStringLiteral("ok"))
            .toBool();
    };
    const auto position = [](const QJsonObject &where) {
        QJsonObject args = where;
        args.insert(QStringLiteral("cid"), QString::fromLatin1(Alice1));
        return sim->command(QStringLiteral("mavlink_sequence"), args).value(QStringLiteral("ok")).toBool();
    };
    const auto restore = qScopeGuard([&] {
        configure({{QStringLiteral("mavlinkSequence"), QStringLiteral("continuous")},
                   {QStringLiteral("mavlinkHz"), 100}});
    });
    // The count far from the capture's numbers: its 0..27 come after it
    // ahead, behind or given up, as the loops go round.
    ASSERT_TRUE(position({{QStringLiteral("next"), 40}}));

    Consumer consumer(mavlink, Topic(Alice1, 0));
    ASSERT_TRUE(consumer.subscriber);
    ASSERT_EVENTUALLY(consumer.messages.size() >= 100, WaitMs);
    ASSERT_TRUE(position({{QStringLiteral("frame"), 5}}));
    ASSERT_TRUE(configure(
        {{QStringLiteral("mavlinkSequence"), QStringLiteral("capture")}, {QStringLiteral("mavlinkHz"), 30}}));

    // The first packet as captured, and the loops from there on.
    const auto firstOfLoops = [&]() -> int {
        for (int i = 0; i < consumer.messages.size(); ++i) {
            if (capture.contains(consumer.messages.at(i).data())) {
                return i;
            }
        }
        return -1;
    };
    const bool arrived = kestrow_test::waitFor(
        [&] { return firstOfLoops() >= 0 && consumer.messages.size() >= firstOfLoops() + Wanted; },
        3 * WaitMs);
    consumer.leave();
    ASSERT_TRUE(arrived) << consumer.messages.size() << " packets";
    const int first = firstOfLoops();
    const int start = capture.indexOf(consumer.messages.at(first).data());
    for (int i = 0; i < Wanted; ++i) {
        ASSERT_EQ(consumer.messages.at(first + i).data(), capture.at((start + i) % capture.size()))
            << "packet " << i << " of the loops";
    }
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// At 1,000 packets a second the 8-bit number comes round every 256 ms.
// The cloud's path delivers every datagram twice, the copy 300 ms after
// the first, when its number has been used again since: no copy reaches
// the consumer, nothing passes behind a later packet, and each packet the
// device sent arrives once. The packets are counted from one start on both
// sides: the end of an earlier stream of the device may still be on its way
// through the link when the simulator's counter is read, so the consumer
// subscribes behind a fence, a datagram of another device that the
// simulator sends right after that reading and the link hands on after
// them.
TEST_F(DeviceStreamsPeer, MavlinkCopiesHeldUpLongerThanTheNumbersTurnAreLeftOut)
{
    const auto configure = [](const QJsonObject &set) {
        return sim->command(QStringLiteral("data_config"), {{QStringLiteral("set"), set}})
            .value(QStringLiteral("ok"))
            .toBool();
    };
    const auto restore = qScopeGuard([&] { configure({{QStringLiteral("mavlinkHz"), 100}}); });
    const auto sentSoFar = [] {
        return sim->command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QStringLiteral("mavlink_sent"))
            .toInt();
    };
    // The device's own stream nearly still: the flood is what it sends.
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 0.1}}));
    ASSERT_TRUE(sim->setFaults({{"stream_duplicate", 100}, {"stream_duplicate_delay_ms", 300}}));
    VELKLinkMavlinkDataProvider *provider =
        VELKCloud::instance()->velkLinkUserInstance()->velkLinkMavlinkDataProviderInstance();
    ASSERT_TRUE(provider);
    QObject inThisThread;
    bool fenced = false;
    QObject::connect(provider, &VELKLinkMavlinkDataProvider::mavlinkDataReceived, &inThisThread,
                     [&fenced](const QByteArray &cid) { fenced = fenced || cid == Alice3; });
    const int sentBefore = sentSoFar();
    const QByteArray frame = captureFrames().value(0);
    const QByteArray fence =
        QByteArray(8, '\0') + Alice3 + char(frame.size() >> 8) + char(frame.size() & 0xFF) + frame;
    ASSERT_EQ(
        sim->command(QStringLiteral("push"), {{QStringLiteral("id"), 0x80C0},
                                              {QStringLiteral("link"), QStringLiteral("udp")},
                                              {QStringLiteral("body"), QString::fromLatin1(fence.toHex())}})
            .value(QStringLiteral("sent"))
            .toArray()
            .size(),
        1);
    ASSERT_EVENTUALLY(fenced, WaitMs);
    Consumer consumer(mavlink, Topic(Alice1, 0));
    ASSERT_TRUE(consumer.subscriber);
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("open mavlink T-DEMO-ALICE-0000001")), WaitMs);
    const QJsonObject flood =
        sim->command(QStringLiteral("mavlink_flood"), {{QStringLiteral("cid"), QString::fromLatin1(Alice1)},
                                                       {QStringLiteral("rate"), 1000},
                                                       {QStringLiteral("seconds"), 2},
                                                       {QStringLiteral("tickMs"), 1}});
    ASSERT_EQ(flood.value(QStringLiteral("sessions")).toInt(), 1);
    // Its 2,000 frames, however late a busy machine lets it send its last.
    ASSERT_EVENTUALLY(sentSoFar() >= sentBefore + 2000, 3 * WaitMs);
    sim->command(QStringLiteral("mavlink_flood_stop"));
    // The flood is out; its last copies go 300 ms later. The stream at 100
    // a second again: 50 of its packets after this point come after them.
    const int deliveredAtTheEnd = consumer.messages.size();
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 100}}));
    ASSERT_EVENTUALLY(consumer.messages.size() >= deliveredAtTheEnd + 50, WaitMs);
    consumer.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    const int sent = sentSoFar() - sentBefore;

    int backwards = 0;
    for (int i = 1; i < consumer.messages.size(); ++i) {
        const quint8 step = quint8(sequenceOf(consumer.messages.at(i).data()) -
                                   sequenceOf(consumer.messages.at(i - 1).data()));
        backwards += step == 0 || step > 128;
    }
    qInfo() << consumer.messages.size() << "packets passed on of" << sent
            << "sent, each sent twice, the copy 300 ms late;" << backwards << "behind a later one or twice";
    EXPECT_EQ(backwards, 0) << "packets passed on behind a later one, or twice";
    EXPECT_LE(consumer.messages.size(), sent) << "copies passed on";
    EXPECT_GE(consumer.messages.size(), sent * 9 / 10) << "packets lost";
}

QSignalSpy *peerEvents()
{
    return DeviceStreamsPeer::events;
}

// ---- video ----------------------------------------------------------------------------------------------

QSignalSpy *peerEvents();

// The simulator rewrites an RTP packet's sequence number and time stamp as
// it loops; the rest is the capture's.
bool sameRtpPacket(const QByteArray &got, const QByteArray &captured)
{
    return got.size() == captured.size() && got.size() >= 12 && got.left(2) == captured.left(2) &&
           got.mid(8) == captured.mid(8);
}

int frameCount(quint16 messageId)
{
    int n = 0;
    for (const QList<QVariant> &args : qAsConst(*peerEvents())) {
        const QJsonObject e = args.at(0).toJsonObject();
        n += e.value(QStringLiteral("event")).toString() == QLatin1String("frame") &&
             e.value(QStringLiteral("id")).toInt() == messageId &&
             e.value(QStringLiteral("seq")).toInt() > DeviceStreamsPeer::baseSeq;
    }
    return n;
}

TEST_F(DeviceStreamsPeer, VideoOpensOnTheQualityAttributeInTheVideoThreadAndClosesAfterTheLast)
{
    const QList<QByteArray> capture = capturePackets();
    ASSERT_EQ(capture.size(), 134);
    QSignalSpy udpIn(cloud, &VELKCloud::udpMessageReceived);
    QSignalSpy states(video, &DeviceVideoProtocol::videoChannelStateChanged);

    // A subscriber alone opens nothing.
    Consumer idle(video, Topic(Alice1, 0));
    ASSERT_EVENTUALLY(idle.subscribed, WaitMs);

    Consumer viewer(video, Topic(Alice1, 0), 0x83);
    ASSERT_EVENTUALLY(streamEvents().size() >= 1, WaitMs);
    EXPECT_EQ(streamEvents(), QStringList{"open video T-DEMO-ALICE-0000001/0 131"})
        << "the first open is the viewer's";
    ASSERT_EVENTUALLY(viewer.messages.size() >= 100, WaitMs);

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int previousSeq = -1, gaps = 0;
    for (const Message &m : qAsConst(viewer.messages)) {
        ASSERT_EQ(m.topic(), Topic(Alice1, 0));
        ASSERT_EQ(m.property(koq::broker::CloudDeviceVideoFormatProperty).value<quint8>(), VideoFormat);
        ASSERT_GT(m.timestamp(), now - 60000) << "the cloud's time stamp";
        ASSERT_LE(m.timestamp(), now + 1000);
        const QByteArray p = m.data();
        ASSERT_TRUE(std::any_of(capture.begin(), capture.end(), [&](const QByteArray &c) {
            return sameRtpPacket(p, c);
        })) << "not a packet of the capture";
        const int seq = (uchar(p.at(2)) << 8) | uchar(p.at(3));
        gaps += previousSeq >= 0 && seq != ((previousSeq + 1) & 0xFFFF);
        previousSeq = seq;
    }
    EXPECT_EQ(gaps, 0) << "raw RTP packets in order";
    EXPECT_GE(idle.messages.size(), 50) << "every subscriber of the topic gets the stream";

    // Published where the library emits them, in the video data thread, and
    // kept off the GUI thread's UDP frames.
    EXPECT_EQ(viewer.deliveredIn.load(), user->velkLinkVideoDataProviderInstance());
    for (const QList<QVariant> &args : qAsConst(udpIn)) {
        ASSERT_NE(VELKLinkMessageBase::messageIdOf(args.at(0).toByteArray()), 0x80C1);
    }
    ASSERT_EVENTUALLY(!states.isEmpty(), WaitMs);
    EXPECT_EQ(states.last().at(1).value<DeviceVideoProtocol::ChannelState>(),
              DeviceVideoProtocol::ChannelTransmiting);

    // Another quality; the same one again only when forced.
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x84, true);
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("quality video T-DEMO-ALICE-0000001/0 132")),
                      WaitMs);
    ASSERT_EVENTUALLY(!videoWatcher->record(WatchKey(Alice1, 0)).cid().isEmpty() &&
                          videoWatcher->transmissionState(WatchKey(Alice1, 0)) == 1,
                      WaitMs);
    const int requests = frameCount(0x00C6);
    idle.subscriber->setTopicAttribute(VideoQualityAttribute, 0x84);
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x84, true);
    ASSERT_EVENTUALLY(frameCount(0x00C6) == requests + 1, WaitMs) << "only the forced one is sent";

    // Quality 1: the stream stops, the topic stays.
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 1, true);
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("close video T-DEMO-ALICE-0000001/0 1")),
                      WaitMs);
    EXPECT_TRUE(viewer.reasons.isEmpty());
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x83, true);
    ASSERT_EVENTUALLY(streamEvents().count(QStringLiteral("open video T-DEMO-ALICE-0000001/0 131")) == 2,
                      WaitMs);

    // Leaving: the last one closes the channel at the cloud.
    viewer.leave();
    ASSERT_EVENTUALLY(viewer.reasons == QList<int>{Subscriber::None}, WaitMs);
    ASSERT_FALSE(cloudStreamsIdle());
    idle.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    ASSERT_EVENTUALLY_EQ(streamEvents().last(), QStringLiteral("close video T-DEMO-ALICE-0000001/0 0"),
                         WaitMs);
    ASSERT_EVENTUALLY(videoWatcher->record(WatchKey(Alice1, 0)).cid().isEmpty(), WaitMs);
}

// The answers name the camera channel, so the watcher keeps a record per
// channel: a device's second camera opens and closes on its own.
TEST_F(DeviceStreamsPeer, SecondCameraOfADeviceOpensAndClosesWithoutTouchingTheFirst)
{
    Consumer first(video, Topic(Alice1, 0), 0x83);
    Consumer second(video, Topic(Alice1, 1), 0x82);
    ASSERT_EVENTUALLY(first.messages.size() >= 20 && second.messages.size() >= 20, WaitMs);
    ASSERT_EVENTUALLY(streamEvents().size() == 2, WaitMs);
    EXPECT_TRUE(streamEvents().contains(QStringLiteral("open video T-DEMO-ALICE-0000001/0 131")));
    EXPECT_TRUE(streamEvents().contains(QStringLiteral("open video T-DEMO-ALICE-0000001/1 130")));
    EXPECT_EQ(videoWatcher->record(WatchKey(Alice1, 1)).quality(), 0x82);
    EXPECT_EQ(videoWatcher->record(WatchKey(Alice1, 0)).quality(), 0x83);

    second.leave();
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("close video T-DEMO-ALICE-0000001/1 0")),
                      WaitMs);
    const int received = first.messages.size();
    ASSERT_EVENTUALLY(first.messages.size() > received + 30, WaitMs) << "channel 0 goes on";
    const QJsonArray videos =
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray();
    ASSERT_EQ(videos.size(), 1);
    EXPECT_EQ(videos.at(0).toObject().value(QStringLiteral("channel")).toInt(), 0);
    first.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// The cloud's path delivers some datagrams twice: each packet reaches the
// topic once. A channel opened again at once numbers its packets as the
// first opening did (the simulator's camera starts its capture afresh, as a
// device's may): they are packets of a new stream, not copies.
TEST_F(DeviceStreamsPeer, VideoCopiesLeftOutAndAStreamOpenedAgainPlaysFromItsStart)
{
    ASSERT_TRUE(sim->setFaults({{"stream_duplicate", 20}}));
    const auto seqOf = [](const Message &m) { return (uchar(m.data().at(2)) << 8) | uchar(m.data().at(3)); };
    Consumer viewer(video, Topic(Alice1, 0), 0x83);
    ASSERT_EVENTUALLY(viewer.messages.size() >= 10, WaitMs);
    const int first = seqOf(viewer.messages.first());
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 1, true);
    ASSERT_EVENTUALLY(streamEvents().contains(QStringLiteral("close video T-DEMO-ALICE-0000001/0 1")),
                      WaitMs);
    viewer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x83, true);
    ASSERT_EVENTUALLY(streamEvents().count(QStringLiteral("open video T-DEMO-ALICE-0000001/0 131")) == 2,
                      WaitMs);

    // The new stream, from its first packet on.
    const auto again = [&] {
        for (int i = 1; i < viewer.messages.size(); ++i) {
            if (seqOf(viewer.messages.at(i)) == first) {
                return i;
            }
        }
        return -1;
    };
    ASSERT_EVENTUALLY(again() > 0 && viewer.messages.size() >= again() + 10, WaitMs)
        << "the stream opened again did not start over: " << viewer.messages.size() << " packets";
    ASSERT_EQ(viewer.messages.at(again()).data(), viewer.messages.first().data()) << "numbered as before";
    int repeated = 0;
    for (int i = 1; i < viewer.messages.size(); ++i) {
        repeated += viewer.messages.at(i).data() == viewer.messages.at(i - 1).data();
    }
    EXPECT_EQ(repeated, 0) << "copies published";
    viewer.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

// ---- refusals and drops -------------------------------------------------------------------------------

TEST_F(DeviceStreamsPeer, MavlinkRefusalRemovesTheTopicForEveryConsumerUntilTheyComeBack)
{
    ASSERT_TRUE(
        sim->command(QStringLiteral("refuse_stream"), {{QStringLiteral("cid"), QString::fromLatin1(Alice3)}})
            .value(QStringLiteral("ok"))
            .toBool());
    QSignalSpy states(mavlink, &DeviceMavlinkProtocol::messageChannelStateChanged);
    Consumer a(mavlink, Topic(Alice3, 0));
    Consumer b(mavlink, Topic(Alice3, 0));
    ASSERT_EVENTUALLY(a.reasons.size() == 1 && b.reasons.size() == 1, WaitMs);
    EXPECT_EQ(a.reasons, QList<int>{Subscriber::TopicRemoved});
    EXPECT_EQ(b.reasons, QList<int>{Subscriber::TopicRemoved});
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last().at(1).value<DeviceMavlinkProtocol::MavlinkChannelState>(),
              DeviceMavlinkProtocol::ChannelClosed);
    ASSERT_EVENTUALLY_EQ(streamEvents(), QStringList{"refused mavlink T-DEMO-ALICE-0000003"}, WaitMs);
    // The removal's stop request is answered and leaves no record behind.
    ASSERT_EVENTUALLY(mavlinkWatcher->record(WatchKey(Alice3, 0)).cid().isEmpty() && !a.subscriber, WaitMs);

    // The device is back: a consumer that subscribes again gets its stream.
    sim->command(QStringLiteral("refuse_stream"),
                 {{QStringLiteral("cid"), QString::fromLatin1(Alice3)}, {QStringLiteral("clear"), true}});
    Consumer again(mavlink, Topic(Alice3, 0));
    ASSERT_EVENTUALLY(again.messages.size() >= 10, WaitMs);
    again.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(DeviceStreamsPeer, VideoRefusalRemovesTheTopicForEveryConsumer)
{
    ASSERT_TRUE(
        sim->command(QStringLiteral("refuse_stream"), {{QStringLiteral("cid"), QString::fromLatin1(Alice3)},
                                                       {QStringLiteral("channel"), 0},
                                                       {QStringLiteral("result"), 5},
                                                       {QStringLiteral("times"), 1}})
            .value(QStringLiteral("ok"))
            .toBool());
    QSignalSpy states(video, &DeviceVideoProtocol::videoChannelStateChanged);
    Consumer viewer(video, Topic(Alice3, 0), 0x83);
    Consumer relay(video, Topic(Alice3, 0), 0x83);
    ASSERT_EVENTUALLY(viewer.reasons.size() == 1 && relay.reasons.size() == 1, WaitMs);
    EXPECT_EQ(viewer.reasons, QList<int>{Subscriber::TopicRemoved});
    EXPECT_EQ(relay.reasons, QList<int>{Subscriber::TopicRemoved});
    ASSERT_EVENTUALLY(!states.isEmpty(), WaitMs);
    const auto channel = states.last().at(0).value<DeviceVideoProtocol::Channel>();
    EXPECT_EQ(channel.deviceID, Alice3);
    EXPECT_EQ(channel.channel, 0);
    EXPECT_EQ(states.last().at(1).value<DeviceVideoProtocol::ChannelState>(),
              DeviceVideoProtocol::ChannelClosed);
    ASSERT_EVENTUALLY(streamEvents().value(0) == QStringLiteral("refused video T-DEMO-ALICE-0000003/0 131"),
                      WaitMs)
        << streamEvents().join(QStringLiteral(", ")).toStdString();
    ASSERT_EVENTUALLY(videoWatcher->record(WatchKey(Alice3, 0)).cid().isEmpty(), WaitMs);

    // The refusal was for one open: subscribing again opens the channel.
    Consumer again(video, Topic(Alice3, 0), 0x83);
    ASSERT_EVENTUALLY(again.messages.size() >= 20, WaitMs);
    again.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(DeviceStreamsPeer, ChannelDroppedMidStreamRemovesItsTopic)
{
    Consumer kept(video, Topic(Alice1, 0), 0x83);
    Consumer dropped(video, Topic(Alice1, 1), 0x83);
    ASSERT_EVENTUALLY(kept.messages.size() >= 10 && dropped.messages.size() >= 10, WaitMs);
    ASSERT_TRUE(
        sim->command(QStringLiteral("drop_stream"),
                     {{QStringLiteral("cid"), QString::fromLatin1(Alice1)}, {QStringLiteral("channel"), 1}})
            .value(QStringLiteral("ok"))
            .toBool());
    ASSERT_EVENTUALLY(dropped.reasons == QList<int>{Subscriber::TopicRemoved}, WaitMs);
    EXPECT_TRUE(kept.reasons.isEmpty());
    const int received = kept.messages.size();
    ASSERT_EVENTUALLY(kept.messages.size() > received + 20, WaitMs) << "the other channel goes on";
    kept.leave();
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(DeviceStreamsPeer, WatchersCloseEveryStreamAtShutdown)
{
    Consumer telemetry(mavlink, Topic(Alice1, 0));
    Consumer camera(video, Topic(Alice1, 0), 0x83);
    ASSERT_EVENTUALLY(telemetry.messages.size() >= 5 && camera.messages.size() >= 5, WaitMs);
    QSignalSpy mavlinkClosed(mavlinkWatcher, &TransmissionWatcher::closed);
    QSignalSpy videoClosed(videoWatcher, &TransmissionWatcher::closed);
    mavlinkWatcher->close();
    videoWatcher->close();
    ASSERT_EVENTUALLY(mavlinkClosed.count() == 1 && videoClosed.count() == 1, WaitMs);
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    EXPECT_FALSE(mavlinkWatcher->watch(WatchRequest(Alice1, 0, WatchRequest::MavlinkData, 1, 0)));
}

} // namespace

#include "DeviceStreamsPeerTest.moc"
