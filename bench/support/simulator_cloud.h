#pragma once
// A benchmark's cloud: the process's facade pointed at a running cloud
// simulator, and an account of the simulator's data file signed in on both
// links. The facade is one per process, and so is this.
//
//   pointCloudAtSimulator(sim, timings);      // before VELKCloud::instance()
//   VELKCloud *cloud = VELKCloud::instance();
//   ... connections that must see the first datagram ...
//   error = signInAtSimulator(QStringLiteral("bench@example.com"), QStringLiteral("bench-pass"));
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include <QSignalSpy>
#include <QTest>

// The benchmarks' data files carry this application key; loopback, the
// simulator's ports.
inline void pointCloudAtSimulator(const CloudSimulator &sim, const VELKCloud::LinkTimings &timings = {})
{
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = sim.tcpPort();
    config.udpPort = sim.udpPort();
    VELKCloud::setGlobalConfig(config);
    VELKCloud::setLinkTimings(timings);
}

// Signs the account in with its password and waits for the UDP link's
// sign-in: an empty text, or what did not come.
inline QString signInAtSimulator(const QString &account, const QString &password)
{
    VELKCloud *cloud = VELKCloud::instance();
    QSignalSpy udpIn(cloud, &VELKCloud::udpLoginSuccessfully);
    if (!QTest::qWaitFor([cloud] { return cloud->tcpConnectivityState() == 3; }, 10000)) {
        return QStringLiteral("no TCP link");
    }
    cloud->velkLinkUserInstance()->velkLinkUserManagerInstance()->login(account, password, 1, 0);
    if (udpIn.isEmpty() && !udpIn.wait(10000)) {
        return QStringLiteral("no UDP sign-in");
    }
    return {};
}
