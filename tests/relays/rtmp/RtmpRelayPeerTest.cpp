// A video relay pushing the simulator's camera channel to nginx with its
// RTMP module, as the program runs it: the relay manager makes the relay,
// the relay subscribes to the H.264 framer through the RTMP hook, the FLV
// wrapper muxes the transcoded packets and the RTMP client publishes them.
//  - ffprobe plays the stream back from nginx: H.264 at the camera's
//    picture size, and ffmpeg decodes it without an error;
//  - nginx stopped: the client's reopen attempts follow the doubling
//    schedule; nginx started again: the push resumes (played back again),
//    and the next failure starts the schedule from its first delay;
//  - no log line of any thread carries the stream key.
// nginx runs as tests/support/nginx_rtmp.h sets it up.
#include "DeviceVideoH264Framer.h"
#include "LinkRemoverManager.h"
#include "LinkTypes.h"
#include "RTMPClient.h"
#include "RTMPClientConfiguration.h"
#include "RtmpLinkTypes.h"
#include "StreamsPeer.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "nginx_rtmp.h"
#include "tool_run.h"

#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>

namespace {

using R = RemoverConfiguration;
constexpr int WaitMs = 30000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");
const QByteArray StreamKey = QByteArrayLiteral("k3y-PEER-SECRET-9");
// The reopen schedule the test gives the client: short, so that the run
// stays short; the doubling is the same as with the program's 200/2000.
constexpr int FirstDelay = 100;
constexpr int MaxDelay = 800;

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
    QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin"});
    }
    return path;
}

// Every log message of every thread while the test runs.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return captured();
    }
    // The delays announced by "RTMP will be reconnect after <s>s", in ms.
    QList<int> delays() const
    {
        static const QRegularExpression re(QStringLiteral("RTMP will be reconnect after ([0-9.]+)s"));
        QList<int> out;
        for (const QString &line : lines()) {
            const QRegularExpressionMatch m = re.match(line);
            if (m.hasMatch()) {
                out.append(qRound(m.captured(1).toDouble() * 1000));
            }
        }
        return out;
    }
    int count(const char *text) const { return lines().filter(QString::fromLatin1(text)).size(); }

private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&mutex());
        captured().append(QString::fromLatin1(context.category ? context.category : "") + ": " + message);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &captured()
    {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous = nullptr;
};

using tooltest::freePort;
using tooltest::run;
using tooltest::ToolRun;

class RtmpRelayPeer : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            startDeviceVideoFramers();
        }
    }
    static void TearDownTestSuite() { stopStreams(); }

    void SetUp() override
    {
        const QString noNginx = kestrow_test::NginxRtmp::unavailable();
        if (!noNginx.isEmpty()) {
            GTEST_SKIP() << qPrintable(noNginx);
        }
        if (tool("ffprobe").isEmpty()) {
            GTEST_SKIP() << "ffprobe not installed (package ffmpeg)";
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        // The program's registration, then the same link type with the
        // test's reopen schedule.
        registerRtmpLinkTypes();
        LinkTypeFactories factories = LinkTypes::factories(LinkConfiguration::TypeRTMP);
        const auto makeClient = factories.createLink;
        factories.createLink = [makeClient](const SharedLinkConfigurationPointer &c) -> LinkInterface * {
            LinkInterface *link = makeClient(c);
            if (auto *client = qobject_cast<RTMPClient *>(link)) {
                client->setReconnectDelays(FirstDelay, MaxDelay);
            }
            return link;
        };
        LinkTypes::registerType(LinkConfiguration::TypeRTMP, factories);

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
            EXPECT_TRUE(QTest::qWaitFor([this] { return relay->status() == R::ClosedStatus; }, WaitMs));
        }
        manager.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return cloudStreamsIdle(); }, WaitMs));
        registerRtmpLinkTypes();
    }

    QString playUrl() const
    {
        return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(port).arg(QString::fromLatin1(StreamKey));
    }

    // ffprobe plays the stream back from nginx: H.264 at the camera's size.
    void expectPlayback()
    {
        const ToolRun probe =
            run(tool("ffprobe"),
                {"-v", "error", "-rw_timeout", "15000000", "-select_streams", "v:0", "-show_entries",
                 "stream=codec_name,width,height", "-of", "csv=p=0", playUrl()});
        ASSERT_TRUE(probe.finished);
        EXPECT_EQ(probe.out.trimmed(), QByteArray("h264,320,240")) << qPrintable(probe.errors);
        // 60 pictures decoded without a word from the decoder.
        const ToolRun decode = run(tool("ffmpeg"), {"-v", "error", "-rw_timeout", "15000000", "-i", playUrl(),
                                                    "-frames:v", "60", "-f", "null", "-"});
        ASSERT_TRUE(decode.finished);
        EXPECT_TRUE(decode.errors.isEmpty()) << qPrintable(decode.errors);
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
    VideoRemoverConfiguration *relay = nullptr;
    quint16 port = 0;
};

TEST_F(RtmpRelayPeer, PushPlaysBackAndResumesAfterTheServerRestarts)
{
    LogCapture log;
    kestrow_test::NginxRtmp nginx;
    port = nginx.port();
    ASSERT_TRUE(nginx.start()) << qPrintable(nginx.log());

    relay = qobject_cast<VideoRemoverConfiguration *>(
        manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTMP));
    ASSERT_TRUE(relay);
    relay->setDeviceID(Alice1);
    auto *rtmp = qobject_cast<RTMPClientConfiguration *>(relay->linkConfiguration());
    ASSERT_TRUE(rtmp);
    rtmp->setHost(QByteArray("127.0.0.1:") + QByteArray::number(port));
    rtmp->setPath(QByteArray("/live/") + StreamKey);
    ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
    relay->setVideoQuality(130);
    ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
    ASSERT_NO_FATAL_FAILURE(expectPlayback());

    // The server goes away: the writes fail and the client tries again
    // after 100, 200, 400, 800, 800 ... ms.
    nginx.stop();
    ASSERT_EVENTUALLY(log.delays().size() >= 6, WaitMs);
    EXPECT_EQ(log.delays().mid(0, 6), QList<int>({100, 200, 400, 800, 800, 800}));
    EXPECT_GE(log.count("Could not write data to RTMP server"), 1);
    EXPECT_GE(log.count("Failed to reconnect RTMP server"), 5);
    EXPECT_EQ(relay->status(), R::OpenedStatus) << "the relay stays on while its client retries";

    // Back: the push resumes with a new FLV stream that plays.
    ASSERT_TRUE(nginx.start()) << qPrintable(nginx.log());
    ASSERT_EVENTUALLY(log.count("Reconnect to RTMP server successfully") == 1, WaitMs);
    ASSERT_NO_FATAL_FAILURE(expectPlayback());

    // The next failure starts the schedule from the first delay again.
    const int before = log.delays().size();
    nginx.stop();
    ASSERT_EVENTUALLY(log.delays().size() > before, WaitMs);
    EXPECT_EQ(log.delays().at(before), FirstDelay);

    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);

    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(StreamKey))) << qPrintable(line);
    }
    EXPECT_GE(log.lines().filter("/live/***").size(), 1);
}

TEST_F(RtmpRelayPeer, ARefusedServerIsReportedToTheRelay)
{
    port = freePort(); // nobody listens
    relay = qobject_cast<VideoRemoverConfiguration *>(
        manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTMP));
    ASSERT_TRUE(relay);
    relay->setDeviceID(Alice1);
    auto *rtmp = qobject_cast<RTMPClientConfiguration *>(relay->linkConfiguration());
    rtmp->setHost(QByteArray("127.0.0.1:") + QByteArray::number(port));
    ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
    QStringList errors;
    QObject::connect(relay, &R::errorOccurred, [&errors](QString text) { errors.append(text); });
    relay->setVideoQuality(130);
    ASSERT_EVENTUALLY(!errors.isEmpty(), WaitMs);
    EXPECT_EQ(errors.first(), QStringLiteral("无法连接RTMP服务器"));
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus || relay->status() == R::ErrorStatus, WaitMs);
}

} // namespace
