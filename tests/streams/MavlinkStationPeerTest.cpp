// The device's MAVLink as a ground station gets it: the cloud simulator's
// device sending 1,000 packets a second (or 2,000, or 4,000) beside its
// telemetry at 20 (a flood and the stream, in one running number), through
// the cloud library, the MAVLink device protocol's sequencer and a MAVLink
// relay on the TCP server, to a node-mavlink station
// (tools/mavlink-peer/station.js). At 1,000 packets a second the 8-bit
// number comes round every 256 ms (at 4,000 every 64 ms), and the device
// repeats a packet's bytes under the same number a round later here and
// there (its capture holds three HEARTBEATs alike). Whether the path
// delivers the datagrams once, or a fifth of them twice with the copy held
// up 300 ms to 1.5 s (the number coming round many times meanwhile), the
// station gets every packet the device sent once, in the device's order.
// Where the path also loses datagrams, the copy of a lost one comes alone,
// late: it is dropped, and the station misses what the path lost, no more.
// So too where the cloud's clock, which stamps each datagram, is set back
// in the middle of the flood (the simulator's wall clock in libfaketime's
// hand: the test is skipped, saying so, without it). Where the path
// reorders deeper than the sequencer waits, what that costs is told in the
// program's log, every packet of it.
#include "MavlinkPacketSequencer.h"
#include "MavlinkRelayPeer.h"
#include "load_average.h"
#include "mavlink_station.h"
#include "preload.h"
#include "qt_log_capture.h"
#include "stretched_wait.h"
#include "tcp_server_port.h"
#include "udp_drops.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <memory>

namespace {

constexpr int WaitMs = 15000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");

class MavlinkStationPeer : public MavlinkRelayPeer
{
protected:
    static void SetUpTestSuite()
    {
        // The simulator's wall clock, which stamps the datagrams, is the
        // machine's plus the offset in a file (libfaketime), 0 until a test
        // steps it; its monotonic clock, which paces the flood, is the
        // machine's.
        QMap<QString, QString> environment;
        const QString library = faketimeLibrary();
        if (library.isEmpty()) {
            clockMissing = QStringLiteral("libfaketime (Debian package libfaketime) is not installed");
        } else {
            clockDir = new QTemporaryDir;
            clockFile = clockDir->filePath(QStringLiteral("wall-clock-offset"));
            if (setWallClockOffset(clockFile, "+0")) {
                environment = steppedClockEnvironment(library, clockFile);
            } else {
                clockMissing = QStringLiteral("the simulator's clock offset file cannot be written");
            }
        }
        startStreams(oneDeviceData(100), environment);
        installStationTool();
    }
    static void TearDownTestSuite()
    {
        removeStationTool();
        stopStreams();
        delete clockDir;
        clockDir = nullptr;
    }

    void SetUp() override { startStationsRelay(Device); }
    void TearDown() override
    {
        stopMavlinkRelay();
        EXPECT_TRUE(sim->resetFaults());
        EXPECT_TRUE(configure({{QStringLiteral("mavlinkHz"), 100}}));
        EXPECT_TRUE(kestrow_test::waitFor([] { return cloudStreamsIdle(); }, WaitMs));
    }

    static bool configure(const QJsonObject &set)
    {
        return sim->command(QStringLiteral("data_config"), {{QStringLiteral("set"), set}})
            .value(QStringLiteral("ok"))
            .toBool();
    }

    // Datagrams sent (the flood's, the telemetry's, their copies) and the
    // sends the path lost, read together.
    static std::pair<qint64, qint64> sendsAndLost()
    {
        const QJsonObject counters =
            sim->command(QStringLiteral("data_streams")).value(QStringLiteral("counters")).toObject();
        const auto counter = [&](const char *name) { return qint64(counters.value(QLatin1String(name)).toDouble()); };
        return std::pair(counter("mavlink_sent") + counter("stream_duplicated"), counter("stream_lost"));
    }

    // The simulator's wall clock less its monotonic one, in ms (-1: no answer).
    static qint64 simulatorClockOffset()
    {
        const QJsonObject clocks = sim->command(QStringLiteral("ping"));
        if (!clocks.contains(QStringLiteral("t"))) {
            return -1;
        }
        return qint64(clocks.value(QStringLiteral("t")).toDouble()) -
               qint64(clocks.value(QStringLiteral("mono")).toDouble());
    }

    // Asked of the device protocol's sequencer, in its thread.
    template<typename Ask> static auto askSequencer(Ask ask)
    {
        auto *protocol = qobject_cast<CloudDeviceMavlinkProtocol *>(mavlink);
        decltype(ask(protocol->sequencer())) answer{};
        QMetaObject::invokeMethod(
            protocol->sequencer(), [&] { answer = ask(protocol->sequencer()); }, Qt::BlockingQueuedConnection);
        return answer;
    }

    static inline QTemporaryDir *clockDir = nullptr;
    static inline QString clockFile;
    static inline QString clockMissing;
};

// What the station got from frame `from` to frame `to`, by the steps of the
// device's running number from one frame to the next: 1 in order, 2..128 a
// gap (the packets between lost), 0 or 129..255 a packet twice or after a
// later one.
struct Steps
{
    int frames = 0;
    int lost = 0;
    int backward = 0;
    QStringList where; // the first steps out of order: "index: step"
};

Steps stepsOf(const QList<QJsonObject> &frames, int from, int to)
{
    Steps s;
    for (int i = std::max(from, 1); i < to; ++i) {
        const auto step = quint8(frames.at(i).value(QStringLiteral("seq")).toInt() -
                                 frames.at(i - 1).value(QStringLiteral("seq")).toInt());
        ++s.frames;
        if (step == 0 || step > 128) {
            ++s.backward;
        } else {
            s.lost += step - 1;
        }
        if (step != 1 && s.where.size() < 10) {
            s.where << QStringLiteral("%1: %2").arg(i).arg(step);
        }
    }
    return s;
}

TEST_F(MavlinkStationPeer, EveryPacketOnceInOrderWhateverCopiesThePathMakes)
{
    struct Path
    {
        const char *name;
        int rate;          // the flood's packets a second
        int copiedPercent; // of the datagrams, sent twice
        int copyLateMs;    // the copy after its first
        int lossPercent;   // of the sends (a datagram, its copy), lost
    };

    Station station(tool->path(), port());
    ASSERT_EVENTUALLY(station.localPort != 0, WaitMs);
    // A window of the station's packets is measured where the link did not
    // sign in again (renewing its keys) within it, nor in the guard before
    // it (what the station may lag behind): meanwhile the cloud holds the
    // device's packets back, and the device numbers on. Keys last 30,000
    // frames, 6 s at 4,000 packets a second with a fifth twice: room for a
    // guard of 3 s and a window of 2 s between two renewals.
    QObject watching;
    QVector<int> signedInAt; // the station's packets then
    QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, &watching,
                     [&] { signedInAt.append(station.frames.size()); });
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 20}}));
    const auto flood = qScopeGuard([] { sim->command(QStringLiteral("mavlink_flood_stop")); });
    for (const Path &path :
         {Path{"the path delivers each datagram once", 1000, 0, 0, 0},
          Path{"a fifth of the datagrams twice, the copy 300 ms late", 1000, 20, 300, 0},
          Path{"a fifth of the datagrams twice, the copy 700 ms late", 1000, 20, 700, 0},
          Path{"2,000 packets a second, a fifth of the datagrams twice, the copy 1.5 s late", 2000, 20, 1500,
               0},
          Path{"4,000 packets a second, a fifth of the datagrams twice, the copy 700 ms late", 4000, 20, 700,
               0},
          Path{"5 % lost, a fifth of the datagrams twice, the copy 700 ms late", 1000, 20, 700, 5},
          Path{"20 % lost, a fifth of the datagrams twice, the copy 700 ms late", 1000, 20, 700, 20},
          Path{"2,000 packets a second, 20 % lost, a fifth of the datagrams twice, the copy 1.5 s late", 2000,
               20, 1500, 20}}) {
        SCOPED_TRACE(path.name);
        const int window = std::min(5 * path.rate, 8000);
        const int guard = 3 * path.rate;
        ASSERT_TRUE(sim->setFaults({{QStringLiteral("stream_duplicate"), path.copiedPercent},
                                    {QStringLiteral("stream_duplicate_delay_ms"), path.copyLateMs},
                                    {QStringLiteral("stream_loss"), path.lossPercent}}));
        const auto [sentBefore, lostBefore] = sendsAndLost();
        ASSERT_EQ(sim->command(QStringLiteral("mavlink_flood"),
                               {{QStringLiteral("cid"), QString::fromLatin1(Device)},
                                {QStringLiteral("rate"), path.rate},
                                {QStringLiteral("seconds"), 60},
                                {QStringLiteral("tickMs"), 1}})
                      .value(QStringLiteral("sessions"))
                      .toInt(),
                  1);
        const int copiedBefore = deviceCounter("stream_duplicated");
        // The copies of the flood's first packets come after their delay:
        // from 2 s on, the path is as the row says.
        int from = station.frames.size() + 2 * path.rate;
        int renewals = 0;
        for (;;) {
            ASSERT_EVENTUALLY(station.frames.size() >= from + window, 4 * WaitMs);
            const auto renewed = std::find_if(signedInAt.crbegin(), signedInAt.crend(), [&](int at) {
                return at > from - guard && at < from + window;
            });
            if (renewed == signedInAt.crend()) {
                break;
            }
            from = *renewed + guard;
            ++renewals;
        }
        const int to = from + window;
        const int copied = deviceCounter("stream_duplicated") - copiedBefore;
        // What the path lost of what was sent meanwhile. A copy comes too
        // late to stand in for a datagram lost: the station can miss no less.
        const auto [sentAfter, lostAfter] = sendsAndLost();
        const qint64 sends = sentAfter - sentBefore;
        const qint64 sendsLost = lostAfter - lostBefore;
        const double pathLossPercent = 100.0 * double(sendsLost) / double(std::max<qint64>(1, sends));
        sim->command(QStringLiteral("mavlink_flood_stop"));
        const Steps s = stepsOf(station.frames, from, to);
        const double lostPercent = 100.0 * s.lost / std::max(1, s.frames + s.lost);
        qInfo().noquote() << path.name << "-" << s.frames << "packets at the station," << s.lost << "lost ("
                          << lostPercent << "%, the path lost" << sendsLost << "of" << sends << "sends,"
                          << pathLossPercent << "%)," << s.backward << "twice or behind a later one;"
                          << copied << "datagrams copied meanwhile;" << renewals
                          << "window(s) with a renewal of the keys measured again; load"
                          << kestrow_test::loadAverage();
        if (path.copiedPercent > 0) {
            EXPECT_GT(copied, 0) << "the simulator copied nothing";
        }
        const auto context = [&] {
            QStringList renewals;
            for (int at : signedInAt) {
                renewals << QString::number(at);
            }
            return QStringLiteral("window %1-%2, steps %3; the link signed in again at %4")
                .arg(from)
                .arg(to)
                .arg(s.where.join(QStringLiteral(", ")), renewals.join(QStringLiteral(", ")))
                .toStdString();
        };
        EXPECT_EQ(s.backward, 0) << "packets passed on twice or behind a later one; " << context();
        if (path.lossPercent == 0) {
            EXPECT_EQ(s.lost, 0) << "packets of the device lost; " << context();
        } else {
            // The path's share over the flood; that of the window's
            // thousands of packets strays from it by a point or so.
            EXPECT_GT(pathLossPercent, 0) << "the simulator lost nothing";
            EXPECT_LE(lostPercent, pathLossPercent + 3) << "lost more than the path; " << context();
        }
    }
    station.send(QStringLiteral("quit"));
    ASSERT_EVENTUALLY(station.closed, WaitMs);
    EXPECT_EQ(station.invalid, 0) << "node-mavlink refused frames";
}

// The cloud's clock set back 10 s in the middle of a flood at 1,000 packets
// a second (NTP or GPS time after a start), the path copying datagrams 700
// ms late and losing some: from the step on every stamp looks older than
// what passed, and the copies of the datagrams sent before it come after
// it, stamped later than the stream. The station misses what the path
// lost, no more (a point of the window's share at most), and gets nothing
// twice or behind a later packet.
TEST_F(MavlinkStationPeer, TheCloudsClockSetBackLosesNothingThatArrived)
{
    if (!clockMissing.isEmpty()) {
        GTEST_SKIP() << "the simulator's clock cannot be stepped: " << qPrintable(clockMissing);
    }
    struct Path
    {
        const char *name;
        int copiedPercent; // of the datagrams, sent twice
        int lossPercent;   // of the sends (a datagram, its copy), lost
    };
    constexpr int Rate = 1000;
    constexpr qint64 BackMs = 10'000;
    constexpr int Window = 8 * Rate; // from 2 s before the step to 6 s after it
    constexpr int Guard = 3 * Rate;

    Station station(tool->path(), port());
    ASSERT_EVENTUALLY(station.localPort != 0, WaitMs);
    QObject watching;
    QVector<int> signedInAt; // the station's packets then (see above)
    QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, &watching,
                     [&] { signedInAt.append(station.frames.size()); });
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 20}}));
    const auto flood = qScopeGuard([] { sim->command(QStringLiteral("mavlink_flood_stop")); });
    qint64 offsetMs = 0; // the simulator's clock from the machine's
    const auto clockBack = qScopeGuard([] { setWallClockOffset(clockFile, "+0"); });
    for (const Path &path : {Path{"a fifth of the datagrams twice, the copy 700 ms late", 20, 0},
                             Path{"5 % lost, a fifth of the datagrams twice, the copy 700 ms late", 20, 5},
                             Path{"every datagram twice, the copy 700 ms late", 100, 0}}) {
        SCOPED_TRACE(path.name);
        ASSERT_TRUE(sim->setFaults({{QStringLiteral("stream_duplicate"), path.copiedPercent},
                                    {QStringLiteral("stream_duplicate_delay_ms"), 700},
                                    {QStringLiteral("stream_loss"), path.lossPercent}}));
        // A window in which the link did not sign in again (see above): it
        // begins a guard after a renewal of the keys, which last 15 s at
        // 2,000 datagrams a second, room for the window; one that holds a
        // renewal all the same is measured again, at a step of its own.
        for (int attempt = 1;; ++attempt) {
            ASSERT_LE(attempt, 3) << "the link signed in again within every window";
            const int renewals = signedInAt.size();
            ASSERT_EQ(sim->command(QStringLiteral("mavlink_flood"),
                                   {{QStringLiteral("cid"), QString::fromLatin1(Device)},
                                    {QStringLiteral("rate"), Rate},
                                    {QStringLiteral("seconds"), 90},
                                    {QStringLiteral("tickMs"), 1}})
                          .value(QStringLiteral("sessions"))
                          .toInt(),
                      1);
            const int floodFrom = station.frames.size();
            ASSERT_EVENTUALLY(signedInAt.size() > renewals, 6 * WaitMs) << "the link did not renew its keys";
            const auto [sentBefore, lostBefore] = sendsAndLost();
            const qint64 droppedBefore = kestrow_test::ownUdpDrops();
            // The copies of the flood's first packets come after their
            // delay: from 2 s on, the path is as the row says; 2 s later
            // the clock steps.
            const int from = std::max(signedInAt.last() + Guard, floodFrom + 2 * Rate);
            ASSERT_EVENTUALLY(station.frames.size() >= from, 4 * WaitMs);
            ASSERT_EVENTUALLY(station.frames.size() >= from + 2 * Rate, 4 * WaitMs);
            const qint64 before = simulatorClockOffset();
            offsetMs -= BackMs;
            ASSERT_TRUE(setWallClockOffset(clockFile, QByteArray::number(offsetMs / 1000) + 's'));
            ASSERT_EVENTUALLY(simulatorClockOffset() < before - BackMs / 2, WaitMs)
                << "the simulator's clock did not step";
            const int steppedAt = station.frames.size();
            ASSERT_EVENTUALLY(station.frames.size() >= from + Window, 4 * WaitMs);
            const auto [sentAfter, lostAfter] = sendsAndLost();
            // What a busy machine's system dropped at the program's UDP
            // sockets (the cloud link's among them) never arrived: lost on the
            // path as the simulator's losses are.
            const qint64 droppedBySystem =
                droppedBefore < 0 ? 0 : std::max<qint64>(0, kestrow_test::ownUdpDrops() - droppedBefore);
            sim->command(QStringLiteral("mavlink_flood_stop"));
            const int to = from + Window;
            const bool renewed = std::any_of(signedInAt.cbegin(), signedInAt.cend(),
                                             [&](int at) { return at > from - Guard && at < to; });
            const qint64 sends = sentAfter - sentBefore;
            const qint64 sendsLost = lostAfter - lostBefore + droppedBySystem;
            const double pathLossPercent = 100.0 * double(sendsLost) / double(std::max<qint64>(1, sends));
            const Steps s = stepsOf(station.frames, from, to);
            const double lostPercent = 100.0 * s.lost / std::max(1, s.frames + s.lost);
            qInfo().noquote() << path.name << "- clock set back" << BackMs << "ms at packet"
                              << steppedAt - from << "of the window;" << s.frames << "packets at the station,"
                              << s.lost << "lost (" << lostPercent << "%, the path lost" << sendsLost << "of"
                              << sends << "sends," << droppedBySystem
                              << "of them dropped by the system at the program's UDP sockets," << pathLossPercent
                              << "%)," << s.backward << "twice or behind a later one;"
                              << (renewed ? "the link signed in again within the window;" : "") << "load"
                              << kestrow_test::loadAverage();
            if (renewed) {
                continue;
            }
            const std::string where = ("steps " + s.where.join(QStringLiteral(", "))).toStdString();
            EXPECT_EQ(s.backward, 0) << "packets passed on twice or behind a later one; " << where;
            if (path.lossPercent == 0 && droppedBySystem == 0) {
                EXPECT_EQ(s.lost, 0) << "packets of the device lost; " << where;
            } else {
                EXPECT_GT(pathLossPercent, 0) << "the path lost nothing";
                EXPECT_LE(lostPercent, pathLossPercent + 1) << "lost more than the path; " << where;
            }
            break;
        }
    }
    station.send(QStringLiteral("quit"));
    ASSERT_EVENTUALLY(station.closed, WaitMs);
    EXPECT_EQ(station.invalid, 0) << "node-mavlink refused frames";
}

// A path that holds back a tenth of the datagrams, past five later packets
// (5-50 ms at 1,000 packets a second, 2-5 ms at 10,000): the sequencer gives
// each up, and drops it as late when it comes. What the station misses is
// what the program's log says was given up, to the packet, in an episode
// that ends once the flood is over.
TEST_F(MavlinkStationPeer, ReorderingDeeperThanTheWaitIsToldInTheLog)
{
    struct Path
    {
        const char *name;
        int rate;
        int minMs, maxMs;
        int seconds;
    };
    Station station(tool->path(), port());
    ASSERT_EVENTUALLY(station.localPort != 0, WaitMs);
    ASSERT_TRUE(configure({{QStringLiteral("mavlinkHz"), 20}}));
    const auto flood = qScopeGuard([] { sim->command(QStringLiteral("mavlink_flood_stop")); });
    const QString device = QString::fromLatin1(Device);
    // A row within which the link signed in again (renewing its keys) is
    // measured again, as in the tests above: meanwhile the cloud holds the
    // device's packets back, and the device numbers on.
    int signIns = 0;
    QObject watching;
    QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, &watching, [&] { ++signIns; });
    for (const Path &path : {Path{"1,000 packets a second, a tenth held back 5-50 ms", 1000, 5, 50, 4},
                             Path{"10,000 packets a second, a tenth held back 2-5 ms", 10000, 2, 5, 2}}) {
        SCOPED_TRACE(path.name);
        for (int attempt = 1;; ++attempt) {
            ASSERT_LE(attempt, 3) << "the link signed in again within every row";
            const int signInsBefore = signIns;
            ASSERT_TRUE(sim->setFaults({{QStringLiteral("stream_hold"), 10},
                                        {QStringLiteral("stream_hold_min_ms"), path.minMs},
                                        {QStringLiteral("stream_hold_max_ms"), path.maxMs}}));
            // What came before has been told, its episode over: this row's
            // drops make one of their own.
            ASSERT_EVENTUALLY(!askSequencer([](MavlinkPacketSequencer *s) { return s->dropsUntold(Device); }),
                              6 * WaitMs);
            const MavlinkPacketSequencer::Drops before =
                askSequencer([](MavlinkPacketSequencer *s) { return s->drops(Device); });
            // The sequencer logs in the cloud link's thread.
            auto log = std::make_unique<QtLogCapture>(
                std::initializer_list<QtMsgType>{QtInfoMsg, QtWarningMsg}, false, nullptr);
            const auto told = [&] {
                QStringList lines;
                for (const QString &line : log->messages()) {
                    if (line.contains(device) && line.contains(QStringLiteral("packet sequencer"))) {
                        lines << line;
                    }
                }
                return lines;
            };
            const int from = station.frames.size();
            ASSERT_EQ(
                sim->command(QStringLiteral("mavlink_flood"), {{QStringLiteral("cid"), device},
                                                               {QStringLiteral("rate"), path.rate},
                                                               {QStringLiteral("seconds"), path.seconds},
                                                               {QStringLiteral("tickMs"), 1}})
                    .value(QStringLiteral("sessions"))
                    .toInt(),
                1);
            // The episode ends 10 s after the last packet given up or dropped.
            ASSERT_EVENTUALLY(told().filter(QStringLiteral(" in all: ")).size() == 1, 6 * WaitMs)
                << qPrintable(told().join(QLatin1Char('\n')));
            const int to = station.frames.size();
            const QStringList lines = told();
            log.reset();
            const MavlinkPacketSequencer::Drops after =
                askSequencer([](MavlinkPacketSequencer *s) { return s->drops(Device); });
            const Steps s = stepsOf(station.frames, from, to);
            const bool renewed = signIns != signInsBefore;
            const qint64 givenUp = sumSaid(lines, QStringLiteral("missing given up"));
            const qint64 late = sumSaid(lines, QStringLiteral("too late to pass in order"));
            qInfo().noquote() << path.name << "-" << s.frames << "packets at the station," << s.lost
                              << "missed (" << 100.0 * s.lost / std::max(1, s.frames + s.lost) << "%),"
                              << s.backward << "twice or behind a later one;" << deviceCounter("stream_held")
                              << "datagrams held back in all; the log:" << lines.join(QStringLiteral(" | "))
                              << (renewed ? "; the link signed in again within the row" : "") << "; load"
                              << kestrow_test::loadAverage();
            if (renewed) {
                continue;
            }
            EXPECT_EQ(s.backward, 0) << "steps " << qPrintable(s.where.join(QStringLiteral(", ")));
            EXPECT_GT(s.lost, 0) << "nothing held back past the wait";
            EXPECT_EQ(givenUp, s.lost) << "the log tells what the station missed";
            EXPECT_EQ(qint64(after.givenUp - before.givenUp), givenUp) << "the device's count";
            EXPECT_EQ(qint64(after.late - before.late), late) << "the device's count";
            EXPECT_GE(late, s.lost * 9 / 10) << "the packets given up came, and were dropped as late";
            const QRegularExpression inAll(QStringLiteral("(\\d+) given up$"));
            EXPECT_EQ(inAll.match(lines.last()).captured(1).toLongLong(), givenUp)
                << qPrintable(lines.last());
            break;
        }
    }
}

} // namespace
