// The I/O threads' timer to the microsecond: it fires once at its deadline
// and not before, at once for a deadline past, never after stop(), a new
// start replaces the deadline, and it runs in the thread it was made in.
#include "PreciseTimer.h"
#include "EventLoopThreadPool.h"
#include "qt_wait.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = PreciseTimer::Clock;
constexpr int WaitMs = 10000;

// Runs the event loop until a plain timer of ms has fired: what a precise
// timer would still emit by then has come.
void runLoopFor(int ms)
{
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy laterFired(&later, &QTimer::timeout);
    later.start(ms);
    ASSERT_TRUE(laterFired.wait(WaitMs));
}

TEST(PreciseTimer, FiresOnceAtItsDeadlineAndNotBefore)
{
    PreciseTimer timer;
    QSignalSpy fired(&timer, &PreciseTimer::timeout);
    const auto deadline = Clock::now() + 30ms;
    timer.startAt(deadline);
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(fired.wait(WaitMs));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(timer.isActive());

    // Nothing more.
    runLoopFor(50);
    EXPECT_EQ(fired.size(), 1);
}

TEST(PreciseTimer, PastDeadlineFiresAtOnceAndStopCancels)
{
    PreciseTimer timer;
    QSignalSpy fired(&timer, &PreciseTimer::timeout);
    timer.startAt(Clock::now() - 1s);
    ASSERT_TRUE(fired.wait(WaitMs));

    // Stopped, even after its deadline has passed unseen by the loop.
    timer.startAt(Clock::now() + 1ms);
    const auto passed = Clock::now() + 5ms;
    while (Clock::now() < passed) {
    }
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    runLoopFor(50);
    EXPECT_EQ(fired.size(), 1);
}

TEST(PreciseTimer, NewStartReplacesTheDeadline)
{
    PreciseTimer timer;
    QSignalSpy fired(&timer, &PreciseTimer::timeout);
    timer.startAt(Clock::now() + 1h);
    timer.startAt(Clock::now() + 10ms);
    ASSERT_TRUE(fired.wait(WaitMs));
    EXPECT_EQ(fired.size(), 1);
}

TEST(PreciseTimer, RunsInAnIOThread)
{
    // A pool of its own, stopped at the end; the process's pool is left alone.
    struct Pool
    {
        EventLoopThreadPool *pool = new EventLoopThreadPool(1);
        ~Pool()
        {
            pool->stop();
            pool->deleteLater(); // lives in the I/O loop thread
        }
    } p;
    auto *home = new QObject;
    p.pool->moveObjectToThread(home);
    std::atomic<QThread *> firedIn{nullptr};
    QMetaObject::invokeMethod(home, [home, &firedIn] {
        auto *timer = new PreciseTimer(home);
        QObject::connect(timer, &PreciseTimer::timeout, timer, [&firedIn] { firedIn = QThread::currentThread(); });
        timer->startAt(Clock::now() + 5ms);
    });
    const bool fired = QTest::qWaitFor([&] { return firedIn.load() != nullptr; }, WaitMs);
    QThread *thread = home->thread();
    QMetaObject::invokeMethod(home, [home] { delete home; }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(fired);
    EXPECT_EQ(firedIn.load(), thread);
    EXPECT_NE(firedIn.load(), QThread::currentThread());
}

} // namespace
