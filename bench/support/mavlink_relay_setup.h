#pragma once
// The program's MAVLink path as a benchmark needs it: the cloud simulator
// on a data file of one account and one device, the cloud library signed in
// over TCP and UDP, the device protocols and watchers started as the program
// starts them, and the relay manager; and a MAVLink relay of that manager
// on the MAVLink TCP server, switched on as the user does.
//
//   static MavlinkRelaySetup env(100);                // once per process
//   if (!env.ready) state.SkipWithError(qPrintable(env.error));
//   MavlinkRelay relay(env);
//   if (!relay.start()) ...;                          // relay.port listens
#include "CloudSimulator.h"
#include "cloud_signin.h"
#include "relay_manager.h"
#include "CloudTransmissionWatchers.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "MavlinkTCPServer.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "tcp_server_port.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace benchsupport {

inline const QByteArray &benchTerminal()
{
    static const QByteArray cid = QByteArrayLiteral("T-BENCH-MAVLINK-0001");
    return cid;
}

// Runs this (the GUI) thread's event loop for ms, as the program runs it.
// (QTest::qWait sleeps 10 ms between its passes over the events, which
// would add up to 10 ms to every message the GUI thread hands on.)
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct MavlinkRelaySetup
{
    QTemporaryDir dir;
    CloudSimulator sim;
    LinkRemoverManager *manager = nullptr; // lives as long as the process
    bool ready = false;
    QString error;

    // onDatagram: called in the UDP link's thread with every datagram the
    // library opens (none: nothing).
    explicit MavlinkRelaySetup(int mavlinkHz, std::function<void(const QByteArray &)> onDatagram = {})
    {
        const QByteArray data = QByteArrayLiteral(R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-MAVLINK-0001", "email": "bench@example.com", "password": "bench-pass"}],
 "terminals": [{"cid": "T-BENCH-MAVLINK-0001", "owner": "bench@example.com", "online": true, "cameras": []}],
 "dataStreams": {"mavlinkHz": )") +
                                QByteArray::number(mavlinkHz) + "}}";
        VELKLinkUser *user = signInToSimulator(
            dir, sim, data,
            [&onDatagram](VELKCloud *cloud) {
                if (onDatagram) {
                    QObject::connect(cloud->udpClientInstance(), &VELKLinkClientUdp::messageReceived,
                                     cloud->udpClientInstance(), onDatagram, Qt::DirectConnection);
                }
                startDeviceProtocols(new MavlinkTransmissionWatcher, new VideoTransmissionWatcher);
            },
            error);
        if (!user) {
            return;
        }
        // The relays, as the application has them once the user is known.
        registerTcpLinkTypes();
        manager = relayManager(dir.path(), user, benchTerminal(), error);
        if (!manager) {
            return;
        }
        ready = true;
    }

    // The library's UDP link thread: the cloud link's thread.
    static QThread *linkThread() { return VELKCloud::instance()->udpClientInstance()->thread(); }
};

// A MAVLink relay of the relay manager on the MAVLink TCP server.
struct MavlinkRelay
{
    MavlinkRelaySetup &env;
    QPointer<RemoverConfiguration> relay;
    MavlinkTCPServer *link = nullptr; // the relay's
    quint16 port = 0;

    explicit MavlinkRelay(MavlinkRelaySetup &e) : env(e) {}

    bool start()
    {
        relay =
            env.manager->createConfiguration(RemoverConfiguration::TypeMavlink, LinkConfiguration::TypeTCP);
        relay->setDeviceID(benchTerminal());
        auto *tcp = qobject_cast<TcpLinkConfiguration *>(relay->linkConfiguration());
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(0);
        if (env.manager->endCreateConfiguration(relay) != LinkRemoverManager::ConfigStatusOK) {
            return false;
        }
        relay->setStatus(RemoverConfiguration::OpeningStatus);
        if (!QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::OpenedStatus; },
                             10000)) {
            return false;
        }
        link = qobject_cast<MavlinkTCPServer *>(relay->remoteLink());
        if (!link) {
            return false;
        }
        port = relaytest::listeningPort(link->server());
        return true;
    }
    ~MavlinkRelay()
    {
        if (relay) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
            (void)QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::ClosedStatus; },
                                  10000);
            env.manager->removeConfiguration(relay);
        }
        // The device's data is closed at the cloud before the next run opens it.
        (void)QTest::qWaitFor(
            [this] {
                return env.sim.command(QStringLiteral("data_streams"))
                    .value(QStringLiteral("watches"))
                    .toArray()
                    .isEmpty();
            },
            10000);
    }
};

} // namespace benchsupport
