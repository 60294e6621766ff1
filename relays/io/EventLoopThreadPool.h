#pragma once
// The pool of I/O threads: accepted TCP connections, RTMP clients, GB28181
// links, the UDP sender and the RTSP link's media objects are spread over it
// in rotation, so that no thread is made per object.
//
//     auto *client = new UdpClient;   // made here, in this thread
//     EventLoopThreadPool::instance()->moveObjectToThread(client);
//     // from now on: queued signals or QMetaObject::invokeMethod only
//
// The pool has one thread per hardware thread of the machine (at least
// one); the pool object itself lives in the I/O loop thread
// (BaseIOEventLoop::instance()). Placement may be called from any thread:
// it reads the thread list under a read lock and takes one atomic step of
// the rotation. The first object placed goes to the first thread, the
// second to the second, and so on, across every user of the pool.
#include <QObject>
#include <QReadWriteLock>

#include <atomic>

class BaseIOEventLoop;

class EventLoopThreadPool : public QObject
{
    Q_OBJECT
public:
    enum State
    {
        Starting = 0,
        Running = 1,
        Stopping = 2,
        Stopped = 3
    };
    Q_ENUM(State)

    // A pool of threadCount threads (1 when less), started at once, its
    // object moved into the I/O loop thread. The process's pool is
    // instance(); tests make their own.
    explicit EventLoopThreadPool(int threadCount);
    // Stops the threads when stop() has not.
    ~EventLoopThreadPool() override;

    // The process-wide pool, made and started on the first call (from any
    // thread). Stopped by shutdownIOThreads().
    static EventLoopThreadPool *instance();

    // Places obj on the next thread of the rotation. Call it from the thread
    // obj lives in (the rule of QObject::moveToThread), right after making
    // obj. Does nothing once the pool is stopped (obj stays where it is).
    void moveObjectToThread(QObject *obj);

    // Ends every pool thread (exit(0)), waits for each without a time limit
    // and deletes them. False, changing nothing, when the pool is not
    // running (a second call).
    bool stop();

    State state() const { return State(m_state.load()); }
    int threadCount() const { return m_threadCount; }

signals:
    void __moveObjectToThread(QObject *obj);

public slots:
    void onMoveObjectToThread(QObject *obj);

private:
    QReadWriteLock m_lock;
    std::atomic<quint32> m_nextIndex{0};
    std::atomic<int> m_state{Stopped};
    BaseIOEventLoop *m_mainLoop = nullptr;
    QList<BaseIOEventLoop *> m_threads;
    int m_threadCount = 1;
};

// Stops the process's pool (when it was made), then the I/O loop, and waits
// for both. Runs on its own when the application object is destroyed; a
// program may call it earlier. Later calls do nothing.
void shutdownIOThreads();
