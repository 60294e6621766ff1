#pragma once
// A device that floods its MAVLink through the cloud simulator while a
// controller sends it a command every few ms through the data-transmission
// manager, as a ground station behind a relay does; counts what reached the
// device (the simulator answers every COMMAND_LONG it takes with a
// COMMAND_ACK and counts them) and the UDP link's sign-ins on the way (each
// key renewal ends in one). For a peer test and a benchmark of the same
// scenario. It starts once the UDP link is signed in (a renewal left under
// way by an earlier run ends first); Figures::notStarted says why it did
// not.
//
//   manager->watchTrmlDataRequest(cid, true);  // the flood goes to watchers:
//   // wait until the simulator's "data_streams" lists the watch
//   CommandFloodRun run{&sim, cloud, manager, cid, commandLong};
//   run.rate = 10000; run.seconds = 40;  run.renewals = 3;  // whichever first
//   const CommandFloodRun::Figures f = run.run();
//
// Waits on the event loop only (QTest::qWaitFor); the caller's thread must
// be the manager's (the GUI thread).
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataTransmissionManager.h"
#include "stretched_wait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

struct CommandFloodRun
{
    CloudSimulator *sim = nullptr;
    VELKCloud *cloud = nullptr;
    VELKLinkDataTransmissionManager *manager = nullptr;
    QByteArray terminal;
    QByteArray command;         // one COMMAND_LONG
    double rate = 10000;        // frames a second the device sends
    double seconds = 40;        // at most
    int renewals = 0;           // stop after this many UDP sign-ins (0: run the time)
    int commandIntervalMs = 20; // a command every so many ms
    int settleMs = 10000;       // wait for answers still on their way at the end

    struct Figures
    {
        bool started = false; // the simulator took the flood
        QString notStarted;   // why it did not
        int commandsSent = 0;
        int commandsAnswered = 0;
        int signIns = 0; // UDP sign-ins during the run: key renewals
        int framesSent = 0;
        // The longest the simulator took to answer a ping during the run:
        // how far behind its own work it fell.
        qint64 simulatorLagMs = 0;
        // Frames from the link the server dropped during the run (commands,
        // and the odd heartbeat): from an endpoint it keeps no keys for
        // (past its frame limit, before the new exchange), and sealed with
        // keys other than the ones it holds.
        int refused = 0;
        int failedAuth = 0;
        double seconds = 0;
        double framesPerSecond() const { return seconds > 0 ? framesSent / seconds : 0; }
        int commandsLost() const { return commandsSent - commandsAnswered; }
    };

    int counter(const char *name) const
    {
        return sim->command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QLatin1String(name))
            .toInt();
    }

    int serverCounter(const char *name) const
    {
        return sim->command(QStringLiteral("status"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QLatin1String(name))
            .toInt();
    }

    Figures run() const
    {
        Figures f;
        // A renewal of the link's keys that an earlier run left under way
        // (its last sign-in may start the next one at once) ends first: the
        // sign-ins are counted from a link that has a session, and the
        // flood goes to one.
        if (!kestrow_test::waitFor(
                [&] { return cloud->udpClientInstance()->linkState() == VELKLinkClientUdp::SignedIn; },
                settleMs)) {
            f.notStarted = QStringLiteral("the UDP link did not sign in within %1 ms").arg(settleMs);
            return f;
        }
        const int refusedBefore = serverCounter("udp_unknown_endpoint");
        const int failedAuthBefore = serverCounter("udp_open_failed");
        const int framesBefore = counter("mavlink_sent");
        const int acksBefore = counter("command_acks");
        QSignalSpy signIns(cloud, &VELKCloud::udpLoginSuccessfully);
        const QJsonObject flood = sim->command(QStringLiteral("mavlink_flood"),
                                               {{QStringLiteral("cid"), QString::fromLatin1(terminal)},
                                                {QStringLiteral("rate"), rate},
                                                {QStringLiteral("seconds"), seconds},
                                                {QStringLiteral("tickMs"), 1}});
        f.started = flood.value(QStringLiteral("sessions")).toInt() > 0;
        if (!f.started) {
            f.notStarted = QStringLiteral("the simulator streams the terminal to no session: %1")
                               .arg(QString::fromUtf8(QJsonDocument(flood).toJson(QJsonDocument::Compact)));
            return f;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer commands;
        commands.setTimerType(Qt::PreciseTimer);
        QObject::connect(&commands, &QTimer::timeout, [&] {
            manager->sendMAVLink(terminal, command);
            ++f.commandsSent;
        });
        commands.start(commandIntervalMs);
        qint64 lastPing = 0;
        (void)QTest::qWaitFor(
            [&] {
                if (elapsed.elapsed() - lastPing >= 100) {
                    QElapsedTimer ping;
                    ping.start();
                    sim->command(QStringLiteral("ping"));
                    f.simulatorLagMs = std::max(f.simulatorLagMs, ping.elapsed());
                    lastPing = elapsed.elapsed();
                }
                return (renewals > 0 && signIns.count() >= renewals) || elapsed.elapsed() >= seconds * 1000;
            },
            int(seconds * 1000) + 1000);
        commands.stop();
        f.seconds = elapsed.elapsed() / 1000.0;
        sim->command(QStringLiteral("mavlink_flood_stop"));
        f.framesSent = counter("mavlink_sent") - framesBefore;
        // Commands held for a sign-in, or still on their way, arrive now; a
        // lost one never does.
        (void)kestrow_test::waitFor([&] { return counter("command_acks") - acksBefore >= f.commandsSent; },
                                    settleMs);
        f.commandsAnswered = counter("command_acks") - acksBefore;
        f.signIns = signIns.count();
        f.refused = serverCounter("udp_unknown_endpoint") - refusedBefore;
        f.failedAuth = serverCounter("udp_open_failed") - failedAuthBefore;
        return f;
    }
};
