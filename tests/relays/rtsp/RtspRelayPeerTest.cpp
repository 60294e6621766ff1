// RTSP relays end to end: the relay manager makes a video relay with an RTSP
// link for a device of the signed-in user, as the program runs it against
// the cloud simulator (its camera channel streams a captured H.265 clip, a
// key frame each second). Real players then play the relay's URL: each must
// decode its first picture within 2 s of its PLAY and keep playing for three
// session timeouts (shortened to 4 s here), which it survives only by
// keeping its session alive. Switching the relay off closes the stream at
// the cloud.
//
// Between player and server sits a small proxy of the test, which notes
// when the player's PLAY passes (the media of UDP sessions goes around it).
#include "LinkRemoverManager.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RtspLinkTypes.h"
#include "StreamsPeer.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "rtsp_players.h"
#include "rtspserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <iostream>

namespace {

using R = RemoverConfiguration;
constexpr int WaitMs = 15000;
constexpr int SessionTimeoutMs = 4000;
constexpr int StartWaitMs = 60000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129, "videoQualities": [129, 131], "videoQuality": 131}]}
  ]
})";

// Runs the event loop until pred holds or ms pass (socket events are handled
// as they come, unlike QTest::qWait's 10 ms naps, so that the proxy adds
// no delay of its own).
template<typename Pred> bool runUntil(Pred pred, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred() || clock.elapsed() >= ms) {
            loop.quit();
        }
    });
    poll.start(10);
    if (!pred()) {
        loop.exec();
    }
    return pred();
}

// Forwards RTSP connections to the relay's server and notes the first PLAY.
class PlayProxy : public QObject
{
public:
    explicit PlayProxy(quint16 target) : m_target(target)
    {
        m_clock.start();
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                auto *upstream = new QTcpSocket(client);
                upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                auto pending = std::make_shared<QByteArray>();
                connect(upstream, &QTcpSocket::connected, client, [upstream, pending] {
                    upstream->write(*pending);
                    pending->clear();
                });
                connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, pending] {
                    const QByteArray bytes = client->readAll();
                    m_requests += bytes;
                    if (m_play < 0 && (m_requests.startsWith("PLAY ") || m_requests.contains("\nPLAY "))) {
                        m_play = m_clock.elapsed();
                    }
                    if (upstream->state() == QAbstractSocket::ConnectedState) {
                        upstream->write(bytes);
                    } else {
                        *pending += bytes;
                    }
                });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    qint64 now() const { return m_clock.elapsed(); }
    // Milliseconds on the clock when the first PLAY passed, -1 before.
    qint64 play() const { return m_play; }

private:
    quint16 m_target;
    QTcpServer m_server;
    QElapsedTimer m_clock;
    QByteArray m_requests;
    qint64 m_play = -1;
};

class RtspRelayPeer : public StreamsPeer, public ::testing::WithParamInterface<rtspplayers::Player>
{
protected:
    static void SetUpTestSuite()
    {
        registerRtspLinkTypes();
        // The program's alive check (each second): a connection that has
        // not sent its first request by the next check is closed, and a
        // player started on a busy machine may take a while for its OPTIONS.
        RTSPServer::setTimings({1000, SessionTimeoutMs});
        startStreams(DataFile);
    }
    static void TearDownTestSuite() { stopStreams(); }

    void SetUp() override
    {
        signIn();
        if (HasFatalFailure()) {
            return;
        }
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
        manager.reset();
        ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    }

    // What the link's server listens on; 0 while it does not.
    static quint16 serverPort(LinkInterface *link)
    {
        auto *rtsp = qobject_cast<RTSPServer *>(link);
        quint16 port = 0;
        if (rtsp) {
            QMetaObject::invokeMethod(
                rtsp,
                [rtsp, &port] {
                    if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(rtsp->server())) {
                        port = server->serverPort();
                    }
                },
                Qt::BlockingQueuedConnection);
        }
        return port;
    }
    static int clientCount(LinkInterface *link)
    {
        auto *rtsp = qobject_cast<RTSPServer *>(link);
        int count = -1;
        if (rtsp) {
            QMetaObject::invokeMethod(
                rtsp,
                [rtsp, &count] {
                    if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(rtsp->server())) {
                        count = server->connectionCount();
                    }
                },
                Qt::BlockingQueuedConnection);
        }
        return count;
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
};

TEST_P(RtspRelayPeer, PlayerDecodesAtOnceAndKeepsPlaying)
{
    const rtspplayers::Player &peer = GetParam();
    rtspplayers::Launch launch;
    if (const QString why = rtspplayers::prepare(peer, &launch); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }

    // The relay as the editor makes it: RTSP on loopback (port 0: the
    // system picks one), the default path, the device's camera at 480p.
    auto *relay = qobject_cast<VideoRemoverConfiguration *>(
        manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTSP));
    ASSERT_TRUE(relay);
    relay->setDeviceID(Alice1);
    auto *rtsp = qobject_cast<RTSPServerConfiguration *>(relay->linkConfiguration());
    ASSERT_TRUE(rtsp);
    rtsp->setRemoteHost(QStringLiteral("127.0.0.1"));
    ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
    ASSERT_TRUE(relay->online());
    relay->setVideoQuality(131);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(relay->transmiting(), WaitMs); // the camera's channel streams
    const quint16 port = serverPort(relay->remoteLink());
    ASSERT_NE(port, 0);

    PlayProxy proxy(port);
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1//live").arg(proxy.port());
    QProcess player;
    player.setProcessChannelMode(QProcess::MergedChannels);
    int frames = 0;
    qint64 firstFrame = -1;
    QByteArray pending;
    QByteArray log;
    const QRegularExpression frameLine(peer.frameLine);
    QObject::connect(&player, &QProcess::readyRead, [&] {
        pending += player.readAll();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (frameLine.match(QString::fromLatin1(line)).hasMatch()) {
                if (frames++ == 0) {
                    firstFrame = proxy.now();
                }
            } else if (log.size() < 20000) {
                log += line + '\n';
            }
        }
    });
    player.start(launch.program, launch.arguments(peer.arguments(url)));
    ASSERT_TRUE(player.waitForStarted(5000));

    // A player's own start may take long on a busy machine (GStreamer
    // builds its plugin registry in the fresh home of each test); the 2 s
    // are counted from its PLAY.
    runUntil([&] { return firstFrame >= 0 || player.state() != QProcess::Running; }, StartWaitMs);
    ASSERT_GE(firstFrame, 0) << peer.name << " decoded nothing; PLAY at " << proxy.play() << " ms; output:\n"
                             << log.toStdString();
    ASSERT_GE(proxy.play(), 0);
    EXPECT_LE(firstFrame - proxy.play(), 2000)
        << "first picture " << firstFrame - proxy.play() << " ms after PLAY";
    std::cout << peer.name << ": first picture " << firstFrame - proxy.play() << " ms after PLAY"
              << std::endl;

    // Three session timeouts; still decoding at the end.
    const qint64 until = proxy.now() + 3 * SessionTimeoutMs;
    int framesBeforeLastSecond = 0;
    runUntil(
        [&] {
            if (until - proxy.now() > 1000) {
                framesBeforeLastSecond = frames;
            }
            return proxy.now() >= until || player.state() != QProcess::Running;
        },
        3 * SessionTimeoutMs + 1000);
    EXPECT_EQ(player.state(), QProcess::Running) << log.toStdString();
    EXPECT_GT(frames, framesBeforeLastSecond) << "no picture in the last second";
    // The camera sends 30 pictures a second.
    EXPECT_GE(frames, 3 * SessionTimeoutMs * 30 / 1000 / 2);
    EXPECT_EQ(clientCount(relay->remoteLink()), 1) << "the player's connection was closed";

    player.terminate();
    if (!player.waitForFinished(5000)) {
        player.kill();
        player.waitForFinished(5000);
    }

    // Off: the server goes with its link, the stream closes at the cloud.
    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

INSTANTIATE_TEST_SUITE_P(Players, RtspRelayPeer, testing::ValuesIn(rtspplayers::all()),
                         [](const testing::TestParamInfo<rtspplayers::Player> &info) {
                             return info.param.name;
                         });

} // namespace
