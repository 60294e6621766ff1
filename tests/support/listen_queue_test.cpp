// The listen-queue storm's hold on a server's thread: one that the thread
// has not taken when the test gives up on it is cancelled, whether the
// storm is still there when the thread comes to it or not, and the thread
// goes on with its other calls.
#include "listen_queue.h"

#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int WaitMs = 10000;

TEST(ListenQueueStorm, AHoldTheThreadHasNotTakenInTimeIsCancelled)
{
    for (const bool stormGoneFirst : {false, true}) {
        SCOPED_TRACE(stormGoneFirst ? "the storm ends before the thread is free"
                                    : "the storm outlives the wait");
        // Made on the heap: a thread left in the hold can be neither ended
        // nor destroyed, only left behind.
        auto *thread = new QThread;
        auto *server = new QObject;
        server->moveToThread(thread);
        thread->start();

        // The thread is busy elsewhere while the storm asks for it.
        QSemaphore busy, go;
        QMetaObject::invokeMethod(server, [&] {
            busy.release();
            go.acquire();
        });
        ASSERT_TRUE(busy.tryAcquire(1, WaitMs));
        {
            auto storm = std::make_unique<listenqueue::Storm>();
            EXPECT_FALSE(storm->holdBusy(server, 50));
            if (stormGoneFirst) {
                storm.reset();
            }
            go.release(); // the thread now comes to the posted hold
            QSemaphore ran;
            QMetaObject::invokeMethod(server, [&ran] { ran.release(); });
            if (!ran.tryAcquire(1, WaitMs)) {
                ADD_FAILURE() << "the server's thread stays in a hold that nobody releases";
                return;
            }
            storm.reset();
        }
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        thread->quit();
        ASSERT_TRUE(thread->wait(WaitMs));
        delete thread;
    }
}

// A hold that is taken lasts until the release, after which the thread
// takes the next hold as well; the storm's end releases the last.
TEST(ListenQueueStorm, AHoldTakenLastsUntilTheRelease)
{
    QThread thread;
    QObject server;
    server.moveToThread(&thread);
    thread.start();
    {
        listenqueue::Storm storm;
        ASSERT_TRUE(storm.holdBusy(&server, WaitMs));
        QSemaphore ran;
        QMetaObject::invokeMethod(&server, [&ran] { ran.release(); });
        storm.release();
        EXPECT_TRUE(ran.tryAcquire(1, WaitMs));
        EXPECT_TRUE(storm.holdBusy(&server, WaitMs));
    }
    QSemaphore after;
    QMetaObject::invokeMethod(&server, [&after] { after.release(); });
    EXPECT_TRUE(after.tryAcquire(1, WaitMs));
    thread.quit();
    ASSERT_TRUE(thread.wait(WaitMs));
}

} // namespace
