// The data-transmission manager and the video data thread without a server:
// frames are fed in through the facade's signals (as the links deliver
// them), requests are read off the manager's send signals.
#include "qt_wait.h"
#include "qt_log_capture.h"
#include "cloud_frames.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkVideoDataProvider.h"

#include "qt_printers.h"

#include <QMutex>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// One facade per process, on a configuration that resolves no host: the
// links stay down, which is all these tests need.
VELKCloud *facade()
{
    // The lambda runs once, on the first call, so the configuration and the link timings are set
    // before instance() is first asked for here. Later calls return the same facade, which means
    // that a language or timing changed by one test stays in force for the next unless it is put
    // back.
    static VELKCloud *cloud = [] {
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO");
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 3600 * 1000;
        VELKCloud::setLinkTimings(timings);
        return VELKCloud::instance();
    }();
    return cloud;
}

// Exactly 20 bytes, the width of the CID field in a body. A shorter CID has to be padded with zero
// bytes to that width, as the tests with shortCid do, or the fields after it would shift.
const QByteArray Cid = QByteArrayLiteral("TRML-DEMO-A-00000001");
const QByteArray Stamp = hex("0000018c5a1b2c3d");

// Lays out a body as 8 bytes of stamp, 20 bytes of CID, then the message's own fields, so `rest`
// starts at offset 28. The Requests test cuts outgoing bodies at the same offsets.
QByteArray body(const QByteArray &rest, const QByteArray &cid = Cid)
{
    return Stamp + cid + rest;
}

// Each test gets its own manager on the shared facade. Deleting it in TearDown ends its
// connections, so a frame emitted by a later test is not also handled by a manager left from an
// earlier one.
class DataTransmissionManager : public ::testing::Test
{
protected:
    void SetUp() override { manager = new VELKLinkDataTransmissionManager(nullptr, facade()); }
    void TearDown() override { delete manager; }

    VELKLinkDataTransmissionManager *manager = nullptr;
};

// Records the names of the manager's signals in emission order.
class SignalOrder : public QObject
{
    Q_OBJECT
public:
    // Connects each signal that the source's own class declares to hit(). Starting at
    // methodOffset() leaves out inherited signals such as destroyed(). hit() takes no arguments,
    // so it can be connected to a signal of whatever signature, but indexOfSlot() needs its exact
    // normalized form, "hit()".
    explicit SignalOrder(QObject *source)
    {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
        const QMetaObject *mo = source->metaObject();
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() == QMetaMethod::Signal) {
                ++connected;
                QObject::connect(source, m, this, slot);
            }
        }
    }
    QStringList names;
    // Number of signals found, not of connections that succeeded.
    int connected = 0;
public slots:
    void hit()
    {
        // sender() and senderSignalIndex() are valid only while a slot runs because of a signal,
        // so hit() must not be called directly. Source and recorder live in the same thread, so
        // the slot runs inside the emit and the names come out in emission order.
        names.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()));
    }
};

} // namespace

// Each frame is handled inside the emit itself, so the spies can be read on the next line without
// waiting. The counts add up through the test: a later expectation depends on the frames sent
// before it.
TEST_F(DataTransmissionManager, RepliesBecomeSignals)
{
    VELKCloud *cloud = facade();
    QSignalSpy watch(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged);
    QSignalSpy transmission(manager, &VELKLinkDataTransmissionManager::trmlVideoTransmissionSetChanged);
    QSignalSpy quality(manager, &VELKLinkDataTransmissionManager::videoQualityChanged);
    QSignalSpy qualityFailed(manager, &VELKLinkDataTransmissionManager::changedVideoQualityFailed);
    QSignalSpy autoRecording(manager, &VELKLinkDataTransmissionManager::trmlAutoRecordingSetChanged);
    QSignalSpy recording(manager, &VELKLinkDataTransmissionManager::trmlRecordingSetChanged);
    QSignalSpy recordingStatus(manager, &VELKLinkDataTransmissionManager::recordingStatusChanged);
    QSignalSpy camera(manager, &VELKLinkDataTransmissionManager::cameraStatusChanged);

    // 0x80C1 with 0x80 (no key of its own) counts as success with the fallback text.
    emit cloud->tcpMessageReceived(frame(0x80C1, body(hex("0180"))));
    ASSERT_EQ(watch.count(), 1);
    EXPECT_EQ(watch.at(0).at(0).toBool(), true);
    EXPECT_EQ(watch.at(0).at(1).toString(), VELKLinkCommonInterface::watchTrmlDataResultDescription(0x80));
    EXPECT_EQ(watch.at(0).at(2).toByteArray(), Cid);
    EXPECT_EQ(watch.at(0).at(3).toBool(), true);

    // 0x80C6 success: the transmission result, then the quality.
    emit cloud->tcpMessageReceived(frame(0x80C6, body(hex("02018481"))));
    // The fields 02 01 84 81 come out as argument 3 (2), argument 4 (true) and argument 5 (0x84).
    // The last byte is the result, 0x81 = 129, which selects the text in argument 1 and makes
    // argument 0 true.
    ASSERT_EQ(transmission.count(), 1);
    EXPECT_TRUE(transmission.at(0).at(0).toBool());
    EXPECT_EQ(transmission.at(0).at(1).toString(),
              VELKLinkCommonInterface::videoQualitySetResultDescription(129));
    EXPECT_EQ(transmission.at(0).at(3).value<uchar>(), 2);
    EXPECT_TRUE(transmission.at(0).at(4).toBool());
    EXPECT_EQ(transmission.at(0).at(5).value<uchar>(), 0x84);
    ASSERT_EQ(quality.count(), 1);
    EXPECT_EQ(quality.at(0).at(0).toByteArray(), Cid);
    EXPECT_EQ(quality.at(0).at(2).value<uchar>(), 0x84);
    EXPECT_EQ(qualityFailed.count(), 0);

    // 0x80C6 refusal 2: failure with the text for 2, then the failed quality.
    emit cloud->tcpMessageReceived(frame(0x80C6, body(hex("02018402"))));
    ASSERT_EQ(transmission.count(), 2);
    EXPECT_FALSE(transmission.at(1).at(0).toBool());
    EXPECT_EQ(transmission.at(1).at(1).toString(),
              VELKLinkCommonInterface::videoQualitySetResultDescription(2));
    // The refusal leaves the quality count at 1, from the success before it, and raises only the
    // failure count.
    EXPECT_EQ(quality.count(), 1);
    EXPECT_EQ(qualityFailed.count(), 1);

    // Six field bytes, 03 01 02 83 04 81. The signal carries success and text first and then the
    // five settings, so argument 2 is the first byte (3) and argument 6 the fifth (4); the result
    // byte 81 is not passed as a setting.
    emit cloud->tcpMessageReceived(frame(0x80C2, body(hex("030102830481"))));
    ASSERT_EQ(autoRecording.count(), 1);
    EXPECT_EQ(autoRecording.at(0).size(), 7); // no CID
    EXPECT_EQ(autoRecording.at(0).at(2).value<uchar>(), 3);
    EXPECT_EQ(autoRecording.at(0).at(6).value<uchar>(), 4);

    // An 8-byte big-endian number follows the result byte here: 0x3039 = 12345, expected as
    // argument 6.
    emit cloud->tcpMessageReceived(frame(0x80C7, body(hex("0101018281") + hex("0000000000003039"))));
    ASSERT_EQ(recording.count(), 1);
    EXPECT_TRUE(recording.at(0).at(0).toBool());
    EXPECT_EQ(recording.at(0).at(1).toString(), VELKLinkCommonInterface::recordingSetResultDescrption(0x81));
    EXPECT_EQ(recording.at(0).at(6).value<quint64>(), 12345u);

    // This notice shares videoQualityChanged with the successful 0x80C6 reply, so the count goes
    // from 1 to 2.
    emit cloud->tcpMessageReceived(frame(0x80C8, body(hex("0183"))));
    EXPECT_EQ(quality.count(), 2);
    emit cloud->tcpMessageReceived(frame(0x80C9, body(hex("01028203"))));
    ASSERT_EQ(recordingStatus.count(), 1);
    EXPECT_EQ(recordingStatus.at(0).at(4).value<uchar>(), 3);
    // Two message ids end in the same cameraStatusChanged signal. The first field byte becomes
    // argument 1 and the second argument 2, so 02 03 gives 2 and 3.
    emit cloud->tcpMessageReceived(frame(0x80CA, body(hex("0181"))));
    emit cloud->tcpMessageReceived(frame(0x80CB, body(hex("0203"))));
    ASSERT_EQ(camera.count(), 2);
    EXPECT_EQ(camera.at(0).at(2).value<uchar>(), 0x81);
    EXPECT_EQ(camera.at(1).at(1).value<uchar>(), 2);
    EXPECT_EQ(camera.at(1).at(2).value<uchar>(), 3);
}

TEST_F(DataTransmissionManager, TheOrderOfATransmissionReply)
{
    SignalOrder order(manager);
    // Guards the recorder: if the loop found too few signals, a missing name could pass for a
    // signal that was not emitted. A signal added to or removed from the manager changes this
    // number.
    ASSERT_EQ(order.connected, 13);
    // The two replies differ only in the result byte, 81 for success and 01 for a refusal. Both
    // announce the transmission result first, and then one of the two quality signals.
    emit facade()->tcpMessageReceived(frame(0x80C6, body(hex("01018481"))));
    emit facade()->tcpMessageReceived(frame(0x80C6, body(hex("01018401"))));
    EXPECT_EQ(order.names, QStringList({"trmlVideoTransmissionSetChanged", "videoQualityChanged",
                                        "trmlVideoTransmissionSetChanged", "changedVideoQualityFailed"}));
}

// Frames that must leave no trace.
TEST_F(DataTransmissionManager, SilentFrames)
{
    // The first case has 8 + 20 + 1 = 29 body bytes and so lacks the result byte that the accepted
    // 0x80C1 reply carries. The MAVLink case claims 0x000a = 10 bytes where 3 follow. The video
    // datagram is well formed, but it is the business of VELKLinkVideoDataProvider, and the
    // manager has to ignore it.
    const struct
    {
        const char *name;
        bool udp;
        QByteArray frame;
    } cases[] = {
        {"0x80C1 of 29 bytes", false, frame(0x80C1, body(hex("01")))},
        {"0x8085 terminal offline", false, frame(0x8085, body(hex("00c1")))},
        {"0x80C6 with a bad end marker", false, frame(0x80C6, body(hex("01018481"))).left(47) + "X"},
        {"unknown id", false, frame(0x80B0, body(hex("0181")))},
        {"video datagram", true, frame(0x80C1, body(hex("01010004") + "abcd"), 0xCA12)},
        {"MAVLink datagram with a wrong length word", true, frame(0x80C0, body(hex("000a") + "abc"), 0xCA12)},
        {"heartbeat datagram", true, frame(0x8082, Stamp, 0xCA12)},
        {"too short", true, hex("ca12000c")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case starts with an empty list, so a signal is charged to the
        // frame that caused it.
        SignalOrder order(manager);
        if (c.udp) {
            emit facade()->udpMessageReceived(c.frame);
        } else {
            emit facade()->tcpMessageReceived(c.frame);
        }
        EXPECT_TRUE(order.names.isEmpty()) << qPrintable(order.names.join(","));
    }
}

TEST_F(DataTransmissionManager, Datagrams)
{
    QSignalSpy mavlink(manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived);
    QSignalSpy network(manager, &VELKLinkDataTransmissionManager::trmlNetworkInfoChanged);
    // 16 characters and four zero bytes fill the 20-byte field. The signal is expected to carry
    // the CID without the padding.
    const QByteArray shortCid = QByteArrayLiteral("TRML-SHORT-00016") + QByteArray(4, '\0');
    // Each datagram has its own letter, so a lost, merged or reordered one shows up in the
    // comparison below. The length word 0009 matches the nine payload bytes.
    for (int i = 0; i < 3; ++i) {
        emit facade()->udpMessageReceived(
            frame(0x80C0, body(hex("0009") + QByteArray(9, char('a' + i)), shortCid), 0xCA12));
    }
    ASSERT_EQ(mavlink.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mavlink.at(i).at(0).toByteArray(), QByteArrayLiteral("TRML-SHORT-00016"));
        EXPECT_EQ(mavlink.at(i).at(1).toByteArray(), QByteArray(9, char('a' + i)));
    }
    // Multi-byte numbers are big-endian: 01cc is argument 6, and the last four bytes, b2c3d4e5,
    // are argument 9. The single bytes 02, 05, 01 and 0b are arguments 1 to 4, the third as a bool
    // and 0b as 11.
    emit facade()->udpMessageReceived(frame(0x80C2, body(hex("0205010b4301cc000100a1b2c3d4e5")), 0xCA12));
    ASSERT_EQ(network.count(), 1);
    const auto &n = network.at(0);
    EXPECT_EQ(n.at(0).toByteArray(), Cid);
    EXPECT_EQ(n.at(1).value<uchar>(), 2);
    EXPECT_EQ(n.at(2).value<uchar>(), 5);
    EXPECT_TRUE(n.at(3).toBool());
    EXPECT_EQ(n.at(4).value<uchar>(), 11);
    EXPECT_EQ(n.at(6).value<ushort>(), 0x01CC);
    EXPECT_EQ(n.at(9).value<uint>(), 0xB2C3D4E5u);
}

TEST_F(DataTransmissionManager, Requests)
{
    QSignalSpy tcp(manager, &VELKLinkDataTransmissionManager::sendTcpMessage);
    QSignalSpy udp(manager, &VELKLinkDataTransmissionManager::sendUdpMessage);
    QSignalSpy quality(manager, &VELKLinkDataTransmissionManager::videoQualityChanged);

    // A change reported by the video panel is only passed on as videoQualityChanged; no request
    // goes out on either link.
    manager->videoStatusChangedInVideoPannel(Cid, 1, 132);
    ASSERT_EQ(quality.count(), 1);
    EXPECT_EQ(quality.at(0).at(1).value<uchar>(), 1);
    EXPECT_EQ(quality.at(0).at(2).value<uchar>(), 132);
    EXPECT_EQ(tcp.count() + udp.count(), 0);

    manager->watchTrmlDataRequest(Cid, true);
    manager->setTrmlAutoRecording(Cid, 2, true, 1, 0x83, 4);
    manager->setTrmlVideoTransmission(Cid, 2, true, 132);
    manager->setTrmlRecording(Cid, 3, false, 2, 0x82);
    ASSERT_EQ(tcp.count(), 4);
    // The fields follow the order of the call's arguments, one byte each, with a bool as 00 or 01.
    // For example (2, true, 132) becomes 02 01 84, as 132 = 0x84. The id is that of the matching
    // reply without its top bit: 0x00C6 is answered by 0x80C6.
    const struct
    {
        quint16 id;
        QByteArray fields;
    } expected[] = {
        {0x00C1, hex("01")}, {0x00C2, hex("0201018304")}, {0x00C6, hex("020184")}, {0x00C7, hex("03000282")}};
    for (int i = 0; i < 4; ++i) {
        const QByteArray f = tcp.at(i).at(0).toByteArray();
        EXPECT_EQ(VELKLinkBytes::readU16(f, 0), 0xCA11);
        EXPECT_EQ(VELKLinkBytes::readU16(f, 4), expected[i].id);
        const QByteArray b = bodyOf(f);
        // The manager supplies the stamp itself, so the test can only require that it is not zero.
        EXPECT_NE(VELKLinkBytes::readU64(b, 0), 0u);
        EXPECT_EQ(b.mid(8, 20), Cid);
        EXPECT_EQ(b.mid(28), expected[i].fields);
    }

    // 280 bytes is the largest payload accepted. Its length word is 0x0118, that is 256 + 24, and
    // stands between the CID and the payload at offset 28.
    manager->sendMAVLink(Cid, QByteArray(280, '\x5A'));
    ASSERT_EQ(udp.count(), 1);
    const QByteArray b = bodyOf(udp.at(0).at(0).toByteArray());
    EXPECT_EQ(VELKLinkBytes::readU16(udp.at(0).at(0).toByteArray(), 4), 0x00C0);
    EXPECT_EQ(b.mid(8, 20), Cid);
    EXPECT_EQ(b.mid(28, 2), hex("0118"));
    EXPECT_EQ(b.mid(30), QByteArray(280, '\x5A'));
}

// MAVLink sizes outside 8..280 bytes are refused with a warning.
TEST_F(DataTransmissionManager, MavlinkLimits)
{
    QtLogCapture warnings(QtWarningMsg);
    QSignalSpy udp(manager, &VELKLinkDataTransmissionManager::sendUdpMessage);
    // Both edges are tried from each side: 7 and 8, 280 and 281. 70000 would not even fit in the
    // 16-bit length word.
    const struct
    {
        int size;
        bool sent;
    } cases[] = {{0, false}, {7, false}, {8, true}, {280, true}, {281, false}, {70000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // Counts are compared before and after each call, so each size is judged alone: a sent one
        // gives one datagram and no warning, a refused one gives one warning and no datagram.
        const int before = udp.count();
        const int warned = warnings.size();
        manager->sendMAVLink(Cid, QByteArray(c.size, '\x01'));
        EXPECT_EQ(udp.count() - before, c.sent ? 1 : 0);
        EXPECT_EQ(warnings.size() - warned, c.sent ? 0 : 1);
    }
    const QStringList logged = warnings.messages();
    // Has to be an ASSERT, as first() must not be called on an empty list.
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.first().contains(QStringLiteral("VELKLinkDataTransmissionManager::sendMAVLink")))
        << qPrintable(logged.first());
}

// The camera-state notice logs a line in the language of the moment.
TEST_F(DataTransmissionManager, CameraStateLogLine)
{
    QtLogCapture capture(QtInfoMsg);
    const QByteArray shortCid = QByteArrayLiteral("TRML-SHORT-00016") + QByteArray(4, '\0');
    // Expected in Chinese without a setLanguage() call here, so the test relies on the shared
    // facade being in that language when it starts.
    emit facade()->tcpMessageReceived(frame(0x80CA, body(hex("0281"), shortCid)));
    facade()->setLanguage(QLocale(QStringLiteral("en_US")));
    emit facade()->tcpMessageReceived(frame(0x80CA, body(hex("0301"), shortCid)));
    // Puts the shared facade back to Chinese for the tests that follow. The 0x80CB frame after it
    // must not log, which is why three frames give only two lines.
    facade()->setLanguage(QLocale(QStringLiteral("zh_CN")));
    emit facade()->tcpMessageReceived(frame(0x80CB, body(hex("0301"), shortCid)));
    const QStringList infos = capture.messages();
    ASSERT_EQ(infos.size(), 2) << qPrintable(infos.join(QLatin1Char('\n')));
    EXPECT_EQ(infos.at(0), QStringLiteral("设备\"TRML-SHORT-00016\"的摄像头通道\"2\"状态改变为：") +
                               VELKLinkCommonInterface::cameraStateDescription(0x81));
    EXPECT_TRUE(infos.at(1).startsWith(
        QStringLiteral("The status of camera channel \"3\" of device \"TRML-SHORT-00016\" changes to:")))
        << qPrintable(infos.at(1));
}

// ---- video data thread --------------------------------------------------------------------

namespace {

// A consumer that notes the thread it is called in, and the video bytes.
class VideoConsumer : public QObject
{
    Q_OBJECT
public:
    // Written in the video thread and read in the test's thread, hence the atomics; `data` is
    // guarded by `lock` instead.
    std::atomic<QThread *> calledIn{nullptr};
    std::atomic<int> calls{0};
    QMutex lock;
    QList<QByteArray> data;
public slots:
    void onVideo(QByteArray, uchar, uchar, QByteArray videoData, quint64)
    {
        calledIn = QThread::currentThread();
        {
            QMutexLocker locker(&lock);
            data.append(videoData);
        }
        // Counted last, after the bytes are stored, so a test that has seen the count reach n
        // finds at least n entries in `data`.
        ++calls;
    }
};

// Counts the queued calls an object receives.
class QueuedCalls : public QObject
{
public:
    std::atomic<int> count{0};
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt delivers a queued slot call or a queued invokeMethod() as a MetaCall event. Returning
        // false lets the event go on to its object, so counting does not change what happens.
        if (event->type() == QEvent::MetaCall) {
            ++count;
        }
        return false;
    }
};

} // namespace

TEST(VideoDataProvider, WhichDatagramsBecomeVideo)
{
    // Sets up the configured facade before the provider is built.
    facade();
    VELKLinkVideoDataProvider provider;
    QSignalSpy video(&provider, &VELKLinkVideoDataProvider::videoDataReceived);
    const QByteArray rtp(1000, '\x42');
    // Channel, format and a 16-bit length follow the CID, so the video bytes start at 32 and the
    // length must match what is left: 03e8 = 1000 fits, 03e9 = 1001 does not. In the network info
    // case the bytes 000b stand where that length would be, so the size check alone would accept
    // it and the message id has to decide.
    const struct
    {
        const char *name;
        QByteArray frame;
        bool emitted;
    } cases[] = {
        {"video, 1000 bytes", frame(0x80C1, body(hex("010103e8") + rtp), 0xCA12), true},
        {"video, empty", frame(0x80C1, body(hex("02070000")), 0xCA12), true},
        {"video, length word off by one", frame(0x80C1, body(hex("010103e9") + rtp), 0xCA12), false},
        {"heartbeat", frame(0x8082, Stamp, 0xCA12), false},
        {"MAVLink", frame(0x80C0, body(hex("0009") + QByteArray(9, 'm')), 0xCA12), false},
        // 43-byte body with roaming 0 and rssi 11: 32 + 11 = 43 fits the video rule.
        {"network info, rssi 11", frame(0x80C2, body(hex("0205000b4301cc000100a1b2c3d4e5")), 0xCA12), false},
        {"truncated", hex("ca12"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = video.count();
        // The thread is not started; the slot is called directly and emits in the test's own
        // thread, so the spy can be read at once.
        provider.videoReceived(c.frame);
        EXPECT_EQ(video.count() - before, c.emitted ? 1 : 0);
    }
    ASSERT_EQ(video.count(), 2);
    EXPECT_EQ(video.at(0).at(0).toByteArray(), Cid);
    EXPECT_EQ(video.at(0).at(1).value<uchar>(), 1);
    EXPECT_EQ(video.at(0).at(2).value<uchar>(), 1);
    EXPECT_EQ(video.at(0).at(3).toByteArray(), rtp);
    EXPECT_EQ(video.at(0).at(4).value<quint64>(), VELKLinkBytes::readU64(Stamp, 0));
    EXPECT_EQ(video.at(1).at(1).value<uchar>(), 2);
    EXPECT_EQ(video.at(1).at(2).value<uchar>(), 7);
}

TEST(VideoDataProvider, MovedConsumersAreCalledInTheVideoThread)
{
    facade();
    auto *provider = new VELKLinkVideoDataProvider;
    // The provider lives in the thread it represents, so calls queued to it run there, and only
    // once start() has been called.
    EXPECT_EQ(provider->thread(), provider);
    provider->start();
    auto *consumer = new VideoConsumer;
    provider->moveObjectToThread(consumer);
    EXPECT_EQ(consumer->thread(), provider);
    QObject::connect(provider, &VELKLinkVideoDataProvider::videoDataReceived, consumer,
                     &VideoConsumer::onVideo);

    const QByteArray datagram = frame(0x80C1, body(hex("01010004") + "abcd"), 0xCA12);
    // Queued, so that the slot runs in the video thread as it would for a datagram from the link.
    // The result arrives later, hence the wait on the next line.
    QMetaObject::invokeMethod(provider, "videoReceived", Qt::QueuedConnection, Q_ARG(QByteArray, datagram));
    ASSERT_EVENTUALLY_EQ(consumer->calls.load(), 1, 5000);
    EXPECT_EQ(consumer->calledIn.load(), provider);
    EXPECT_NE(consumer->calledIn.load(), QThread::currentThread());

    // The consumer is deleted in the thread it lives in, and the blocking call makes sure this is
    // done while that thread still runs its event loop. It must come before the provider is
    // deleted.
    QMetaObject::invokeMethod(
        consumer, [consumer] { delete consumer; }, Qt::BlockingQueuedConnection);
    delete provider; // quits and waits for the thread
}

// The video datagrams the UDP link takes, fed through its signal in its
// own thread, and what reaches a consumer in the video thread: the bytes,
// and the queued calls that brought them.
class VideoHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        udp = facade()->udpClientInstance();
        // Link timings are global to the process; this copy lets TearDown undo what holdAtMost()
        // changes.
        timings = VELKCloud::linkTimings();
        provider = new VELKLinkVideoDataProvider;
        provider->start();
        consumer = new VideoConsumer;
        provider->moveObjectToThread(consumer);
        QObject::connect(provider, &VELKLinkVideoDataProvider::videoDataReceived, consumer,
                         &VideoConsumer::onVideo);
        // An event filter must live in the same thread as the object it watches, so the counter is
        // moved before it is installed. The call that installs it is itself a queued call, but it
        // is already being delivered by then, so the count starts at 0.
        queued = new QueuedCalls;
        provider->moveObjectToThread(queued);
        // Runs once the thread has connected itself to the link.
        QMetaObject::invokeMethod(
            provider, [this] { provider->installEventFilter(queued); }, Qt::BlockingQueuedConnection);
    }
    void TearDown() override
    {
        // Filter, counter and consumer are taken down in their own thread, the filter before the
        // object behind it goes. Blocking keeps `delete provider` from stopping the thread before
        // this has run.
        QMetaObject::invokeMethod(
            provider,
            [this] {
                provider->removeEventFilter(queued);
                delete queued;
                delete consumer;
            },
            Qt::BlockingQueuedConnection);
        delete provider;
        VELKCloud::setLinkTimings(timings);
    }

    void holdAtMost(int ms)
    {
        // Starts from the timings in force, so only the hold time changes.
        VELKCloud::LinkTimings t = VELKCloud::linkTimings();
        t.videoHoldMax = ms;
        VELKCloud::setLinkTimings(t);
    }

    // A video datagram of channel 1 whose RTP packet (version 2, payload
    // type 96, marked or not) is `size` bytes; its bytes are expected.
    QByteArray video(int size, bool marked)
    {
        // The fill letter moves on with each packet, so swapped neighbours are noticed. `size`
        // must be at least 2, because the first two bytes are overwritten with the RTP header.
        QByteArray rtp(size, char('a' + expected.size() % 26));
        rtp[0] = char(0x80);
        // The top bit is the RTP marker and the low seven bits the payload type: 0x60 = 96, and
        // 0x80 + 0x60 = 0xE0 when marked.
        rtp[1] = char(marked ? 0xE0 : 0x60);
        // Recorded when built, not when fed, so packets must be fed in the order in which video()
        // was called.
        expected.append(rtp);
        // channel 1, format 1, length, RTP packet
        const QByteArray head = hex("0101") + char(rtp.size() >> 8) + char(rtp.size() & 0xFF);
        return frame(0x80C1, body(head + rtp), 0xCA12);
    }

    // One wake-up of the link's thread takes them all.
    void feed(const QList<QByteArray> &datagrams)
    {
        // The link lives in another thread, so this is queued there as one event and returns at
        // once. The list is captured by value because the caller's may be gone by the time it
        // runs.
        QMetaObject::invokeMethod(udp, [this, datagrams] {
            for (const QByteArray &datagram : datagrams) {
                emit udp->messageReceived(datagram);
            }
        });
    }

    QList<QByteArray> received()
    {
        QMutexLocker locker(&consumer->lock);
        return consumer->data;
    }

    // Borrowed from the facade and shared by all tests of the fixture; it is not deleted here.
    VELKLinkClientUdp *udp = nullptr;
    VELKCloud::LinkTimings timings;
    VELKLinkVideoDataProvider *provider = nullptr;
    VideoConsumer *consumer = nullptr;
    QueuedCalls *queued = nullptr;
    QList<QByteArray> expected;
};

// A frame's packets that the UDP link takes in one wake-up of its thread
// reach the video thread in one queued call, not one a datagram, whole and
// in order; other frames among them stay out.
TEST_F(VideoHandOver, AFrameTakenInOneWakeUpGoesInOneCall)
{
    QList<QByteArray> burst;
    for (int i = 0; i < 30; ++i) {
        burst.append(video(100 + i, i == 29));
        // Adds a heartbeat after packets 0, 10 and 20, so 33 datagrams are fed and 30 are expected
        // at the consumer.
        if (i % 10 == 0) {
            burst.append(frame(0x8082, Stamp, 0xCA12));
        }
    }
    feed(burst);
    ASSERT_EVENTUALLY(consumer->calls.load() == 30, 5000);
    EXPECT_EQ(queued->count.load(), 1);
    EXPECT_EQ(received(), expected);
}

// Packets of a frame that come in several wake-ups of the link wait there
// for the frame's last (marked) packet, and go on with it; as many as make a
// batch go on at once.
TEST_F(VideoHandOver, AFramesPacketsWaitForItsLastPacketOrABatch)
{
    // Ten minutes, so that the hold time cannot run out and release the packets during the test.
    holdAtMost(600000);
    // One packet short of a batch, the most that may wait without being handed on.
    const int few = VELKLinkVideoDataProvider::HandOverPackets - 1;
    const auto wentRound = [this] {
        // The link's thread has taken what was fed and gone round its loop
        // since; a call it had handed on would have reached the video
        // thread by now.
        for (int i = 0; i < 2; ++i) {
            // Posted events are handled in order, so the first call returns after the fed
            // datagrams were taken. The second gives the thread another pass for anything that the
            // first one left queued.
            QMetaObject::invokeMethod(udp, [] {}, Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(consumer, [] {}, Qt::BlockingQueuedConnection);
    };
    QList<QByteArray> first;
    for (int i = 0; i < few; ++i) {
        first.append(video(200, false));
    }
    feed(first);
    wentRound();
    EXPECT_EQ(consumer->calls.load(), 0);

    // The marked packet releases those waiting. The one call then carries few + 2 packets, one
    // more than HandOverPackets, so that number starts a hand-over but does not cap its size.
    // Elements of a braced list are evaluated from left to right, which keeps `expected` in
    // feeding order.
    feed({video(300, false), video(300, true)});
    ASSERT_EVENTUALLY(consumer->calls.load() == few + 2, 5000);
    EXPECT_EQ(queued->count.load(), 1);

    QList<QByteArray> batch;
    // `<=` makes this few + 1 packets, exactly one batch. None is marked, so only their number can
    // send them on, and the total becomes few + 2 + few + 1 = 2 * few + 3.
    for (int i = 0; i <= few; ++i) {
        batch.append(video(400, false));
    }
    feed(batch);
    ASSERT_EVENTUALLY(consumer->calls.load() == 2 * few + 3, 5000);
    EXPECT_EQ(queued->count.load(), 2);
    EXPECT_EQ(received(), expected);
}

// Without the end of their frame (unmarked, lost, or a stream that stops)
// the packets go on once the first has waited its longest.
TEST_F(VideoHandOver, WithoutTheirFramesEndPacketsGoAfterTheLongestWait)
{
    // Short enough to run out well within the 5000 allowed for the wait. Three unmarked packets
    // neither end a frame nor are expected to fill a batch, so the hold time is what releases
    // them, together in one call.
    holdAtMost(50);
    feed({video(100, false), video(100, false), video(100, false)});
    ASSERT_EVENTUALLY(consumer->calls.load() == 3, 5000);
    EXPECT_EQ(queued->count.load(), 1);
    EXPECT_EQ(received(), expected);
}

#include "VELKLinkDataTransmissionManagerTest.moc"
