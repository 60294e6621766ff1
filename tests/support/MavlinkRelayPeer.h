#pragma once
// Fixture of the peer tests of a MAVLink relay on the MAVLink TCP server:
// StreamsPeer's signed-in cloud, the relay manager of the user, and a
// MAVLink relay of it on the TCP server (127.0.0.1, any port), switched on
// as the user does, and switched off again at the end; and the ground
// stations that connect to it (node-mavlink, tools/mavlink-peer, installed
// once for the suite; see mavlink_station.h).
//
//   static void SetUpTestSuite() { startStreams(DataFile); installStationTool({"flood.js"}); }
//   static void TearDownTestSuite() { removeStationTool(); stopStreams(); }
//   void SetUp() override { startStationsRelay(Device); }
//   void TearDown() override { stopStationsRelay(); }
//   TEST_F(...) { Station &controller = station(); ... informationOf(controller)->admin() ... }
//
// or, step by step:
//
//   void SetUp() override {
//       signIn(); if (HasFatalFailure()) return;
//       startMavlinkRelay(Device); if (HasFatalFailure()) return;
//       ... relaytest::listeningPort(link->server()) ...
//   }
//   void TearDown() override { stopMavlinkRelay(); ... }
#include "LinkRemoverManager.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkTCPServer.h"
#include "StreamsPeer.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "VELKLinkTerminal.h"
#include "mavlink_station.h"
#include "npm_peer.h"
#include "tcp_server_port.h"

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class MavlinkRelayPeer : public StreamsPeer
{
protected:
    using Station = kestrow_test::MavlinkStation;

    static constexpr int RelayWaitMs = 20000;

    // From SetUpTestSuite: the stations' tool (tools/mavlink-peer with
    // station.js and `scripts`) installed in a folder of the suite's, or
    // toolMissing set to why it could not be.
    static void installStationTool(const QStringList &scripts = {})
    {
        const QStringList files{QStringLiteral("package.json"), QStringLiteral("package-lock.json"),
                                QStringLiteral("station.js")};
        tool = new QTemporaryDir;
        kestrow_test::installNpmPeer(QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
                                     files + scripts, *tool, &toolMissing);
    }
    // From TearDownTestSuite.
    static void removeStationTool()
    {
        delete tool;
        tool = nullptr;
    }

    // From SetUp: the test skipped without the stations' tool, else signed
    // in and the relay on device started (startMavlinkRelay()).
    void startStationsRelay(const QByteArray &device)
    {
        if (!toolMissing.isEmpty()) {
            GTEST_SKIP() << "node-mavlink: " << qPrintable(toolMissing);
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        startMavlinkRelay(device);
    }
    // From TearDown: the stations gone, the relays off (stopMavlinkRelay()),
    // and the cloud's streams idle again.
    void stopStationsRelay()
    {
        stations.clear();
        stopMavlinkRelay();
        EXPECT_TRUE(kestrow_test::waitFor([] { return cloudStreamsIdle(); }, RelayWaitMs));
    }

    // The manager once the device is on line, then the relay; callers
    // return on HasFatalFailure().
    void startMavlinkRelay(const QByteArray &device)
    {
        registerTcpLinkTypes();
        ASSERT_TRUE(data.isValid());
        manager = std::make_unique<LinkRemoverManager>(data.path());
        manager->setSettingsScopeID(user->userCID());
        manager->clear();
        manager->load();
        ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(device) &&
                              user->getVelkLinkTerminalByCID(device)->onlineStatus(),
                          RelayWaitMs);
        relay = manager->createConfiguration(RemoverConfiguration::TypeMavlink, LinkConfiguration::TypeTCP);
        relay->setDeviceID(device);
        auto *tcp = qobject_cast<TcpLinkConfiguration *>(relay->linkConfiguration());
        ASSERT_TRUE(tcp);
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(0);
        ASSERT_EQ(manager->endCreateConfiguration(relay), LinkRemoverManager::ConfigStatusOK);
        relay->setStatus(RemoverConfiguration::OpeningStatus);
        ASSERT_EVENTUALLY(relay->status() == RemoverConfiguration::OpenedStatus, RelayWaitMs);
        link = qobject_cast<MavlinkTCPServer *>(relay->remoteLink());
        ASSERT_TRUE(link);
    }

    // Every relay of the manager off, then the manager gone.
    void stopMavlinkRelay()
    {
        if (manager) {
            for (RemoverConfiguration *r : manager->mavlinkRemovers() + manager->videoRemovers()) {
                if (r->status() != RemoverConfiguration::ClosedStatus) {
                    r->setStatus(RemoverConfiguration::ClosingStatus);
                    EXPECT_TRUE(kestrow_test::waitFor(
                        [r] { return r->status() == RemoverConfiguration::ClosedStatus; }, RelayWaitMs));
                }
            }
        }
        manager.reset();
    }

    // The port the relay's server listens on.
    quint16 port() const { return relaytest::listeningPort(link->server()); }
    // A station of a MAVLink system (component 190) the server serves (its
    // role given), kept in stations.
    Station &station(int system = 255)
    {
        stations.push_back(std::make_unique<Station>(tool->path(), port(), system));
        Station &s = *stations.back();
        EXPECT_TRUE(kestrow_test::waitFor([&] { return informationOf(s) != nullptr; }, RelayWaitMs));
        return s;
    }
    // The server's information of the connection from this port of the
    // station's, or of this station; null while it has none.
    MavlinkConnectionInformation *informationOf(quint16 stationPort) const
    {
        for (TCPConnectionInformation *i : link->connectionInformations()) {
            if (stationPort && i->port() == stationPort) {
                return qobject_cast<MavlinkConnectionInformation *>(i);
            }
        }
        return nullptr;
    }
    MavlinkConnectionInformation *informationOf(const Station &s) const { return informationOf(s.localPort); }

    // One of the simulator's counters of the device streams
    // ("mavlink_received", "mavlink_sent", "stream_duplicated", "stream_lost").
    static qint64 deviceCounter(const char *name)
    {
        return qint64(sim->command(QStringLiteral("data_streams"))
                          .value(QStringLiteral("counters"))
                          .toObject()
                          .value(QLatin1String(name))
                          .toDouble());
    }
    // The MAVLink messages the simulated device has received.
    static qint64 receivedAtDevice() { return deviceCounter("mavlink_received"); }
    // Datagrams the system dropped at the simulator's socket (its queue was
    // full on a busy machine): what the rig lost on the way to the device,
    // not the program.
    static qint64 simulatorDrops()
    {
        return qint64(sim->command(QStringLiteral("status"))
                          .value(QStringLiteral("counters"))
                          .toObject()
                          .value(QStringLiteral("udp_socket_drops"))
                          .toDouble());
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
    QPointer<RemoverConfiguration> relay;
    MavlinkTCPServer *link = nullptr; // the relay's

    static inline QTemporaryDir *tool = nullptr; // the stations' tool
    static inline QString toolMissing;
    std::vector<std::unique_ptr<Station>> stations;
};
