#pragma once
// The sending side of a connected TCP socket, for writers in several
// threads: a stream that arrives in one thread is written to the socket
// there, while the socket's reading (and its QTcpSocket) lives in another.
//
// The writer sends on a descriptor of its own for the socket (a dup(2) of
// the one the QTcpSocket reads on), so that the QTcpSocket may close its
// descriptor when it likes: this one stays valid, and its number is never
// another socket's, until close(). Every write is one non-blocking call
// (no copy); what the system does not take waits here, in order, and so
// does every later write until it is out. The owner (the thread the socket
// is read in) is told when bytes start waiting and sends them with flush()
// when the socket can take more (a write notifier on descriptor()).
//
// A peer that stops reading cannot make memory grow: while bytes wait, a
// write that would take them past the cap is dropped whole (never part of
// one, so the peer sees whole messages when it reads again).
//
//     auto w = std::make_shared<tcpio::SharedSocketWriter>(socket->socketDescriptor(), 256 * 1024);
//     w->setHooks({ /* backlog, drops, sent: called with the writer's lock held */ });
//     w->write(pieces, n);   // any thread
//     ...
//     w->close();            // the owner's thread: shut the socket down, free the descriptor
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

namespace tcpio {

class SharedSocketWriter
{
public:
    // Called with the writer's lock held, in the thread that wrote: they
    // must not call back into the writer (posting to another thread, logging
    // and counting are what they are for).
    struct Hooks
    {
        // Bytes started to wait: the owner should watch the socket for room
        // and flush().
        std::function<void()> backlog;
        // A write was dropped after the writes before it had gone (the start
        // of a run of drops; pending: the bytes waiting then).
        std::function<void(qint64 pending)> dropping;
        // The first write that went after a run of drops; dropped: the bytes
        // the run lost.
        std::function<void(qint64 dropped)> resumed;
        // Bytes the system took.
        std::function<void(qint64 sent)> sent;
    };

    // Sends on a duplicate of `descriptor` (a connected stream socket).
    SharedSocketWriter(qintptr descriptor, qint64 maxPending);
    ~SharedSocketWriter();
    SharedSocketWriter(const SharedSocketWriter &) = delete;
    SharedSocketWriter &operator=(const SharedSocketWriter &) = delete;

    void setHooks(Hooks hooks);
    // Cleared before the hooks' owner goes.
    void clearHooks() { setHooks({}); }

    // Any thread: `count` pieces in order after everything written before;
    // false when the writer takes nothing more (closing, closed or failed).
    bool write(const QByteArray *pieces, int count);
    bool write(const QByteArray &bytes) { return write(&bytes, 1); }
    // Owner's thread: sends what waits, as much as the system takes; true
    // when nothing is left waiting.
    bool flush();
    // Any thread: bytes waiting.
    qint64 pending() const;
    // Any thread: every write from now on is refused; what waits still goes
    // with flush().
    void stopWriting();
    // Owner's thread, once nothing waits: ends the socket's sending (the
    // peer sees its end; the socket still reads).
    void shutdownSending();
    // Shuts the socket down (the peer sees its end even while another
    // descriptor of it stays open) and frees the descriptor; what still
    // waits is lost. Call it in the owner's thread, after its notifier on
    // descriptor() is gone.
    void close();

    // The writer's descriptor, for the owner's write notifier; -1 once closed.
    qintptr descriptor() const;
    // Any thread: bytes dropped so far.
    qint64 droppedBytes() const { return m_droppedTotal.load(); }
    // Whether the last send failed for good (the peer is gone): nothing
    // more is sent; the reading side will see the end too.
    bool failed() const;
    // The system's error (errno) of the failure: of the duplication of the
    // descriptor when the writer could not be made; 0 when none.
    int error() const;

private:
    // With the lock held and nothing waiting: sends the pieces as far as
    // the system takes them; the rest waits (announced to the owner when
    // `announce`).
    void send(const QByteArray *pieces, int count, bool announce);
    // A write goes after a run of drops: the run is over.
    void endDrops();

    mutable QMutex m_mutex;
    int m_fd = -1;
    const qint64 m_maxPending;
    Hooks m_hooks;
    // Waiting to go, in order; the first is sent from m_sentOfFirst on.
    QList<QByteArray> m_backlog;
    qint64 m_sentOfFirst = 0;
    qint64 m_pending = 0;
    qint64 m_droppedInRun = 0;
    std::atomic<qint64> m_droppedTotal{0};
    bool m_writing = true;
    bool m_failed = false;
    int m_error = 0;
};

} // namespace tcpio
