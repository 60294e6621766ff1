// A TCP server's shares and idle checks run on the monotonic clock: a step
// of the wall clock (NTP, a user setting the time) neither stops a client's
// messages nor closes a client. The test runs this program a second time
// with libfaketime preloaded, which steps that process's wall clock (only
// its own, and not its monotonic clock) when the test rewrites its offset
// file.
#include "DataStreamInterceptor.h"
#include "TCPConn.h"
#include "TCPServer.h"
#include "preload.h"
#include "qt_wait.h"
#include "queued_spy.h"
#include "tcp_server_port.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 10000;
constexpr const char *ChildVariable = "KESTROW_WALL_CLOCK_OFFSET_FILE";
using MethodPtr = std::shared_ptr<DataStreamInterceptionMethod>;

// Cuts what a client sends into one-byte messages.
class Splitter : public DataStreamInterceptor
{
public:
    bool intercept(MethodPtr method) override
    {
        if (method->hasFlags(DataStreamInterceptionMethod::Read)) {
            for (char c : method->message().toByteArray()) {
                method->setMessage(QByteArray(1, c));
                method->next();
            }
        } else {
            method->next();
        }
        return true;
    }
};

// The wall clock of this process, `offset` (libfaketime's: "-60", "+200")
// from the system's.
void stepWallClock(const QString &file, const char *offset)
{
    ASSERT_TRUE(setWallClockOffset(file, offset));
}

void runUnderSteppedClock(const QString &offsetFile)
{
    constexpr int PerSecond = 100;
    constexpr int HeartbeatMs = 50;
    auto *configuration = new TCPServerConfiguration;
    configuration->setAddress(QHostAddress::LocalHost);
    configuration->setPort(0);
    configuration->setMaxReceivedPerSecond(PerSecond);
    configuration->setHeartbeatInterval(HeartbeatMs);
    configuration->setIdleTimeout(60000);
    configuration->setConnectionInterceptorFactory([](TCPConn *conn) {
        auto *splitter = new Splitter;
        splitter->setParent(conn);
        return splitter;
    });
    auto *server = new TCPServer(configuration);
    QueuedSpy started(server, &TCPServer::listenStart);
    QueuedSpy added(server, &TCPServer::connectionAdded);
    QueuedSpy received(server, &TCPServer::messageReceived);
    server->start();
    ASSERT_EVENTUALLY(!started.isEmpty(), WaitMs);
    QTcpSocket talking, silent;
    for (QTcpSocket *c : {&talking, &silent}) {
        c->connectToHost(QHostAddress::LocalHost, relaytest::listeningPort(server));
        ASSERT_TRUE(c->waitForConnected(WaitMs));
    }
    ASSERT_EVENTUALLY(added.size() == 2, WaitMs);
    talking.write("a");
    ASSERT_EVENTUALLY(received.size() == 1, WaitMs);

    // Back a minute: the client's next messages go on as before.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    stepWallClock(offsetFile, "-60");
    ASSERT_LT(QDateTime::currentMSecsSinceEpoch(), before - 50000) << "the wall clock did not step back";
    talking.write(QByteArray(20, 'b'));
    ASSERT_EVENTUALLY(received.size() == 21, WaitMs) << received.size() - 1 << " of 20 after the step back";

    // Forward 200 s: the silent client has been silent for no time at all.
    stepWallClock(offsetFile, "+200");
    ASSERT_GT(QDateTime::currentMSecsSinceEpoch(), before + 150000) << "the wall clock did not step forward";
    QSignalSpy silentGone(&silent, &QTcpSocket::disconnected);
    EXPECT_FALSE(silentGone.wait(40 * HeartbeatMs)) << "closed as idle after the step forward";
    talking.write("c");
    ASSERT_EVENTUALLY(received.size() == 22, WaitMs);

    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
}

TEST(TcpServerWallClock, StepsOfTheWallClockStopNoMessagesAndCloseNoClient)
{
    const QString offsetFile = qEnvironmentVariable(ChildVariable);
    if (!offsetFile.isEmpty()) {
        runUnderSteppedClock(offsetFile);
        return;
    }
    QString library;
    if (const QString why = steppedClockUntestable(&library); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray output;
    EXPECT_TRUE(passesWithSteppedClock(
        ChildVariable, QStringLiteral("TcpServerWallClock.StepsOfTheWallClockStopNoMessagesAndCloseNoClient"),
        library, dir.filePath(QStringLiteral("offset")), 6 * WaitMs, &output))
        << output.toStdString();
}

} // namespace
