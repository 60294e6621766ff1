// The I/O loop and the pool: round-robin placement across every caller,
// the placement slot, stop, and a thread that survives an exception that
// escapes one of its handlers.
#include "EventLoopThreadPool.h"
#include "BaseIOEventLoop.h"
#include "qt_wait.h"

#include <QPointer>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// A leak of this project's, known and left, suppressed in this program only
// (tests/sanitizers/lsan.supp holds third-party leaks; anywhere else the
// leak is reported, for there a handler let an exception escape).
//
// BaseIOEventLoop recovers from an exception that escapes a handler by
// entering its event loop again. The exception unwinds through GLib's
// g_main_dispatch (Qt's default event dispatcher on Linux), past GLib's
// release of the source it was dispatching: that source, a block of about
// 100 bytes made by Qt's GLib dispatcher for the thread, outlives the
// thread. This program throws on purpose. Qt's own poll
// dispatcher would avoid the GLib frames, but it orders posted events after
// the socket activity of the same poll, where the GLib one dispatches them
// first, and the relays' tests show the difference (a station's status
// change overtaken by its next message); so the threads keep GLib's.
//
// The fast unwinder stops inside GLib, at g_malloc0, which no suppression
// may name without hiding every GLib allocation of the project: this small
// program records whole stacks instead, so that the suppression below finds
// the Qt dispatcher that made the block. ASAN_OPTIONS given to the process
// still hold over this default.
extern "C" __attribute__((used)) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((used)) const char *__lsan_default_suppressions()
{
    return "leak:QEventDispatcherGlibPrivate::QEventDispatcherGlibPrivate\n";
}
#endif

namespace {

// A pool of its own per test; the process's pool is left alone.
struct Pool
{
    explicit Pool(int n) : pool(new EventLoopThreadPool(n)) {}
    ~Pool()
    {
        pool->stop();
        pool->deleteLater(); // the pool object lives in the I/O loop thread
    }
    EventLoopThreadPool *pool;
};

TEST(EventLoopThreadPool, PlacesObjectsInRotationAcrossCallers)
{
    Pool p(4);
    ASSERT_EQ(p.pool->state(), EventLoopThreadPool::Running);
    ASSERT_EQ(p.pool->thread(), BaseIOEventLoop::instance());

    std::vector<std::unique_ptr<QObject>> objects;
    for (int i = 0; i < 9; ++i) {
        objects.emplace_back(new QObject);
        // Every second object through the slot: one rotation for both ways.
        if (i % 2) {
            p.pool->onMoveObjectToThread(objects.back().get());
        } else {
            p.pool->moveObjectToThread(objects.back().get());
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(objects[i]->thread(), QThread::currentThread());
        EXPECT_NE(objects[i]->thread(), BaseIOEventLoop::instance());
        EXPECT_TRUE(objects[i]->thread()->isRunning());
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(objects[i]->thread(), objects[j]->thread()) << i << " and " << j;
        }
    }
    // The fifth lands where the first did, the ninth too.
    EXPECT_EQ(objects[4]->thread(), objects[0]->thread());
    EXPECT_EQ(objects[5]->thread(), objects[1]->thread());
    EXPECT_EQ(objects[8]->thread(), objects[0]->thread());

    // The objects run in their threads.
    QSemaphore ran;
    QThread *seen = nullptr;
    QMetaObject::invokeMethod(objects[2].get(), [&] {
        seen = QThread::currentThread();
        ran.release();
    });
    ASSERT_TRUE(ran.tryAcquire(1, 5000));
    EXPECT_EQ(seen, objects[2]->thread());

    // Objects may be destroyed only in their thread or after it ended.
    ASSERT_TRUE(p.pool->stop());
    objects.clear();
}

TEST(EventLoopThreadPool, SecondStopReturnsFalseAndPlacementStops)
{
    Pool p(2);
    EXPECT_TRUE(p.pool->stop());
    EXPECT_EQ(p.pool->state(), EventLoopThreadPool::Stopped);
    EXPECT_FALSE(p.pool->stop());
    EXPECT_EQ(p.pool->state(), EventLoopThreadPool::Stopped);

    QObject o;
    p.pool->moveObjectToThread(&o);
    EXPECT_EQ(o.thread(), QThread::currentThread());
}

TEST(EventLoopThreadPool, AtLeastOneThread)
{
    Pool p(0);
    EXPECT_EQ(p.pool->threadCount(), 1);
    auto o = std::make_unique<QObject>();
    p.pool->moveObjectToThread(o.get());
    EXPECT_NE(o->thread(), QThread::currentThread());
    p.pool->stop();
}

TEST(EventLoopThreadPool, ProcessPoolHasAThreadPerHardwareThread)
{
    EventLoopThreadPool *pool = EventLoopThreadPool::instance();
    ASSERT_EQ(pool, EventLoopThreadPool::instance());
    EXPECT_EQ(pool->threadCount(), qMax(1, QThread::idealThreadCount()));
    EXPECT_EQ(pool->state(), EventLoopThreadPool::Running);
}

// A handler that throws does not end its thread: the loop is entered again
// and later calls to objects of that thread still run.
TEST(BaseIOEventLoop, SurvivesAnExceptionFromAHandler)
{
    for (BaseIOEventLoop *loop : {BaseIOEventLoop::instance(), new BaseIOEventLoop}) {
        const bool own = loop != BaseIOEventLoop::instance();
        if (own) {
            loop->start();
        }
        auto *target = new QObject;
        target->moveToThread(loop);

        QMetaObject::invokeMethod(target, [] { throw std::runtime_error("handler fault"); });
        QMetaObject::invokeMethod(target, [] { throw 42; });
        QSemaphore ran;
        QMetaObject::invokeMethod(target, [&ran] { ran.release(); });
        ASSERT_TRUE(ran.tryAcquire(1, 5000)) << "the thread stopped taking calls";
        EXPECT_TRUE(loop->isRunning());

        QMetaObject::invokeMethod(
            target, [target] { delete target; }, Qt::BlockingQueuedConnection);
        if (own) {
            loop->exit(0);
            ASSERT_TRUE(loop->wait(5000));
            delete loop;
        }
    }
}

// An exit() that arrives while the loop is being entered again is not lost.
TEST(BaseIOEventLoop, EndsOnExit)
{
    auto *loop = new BaseIOEventLoop;
    EXPECT_EQ(loop->thread(), loop);
    loop->start();
    loop->exit(0);
    ASSERT_TRUE(loop->wait(5000));
    delete loop;
}

} // namespace
