#pragma once
// Shared set-up of the shell's tests against the cloud simulator: one
// simulator with two accounts whose passwords pass the program's rules, the
// library's facade pointed at it with short link timings, and waits for the
// link and for sign-outs.
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "qt_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace shellpeer {

constexpr int WaitMs = 15000;

const QString Pilot = QStringLiteral("pilot@example.com");
const QString PilotPhone = QStringLiteral("13800000011");
const QString PilotPassword = QStringLiteral("Pilot-pass1");
const QString Bob = QStringLiteral("bob@example.com");
const QString BobPhone = QStringLiteral("13900000022");
const QString BobPassword = QStringLiteral("Bob-pass22");

// The data file: the two accounts, and `extra` sections (terminals, teams).
inline QString writeDataFile(const QTemporaryDir &dir, const QJsonObject &extra = {})
{
    QJsonObject data{
        {QStringLiteral("appKey"), QStringLiteral("QZ7TX2LW5NB0R8YH3MVE")},
        {QStringLiteral("accounts"),
         QJsonArray{QJsonObject{{QStringLiteral("cid"), QStringLiteral("U-PILOT-000000000001")},
                                {QStringLiteral("phone"), PilotPhone},
                                {QStringLiteral("email"), Pilot},
                                {QStringLiteral("password"), PilotPassword},
                                {QStringLiteral("nickname"), QStringLiteral("Pilot")}},
                    QJsonObject{{QStringLiteral("cid"), QStringLiteral("U-BOB-00000000000002")},
                                {QStringLiteral("phone"), BobPhone},
                                {QStringLiteral("email"), Bob},
                                {QStringLiteral("password"), BobPassword},
                                {QStringLiteral("nickname"), QStringLiteral("Bob")}}}},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        data.insert(it.key(), it.value());
    }
    const QString path = dir.filePath(QStringLiteral("accounts.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(data).toJson());
    return path;
}

// Points the library's facade (made by the first instance() after this) at
// a simulator on loopback, with short link timings.
inline void configureCloud(quint16 tcpPort, quint16 udpPort)
{
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = tcpPort;
    config.udpPort = udpPort;
    VELKCloud::setGlobalConfig(config);
    VELKCloud::LinkTimings timings;
    timings.heartbeatInterval = 1000;
    timings.tcpRetryStep = 100;
    timings.udpKeyExchangeMinimum = 400;
    VELKCloud::setLinkTimings(timings);
}

// The simulator and the facade, made once per process (the facade is one
// per process) and kept for its life. `extra` counts on the first call only.
inline CloudSimulator &simulator(const QJsonObject &extra = {})
{
    static CloudSimulator *sim = [&extra] {
        static QTemporaryDir dir;
        auto *s = new CloudSimulator;
        if (!s->start({}, writeDataFile(dir, extra))) {
            ADD_FAILURE() << "cloud simulator: " << s->errorString().toStdString();
            return s;
        }
        configureCloud(s->tcpPort(), s->udpPort());
        VELKCloud::instance()->velkLinkUserInstance();
        return s;
    }();
    return *sim;
}

inline VELKLinkUserManager *users()
{
    return VELKCloud::instance()->velkLinkUserInstance()->velkLinkUserManagerInstance();
}

inline bool linkUsable()
{
    return VELKCloud::instance()->tcpConnectivityState() == VELKLinkClientTcp::Exchanged;
}

// Signs the library out at the cloud (as the program's shutdown does) and
// waits until the simulator has seen it.
inline void signOut()
{
    CloudSimulator &sim = simulator();
    const int since = sim.command(QStringLiteral("status")).value(QStringLiteral("lastSeq")).toInt();
    users()->logout();
    ASSERT_TRUE(kestrow_test::waitFor(
        [&] {
            const QJsonArray events =
                sim.command(QStringLiteral("events"), {{QStringLiteral("since"), since},
                                                       {QStringLiteral("kind"), QStringLiteral("session")}})
                    .value(QStringLiteral("events"))
                    .toArray();
            for (const QJsonValue &e : events) {
                if (e.toObject().value(QStringLiteral("what")).toString() == QStringLiteral("signed_out")) {
                    return true;
                }
            }
            return false;
        },
        WaitMs));
}

} // namespace shellpeer
