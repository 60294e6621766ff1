// The MAVLink TCP server link with ground stations on loopback (plain
// sockets; the node-mavlink stations run in the peer test): roles, the
// switches of the connection table, handing the controller role, and what
// reaches the device; the device's stream written in the link's thread and,
// as the relay writes it, from a stream thread of its own.
#include "MavlinkTCPServer.h"
#include "ChainDataStreamInterceptor.h"
#include "DataPermissionController.h"
#include "LinkInterface.h"
#include "MavlinkConnectionInformation.h"
#include "TCPConn.h"
#include "TCPServer.h"
#include "mavlink_test_util.h"
#include "qt_wait.h"
#include "queued_spy.h"
#include "tcp_server_port.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using namespace mavtest;
constexpr int WaitMs = 10000;

QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

// node-mavlink 2.3.0: COMMAND_LONG 400 (arm) from 255/190 to 1/1.
const QByteArray kArm =
    qbytes(hex("fd20000001ffbe4c00000000000000000000000000000000000000000000000000000000000090010101675c"));
const QByteArray kGetHome = qbytes(kCommandLong410);
const QByteArray kHeartbeat = qbytes(kHeartbeatV2);
const QByteArray kTelemetry = qbytes(kStatusText);

struct Station
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    MavlinkConnectionInformation *info = nullptr;
    QByteArray received;

    QByteArray take()
    {
        received += socket->readAll();
        return received;
    }
};

struct Server
{
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<MavlinkTCPServer> link;
    std::unique_ptr<QueuedSpy> toDevice, roles;
    std::vector<std::unique_ptr<Station>> stations;
    int roleChanges = 0;

    // With a stream thread: the device's stream is written there, as the
    // relay writes it from the cloud link's thread.
    QThread *stream = nullptr;
    QObject inStream;
    std::shared_ptr<LinkWriter> writer;

    explicit Server(QThread *streamThread = nullptr) : stream(streamThread)
    {
        auto *c = new MavlinkTcpLinkConfiguration;
        c->setRemoteHost("127.0.0.1");
        c->setLocalPort(0);
        configuration = LinkConfiguration::share(c);
        link = std::make_unique<MavlinkTCPServer>(configuration);
        if (stream) {
            link->setStreamThread(stream);
            inStream.moveToThread(stream);
        }
        toDevice = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::byteReceived);
        QueuedSpy connected(link.get(), &LinkInterface::connected);
        link->requestConnect();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !connected.isEmpty(); }, WaitMs));
        auto *chain =
            qobject_cast<ChainDataStreamInterceptor *>(link->server()->configuration()->dataInterceptor());
        roles = std::make_unique<QueuedSpy>(chain->findChild<DataPermissionController *>(),
                                            &DataPermissionController::userRoleChanged);
    }
    ~Server()
    {
        if (stream) {
            // Back home before it goes (it cannot be deleted in another thread).
            QMetaObject::invokeMethod(
                &inStream, [this] { inStream.moveToThread(QCoreApplication::instance()->thread()); },
                Qt::BlockingQueuedConnection);
        }
    }
    quint16 port() const { return relaytest::listeningPort(link->server()); }
    // The device's stream: through the link here, or from the stream thread.
    void write(const QByteArray &bytes)
    {
        if (!stream) {
            link->writeByteArray(bytes);
            return;
        }
        if (!writer) {
            writer = link->directWriter();
        }
        QMetaObject::invokeMethod(
            &inStream, [w = writer, bytes] { w->write(bytes); }, Qt::BlockingQueuedConnection);
    }
    // The stream reaches the station as its writable switch says (the
    // switch travels to the server's thread first).
    static bool streamFollowsSwitch(const Station &station)
    {
        return station.info->connection()->streamOpen() == station.info->writable();
    }
    // A station that the controllers know: its role has been given.
    Station &connect()
    {
        stations.push_back(std::make_unique<Station>());
        Station &s = *stations.back();
        s.socket->connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(s.socket->waitForConnected(WaitMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return roles->size() > roleChanges; }, WaitMs));
        roleChanges = roles->size();
        for (TCPConnectionInformation *i : link->connectionInformations()) {
            if (i->port() == s.socket->localPort()) {
                s.info = qobject_cast<MavlinkConnectionInformation *>(i);
            }
        }
        EXPECT_TRUE(s.info);
        return s;
    }
    // What reached the device, each message as one byte array.
    QList<QByteArray> device() const
    {
        QList<QByteArray> out;
        for (int i = 0; i < toDevice->size(); ++i) {
            out.append(toDevice->at(i).at(0).toByteArray());
        }
        return out;
    }
};

// The device's stream from a thread of its own, as the relay writes it.
struct StreamThread
{
    QThread thread;
    StreamThread() { thread.start(); }
    ~StreamThread()
    {
        thread.quit();
        thread.wait();
    }
};

TEST(MavlinkTcpServer, FirstStationControlsLaterOnesObserveAndAllReceiveTheStream)
{
    StreamThread stream;
    for (QThread *from : {static_cast<QThread *>(nullptr), &stream.thread}) {
        SCOPED_TRACE(from ? "stream thread" : "link's thread");
        Server s(from);
        Station &first = s.connect();
        Station &second = s.connect();
        EXPECT_TRUE(first.info->admin());
        EXPECT_EQ(first.info->role(), QStringLiteral("控制者"));
        EXPECT_FALSE(second.info->admin());
        EXPECT_EQ(second.info->role(), QStringLiteral("观察者"));
        EXPECT_EQ(second.info->roleList(), (QStringList{QStringLiteral("控制者"), QStringLiteral("观察者")}));

        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(first) && Server::streamFollowsSwitch(second), WaitMs);
        for (int i = 0; i < 50; ++i) {
            s.write(kTelemetry);
        }
        const QByteArray all = kTelemetry.repeated(50);
        ASSERT_EVENTUALLY(first.take() == all && second.take() == all, WaitMs);
        EXPECT_EQ(s.link->server()->configuration()->heartbeatInterval(), 2000);
        // The server (its stations' reading and judging) is not in the stream's
        // thread.
        EXPECT_NE(s.link->server()->thread(), &stream.thread);
    }
}

TEST(MavlinkTcpServer, WhatAStationSendsAtOnceAfterConnectingReachesTheDevice)
{
    // Ground stations send their heartbeat as soon as they connect, before
    // the program's own thread has heard of the connection: the first
    // station is the controller from its first byte on.
    Server s;
    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, s.port());
    ASSERT_TRUE(station.waitForConnected(WaitMs));
    station.write(kHeartbeat + kArm);
    ASSERT_TRUE(station.waitForBytesWritten(WaitMs));
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    EXPECT_EQ(s.device(), (QList<QByteArray>{kHeartbeat, kArm}));
}

TEST(MavlinkTcpServer, RolePolicyDecidesWhatReachesTheDevice)
{
    Server s;
    Station &controller = s.connect();
    Station &observer = s.connect();
    observer.socket->write(kArm);
    observer.socket->write(kGetHome);
    controller.socket->write(kArm);
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    const QList<QByteArray> device = s.device();
    // Different connections: their order at the device is free.
    EXPECT_TRUE(device.contains(kGetHome));
    EXPECT_TRUE(device.contains(kArm));
    // Sent after its arm on the same connection: had the arm passed, it
    // would be here by now.
    observer.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs);
    EXPECT_EQ(s.device().last(), kHeartbeat);
    EXPECT_EQ(s.device().count(kArm), 1) << "the observer's arm never reached the device";
}

TEST(MavlinkTcpServer, SwitchesStopOneDirectionOfOneStation)
{
    StreamThread stream;
    for (QThread *from : {static_cast<QThread *>(nullptr), &stream.thread}) {
        SCOPED_TRACE(from ? "stream thread" : "link's thread");
        Server s(from);
        Station &a = s.connect();
        Station &b = s.connect();

        a.info->setReadable(false);
        a.socket->write(kHeartbeat);
        b.socket->write(kGetHome);
        ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(a), WaitMs);
        s.write(kTelemetry);
        ASSERT_EVENTUALLY(a.take() == kTelemetry, WaitMs) << "a still receives";

        b.info->setWritable(false);
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(b), WaitMs);
        s.write(kTelemetry);
        ASSERT_EVENTUALLY(a.take() == kTelemetry.repeated(2), WaitMs);
        b.socket->write(kHeartbeat);
        ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs) << "b still reaches the device";
        a.info->setReadable(true);
        b.info->setWritable(true);
        a.socket->write(kHeartbeat);
        ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs) << "a is read again";
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(b), WaitMs);
        s.write(kHeartbeat);
        ASSERT_EVENTUALLY(b.take().endsWith(kHeartbeat), WaitMs)
            << "b's stream resumes with the next message";
        EXPECT_EQ(b.take(), kTelemetry + kHeartbeat);
    }
}

TEST(MavlinkTcpServer, HandingTheControllerRoleMovesCommandRights)
{
    Server s;
    Station &first = s.connect();
    Station &second = s.connect();

    second.info->setAdmin(true);
    EXPECT_FALSE(second.info->admin()) << "a request: the role changes when the controller says so";
    ASSERT_EVENTUALLY(second.info->admin() && !first.info->admin(), WaitMs);
    EXPECT_EQ(first.info->role(), QStringLiteral("观察者"));
    EXPECT_EQ(second.info->role(), QStringLiteral("控制者"));

    first.socket->write(kArm);
    second.socket->write(kArm);
    ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
    first.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    EXPECT_EQ(s.device(), (QList<QByteArray>{kArm, kHeartbeat})) << "only the new controller's arm";

    // The controller gives the role up: nobody commands.
    second.info->setProperty("admin", false);
    ASSERT_EVENTUALLY(!second.info->admin(), WaitMs);
    EXPECT_FALSE(first.info->admin());
    second.socket->write(kArm);
    second.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs);
    EXPECT_EQ(s.device().last(), kHeartbeat);
}

TEST(MavlinkTcpServer, NobodyIsPromotedWhenTheControllerLeaves)
{
    Server s;
    Station &first = s.connect();
    Station &second = s.connect();
    first.socket->disconnectFromHost();
    ASSERT_EVENTUALLY(s.link->connections().size() == 1, WaitMs);
    Station &third = s.connect();
    EXPECT_FALSE(second.info->admin());
    EXPECT_FALSE(third.info->admin());
    second.socket->write(kArm);
    third.socket->write(kArm);
    third.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
    EXPECT_EQ(s.device(), QList<QByteArray>{kHeartbeat});

    // When every station has left, the next one to come is the controller.
    second.socket->disconnectFromHost();
    third.socket->disconnectFromHost();
    ASSERT_EVENTUALLY(s.link->connections().isEmpty(), WaitMs);
    Station &fourth = s.connect();
    EXPECT_TRUE(fourth.info->admin());
}

} // namespace
