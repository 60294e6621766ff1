// Event bus and event thread: ordering, state changes and handler table.
#include "eventbus.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

using koav::ErrorCode;

namespace {
// Checks an event bus that is run on a second thread, and an event thread fed by several
// producers. Events append a number to a mutex-guarded list when they are handled, so the list
// shows what ran and in which order. Promises, or spinning until the bus reports Running, fix the
// timing, because a quit before any run is refused. The list is read after the loop has returned
// or the thread has been joined.
struct Recorder
{
    std::mutex mutex;
    std::vector<int> seen;
    void add(int v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(v);
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

// The recorder is captured by reference and must still exist when the event runs; value is copied
// into the callable.
koav::Event::Ptr recordEvent(Recorder &r, int value, int32_t type = 0)
{
    return std::make_shared<koav::FuncEvent>(
        [&r, value](koav::Event *) {
            r.add(value);
            return ErrorCode::success();
        },
        type);
}

class TypedHandler : public koav::EventHandler
{
public:
    explicit TypedHandler(int32_t t) : m_type(t) {}
    int32_t type() const override { return m_type; }
    ErrorCode handle(const koav::Event::Ptr &event) override
    {
        types.push_back(event->type());
        return ErrorCode::success();
    }
    std::vector<int32_t> types;

private:
    int32_t m_type;
};
} // namespace

TEST(KoavEventBus, RunQuitStatesAndQueuedEvents)
{
    koav::SyncEventBus bus;
    koav::EventRunHandler runner;
    ASSERT_TRUE(bus.addHandler(&runner).ok());
    Recorder r;
    EXPECT_EQ(bus.quit().code, 10);
    EXPECT_EQ(bus.quit().message, "Uninitialized");

    // Posted before run: they wait and then run in order.
    bus.post(recordEvent(r, 1));
    bus.post(recordEvent(r, 2));
    bus.post(recordEvent(r, 3));
    // A gate in two halves: the fourth event signals inside once the loop has reached it, then
    // blocks on released. Meanwhile the bus is Running and takes no further event, so the checks
    // below do not race.
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bus.post(std::make_shared<koav::FuncEvent>(
        [&](koav::Event *) {
            inside.set_value();
            released.wait();
            return ErrorCode::success();
        },
        0));
    auto loop = std::async(std::launch::async, [&] { return bus.run(); });
    inside.get_future().wait();
    EXPECT_EQ(bus.state(), koav::SyncEventBus::Running);
    EXPECT_EQ(bus.run().code, 11); // second run of a running bus
    // The quit is accepted while the gate event still holds the loop, so 4 is posted too late for
    // this run and the list stops at 3.
    EXPECT_TRUE(bus.quit().ok());
    bus.post(recordEvent(r, 4)); // after quit: stays queued
    release.set_value();
    EXPECT_TRUE(loop.get().ok());
    EXPECT_EQ(r.snapshot(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(bus.state(), koav::SyncEventBus::Idle);

    // The next run picks up the event left behind.
    auto again = std::async(std::launch::async, [&] { return bus.run(); });
    // A quit before Running would be refused, and nothing would then end this run.
    while (bus.state() != koav::SyncEventBus::Running) {
        std::this_thread::yield();
    }
    bus.post(recordEvent(r, 5));
    EXPECT_TRUE(bus.quit().ok());
    EXPECT_TRUE(again.get().ok());
    EXPECT_EQ(r.snapshot(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(KoavEventBus, HandlerTableAndTypeFilter)
{
    koav::SyncEventBus bus;
    // Type 0 takes every event, another type only its own: of 0, 5 and 7 posted below, all gets
    // three and five gets one.
    TypedHandler all(0);
    TypedHandler five(5);
    EXPECT_EQ(bus.addHandler(nullptr).message, "argument [handler] cannot be null");
    EXPECT_EQ(bus.removeHandler(nullptr).code, 1);
    EXPECT_TRUE(bus.addHandler(&all).ok());
    EXPECT_TRUE(bus.addHandler(&five).ok());
    const ErrorCode twice = bus.addHandler(&all);
    EXPECT_EQ(twice.code, 14);
    EXPECT_EQ(twice.message, "Already exists");
    TypedHandler stranger(1);
    const ErrorCode missing = bus.removeHandler(&stranger);
    EXPECT_EQ(missing.code, 13);
    EXPECT_EQ(missing.message, "Not found");

    Recorder r;
    bus.post(recordEvent(r, 1, 0));
    bus.post(recordEvent(r, 2, 5));
    bus.post(recordEvent(r, 3, 7));
    auto loop = std::async(std::launch::async, [&] { return bus.run(); });
    while (bus.state() != koav::SyncEventBus::Running) {
        std::this_thread::yield();
    }
    bus.quit();
    loop.get();
    EXPECT_EQ(all.types, (std::vector<int32_t>{0, 5, 7}));
    EXPECT_EQ(five.types, (std::vector<int32_t>{5}));
    EXPECT_TRUE(bus.removeHandler(&five).ok());
}

TEST(KoavEventThread, PostRunsInOrderFromManyThreads)
{
    koav::EventThread thread;
    EXPECT_EQ(thread.post(nullptr).message, "argument [callable] cannot be null");
    ASSERT_TRUE(thread.start().ok());
    Recorder r;
    constexpr int producers = 4;
    constexpr int each = 200;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i) {
                thread.post([&r, p, i] {
                    // Producer 2's item 37 is stored as 2037 and split again below by / and %
                    // 1000, which needs each to be at most 1000.
                    r.add(p * 1000 + i);
                    return ErrorCode::success();
                });
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // Every producer has been joined, so all 800 posts come before stop, and the size check
    // demands that none is dropped.
    thread.stop();
    thread.join();
    const std::vector<int> seen = r.snapshot();
    ASSERT_EQ(seen.size(), size_t(producers * each));
    // Starting at -1 lets item 0 pass the strict comparison. Order is checked per producer, since
    // their interleaving is not fixed.
    std::vector<int> last(producers, -1);
    for (int v : seen) {
        const int p = v / 1000;
        EXPECT_GT(v % 1000, last[p]);
        last[p] = v % 1000;
    }
}

TEST(KoavEventThread, StopRightAfterStartDoesNotHang)
{
    // Repeated so that stop may arrive before the new thread has entered its loop; a stop lost
    // there would leave join waiting forever.
    for (int i = 0; i < 50; ++i) {
        koav::EventThread thread;
        thread.start();
        thread.stop();
        thread.join();
    }
    // A restarted thread runs again; events left queued die with the bus.
    koav::EventThread thread;
    thread.start();
    thread.stop();
    thread.join();
    std::promise<int> ran;
    // Queued while the thread is stopped; the get below blocks until the restarted thread has run
    // it.
    thread.post([&] {
        ran.set_value(1);
        return ErrorCode::success();
    });
    thread.start();
    EXPECT_EQ(ran.get_future().get(), 1);
    thread.stop();
    thread.join();
    thread.post([] { return ErrorCode::success(); }); // destroyed unrun
}
