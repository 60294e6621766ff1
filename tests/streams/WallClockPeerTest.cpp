// A device stream's silence is measured on a monotonic clock: a wall clock
// set back (a user fixing the time, an NTP step) must not hide a stream that
// stopped. The program runs again as a child whose wall clock alone is in
// libfaketime's hand (its monotonic clock untouched), against the cloud
// simulator, watching a device's MAVLink through the program's watcher.
#include "StreamsPeer.h"
#include "TransmissionWatcher.h"
#include "VELKLinkTerminal.h"
#include "child_run.h"
#include "preload.h"
#include "qt_wait.h"
#include "test_outcome.h"

#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr const char *ChildVariable = "KESTROW_WALL_CLOCK_CHILD";
// The file libfaketime reads the offset from at every clock call (the
// child's wall clock is the real one plus it).
constexpr const char *ClockFileVariable = "FAKETIME_TIMESTAMP_FILE";
constexpr int WaitMs = 15000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

bool setWallClockOffset(const QByteArray &offset)
{
    return ::setWallClockOffset(qEnvironmentVariable(ClockFileVariable), offset);
}

class WallClockChild : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        if (childrun::isChild(ChildVariable)) {
            startStreams(oneDeviceData(100));
        }
    }
    static void TearDownTestSuite() { stopStreams(); }
};

// The child: the device's MAVLink flows and the watcher says so; then the
// cloud stops sending it without a word and, at once, the wall clock goes
// back a minute. The watcher reports the stream timed out after its data
// time-out all the same, not a minute later.
TEST_F(WallClockChild, Serve)
{
    if (!childrun::isChild(ChildVariable)) {
        SKIP_RUNS_ELSEWHERE("runs as the child of WallClock.StreamSilenceIsMeasuredOnAMonotonicClock");
    }
    const auto outcome = qScopeGuard([this] { childrun::say(HasFailure() ? "failed" : "passed"); });
    signIn();
    ASSERT_FALSE(HasFatalFailure());
    // The device list in: a device that comes online has its requests sent
    // again, which would start the stream anew after the cloud ended it.
    ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(Alice1) &&
                          user->getVelkLinkTerminalByCID(Alice1)->onlineStatus(),
                      WaitMs);
    QSignalSpy states(mavlinkWatcher, &TransmissionWatcher::transmissionStateChanged);
    const auto last = [&] { return states.isEmpty() ? -1 : states.last().at(1).toInt(); };
    ASSERT_TRUE(
        mavlinkWatcher->watch(WatchRequest(Alice1, 0, WatchRequest::MavlinkData, WatchRequest::Start, 0)));
    ASSERT_EVENTUALLY(last() == WatchRecord::Transmitting, WaitMs);

    ASSERT_TRUE(
        sim->command(QStringLiteral("drop_stream"), {{QStringLiteral("cid"), QString::fromLatin1(Alice1)},
                                                     {QStringLiteral("notify"), false}})
            .value(QStringLiteral("ok"))
            .toBool());
    ASSERT_TRUE(setWallClockOffset("-60s"));
    states.clear();
    ASSERT_EVENTUALLY(last() == WatchRecord::Timeout, WaitMs)
        << "; no time-out within " << WaitMs
        << " ms of the stream's end: its silence measured on the wall clock";
}

TEST(WallClock, StreamSilenceIsMeasuredOnAMonotonicClock)
{
    QString library;
    if (const QString why = steppedClockUntestable(&library); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    QTemporaryDir dir;
    const QString clockFile = dir.filePath(QStringLiteral("wall-clock"));
    ASSERT_TRUE(::setWallClockOffset(clockFile, "+0"));
    childrun::ChildRun child;
    ASSERT_TRUE(child.start(ChildVariable, "WallClockChild.*", steppedClockEnvironment(library, clockFile)));
    EXPECT_EQ(child.line(4 * WaitMs), "passed");
    ASSERT_TRUE(kestrow_test::waitForFinished(child.process, WaitMs));
}

} // namespace
