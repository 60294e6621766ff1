// The device data path end to end against the cloud simulator: after the
// signed-in user's sign-in and the UDP sign-in, a watched terminal's MAVLink (made by
// node-mavlink) arrives in order through the data-transmission manager, a
// COMMAND_LONG sent to the terminal is answered with a COMMAND_ACK, and the
// H.265 RTP packets of a transmitting camera channel (made by ffmpeg's RTP
// muxer) arrive on the video data thread; MAVLink taken by a consumer in the
// UDP link's thread arrives there and no longer through the manager.
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VELKLinkVideoDataProvider.h"
#include "busy_loops.h"
#include "command_flood_run.h"
#include "load_average.h"
#include "npm_peer.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

namespace {

constexpr int WaitMs = 10000;
const QByteArray AliceTerminal = QByteArrayLiteral("T-DEMO-ALICE-0000001");
const QByteArray AliceOffline = QByteArrayLiteral("T-DEMO-ALICE-0000002");
const QByteArray BobTerminal = QByteArrayLiteral("T-DEMO-BOB-000000001");
constexpr uchar VideoFormat = 7;

// The accounts and terminals of demo.json that these tests use, written at
// test time, so that the test does not depend on the rest of the demo data.
const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"},
    {"cid": "U-DEMO-BOB-000000002", "phone": "13900000002", "email": "bob@example.com",
     "password": "bob-pass-2", "nickname": "Bob"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}, {"channel": 1, "state": 129}]},
    {"cid": "T-DEMO-ALICE-0000002", "owner": "alice@example.com", "online": false,
     "cameras": [{"channel": 0, "state": 3}]},
    {"cid": "T-DEMO-BOB-000000001", "owner": "bob@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}]}
  ],
  "dataStreams": {"mavlinkHz": 100, "videoPps": 400, "videoFormat": 7, "mavlinkSequence": "capture"}
})";

QJsonObject mavlinkCapture()
{
    QFile f(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/mavlink-capture.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(f.readAll()).object();
}

QList<QByteArray> frames(const QJsonArray &list)
{
    QList<QByteArray> out;
    for (const QJsonValue &v : list) {
        out.append(QByteArray::fromHex(v.toObject().value(QStringLiteral("hex")).toString().toLatin1()));
    }
    return out;
}

int countId(const QSignalSpy &spy, quint16 id)
{
    int n = 0;
    for (const QList<QVariant> &args : spy) {
        const VELKLinkMessageBase frame(args.at(0).toByteArray());
        n += frame.isValid() && frame.messageId == id;
    }
    return n;
}

quint32 mavlinkMessageId(const QByteArray &f)
{
    if (f.size() >= 10 && uchar(f.at(0)) == 0xFD) {
        return uchar(f.at(7)) | (uchar(f.at(8)) << 8) | (uchar(f.at(9)) << 16);
    }
    if (f.size() >= 6 && uchar(f.at(0)) == 0xFE) {
        return uchar(f.at(5));
    }
    return 0xFFFFFFFF;
}

// Whether the simulator streams the terminal's MAVLink to a session now.
bool watchedAtCloud(CloudSimulator *sim, const QByteArray &cid)
{
    const QJsonArray watches =
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("watches")).toArray();
    return std::any_of(watches.begin(), watches.end(), [&](const QJsonValue &w) {
        return w.toObject().value(QStringLiteral("cid")).toString() == QLatin1String(cid);
    });
}

// Asks the cloud to start (or stop) the terminal's data and waits until the
// simulator's table of watches says so and the manager has had the answer
// (of this terminal, with this watch flag); false when they do not within
// WaitMs. Not for the first answer to come: one to an earlier request may
// still be on its way, and a spy would take that for this request's (a
// watch that ended for one that started, and a flood started then finds
// no session); nor is this one's left on its way for the next test.
bool watchAtCloud(CloudSimulator *sim, VELKLinkDataTransmissionManager *manager, const QByteArray &cid,
                  bool watch)
{
    QSignalSpy answers(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged);
    manager->watchTrmlDataRequest(cid, watch);
    const auto answered = [&] {
        return std::any_of(answers.begin(), answers.end(), [&](const QList<QVariant> &args) {
            return args.at(2).toByteArray() == cid && args.at(3).toBool() == watch;
        });
    };
    return kestrow_test::waitFor([&] { return answered() && watchedAtCloud(sim, cid) == watch; }, WaitMs);
}

// Every video datagram as the consumer in the video thread saw it.
class VideoConsumer : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QThread *thread;
        QByteArray cid;
        uchar channel;
        uchar format;
        QByteArray data;
        quint64 timestamp;
    };
    QList<Seen> seen() const
    {
        QMutexLocker lock(&mutex);
        return list;
    }
    int count() const
    {
        QMutexLocker lock(&mutex);
        return list.size();
    }
public slots:
    void onVideo(QByteArray trmlCID, uchar channel, uchar format, QByteArray data, quint64 timestamp)
    {
        QMutexLocker lock(&mutex);
        list.append({QThread::currentThread(), trmlCID, channel, format, data, timestamp});
    }

private:
    mutable QMutex mutex;
    QList<Seen> list;
};

// The COMMAND_ACKs of the first test, for node-mavlink's judgement.
QList<QByteArray> &commandAcks()
{
    static QList<QByteArray> acks;
    return acks;
}

// The simulator and the signed-in facade serve every suite of this program
// (the facade is one per process and stays signed in to the simulator it
// met first): started by the first suite, stopped once all have run.
class DataPathPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (sim) {
            return;
        }
        dir = new QTemporaryDir;
        const QString data = dir->filePath(QStringLiteral("data.json"));
        QFile f(data);
        f.open(QIODevice::WriteOnly);
        f.write(DataFile);
        f.close();
        sim = new CloudSimulator;
        started = sim->start({}, data);
        if (!started) {
            return;
        }
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = sim->tcpPort();
        config.udpHost = QStringLiteral("127.0.0.1");
        config.udpPort = sim->udpPort();
        VELKCloud::setGlobalConfig(config);
        // Heartbeats at the protocol's pace: a simulator that floods on a
        // loaded machine falls seconds behind its answers, which three
        // heartbeats a second apart would take for a dead link.
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 100;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
        cloud = VELKCloud::instance();
        // The signed-in user creates the manager and starts the video thread.
        user = cloud->velkLinkUserInstance();
        manager = user->velkLinkDataTransmissionManagerInstance();
        provider = user->velkLinkVideoDataProviderInstance();
    }

public:
    // At the end of the program's run.
    static void stopSimulator()
    {
        delete sim;
        sim = nullptr;
        delete dir;
        dir = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(started) << qPrintable(sim->errorString());
        signIn();
    }

    void signIn()
    {
        if (signedIn) {
            return;
        }
        QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
        ASSERT_EVENTUALLY(cloud->tcpConnectivityState() == 3 /* Exchanged */, WaitMs);
        ASSERT_TRUE(provider->isRunning());
        user->velkLinkUserManagerInstance()->login(QStringLiteral("alice@example.com"),
                                                   QStringLiteral("alice-pass"), 1, 0);
        ASSERT_EVENTUALLY_EQ(user->userStatus(), 2 /* on line */, WaitMs);
        ASSERT_TRUE(udpLogin.count() >= 1 || udpLogin.wait(WaitMs)) << "no UDP sign-in";
        signedIn = true;
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline CloudSimulator *sim = nullptr;
    static inline bool started = false;
    static inline bool signedIn = false;
    static inline VELKCloud *cloud = nullptr;
    static inline VELKLinkUser *user = nullptr;
    static inline VELKLinkDataTransmissionManager *manager = nullptr;
    static inline VELKLinkVideoDataProvider *provider = nullptr;
};

class SimulatorStop : public ::testing::Environment
{
public:
    void TearDown() override { DataPathPeer::stopSimulator(); }
};
::testing::Environment *const simulatorStop = ::testing::AddGlobalTestEnvironment(new SimulatorStop);

TEST_F(DataPathPeer, WatchedMavlinkArrivesInOrderAndACommandIsAnswered)
{
    const QJsonObject capture = mavlinkCapture();
    const QList<QByteArray> downlink = frames(capture.value(QStringLiteral("downlink")).toArray());
    const QList<QByteArray> uplink = frames(capture.value(QStringLiteral("uplink")).toArray());
    ASSERT_GE(downlink.size(), 20);
    ASSERT_EQ(uplink.size(), 3);

    QSignalSpy watch(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged);
    QSignalSpy mavlink(manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived);
    manager->watchTrmlDataRequest(AliceTerminal, true);
    ASSERT_TRUE(watch.wait(WaitMs));
    EXPECT_TRUE(watch.at(0).at(0).toBool()) << qPrintable(watch.at(0).at(1).toString());
    EXPECT_EQ(watch.at(0).at(2).toByteArray(), AliceTerminal);
    EXPECT_TRUE(watch.at(0).at(3).toBool());

    // Two loops of the capture: the frames come one per datagram, in the
    // capture's order from wherever the stream stood.
    const int wanted = 2 * downlink.size();
    ASSERT_EVENTUALLY(mavlink.count() >= wanted, WaitMs);
    const int start = downlink.indexOf(mavlink.at(0).at(1).toByteArray());
    ASSERT_GE(start, 0) << "first datagram is no frame of the capture";
    for (int i = 0; i < wanted; ++i) {
        ASSERT_EQ(mavlink.at(i).at(0).toByteArray(), AliceTerminal);
        ASSERT_EQ(mavlink.at(i).at(1).toByteArray(), downlink.at((start + i) % downlink.size()))
            << "datagram " << i;
    }

    // A COMMAND_LONG whose checksum fails is not answered.
    QByteArray corrupted = uplink.at(1);
    corrupted[corrupted.size() - 1] = char(corrupted.at(corrupted.size() - 1) ^ 0x5A);
    manager->sendMAVLink(AliceTerminal, corrupted);

    // COMMAND_LONG (v2, then v1), made by node-mavlink, to the terminal.
    for (int k : {0, 2}) {
        SCOPED_TRACE(k);
        const QByteArray command = uplink.at(k);
        const bool v2 = uchar(command.at(0)) == 0xFD;
        const int payload = v2 ? 10 : 6;
        // COMMAND_LONG: 7 float parameters, then the command (u16, little-endian)
        const QByteArray commandId = command.mid(payload + 28, 2);
        const int before = mavlink.count();
        manager->sendMAVLink(AliceTerminal, command);
        // The answer among the telemetry (which has a COMMAND_ACK of its own
        // for another command): same protocol version and command.
        QByteArray ack;
        ASSERT_EVENTUALLY(
            [&] {
                for (int i = before; i < mavlink.count(); ++i) {
                    const QByteArray f = mavlink.at(i).at(1).toByteArray();
                    if (mavlinkMessageId(f) == 77 && f.mid(payload, 2) == commandId &&
                        uchar(f.at(0)) == uchar(command.at(0))) {
                        ack = f;
                        return true;
                    }
                }
                return false;
            }(),
            WaitMs);
        EXPECT_EQ(uchar(ack.at(payload + 2)), 0); // MAV_RESULT_ACCEPTED
        commandAcks().append(ack);
    }

    const QJsonObject counters =
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("counters")).toObject();
    EXPECT_EQ(counters.value(QStringLiteral("command_acks")).toInt(), 2);
    EXPECT_EQ(counters.value(QStringLiteral("mavlink_received")).toInt(), 2);
    for (int i = 0; i < mavlink.count(); ++i) {
        const QByteArray f = mavlink.at(i).at(1).toByteArray();
        ASSERT_FALSE(mavlinkMessageId(f) == 77 && f.mid(10, 2) == corrupted.mid(10 + 28, 2))
            << "the corrupted command was answered";
    }

    // Stopping the watch stops the stream.
    manager->watchTrmlDataRequest(AliceTerminal, false);
    ASSERT_TRUE(watch.wait(WaitMs));
    EXPECT_TRUE(watch.last().at(0).toBool());
    EXPECT_FALSE(watch.last().at(3).toBool());
    ASSERT_EVENTUALLY(
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("watches")).toArray().isEmpty(),
        WaitMs);
}

// The simulator takes and sends at most key_limit frames under one UDP key
// (so that no 16-bit serial repeats a nonce) and then forgets the link's
// address without a word; the link renews its keys before that, while the
// old ones still carry the data. Here the simulator's limit is 300 frames,
// the link's 250, and the heartbeat, the only other way to notice a
// forgotten address, is too slow to help: the telemetry goes on across four
// renewals, in order, and every frame the simulator sent arrives.
//
// The frames are counted from one start on both sides: the last frames of
// an earlier watch may still be on their way through the link when the
// simulator's counter is read, so the count at the link starts behind a
// fence, a datagram the simulator sends right after that reading, through
// the same socket, which the link delivers in order after them.
TEST_F(DataPathPeer, MavlinkGoesOnAcrossKeyRenewals)
{
    constexpr int KeyLimit = 300;
    constexpr int Renewals = 4;
    const QList<QByteArray> downlink =
        frames(mavlinkCapture().value(QStringLiteral("downlink")).toArray());
    ASSERT_GE(downlink.size(), 20);
    const auto sent = [] {
        return sim->command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QStringLiteral("mavlink_sent"))
            .toInt();
    };

    QSignalSpy mavlink(manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived);
    const int sentBefore = sent();
    // The fence: MAVLink of another terminal, which no stream sends.
    const QByteArray fenceBody = QByteArray(8, '\0') + AliceOffline + char(downlink.at(0).size() >> 8) +
                                 char(downlink.at(0).size() & 0xFF) + downlink.at(0);
    ASSERT_EQ(sim->command(QStringLiteral("push"),
                           {{QStringLiteral("id"), 0x80C0},
                            {QStringLiteral("link"), QStringLiteral("udp")},
                            {QStringLiteral("body"), QString::fromLatin1(fenceBody.toHex())}})
                  .value(QStringLiteral("sent"))
                  .toArray()
                  .size(),
              1);
    const auto fenceAt = [&] {
        for (int i = 0; i < mavlink.count(); ++i) {
            if (mavlink.at(i).at(0).toByteArray() == AliceOffline) {
                return i;
            }
        }
        return -1;
    };
    ASSERT_EVENTUALLY(fenceAt() >= 0, WaitMs);
    const int first = fenceAt() + 1;
    qInfo() << first - 1 << "frames of an earlier watch arrived after the simulator's counter was read";

    const VELKCloud::LinkTimings saved = VELKCloud::linkTimings();
    VELKCloud::LinkTimings timings = saved;
    timings.heartbeatInterval = 120000;
    timings.udpFramesPerKey = KeyLimit - 50;
    VELKCloud::setLinkTimings(timings);
    ASSERT_TRUE(sim->setFaults(QJsonObject{{QStringLiteral("key_limit"), KeyLimit}}));
    QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
    ASSERT_TRUE(watchAtCloud(sim, manager, AliceTerminal, true)) << "the watch did not start";
    const auto received = [&] { return mavlink.count() - first; };
    // At 100 frames per second; generous for a loaded machine.
    const bool arrived = kestrow_test::waitFor(
        [&] { return udpLogin.count() >= Renewals && received() >= (Renewals + 1) * KeyLimit; }, 120000);
    EXPECT_TRUE(watchAtCloud(sim, manager, AliceTerminal, false)) << "the watch did not stop";
    const int sentDuring = sent() - sentBefore;
    // The datagrams still on their way.
    (void)kestrow_test::waitFor([&] { return received() >= sentDuring; }, WaitMs);
    sim->setFaults(QJsonObject{{QStringLiteral("key_limit"), 65000}});
    VELKCloud::setLinkTimings(saved);
    ASSERT_TRUE(arrived) << "the data stopped after " << received() << " frames and " << udpLogin.count()
                         << " renewals";

    // Nothing the simulator sent was lost or misread on the way: every frame
    // is the capture's next or a later one (the simulator sends none while
    // a renewed link has not signed in yet), and all of them arrived.
    EXPECT_EQ(received(), sentDuring);
    int at = downlink.indexOf(mavlink.at(first).at(1).toByteArray());
    ASSERT_GE(at, 0) << "first datagram is no frame of the capture";
    int skipped = 0;
    for (int i = first + 1; i < mavlink.count(); ++i) {
        ASSERT_EQ(mavlink.at(i).at(0).toByteArray(), AliceTerminal) << "datagram " << i - first;
        const QByteArray frame = mavlink.at(i).at(1).toByteArray();
        int step = 1;
        while (step < downlink.size() && downlink.at((at + step) % downlink.size()) != frame) {
            ++step;
        }
        ASSERT_LT(step, downlink.size()) << "datagram " << i - first << " is no frame of the capture";
        skipped += step - 1;
        at = (at + step) % downlink.size();
    }
    qInfo() << received() << "frames across" << udpLogin.count() << "renewals," << skipped
            << "not sent while the link signed in again";
}

::testing::AssertionResult floodStarted(const CommandFloodRun::Figures &f)
{
    if (f.started) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the flood did not start: " << qPrintable(f.notStarted);
}

// Floods of the watched terminal with a command every 20 ms, on the
// link's timings as a test sets them; the simulator's faults and the
// timings are given back however the run ends.
class RenewalRun
{
public:
    RenewalRun(CloudSimulator *sim, VELKCloud *cloud, VELKLinkDataTransmissionManager *manager,
               const VELKCloud::LinkTimings &timings, const QJsonObject &faults)
        : sim(sim), manager(manager), saved(VELKCloud::linkTimings())
    {
        VELKCloud::setLinkTimings(timings);
        sim->setFaults(faults);
        // As the program's relays do: the GUI thread is spared the flood.
        VELKLinkMavlinkDataProvider::setTaken(true);
        run = {sim, cloud, manager, AliceTerminal,
               frames(mavlinkCapture().value(QStringLiteral("uplink")).toArray()).value(0)};
    }
    ~RenewalRun()
    {
        EXPECT_TRUE(watchAtCloud(sim, manager, AliceTerminal, false)) << "the watch did not stop";
        VELKLinkMavlinkDataProvider::setTaken(false);
        sim->resetFaults();
        VELKCloud::setLinkTimings(saved);
    }
    CommandFloodRun::Figures operator()()
    {
        if (!watchAtCloud(sim, manager, AliceTerminal, true)) {
            CommandFloodRun::Figures none;
            none.notStarted = QStringLiteral("the watch did not start");
            return none;
        }
        const CommandFloodRun::Figures f = run.run();
        qInfo().noquote() << QStringLiteral("%1 of %2 commands reached the device across %3 UDP sign-ins; "
                                            "%4 frames/s for %5 s (asked: %6), simulator lag up to %7 ms")
                                 .arg(f.commandsAnswered)
                                 .arg(f.commandsSent)
                                 .arg(f.signIns)
                                 .arg(qRound(f.framesPerSecond()))
                                 .arg(f.seconds, 0, 'f', 1)
                                 .arg(run.rate)
                                 .arg(f.simulatorLagMs);
        return f;
    }
    CommandFloodRun run;

private:
    CloudSimulator *sim;
    VELKLinkDataTransmissionManager *manager;
    VELKCloud::LinkTimings saved;
};

// From its key exchange to its sign-in's answer the link has no server that
// takes its frames: the server answers the exchange under the new keys and
// takes frames under them only after the sign-in. Commands handed to the
// link meanwhile wait for the sign-in, then go. The simulator holds every
// answer 150 ms here, so each renewal leaves about 300 ms in which a
// command every 20 ms would have gone out to be refused.
TEST_F(DataPathPeer, CommandsHandedOverWhileTheLinkRenewsItsKeysWaitForTheSignIn)
{
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.udpFramesPerKey = 3000; // at 1,000 frames a second, a renewal every second or two
    RenewalRun run(sim, cloud, manager, timings, {{QStringLiteral("delay_ms"), 150}});
    run.run.rate = 1000;
    run.run.seconds = 30;
    run.run.renewals = 3;
    const CommandFloodRun::Figures f = run();
    ASSERT_TRUE(floodStarted(f));
    ASSERT_GE(f.signIns, 3) << "renewals";
    EXPECT_EQ(f.commandsLost(), 0);
}

// At 10,000 frames a second a key lasts seconds and the margin the link
// keeps below the server's limit half of one, while a renewal takes three
// round trips (exToken, exchange, sign-in): 300 ms each here, the
// simulator holding its answers so long, as a cloud far away does. The
// renewal starts by the rate the link sees, not only by count, and no
// command goes out under keys the server has left. A key carries four
// seconds of frames at the server and the link counts half a second fewer
// (at 10,000 frames a second the defaults' margin of 5,000 frames, on a
// shorter key so that three renewals take seconds); a command every 20 ms.
// The link starts a renewal earlier after one that took long, so one
// renewal goes first, its commands uncounted. A run counts where this
// machine carries its rate: where the simulator, flooding, still answers
// within MaxLagMs (too busy, it answers every round trip of a renewal late
// as well); otherwise the run is made again at half the rate. At the rate
// carried (the run says which), every command reaches the device.
TEST_F(DataPathPeer, NoCommandLostAcrossKeyRenewalsAtHighRates)
{
    constexpr qint64 MaxLagMs = 250;
    VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    timings.heartbeatInterval = 20000;
    // Answers take 300 ms here: no exchange is given up early.
    timings.udpKeyExchangeMinimum = 3000;
    RenewalRun run(sim, cloud, manager, timings, {{QStringLiteral("delay_ms"), 300}});
    run.run.seconds = 30;
    CommandFloodRun::Figures f;
    for (double rate = 10000;; rate /= 2) {
        const int keyLimit = int(4 * rate);
        timings.udpFramesPerKey = keyLimit - int(rate / 2);
        VELKCloud::setLinkTimings(timings);
        ASSERT_TRUE(sim->setFaults({{QStringLiteral("key_limit"), keyLimit}}));
        run.run.rate = rate;
        run.run.renewals = 1;
        ASSERT_TRUE(floodStarted(run()));
        run.run.renewals = 3;
        f = run();
        ASSERT_TRUE(floodStarted(f));
        if (f.simulatorLagMs <= MaxLagMs) {
            break;
        }
        if (rate <= 2500) {
            GTEST_SKIP() << "this machine is too busy to carry 2,500 frames a second: the simulator fell "
                         << f.simulatorLagMs << " ms behind";
        }
        qInfo() << "not carried at" << rate << "frames/s; again at half the rate";
    }
    // Without a renewal the run proves nothing: it fails, unless the flood
    // never reached a key's end (a machine too busy to carry the frames).
    if (f.signIns == 0 && f.framesSent < timings.udpFramesPerKey) {
        GTEST_SKIP() << "no key renewal in " << qRound(f.seconds) << " s: this machine carried " << f.framesSent
                     << " frames, fewer than a key's " << timings.udpFramesPerKey;
    }
    EXPECT_GE(f.signIns, 1) << "no key renewal in " << qRound(f.seconds) << " s although " << f.framesSent
                            << " frames were sent, more than a key's " << timings.udpFramesPerKey;
    EXPECT_EQ(f.commandsLost(), 0);
}

// The protocol's keys (the cloud takes 65,000 frames under one, the link
// counts 60,000) and its timings, at 10,000 frames a second, with three busy
// loops beside the program: the simulator, flooding, answers late, and the
// first renewal of a key has no earlier one to tell how long a renewal
// takes. The renewal starts at half a key at the latest (3 s of frames),
// not two seconds' worth of frames before the count runs out, and frames
// the link hands over once its count has run out wait for the new keys: a
// renewal that started so late, or took longer than its margin, lost the
// commands sent after the cloud's limit and before the new keys. With
// answers at once, 100 ms late, and an exToken 3 s late (a slow server:
// within half a key) or 5 s late (beyond it, the commands wait): every
// command reaches the device. A renewal that took long makes the next one
// start at once, so each case begins with keys renewed quickly (its
// commands uncounted).
//
// Each case is a test of its own: whatever the run carried, its lost
// commands are counted first; a machine too busy to reach a renewal skips
// that case alone, and the later (slower) cases still run.
struct RenewalAnswers
{
    const char *id;     // in the test's name
    const char *name;   // in what it says
    int delayMs;        // every answer and datagram
    int exTokenDelayMs; // the new exToken
};

void PrintTo(const RenewalAnswers &answers, std::ostream *os)
{
    *os << answers.name;
}

class RenewalsOnALoadedMachine : public DataPathPeer, public ::testing::WithParamInterface<RenewalAnswers>
{
};

TEST_P(RenewalsOnALoadedMachine, NoCommandLostAcrossRenewalsOfTheProtocolsKeysOnALoadedMachine)
{
    constexpr quint16 ExTokenRenewal = 0x009B;
    const RenewalAnswers &answers = GetParam();
    const kestrow_test::BusyLoops load(3);
    ASSERT_EQ(load.running(), 3);
    RenewalRun run(sim, cloud, manager, VELKCloud::LinkTimings(),
                   {{QStringLiteral("delay_ms"), 0}, {QStringLiteral("key_limit"), 65000}});
    run.run.rate = 10000;
    run.run.seconds = 30;
    run.run.renewals = 1;
    ASSERT_TRUE(floodStarted(run()));
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("delay_ms"), answers.delayMs}}));
    const auto scripts = qScopeGuard([] {
        sim->command(QStringLiteral("script"), {{QStringLiteral("clear"), true}});
    });
    if (answers.exTokenDelayMs) {
        ASSERT_TRUE(
            sim->command(QStringLiteral("script"), {{QStringLiteral("request"), ExTokenRenewal},
                                                    {QStringLiteral("handler"), 1},
                                                    {QStringLiteral("times"), 1000},
                                                    {QStringLiteral("delayMs"), answers.exTokenDelayMs}})
                .value(QStringLiteral("ok"))
                .toBool());
    }
    run.run.renewals = 3;
    const CommandFloodRun::Figures f = run();
    ASSERT_TRUE(floodStarted(f));
    qInfo().noquote() << answers.name << "- load" << kestrow_test::loadAverage() << "- frames refused"
                      << f.refused << "- not opened" << f.failedAuth;
    // A command lost is lost however few frames went: counted before
    // anything may skip.
    EXPECT_EQ(f.commandsLost(), 0) << "of " << f.commandsSent;
    if (f.signIns == 0 && f.framesSent < VELKCloud::LinkTimings().udpFramesPerKey / 2) {
        GTEST_SKIP() << "no key renewal in " << qRound(f.seconds) << " s: this machine carried "
                     << f.framesSent << " frames, fewer than half a key's; " << f.commandsLost() << " of "
                     << f.commandsSent << " commands lost";
    }
    EXPECT_GE(f.signIns, 1) << "no key renewal in " << qRound(f.seconds) << " s although " << f.framesSent
                            << " frames were sent";
}

INSTANTIATE_TEST_SUITE_P(Answers, RenewalsOnALoadedMachine,
                         ::testing::Values(RenewalAnswers{"AnswersAtOnce", "answers at once", 0, 0},
                                           RenewalAnswers{"Answers100msLate", "answers 100 ms late", 100, 0},
                                           RenewalAnswers{"ExToken3sLate", "exToken 3 s late", 0, 3000},
                                           RenewalAnswers{"ExToken5sLate", "exToken 5 s late", 0, 5000}),
                         [](const ::testing::TestParamInfo<RenewalAnswers> &info) {
                             return std::string(info.param.id);
                         });

TEST_F(DataPathPeer, RefusedWatches)
{
    QSignalSpy watch(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged);
    QSignalSpy tcpIn(cloud, &VELKCloud::tcpMessageReceived);
    // The answers about a terminal (an earlier test's may still come).
    const auto answersFor = [&](const QByteArray &cid) {
        QList<QList<QVariant>> out;
        for (const QList<QVariant> &args : qAsConst(watch)) {
            if (args.at(2).toByteArray() == cid) {
                out.append(args);
            }
        }
        return out;
    };

    // Another account's terminal: failure with the text for 3.
    manager->watchTrmlDataRequest(BobTerminal, true);
    ASSERT_EVENTUALLY(!answersFor(BobTerminal).isEmpty(), WaitMs);
    EXPECT_FALSE(answersFor(BobTerminal).at(0).at(0).toBool());

    // An offline terminal: the cloud answers 0x8085, the manager says nothing.
    manager->watchTrmlDataRequest(AliceOffline, true);
    ASSERT_EVENTUALLY(countId(tcpIn, 0x8085) == 1, WaitMs);
    for (const QList<QVariant> &args : tcpIn) {
        const VELKLinkTcpMessage0x8085 notice(args.at(0).toByteArray());
        if (notice.isValid() && notice.messageId == 0x8085) {
            EXPECT_EQ(notice.outputParameters().trmlCID, QString::fromLatin1(AliceOffline));
            EXPECT_EQ(notice.outputParameters().requestId, 0x00C1);
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(answersFor(BobTerminal).size(), 1);
    EXPECT_TRUE(answersFor(AliceOffline).isEmpty());
}

TEST_F(DataPathPeer, VideoArrivesOnTheVideoThread)
{
    auto *consumer = new VideoConsumer;
    provider->moveObjectToThread(consumer);
    QObject::connect(provider, &VELKLinkVideoDataProvider::videoDataReceived, consumer,
                     &VideoConsumer::onVideo);
    QSignalSpy transmission(manager, &VELKLinkDataTransmissionManager::trmlVideoTransmissionSetChanged);
    QSignalSpy quality(manager, &VELKLinkDataTransmissionManager::videoQualityChanged);
    QSignalSpy mavlink(manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived);

    const quint64 before = VELKLinkMessageBase::timestamp();
    manager->setTrmlVideoTransmission(AliceTerminal, 1, true, 130);
    ASSERT_TRUE(transmission.wait(WaitMs));
    EXPECT_TRUE(transmission.at(0).at(0).toBool()) << qPrintable(transmission.at(0).at(1).toString());
    EXPECT_EQ(transmission.at(0).at(2).toByteArray(), AliceTerminal);
    EXPECT_EQ(transmission.at(0).at(3).value<uchar>(), 1);
    EXPECT_TRUE(transmission.at(0).at(4).toBool());
    EXPECT_EQ(quality.count(), 1);

    ASSERT_EVENTUALLY(consumer->count() >= 150, WaitMs);
    manager->setTrmlVideoTransmission(AliceTerminal, 1, false, 130);
    ASSERT_TRUE(transmission.wait(WaitMs));
    EXPECT_TRUE(transmission.last().at(0).toBool());
    ASSERT_EVENTUALLY(
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray().isEmpty(),
        WaitMs);
    const quint64 after = VELKLinkMessageBase::timestamp();

    const QList<VideoConsumer::Seen> seen = consumer->seen();
    int previousSeq = -1;
    int gaps = 0;
    for (const VideoConsumer::Seen &s : seen) {
        ASSERT_EQ(s.thread, provider);
        ASSERT_EQ(s.cid, AliceTerminal);
        ASSERT_EQ(s.channel, 1);
        ASSERT_EQ(s.format, VideoFormat);
        ASSERT_GE(s.timestamp, before);
        ASSERT_LE(s.timestamp, after);
        // One RTP packet of ffmpeg's H.265 stream: version 2, payload type 96.
        ASSERT_GE(s.data.size(), 14);
        ASSERT_LE(s.data.size(), 1400);
        ASSERT_EQ(uchar(s.data.at(0)) >> 6, 2);
        ASSERT_EQ(uchar(s.data.at(1)) & 0x7F, 96);
        const int seq = VELKLinkBytes::readU16(s.data, 2);
        if (previousSeq >= 0 && seq != ((previousSeq + 1) & 0xFFFF)) {
            ++gaps;
        }
        previousSeq = seq;
    }
    EXPECT_EQ(gaps, 0) << "loopback lost or reordered video datagrams";
    // Video goes past the manager.
    EXPECT_EQ(mavlink.count(), 0);
    QMetaObject::invokeMethod(
        consumer, [consumer] { delete consumer; }, Qt::BlockingQueuedConnection);
}

// node-mavlink's reading of the simulator's COMMAND_ACKs (checksum with
// CRC_EXTRA, fields), installed by npm from the checked-in lock file.
TEST_F(DataPathPeer, TakenMavlinkArrivesInTheUdpLinkThreadOnly)
{
    const QList<QByteArray> downlink =
        frames(mavlinkCapture().value(QStringLiteral("downlink")).toArray());
    ASSERT_GE(downlink.size(), 20);
    VELKLinkMavlinkDataProvider *mavlinkProvider = user->velkLinkMavlinkDataProviderInstance();
    ASSERT_TRUE(mavlinkProvider);
    EXPECT_EQ(mavlinkProvider->linkThread(), cloud->udpClientInstance()->thread());

    // A consumer of the link's thread, called there for each datagram (what
    // it keeps outlives the test: a late datagram may still come).
    struct Seen
    {
        QThread *thread;
        QByteArray cid, data;
    };
    struct Record
    {
        QMutex mutex;
        QList<Seen> seen;
    };
    const auto record = std::make_shared<Record>();
    QMutex &mutex = record->mutex;
    QList<Seen> &seen = record->seen;
    auto *consumer = new QObject;
    mavlinkProvider->moveObjectToThread(consumer);
    QObject::connect(
        mavlinkProvider, &VELKLinkMavlinkDataProvider::mavlinkDataReceived, consumer,
        [record](const QByteArray &cid, const QByteArray &data) {
            QMutexLocker lock(&record->mutex);
            record->seen.append({QThread::currentThread(), cid, data});
        },
        Qt::DirectConnection);
    const auto seenCount = [&] {
        QMutexLocker lock(&mutex);
        return seen.size();
    };

    VELKLinkMavlinkDataProvider::setTaken(true);
    QSignalSpy managerData(manager, &VELKLinkDataTransmissionManager::mavlinkDataReceived);
    ASSERT_TRUE(watchAtCloud(sim, manager, AliceTerminal, true)) << "the watch did not start";
    const int wanted = downlink.size() + 5;
    ASSERT_EVENTUALLY(seenCount() >= wanted, WaitMs);
    {
        QMutexLocker lock(&mutex);
        const int start = downlink.indexOf(seen.at(0).data);
        ASSERT_GE(start, 0) << "first datagram is no frame of the capture";
        for (int i = 0; i < wanted; ++i) {
            ASSERT_EQ(seen.at(i).thread, mavlinkProvider->linkThread()) << i;
            ASSERT_EQ(seen.at(i).cid, AliceTerminal);
            ASSERT_EQ(seen.at(i).data, downlink.at((start + i) % downlink.size())) << "datagram " << i;
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(managerData.count(), 0) << "taken datagrams reached the GUI thread";

    // Given back: the manager reports them again, the provider still does.
    VELKLinkMavlinkDataProvider::setTaken(false);
    const int before = seenCount();
    ASSERT_TRUE(managerData.wait(WaitMs));
    EXPECT_EQ(managerData.at(0).at(0).toByteArray(), AliceTerminal);
    ASSERT_EVENTUALLY(seenCount() > before, WaitMs);

    ASSERT_TRUE(watchAtCloud(sim, manager, AliceTerminal, false)) << "the watch did not stop";
    QMetaObject::invokeMethod(consumer, &QObject::deleteLater);
}

TEST_F(DataPathPeer, NodeMavlinkAcceptsTheCommandAcks)
{
    if (commandAcks().isEmpty()) {
        GTEST_SKIP() << "no COMMAND_ACK from the MAVLink test";
    }
    QTemporaryDir work;
    QString why;
    if (!kestrow_test::installNpmPeer(
            QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
            {QStringLiteral("package.json"), QStringLiteral("package-lock.json"), QStringLiteral("judge.js")},
            work, &why)) {
        GTEST_SKIP() << why.toStdString();
    }
    QStringList args{work.filePath(QStringLiteral("judge.js"))};
    for (const QByteArray &ack : commandAcks()) {
        args.append(QString::fromLatin1(ack.toHex()));
    }
    QProcess judge;
    judge.start(QStandardPaths::findExecutable(QStringLiteral("node")), args);
    ASSERT_TRUE(kestrow_test::waitForFinished(judge, 60000));
    EXPECT_EQ(judge.exitCode(), 0) << "frames refused: " << judge.exitCode();
    const QList<QByteArray> lines = judge.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), commandAcks().size());
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("COMMAND_ACK"))
            << line.constData();
        EXPECT_EQ(o.value(QStringLiteral("sysid")).toInt(), 1);
        const QJsonObject fields = o.value(QStringLiteral("fields")).toObject();
        EXPECT_EQ(fields.value(QStringLiteral("command")).toInt(), 400);
        EXPECT_EQ(fields.value(QStringLiteral("result")).toInt(), 0);
    }
}

} // namespace

#include "VELKLinkDataPathPeerTest.moc"
