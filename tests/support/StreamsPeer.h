#pragma once
// Fixture of the device-stream and relay peer tests: the cloud simulator on a data
// file, the cloud library configured for it with short retry timings, the
// program's transmission watchers and device protocols started as the
// program starts them (the watchers before sign-in), and Alice signed in
// over TCP and UDP before the first test of the suite.
#include "CloudSimulator.h"
#include "CloudTransmissionWatchers.h"
#include "DeviceMavlinkProtocol.h"
#include "DeviceProtocols.h"
#include "DeviceVideoProtocol.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "qt_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

class StreamsPeer : public ::testing::Test
{
protected:
    static constexpr int SignInWaitMs = 15000;

    // The simulator's data of a test of one device's MAVLink: Alice (whom
    // signIn() signs in) and her device T-DEMO-ALICE-0000001, on line and
    // without cameras, its telemetry at mavlinkHz.
    static QByteArray oneDeviceData(int mavlinkHz)
    {
        return QString::fromLatin1(R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true, "cameras": []}
  ],
  "dataStreams": {"mavlinkHz": %1}
})")
            .arg(mavlinkHz)
            .toLatin1();
    }

    // From SetUpTestSuite; `simulatorEnvironment` is added to the
    // simulator's.
    static void startStreams(const QByteArray &dataFile, const QMap<QString, QString> &simulatorEnvironment = {})
    {
        dir = new QTemporaryDir;
        const QString data = dir->filePath(QStringLiteral("data.json"));
        QFile f(data);
        f.open(QIODevice::WriteOnly);
        f.write(dataFile);
        f.close();
        sim = new CloudSimulator;
        sim->setExtraEnvironment(simulatorEnvironment);
        started = sim->start({}, data) && sim->subscribe();
        if (!started) {
            return;
        }
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = sim->tcpPort();
        config.udpHost = QStringLiteral("127.0.0.1");
        config.udpPort = sim->udpPort();
        VELKCloud::setGlobalConfig(config);
        // Heartbeats at the protocol's pace (20 s): the simulator, one
        // Python thread, is starved for seconds on a loaded two-core
        // machine, and so may be the link's thread here behind the video it
        // reads; heartbeats a second apart take that for a dead link, end
        // the TCP connection and sign in again, and the streams the tests
        // watch start over in the new session.
        VELKCloud::LinkTimings timings;
        timings.tcpRetryStep = 100;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
        cloud = VELKCloud::instance();
        user = cloud->velkLinkUserInstance();
        mavlinkWatcher = new MavlinkTransmissionWatcher;
        videoWatcher = new VideoTransmissionWatcher;
        startDeviceProtocols(mavlinkWatcher, videoWatcher);
        mavlink = DeviceMavlinkProtocol::instance();
        video = DeviceVideoProtocol::instance();
    }

    // From TearDownTestSuite.
    static void stopStreams()
    {
        delete sim;
        sim = nullptr;
        delete dir;
        dir = nullptr;
    }

    // From SetUp; callers return on HasFatalFailure().
    void signIn()
    {
        ASSERT_TRUE(started) << qPrintable(sim->errorString());
        if (signedIn) {
            return;
        }
        QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
        ASSERT_EVENTUALLY(cloud->tcpConnectivityState() == 3 /* Exchanged */, SignInWaitMs);
        user->velkLinkUserManagerInstance()->login(QStringLiteral("alice@example.com"),
                                                   QStringLiteral("alice-pass"), 1, 0);
        ASSERT_EVENTUALLY_EQ(user->userStatus(), 2 /* on line */, SignInWaitMs);
        ASSERT_TRUE(udpLogin.count() >= 1 || udpLogin.wait(SignInWaitMs)) << "no UDP sign-in";
        signedIn = true;
    }

    // Until `done`, given `ms` of a signed-in UDP link, which carries the
    // streams: while the link signs in again (its heartbeats unanswered by
    // a simulator starved on a busy machine), nothing can come, and that
    // time is not counted; the link must be back within SignInWaitMs each
    // time. For what the streams bring:
    //   ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 90; }, WaitMs));
    static ::testing::AssertionResult whileSignedIn(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer step;
        step.start();
        qint64 upMs = 0, awayMs = 0;
        int returns = 0;
        bool wasUp = true;
        QString failure;
        (void)QTest::qWaitFor(
            [&] {
                const qint64 passed = step.restart();
                if (done()) {
                    return true;
                }
                const bool up = cloud->udpClientInstance()->linkState() == VELKLinkClientUdp::SignedIn;
                if (up) {
                    upMs += passed;
                    awayMs = 0;
                    returns += wasUp ? 0 : 1;
                } else {
                    awayMs += passed;
                }
                wasUp = up;
                if (upMs > ms) {
                    failure = QStringLiteral("not within %1 ms of a signed-in UDP link (signed in again %2 "
                                             "times meanwhile)")
                                  .arg(ms)
                                  .arg(returns);
                } else if (awayMs > SignInWaitMs) {
                    failure =
                        QStringLiteral("the UDP link did not sign in again within %1 ms").arg(SignInWaitMs);
                }
                return !failure.isEmpty();
            },
            std::numeric_limits<int>::max());
        if (!failure.isEmpty()) {
            return ::testing::AssertionFailure() << failure.toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // No MAVLink watch and no camera channel runs at the cloud.
    static bool cloudStreamsIdle()
    {
        const QJsonObject s = sim->command(QStringLiteral("data_streams"));
        return s.value(QStringLiteral("watches")).toArray().isEmpty() &&
               s.value(QStringLiteral("videos")).toArray().isEmpty();
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline CloudSimulator *sim = nullptr;
    static inline bool started = false;
    static inline bool signedIn = false;
    static inline VELKCloud *cloud = nullptr;
    static inline VELKLinkUser *user = nullptr;
    static inline MavlinkTransmissionWatcher *mavlinkWatcher = nullptr;
    static inline VideoTransmissionWatcher *videoWatcher = nullptr;
    static inline DeviceMavlinkProtocol *mavlink = nullptr;
    static inline DeviceVideoProtocol *video = nullptr;
};
