#pragma once
// One accepted client of a TCPServer. It lives in its server's thread with its
// socket and its per-connection interceptor; everything public may be called
// from any thread and runs queued in the connection's thread.
//
//   read:  socket --4096-byte chunks--> interceptor (Read) --> messageReceived(QVariant)
//   write: write(QVariant) --> interceptor (Write) --> shared writer --> socket
//          writeDirectly(QByteArray) --> shared writer --> socket
//
// Every write leaves through one tcpio::SharedSocketWriter, on a descriptor
// of its own for the socket (open() makes it; a connection whose writer
// could not be made is not served), which other threads may write to as
// well: a stream that arrives in another thread is written to the client
// there (see StreamFanOut). The QTcpSocket only reads. Writes reach the
// connection's thread in batches (one queued call for all the writes made
// since the last one), in the order they were made.
//
// A client that stops reading cannot make the program's memory grow: while
// more than maxPendingWriteBytes() are waiting for it, each further write is
// dropped whole (never part of one, so the client sees whole MAVLink frames
// or TS packets when it reads again). The other clients do not wait for it:
// its socket never blocks the thread it shares with them.
//
// Nor can a client that sends without pause hold its thread, which it
// shares with its server and the server's other clients: one pass of the
// thread reads at most ReadPassBytes of it (the socket buffers at most
// MaxReadBuffer; the system holds the rest back, and with it the client),
// and what is left is read on the thread's next pass, after the other
// clients have had theirs. Its server may also stop reading it for a while
// (setReadingPaused): what it sends then waits at the sender.
//
// A client that closes or half-closes sends nothing more: what it sent
// before is not lost with its socket. The connection says so
// (sendingEnded()), reads what is left to its end in passes as above,
// whatever the pause, and only then closes and says disconncted(). Its
// server may learn of the end first (the system tells it while the
// connection's reading is paused) and ask for the same with readOut(). A
// close the connection is asked for (disconnectFromHost()) hands nothing
// more on: it ends this side's sending once what waits for the client has
// gone, reads what the client had sent to the client's own end, counting
// its messages, and says how many it dropped so (and the bytes it never
// read, when the client took too long: the close timeout cuts it). A client
// that never sent a message has nothing to count and is closed at once.
//
// Activity is what the client sends that passes its interceptor whole (a
// valid MAVLink frame through the MAVLink unpacker; any bytes without an
// interceptor): bytes that make no message do not keep a connection alive.
// Times are on the monotonic clock (milliseconds, see nowMs()): a step of
// the wall clock changes nothing.
#include "BatchQueue.h"
#include "HangupWatch.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <memory>

class DataStreamInterceptor;
class QSocketNotifier;
class QTcpSocket;
class QTimer;
namespace tcpio {
class SharedSocketWriter;
}

class TCPConn : public QObject
{
    Q_OBJECT
public:
    // Bytes waiting for a client past which writes are dropped.
    static constexpr qint64 DefaultMaxPendingWriteBytes = 4 * 1024 * 1024;
    // How long a graceful close may wait for a client to take its pending
    // bytes and end its side before the connection is cut (ms).
    static constexpr int DefaultCloseTimeout = 5000;
    // Largest chunk read from the socket at a time.
    static constexpr qint64 ReadChunkSize = 4096;
    // Read per pass of the connection's thread, and buffered from the
    // system at most.
    static constexpr qint64 ReadPassBytes = 4 * ReadChunkSize;
    static constexpr qint64 MaxReadBuffer = 64 * 1024;
    // bytesWritten() sums what was written over at least this many ms: it
    // feeds a counter for the user, which needs no more.
    static constexpr int BytesWrittenInterval = 100;

    // Takes the socket (it becomes the connection's child) and the
    // interceptor (deleted with the connection); both may be null. Records
    // the peer's address and port and the time it connected.
    explicit TCPConn(QTcpSocket *socket, DataStreamInterceptor *interceptor = nullptr,
                     QObject *parent = nullptr);
    ~TCPConn() override;

    // The monotonic clock the connection's times are on (ms).
    static qint64 nowMs();

    // Set in the connection's thread (before the first read).
    void setInterceptor(DataStreamInterceptor *interceptor);
    DataStreamInterceptor *interceptor() const { return m_interceptor; }

    Q_INVOKABLE QHostAddress address() const { return m_address; }
    Q_INVOKABLE quint16 port() const { return m_port; }

    // When the client last sent a message (nowMs()); 0 when it never has.
    // Any thread.
    qint64 lastActivity() const { return m_lastActivity.load(); }
    // When it connected (nowMs()).
    qint64 connectedAt() const { return m_connectedAt; }
    // Its last message, or its connecting when it sent none.
    qint64 lastHeard() const
    {
        const qint64 last = lastActivity();
        return last ? last : m_connectedAt;
    }

    // Set before open().
    void setMaxPendingWriteBytes(qint64 bytes) { m_maxPendingWriteBytes = bytes; }
    qint64 maxPendingWriteBytes() const { return m_maxPendingWriteBytes; }
    void setCloseTimeout(int ms) { m_closeTimeout = ms; }
    // Bytes dropped so far because the client did not read; any thread.
    qint64 droppedBytes() const;

    // In the connection's thread, before its first write: makes the writer
    // every write goes through. False (and the reason in errorString())
    // when it cannot be made: the connection cannot send, and its server
    // must not serve it. Its stream gate starts closed.
    bool open();
    QString errorString() const { return m_errorString; }
    // The shared writer; null before open() or when it failed.
    std::shared_ptr<tcpio::SharedSocketWriter> sharedWriter() const { return m_writer; }
    // Whether a stream written straight to the shared writer from another
    // thread (past this connection's interceptors and its server's) may
    // reach this client: whoever judges the client's writes decides. Any
    // thread.
    void setStreamOpen(bool open) { m_streamGate->store(open); }
    bool streamOpen() const { return m_streamGate->load(); }
    // The gate as the stream's writer holds it, which may outlive the
    // connection.
    std::shared_ptr<const std::atomic<bool>> streamGate() const { return m_streamGate; }

    // Connection's thread: stop reading the client (what it sends waits in
    // the system, and then at the sender), or read on. Reading alone sees a
    // client that closes meanwhile only once its unread bytes leave room in
    // the buffers: its server learns of it from the system (readOut()).
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_readingPaused; }

    // Any thread: write() of each message in turn, handed over at once; in
    // the connection's own thread they go to the system before it returns.
    void writeAll(const QVector<QVariant> &messages);

    // Any thread: closes the connection like disconnectFromHost() and
    // deletes it once it is closed. For a connection whose server is gone.
    void closeAndDelete();

    // Connection's thread, once its server knows it: reads at once what the
    // client sent while it waited to be taken (a ground station's first
    // HEARTBEAT), so that it counts as heard from before anything else
    // happens to it.
    void readWaiting();
    // Connection's thread: takes what the system holds of the client's
    // bytes into the socket's buffer (as far as MaxReadBuffer allows),
    // whatever the pause; they are read as they would have been. The room
    // that leaves in the system's buffers lets through what the client's
    // own system still held behind them, and its end with it: the end of a
    // client that closed while the server held its bytes unread.
    void takeInWaiting();

    // Connection's thread: the client sends nothing more (its server
    // learned it from the system): what is left of what it sent is read
    // now, whatever the pause, and disconncted() follows once all of it is.
    void readOut();
    // Whether it is being read to its end.
    bool readingOut() const { return m_readingOut; }
    // Connection's thread: bytes the client sent that have not been read
    // yet, in the socket's buffer and the system's. What the client's own
    // system still holds is not known here.
    qint64 unreadBytes() const;
    // The connection's place in a watch of its socket's end, released
    // before its writer's descriptor closes.
    void setWatchEntry(tcpio::HangupWatch::Entry entry) { m_watchEntry = std::move(entry); }

signals:
    void messageReceived(QVariant message);
    void connected();
    // Spelled as the system has always spelled it.
    void disconncted();
    // Bytes the socket has written since the last report (see
    // BytesWrittenInterval).
    void bytesWritten(qint64 written);
    // The client closed, half-closed or reset the connection (its reading
    // found the end): what is left is read out, then disconncted().
    void sendingEnded();

    void _writeBytes(QByteArray bytes);
    void _writeVariant(QVariant message);
    void _disconnectFromHost();

public slots:
    // Any thread: through the interceptor, then to the socket.
    void write(QVariant message);
    // Any thread: straight to the socket.
    void writeDirectly(QByteArray message);
    void writeByteArrayVariantDirectly(QVariant message);
    // Any thread: a graceful close (pending bytes are written first, then
    // the client's end is awaited, its messages read meanwhile dropped and
    // counted: see above), for at most the close timeout.
    void disconnectFromHost();

    void onSocketDataRecived();
    void onSocketConnceted();
    void onSocketDisconncted();
    void onPacketReceived(QVariant message);
    void onRequestWriteVariant(QVariant message);
    void onRequestWriteBytes(QByteArray message);
    void onRequestDisconnect();

private:
    struct Write
    {
        QVariant message;
        bool direct; // past the interceptor
    };
    void queueWrite(Write write);
    void drainWrites();
    // A batch: the writes queued so far, then whatever the caller adds,
    // handed to the system together at its end.
    void beginBatch();
    void endBatch();
    void writeBatch();
    void countWritten(qint64 written);
    void reportBytesWritten();
    void onSocketDestroyed();
    // A message of the client's, as it goes on.
    void received(const QVariant &message);
    // Up to ReadPassBytes of what the socket holds; the rest on the next pass.
    void readPass();
    void scheduleRead();
    // What the writer sent from any thread, taken into the counter here;
    // its backlog sent when the socket has room.
    void collectSent();
    void watchForRoom();
    void onRoom();
    // A close: once the writer's backlog went, this end's sending ends.
    void endSending();
    // The client did not take its backlog, or did not end, in time.
    void cutClose();
    // While it closes: the rest read (and counted), or the client's end.
    void continueClose();
    // After a read-out, what the reading found left, or more to come.
    void continueReadOut();
    // The socket is closed: the writer too, then disconncted() (once).
    void finishDisconnect();
    void closeWriter();

    DataStreamInterceptor *m_interceptor = nullptr;
    QTcpSocket *m_socket = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    const qint64 m_connectedAt;
    std::atomic<qint64> m_lastActivity{0};

    qint64 m_maxPendingWriteBytes = DefaultMaxPendingWriteBytes;
    int m_closeTimeout = DefaultCloseTimeout;
    QString m_errorString;
    QTimer *m_closeTimer = nullptr; // a close in progress, cut when it fires
    BatchQueue<Write> m_writes;
    bool m_batching = false; // in a batch: writes gather in m_batch
    QVector<QByteArray> m_batch;
    qint64 m_unreportedWritten = 0;
    QTimer *m_reportTimer = nullptr;
    QElapsedTimer m_sinceReport;
    bool m_disconnected = false;  // disconncted() emitted
    bool m_readScheduled = false; // a pass is on its way to read the rest
    bool m_readingPaused = false;

    std::shared_ptr<tcpio::SharedSocketWriter> m_writer;
    const std::shared_ptr<std::atomic<bool>> m_streamGate = std::make_shared<std::atomic<bool>>(false);
    // Bytes the writer sent (any thread) not yet taken into the counter,
    // and whether a collectSent() is on its way or due.
    const std::shared_ptr<std::atomic<qint64>> m_sentElsewhere = std::make_shared<std::atomic<qint64>>(0);
    const std::shared_ptr<std::atomic<bool>> m_collecting = std::make_shared<std::atomic<bool>>(false);
    QTimer *m_collectTimer = nullptr;
    QSocketNotifier *m_room = nullptr; // the writer's descriptor, writable
    bool m_closing = false;            // a close waits for the writer's backlog
    bool m_closeRequested = false;     // disconnectFromHost(): read to the end, not handed on
    bool m_closeReadsOn = true;        // the close reads the client to its end
    qint64 m_readOnClose = 0;          // messages read meanwhile
    qint64 m_unreadAtCut = -1;         // bytes left when the close was cut; -1: not cut
    bool m_readingOut = false;         // the client's sending ended: read to the end
    tcpio::HangupWatch::Entry m_watchEntry;
};

Q_DECLARE_METATYPE(TCPConn *)
