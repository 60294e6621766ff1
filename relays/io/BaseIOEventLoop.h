#pragma once
// The threads that run the relays' network endpoints.
//
// BaseIOEventLoop is a thread whose own QObject lives in the thread it
// starts, so that its slots (and those of every object moved to it) run
// there. One process-wide instance, instance(), is the I/O loop: it holds
// every TCP server and the RTSP server. EventLoopThreadPool
// (EventLoopThreadPool.h) keeps more of them for connections and clients.
//
//     auto *server = new TCPServer(configuration);     // made in the GUI thread
//     server->moveToThread(BaseIOEventLoop::instance());
//     // from now on: queued signals or QMetaObject::invokeMethod only
//
// An exception that escapes a slot or event handler running on the thread
// is logged and the thread's event loop is entered again: one faulty
// handler does not take down every endpoint of the thread. The recovery
// costs the GLib source the thread was dispatching (about 100 bytes, left
// until the process ends): the exception unwound past GLib's release of it.
// A thread ends only through exit() or quit().
#include <QThread>

class BaseIOEventLoop : public QThread
{
    Q_OBJECT
public:
    // Moves itself into its own thread; the caller starts it.
    explicit BaseIOEventLoop(QObject *parent = nullptr);
    ~BaseIOEventLoop() override;

    // The process-wide I/O loop, made and started with the inherited
    // priority on the first call (from any thread). It runs until
    // shutdownIOThreads() (EventLoopThreadPool.h), which also runs on its
    // own when the application object is destroyed.
    static BaseIOEventLoop *instance();

protected:
    void run() override;
};
