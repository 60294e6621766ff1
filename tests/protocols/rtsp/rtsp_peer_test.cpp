// Interop matrix: real RTSP players against the server, fed in real time
// from an H.265 clip made by ffmpeg/libx265 (a key frame every 12 frames,
// each after a delimiter and the parameter sets, as the device streams have
// them). The server must start each player's session with a key frame
// (judged in the server's threads, the time from the PLAY reported, see
// rtsp_play_watch.h); the player must decode it and keep showing pictures
// through three session timeouts, which it survives only by keeping its
// session alive.
#include "open_files.h"
#include "qt_wait.h"
#include "rtsp_fixture.h"
#include "rtsp_play_watch.h"
#include "rtsp_players.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

constexpr int SessionTimeoutMs = 4000;
constexpr int StartWaitMs = 60000;
constexpr int FrameIntervalMs = 40;  // 25 frames per second
constexpr quint32 FrameTicks = 3600; // 90 kHz

// The clip's access units, each starting with its delimiter.
struct Clip
{
    std::vector<QByteArray> units;
    std::vector<bool> key;
};

Clip makeClip(const QString &dir)
{
    Clip clip;
    const QString path = dir + "/clip.hevc";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v",
                            "48", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                            "keyint=12:min-keyint=12:scenecut=0:repeat-headers=1:aud=1:log-level=error", "-f",
                            "hevc", path});
    if (!kestrow_test::waitForFinished(ffmpeg, 60000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg could not make the clip: " << ffmpeg.readAll().toStdString();
        return clip;
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray stream = file.readAll();
    // Each access unit begins with "00 00 00 01 46 01" (the delimiter).
    const QByteArray aud("\x00\x00\x00\x01\x46\x01", 6);
    int start = stream.indexOf(aud);
    while (start >= 0) {
        const int next = stream.indexOf(aud, start + 1);
        const QByteArray unit = stream.mid(start, next < 0 ? -1 : next - start);
        clip.units.push_back(unit);
        // What the framer's header says: an IRAP picture is a key frame.
        bool key = false;
        for (int i = 0; i + 3 < unit.size() && !key; ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
                const int type = (uchar(unit[i + 3]) >> 1) & 0x3F;
                key = type >= 16 && type <= 21;
            }
        }
        clip.key.push_back(key);
        start = next;
    }
    return clip;
}

class RtspPeer : public testing::TestWithParam<rtspplayers::Player>
{
};

TEST_P(RtspPeer, DecodesAtOnceAndKeepsPlaying)
{
    const rtspplayers::Player &peer = GetParam();
    rtspplayers::Launch launch;
    if (const QString why = rtspplayers::prepare(peer, &launch); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip clip = makeClip(dir.path());
    ASSERT_FALSE(clip.units.empty());

    rtsptest::ServerSetup setup;
    setup.path = "/live"; // as the relay serves its default path
    setup.sessionTimeout = SessionTimeoutMs;
    // The program's interval: a connection that has not sent its first
    // request by the next check is closed, and a player started on a busy
    // machine may take longer than a quarter second for its OPTIONS.
    setup.aliveCheckInterval = 1000;
    rtsptest::ServerFixture fixture(setup);
    auto watching =
        std::make_shared<rtspwatch::PlayWatchingFactory>(fixture.server()->options()->mediaSourceFactory);
    zdrtsp::RTSPServerOptions options = *fixture.server()->options();
    options.setMediaSourceFactory(watching);
    fixture.server()->configure(options);
    ASSERT_TRUE(fixture.start());

    // Frames in real time, from the key frame at the clip's start, looped.
    size_t next = 0;
    quint32 timestamp = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        fixture.generator()->writePacket(clip.units[next], timestamp, clip.key[next]);
        timestamp += FrameTicks;
        next = (next + 1) % clip.units.size();
    });
    feeder.start(FrameIntervalMs);

    rtspplayers::Run player(peer);
    qint64 firstFrame = -1;
    player.onFirstPicture = [&] { firstFrame = watching->now(); };
    player.start(launch, fixture.url());
    ASSERT_TRUE(player.process.waitForStarted(StartWaitMs));

    QElapsedTimer wall;
    wall.start();
    // A player's own start may take long on a busy machine (GStreamer
    // builds its plugin registry in the fresh home of each test).
    while (firstFrame < 0 && wall.elapsed() < StartWaitMs && player.process.state() == QProcess::Running) {
        QTest::qWait(20);
    }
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
    // time is its own pace and the machine's, not the server's behaviour.
    for (int timeout = 1; timeout <= 3; ++timeout) {
        const int framesBefore = player.frames;
        const qint64 until = watching->now() + SessionTimeoutMs;
        while (watching->now() < until && player.process.state() == QProcess::Running) {
            QTest::qWait(50);
        }
        EXPECT_GT(player.frames, framesBefore) << "no picture in session timeout " << timeout;
    }
    const int framesAtTheEnd = player.frames;
    wall.restart();
    while (player.frames == framesAtTheEnd && wall.elapsed() < rtspwatch::NextPictureWithinMs &&
           player.process.state() == QProcess::Running) {
        QTest::qWait(20);
    }
    EXPECT_EQ(player.process.state(), QProcess::Running) << player.log.toStdString();
    EXPECT_GT(player.frames, framesAtTheEnd) << "no picture after three session timeouts";
    EXPECT_EQ(fixture.connectionCount(), 1) << "the player's connection was closed";

    player.stop();
}

INSTANTIATE_TEST_SUITE_P(Matrix, RtspPeer, testing::ValuesIn(rtspplayers::all()),
                         [](const testing::TestParamInfo<rtspplayers::Player> &info) {
                             return info.param.name;
                         });

// The clip in real time from a thread of its own, looped, while it lives.
class ClipFeeder
{
public:
    ClipFeeder(const rtsptest::ServerFixture &fixture, const Clip &clip)
    {
        RTPH265MediaSourceGenerator *generator = fixture.generator();
        m_thread = std::thread([this, generator, &clip] {
            quint32 timestamp = 0;
            for (size_t next = 0; !m_stop; next = (next + 1) % clip.units.size(), timestamp += FrameTicks) {
                generator->writePacket(clip.units[next], timestamp, clip.key[next]);
                std::this_thread::sleep_for(std::chrono::milliseconds(FrameIntervalMs));
            }
        });
    }
    ~ClipFeeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class RtspPeerAmongSessionsIntoNothing : public testing::TestWithParam<const char *>
{
};

TEST_P(RtspPeerAmongSessionsIntoNothing, AnFfmpegStartedWhileTheyFillTheServerPlays)
{
    // Sixteen connections of two hosts fill every session of the server
    // with sessions that play to UDP ports nobody listens on.
    const auto players = rtspplayers::all();
    const auto peer = std::find_if(players.begin(), players.end(), [](const rtspplayers::Player &p) {
        return p.name == QLatin1String(GetParam());
    });
    ASSERT_NE(peer, players.end());
    rtspplayers::Launch launch;
    if (const QString why = rtspplayers::prepare(*peer, &launch); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip clip = makeClip(dir.path());
    ASSERT_FALSE(clip.units.empty());

    rtsptest::ServerSetup setup;
    setup.maxSessions = 2 * 8 * setup.maxSessionsPerConnection;
    rtsptest::ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    ClipFeeder feeder(fixture, clip);
    rtsptest::IntoNothing crowd;
    crowd.play(fixture,
               {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3"))}, 8, 16,
               true);
    ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    // Once a session of theirs may make room, a client from a third host
    // takes one: the server stays full, of such sessions.
    std::unique_ptr<rtsptest::RawClient> probe;
    ASSERT_EVENTUALLY(
        [&] {
            crowd.keepAlive(fixture, true);
            probe = std::make_unique<rtsptest::RawClient>(fixture.port(),
                                                          QHostAddress(QStringLiteral("127.0.0.4")));
            const QByteArray url = fixture.url().toLatin1();
            const rtsptest::Reply set =
                probe->request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            return set.status == 200 &&
                   probe->request("PLAY", url, QByteArray(), set.session()).status == 200;
        }(),
        30000);
    ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);

    rtspplayers::Run player(*peer);
    player.start(launch, fixture.url());
    ASSERT_TRUE(player.process.waitForStarted(StartWaitMs));
    // Some pictures, the player's pace on a busy machine being its own.
    QElapsedTimer wall;
    wall.start();
    while (player.frames < 25 && wall.elapsed() < StartWaitMs &&
           player.process.state() == QProcess::Running) {
        QTest::qWait(20);
    }
    EXPECT_GE(player.frames, 25) << peer->name << ", output:\n" << player.log.toStdString();
    EXPECT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    player.stop();
}

INSTANTIATE_TEST_SUITE_P(Players, RtspPeerAmongSessionsIntoNothing, testing::Values("FfmpegTcp", "FfmpegUdp"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

struct FewHostsCase
{
    const char *name;
    rtsptest::Hoarders::Media media;
    int hosts; // the crowd's connections spread over this many addresses
};

class RtspPeersWhileFewHostsHoldEverySession : public testing::TestWithParam<FewHostsCase>
{
};

TEST_P(RtspPeersWhileFewHostsHoldEverySession, FfmpegOverTcpAndUdpPlays)
{
    // 64 connections take every session of the server, four each, and use
    // them little in ways the server cannot tell from a real player's (no
    // "unreachable" comes back; TCP readers take a little every second),
    // none of their addresses past the fixed share of one. Two ffmpeg
    // players come, over TCP and over UDP.
    const FewHostsCase &c = GetParam();
    std::vector<rtspplayers::Player> peers;
    std::vector<rtspplayers::Launch> launches;
    for (const rtspplayers::Player &p : rtspplayers::all()) {
        if (p.name == QLatin1String("FfmpegTcp") || p.name == QLatin1String("FfmpegUdp")) {
            rtspplayers::Launch launch;
            if (const QString why = rtspplayers::prepare(p, &launch); !why.isEmpty()) {
                GTEST_SKIP() << why.toStdString();
            }
            peers.push_back(p);
            launches.push_back(launch);
        }
    }
    ASSERT_EQ(peers.size(), 2u);
    const auto descriptors = openFilesAtLeast(4096);
    if (!descriptors) {
        GTEST_SKIP() << "the open-file limit cannot be raised to 4,096";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip clip = makeClip(dir.path());
    ASSERT_FALSE(clip.units.empty());

    rtsptest::ServerSetup setup;
    rtsptest::ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    ClipFeeder feeder(fixture, clip);
    rtsptest::Hoarders crowd(fixture, rtsptest::crowdHosts(c.hosts), 64, setup.maxSessionsPerConnection, c.media);
    ASSERT_EQ(crowd.sessions(), setup.maxSessions);

    std::vector<std::unique_ptr<rtspplayers::Run>> runs;
    for (size_t i = 0; i < peers.size(); ++i) {
        runs.push_back(std::make_unique<rtspplayers::Run>(peers[i]));
        runs.back()->start(launches[i], fixture.url());
        ASSERT_TRUE(runs.back()->process.waitForStarted(StartWaitMs));
    }
    // Some pictures, the players' pace on a busy machine being their own.
    const auto pictures = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const auto &r) {
            return r->frames >= 25 || r->process.state() != QProcess::Running;
        });
    };
    QElapsedTimer wall;
    wall.start();
    for (qint64 keptAlive = 0; !pictures() && wall.elapsed() < StartWaitMs;) {
        QTest::qWait(20);
        if (wall.elapsed() - keptAlive >= 1000) {
            keptAlive = wall.elapsed();
            crowd.keepAlive();
        }
    }
    std::cout << c.name << ": " << runs[0]->frames << " and " << runs[1]->frames << " pictures after "
              << wall.elapsed() << " ms" << std::endl;
    // The server stays full, of sessions that the crowd's addresses gave.
    EXPECT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_GE(runs[i]->frames, 25) << peers[i].name << ", output:\n" << runs[i]->log.toStdString();
        runs[i]->stop();
    }
}

class RtspPeerTakenBack : public testing::TestWithParam<const char *>
{
};

TEST_P(RtspPeerTakenBack, APlayerWhoseSessionIsTakenBackSeesTheEndAndExits)
{
    // A full server of two sessions, both of one host: a player, then a
    // reader to a UDP port pair that it binds (and never reads), set up
    // after the player played. A client of another host comes: a share of
    // the two sessions is its due, and of the host holding both the session
    // whose client showed life longest ago goes, the player's. A player
    // over TCP sees its connection end; one over UDP has only the stream,
    // and the goodbye the server sends on it (RTCP BYE) ends it. Without
    // it, GStreamer over UDP waits on a frozen picture, printing nothing,
    // for as long as one watches.
    const auto players = rtspplayers::all();
    const auto peer = std::find_if(players.begin(), players.end(), [](const rtspplayers::Player &p) {
        return p.name == QLatin1String(GetParam());
    });
    ASSERT_NE(peer, players.end());
    rtspplayers::Launch launch;
    if (const QString why = rtspplayers::prepare(*peer, &launch); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip clip = makeClip(dir.path());
    ASSERT_FALSE(clip.units.empty());

    rtsptest::ServerSetup setup;
    setup.maxSessions = 2;
    // The players' own keep-alives come late in it (ffmpeg's after half):
    // well past the wait below, so that only the server can end the
    // player's run in it.
    setup.sessionTimeout = 120000;
    rtsptest::ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    ClipFeeder feeder(fixture, clip);
    const QByteArray url = fixture.url().toLatin1();

    rtspplayers::Run player(*peer);
    player.start(launch, fixture.url());
    ASSERT_TRUE(player.process.waitForStarted(StartWaitMs));
    QElapsedTimer wall;
    wall.start();
    while (player.frames < 5 && wall.elapsed() < StartWaitMs && player.process.state() == QProcess::Running) {
        QTest::qWait(20);
    }
    ASSERT_GE(player.frames, 5) << peer->name << " plays nothing; output:\n" << player.log.toStdString();

    // What a player has seen the end of: it exited.
    constexpr int EndWithinMs = 5000;
    std::unique_ptr<rtsptest::UdpPair> ports;
    int serverRtp = 0;
    std::unique_ptr<rtsptest::RawClient> other;
    QByteArray otherSession;
    rtsptest::RawClient newcomer(fixture.port(), QHostAddress(QStringLiteral("127.0.0.2")));
    QByteArray newSession;
    QElapsedTimer since;
    const int framesBefore = player.frames;
    bool playerTakenBack = false;
    int readerTakenBack = 0;
    // ffmpeg shows life by receiver reports (RTCP) every second or two: one
    // that came between the reader's PLAY and the newcomer's SETUP makes
    // the reader the one that goes, its connection closed and its port
    // sent the goodbye. That is the rule, not the player's end: the
    // newcomer gives its session back and the reader comes again.
    for (int attempt = 0; attempt < 5 && !playerTakenBack; ++attempt) {
        if (!newSession.isEmpty()) {
            ASSERT_EQ(rtsptest::ask(newcomer, "TEARDOWN", url, QByteArray(), newSession).status, 200);
        }
        ports = std::make_unique<rtsptest::UdpPair>();
        ASSERT_TRUE(ports->bind()) << "no UDP port pair";
        other = std::make_unique<rtsptest::RawClient>(fixture.port());
        const rtsptest::Reply set = rtsptest::ask(*other, "SETUP", url + "/0", ports->transport());
        ASSERT_EQ(set.status, 200) << set.raw.constData();
        otherSession = set.session();
        serverRtp = rtsptest::serverRtpPort(set);
        ASSERT_NE(serverRtp, 0) << set.raw.constData();
        ports->setServer(serverRtp);
        ASSERT_EQ(rtsptest::ask(*other, "PLAY", url, QByteArray(), otherSession).status, 200);
        ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);

        const rtsptest::Reply taken = rtsptest::ask(newcomer, "SETUP", url + "/0",
                                                    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        ASSERT_EQ(taken.status, 200) << taken.raw.constData();
        newSession = taken.session();
        since.start();
        // The server's goodbye to the reader: RTCP from the server's pair.
        bool readerSentRtcp = false;
        while (player.process.state() != QProcess::NotRunning && !readerSentRtcp &&
               other->socket().state() == QAbstractSocket::ConnectedState && since.elapsed() < EndWithinMs) {
            QTest::qWait(10);
            readerSentRtcp = !ports->rtcp.isEmpty();
        }
        readerSentRtcp = readerSentRtcp || !ports->rtcp.isEmpty();
        playerTakenBack = !readerSentRtcp && other->socket().state() == QAbstractSocket::ConnectedState;
        readerTakenBack += playerTakenBack ? 0 : 1;
    }
    ASSERT_TRUE(playerTakenBack) << "the reader beside the player was taken back " << readerTakenBack
                                 << " times";
    const qint64 endedAfter = since.elapsed();
    ASSERT_EQ(player.process.state(), QProcess::NotRunning)
        << peer->name << " still runs " << endedAfter << " ms after its session was taken back, "
        << player.frames - framesBefore << " pictures since; output:\n"
        << player.log.toStdString();
    // Each takes the end of the connection, or the goodbye, for the end of
    // the stream and ends its run as at any stream's end. (GStreamer over
    // UDP then asks on a new connection to tear down the session that is
    // gone, is answered 454, and exits with status 1.)
    std::cout << peer->name << " exited " << endedAfter << " ms after its session was taken back, status "
              << player.process.exitCode() << " (the reader beside it taken back first " << readerTakenBack
              << " times)" << std::endl;
    EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit) << player.log.toStdString();

    // The rest of the host's and the newcomer's go on: the reader is sent
    // its stream and no goodbye.
    EXPECT_EQ(rtsptest::ask(newcomer, "PLAY", url, QByteArray(), newSession).status, 200);
    EXPECT_TRUE(newcomer.readFrames(1, 10000)) << "the newcomer plays nothing";
    EXPECT_EQ(rtsptest::ask(*other, "GET_PARAMETER", url, QByteArray(), otherSession).status, 200);
    ports->rtp.clear();
    EXPECT_TRUE(kestrow_test::waitFor([&] { return !ports->rtp.isEmpty(); }, 10000))
        << "the reader beside the player is sent nothing" << ports->note();
    EXPECT_TRUE(ports->rtcp.isEmpty()) << "the reader beside the player was sent RTCP" << ports->note();
    EXPECT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
}

INSTANTIATE_TEST_SUITE_P(Players, RtspPeerTakenBack,
                         testing::Values("FfmpegTcp", "FfmpegUdp", "GstreamerTcp", "GstreamerUdp"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

const FewHostsCase kFewHostsCases[] = {
    {"UdpNeverReadFromTwoHosts", rtsptest::Hoarders::Media::UdpNeverRead, 2},
    {"TcpReadSlowlyFromTwoHosts", rtsptest::Hoarders::Media::TcpSlow, 2},
    {"UdpNeverReadFromSixteenHosts", rtsptest::Hoarders::Media::UdpNeverRead, 16},
    {"TcpReadSlowlyFromSixteenHosts", rtsptest::Hoarders::Media::TcpSlow, 16},
};
INSTANTIATE_TEST_SUITE_P(Crowds, RtspPeersWhileFewHostsHoldEverySession, testing::ValuesIn(kFewHostsCases),
                         [](const testing::TestParamInfo<FewHostsCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
