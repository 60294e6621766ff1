// Video relays over the video TCP link end to end, as the program runs
// them: the relay manager makes a video relay for the simulator's camera
// channel, the relay subscribes through the encoder's hook (the H.265 framer
// or the MPEG-TS framer over the transcoder) and the TCP server sends
// MPEG-TS to every client. For each encoder:
//  - a client that is there from the start receives whole 188-byte TS
//    packets, never the framers' "update_format" marker, and ffprobe decodes
//    what it received without a single error, in the encoder's codec;
//  - ffprobe joining the running stream over tcp:// finds the stream.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "LinkRemoverManager.h"
#include "StreamsPeer.h"
#include "TCPLink.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "VideoTcpLinkConfiguration.h"
#include "VideoTcpLinkTypes.h"
#include "tool_run.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using R = RemoverConfiguration;
constexpr int WaitMs = 20000;
constexpr int TsPacket = 188;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}]}
  ]
})";

QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

using tooltest::freePort;
using tooltest::run;
using tooltest::ToolRun;

int pidOf(const char *packet)
{
    return ((uchar(packet[1]) & 0x1F) << 8) | uchar(packet[2]);
}

class VideoTcpRelayPeer : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            // As the program does, right after the device protocols.
            startDeviceVideoFramers();
        }
    }
    static void TearDownTestSuite() { stopStreams(); }

    void SetUp() override
    {
        if (tool("ffprobe").isEmpty()) {
            GTEST_SKIP() << "ffprobe not installed (package ffmpeg)";
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        registerVideoTcpLinkTypes();
        ASSERT_TRUE(data.isValid());
        manager = std::make_unique<LinkRemoverManager>(data.path());
        manager->setSettingsScopeID(user->userCID());
        manager->clear();
        manager->load();
        ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(Alice1) &&
                              user->getVelkLinkTerminalByCID(Alice1)->onlineStatus(),
                          WaitMs);
    }
    void TearDown() override
    {
        if (relay) {
            relay->setVideoQuality(1);
            EXPECT_TRUE(kestrow_test::waitFor([this] { return relay->status() == R::ClosedStatus; }, WaitMs));
        }
        manager.reset();
        EXPECT_TRUE(kestrow_test::waitFor([] { return cloudStreamsIdle(); }, WaitMs));
    }

    // Switches a video TCP relay with the encoder on and returns a client
    // that connected before the first frame could reach the server (the
    // relay subscribes only once this thread runs its events again).
    std::unique_ptr<QTcpSocket> startRelay(int encoder)
    {
        port = freePort();
        relay = qobject_cast<VideoRemoverConfiguration *>(
            manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeTCPVideo));
        EXPECT_TRUE(relay);
        if (!relay) {
            return nullptr;
        }
        relay->setDeviceID(Alice1);
        auto *tcp = qobject_cast<VideoTcpLinkConfiguration *>(relay->linkConfiguration());
        EXPECT_TRUE(tcp);
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(port);
        tcp->setCurrentEncoderIndex(encoder);
        EXPECT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
        relay->setVideoQuality(130);

        auto client = std::make_unique<QTcpSocket>();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < WaitMs) {
            client->connectToHost(QHostAddress::LocalHost, port);
            if (client->waitForConnected(1000)) {
                break;
            }
            client->abort();
        }
        EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
        return client;
    }

    // What the client receives until `frames` frames (PES starts on the
    // stream's PID) have come, whole TS packets only.
    QByteArray receive(QTcpSocket &client, int frames)
    {
        QByteArray got;
        int seen = 0;
        int checked = 0;
        (void)kestrow_test::waitFor(
            [&] {
                got += client.readAll();
                for (; checked + TsPacket <= got.size(); checked += TsPacket) {
                    const char *p = got.constData() + checked;
                    EXPECT_EQ(uchar(p[0]), 0x47) << "packet at " << checked;
                    if (uchar(p[0]) != 0x47) {
                        return true;
                    }
                    seen += (uchar(p[1]) & 0x40) && pidOf(p) > 0x100;
                }
                return seen >= frames;
            },
            WaitMs);
        EXPECT_GE(seen, frames);
        return got.left(got.size() - got.size() % TsPacket);
    }

    // ffprobe decodes the bytes: codec, frame count, and no error at all.
    void expectDecodes(const QByteArray &ts, const char *codec, int frames)
    {
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("received.ts"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ts);
        f.close();
        const ToolRun probe = run(
            tool("ffprobe"), {"-v", "error", "-f", "mpegts", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path});
        ASSERT_TRUE(probe.finished);
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_TRUE(probe.errors.isEmpty()) << qPrintable(probe.errors);
        // The stream's line (a program section may repeat it).
        const QList<QByteArray> fields = probe.out.trimmed().split('\n').first().trimmed().split(',');
        ASSERT_EQ(fields.size(), 2) << probe.out.constData();
        EXPECT_EQ(fields[0], QByteArray(codec));
        EXPECT_GE(fields[1].toInt(), frames - 1) << "decoded frames";
    }

    // ffprobe joins the running stream at some packet and finds it.
    void expectLateJoinerFinds(const char *codec)
    {
        const QString url = QStringLiteral("tcp://127.0.0.1:%1?timeout=10000000").arg(port);
        const ToolRun probe =
            run(tool("ffprobe"), {"-v", "quiet", "-f", "mpegts", "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height", "-of", "csv=p=0", url});
        ASSERT_TRUE(probe.finished);
        EXPECT_EQ(probe.out.trimmed().split('\n').first().trimmed(), QByteArray(codec) + ",320,240");
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
    VideoRemoverConfiguration *relay = nullptr;
    quint16 port = 0;
};

TEST_F(VideoTcpRelayPeer, H265MpegTsDecodesWithoutErrors)
{
    std::unique_ptr<QTcpSocket> client = startRelay(0);
    ASSERT_TRUE(client && client->state() == QAbstractSocket::ConnectedState);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    auto *link = qobject_cast<TCPLink *>(relay->remoteLink());
    ASSERT_TRUE(link);
    const QByteArray ts = receive(*client, 70);
    EXPECT_FALSE(ts.contains("update_format"));
    ASSERT_NO_FATAL_FAILURE(expectDecodes(ts, "hevc", 70));
    ASSERT_NO_FATAL_FAILURE(expectLateJoinerFinds("hevc"));
}

TEST_F(VideoTcpRelayPeer, H264MpegTsDecodesWithoutErrors)
{
    std::unique_ptr<QTcpSocket> client = startRelay(1);
    ASSERT_TRUE(client && client->state() == QAbstractSocket::ConnectedState);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    const QByteArray ts = receive(*client, 70);
    EXPECT_FALSE(ts.contains("update_format"));
    ASSERT_NO_FATAL_FAILURE(expectDecodes(ts, "h264", 70));
    ASSERT_NO_FATAL_FAILURE(expectLateJoinerFinds("h264"));
}

// Relays on a port another server holds (a running relay's, say): the link
// cannot listen, says why and is down, and the relay stops for every rule
// that reads its status. It is Closed: the editor opens on it, its quality
// (or switch) starts it again, which tries again, and removing it deletes
// it at once; it shows and prepares no quality, and no quality chosen for
// its device counts it as running. Once the port is free, the same choice
// starts it.
TEST_F(VideoTcpRelayPeer, ARelayThatCannotListenIsStoppedForEveryRule)
{
    registerTcpLinkTypes();
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString inUse = QStringLiteral("The bound address is already in use");
    const auto onTakenPort = [&](int kind, int linkType) {
        R *made = manager->createConfiguration(kind, linkType);
        EXPECT_TRUE(made);
        if (!made) {
            return made;
        }
        made->setDeviceID(Alice1);
        auto *tcp = qobject_cast<TcpLinkConfiguration *>(made->linkConfiguration());
        EXPECT_TRUE(tcp);
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(taken.serverPort());
        EXPECT_EQ(manager->endCreateConfiguration(made), LinkRemoverManager::ConfigStatusOK);
        return made;
    };

    relay =
        qobject_cast<VideoRemoverConfiguration *>(onTakenPort(R::TypeVideo, LinkConfiguration::TypeTCPVideo));
    ASSERT_TRUE(relay);
    R *mavlink = onTakenPort(R::TypeMavlink, LinkConfiguration::TypeTCP);
    ASSERT_TRUE(mavlink);
    QSignalSpy videoErrors(relay, &R::errorOccurred);
    QSignalSpy mavlinkErrors(mavlink, &R::errorOccurred);
    // Each start tries again, and ends the same way.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        relay->setVideoQuality(130);
        mavlink->setStatus(R::OpeningStatus);
        EXPECT_EQ(mavlink->status(), R::OpeningStatus);
        ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus && mavlink->status() == R::ClosedStatus &&
                              videoErrors.size() == attempt && mavlinkErrors.size() == attempt,
                          WaitMs);
        EXPECT_EQ(videoErrors.last().at(0).toString(), inUse);
        EXPECT_EQ(mavlinkErrors.last().at(0).toString(), inUse);
        for (R *stopped : {static_cast<R *>(relay), mavlink}) {
            EXPECT_EQ(stopped->remoteLink(), nullptr);
            EXPECT_EQ(stopped->transmissionState(), R::NoneTransmissionState);
        }
        EXPECT_EQ(relay->videoQuality(), 1) << "no quality shown";
        EXPECT_EQ(relay->preparedVideoQuality(), 1) << "none prepared: the same choice starts it again";
        EXPECT_TRUE(manager->relaysChangedByQuality(Alice1, 131, nullptr).isEmpty()) << "counted as running";
    }

    // Removed while stopped: deleted at once.
    QPointer<R> removed(mavlink);
    manager->removeConfiguration(mavlink);
    ASSERT_EVENTUALLY(removed.isNull(), WaitMs);

    // The port free, the same choice starts the relay.
    taken.close();
    relay->setVideoQuality(130);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    EXPECT_EQ(videoErrors.size(), 2);
}

} // namespace
