// A video relay pushing the simulator's camera channel to nginx with its
// RTMP module, as the program runs it: the relay manager makes the relay,
// the relay subscribes to the H.264 framer through the RTMP hook, the FLV
// wrapper muxes the transcoded packets and the RTMP client publishes them.
//  - ffprobe plays the stream back from nginx: H.264 at the camera's
//    picture size, and ffmpeg decodes it without an error;
//  - nginx stopped: the client's reopen attempts follow the doubling
//    schedule; nginx started again: the push resumes (played back again),
//    and the next failure starts the schedule from its first delay;
//  - no log line of any thread carries the stream key;
//  - an uplink slower than the stream: the client's queue stays within its
//    bound, the pictures are dropped up to the next key frame (nginx's
//    recording, held against what the framer published, goes on after
//    every picture it lacks at a key frame), the push resumes on the same
//    connection, and the client's pool thread serves others meanwhile.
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

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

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
                client->setOperationTimeout(operationTimeout);
                client->setMaxQueuedBytes(maxQueuedBytes);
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
            EXPECT_TRUE(kestrow_test::waitFor([this] { return relay->status() == R::ClosedStatus; }, WaitMs));
        }
        manager.reset();
        EXPECT_TRUE(kestrow_test::waitFor([] { return cloudStreamsIdle(); }, WaitMs));
        registerRtmpLinkTypes();
        operationTimeout = RTMPClient::DefaultOperationTimeout;
        maxQueuedBytes = RTMPClient::DefaultMaxQueuedBytes;
    }

    // A relay of Alice's camera pushing to host:port, switched on.
    void startRelay(quint16 at)
    {
        relay = qobject_cast<VideoRemoverConfiguration *>(
            manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeRTMP));
        ASSERT_TRUE(relay);
        relay->setDeviceID(Alice1);
        auto *rtmp = qobject_cast<RTMPClientConfiguration *>(relay->linkConfiguration());
        ASSERT_TRUE(rtmp);
        rtmp->setHost(QByteArray("127.0.0.1:") + QByteArray::number(at));
        rtmp->setPath(QByteArray("/live/") + StreamKey);
        ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
        relay->setVideoQuality(130);
        ASSERT_EVENTUALLY(relay->status() == R::OpenedStatus, WaitMs);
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

    // Given to the clients the relays make; the program's unless a test
    // changes them before making its relay.
    static inline int operationTimeout = RTMPClient::DefaultOperationTimeout;
    static inline qint64 maxQueuedBytes = RTMPClient::DefaultMaxQueuedBytes;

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

    ASSERT_NO_FATAL_FAILURE(startRelay(port));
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

// Between the client and the server: what the client sends goes on while
// the uplink runs and waits while it is stopped (nothing is read from the
// client, whose writes then wait once the small buffers are full); what the
// server sends always goes back.
class Uplink : public QObject
{
public:
    explicit Uplink(quint16 serverPort)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        // Accepted sockets take the listener's small receive buffer.
        const int small = 4096;
        ::setsockopt(int(m_listener.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        connect(&m_listener, &QTcpServer::newConnection, this, [this, serverPort] {
            while (QTcpSocket *client = m_listener.nextPendingConnection()) {
                client->setReadBufferSize(4096);
                auto *server = new QTcpSocket(client);
                server->connectToHost(QHostAddress::LocalHost, serverPort);
                const auto forward = [this, client, server] {
                    if (!m_stopped && server->state() == QAbstractSocket::ConnectedState) {
                        server->write(client->readAll());
                    }
                };
                connect(client, &QTcpSocket::readyRead, server, forward);
                connect(server, &QTcpSocket::connected, server, forward);
                connect(this, &QObject::objectNameChanged, server, forward); // resumed
                connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
                connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    void setStopped(bool stopped)
    {
        m_stopped = stopped;
        if (!stopped) {
            setObjectName(objectName() + QLatin1Char('+'));
        }
    }

private:
    QTcpServer m_listener;
    bool m_stopped = false;
};

// Loopback lets a socket's send buffer grow to megabytes, which would take
// half a minute of this stream before a stopped uplink held a write up:
// the send buffer of this process's socket connected to `port` (the RTMP
// client's, which FFmpeg opened) is made small, as on a slow link.
bool shrinkSendBufferOfSocketTo(quint16 port)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            const int small = 4096;
            return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
        }
    }
    return false;
}

struct FlvVideoTag
{
    qint64 time; // ms
    bool key;
};

// The H.264 picture tags of an FLV file (sequence headers left out).
QList<FlvVideoTag> flvVideoTags(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray b = f.readAll();
    const auto u = [&b](int at) { return quint32(uchar(b[at])); };
    QList<FlvVideoTag> tags;
    //  header (9) | previous tag size (4) | tag: type (1) size (3) time (3)
    //  time high (1) stream (3) | data (size) | previous tag size (4) | ...
    for (int at = 13; at + 11 <= b.size();) {
        const quint32 size = (u(at + 1) << 16) | (u(at + 2) << 8) | u(at + 3);
        if (at + 11 + int(size) > b.size()) {
            break;
        }
        const quint32 time = (u(at + 7) << 24) | (u(at + 4) << 16) | (u(at + 5) << 8) | u(at + 6);
        // Video data: frame type (4 bits) | codec (4 bits), then the AVC
        // packet type (0 sequence header, 1 pictures).
        if (u(at) == 9 && size >= 2 && u(at + 12) == 1) {
            tags.append({time, (u(at + 11) >> 4) == 1});
        }
        at += 11 + int(size) + 4;
    }
    return tags;
}

// nginx writes its recording's times from its own start: the offset to the
// published times (ms) is the one that most key frames agree on.
qint64 recordingOffset(const QList<FlvVideoTag> &recorded, const QList<FlvVideoTag> &published)
{
    QHash<qint64, int> votes;
    for (const FlvVideoTag &r : recorded) {
        for (const FlvVideoTag &p : published) {
            if (r.key && p.key) {
                ++votes[p.time - r.time];
            }
        }
    }
    qint64 offset = 0;
    int most = 0;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            offset = it.key();
        }
    }
    return offset;
}

QString toText(const QList<qint64> &times)
{
    QStringList out;
    for (const qint64 t : times) {
        out.append(QString::number(t));
    }
    return out.join(QLatin1String(", "));
}

// The pictures nginx recorded held against those the framer published (its
// time stamps in ms, as the FLV muxer rounds them). A recorded picture after
// one or more published pictures that the recording lacks must be a key
// frame: any other refers to a picture the server never got. A gap in the
// published pictures themselves (the transcoder skipping to the camera's
// next key frame when the machine held it up, video the cloud link lost) is
// no loss of the relay's: the encoder's next picture refers to its last
// one, which the server got.
struct RecordingJudgement
{
    int judged = 0;        // recorded pictures found among the published
    QList<qint64> unknown; // recorded while watched, never published (ms)
    int losses = 0;        // runs of published pictures the recording lacks
    QList<qint64> broken;  // recorded after a loss, not a key frame (ms)
};

RecordingJudgement judgeRecording(const QList<FlvVideoTag> &recorded, const QList<FlvVideoTag> &published,
                                  qint64 offset)
{
    RecordingJudgement j;
    if (published.isEmpty()) {
        return j;
    }
    QHash<qint64, int> indexOf;
    for (int i = 0; i < published.size(); ++i) {
        indexOf.insert(published[i].time, i);
    }
    int previous = -1; // the published index of the last recorded picture
    for (const FlvVideoTag &r : recorded) {
        const qint64 time = r.time + offset;
        if (time < published.first().time) {
            continue; // before the framer's pictures were watched
        }
        const auto found = indexOf.constFind(time);
        if (found == indexOf.cend()) {
            j.unknown.append(r.time);
            previous = -1;
            continue;
        }
        ++j.judged;
        if (previous >= 0 && found.value() > previous + 1) {
            ++j.losses;
            if (!r.key) {
                j.broken.append(r.time);
            }
        }
        previous = found.value();
    }
    return j;
}

TEST_F(RtmpRelayPeer, ASlowUplinkCostsPicturesUpToAKeyFrameNotMemoryAndStallsNoOtherLink)
{
    LogCapture log;
    kestrow_test::NginxRtmp nginx(true);
    port = nginx.port();
    ASSERT_TRUE(nginx.start()) << qPrintable(nginx.log());
    Uplink uplink(nginx.port());
    // A stopped uplink must not end the connection: the writes wait for it.
    operationTimeout = 60000;
    maxQueuedBytes = 16 * 1024;
    ASSERT_NO_FATAL_FAILURE(startRelay(uplink.port()));
    auto *client = qobject_cast<RTMPClient *>(relay->remoteLink());
    ASSERT_TRUE(client);
    // The key frames the framer publishes, as a second consumer of the
    // relay's stream sees them.
    // (Shared: the subscriber may hear a last message after the test.)
    const auto keyFrames = std::make_shared<int>(0);
    // Every picture published, as the FLV muxer times it (ms, rounded).
    const auto published = std::make_shared<QList<FlvVideoTag>>();
    auto *watch = new koq::broker::Subscriber;
    QObject::connect(watch, &koq::broker::Subscriber::message, watch,
                     [keyFrames, published](const koq::broker::Message &m) {
                         const koav::AVPacket::Ptr packet = transcodedPacketOf(m);
                         if (!packet) {
                             return;
                         }
                         const bool key = packet->property(koav::AVPacket::KeyFrameProperty) != 0;
                         *keyFrames += key;
                         published->append({(packet->pts() * 1000 + 45000) / 90000, key});
                     });
    QObject::connect(watch, &koq::broker::Subscriber::unsubscribed, watch, &QObject::deleteLater);
    const auto leave = qScopeGuard([watch] { watch->unsubscribe(); });
    ASSERT_TRUE(DeviceVideoH264Framer::instance()->subscribe(koq::broker::Topic(Alice1, 0), watch));
    ASSERT_EVENTUALLY(QFileInfo(nginx.recording(QString::fromLatin1(StreamKey))).size() > 20000, WaitMs);
    ASSERT_TRUE(shrinkSendBufferOfSocketTo(uplink.port()));

    // The uplink stops: the queue fills up to its bound and no further, and
    // another object of the client's pool thread still gets its turn.
    // (The log holds the suite's earlier lines too.)
    const int reconnects = log.count("Reconnect to RTMP server successfully");
    const int drops = log.count("video dropped up to the next key frame");
    const int resumes = log.count("resumed at a key frame");
    uplink.setStopped(true);
    qint64 most = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { most = qMax(most, client->queuedBytes()); });
    sample.start(5);
    ASSERT_EVENTUALLY(log.count("video dropped up to the next key frame") > drops, WaitMs);
    auto served = std::make_shared<std::atomic<bool>>(false);
    auto *neighbour = new QObject;
    neighbour->moveToThread(client->thread());
    QMetaObject::invokeMethod(neighbour, [neighbour, served] {
        *served = true;
        neighbour->deleteLater();
    });
    ASSERT_EVENTUALLY(*served, WaitMs) << ": the pool thread waits on the RTMP server";
    // A key frame published by the framer while the uplink stays stopped is
    // dropped too: the gap that the recording shows below is longer than
    // a picture or two.
    const int keysBefore = *keyFrames;
    ASSERT_EVENTUALLY(*keyFrames > keysBefore, WaitMs);
    sample.stop();
    EXPECT_GE(most, maxQueuedBytes);
    EXPECT_LT(most, maxQueuedBytes + 256 * 1024) << "the bound and one key frame's FLV bytes at most";
    EXPECT_EQ(log.count("resumed at a key frame"), resumes);

    // Running again: the push resumes at a key frame on the same connection.
    uplink.setStopped(false);
    ASSERT_EVENTUALLY(log.count("resumed at a key frame") > resumes, WaitMs);
    ASSERT_NO_FATAL_FAILURE(expectPlayback());
    EXPECT_EQ(log.count("Reconnect to RTMP server successfully"), reconnects) << "no reconnect was needed";
    relay->setVideoQuality(1);
    ASSERT_EVENTUALLY(relay->status() == R::ClosedStatus, WaitMs);
    relay = nullptr;

    // nginx's recording: the pictures run on until the uplink stopped and
    // start again at a key frame after it; whatever else the relay lost
    // (none, unless the machine held it up) also goes on at a key frame.
    const QList<FlvVideoTag> tags = flvVideoTags(nginx.recording(QString::fromLatin1(StreamKey)));
    ASSERT_GT(tags.size(), 50);
    const qint64 offset = recordingOffset(tags, *published);
    // The watch hears the framer through this thread's queue, which a busy
    // machine may hold up: every recorded picture was published before the
    // relay closed, and the watch hears them all.
    ASSERT_EVENTUALLY(!published->isEmpty() && published->last().time >= tags.last().time + offset, WaitMs);
    const RecordingJudgement judged = judgeRecording(tags, *published, offset);
    const auto said = [&log] {
        return log.lines()
            .filter(QRegularExpression(QStringLiteral("^(Relays.Rtmp|Streams.Transcoder): ")))
            .join('\n');
    };
    EXPECT_GT(judged.judged, 50);
    EXPECT_TRUE(judged.unknown.isEmpty())
        << "recorded but never published (ms): " << qPrintable(toText(judged.unknown));
    EXPECT_GE(judged.losses, 1) << "the stopped uplink cost pictures";
    EXPECT_TRUE(judged.broken.isEmpty())
        << "after a loss, not a key frame (ms): " << qPrintable(toText(judged.broken)) << "\n"
        << qPrintable(said());
}

} // namespace
