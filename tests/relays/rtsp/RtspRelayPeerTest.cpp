// RTSP relays end to end: the relay manager makes a video relay with an RTSP
// link for a device of the signed-in user, as the program runs it against
// the cloud simulator (its camera channel streams a captured H.265 clip, a
// key frame each second). Real players then play the relay's URL: the server
// must start each player's session with a key frame (judged in the server's
// threads, the time from the PLAY reported, see rtsp_play_watch.h); the
// player must decode it and keep showing pictures through three session
// timeouts (shortened to 4 s here), which it survives only by keeping its
// session alive. Switching the relay off closes the stream at the cloud.
#include "LinkRemoverManager.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RtspLinkTypes.h"
#include "StreamsPeer.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "rtsp_play_watch.h"
#include "rtsp_players.h"
#include "rtspserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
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

// Runs the event loop until pred holds or ms pass.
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
    // Watches what the link's server sends after a PLAY (in the server's
    // thread, before any player connects).
    static std::shared_ptr<rtspwatch::PlayWatchingFactory> watchPlays(LinkInterface *link)
    {
        auto *rtsp = qobject_cast<RTSPServer *>(link);
        std::shared_ptr<rtspwatch::PlayWatchingFactory> watching;
        if (rtsp) {
            QMetaObject::invokeMethod(
                rtsp,
                [rtsp, &watching] {
                    if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(rtsp->server())) {
                        zdrtsp::RTSPServerOptions options = *server->options();
                        watching = std::make_shared<rtspwatch::PlayWatchingFactory>(options.mediaSourceFactory);
                        options.setMediaSourceFactory(watching);
                        server->configure(options);
                    }
                },
                Qt::BlockingQueuedConnection);
        }
        return watching;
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

    const std::shared_ptr<rtspwatch::PlayWatchingFactory> watching = watchPlays(relay->remoteLink());
    ASSERT_TRUE(watching);
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/live").arg(port);
    rtspplayers::Run player(peer);
    qint64 firstFrame = -1;
    player.onFirstPicture = [&] { firstFrame = watching->now(); };
    player.start(launch, url);
    ASSERT_TRUE(player.process.waitForStarted(5000));

    // A player's own start may take long on a busy machine (GStreamer
    // builds its plugin registry in the fresh home of each test).
    runUntil([&] { return firstFrame >= 0 || player.process.state() != QProcess::Running; }, StartWaitMs);
    const rtspwatch::Seen seen = watching->seen();
    ASSERT_GE(firstFrame, 0) << peer.name << " decoded nothing; PLAY at " << seen.play << " ms; output:\n"
                             << player.log.toStdString();
    // From PLAY to a picture: the server's part judged in its own threads,
    // both parts reported.
    rtspwatch::expectKeyFrameSoonAfterPlay(seen);
    rtspwatch::reportFirstPicture(peer.name, seen, firstFrame);

    // Three session timeouts, with pictures in each (a session the server
    // let lapse, or left without data, shows none for a whole timeout);
    // still decoding after them. How many pictures a player shows in that
    // time is its own pace and the machine's, not the relay's behaviour.
    for (int timeout = 1; timeout <= 3; ++timeout) {
        const int framesBefore = player.frames;
        const qint64 until = watching->now() + SessionTimeoutMs;
        runUntil([&] { return watching->now() >= until || player.process.state() != QProcess::Running; },
                 SessionTimeoutMs + 1000);
        EXPECT_GT(player.frames, framesBefore) << "no picture in session timeout " << timeout;
    }
    const int framesAtTheEnd = player.frames;
    runUntil([&] { return player.frames > framesAtTheEnd || player.process.state() != QProcess::Running; },
             rtspwatch::NextPictureWithinMs);
    EXPECT_EQ(player.process.state(), QProcess::Running) << player.log.toStdString();
    EXPECT_GT(player.frames, framesAtTheEnd) << "no picture after three session timeouts";
    EXPECT_EQ(clientCount(relay->remoteLink()), 1) << "the player's connection was closed";

    player.stop();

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
