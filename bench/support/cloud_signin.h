#pragma once
// The cloud library signed in to the cloud simulator as the program signs
// in (TCP link, then the account, then the UDP link). The benchmarks that
// run the program's cloud path share it so that they start from the same
// state.
//
//   VELKLinkUser *user = signInToSimulator(dir, sim, dataFileJson, hook, error);
#include "simulator_cloud.h"

#include <QFile>
#include <QTemporaryDir>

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
    VELKCloud::LinkTimings timings;
    timings.udpKeyExchangeMinimum = 400;
    pointCloudAtSimulator(sim, timings);
    VELKCloud *cloud = VELKCloud::instance();
    if (beforeSignIn) {
        beforeSignIn(cloud);
    }
    error = signInAtSimulator(QStringLiteral("bench@example.com"), QStringLiteral("bench-pass"));
    if (!error.isEmpty()) {
        return nullptr;
    }
    return cloud->velkLinkUserInstance();
}

} // namespace benchsupport
