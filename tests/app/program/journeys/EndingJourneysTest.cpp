// Every way to end the program, twice, while a ground station works through
// a MAVLink TCP server relay: the real program on a display of its own (see
// Journeys.h), a node-mavlink station sending a HEARTBEAT every second, in
// half of the rows 1 s into an upload of 10,000 PARAM_SET as well. A first
// request to end (SIGTERM, SIGINT, Logout, the main window's close, the
// account signed in elsewhere), then SIGTERM (SIGINT after SIGINT; after a
// SIGTERM, also the cloud's end of the session) 0.1, 1 or 3 s later, or as
// the program's cloud session ends (its sign-out), which
// meets the ending in whichever phase it is in then:
// relays stopping, streams closing, the sign-out being written, a restart
// in place pending, or a run started again. So that the phases last on an
// idle machine as they do on a loaded one, the station keeps its side of
// the connection 1.5 s after the relay ended its own (its HEARTBEATs go
// on), and the cloud holds its answers 2.5 s from the first request on: the
// relays stop for about 1.5 s, the streams close for about 2.5 s more, so
// that the 0.1 and 1 s requests meet the relays and the 3 s request the
// streams; the request at the session's end meets the last moments of a
// run (the sign-out, a restart about to replace the process, or the new
// run's start). In every row the program ends
// by its own exit within a few seconds of the second request; a run that
// took the second request starts no other; and what the station sent is at
// the device or said dropped, as after a single request, apart from what
// only the rig lost (the stations peer tests count it so).
//
// Each way and load is a test of its own (CMakeLists.txt), its rows one
// after the other: four starts of the program, about a minute.
#include "Journeys.h"

#include "free_port.h"
#include "mavlink_station.h"
#include "npm_peer.h"
#include "qt_log_capture.h"
#include "simulator_backlog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <iostream>
#include <string>

using namespace journey;

namespace {

// How the first request to end is made.
enum class Way
{
    Sigterm,         // the desktop session ends
    Sigint,          // Ctrl-C in the terminal of the run command
    Logout,          // the personal centre's sign-out, which starts the program again in place
    CloseWindow,     // the main window's close button (not to the tray)
    SignedElsewhere, // the cloud says the account signed in elsewhere
    // SIGTERM, and then the cloud ends the session (the account signed in
    // elsewhere) in place of a second signal: the ending meets links that
    // are shut down.
    SigtermThenSignedElsewhere,
};

// The second request as soon as the program's log says that its cloud
// session ended (its sign-out written, or the cloud's end of it): it meets
// the sign-out, the event loop's end, a restart in place about to replace
// the process, or the new run's first moments.
constexpr int AtSessionEnd = -1;

struct EndingRow
{
    Way way;
    int secondAfterMs; // the second request, after the first (or AtSessionEnd)
    bool upload;       // 1 s into a 10,000-message upload as the first comes
};

std::string wayName(Way way)
{
    switch (way) {
    case Way::Sigterm:
        return "SigtermTwice";
    case Way::Sigint:
        return "SigintTwice";
    case Way::Logout:
        return "LogoutThenSigterm";
    case Way::CloseWindow:
        return "CloseWindowThenSigterm";
    case Way::SignedElsewhere:
        return "SignedInElsewhereThenSigterm";
    case Way::SigtermThenSignedElsewhere:
        return "SigtermThenSignedInElsewhere";
    }
    return "Unknown";
}

std::string rowName(const EndingRow &row)
{
    return wayName(row.way) + "_" +
           (row.secondAfterMs == AtSessionEnd ? std::string("AtSessionEnd")
                                              : std::to_string(row.secondAfterMs) + "ms") +
           "_" + (row.upload ? "Upload" : "Heartbeats");
}

// What the program may still wait for once asked to end a second time: its
// relays, which read their stations to their ends and count what those sent
// (ProgramShutdown::RelayCloseWait, 7 s from the first request), then the
// sign-out's writing (1 s); nothing the cloud must answer. A second more
// for a loaded machine's teardown and the margin of a sanitizer build.
constexpr int EndsWithinMs = 15000;

// The rig's phases (see above).
constexpr int StationHoldsMs = 1500;
constexpr int CloudAnswersAfterMs = 2500;

// A MAVLink TCP server relay of the device `Drone` on `port`, kept for Carol
// in the relay store as an earlier run of the program keeps it.
void keepTcpMavlinkRelay(Program &program, const QString &description, quint16 port)
{
    QDir().mkpath(program.dataFolder());
    QSettings store(program.dataFolder() + QStringLiteral("/RemoverManager.ini"), QSettings::IniFormat);
    store.beginGroup(QString::fromLatin1(CarolCid));
    store.setValue(QStringLiteral("RemoverConfiguration/count"), 1);
    store.beginGroup(QStringLiteral("RemoverConfiguration/Remover0"));
    store.setValue(QStringLiteral("type"), 2);     // MAVLink
    store.setValue(QStringLiteral("linkType"), 2); // the TCP server
    store.setValue(QStringLiteral("Meta/deviceId"), QByteArray(Drone));
    store.setValue(QStringLiteral("Meta/name"), QStringLiteral("<unknow>"));
    store.setValue(QStringLiteral("Meta/description"), description);
    store.setValue(QStringLiteral("Link/host"), QStringLiteral("127.0.0.1"));
    store.setValue(QStringLiteral("Link/port"), port);
}

class EndingTwice : public JourneyTest, public ::testing::WithParamInterface<EndingRow>
{
protected:
    int cloudCounter(const char *name)
    {
        return cloud->command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QLatin1String(name))
            .toInt();
    }
};

TEST_P(EndingTwice, EndsByItsOwnExitAndCountsWhatTheStationSent)
{
    const EndingRow row = GetParam();
    QTemporaryDir tool;
    QString missing;
    kestrow_test::installNpmPeer(
        QStringLiteral(KESTROW_SOURCE_DIR "/tools/mavlink-peer"),
        {QStringLiteral("package.json"), QStringLiteral("package-lock.json"), QStringLiteral("station.js")},
        tool, &missing);
    if (!missing.isEmpty()) {
        GTEST_SKIP() << "node-mavlink: " << missing.toStdString();
    }
    startCloud();
    const QString tcp = QStringLiteral("tcp station");
    const quint16 port = testports::freePort();
    ASSERT_NE(port, 0);
    keepTcpMavlinkRelay(*program, tcp, port);
    startProgram();
    signIn();
    moveMainWindowAside(*program);
    {
        // Switched on from its card.
        const Query toggle = byName(QStringLiteral("startSwitch")).within(QStringLiteral("relayCard"), tcp);
        program->click(toggle);
        ASSERT_TRUE(program->waitUntil([&] {
            return program->find(Query(toggle).reading({QStringLiteral("source")}))
                .props.value(QStringLiteral("source"))
                .toString()
                .contains(QLatin1String("switch_open"));
        })) << "the relay's switch does not show it open";
    }

    kestrow_test::MavlinkStation station(tool.path(), port);
    ASSERT_TRUE(program->waitUntil([&] { return station.localPort != 0 && !station.frames.isEmpty(); }))
        << "the station does not receive the device's stream";
    const int before = cloudCounter("mavlink_received");
    const auto rigLost = [&] {
        return kestrow_test::mavlinkLostBySimulator(*cloud) + kestrow_test::mavlinkArrivedAfterEnd(*cloud);
    };
    const qint64 rigBefore = rigLost();
    station.send(QStringLiteral("hold %1").arg(StationHoldsMs));
    station.send(QStringLiteral("beat 1000"));
    ASSERT_TRUE(program->waitUntil([&] { return cloudCounter("mavlink_received") >= before + 2; }))
        << "the station's HEARTBEATs do not reach the device";

    // Everything of the way that comes before its request (the sign-out's
    // question open), so that the request comes 1 s into the upload.
    const Query yes = byName(QStringLiteral("acceptButton")).within(QStringLiteral("logoutConfirmDialog"));
    if (row.way == Way::Logout) {
        openMenu(QStringLiteral("个人中心"));
        program->click(byName(QStringLiteral("logoutButton")).in(QStringLiteral("contextMenuView")));
        program->settled(yes);
    }
    constexpr int Upload = 10000;
    if (row.upload) {
        const int atUpload = cloudCounter("mavlink_received");
        station.send(QStringLiteral("burst param %1").arg(Upload));
        ASSERT_TRUE(program->waitUntil([&] { return cloudCounter("mavlink_received") - atUpload >= 1000; }))
            << "the upload does not reach the device";
    }

    const qint64 pid = program->pid();
    const int second = row.way == Way::Sigint ? SIGINT : SIGTERM;
    const auto cloudAnswersLate = [&] {
        ASSERT_TRUE(cloud->setFaults({{QStringLiteral("delay_ms"), CloudAnswersAfterMs}}));
    };
    if (row.way != Way::SignedElsewhere) {
        cloudAnswersLate();
    }
    const QString sessionEnded = QStringLiteral("Udp session ended:");
    const int sessionEndsBefore = program->outputLines(sessionEnded).size();
    QElapsedTimer sinceFirst;
    const auto signedElsewhere = [&] {
        cloud->command(QStringLiteral("signed_elsewhere"),
                       {{QStringLiteral("account"), QString::fromLatin1(Carol)}});
    };
    switch (row.way) {
    case Way::Sigterm:
    case Way::Sigint:
    case Way::SigtermThenSignedElsewhere:
        ASSERT_EQ(::kill(pid_t(pid), second), 0);
        break;
    case Way::Logout:
        program->click(yes);
        break;
    case Way::CloseWindow:
        program->click(byName(QStringLiteral("titleButton1")).in(QStringLiteral("mainWindow")));
        break;
    case Way::SignedElsewhere:
        signedElsewhere();
        cloudAnswersLate();
        break;
    }
    sinceFirst.start();
    if (row.secondAfterMs == AtSessionEnd) {
        (void)QTest::qWaitFor(
            [&] {
                return program->outputLines(sessionEnded).size() > sessionEndsBefore || !program->running();
            },
            Wait);
    } else {
        (void)QTest::qWaitFor([&] { return sinceFirst.elapsed() >= row.secondAfterMs; },
                              row.secondAfterMs + 1000);
    }
    // The process of the first request, or the run that took its place.
    const bool runningAtSecond = program->running();
    if (runningAtSecond && row.way == Way::SigtermThenSignedElsewhere) {
        // At once: the answers the simulator holds back keep their time.
        ASSERT_TRUE(cloud->setFaults({{QStringLiteral("delay_ms"), 0}}));
        signedElsewhere();
    } else if (runningAtSecond) {
        ASSERT_EQ(::kill(pid_t(pid), second), 0);
    }
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    const qint64 secondAt = sinceFirst.elapsed();

    const int code = program->waitForExit(60000);
    const qint64 endedAfter = sinceSecond.elapsed();
    EXPECT_TRUE(code == 0 || code == 1)
        << "the program did not end by its own exit (code " << code << ", -1: a crash or still running)\n"
        << program->output().right(4000).toStdString();
    EXPECT_LE(endedAfter, EndsWithinMs) << "ended " << endedAfter << " ms after the second request";

    // A run that took the second request starts no other. The run that
    // took it says so: "again" (while it ended), or that it is not started
    // again (as it was about to be); a new run starts with the cloud
    // library's start line.
    const QString log = program->output();
    const QRegularExpression took(QStringLiteral("(SIGTERM|SIGINT) again|not started again"));
    const int tookAt = int(log.lastIndexOf(took));
    if (tookAt >= 0) {
        EXPECT_EQ(log.indexOf(QStringLiteral("The client is at startup"), tookAt), -1)
            << "a run started after the second request\n"
            << log.mid(tookAt).left(4000).toStdString();
    }

    // What the station sent is at the device or said dropped, as after a
    // single request.
    ASSERT_TRUE(station.closed || program->waitUntil([&] { return station.closed; }))
        << "the station's connection outlived the program";
    qint64 sent = 0;
    for (const QJsonObject &line : station.sent) {
        const QString what = line.value(QStringLiteral("sent")).toString();
        sent += what == QLatin1String("heartbeat") ? 1
                : what == QLatin1String("burst")   ? line.value(QStringLiteral("count")).toInt()
                                                   : 0;
    }
    ASSERT_TRUE(kestrow_test::simulatorCaughtUp(*cloud)) << "the simulator did not read what reached it";
    const qint64 reached = cloudCounter("mavlink_received") - before;
    const qint64 rig = rigLost() - rigBefore;
    const DroppedSaid dropped = droppedSaid(*program);
    expectReachedOrSaidDropped(sent, reached, dropped, rig);

    // Which run took each request, and in which phase of its ending.
    const QRegularExpression told(QStringLiteral("shutting down|again|The client is at startup"));
    QStringList again;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (told.match(line).hasMatch() && !line.contains(QLatin1String("tried again"))) {
            again << line;
        }
    }
    std::cout << rowName(row) << ": second request "
              << (runningAtSecond ? "" : "not sent (the program had ended) ") << secondAt
              << " ms after the first; ended " << endedAfter << " ms after it, code " << code << "; " << sent
              << " sent, " << reached << " reached the device, " << dropped.count
              << " said dropped, the rig lost " << rig << "\n"
              << again.join('\n').toStdString() << std::endl;
}

std::vector<EndingRow> rows()
{
    std::vector<EndingRow> all;
    for (const Way way : {Way::Sigterm, Way::Sigint, Way::Logout, Way::CloseWindow, Way::SignedElsewhere,
                          Way::SigtermThenSignedElsewhere}) {
        for (const int ms : {100, 1000, 3000, AtSessionEnd}) {
            for (const bool upload : {false, true}) {
                all.push_back({way, ms, upload});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTwice, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<EndingRow> &info) { return rowName(info.param); });

} // namespace
