// What ground stations send reaches the device, and a working station keeps
// its place, end to end: a MAVLink relay of the relay manager on the MAVLink
// TCP server carries the simulated device's MAVLink from the cloud
// simulator to independent ground stations (node-mavlink over TCP,
// tools/mavlink-peer), and what they send back to the device, which the
// simulator counts ("mavlink_received") and answers (a COMMAND_LONG with its
// COMMAND_ACK, which every station receives).
//
// - A station that writes a parameter or mission transfer in one write and
//   closes, or half-closes, at once: all of it reaches the device, and the
//   log says nothing was dropped.
// - 30,000 PARAM_SET and a COMMAND_LONG, then a half-close: all reach the
//   device, or the log counts exactly what did not.
// - Observers that send a HEARTBEAT every second are never closed by
//   newcomers (one HEARTBEAT each, then nothing) from 1, 8 or 32 addresses
//   at 2 to 40 a second, nor are thirty live stations (one of them sending
//   every 10 s) by a storm of 600 silent connections a second; the
//   controller's commands are all answered meanwhile.
// - A newcomer that waits for a place is served as soon as one is free.
// - A station whose messages wait is told which bound held them.
// - A controller that closes and connects again is the controller again,
//   and what it left goes to the device before what it sends anew.
// - When the cloud session ends or the relay stops, what stations sent is
//   at the device or counted as dropped in the log.
// - Stations that close at once leave the controller's transfer whole.
//
// Skipped without node or the npm registry.
#include "LinkRemoverManager.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkRelayPeer.h"
#include "MavlinkTCPServer.h"
#include "TCPServer.h"
#include "VELKLinkClientUdp.h"
#include "mavlink_station.h"
#include "plain_mavlink_station.h"
#include "qt_log_capture.h"
#include "simulator_backlog.h"
#include "stretched_wait.h"
#include "tcp_server_port.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int WaitMs = 20000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");

// MAV_CMD values: 176 DO_SET_MODE is the controller's only; 410
// GET_HOME_POSITION is an observer's too.
constexpr int SetMode = 176;
constexpr int GetHome = 410;
// A PARAM_SET as node-mavlink and the plain station write it (MAVLink 2:
// 10 bytes of header, 23 of payload, 2 of checksum).
constexpr int ParamSetBytes = 35;

// A node script of tools/mavlink-peer whose stdout is JSON lines; the last
// value of each key is kept.
class PeerScript
{
public:
    PeerScript(const QString &toolDir, const QStringList &arguments)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                for (auto it = line.begin(); it != line.end(); ++it) {
                    last.insert(it.key(), it.value());
                }
                if (line.contains(QStringLiteral("event"))) {
                    events.append(line.value(QStringLiteral("event")).toString());
                }
            }
        });
        process.setWorkingDirectory(toolDir);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStandardPaths::findExecutable(QStringLiteral("node")), arguments);
    }
    ~PeerScript()
    {
        process.write("quit\n");
        if (!kestrow_test::waitForFinished(process, 5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void send(const char *command) { process.write(QByteArray(command) + '\n'); }
    qint64 value(const char *key) const { return qint64(last.value(QLatin1String(key)).toDouble()); }

    QProcess process;
    QJsonObject last;
    QStringList events;
};

class MavlinkStationsPeer : public MavlinkRelayPeer
{
protected:
    // The device's MAVLink messages a second.
    static constexpr int DeviceHz = 50;
    static void SetUpTestSuite()
    {
        startStreams(oneDeviceData(DeviceHz));
        installStationTool({QStringLiteral("stations.js"), QStringLiteral("newcomers.js")});
    }
    static void TearDownTestSuite()
    {
        removeStationTool();
        stopStreams();
    }

    void SetUp() override { startStationsRelay(Device); }
    void TearDown() override { stopStationsRelay(); }

    void leaveAll()
    {
        stations.clear();
        ASSERT_EVENTUALLY(link->connectionInformations().isEmpty(), WaitMs);
    }
    // How long a station's last message keeps its place; set in the
    // server's thread, where it is read.
    void setPlaceHeldFor(int ms)
    {
        TCPServer *server = link->server();
        QMetaObject::invokeMethod(
            server, [server, ms] { server->configuration()->setPlaceHeldFor(ms); },
            Qt::BlockingQueuedConnection);
    }
    static void setDeviceHz(int hz)
    {
        sim->command(QStringLiteral("data_config"),
                     {{QStringLiteral("set"), QJsonObject{{QStringLiteral("mavlinkHz"), hz}}}});
    }
    // The values of the PARAM_SET the device received from `system`, in
    // the order they came, since the last call (the device forgets them).
    static QList<int> paramsAtDevice(int system)
    {
        const QJsonObject answer = sim->command(
            QStringLiteral("mavlink_params"),
            {{QStringLiteral("cid"), QString::fromLatin1(Device)}, {QStringLiteral("clear"), true}});
        QList<int> values;
        for (const QJsonValue &p : answer.value(QStringLiteral("params")).toArray()) {
            const QJsonArray param = p.toArray();
            if (param.at(0).toInt() == system) {
                values.append(int(param.at(2).toDouble()));
            }
        }
        return values;
    }
    // The PARAM_SET the device received from `system`, in the order they
    // came, since the last call (the device forgets them).
    struct ParamSet
    {
        int component;
        QString name;
        double value;
    };
    static QList<ParamSet> paramSetsAtDevice(int system)
    {
        const QJsonObject answer = sim->command(
            QStringLiteral("mavlink_params"),
            {{QStringLiteral("cid"), QString::fromLatin1(Device)}, {QStringLiteral("clear"), true}});
        QList<ParamSet> sets;
        for (const QJsonValue &p : answer.value(QStringLiteral("params")).toArray()) {
            const QJsonArray param = p.toArray();
            if (param.at(0).toInt() == system) {
                sets.append({param.at(1).toInt(), param.at(3).toString(), param.at(2).toDouble()});
            }
        }
        return sets;
    }
    // The ids of the MAVLink messages the device received from `system`
    // (component 190), in the order they came, since the last call (the
    // device forgets them).
    static QList<int> framesAtDevice(int system)
    {
        const QJsonObject answer =
            sim->command(QStringLiteral("mavlink_log"), {{QStringLiteral("cid"), QString::fromLatin1(Device)},
                                                         {QStringLiteral("clear"), true}});
        QList<int> ids;
        for (const QJsonValue &f : answer.value(QStringLiteral("frames")).toArray()) {
            const QJsonArray frame = f.toArray();
            if (frame.at(0).toInt() == system && frame.at(1).toInt() == 190) {
                ids.append(frame.at(2).toInt());
            }
        }
        return ids;
    }
    // What the way to the device lost of what the server handed on, by no
    // fault of the server's: datagrams the simulator's socket dropped (its
    // queue full on a busy machine, socketDropsBefore taken when the case
    // began), and frames the cloud library dropped, and said so, while the
    // simulator was too slow to answer its session's renewal.
    static qint64 lostOnTheWay(const QStringList &warnings, qint64 socketDropsBefore)
    {
        return simulatorDrops() - socketDropsBefore +
               sumSaid(warnings, QStringLiteral("frames that waited for the Udp login dropped"));
    }
    // 0, 1, ... n - 1: a transfer's values in order.
    static QList<int> numbered(int n)
    {
        QList<int> out;
        for (int i = 0; i < n; ++i) {
            out.append(i);
        }
        return out;
    }
    // The relay switched off and deleted as the user does, and a new one
    // on (a new server).
    void restartRelay()
    {
        stations.clear();
        if (manager && relay) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
            ASSERT_EVENTUALLY(relay->status() == RemoverConfiguration::ClosedStatus, WaitMs);
            manager->removeConfiguration(relay);
        }
        stopMavlinkRelay();
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        startMavlinkRelay(Device);
    }
    QStringList args(const char *script, const QList<qint64> &numbers, const QStringList &more = {}) const
    {
        QStringList a{QString::fromLatin1(script), QString::number(port())};
        for (qint64 n : numbers) {
            a << QString::number(n);
        }
        return a + more;
    }
};

// A station that writes a transfer (or an observer its HEARTBEATs) in one
// write and closes or half-closes at once: everything it wrote reaches the
// device, at its share's pace, after it has gone; the log says nothing was
// dropped. (Before: 143 of 2,000 reached the device.)
TEST_F(MavlinkStationsPeer, WhatAStationWroteBeforeItLeftReachesTheDevice)
{
    struct Case
    {
        const char *name;
        const char *burst;
        int messages;
        bool command;  // the last is a COMMAND_LONG 176, answered to every station
        bool observer; // an observer writes it, not the controller
    };
    const Case cases[] = {
        {"2,000 PARAM_SET, then a close", "burst param 2000 close", 2000, false, false},
        {"2,000 PARAM_SET, then a half-close", "burst param 2000 halfclose", 2000, false, false},
        {"500 MISSION_ITEM_INT, then a close", "burst mission 500 close", 500, false, false},
        {"2,000 PARAM_SET and a COMMAND_LONG, then a close", "burst param 2000 long 176 close", 2001, true,
         false},
        {"an observer's 3,000 HEARTBEAT, then a close", "burst heartbeat 3000 close", 3000, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QtLogCapture warned(QtWarningMsg, false, link->server()->thread());
        Station &controller = station();
        ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
        Station &observer = station();
        const qint64 before = receivedAtDevice();
        const int acksBefore = observer.acks(SetMode);
        Station &sender = c.observer ? observer : controller;
        QElapsedTimer took;
        took.start();
        sender.send(QString::fromLatin1(c.burst));
        ASSERT_EVENTUALLY(sender.closed, WaitMs) << "the station did not leave";
        const qint64 leftAfter = took.elapsed();
        const qint64 atLeaving = receivedAtDevice() - before;
        ASSERT_EVENTUALLY(receivedAtDevice() - before >= c.messages, 6 * WaitMs)
            << receivedAtDevice() - before << " of " << c.messages << " reached the device";
        const qint64 all = took.elapsed();
        EXPECT_EQ(receivedAtDevice() - before, c.messages);
        if (c.command) {
            ASSERT_EVENTUALLY(observer.acks(SetMode) == acksBefore + 1, WaitMs)
                << "the final command's answer";
        }
        EXPECT_TRUE(warned.messages().filter(QStringLiteral("dropped")).isEmpty())
            << warned.messages().join('\n').toStdString();
        qInfo().noquote() << c.name << ": the station left after" << leftAfter << "ms with" << atLeaving
                          << "of" << c.messages << "at the device; all" << c.messages << "there after" << all
                          << "ms";
        leaveAll();
    }
}

// 30,000 PARAM_SET and a COMMAND_LONG in one write, then a half-close: the
// station's system sends its bytes as the server reads them (at its share,
// 1,000 a second), and what it sent when it ended goes on after it. All of
// it reaches the device, or the log counts exactly what did not. (Before:
// 28,087 reached the device, the rest and the command were dropped unsaid.)
// A machine so busy that the cloud session is retried meanwhile may lose
// some in the cloud library, which counts them too; what only the rig lost
// (the simulator's socket drops, what it read after the session it came in
// had ended, what reached it from an ended session's endpoint) is counted
// apart, never more than that.
TEST_F(MavlinkStationsPeer, ThirtyThousandMessagesAndACommandReachTheDeviceOrTheirLossIsCounted)
{
    constexpr int Messages = 30000 + 1;
    // Every thread's: the server's, and the cloud library's.
    QtLogCapture warned(QtWarningMsg, false, nullptr);
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
    Station &observer = station();
    const qint64 before = receivedAtDevice();
    const qint64 lostBefore = kestrow_test::mavlinkLostBySimulator(*sim);
    const qint64 afterEndBefore = kestrow_test::mavlinkArrivedAfterEnd(*sim);
    QElapsedTimer took;
    took.start();
    controller.send(QStringLiteral("burst param 30000 long 176 halfclose"));
    // 30 s at the station's share; a loaded machine only takes longer.
    ASSERT_EVENTUALLY(controller.closed, 10 * WaitMs) << receivedAtDevice() - before << " at the device";
    const qint64 leftAfter = took.elapsed();
    const qint64 atLeaving = receivedAtDevice() - before;
    qint64 dropped = -1, rig = 0, unsaid = 0;
    const auto accounted = [&] {
        const QStringList lines = warned.messages();
        dropped = countSaid(lines, QStringLiteral("were dropped"));
        dropped = qMax<qint64>(0, dropped) +
                  sumSaid(lines, QStringLiteral("frames that waited for the Udp login dropped"));
        rig = kestrow_test::mavlinkLostBySimulator(*sim) - lostBefore +
              kestrow_test::mavlinkArrivedAfterEnd(*sim) - afterEndBefore;
        unsaid = Messages - (receivedAtDevice() - before) - dropped;
        return unsaid >= 0 && unsaid <= rig;
    };
    ASSERT_TRUE(kestrow_test::simulatorCaughtUp(*sim)) << "the simulator did not read what reached it";
    ASSERT_EVENTUALLY(accounted(), 3 * WaitMs) << receivedAtDevice() - before << " reached the device, "
                                               << dropped << " said dropped, of " << Messages << ": "
                                               << unsaid << " neither, where the rig lost " << rig << "\n"
                                               << warned.messages().join('\n').toStdString();
    if (dropped == 0 && rig == 0) {
        ASSERT_EVENTUALLY(observer.acks(SetMode) == 1, WaitMs) << "the final command's answer";
    }
    qInfo().noquote() << "30,000 PARAM_SET and a COMMAND_LONG: the station ended after" << leftAfter
                      << "ms with" << atLeaving << "at the device;" << receivedAtDevice() - before
                      << "reached it in" << took.elapsed() << "ms," << dropped << "dropped," << rig
                      << "lost by the rig";
}

// Observers that send a HEARTBEAT every second keep their places whatever
// newcomers do: each newcomer sends one HEARTBEAT and then nothing, from 1,
// 8 or 32 addresses, 2 to 40 a second; once every place is held, newcomers
// wait (or take the place of a newcomer that has fallen silent). The
// controller's commands are all answered meanwhile. (Before: an observer
// was closed within 1.1 s in every case.)
TEST_F(MavlinkStationsPeer, ObserversKeepTheirPlacesWhateverNewcomersDo)
{
    // Shortened from the program's 15 s so that newcomers that fell silent
    // give their places within the run; still four heartbeats of an observer.
    constexpr int HeldForMs = 4000;
    constexpr int RunMs = 10000;
    constexpr int CommandEveryMs = 500;
    struct Case
    {
        int addresses, perSecond;
        int runMs; // long enough for newcomers to fill every place, and some
    };
    // What a full server does with newcomers is said once per episode,
    // which may run on from one case into the next.
    QtLogCapture warned(QtWarningMsg, false, link->server()->thread());
    for (const Case c :
         {Case{1, 40, RunMs}, Case{8, 40, RunMs}, Case{32, 2, 2 * RunMs}, Case{32, 40, RunMs}}) {
        const QString name = QStringLiteral("%1 address(es), %2 a second").arg(c.addresses).arg(c.perSecond);
        SCOPED_TRACE(qPrintable(name));
        setPlaceHeldFor(HeldForMs);
        // Ground stations: a HEARTBEAT as they connect, then one a second.
        Station &controller = station();
        ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
        controller.send(QStringLiteral("heartbeat"));
        controller.send(QStringLiteral("beat 1000"));
        std::vector<Station *> observers;
        for (int i = 0; i < 3; ++i) {
            observers.push_back(&station());
            observers.back()->send(QStringLiteral("heartbeat"));
            observers.back()->send(QStringLiteral("beat 1000"));
        }
        auto newcomers = std::make_unique<PeerScript>(
            tool->path(), args("newcomers.js", {c.addresses, c.perSecond}, {QStringLiteral("heartbeat")}));
        newcomers->send("start");
        int sent = 0;
        QTimer commands;
        QObject::connect(&commands, &QTimer::timeout, &commands, [&] {
            controller.send(QStringLiteral("long %1").arg(SetMode));
            ++sent;
        });
        commands.start(CommandEveryMs);
        QElapsedTimer run;
        run.start();
        int mostServed = 0;
        (void)QTest::qWaitFor(
            [&] {
                mostServed = qMax(mostServed, link->connectionInformations().size());
                return controller.closed ||
                       std::any_of(observers.begin(), observers.end(), [](Station *o) { return o->closed; });
            },
            c.runMs);
        commands.stop();
        newcomers->send("stop");
        EXPECT_FALSE(controller.closed) << "the controller was closed";
        int closed = 0;
        for (Station *o : observers) {
            closed += o->closed;
            EXPECT_TRUE(informationOf(*o)) << "an observer lost its place";
        }
        EXPECT_EQ(closed, 0) << "observers closed by newcomers:\n"
                             << warned.messages().join('\n').toStdString();
        ASSERT_EVENTUALLY(controller.acks(SetMode) == sent, WaitMs) << "commands answered";
        EXPECT_EQ(mostServed, MavlinkTCPServer::MaxStations) << "the server was never full";
        QList<qint64> delays = controller.ackDelays(SetMode);
        std::sort(delays.begin(), delays.end());
        qInfo().noquote() << name << ":" << closed << "observer(s) closed in" << run.elapsed() << "ms;"
                          << newcomers->value("opened") << "newcomers connected,"
                          << newcomers->value("closedByServer") << "closed by the server,"
                          << newcomers->value("pending") << "waiting to connect; commands answered" << sent
                          << "of" << sent << ", median" << delays.value(delays.size() / 2) << "ms, longest"
                          << delays.value(delays.size() - 1) << "ms";
        // The newcomers first: the next case's controller comes to an empty server.
        newcomers.reset();
        leaveAll();
    }
    EXPECT_FALSE(warned.messages().filter(QStringLiteral("newcomers wait")).isEmpty() &&
                 warned.messages().filter(QStringLiteral("closed to make room")).isEmpty())
        << "a full server says what it does with newcomers";
}

// Thirty live stations (the controller, 28 observers sending a HEARTBEAT
// every second, one every 10 s) and a storm of 600 silent connections a
// second from two other addresses (two node processes, as one makes some
// 550 a second): the storm takes turns in the places left,
// and closes no live station, not even the one that is silent for 10 s at a
// time. (Before: the observer that sends every 10 s was closed.)
TEST_F(MavlinkStationsPeer, StormOfSilentConnectionsClosesNoLiveStation)
{
    constexpr int StormMs = 16000; // longer than the slow observer's silence
    constexpr int Observers = 28;
    QtLogCapture warned(QtWarningMsg, false, link->server()->thread());
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
    Station &slow = station();
    slow.send(QStringLiteral("heartbeat"));
    slow.send(QStringLiteral("beat 10000"));
    PeerScript observers(tool->path(), args("stations.js", {Observers, 1}));
    ASSERT_EVENTUALLY(observers.events.contains(QStringLiteral("connected")) &&
                          link->connectionInformations().size() == Observers + 2,
                      WaitMs);
    const qint64 before = receivedAtDevice();
    observers.send("start");
    controller.send(QStringLiteral("beat 1000"));
    // Every live station heard from before the storm.
    ASSERT_EVENTUALLY(receivedAtDevice() - before >= Observers + 1, WaitMs);
    std::vector<std::unique_ptr<PeerScript>> storm;
    for (const char *from : {"2", "3"}) {
        storm.push_back(std::make_unique<PeerScript>(
            tool->path(), args("newcomers.js", {1, 300},
                               {QStringLiteral("silent"), QStringLiteral("1000"), QString::fromLatin1(from)})));
    }
    for (auto &s : storm) {
        s->send("start");
    }
    int sent = 0;
    QTimer commands;
    QObject::connect(&commands, &QTimer::timeout, &commands, [&] {
        controller.send(QStringLiteral("long %1").arg(SetMode));
        ++sent;
    });
    commands.start(500);
    QElapsedTimer run;
    run.start();
    (void)QTest::qWaitFor(
        [&] {
            return controller.closed || slow.closed || observers.events.contains(QStringLiteral("closed"));
        },
        StormMs);
    commands.stop();
    // Connections a second, as the scripts count them up to their last report.
    double perSecond = 0;
    for (auto &s : storm) {
        s->send("stop");
        perSecond += 1000.0 * s->value("opened") / qMax<qint64>(1, s->value("t") - s->value("started"));
    }
    EXPECT_FALSE(controller.closed) << "the controller was closed";
    EXPECT_FALSE(slow.closed) << "the station that sends every 10 s was closed";
    EXPECT_EQ(observers.events.count(QStringLiteral("closed")), 0) << "observers closed by the storm";
    ASSERT_EVENTUALLY(controller.acks(SetMode) == sent, WaitMs) << "commands answered";
    EXPECT_FALSE(warned.messages().filter(QStringLiteral("closed to make room")).isEmpty())
        << "the storm came to a full server";
    QList<qint64> delays = controller.ackDelays(SetMode);
    std::sort(delays.begin(), delays.end());
    qInfo().noquote() << "storm:" << int(perSecond) << "silent connections a second for" << run.elapsed() << "ms;" << (slow.closed ? 1 : 0) + observers.events.count(QStringLiteral("closed"))
                      << "live station(s) closed; commands answered" << sent << ", median"
                      << delays.value(delays.size() / 2) << "ms, longest" << delays.value(delays.size() - 1)
                      << "ms";
}

// A newcomer that comes while every place is held by a working station
// waits in the listen queue (what it sends waits with it) and is served,
// its command answered, as soon as a station leaves.
TEST_F(MavlinkStationsPeer, NewcomerIsServedAsSoonAsAPlaceIsFree)
{
    constexpr int Observers = MavlinkTCPServer::MaxStations - 2;
    QtLogCapture warned(QtWarningMsg, false, link->server()->thread());
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
    controller.send(QStringLiteral("beat 1000"));
    Station &leaving = station();
    leaving.send(QStringLiteral("beat 1000"));
    PeerScript observers(tool->path(), args("stations.js", {Observers, 1}));
    ASSERT_EVENTUALLY(link->connectionInformations().size() == MavlinkTCPServer::MaxStations, WaitMs);
    // Every place held by a station heard from.
    const qint64 before = receivedAtDevice();
    observers.send("start");
    ASSERT_EVENTUALLY(receivedAtDevice() - before >= Observers + 2, WaitMs);

    stations.push_back(std::make_unique<Station>(tool->path(), port()));
    Station &newcomer = *stations.back();
    ASSERT_EVENTUALLY(newcomer.localPort != 0, WaitMs) << "connected, as far as it can tell";
    newcomer.send(QStringLiteral("long %1").arg(GetHome));
    ASSERT_EVENTUALLY(!warned.messages().filter(QStringLiteral("newcomers wait")).isEmpty(), WaitMs);
    EXPECT_FALSE(informationOf(newcomer));
    EXPECT_EQ(newcomer.acks(GetHome), 0);

    QElapsedTimer sinceLeft;
    leaving.send(QStringLiteral("quit"));
    sinceLeft.start();
    ASSERT_EVENTUALLY(newcomer.acks(GetHome) == 1, WaitMs) << "the newcomer's command, once it is served";
    const qint64 answeredAfter = sinceLeft.elapsed();
    EXPECT_TRUE(informationOf(newcomer));
    EXPECT_FALSE(controller.closed);
    EXPECT_FALSE(observers.events.contains(QStringLiteral("closed")));
    qInfo().noquote() << "the waiting newcomer's command answered" << answeredAfter
                      << "ms after a station left";
}

// Four observers at 200 messages a second each, writing 20 at once (800 a
// second in all, over the budget for all's burst): none is over its own
// share, and the log says they wait for the budget for all. (Before: "sends
// more than its share".)
TEST_F(MavlinkStationsPeer, WaitingStationsAreToldWhichBoundHeldThem)
{
    QtLogCapture said(QtInfoMsg, false, link->server()->thread());
    Station &controller = station();
    ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
    PeerScript observers(tool->path(), args("stations.js", {4, 200, 100}));
    ASSERT_EVENTUALLY(link->connectionInformations().size() == 5, WaitMs);
    const qint64 before = receivedAtDevice();
    observers.send("start");
    ASSERT_EVENTUALLY(!said.messages().filter(QStringLiteral("waits for the budget for all")).isEmpty(),
                      WaitMs)
        << said.messages().join('\n').toStdString();
    ASSERT_EVENTUALLY(receivedAtDevice() - before >= 800, WaitMs);
    observers.send("stop");
    EXPECT_TRUE(said.messages().filter(QStringLiteral("more than its share")).isEmpty())
        << said.messages().join('\n').toStdString();
    qInfo().noquote() << said.messages().filter(QStringLiteral("budget for all")).value(0);
}

// A controller writes a transfer (2,000 PARAM_SET) in one write, closes,
// and connects again 10 ms, 50 ms or 300 ms later to write 1,000 more, as
// a script run twice does: no station is known then, so its new connection
// is the controller, whatever its old one still holds; all 3,000 reach the
// device, every one of the old connection before any of the new. (Before:
// back within 20 ms it was an observer, its 1,000 refused; later, the new
// overtook the old.) The same when it ends its connection with a reset, as
// its system does when it closes with the device's stream unread, once its
// system has sent the transfer, and comes back 5 ms, 10 ms or 20 ms later:
// the reset is taken in before the new connection, and what reached the
// server before it goes on.
//
// And a plain station (one send() per message, TCP_NODELAY, no event
// loop) that close()s with the device's stream unread, so that its system
// resets the connection: at once, while its system still holds part of
// the transfer (which the reset drops: what the server's system took goes
// on, in order, and the new transfer whole after it), or once its system
// has had the whole transfer acknowledged (all 3,000 reach the device).
// The device sends 20 messages a second meanwhile, the simulator's own
// rate: back 5, 10 or 20 ms after it left, the station comes before the
// server writes to its old connection again, and it is the controller.
//
// A busy machine's simulator may drop datagrams at its socket: the rest
// must still come in order.
TEST_F(MavlinkStationsPeer, AControllerThatComesBackIsControllerAgainAndItsOldTailGoesFirst)
{
    using kestrow_test::PlainMavlinkStation;
    constexpr int Old = 2000;
    constexpr int Anew = 1000;
    struct Case
    {
        // station.js's close (a FIN) or reset; "plain close": the plain
        // station's close() (a reset), at once or once acknowledged
        const char *end;
        int afterMs;
        int system;
        // The device's MAVLink messages a second meanwhile: the simulator's
        // own rate, 20, leaves 50 ms between two writes to the station.
        int deviceHz = DeviceHz;
    };
    const Case cases[] = {
        {"close", 10, 255},
        {"close", 50, 255},
        {"close", 300, 255},
        {"reset", 5, 200},
        {"reset", 10, 200},
        {"reset", 20, 200},
        {"plain close", 5, 200, 20},
        {"plain close", 10, 200, 20},
        {"plain close", 20, 200, 20},
        {"plain close once acknowledged", 5, 200, 20},
        {"plain close once acknowledged", 10, 200, 20},
        {"plain close once acknowledged", 20, 200, 20},
    };
    for (const Case &c : cases) {
        const QLatin1String end(c.end);
        SCOPED_TRACE(QStringLiteral("%1, back after %2 ms").arg(end).arg(c.afterMs).toStdString());
        const bool plain = end.startsWith(QLatin1String("plain"));
        setDeviceHz(c.deviceHz);
        const auto rateBack = qScopeGuard([] { setDeviceHz(DeviceHz); });
        paramsAtDevice(c.system);
        Station *node = nullptr;
        std::unique_ptr<PlainMavlinkStation> script;
        if (plain) {
            script = std::make_unique<PlainMavlinkStation>(port(), c.system);
            ASSERT_NE(script->firstPort(), 0) << "the plain station could not connect";
        } else {
            node = &station(c.system);
        }
        // The station's connection now: its first, then the one it came
        // back with.
        const auto current = [&]() -> quint16 {
            return node ? node->localPort : (script->backPort() ? script->backPort() : script->firstPort());
        };
        ASSERT_EVENTUALLY(informationOf(current()) && informationOf(current())->admin(), WaitMs);
        const quint16 firstPort = current();
        const qint64 before = receivedAtDevice();
        // Every thread's: the cloud library's too.
        QtLogCapture warned(QtWarningMsg, false, nullptr);
        const qint64 dropsBefore = simulatorDrops();
        QElapsedTimer took;
        took.start();
        if (node) {
            node->send(QStringLiteral("burst param %1 %2 again %3 burst param %4 from %1")
                           .arg(Old)
                           .arg(end)
                           .arg(c.afterMs)
                           .arg(Anew));
        } else {
            script->start(Old,
                          end == QLatin1String("plain close") ? PlainMavlinkStation::Close
                                                              : PlainMavlinkStation::CloseOnceAcknowledged,
                          c.afterMs, Anew);
        }
        ASSERT_EVENTUALLY(current() != firstPort || (script && !script->failure().empty()), WaitMs)
            << "it did not come back";
        if (script) {
            ASSERT_EQ(script->failure(), std::string());
        }
        const qint64 backAfter = took.elapsed();
        const qint64 atComingBack = receivedAtDevice() - before;
        // station.js resets once its system has sent the whole transfer
        // and had it acknowledged: all of it is the server's to pass on.
        if (end == QLatin1String("reset")) {
            EXPECT_EQ(node->unsentAtReset, 0) << "bytes still at the station when it reset";
        }
        // The plain station that closes at once loses with its reset what
        // its system had not had acknowledged (at most); the other had all
        // of it acknowledged first.
        PlainMavlinkStation::AtEnd at;
        int lostAtItsEnd = 0;
        if (script) {
            at = script->atEnd();
            EXPECT_GT(at.unread, 0) << "the device's stream was not unread when it left";
            if (end != QLatin1String("plain close")) {
                EXPECT_EQ(at.unacked, 0) << "bytes not acknowledged when it closed";
            }
            lostAtItsEnd = qMax(0, at.unacked) / ParamSetBytes;
        }
        ASSERT_EVENTUALLY(informationOf(current()) && informationOf(current())->admin(), WaitMs)
            << "the station that came back is not the controller";
        // What the way to the device lost on a busy machine is not the
        // server's: then the rest must still have come in order.
        QList<int> order;
        qint64 rig = 0;
        // The last of the new transfer comes last.
        ASSERT_EVENTUALLY(
            (order += paramsAtDevice(c.system), rig = lostOnTheWay(warned.messages(), dropsBefore),
             order.contains(Old + Anew - 1) || (rig > 0 && order.size() + rig + lostAtItsEnd >= Old + Anew)),
            6 * WaitMs)
            << order.size() << " of " << Old + Anew << " reached the device";
        if (rig == 0) {
            EXPECT_EQ(receivedAtDevice() - before, order.size());
            if (lostAtItsEnd == 0) {
                EXPECT_EQ(order.size(), Old + Anew);
            } else {
                EXPECT_GE(order.size(), Old + Anew - lostAtItsEnd);
            }
            // What the server took of the old transfer, then the new whole.
            EXPECT_EQ(order.size() - order.indexOf(Old), Anew) << "of the transfer it came back with";
        }
        int firstAmiss = 1;
        while (firstAmiss < order.size() && order.at(firstAmiss) > order.at(firstAmiss - 1)) {
            ++firstAmiss;
        }
        EXPECT_EQ(firstAmiss, order.size())
            << "the device's message " << firstAmiss << " was " << order.value(firstAmiss, -1) << ", after "
            << order.value(firstAmiss - 1, -1);
        qInfo().noquote() << end << ", back" << c.afterMs << "ms after (" << backAfter
                          << "ms after the burst, with" << atComingBack << "of" << Old
                          << "at the device): controller," << order.size() << "in order in" << took.elapsed()
                          << "ms (" << rig << "lost on the way to the device)"
                          << (plain ? QStringLiteral("; as it left, its system held %1 bytes unread, %2 not "
                                                     "acknowledged, %3 not sent")
                                          .arg(at.unread)
                                          .arg(at.unacked)
                                          .arg(at.notSent)
                                    : QString());
        script.reset();
        leaveAll();
    }
}

// The program held up for 50 ms (its relay's thread stopped, as a SIGSTOP
// of the process or a busy machine stops it) across a station's leaving and
// its coming back: the station (system 200), whose connection spoke first
// from component 191 or from 190, writes 2,000 PARAM_SET from 200/190 in
// one write, leaves with a reset (close() with the device's stream unread)
// or a half-close, and 5 or 20 ms later connects again and writes 1,000
// more in one write, setting the last 1,000 parameters of the first
// anew. When the relay goes on, it learns of the end, the newcomer and the
// whole unread transfer at once: the newcomer is the controller, and waits
// for all its old connection held, read or unread, whatever ids that one
// spoke for before. None of the new messages reaches the device before the
// last of the old, and every parameter set in both ends at its new value;
// the log says what the newcomer waited for, not that it sent more than its
// share. (Before: with component 191 first, the first 100 or so of the new
// reached the device before the old tail, and those parameters ended at
// their old values; the log said the newcomer sent more than its share.)
TEST_F(MavlinkStationsPeer, AStationThatComesBackWhileTheProgramIsHeldUpWaitsForAllItsOldConnectionHeld)
{
    using kestrow_test::PlainMavlinkStation;
    constexpr int System = 200;
    constexpr int Old = 2000;
    constexpr int Anew = 1000;
    constexpr int NewValue = 100000; // added to a parameter's number in the new transfer
    constexpr int HeldUpMs = 50;
    struct Case
    {
        PlainMavlinkStation::End end;
        int afterMs;
        int firstComponent; // the component the old connection spoke from first
    };
    const Case cases[] = {
        {PlainMavlinkStation::Close, 5, 191},     {PlainMavlinkStation::Close, 20, 191},
        {PlainMavlinkStation::HalfClose, 5, 191}, {PlainMavlinkStation::HalfClose, 20, 191},
        {PlainMavlinkStation::Close, 5, 190},     {PlainMavlinkStation::Close, 20, 190},
        {PlainMavlinkStation::HalfClose, 5, 190}, {PlainMavlinkStation::HalfClose, 20, 190},
    };
    QStringList figures; // said after the cases: each case's capture takes the log meanwhile
    for (const Case &c : cases) {
        const QString name = QStringLiteral("%1, back after %2 ms, first from %3/%4")
                                 .arg(c.end == PlainMavlinkStation::Close ? "reset" : "half-close")
                                 .arg(c.afterMs)
                                 .arg(System)
                                 .arg(c.firstComponent);
        SCOPED_TRACE(name.toStdString());
        paramSetsAtDevice(System);
        auto station = std::make_unique<PlainMavlinkStation>(port(), System);
        ASSERT_NE(station->firstPort(), 0) << "the plain station could not connect";
        ASSERT_EVENTUALLY(informationOf(station->firstPort()) && informationOf(station->firstPort())->admin(),
                          WaitMs);
        // Its first message, read and gone on before the transfer.
        constexpr int FirstNumber = 900000;
        ASSERT_TRUE(station->sendFrom(c.firstComponent, FirstNumber));
        QList<ParamSet> sets;
        ASSERT_EVENTUALLY((sets += paramSetsAtDevice(System), !sets.isEmpty()), WaitMs)
            << "its first message did not reach the device";
        sets.clear();

        // Every thread's: the server's, and the cloud library's.
        QtLogCapture said({QtInfoMsg, QtWarningMsg}, false, nullptr);
        const qint64 dropsBefore = simulatorDrops();
        // The relay's thread held up from just before the transfer is
        // written until the station has come back and written anew, and for
        // HeldUpMs at least; in the station's thread, as the station goes.
        struct HoldUp
        {
            QSemaphore held, back;
        };
        const auto holdUp = std::make_shared<HoldUp>();
        const auto releaseIfNeeded = qScopeGuard([holdUp] { holdUp->back.release(); });
        PlainMavlinkStation::Plan plan;
        plan.first = Old;
        plan.end = c.end;
        plan.backAfterMs = c.afterMs;
        plan.second = Anew;
        plan.secondFrom = Old - Anew;
        plan.secondValue = NewValue;
        plan.oneWrite = true;
        plan.beforeFirst = [holdUp, server = QPointer<TCPServer>(link->server())] {
            QMetaObject::invokeMethod(
                server,
                [holdUp] {
                    QElapsedTimer stopped;
                    stopped.start();
                    holdUp->held.release();
                    holdUp->back.tryAcquire(1, WaitMs);
                    // The rest of the hold-up is the stop itself.
                    if (const qint64 left = HeldUpMs - stopped.elapsed(); left > 0) {
                        QThread::msleep(quint64(left));
                    }
                },
                Qt::QueuedConnection);
            (void)holdUp->held.tryAcquire(1, WaitMs);
        };
        plan.afterSecond = [holdUp] { holdUp->back.release(); };
        QElapsedTimer took;
        took.start();
        station->start(plan);
        ASSERT_EVENTUALLY(station->backPort() != 0 || !station->failure().empty(), WaitMs)
            << "it did not come back";
        ASSERT_EQ(station->failure(), std::string());
        const PlainMavlinkStation::AtEnd at = station->atEnd();
        EXPECT_GT(at.unread, 0) << "the device's stream was not unread when it left";
        // A reset drops what its system had not had acknowledged.
        const int lostAtItsEnd =
            c.end == PlainMavlinkStation::Close ? qMax(0, at.unacked) / ParamSetBytes : 0;
        ASSERT_EVENTUALLY(informationOf(station->backPort()) && informationOf(station->backPort())->admin(),
                          WaitMs)
            << "the station that came back is not the controller\n"
            << said.messages().join('\n').toStdString();

        // The last of the new transfer comes last.
        const auto isNew = [](const ParamSet &p) { return p.value >= NewValue; };
        qint64 rig = 0;
        int newAtDevice = 0;
        ASSERT_EVENTUALLY((sets += paramSetsAtDevice(System),
                           newAtDevice = int(std::count_if(sets.begin(), sets.end(), isNew)),
                           rig = lostOnTheWay(said.messages(), dropsBefore), newAtDevice + rig >= Anew),
                          6 * WaitMs)
            << newAtDevice << " of the " << Anew << " new reached the device";
        const auto firstNew = std::find_if(sets.begin(), sets.end(), isNew);
        const auto lastOld =
            std::find_if(sets.rbegin(), sets.rend(), [&](const ParamSet &p) { return !isNew(p); });
        const int lastOldAt = lastOld == sets.rend() ? -1 : int(sets.rend() - lastOld) - 1;
        const int firstNewAt = int(firstNew - sets.begin());
        int newBeforeTheLastOld = 0;
        for (int i = 0; i < lastOldAt; ++i) {
            newBeforeTheLastOld += isNew(sets.at(i));
        }
        EXPECT_EQ(newBeforeTheLastOld, 0) << "of the new reached the device before the last of the old (at "
                                          << lastOldAt << "; the first new at " << firstNewAt << ")";
        // Every parameter set in both ends at its new value.
        QHash<QString, double> values;
        int oldAtDevice = 0;
        for (const ParamSet &p : qAsConst(sets)) {
            EXPECT_EQ(p.component, 190) << p.name.toStdString();
            values.insert(p.name, p.value);
            oldAtDevice += !isNew(p);
        }
        int atOldValue = 0;
        for (int n = Old - Anew; n < Old; ++n) {
            const QString param = QStringLiteral("KST_P%1").arg(n);
            atOldValue += values.contains(param) && values.value(param) != n + NewValue;
        }
        if (rig == 0) {
            EXPECT_EQ(newAtDevice, Anew);
            EXPECT_GE(oldAtDevice, Old - lostAtItsEnd) << "of the old transfer";
            EXPECT_EQ(atOldValue, 0) << "parameters set in both transfers ended at their old values";
        }
        // What held the newcomer is said, not a share it kept to (when it
        // is said by name: the first few clients whose messages wait in a
        // run are, the cases' one after the other, the others are counted
        // together).
        const QStringList lines =
            said.messages().filter(QStringLiteral("client 127.0.0.1:%1 ").arg(station->backPort()));
        const QStringList toldWaiting =
            lines.filter(QRegularExpression(QStringLiteral(" waits for | sends more than its share")));
        if (!toldWaiting.isEmpty()) {
            EXPECT_TRUE(toldWaiting.first().contains(QStringLiteral("waits for what client")))
                << said.messages().join('\n').toStdString();
        }
        EXPECT_TRUE(lines.filter(QStringLiteral("more than its share")).isEmpty())
            << said.messages().join('\n').toStdString();
        figures << QStringLiteral("%1: %2 of the new before the last of the old; %3 old and %4 new at the "
                                  "device in %5 ms (%6 of the old lost with the reset, %7 on the way to "
                                  "the device); %8 parameters at their old value; %9")
                       .arg(name)
                       .arg(newBeforeTheLastOld)
                       .arg(oldAtDevice)
                       .arg(newAtDevice)
                       .arg(took.elapsed())
                       .arg(Old - oldAtDevice)
                       .arg(rig)
                       .arg(atOldValue)
                       .arg(toldWaiting.isEmpty() ? QStringLiteral("counted with other waiting clients")
                                                  : toldWaiting.first());
        station.reset();
        leaveAll();
    }
    for (const QString &f : qAsConst(figures)) {
        qInfo().noquote() << f;
    }
}

// Two ground stations at the common default ids (system 255, component
// 190): the observer writes 3,000 HEARTBEAT in one write and closes, while
// the controller sends a COMMAND_LONG every 100 ms. The controller was
// connected all along, so it is not the observer come back: its commands
// go on at once, among the observer's tail as the device receives it, and
// each is answered; the tail reaches the device whole, or what did not is
// counted. (Before: every command sent after the observer left waited until
// its whole tail had gone, some 3 s, answered only then.)
TEST_F(MavlinkStationsPeer, AStationAtTheSameIdsIsNotHeldBehindTheTailOfOneThatLeft)
{
    constexpr int Tail = 3000;
    constexpr int System = 255;
    constexpr int Heartbeat = 0;
    constexpr int CommandLong = 76;
    // Every thread's: the server's, and the cloud library's (ended before
    // the figures are said).
    auto said = std::make_unique<QtLogCapture>(std::initializer_list<QtMsgType>{QtInfoMsg, QtWarningMsg},
                                               false, nullptr);
    Station &controller = station(System);
    ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
    Station &observer = station(System);
    ASSERT_FALSE(informationOf(observer)->admin());
    framesAtDevice(System);
    const qint64 dropsBefore = simulatorDrops();
    // Whether the cloud session was renewed (the simulator starved on a
    // busy machine), looked at with every command and every look at the
    // device.
    bool renewed = false;
    const auto lookAtSession = [&] {
        renewed = renewed || cloud->udpClientInstance()->linkState() != VELKLinkClientUdp::SignedIn;
    };
    int sent = 0;
    QTimer commands;
    QObject::connect(&commands, &QTimer::timeout, &commands, [&] {
        lookAtSession();
        controller.send(QStringLiteral("long %1").arg(SetMode));
        ++sent;
    });
    commands.start(100);
    // Answered as usual before the observer writes: their delays are the
    // figures to compare with.
    ASSERT_EVENTUALLY(controller.acks(SetMode) >= 5, WaitMs);
    const int answeredBefore = controller.acks(SetMode);
    observer.send(QStringLiteral("burst heartbeat %1 close").arg(Tail));
    ASSERT_EVENTUALLY(observer.closed, WaitMs) << "the observer did not leave";

    // The device's messages from 255/190 in the order they came: the
    // observer's HEARTBEATs and the controller's commands.
    QList<int> ids;
    qint64 dropped = 0, rig = 0;
    const auto accounted = [&] {
        lookAtSession();
        ids += framesAtDevice(System);
        dropped = sumSaid(said->messages(), QStringLiteral("were dropped"));
        rig = lostOnTheWay(said->messages(), dropsBefore);
        return ids.count(Heartbeat) + dropped + rig >= Tail;
    };
    ASSERT_EVENTUALLY(accounted(), 6 * WaitMs)
        << ids.count(Heartbeat) << " of the tail at the device, " << dropped << " said dropped, " << rig
        << " lost on the way to the device\n"
        << said->messages().join('\n').toStdString();
    commands.stop();
    // Every command answered, unless the cloud session was renewed
    // meanwhile (the simulator starved on a busy machine): answers the
    // device sent then may be lost with the old session.
    if (!renewed) {
        ASSERT_EVENTUALLY((lookAtSession(), controller.acks(SetMode) + rig >= sent || renewed), WaitMs)
            << "commands answered";
    }
    ids += framesAtDevice(System);
    if (rig == 0) {
        EXPECT_EQ(ids.count(Heartbeat) + dropped, Tail) << said->messages().join('\n').toStdString();
    }

    // Held behind the tail, the commands would come after all of it: the
    // longest run of the tail with no command in it would be nearly all of
    // it. Among it, a command comes with every tenth of a second's share.
    const int first = ids.indexOf(Heartbeat), last = ids.lastIndexOf(Heartbeat);
    int among = 0, run = 0, longestRun = 0;
    for (int i = first; i >= 0 && i <= last; ++i) {
        if (ids.at(i) == CommandLong) {
            ++among;
            run = 0;
        } else if (ids.at(i) == Heartbeat) {
            longestRun = qMax(longestRun, ++run);
        }
    }
    EXPECT_LT(longestRun, Tail / 2) << among << " command(s) among the tail; the controller waited for it";

    QList<qint64> before = controller.ackDelays(SetMode).mid(0, answeredBefore);
    QList<qint64> during = controller.ackDelays(SetMode).mid(answeredBefore);
    std::sort(before.begin(), before.end());
    std::sort(during.begin(), during.end());
    // Each at its own share: answered within a second while the tail goes
    // (the tail alone takes three), unless the cloud session was renewed
    // meanwhile or the way to the device lost some.
    if (!renewed && rig == 0) {
        EXPECT_LE(during.value(during.size() - 1), 1000) << "a command waited for the other's tail";
    }
    said.reset();
    qInfo().noquote() << "the observer's" << Tail << "HEARTBEAT at the device with" << among
                      << "of the controller's commands among them (longest run without one:" << longestRun
                      << "); commands answered before it wrote: median" << before.value(before.size() / 2)
                      << "ms, longest" << before.value(before.size() - 1) << "ms; after: median"
                      << during.value(during.size() / 2) << "ms, longest" << during.value(during.size() - 1)
                      << "ms;" << controller.acks(SetMode) << "of" << sent << "answered;" << dropped
                      << "said dropped," << rig << "lost on the way to the device"
                      << (renewed ? "; the cloud session was renewed meanwhile" : "");
}

// The cloud session ends (the account signed in elsewhere), or the relay
// stops, while a controller uploads 10,000 PARAM_SET and half-closes (more
// than the system's buffers hold: its end is still at the station), while
// it sends a command every 50 ms, or while its burst of 10,000 is held
// back: nothing goes into a session that the link knows is gone, and what
// it sent either reached the device or is said dropped, but for what only
// the rig lost (counted apart by the simulator: its socket's drops, what
// it read only after the session's end) and what the link sent before it
// could know of the end; no line says that none was dropped. (Before: the
// session's end left 8,880 of 10,000 unsaid and the log said none was
// dropped; commands after it vanished unsaid; a stop said 38 dropped of a
// burst whose other 8,900 unread were never counted.)
TEST_F(MavlinkStationsPeer, WhatStationsSentWhenTheSessionEndsOrTheRelayStopsIsAtTheDeviceOrSaidDropped)
{
    enum class End
    {
        RelayStops,
        SignedInElsewhere
    };
    enum class Sends
    {
        HalfClosedUpload, // 10,000 PARAM_SET in one write, then a half-close
        Commands,         // a COMMAND_LONG every 50 ms
        HeldBackBurst,    // 10,000 PARAM_SET in one write, the connection kept
    };
    struct Case
    {
        const char *name;
        End end;
        Sends sends;
    };
    // The session's end comes last: each signs in again for the next.
    const Case cases[] = {
        {"the relay stops 1 s into a half-closed upload", End::RelayStops, Sends::HalfClosedUpload},
        {"the relay stops among commands every 50 ms", End::RelayStops, Sends::Commands},
        {"the relay stops while a burst is held back", End::RelayStops, Sends::HeldBackBurst},
        {"signed in elsewhere 1 s into a half-closed upload", End::SignedInElsewhere,
         Sends::HalfClosedUpload},
        {"signed in elsewhere among commands every 50 ms", End::SignedInElsewhere, Sends::Commands},
        {"signed in elsewhere while a burst is held back", End::SignedInElsewhere, Sends::HeldBackBurst},
    };
    bool first = true;
    QStringList figures; // said after the cases: each case's capture takes the log meanwhile
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::exchange(first, false)) {
            restartRelay();
            ASSERT_FALSE(HasFatalFailure());
        }
        // Every thread's: the server's, and the cloud library's.
        QtLogCapture said({QtInfoMsg, QtWarningMsg}, false, nullptr);
        Station &controller = station();
        ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
        const quint16 stationPort = controller.localPort;
        const qint64 before = receivedAtDevice();
        const qint64 lostBefore = kestrow_test::mavlinkLostBySimulator(*sim);
        const qint64 afterEndBefore = kestrow_test::mavlinkArrivedAfterEnd(*sim);
        int commandsSent = 0;
        QTimer commands;
        QObject::connect(&commands, &QTimer::timeout, &commands, [&] {
            if (!controller.closed) {
                controller.send(QStringLiteral("long %1").arg(SetMode));
                ++commandsSent;
            }
        });
        if (c.sends == Sends::Commands) {
            commands.start(50);
            ASSERT_EVENTUALLY(controller.acks(SetMode) >= 20, WaitMs);
        } else {
            controller.send(c.sends == Sends::HalfClosedUpload ? QStringLiteral("burst param 10000 halfclose")
                                                               : QStringLiteral("burst param 10000"));
            // A second in, at the station's share.
            ASSERT_EVENTUALLY(receivedAtDevice() - before >= 1000, WaitMs);
        }

        QElapsedTimer sinceEnd;
        sinceEnd.start();
        // When the link knew that the session had ended: it says so as it
        // closes the session's socket (on the monotonic clock, the
        // simulator's too).
        qint64 linkKnewMs = -1;
        if (c.end == End::SignedInElsewhere) {
            sim->command(QStringLiteral("signed_elsewhere"),
                         {{QStringLiteral("account"), QStringLiteral("alice@example.com")}});
            signedIn = false;
            ASSERT_EVENTUALLY(cloud->udpClientInstance()->linkState() == VELKLinkClientUdp::Idle, WaitMs);
            linkKnewMs = said.whenSaid(QStringLiteral("Udp session ended:"));
            ASSERT_GE(linkKnewMs, 0) << "the link did not say that its session ended";
            // A second more of the station's sending into no session, unless
            // the relay closes meanwhile (its device gone with the session).
            const int atEnd = commandsSent;
            (void)QTest::qWaitFor([&] { return controller.closed || commandsSent >= atEnd + 20; }, 1000);
        }
        if (relay->status() != RemoverConfiguration::ClosedStatus) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
        }
        ASSERT_EVENTUALLY(relay->status() == RemoverConfiguration::ClosedStatus, WaitMs);
        commands.stop();

        // The commands the station wrote (not those it was given after its
        // connection's sending had ended).
        const auto written = [&] {
            qint64 n = 0;
            for (const QJsonObject &line : controller.sent) {
                n += line.value(QStringLiteral("sent")).toString() == QStringLiteral("long %1").arg(SetMode);
            }
            return n;
        };
        qint64 sent = 0, reached = 0, dropped = 0, unread = 0, lost = 0, afterEnd = 0, unsaid = 0;
        // Said dropped: what the station's summary says dropped of it (what
        // waited when the session ended or the relay stopped, what came
        // after it left); what came after the session ended otherwise; what
        // the cloud library was handed as it ended, or held for the new keys
        // of a renewal under way; what the station's connection read as it
        // closed. What is neither at the device nor said dropped is what
        // the rig lost of what came in time (the simulator's socket drops,
        // what it read only after the end: `lost`), and what the link sent
        // into the session after the cloud had ended it and before it knew
        // (`afterEnd`, which reached the simulator from the session's
        // endpoint after the end): no more (a message cut by the close, part
        // read and part never read, may be one more), and nothing is
        // counted twice.
        const auto accounted = [&] {
            const QStringList lines = said.messages();
            sent = c.sends == Sends::Commands ? written() : 10000;
            reached = receivedAtDevice() - before;
            lost = kestrow_test::mavlinkLostBySimulator(*sim) - lostBefore;
            afterEnd = kestrow_test::mavlinkArrivedAfterEnd(*sim) - afterEndBefore;
            unread = sumSaid(lines, QStringLiteral("bytes it sent were never read"));
            dropped =
                sumSaid(lines.filter(QStringLiteral(":%1").arg(stationPort)),
                        QStringLiteral("were dropped")) +
                sumSaid(lines, QStringLiteral("messages clients sent while theirs could not go on")) +
                sumSaid(lines, QStringLiteral("MAVLink message(s) for devices dropped")) +
                sumSaid(lines, QStringLiteral("frames that waited for the Udp login dropped")) +
                sumSaid(lines,
                        QStringLiteral("messages it sent, read as the connection closed, were dropped"));
            unsaid = sent - reached - dropped - unread / ParamSetBytes;
            return unsaid >= 0 && unsaid <= lost + afterEnd + (unread % ParamSetBytes != 0 ? 1 : 0);
        };
        ASSERT_TRUE(kestrow_test::simulatorCaughtUp(*sim)) << "the simulator did not read what reached it";
        ASSERT_EVENTUALLY(accounted(), WaitMs)
            << reached << " reached the device, " << dropped << " said dropped, " << unread
            << " bytes said never read, of " << sent << ": " << unsaid
            << " neither, where the simulator lost " << lost << " and " << afterEnd
            << " reached it after the end\n"
            << said.messages().join('\n').toStdString();
        // Nothing the link sent into the ended session came after it knew:
        // the system stamps a datagram as it is sent on loopback (on the
        // wall clock, moved onto the monotonic one: a millisecond or two
        // either way).
        if (c.end == End::SignedInElsewhere) {
            EXPECT_LE(kestrow_test::lastArrivedAfterEndMs(*sim), linkKnewMs + 2)
                << "sent into the session after the link knew that it had ended";
        }
        EXPECT_TRUE(said.messages().filter(QStringLiteral("none was dropped")).isEmpty())
            << said.messages().join('\n').toStdString();
        figures << QStringLiteral(
                       "%1: %2 sent, %3 reached the device, %4 said dropped, %5 bytes said never read, "
                       "%6 lost by the simulator, %7 reached it after the end; all said %8 ms after the end")
                       .arg(QString::fromLatin1(c.name))
                       .arg(sent)
                       .arg(reached)
                       .arg(dropped)
                       .arg(unread)
                       .arg(lost)
                       .arg(afterEnd)
                       .arg(sinceEnd.elapsed());
    }
    for (const QString &f : qAsConst(figures)) {
        qInfo().noquote() << f;
    }
}

// Eight, then thirty stations each write 2,000 messages and close at once
// (the controller PARAM_SET, the others HEARTBEAT): more than clients that
// left may leave waiting together, and the observers' messages came as
// early as the controller's. The controller's transfer reaches the device
// whole and in order; what the others sent reached it or is said dropped,
// exactly, but for what the way to the device lost on a busy machine (the
// simulator's socket drops, counted apart). (Before: 585 of the
// controller's 2,000 with 8 stations, 117 with 30.)
TEST_F(MavlinkStationsPeer, StationsClosingAtOnceLeaveTheControllersTransferWhole)
{
    constexpr int Each = 2000;
    constexpr int System = 255;
    for (const int count : {8, 30}) {
        SCOPED_TRACE(count);
        paramsAtDevice(System);
        // Every thread's: the server's, and the cloud library's (ended
        // before the figures are said).
        auto capture = std::make_unique<QtLogCapture>(
            std::initializer_list<QtMsgType>{QtInfoMsg, QtWarningMsg}, false, nullptr);
        const QtLogCapture &said = *capture;
        const qint64 dropsBefore = simulatorDrops();
        Station &controller = station();
        ASSERT_EVENTUALLY(informationOf(controller) && informationOf(controller)->admin(), WaitMs);
        auto observers = std::make_unique<PeerScript>(tool->path(), args("stations.js", {count - 1, 1}));
        ASSERT_EVENTUALLY(observers->events.contains(QStringLiteral("connected")) &&
                              link->connectionInformations().size() == count,
                          WaitMs);
        const qint64 before = receivedAtDevice();
        QElapsedTimer took;
        took.start();
        observers->send("burst 2000 close");
        controller.send(QStringLiteral("burst param %1 close").arg(Each));
        QList<int> transfer;
        ASSERT_EVENTUALLY((transfer += paramsAtDevice(System), transfer.size() >= Each), 6 * WaitMs)
            << transfer.size() << " of the controller's " << Each << " reached the device";
        const qint64 transferIn = took.elapsed();
        EXPECT_EQ(transfer, numbered(Each)) << "the controller's transfer, whole and in order";
        // The crowd's sum comes once none of them has waited for a while.
        const qint64 all = qint64(count) * Each;
        qint64 reached = 0, dropped = 0, rig = 0;
        ASSERT_EVENTUALLY((reached = receivedAtDevice() - before,
                           dropped = sumSaid(said.messages(), QStringLiteral("were dropped")),
                           rig = lostOnTheWay(said.messages(), dropsBefore), reached + dropped + rig >= all),
                          9 * WaitMs)
            << reached << " reached the device, " << dropped << " said dropped, " << rig
            << " lost on the way to the device, of " << all << "\n"
            << said.messages().join('\n').toStdString();
        EXPECT_LE(reached + dropped, all) << "counted twice\n" << said.messages().join('\n').toStdString();
        capture.reset();
        qInfo().noquote() << count << "stations closing at once: the controller's" << Each
                          << "at the device in" << transferIn << "ms;" << reached - Each << "of the others'"
                          << all - Each << "reached it," << dropped << "said dropped," << rig
                          << "lost on the way to the device";
        observers.reset();
        leaveAll();
    }
}

} // namespace
