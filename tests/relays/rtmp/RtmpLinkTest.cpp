// The RTMP push link without a server: the configuration (host text, push
// URL, store keys, copies), the masked URL of the log lines, the client's
// answer to a refused or silent server and to a stop while it connects, and
// a silent server holding up no other object of the client's pool thread.
#include "EventLoopThreadPool.h"
#include "LinkTypes.h"
#include "RTMPClient.h"
#include "RTMPClientConfiguration.h"
#include "RTMPClientConfigurationHook.h"
#include "RtmpLinkTypes.h"
#include "ffmpeglog.h"
#include "free_port.h"
#include "qt_wait.h"
#include "queued_spy.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <memory>

namespace {

constexpr int WaitMs = 15000;

// Every message of every thread while it lives.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&mutex());
        return captured();
    }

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

// ---------------------------------------------------------------- configuration

TEST(RTMPClientConfiguration, HostTextGivesHostAndPort)
{
    RTMPClientConfiguration c;
    EXPECT_EQ(c.type(), LinkConfiguration::TypeRTMP);
    EXPECT_EQ(c.path(), "/live/zarozevi");
    EXPECT_TRUE(c.host().isEmpty());
    EXPECT_TRUE(c.remoteHost().isEmpty());
    EXPECT_EQ(c.remotePort(), 0);
    EXPECT_TRUE(c.url().isEmpty());
    EXPECT_EQ(c.hook(), RTMPClientConfigurationHook::instance());

    QSignalSpy hostChanged(&c, &RTMPClientConfiguration::hostChanged);
    QSignalSpy portChanged(&c, &RTMPClientConfiguration::remotePortChanged);
    c.setHost("10.0.0.5:1935");
    EXPECT_EQ(c.remoteHost(), "10.0.0.5");
    EXPECT_EQ(c.remotePort(), 1935);
    EXPECT_EQ(hostChanged.count(), 1);
    EXPECT_EQ(portChanged.count(), 1);
    c.setHost("10.0.0.5:1935");
    EXPECT_EQ(hostChanged.count(), 1) << "unchanged: no signal";
    c.setHost("10.0.0.6");
    EXPECT_EQ(c.remoteHost(), "10.0.0.6");
    EXPECT_EQ(c.remotePort(), 1935) << "no port given: the port stays";
    c.setHost("10.0.0.7:19350/app/");
    EXPECT_EQ(c.remoteHost(), "10.0.0.7");
    EXPECT_EQ(c.remotePort(), 19350);
    c.setHost("10.0.0.8:rtmp");
    EXPECT_EQ(c.remotePort(), 0);
    c.setHost("10.0.0.9:");
    EXPECT_EQ(c.remoteHost(), "10.0.0.9");
    EXPECT_EQ(c.remotePort(), 0);
}

TEST(RTMPClientConfiguration, PushUrl)
{
    const struct
    {
        const char *host;
        const char *path;
        const char *url; // "" : empty
    } rows[] = {
        {"192.168.1.10:1935", "/live/zarozevi", "rtmp://192.168.1.10:1935/live/zarozevi"},
        {"10.0.0.5:1935/app/", "live", "rtmp://10.0.0.5:1935/app/live"},
        {"10.0.0.5:1935/app/", "/live/zarozevi", "rtmp://10.0.0.5:1935/app/live/zarozevi"},
        {"10.0.0.5:1935/app", "", "rtmp://10.0.0.5:1935/app"},
        {"media.example.com", "live/k", "rtmp://media.example.com/live/k"},
        {"10.0.0.5/app", "k", "rtmp://10.0.0.5/app/k"},
        {"a:1:2", "/live/zarozevi", ""},
        {"", "/live/zarozevi", ""},
    };
    for (const auto &row : rows) {
        RTMPClientConfiguration c;
        c.setHost(row.host);
        c.setPath(row.path);
        EXPECT_EQ(c.url().toString(), QString::fromLatin1(row.url)) << row.host << " + " << row.path;
    }
}

TEST(RTMPClientConfiguration, EqualityStoreKeysAndCopies)
{
    RTMPClientConfiguration a, b;
    a.setHost("10.0.0.5:1935");
    b.setHost("10.0.0.5:1935");
    b.setBitrate(4000000);
    EXPECT_TRUE(a.equal(&b)) << "the bit rate is no part of the endpoint";
    b.setPath("/live/other");
    EXPECT_FALSE(a.equal(&b));

    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    ASSERT_TRUE(b.save(&settings, "r"));
    EXPECT_EQ(settings.value("r/path").toByteArray(), "/live/other");
    EXPECT_EQ(settings.value("r/host").toByteArray(), "10.0.0.5:1935");
    EXPECT_FALSE(settings.contains("r/port"));
    RTMPClientConfiguration loaded;
    ASSERT_TRUE(loaded.load(&settings, "r"));
    EXPECT_TRUE(loaded.equal(&b));
    EXPECT_EQ(loaded.remotePort(), 1935);
    for (const char *missing : {"path", "host"}) {
        settings.setValue("partial/path", "/x");
        settings.setValue("partial/host", "h");
        settings.remove(QStringLiteral("partial/") + missing);
        RTMPClientConfiguration partial;
        EXPECT_FALSE(partial.load(&settings, "partial")) << missing;
        EXPECT_TRUE(settings.group().isEmpty()) << "the group is left";
    }

    registerRtmpLinkTypes();
    b.setBitrate(7);
    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(&b));
    auto *copy = qobject_cast<RTMPClientConfiguration *>(clone.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->equal(&b));
    EXPECT_EQ(copy->remoteHost(), "10.0.0.5");
    EXPECT_EQ(copy->remotePort(), 1935);
    EXPECT_EQ(copy->bitrate(), 0) << "nothing copies the bit rate";
    RTMPClientConfiguration edited;
    edited.copyFrom(&b);
    EXPECT_TRUE(edited.equal(&b));
    EXPECT_EQ(edited.type(), LinkConfiguration::TypeRTMP);
}

TEST(RTMPClient, MaskedUrlHidesTheStreamKey)
{
    const struct
    {
        const char *url;
        const char *masked;
    } rows[] = {
        {"rtmp://10.0.0.5:1935/live/zarozevi", "rtmp://10.0.0.5:1935/live/***"},
        {"rtmp://10.0.0.5/app/live/k3y/", "rtmp://10.0.0.5/app/live/***/"},
        {"rtmp://10.0.0.5/key", "rtmp://10.0.0.5/***"},
        {"rtmp://user:pw@10.0.0.5/live/k?token=abc", "rtmp://user:***@10.0.0.5/live/***?***"},
        {"rtmp://10.0.0.5", "rtmp://10.0.0.5"},
        {"", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(RTMPClient::maskedUrl(QUrl(QString::fromLatin1(row.url))), QString::fromLatin1(row.masked))
            << row.url;
    }
}

TEST(RTMPClient, FFmpegLinesHideTheKeysInUse)
{
    routeFFmpegLog();
    LogCapture log;
    ffmpeglog::addHiddenText("k3y-SECRET");
    ffmpeglog::addHiddenText("k3y-SECRET");
    av_log(nullptr, AV_LOG_ERROR, "Server error: k3y-SECRET is taken\n");
    ffmpeglog::removeHiddenText("k3y-SECRET");
    av_log(nullptr, AV_LOG_ERROR, "Server error: k3y-SECRET is taken\n");
    ffmpeglog::removeHiddenText("k3y-SECRET");
    av_log(nullptr, AV_LOG_ERROR, "Server error: k3y-SECRET is gone\n");
    const QStringList lines = log.lines().filter("Server error");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("Server error: *** is taken"));
    EXPECT_TRUE(lines[1].endsWith("Server error: *** is taken")) << "counted: one user still holds it";
    EXPECT_TRUE(lines[2].endsWith("Server error: k3y-SECRET is gone"));
}

// ---------------------------------------------------------------- the client alone

struct Client
{
    SharedLinkConfigurationPointer configuration;
    RTMPClient *client = nullptr;

    Client(quint16 port, int operationTimeoutMs)
    {
        auto *c = new RTMPClientConfiguration;
        c->setHost(QByteArray("127.0.0.1:") + QByteArray::number(port));
        c->setPath("/live/k3y-SECRET-77");
        configuration = LinkConfiguration::share(c);
        client = new RTMPClient(configuration);
        client->setOperationTimeout(operationTimeoutMs);
    }
    ~Client()
    {
        // Deleted in its own thread, as the relay does it.
        client->deleteLater();
    }
};

quint16 unusedPort()
{
    return testports::freePort();
}

TEST(RTMPClient, ARefusedConnectionIsATimeOutErrorForTheRelay)
{
    LogCapture log;
    Client c(unusedPort(), 2000);
    EXPECT_NE(c.client->thread(), QThread::currentThread()) << "on a pool thread";
    QueuedSpy errors(c.client, &LinkInterface::errorOccurred);
    QueuedSpy disconnected(c.client, &LinkInterface::disconnected);
    QueuedSpy connected(c.client, &LinkInterface::connected);
    ASSERT_TRUE(c.client->requestConnect());
    ASSERT_EVENTUALLY(disconnected.size() == 1, WaitMs);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketTimeoutError);
    EXPECT_EQ(errors.at(0).at(1).toString(), QStringLiteral("无法连接RTMP服务器"));
    EXPECT_EQ(connected.size(), 0);
    EXPECT_EQ(c.client->state(), RTMPClient::Disconnected);
    EXPECT_FALSE(c.client->isConnected());
    const QStringList warnings = log.lines().filter("Failed to connect RTMP server");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("url = rtmp://127.0.0.1:")) << qPrintable(warnings[0]);
    EXPECT_TRUE(warnings[0].contains("/live/***")) << qPrintable(warnings[0]);
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains("k3y-SECRET-77")) << qPrintable(line);
    }
}

TEST(RTMPClient, ASilentServerCostsTheOperationTimeOutAtMost)
{
    QTcpServer silent; // accepts, never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Client c(silent.serverPort(), 400);
    QueuedSpy errors(c.client, &LinkInterface::errorOccurred);
    QueuedSpy disconnected(c.client, &LinkInterface::disconnected);
    ASSERT_TRUE(c.client->requestConnect());
    ASSERT_EVENTUALLY(disconnected.size() == 1, WaitMs);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(c.client->state(), RTMPClient::Disconnected);
}

TEST(RTMPClient, AStopCutsAConnectionAttemptShort)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Without a bound of its own the attempt would wait for minutes.
    Client c(silent.serverPort(), 10 * 60 * 1000);
    QueuedSpy disconnected(c.client, &LinkInterface::disconnected);
    ASSERT_TRUE(c.client->requestConnect());
    // The attempt is under way once the server has the connection.
    ASSERT_EVENTUALLY(silent.hasPendingConnections(), WaitMs);
    ASSERT_EVENTUALLY(c.client->state() == RTMPClient::Connecting, WaitMs);
    ASSERT_TRUE(c.client->requestDisconnect());
    ASSERT_EVENTUALLY(disconnected.size() == 1, WaitMs);
    ASSERT_EVENTUALLY(c.client->state() == RTMPClient::Disconnected, WaitMs);
}

TEST(RTMPClient, ASilentServerHoldsUpNothingElseOfItsPoolThread)
{
    // The client's pool thread also runs UDP links, TCP servers and GB28181
    // links: while it connects to a server that never answers, another
    // object of that thread still gets its turn.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Client c(silent.serverPort(), 10 * 60 * 1000);
    QueuedSpy disconnected(c.client, &LinkInterface::disconnected);
    ASSERT_TRUE(c.client->requestConnect());
    // Whatever fails below, the attempt ends before the test does.
    const auto stop = qScopeGuard([&c] { c.client->requestDisconnect(); });
    ASSERT_EVENTUALLY(silent.hasPendingConnections(), WaitMs);
    ASSERT_EVENTUALLY(c.client->state() == RTMPClient::Connecting, WaitMs);

    auto *neighbour = new QObject;
    neighbour->moveToThread(c.client->thread());
    std::atomic<bool> served{false};
    QMetaObject::invokeMethod(neighbour, [&served] { served = true; });
    ASSERT_EVENTUALLY(served, WaitMs) << ": the pool thread waits on the RTMP server";
    EXPECT_EQ(c.client->state(), RTMPClient::Connecting) << "served while the attempt goes on";
    QMetaObject::invokeMethod(neighbour, &QObject::deleteLater);

    c.client->requestDisconnect();
    ASSERT_EVENTUALLY(disconnected.size() == 1, WaitMs);
}

TEST(RTMPClient, RegisteredLinkType)
{
    registerRtmpLinkTypes();
    const SharedLinkConfigurationPointer configuration =
        LinkConfiguration::share(LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeRTMP));
    ASSERT_TRUE(qobject_cast<RTMPClientConfiguration *>(configuration.data()));
    LinkInterface *link = LinkInterface::createConnectedLink(configuration);
    auto *client = qobject_cast<RTMPClient *>(link);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->firstReconnectDelay(), 200);
    EXPECT_EQ(client->maxReconnectDelay(), 2000);
    EXPECT_FALSE(client->isConnected());
    link->deleteLater();
}

} // namespace
