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
#include <QMutex>
#include <QVector>

#include <utility>

template<typename T> class BatchQueue
{
public:
    // True when the caller must post the drain: none is on its way.
    bool push(T item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(std::move(item));
        return !std::exchange(m_posted, true);
    }
    // Several items, in order, with at most one drain to post.
    bool pushAll(const QVector<T> &items)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(items);
        return !std::exchange(m_posted, true);
    }
    // Everything pushed so far; the next push posts a drain again.
    QVector<T> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        return std::exchange(m_items, {});
    }
    // After a take(), when the owner drains again on its own (a timer):
    // pushes post nothing until its next take().
    void holdDrain()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = true;
    }

private:
    QMutex m_mutex;
    QVector<T> m_items;
    bool m_posted = false;
};
