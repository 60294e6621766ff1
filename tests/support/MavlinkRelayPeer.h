#pragma once
// Fixture of the peer tests of a MAVLink relay on the MAVLink TCP server:
// StreamsPeer's signed-in cloud, the relay manager of the user, and a
// MAVLink relay of it on the TCP server (127.0.0.1, any port), switched on
// as the user does, and switched off again at the end.
//
//   void SetUp() override {
//       signIn(); if (HasFatalFailure()) return;
//       startMavlinkRelay(Device); if (HasFatalFailure()) return;
//       ... relaytest::listeningPort(link->server()) ...
//   }
//   void TearDown() override { stopMavlinkRelay(); ... }
#include "LinkRemoverManager.h"
#include "MavlinkTCPServer.h"
#include "StreamsPeer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "VELKLinkTerminal.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>

class MavlinkRelayPeer : public StreamsPeer
{
protected:
    static constexpr int RelayWaitMs = 20000;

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
                    EXPECT_TRUE(QTest::qWaitFor(
                        [r] { return r->status() == RemoverConfiguration::ClosedStatus; }, RelayWaitMs));
                }
            }
        }
        manager.reset();
    }

    QTemporaryDir data;
    std::unique_ptr<LinkRemoverManager> manager;
    QPointer<RemoverConfiguration> relay;
    MavlinkTCPServer *link = nullptr; // the relay's
};
