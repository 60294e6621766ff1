#pragma once
// Items handed from any thread to an object's own thread with one queued
// call per batch instead of one per item: at thousands of messages a second
// the wake-ups of the receiving thread, not the messages, cost the time.
//
//   if (m_queue.push(item))          // any thread
//       QMetaObject::invokeMethod(this, &X::drain, Qt::QueuedConnection);
//   void X::drain() {                // own thread
//       for (auto &item : m_queue.take()) handle(item);
//   }
//
// Items come out in the order they went in. An item pushed while a batch is
// being handled goes with the next batch, which its push has posted; items
// pushed while a drain is on its way go with it. No timer holds an item
// back: a batch is what came before the owner's thread got to it.
#include <QMutex>
#include <QVector>

#include <utility>

template<typename T> class BatchQueue
{
public:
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
    // Everything pushed so far; the next push posts a drain again.
    QVector<T> take()
    {
        QMutexLocker lock(&m_mutex);
        m_posted = false;
        return std::exchange(m_items, {});
    }

private:
    bool claimDrain() { return !std::exchange(m_posted, true); }

    QMutex m_mutex;
    QVector<T> m_items;
    bool m_posted = false;
};
