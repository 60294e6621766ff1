#pragma once
// An object's thread held up, as when the program is stopped a while
// (SIGSTOP), from when a ThreadHoldUp is made until it goes: a server in
// that thread neither reads, accepts nor hears of an end, while the system
// takes what its clients write, their ends and their connections.
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow_test {

class ThreadHoldUp
{
public:
    // waitMs: how long the thread may take to be held; it lets itself go
    // after six times that, should the test never let it go.
    explicit ThreadHoldUp(QObject *inThread, int waitMs)
    {
        QMetaObject::invokeMethod(
            inThread,
            [state = m_state, waitMs] {
                state->held.release();
                state->released.tryAcquire(1, 6 * waitMs);
            },
            Qt::QueuedConnection);
        EXPECT_TRUE(m_state->held.tryAcquire(1, waitMs)) << "the server's thread was not held up";
    }
    ~ThreadHoldUp() { m_state->released.release(); }
    ThreadHoldUp(const ThreadHoldUp &) = delete;
    ThreadHoldUp &operator=(const ThreadHoldUp &) = delete;

private:
    struct State
    {
        QSemaphore held, released;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kestrow_test
