// Relays made through the relay editor, switched on from their cards and
// checked from outside, against the cloud simulator's demo data (Alice and
// her online drone): a UDP video relay's datagrams reach the address typed
// into the form; the URL copied from an RTSP card and from a video TCP
// card plays in ffprobe; a MAVLink TCP relay's client shows in the card's
// badge and in the TCP connection manager with its byte counts, and the
// manager's close button, once confirmed, drops it, and the controller's
// commands are answered within a second while 100 clients a second connect
// and drop, with the program's memory flat; an RTMP relay pushes
// to the server typed into the form (nginx with its RTMP module), which
// plays the stream back to ffprobe.
#include "CloudSimulator.h"
#include "CloudTransmissionWatchers.h"
#include "DeviceController.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "ProgramQmlTypes.h"
#include "QmlStage.h"
#include "RemoverConfiguration.h"
#include "UdpClient.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VideoRemoverConfiguration.h"
#include "ViewCollectorFactory.h"
#include "free_port.h"
#include "gb28181_platform.h"
#include "mavlink_station.h"
#include "nginx_rtmp.h"
#include "npm_peer.h"
#include "peer_datagrams.h"
#include "process_memory.h"
#include "qt_wait.h"
#include "test_outcome.h"
#include <QNetworkInterface>

#include <QJsonDocument>

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using R = RemoverConfiguration;
constexpr int WaitMs = 30000;
constexpr int Quality480p = 131;

// A port nobody listens on now.
quint16 freePort()
{
    return testports::freePort();
}

QVariant call(QObject *object, const char *method, const QVariantList &args = {})
{
    QVariant result;
    bool ok = false;
    switch (args.size()) {
    case 0:
        ok = QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result));
        break;
    case 1:
        ok = QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]));
        break;
    case 2:
        ok = QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]),
                                       Q_ARG(QVariant, args[1]));
        break;
    case 3:
        ok = QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]),
                                       Q_ARG(QVariant, args[1]), Q_ARG(QVariant, args[2]));
        break;
    default:
        break;
    }
    EXPECT_TRUE(ok) << method;
    return result;
}

class RelayEditorPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (noDisplay) {
            return;
        }
        engine = new QQmlEngine;
        QmlStage::instance()->attach(engine);
        QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(KESTROW_SOURCE_DIR
                                                                           "/tests/qml/data/RelayEditorPeer.qml")));
        peer = component.create();
        if (!peer) {
            loadError = component.errorString();
        }
        stationTool = new QTemporaryDir;
        kestrow_test::installNpmPeer(QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
                                     {QStringLiteral("package.json"), QStringLiteral("package-lock.json"),
                                      QStringLiteral("station.js")},
                                     *stationTool, &stationMissing);
    }

    static void TearDownTestSuite()
    {
        delete peer;
        peer = nullptr;
        // Before the application goes: the engine's JavaScript heap holds
        // the last references to much of what the documents made, and only
        // the engine frees it.
        delete engine;
        engine = nullptr;
        delete stationTool;
        stationTool = nullptr;
    }

    void SetUp() override
    {
        if (noDisplay) {
            GTEST_SKIP() << "no display (DISPLAY or WAYLAND_DISPLAY); run under xvfb-run";
        }
        ASSERT_TRUE(peer) << qPrintable(loadError);
        ASSERT_TRUE(signedIn) << "Alice could not sign in to the cloud simulator";
    }

    R *create(int kind, int linkType, const QVariantMap &values)
    {
        const QVariant made = call(peer, "create", {kind, linkType, values});
        auto *relay = qobject_cast<R *>(made.value<QObject *>());
        EXPECT_TRUE(relay) << "the editor refused: " << qPrintable(peer->property("lastToast").toString());
        return relay;
    }

    // A video relay's card shown and 480p chosen on it (which starts the
    // relay); once the relay sends, its URL copied from the card: the
    // clipboard's text in *url.
    void copyUrlOfPlayingCard(R *relay, QString *url)
    {
        call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
        call(peer, "chooseQuality", {Quality480p});
        ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
        ASSERT_EVENTUALLY(relay->transmiting(), WaitMs);
        QGuiApplication::clipboard()->clear();
        call(peer, "copyUrl");
        *url = QGuiApplication::clipboard()->text();
    }

    static QString ffprobe(const QStringList &arguments)
    {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral("ffprobe"), arguments);
        // The event loop runs meanwhile: the relays work in this thread too.
        if (!kestrow_test::waitFor([&] { return probe.state() == QProcess::NotRunning; }, 60000)) {
            probe.kill();
            probe.waitForFinished(5000);
            return QStringLiteral("timeout");
        }
        return QString::fromUtf8(probe.readAll());
    }

public:
    static inline QQmlEngine *engine = nullptr;
    static inline QObject *peer = nullptr;
    static inline QString loadError;
    static inline bool signedIn = false;
    static inline bool noDisplay = false;
    // node-mavlink's ground station, installed for the suite.
    static inline QTemporaryDir *stationTool = nullptr;
    static inline QString stationMissing;
};

TEST_F(RelayEditorPeer, UdpVideoRelayDatagramsReachTheTypedAddress)
{
    // The player takes what the relays' socket sent (the port it took with
    // its first datagram); another run's datagrams to this port are not
    // the relay's.
    kestrow_test::PeerDatagrams player(kestrow_test::PeerSender(
        QHostAddress(), [] { return QList<quint16>{UdpClient::instance()->localPort()}; }));
    ASSERT_TRUE(player.bind());
    R *relay =
        create(R::TypeVideo, LinkConfiguration::TypeUDP, {{"ip", "127.0.0.1"}, {"port", player.port()}});
    ASSERT_TRUE(relay);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
    call(peer, "chooseQuality", {Quality480p});
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(player.size() >= 20, WaitMs) << player.note();
    qobject_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(0);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
}

TEST_F(RelayEditorPeer, UrlCopiedFromVideoCardsPlaysInFfprobe)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        GTEST_SKIP() << "ffprobe not installed";
    }
    struct Case
    {
        int linkType;
        QString scheme;
    };
    for (const Case &c : {Case{LinkConfiguration::TypeRTSP, QStringLiteral("rtsp")},
                          Case{LinkConfiguration::TypeTCPVideo, QStringLiteral("tcp")}}) {
        SCOPED_TRACE(c.scheme.toStdString());
        R *relay = create(R::TypeVideo, c.linkType, {{"port", freePort()}});
        ASSERT_TRUE(relay);
        QString url;
        ASSERT_NO_FATAL_FAILURE(copyUrlOfPlayingCard(relay, &url));
        ASSERT_TRUE(url.startsWith(c.scheme + QStringLiteral("://127.0.0.1:"))) << qPrintable(url);
        QStringList arguments{"-hide_banner", "-v", "error"};
        if (c.scheme == QLatin1String("rtsp")) {
            arguments << "-rtsp_transport" << "tcp";
        } else {
            arguments << "-f" << "mpegts";
        }
        arguments << "-select_streams" << "v:0" << "-show_entries" << "stream=codec_name,width"
                  << "-of" << "compact=p=0" << url;
        // A player that asks before the first key frame has passed finds no
        // picture yet: it asks again, as a user would.
        QString out;
        for (int attempt = 0; attempt < 3; ++attempt) {
            out = ffprobe(arguments);
            if (out.contains(QStringLiteral("codec_name="))) {
                break;
            }
        }
        EXPECT_TRUE(out.contains(QStringLiteral("codec_name=h264")) || out.contains(QStringLiteral("codec_name=hevc")))
            << qPrintable(url) << "\n" << qPrintable(out);
        qobject_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(0);
        ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
        call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
    }
}

TEST_F(RelayEditorPeer, UrlCopiedFromAnRtspCardPlaysAsCopiedWhateverItsPath)
{
    // A path typed with a space and Chinese characters: the card copies a
    // valid URL, which ffmpeg plays as it stands.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    const quint16 port = freePort();
    R *relay = create(R::TypeVideo, LinkConfiguration::TypeRTSP,
                      {{"port", port}, {"path", QString::fromUtf8("/cam 1/实时")}});
    ASSERT_TRUE(relay);
    QString url;
    ASSERT_NO_FATAL_FAILURE(copyUrlOfPlayingCard(relay, &url));
    EXPECT_EQ(url, QStringLiteral("rtsp://127.0.0.1:%1/cam%201/%E5%AE%9E%E6%97%B6").arg(port));
    // A player that asks before the first key frame has passed finds no
    // picture yet: it asks again, as a user would.
    QString out;
    int exitCode = -1;
    for (int attempt = 0; attempt < 3 && exitCode != 0; ++attempt) {
        QProcess player;
        player.setProcessChannelMode(QProcess::MergedChannels);
        player.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-v", "error", "-rtsp_transport",
                                                "tcp", "-i", url, "-frames:v", "5", "-f", "null", "-"});
        // The event loop runs meanwhile: the relays work in this thread too.
        if (!kestrow_test::waitFor([&] { return player.state() == QProcess::NotRunning; }, 60000)) {
            player.kill();
            player.waitForFinished(5000);
        }
        out = QString::fromUtf8(player.readAll());
        exitCode = player.exitStatus() == QProcess::NormalExit ? player.exitCode() : -1;
    }
    EXPECT_EQ(exitCode, 0) << qPrintable(url) << "\n" << qPrintable(out);
    qobject_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(0);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
}

TEST_F(RelayEditorPeer, RtmpRelayPushesToTheTypedServer)
{
    const QString noNginx = kestrow_test::NginxRtmp::unavailable();
    if (!noNginx.isEmpty()) {
        GTEST_SKIP() << qPrintable(noNginx);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        GTEST_SKIP() << "ffprobe not installed";
    }
    kestrow_test::NginxRtmp nginx;
    ASSERT_TRUE(nginx.start()) << qPrintable(nginx.log());
    const QString stream = QStringLiteral("editor-push");
    R *relay = create(R::TypeVideo, LinkConfiguration::TypeRTMP,
                      {{"host", QStringLiteral("127.0.0.1:%1/live").arg(nginx.port())}, {"path", stream}});
    ASSERT_TRUE(relay);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
    call(peer, "chooseQuality", {Quality480p});
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_EVENTUALLY(relay->transmiting(), WaitMs);

    // nginx plays back what the relay pushes; a player that asks before the
    // first key frame has reached nginx asks again.
    const QStringList arguments{"-hide_banner", "-v", "error", "-rw_timeout", "15000000", "-select_streams", "v:0",
                                "-show_entries", "stream=codec_name", "-of", "compact=p=0", nginx.playUrl(stream)};
    QString out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out = ffprobe(arguments);
        if (out.contains(QStringLiteral("codec_name="))) {
            break;
        }
    }
    EXPECT_TRUE(out.contains(QStringLiteral("codec_name=h264"))) << qPrintable(out) << "\n" << qPrintable(nginx.log());
    qobject_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(0);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
}

TEST_F(RelayEditorPeer, MavlinkTcpClientShowsInTheManagerAndIsDropped)
{
    const quint16 port = freePort();
    R *relay = create(R::TypeMavlink, LinkConfiguration::TypeTCP, {{"port", port}});
    ASSERT_TRUE(relay);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
    call(peer, "clickSwitch");
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);

    // A ground station connects while the manager is hidden and says hello;
    // telemetry flows to it.
    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(station.waitForConnected(WaitMs));
    // A ground station's HEARTBEAT (MAVLink 2, system 255, component 190).
    const QByteArray heartbeat = QByteArray::fromHex("fd09000000ffbe0000000000000006080004033d48");
    ASSERT_EVENTUALLY(call(peer, "badge").toInt() == 1, WaitMs);
    // (Written once the card shows the client, so that the byte counts below
    // belong to this station's row.)
    station.write(heartbeat);
    QByteArray telemetry;
    ASSERT_EVENTUALLY((telemetry += station.readAll()).size() > 200, WaitMs);

    QObject *manager = call(peer, "manager").value<QObject *>();
    ASSERT_TRUE(manager);
    EXPECT_EQ(call(peer, "badge").toInt(), 0) << "showing the manager clears the badge";
    ASSERT_EVENTUALLY(manager->property("rowCount").toInt() == 1, WaitMs);
    const QStringList row = call(peer, "row", {0}).toString().split(QLatin1Char('|'));
    ASSERT_EQ(row.size(), 5);
    EXPECT_EQ(row[0], QStringLiteral("127.0.0.1"));
    EXPECT_EQ(row[1].toInt(), station.localPort());
    const QString received = QStringLiteral("%1 Byte").arg(heartbeat.size());
    (void)kestrow_test::waitFor([&] { return call(peer, "row", {0}).toString().split(QLatin1Char('|')).value(2) == received; },
                    WaitMs);
    EXPECT_EQ(call(peer, "row", {0}).toString().split(QLatin1Char('|')).value(2), received)
        << qPrintable(call(peer, "row", {0}).toString()) << " "
        << QJsonDocument(QmlStage::instance()->simulator()->command(QStringLiteral("data_streams"))).toJson().constData();
    EXPECT_NE(row[3], QStringLiteral("0 Byte")) << "bytes sent to the station";
    EXPECT_EQ(row[4], QStringLiteral("true")) << "the first client is the controller";

    // A second station is an observer until the controller switch of its
    // row is turned on; the first then loses the role. (The rows come in no
    // particular order: each is found by its client's port.)
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(second.waitForConnected(WaitMs));
    ASSERT_EVENTUALLY(manager->property("rowCount").toInt() == 2, WaitMs);
    EXPECT_EQ(call(peer, "badge").toInt(), 0) << "no count while the manager is shown";
    const auto rowOf = [&](const QTcpSocket &s) { return call(peer, "rowOf", {s.localPort()}).toInt(); };
    const auto isController = [&](const QTcpSocket &s) {
        return call(peer, "row", {rowOf(s)}).toString().endsWith(QStringLiteral("|true"));
    };
    EXPECT_FALSE(isController(second));
    call(peer, "makeController", {rowOf(second)});
    ASSERT_EVENTUALLY(isController(second) && !isController(station), WaitMs);

    // "No" leaves the station connected; "yes" drops it.
    call(peer, "dropRow", {rowOf(station), false});
    QTest::qWait(300);
    EXPECT_EQ(station.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(manager->property("rowCount").toInt(), 2);
    call(peer, "dropRow", {rowOf(station), true});
    ASSERT_EVENTUALLY(station.state() == QAbstractSocket::UnconnectedState ||
                          (station.waitForReadyRead(100), station.readAll(), station.state() != QAbstractSocket::ConnectedState),
                      WaitMs);
    ASSERT_EVENTUALLY(manager->property("rowCount").toInt() == 1, WaitMs);
    EXPECT_EQ(rowOf(second), 0);

    QMetaObject::invokeMethod(manager, "hide");
    call(peer, "clickSwitch");
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
}

// Connects to a port and closes at once, `perSecond` times a second for
// `seconds`, from a thread of its own.
class ConnectionStorm
{
public:
    ConnectionStorm(quint16 port, int perSecond, int seconds)
        : m_thread([this, port, perSecond, seconds] {
              const auto start = std::chrono::steady_clock::now();
              for (int i = 0; i < perSecond * seconds; ++i) {
                  std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / perSecond));
                  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                  sockaddr_in to{};
                  to.sin_family = AF_INET;
                  to.sin_port = htons(port);
                  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                  m_connected += ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
                  ::close(fd);
              }
              m_done = true;
          })
    {
    }
    ~ConnectionStorm() { m_thread.join(); }
    bool done() const { return m_done; }
    int connected() const { return m_connected; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_connected{0};
    std::thread m_thread;
};

TEST_F(RelayEditorPeer, MavlinkTcpCommandsAreAnsweredDuringAConnectionStorm)
{
    if (!stationMissing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << qPrintable(stationMissing);
    }
    constexpr int SetMode = 176; // MAV_CMD_DO_SET_MODE
    const quint16 port = freePort();
    R *relay = create(R::TypeMavlink, LinkConfiguration::TypeTCP, {{"port", port}});
    ASSERT_TRUE(relay);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
    call(peer, "clickSwitch");
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    kestrow_test::MavlinkStation controller(stationTool->path(), port);
    ASSERT_EVENTUALLY(call(peer, "badge").toInt() == 1, WaitMs);
    controller.send(QStringLiteral("long %1").arg(SetMode));
    ASSERT_EVENTUALLY(controller.acks(SetMode) == 1, WaitMs);
    const qint64 before = kestrow_test::residentBytes();

    // 100 ground stations a second connect and drop for 10 s while the
    // controller sends a command every 250 ms, the card's connection window
    // hidden as the program starts it.
    int commands = 1;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        controller.send(QStringLiteral("long %1").arg(SetMode));
        ++commands;
    });
    {
        ConnectionStorm storm(port, 100, 10);
        pace.start(250);
        ASSERT_EVENTUALLY(storm.done(), 60000);
        pace.stop();
        EXPECT_EQ(storm.connected(), 1000);
    }
    ASSERT_EVENTUALLY(controller.acks(SetMode) == commands, WaitMs)
        << controller.acks(SetMode) << " of " << commands << " commands answered";
    // Answered as they come, not in turn with the storm's connections: a
    // server that handled its commands after the connections' work (the
    // link's table rebuilt for every client, commands through the GUI
    // thread) answered half of them seconds late; one that keeps them apart
    // answers in milliseconds, and a loaded machine (the sanitizers beside
    // other builds) holds one up for a second or two at times. Nine in ten
    // within a second tells the two apart: the median alone let 20 late
    // answers of 41 pass. How fast is the business of
    // bench_relays_mavlink_tcp_storm.
    QList<qint64> delays = controller.ackDelays(SetMode);
    ASSERT_FALSE(delays.isEmpty());
    std::sort(delays.begin(), delays.end());
    const qint64 median = delays.at(delays.size() / 2);
    // The smallest delay that nine in ten answers did not exceed.
    const qint64 ninetieth = delays.at((delays.size() * 9 + 9) / 10 - 1);
    std::printf("command answers during the storm: median %lld ms, 90th percentile %lld ms, longest %lld ms\n",
                static_cast<long long>(median), static_cast<long long>(ninetieth),
                static_cast<long long>(delays.last()));
    EXPECT_LT(ninetieth, 1000) << "ms from a command to its answer, the 90th percentile of " << delays.size();
    ASSERT_EVENTUALLY(call(peer, "badge").toInt() == 1, WaitMs) << "the drops leave the controller alone";
    const qint64 grown = kestrow_test::residentBytes() - before;
    EXPECT_LT(grown, 64 << 20) << "memory grew by " << (grown >> 20) << " MiB";

    call(peer, "clickSwitch");
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
}

TEST_F(RelayEditorPeer, Gb28181RelayEditedInTheEditorRegistersAtThePlatform)
{
    kestrow_test::Gb28181Platform platform;
    QString why;
    if (!platform.start(&why)) {
        if (platform.unavailable()) {
            GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
        }
        FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
    }
    const char *device = "34020000001320000001";
    platform.command({{"cmd", "config"},
                      {"user", QString::fromLatin1(device)},
                      {"password", "12345678"},
                      {"realm", "3402000000"},
                      {"register", "digest"},
                      {"messages", "answer"}});
    ASSERT_FALSE(platform.take("configured").isEmpty());

    // The editor offers no GB28181 protocol: the relay stands in the store
    // (here: the manager) and the editor edits it.
    LinkRemoverManager *manager = programQmlObjects().linkRemoverManager;
    R *relay = manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeGB28181);
    ASSERT_TRUE(relay);
    relay->setDeviceID(QByteArrayLiteral("T-DEMO-ALICE-0000001"));
    QString loopback;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.flags() & QNetworkInterface::IsLoopBack) {
            loopback = i.humanReadableName();
        }
    }
    ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
    const QVariantMap values{{"ip", "127.0.0.1"},         {"port", platform.port},
                             {"username", device},        {"channel", "34020000001310000001"},
                             {"password", "12345678"},    {"server", "34020000002000000001"},
                             {"adapter", loopback}};
    ASSERT_TRUE(call(peer, "editGb28181", {QVariant::fromValue<QObject *>(relay), values}).toBool())
        << qPrintable(peer->property("lastToast").toString());
    call(peer, "showCard", {QVariant::fromValue<QObject *>(relay)});
    call(peer, "chooseQuality", {Quality480p});
    const kestrow_test::Report registered = platform.take("register", "authorized", "true", WaitMs);
    ASSERT_FALSE(registered.isEmpty()) << "the relay never registered";
    EXPECT_TRUE(registered["contact"].toString().startsWith(QStringLiteral("sip:%1@").arg(QLatin1String(device))));
    qobject_cast<VideoRemoverConfiguration *>(relay)->setVideoQuality(0);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    call(peer, "showCard", {QVariant::fromValue<QObject *>(nullptr)});
    manager->removeConfiguration(relay);
}

} // namespace

int main(int argc, char **argv)
{
    QmlStage::prepareProcess();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // The cards draw through OpenGL effects: every test skips.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        RelayEditorPeer::noDisplay = true;
        return testoutcome::runAllTests();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QmlStage::Options options;
    if (!QmlStage::instance()->start(options)) {
        std::fprintf(stderr, "QML stage: %s\n", qPrintable(QmlStage::instance()->errorString()));
        return 1;
    }
    // The device streams as the program runs them: its watchers and device
    // protocols before the sign-in.
    auto *mavlinkWatcher = new MavlinkTransmissionWatcher(&app);
    auto *videoWatcher = new VideoTransmissionWatcher(&app);
    startDeviceProtocols(mavlinkWatcher, videoWatcher);
    VELKCloud *cloud = VELKCloud::instance();
    VELKLinkUser *user = cloud->velkLinkUserInstance();
    QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
    if (QTest::qWaitFor([&] { return cloud->tcpConnectivityState() == 3; }, WaitMs)) {
        user->velkLinkUserManagerInstance()->login(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"),
                                                   1, 0);
        // Signed in over both links, with the drone in the editor's device
        // list, online and with its camera's qualities (which come after
        // its online state).
        DeviceController *devices = ViewCollectorFactory::instance()->deviceController();
        const auto droneReady = [devices] {
            const QVariantList online = devices->onlineObservableDevices();
            auto *drone = online.isEmpty() ? nullptr : online.first().value<VELKLinkTerminal *>();
            VELKLinkCamera *camera = drone ? drone->cameraByChannel(0) : nullptr;
            return camera && !camera->supportedVideoQuality().isEmpty();
        };
        RelayEditorPeer::signedIn = QTest::qWaitFor([&] { return user->userStatus() == 2; }, WaitMs) &&
                                    (udpLogin.count() >= 1 || udpLogin.wait(WaitMs)) &&
                                    QTest::qWaitFor(droneReady, WaitMs);
    }
    return testoutcome::runAllTests();
}
