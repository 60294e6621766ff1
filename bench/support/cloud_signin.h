#pragma once
// The cloud library signed in to the cloud simulator as the program signs
// in (TCP link, then the account, then the UDP link). The benchmarks that
// run the program's cloud path share it so that they start from the same
// state.
//
//   VELKLinkUser *user = signInToSimulator(dir, sim, dataFileJson, hook, error);
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace benchsupport {

// Starts the simulator on the data file dataJson (its one account is
// bench@example.com / bench-pass), points the library at it and signs in.
// beforeSignIn runs once the library exists and before it signs in: the
// place to connect to its UDP link or data providers. Returns the user, or
// nullptr with error set.
inline VELKLinkUser *signInToSimulator(QTemporaryDir &dir, CloudSimulator &sim, const QByteArray &dataJson,
                                       const std::function<void(VELKCloud *)> &beforeSignIn, QString &error)
{
    QFile f(dir.filePath(QStringLiteral("bench.json")));
    f.open(QIODevice::WriteOnly);
    f.write(dataJson);
    f.close();
    if (!sim.start({QStringLiteral("--log-level"), QStringLiteral("warning")}, f.fileName())) {
        error = sim.errorString();
        return nullptr;
    }
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = sim.tcpPort();
    config.udpPort = sim.udpPort();
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);
    VELKCloud *cloud = VELKCloud::instance();
    if (beforeSignIn) {
        beforeSignIn(cloud);
    }
    VELKLinkUser *user = cloud->velkLinkUserInstance();
    bool udpIn = false;
    QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, [&udpIn] { udpIn = true; });
    if (!QTest::qWaitFor([cloud] { return cloud->tcpConnectivityState() == 3; }, 10000)) {
        error = QStringLiteral("no TCP link");
        return nullptr;
    }
    user->velkLinkUserManagerInstance()->login(QStringLiteral("bench@example.com"), QStringLiteral("bench-pass"),
                                               1, 0);
    if (!QTest::qWaitFor([&udpIn] { return udpIn; }, 10000)) {
        error = QStringLiteral("no UDP sign-in");
        return nullptr;
    }
    return user;
}

} // namespace benchsupport
