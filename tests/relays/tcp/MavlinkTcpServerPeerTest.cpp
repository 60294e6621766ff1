// The MAVLink TCP server end to end: a MAVLink relay of the relay manager,
// with link type TCP, carries the simulated device's MAVLink from the cloud
// simulator (through the cloud library and the MAVLink device protocol) to
// independent ground stations (node-mavlink over TCP,
// tools/mavlink-peer/station.js). Telemetry reaches every station in order;
// the controller's COMMAND_LONG reaches the device and its COMMAND_ACK comes
// back; an observer's command outside the role policy never reaches the
// device while one inside does; handing the controller role moves command
// rights; the controller's command reaches the device while the GUI thread
// is busy; clients that hold every place without a MAVLink frame do not
// keep a station out.
#include "LinkRemoverManager.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkRelayPeer.h"
#include "MavlinkTCPServer.h"
#include "TCPServer.h"
#include "TcpLinkTypes.h"
#include "VELKLinkTerminal.h"
#include "mavlink_station.h"
#include "queued_spy.h"
#include "tcp_server_port.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>

namespace {

constexpr int WaitMs = 15000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");

// MAV_CMD values of the tests: 176 DO_SET_MODE and 400 COMPONENT_ARM_DISARM
// are the controller's only; 410 GET_HOME_POSITION is an observer's too.
constexpr int SetMode = 176;
constexpr int Arm = 400;
constexpr int GetHome = 410;

class MavlinkTcpServerPeer : public MavlinkRelayPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(oneDeviceData(100));
        installStationTool();
    }
    static void TearDownTestSuite()
    {
        removeStationTool();
        stopStreams();
    }

    void SetUp() override { startStationsRelay(Device); }
    void TearDown() override { stopStationsRelay(); }
};

// (sequence, message id) of each frame, which the simulator numbers in one
// running sequence per device.
QList<QPair<int, int>> numbering(const QList<QJsonObject> &frames)
{
    QList<QPair<int, int>> out;
    for (const QJsonObject &f : frames) {
        out.append({f.value(QStringLiteral("seq")).toInt(), f.value(QStringLiteral("msgid")).toInt()});
    }
    return out;
}

TEST_F(MavlinkTcpServerPeer, TelemetryArrivesInOrderAtTwoStations)
{
    // Where the device's packets are published (the UDP link's thread) they
    // are written to the stations; the server, which reads and judges them,
    // lives in a thread of its own.
    EXPECT_EQ(link->streamThread(), DeviceMavlinkProtocol::instance()->streamThread());
    EXPECT_NE(link->server()->thread(), DeviceMavlinkProtocol::instance()->streamThread());
    EXPECT_NE(link->server()->thread(), QThread::currentThread());
    Station &first = station();
    ASSERT_EVENTUALLY(first.frames.size() >= 20, WaitMs);
    Station &second = station();
    ASSERT_EVENTUALLY(second.frames.size() >= 150, WaitMs);
    first.send(QStringLiteral("quit"));
    second.send(QStringLiteral("quit"));
    ASSERT_EVENTUALLY(first.closed && second.closed, WaitMs);
    EXPECT_EQ(first.invalid, 0) << "node-mavlink refused frames";
    EXPECT_EQ(second.invalid, 0) << "node-mavlink refused frames";

    for (Station *s : {&first, &second}) {
        const auto n = numbering(s->frames);
        for (int i = 1; i < n.size(); ++i) {
            ASSERT_EQ(n[i].first, (n[i - 1].first + 1) & 0xFF) << "frame " << i << " of a station";
        }
    }
    // The second station saw a run of what the first saw, from where it joined.
    const auto a = numbering(first.frames);
    const auto b = numbering(second.frames).mid(0, 100);
    int at = -1;
    for (int i = 0; i + b.size() <= a.size(); ++i) {
        if (a.mid(i, b.size()) == b) {
            at = i;
            break;
        }
    }
    EXPECT_GE(at, 20) << "the second station's frames are not a run of the first's";
}

TEST_F(MavlinkTcpServerPeer, CommandsReachTheDeviceByRole)
{
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller)->admin(), WaitMs);
    Station &observer = station();
    EXPECT_FALSE(informationOf(observer)->admin());

    // The controller's command reaches the device, whose COMMAND_ACK comes
    // back to every station.
    controller.send(QStringLiteral("long %1").arg(SetMode));
    ASSERT_EVENTUALLY(controller.acks(SetMode) == 1, WaitMs);
    ASSERT_EVENTUALLY(observer.acks(SetMode) == 1, WaitMs);

    // The observer's arm is dropped; its heartbeat and its request for the
    // home position, written after it on the same connection, pass. (The
    // simulated device reads COMMAND_LONG and HEARTBEAT only; the other
    // messages of the policy are judged in the permission chain's tests.)
    const qint64 before = receivedAtDevice();
    observer.send(QStringLiteral("long %1").arg(Arm));
    observer.send(QStringLiteral("heartbeat"));
    observer.send(QStringLiteral("long %1").arg(GetHome));
    ASSERT_EVENTUALLY(observer.acks(GetHome) == 1, WaitMs);
    EXPECT_EQ(controller.acks(Arm) + observer.acks(Arm), 0);
    EXPECT_EQ(receivedAtDevice() - before, 2) << "the heartbeat and the COMMAND_LONG 410 only";

    // The user hands the controller role to the observer.
    informationOf(observer)->setAdmin(true);
    ASSERT_EVENTUALLY(informationOf(observer)->admin() && !informationOf(controller)->admin(), WaitMs);
    observer.send(QStringLiteral("long %1").arg(Arm));
    ASSERT_EVENTUALLY(observer.acks(Arm) == 1, WaitMs);
    controller.send(QStringLiteral("long %1").arg(SetMode));
    controller.send(QStringLiteral("long %1").arg(GetHome));
    ASSERT_EVENTUALLY(controller.acks(GetHome) == 2, WaitMs);
    EXPECT_EQ(controller.acks(SetMode), 1) << "the former controller's DO_SET_MODE was dropped";
}

TEST_F(MavlinkTcpServerPeer, ControllersCommandReachesTheDeviceWhileTheGuiThreadIsBusy)
{
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller)->admin(), WaitMs);
    const qint64 before = receivedAtDevice();
    controller.send(QStringLiteral("long %1").arg(SetMode));
    ASSERT_TRUE(controller.process.waitForBytesWritten(WaitMs));

    // This thread is the program's GUI thread (the relay, its link, the
    // connection table). It now works without returning to its event loop,
    // as under a burst of interface work; the simulator's counter is read
    // over its control socket, which needs no event loop.
    QElapsedTimer busy;
    busy.start();
    bool reached = false;
    while (!reached && busy.elapsed() < WaitMs) {
        reached = receivedAtDevice() > before;
    }
    EXPECT_TRUE(reached) << "the command waited for the GUI thread";
    ASSERT_EVENTUALLY(controller.acks(SetMode) == 1, WaitMs);
}

// Clients that hold every place without sending a MAVLink frame (silent, or
// sending garbage) cannot keep a ground station out: it takes the place of
// one of them, and its command is answered.
TEST_F(MavlinkTcpServerPeer, ClientsHoldingEveryPlaceWithoutAFrameLetAStationIn)
{
    struct Case
    {
        const char *name;
        int clients;
        QByteArray says;
    };
    const Case cases[] = {
        {"32 silent", MavlinkTCPServer::MaxStations, {}},
        {"40 silent", MavlinkTCPServer::MaxStations + 8, {}},
        {"32 sending garbage", MavlinkTCPServer::MaxStations, QByteArray("\x01\xfe\x05", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QTcpSocket>> holders;
        for (int i = 0; i < c.clients; ++i) {
            holders.push_back(std::make_unique<QTcpSocket>());
            holders.back()->connectToHost(QHostAddress::LocalHost, port());
            ASSERT_TRUE(holders.back()->waitForConnected(WaitMs));
            if (!c.says.isEmpty()) {
                holders.back()->write(c.says);
                holders.back()->flush();
            }
        }
        ASSERT_EVENTUALLY(link->connectionInformations().size() == MavlinkTCPServer::MaxStations, WaitMs);
        Station &s = station();
        s.send(QStringLiteral("long %1").arg(GetHome));
        ASSERT_EVENTUALLY(s.acks(GetHome) == 1, WaitMs);
        qInfo().noquote() << c.name << ": the station's command answered after"
                          << s.ackDelays(GetHome).value(0) << "ms";
        EXPECT_FALSE(s.closed);
        holders.clear();
        stations.clear();
        ASSERT_EVENTUALLY(link->connectionInformations().isEmpty(), WaitMs);
    }
}

} // namespace
