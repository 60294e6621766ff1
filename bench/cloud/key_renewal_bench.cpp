// Commands across the UDP link's key renewals at telemetry rates: the cloud
// simulator floods a watched terminal's MAVLink at `rate` frames a second
// for `seconds` while a controller sends it a COMMAND_LONG every 20 ms
// through the data-transmission manager. The keys are the protocol's: the
// simulator takes and sends 65,000 frames per key, the link counts 60,000.
// Per run:
//
//   commands       COMMAND_LONGs sent
//   lost           of them, never answered by the device (the simulator
//                  answers each one it takes)
//   refused        frames of the link's (commands, the odd heartbeat) the
//                  server dropped as from an endpoint without keys
//   failed_auth    frames of the link's the server could not open: sealed
//                  with keys other than its own
//   renewals       UDP sign-ins during the run (each renewal ends in one)
//   frames_per_s   MAVLink frames the simulator sent a second: the rate this
//                  machine carried (Python paces the flood; compare with
//                  the rate asked)
//   sim_lag_ms     the longest the simulator took to answer a ping during
//                  the run: far above the delay, it fell behind its work
//
//   BM_CommandsAcrossRenewals/rate/seconds/delay
//
// delay: ms the simulator holds each answer and datagram (0: loopback; 100:
// a cloud a round trip of some 100 ms away, each renewal three of them).
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkUser.h"
#include "command_flood_run.h"
#include "simulator_cloud.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const QByteArray Terminal = QByteArrayLiteral("T-BENCH-RENEWAL-0001");

struct Environment
{
    QTemporaryDir dir;
    CloudSimulator sim;
    VELKCloud *cloud = nullptr;
    VELKLinkDataTransmissionManager *manager = nullptr;
    QByteArray command;
    QString error;

    Environment()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("Link.*.debug=false"));
        QFile f(dir.filePath(QStringLiteral("bench.json")));
        f.open(QIODevice::WriteOnly);
        f.write(R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-RENEWAL-0001", "email": "bench@example.com", "password": "bench-pass"}],
 "terminals": [{"cid": "T-BENCH-RENEWAL-0001", "owner": "bench@example.com", "online": true, "cameras": []}],
 "dataStreams": {"mavlinkHz": 20}})");
        f.close();
        QFile capture(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/mavlink-capture.json"));
        capture.open(QIODevice::ReadOnly);
        const QJsonArray uplink =
            QJsonDocument::fromJson(capture.readAll()).object().value(QStringLiteral("uplink")).toArray();
        command =
            QByteArray::fromHex(uplink.at(0).toObject().value(QStringLiteral("hex")).toString().toLatin1());
        if (command.isEmpty() ||
            !sim.start({QStringLiteral("--log-level"), QStringLiteral("error")}, f.fileName())) {
            error = command.isEmpty() ? QStringLiteral("no command in the capture") : sim.errorString();
            return;
        }
        pointCloudAtSimulator(sim);
        cloud = VELKCloud::instance();
        manager = cloud->velkLinkUserInstance()->velkLinkDataTransmissionManagerInstance();
        // As the program's relays do: the GUI thread is spared the flood.
        VELKLinkMavlinkDataProvider::setTaken(true);
        error = signInAtSimulator(QStringLiteral("bench@example.com"), QStringLiteral("bench-pass"));
        if (!error.isEmpty()) {
            return;
        }
        QSignalSpy watch(manager, &VELKLinkDataTransmissionManager::watchTrmlDataChanged);
        manager->watchTrmlDataRequest(Terminal, true);
        if (!watch.wait(10000) || !watch.at(0).at(0).toBool()) {
            error = QStringLiteral("the terminal's data was not watched");
        }
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

void BM_CommandsAcrossRenewals(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.error.isEmpty()) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    CommandFloodRun run{&env.sim, env.cloud, env.manager, Terminal, env.command};
    run.rate = double(state.range(0));
    run.seconds = double(state.range(1));
    env.sim.setFaults({{QStringLiteral("delay_ms"), int(state.range(2))}});
    CommandFloodRun::Figures f;
    for (auto _ : state) {
        f = run.run();
    }
    env.sim.setFaults({{QStringLiteral("delay_ms"), 0}});
    if (!f.started) {
        state.SkipWithError("the simulator did not take the flood");
        return;
    }
    state.counters["commands"] = f.commandsSent;
    state.counters["lost"] = f.commandsLost();
    state.counters["refused"] = f.refused;
    state.counters["failed_auth"] = f.failedAuth;
    state.counters["renewals"] = f.signIns;
    state.counters["frames_per_s"] = f.framesPerSecond();
    state.counters["sim_lag_ms"] = double(f.simulatorLagMs);
}

} // namespace

BENCHMARK(BM_CommandsAcrossRenewals)
    ->ArgsProduct({{10000, 5000}, {40}, {0, 100}})
    ->ArgNames({"rate", "seconds", "delay"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
