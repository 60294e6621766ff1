#pragma once
// Items handed from any thread to an object's own thread with one queued
// call per batch instead of one per item: at thousands of messages a second
// the wake-ups of the receiving thread, not the messages, cost the time.
//
//   if (m_queue.push(item))          // any thread
//       QMetaObject::invokeMethod(this, &X::drain, Qt::QueuedConnection);
//   void X::drain() {                // own thread
//       for (auto &item : m_queue.take()) handle(item);
//       if (const auto until = m_queue.gatheringUntil()) timer.startAt(*until); else timer.stop();
//   }
//
// Items come out in the order they went in. An item pushed while a batch is
// being handled goes with the next batch, which its push has posted.
//
// With a window, the queue gathers only while the items come faster than
// the owner's thread can be woken for each: after a take that found more
// than one item (they came while the drain waited for the thread) or came
// within a quarter window of the take before it, pushes post nothing until
// the window's end, and the owner's timer takes what came within it
// (gatheringUntil()). Otherwise the first push posts at once: an item that
// finds the owner idle waits for nothing, and none waits longer than the
// window. The window is timed by the pushing threads, to the microsecond.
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
    // Everything pushed so far; the next push posts a drain again, unless
    // the take opened a gathering window.
    QVector<T> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        m_gatherUntil.reset();
        if (m_window.count() > 0 && !m_items.isEmpty()) {
            const Clock::time_point now = Clock::now();
            // No take before the first that found items: the clock's epoch is
            // none (for steady_clock on Linux it is the boot).
            const bool outrun = m_items.size() > 1 || (m_lastTake && now - *m_lastTake < m_window / 4);
            m_lastTake = now;
            if (outrun) {
                m_gatherUntil = now + m_window;
            }
        }
        return std::exchange(m_items, {});
    }
    // After a take: the end of the gathering window it opened, by which the
    // owner takes again; none when the next push posts.
    std::optional<Clock::time_point> gatheringUntil()
    {
        QMutexLocker lock(&m_mutex);
        return m_gatherUntil;
    }

private:
    bool claimDrain()
    {
        if (m_posted) {
            return false;
        }
        if (m_gatherUntil && Clock::now() < *m_gatherUntil) {
            return false; // the owner's timer takes it at the window's end
        }
        m_posted = true;
        return true;
    }

    QMutex m_mutex;
    QVector<T> m_items;
    bool m_posted = false;
    std::chrono::microseconds m_window{0};
    std::optional<Clock::time_point> m_lastTake;
    std::optional<Clock::time_point> m_gatherUntil;
};
