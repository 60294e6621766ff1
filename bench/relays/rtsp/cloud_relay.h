#pragma once
// The program's side of the RTSP relay benchmarks, as the application has
// it once the user is known: the cloud library signed in to the simulator
// (cloud_stream.h) over TCP and UDP, the device protocols with their
// watchers, the relay manager, and a video relay with an RTSP link on
// 127.0.0.1, switched on at 1080p as the user does.
#include "CloudTransmissionWatchers.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RtspLinkTypes.h"
#include "VELKCloud.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VideoRemoverConfiguration.h"
#include "cloud_stream.h"
#include "rtspserver.h"
#include "simulator_cloud.h"

#include <QPointer>
#include <QTest>

#include <functional>

namespace cloudrelay {

// The program's side: the cloud library signed in to the simulator at
// tcpPort and udpPort on 127.0.0.1, the device protocols and the relay
// manager (its store in storeDir). The objects live as long as the process.
struct Program
{
    LinkRemoverManager *manager = nullptr;
    QString error;

    // beforeSignIn: called once the library exists, before it signs in
    // (for hooks on its link threads).
    bool start(quint16 tcpPort, quint16 udpPort, const QString &storeDir,
               const std::function<void(VELKCloud *)> &beforeSignIn = {})
    {
        VELKCloud::Config config;
        config.appKey = AppKey;
        config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = tcpPort;
        config.udpPort = udpPort;
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
        VELKCloud *cloud = VELKCloud::instance();
        if (beforeSignIn) {
            beforeSignIn(cloud);
        }
        startDeviceProtocols(new MavlinkTransmissionWatcher, new VideoTransmissionWatcher);
        VELKLinkUser *user = cloud->velkLinkUserInstance();
        error = signInAtSimulator(Account, Password);
        if (!error.isEmpty()) {
            return false;
        }
        registerRtspLinkTypes();
        manager = new LinkRemoverManager(storeDir);
        manager->setSettingsScopeID(user->userCID());
        manager->clear();
        manager->load();
        if (!QTest::qWaitFor(
                [user] {
                    return user->getVelkLinkTerminalByCID(Terminal) &&
                           user->getVelkLinkTerminalByCID(Terminal)->onlineStatus();
                },
                10000)) {
            error = QStringLiteral("the device is not online");
            return false;
        }
        return true;
    }
};

// A video relay of the relay manager with an RTSP link on 127.0.0.1 (a port
// of the system's choice), switched on at 1080p as the user does, and off
// again (waiting until it is closed) when it goes.
struct Relay
{
    LinkRemoverManager *manager;
    QPointer<VideoRemoverConfiguration> relay;
    RTSPServer *link = nullptr;
    quint16 port = 0;

    explicit Relay(LinkRemoverManager *m) : manager(m) {}

    bool start()
    {
        relay = qobject_cast<VideoRemoverConfiguration *>(
            manager->createConfiguration(RemoverConfiguration::TypeVideo, LinkConfiguration::TypeRTSP));
        if (!relay) {
            return false;
        }
        relay->setDeviceID(Terminal);
        auto *rtsp = qobject_cast<RTSPServerConfiguration *>(relay->linkConfiguration());
        rtsp->setRemoteHost(QStringLiteral("127.0.0.1"));
        if (manager->endCreateConfiguration(relay) != LinkRemoverManager::ConfigStatusOK) {
            return false;
        }
        relay->setVideoQuality(Quality);
        if (!QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::OpenedStatus; },
                             10000)) {
            return false;
        }
        link = qobject_cast<RTSPServer *>(relay->remoteLink());
        if (!link) {
            return false;
        }
        QMetaObject::invokeMethod(
            link,
            [this] {
                if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(link->server())) {
                    port = server->serverPort();
                }
            },
            Qt::BlockingQueuedConnection);
        return port != 0 && QTest::qWaitFor([this] { return relay->transmiting(); }, 10000);
    }
    // Switched off and removed; again does nothing.
    void stop()
    {
        if (relay) {
            relay->setVideoQuality(1);
            (void)QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::ClosedStatus; },
                                  10000);
            manager->removeConfiguration(relay);
            relay = nullptr;
        }
    }
    ~Relay() { stop(); }
};

} // namespace cloudrelay
