#include "PassBatcher.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QTimer>

namespace tcpio {

PassBatcher::PassBatcher(QObject *owner, std::chrono::microseconds longestWait, qint64 mostBytes, Flush flush)
    : QObject(owner), m_longestWait(longestWait), m_mostBytes(mostBytes), m_flush(std::move(flush))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    // Whole milliseconds, rounded up: never earlier than asked.
    m_timer->setInterval(int((longestWait.count() + 999) / 1000));
    connect(m_timer, &QTimer::timeout, this, &PassBatcher::flushNow);
}

void PassBatcher::armEndOfPass()
{
    // Looked up in the thread, which may have had no dispatcher when the
    // owner was made; the dispatcher announces each wait at no cost.
    m_followsPasses = true;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &PassBatcher::flushNow,
                Qt::DirectConnection);
    }
}

void PassBatcher::added(qint64 bytes)
{
    if (!m_followsPasses) {
        armEndOfPass();
    }
    const Clock::time_point now = Clock::now();
    if (!m_pending) {
        m_pending = true;
        m_first = now;
        m_bytes = 0;
        m_timer->start();
    }
    m_bytes += bytes;
    if (m_bytes >= m_mostBytes || now - m_first >= m_longestWait) {
        flushNow();
    }
}

void PassBatcher::flushNow()
{
    // A flush that adds (an owner writing on from its own flush) is part of it.
    if (!m_pending || m_flushing) {
        return;
    }
    m_pending = false;
    m_timer->stop();
    m_flushing = true;
    m_flush();
    m_flushing = false;
}

} // namespace tcpio
