#pragma once
// Items handed from any thread to an object's own thread with one queued
// call per batch instead of one per item: at thousands of messages a second
// the wake-ups of the receiving thread, not the messages, cost the time.
//
//   if (m_queue.push(item))          // any thread
//       QMetaObject::invokeMethod(this, &X::drain, Qt::QueuedConnection);
//   void X::drain() { for (auto &item : m_queue.take()) handle(item); }   // own thread
//
// Items come out in the order they went in. An item pushed while a batch is
// being handled goes with the next batch, which its push has posted.
//
// With a window, pushes gather for that long after each take() that found
// items: only the first push after the window posts the drain. The owner
// then runs a timer of its own from each such take, for items pushed within
// the window with none after it; the first push after a quiet spell posts
// at once. The window is timed by the pushing threads, to the microsecond.
#include <QMutex>
#include <QVector>

#include <chrono>
#include <optional>
#include <utility>

template<typename T> class BatchQueue
{
public:
    using Clock = std::chrono::steady_clock;

    // 0 (the default): every push after a take posts.
    void setWindow(std::chrono::microseconds window)
    {
        QMutexLocker lock(&m_mutex);
        m_window = window;
    }
    // True when the caller must post the drain.
    bool push(T item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(std::move(item));
        return claimDrain();
    }
    // Several items, in order, with at most one drain to post.
    bool pushAll(const QVector<T> &items)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(items);
        return claimDrain();
    }
    // Everything pushed so far; the next push posts a drain again (after
    // the window, when items were taken).
    QVector<T> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        if (m_window.count() > 0 && !m_items.isEmpty()) {
            m_lastTake = Clock::now();
        }
        return std::exchange(m_items, {});
    }

private:
    bool claimDrain()
    {
        if (m_posted) {
            return false;
        }
        // No window before the first take that found items: the clock's
        // epoch is no take (for steady_clock on Linux it is the boot).
        if (m_window.count() > 0 && m_lastTake && Clock::now() - *m_lastTake < m_window) {
            return false; // the window's first push after its end, or the owner's timer, takes it
        }
        m_posted = true;
        return true;
    }

    QMutex m_mutex;
    QVector<T> m_items;
    bool m_posted = false;
    std::chrono::microseconds m_window{0};
    std::optional<Clock::time_point> m_lastTake;
};
