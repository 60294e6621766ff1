#include "EventLoopThreadPool.h"

#include "BaseIOEventLoop.h"
#include "IOLogging.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcRelaysIO, "Relays.IO")

namespace {

std::once_flag ioLoopOnce;
std::atomic<BaseIOEventLoop *> ioLoop{nullptr};
std::once_flag poolOnce;
std::atomic<EventLoopThreadPool *> pool{nullptr};
std::once_flag postRoutineOnce;
std::once_flag shutdownOnce;

void registerShutdown()
{
    std::call_once(postRoutineOnce, [] {
        // Pool threads hold sockets and timers of objects that the
        // application's destruction may still touch: end them while Qt is
        // whole, before static destruction.
        if (QCoreApplication::instance()) {
            qAddPostRoutine(shutdownIOThreads);
        }
    });
}

} // namespace

BaseIOEventLoop *BaseIOEventLoop::instance()
{
    std::call_once(ioLoopOnce, [] {
        auto *loop = new BaseIOEventLoop;
        loop->setObjectName(QStringLiteral("Relays I/O loop"));
        loop->start(QThread::InheritPriority);
        ioLoop.store(loop);
        registerShutdown();
    });
    return ioLoop.load();
}

EventLoopThreadPool::EventLoopThreadPool(int threadCount)
    : m_mainLoop(BaseIOEventLoop::instance()), m_threadCount(threadCount < 1 ? 1 : threadCount)
{
    connect(this, &EventLoopThreadPool::__moveObjectToThread, this,
            &EventLoopThreadPool::onMoveObjectToThread, Qt::DirectConnection);
    moveToThread(m_mainLoop);

    QWriteLocker locker(&m_lock);
    int expected = Stopped;
    if (m_state.compare_exchange_strong(expected, Starting)) {
        for (int i = 0; i < m_threadCount; ++i) {
            auto *thread = new BaseIOEventLoop;
            thread->setObjectName(QStringLiteral("Relays I/O pool %1").arg(i));
            thread->start(QThread::InheritPriority);
            m_threads.append(thread);
        }
        m_state.store(Running);
    }
}

EventLoopThreadPool::~EventLoopThreadPool()
{
    stop();
}

EventLoopThreadPool *EventLoopThreadPool::instance()
{
    std::call_once(poolOnce, [] {
        // hardware_concurrency() may answer 0 when it cannot tell.
        pool.store(new EventLoopThreadPool(int(std::thread::hardware_concurrency())));
        registerShutdown();
    });
    return pool.load();
}

void EventLoopThreadPool::moveObjectToThread(QObject *obj)
{
    emit __moveObjectToThread(obj);
}

void EventLoopThreadPool::onMoveObjectToThread(QObject *obj)
{
    if (!obj) {
        return;
    }
    QReadLocker locker(&m_lock);
    if (m_threads.isEmpty()) {
        qCWarning(lcRelaysIO) << "The I/O thread pool is stopped; not placing" << obj;
        return;
    }
    // Wraps at 2^32, which the modulo below takes in its stride.
    const quint32 index = m_nextIndex.fetch_add(1);
    obj->moveToThread(m_threads.at(int(index % quint32(m_threads.size()))));
}

bool EventLoopThreadPool::stop()
{
    QWriteLocker locker(&m_lock);
    int expected = Running;
    if (!m_state.compare_exchange_strong(expected, Stopping)) {
        return false;
    }
    for (BaseIOEventLoop *thread : qAsConst(m_threads)) {
        thread->exit(0);
    }
    for (BaseIOEventLoop *thread : qAsConst(m_threads)) {
        thread->wait();
        // The thread has ended, so nothing can run on its object any more:
        // delete it here (a deleteLater would be posted to a thread that
        // no longer takes events).
        delete thread;
    }
    m_threads.clear();
    m_state.store(Stopped);
    return true;
}

void shutdownIOThreads()
{
    std::call_once(shutdownOnce, [] {
        if (EventLoopThreadPool *p = pool.load()) {
            p->stop();
        }
        if (BaseIOEventLoop *loop = ioLoop.load()) {
            loop->exit(0);
            loop->wait();
        }
    });
}
