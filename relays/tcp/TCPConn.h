#pragma once
// One accepted client of a TCPServer. It lives in its server's thread with its
// socket and its per-connection interceptor; everything public may be called
// from any thread and runs queued in the connection's thread.
//
//   read:  socket --4096-byte chunks--> interceptor (Read) --> messageReceived(QVariant)
//   write: write(QVariant) --> interceptor (Write) --> socket
//          writeDirectly(QByteArray) --> socket
//
// Writes reach the connection's thread in batches (one queued call for all
// the writes made since the last one), in the order they were made.
//
// A client that stops reading cannot make the program's memory grow: while
// more than maxPendingWriteBytes() are waiting in the socket's buffer, each
// further write is dropped whole (never part of one, so the client sees whole
// MAVLink frames or TS packets when it reads again). The other clients do not
// wait for it: its socket never blocks the thread it shares with them.
#include "BatchQueue.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QVariant>

#include <atomic>

class DataStreamInterceptor;
class QTcpSocket;
class QTimer;

class TCPConn : public QObject
{
    Q_OBJECT
public:
    // Bytes waiting in a client's socket buffer past which writes are dropped.
    static constexpr qint64 DefaultMaxPendingWriteBytes = 4 * 1024 * 1024;
    // How long a graceful close may wait for a client to take its pending
    // bytes before the connection is cut (ms).
    static constexpr int DefaultCloseTimeout = 5000;
    // Largest chunk read from the socket at a time.
    static constexpr qint64 ReadChunkSize = 4096;
    // bytesWritten() sums what was written over at least this many ms: it
    // feeds a counter for the user, which needs no more.
    static constexpr int BytesWrittenInterval = 100;

    // Takes the socket (it becomes the connection's child) and the
    // interceptor (deleted with the connection); both may be null. Records
    // the peer's address and port and the creation time as last activity.
    explicit TCPConn(QTcpSocket *socket, DataStreamInterceptor *interceptor = nullptr,
                     QObject *parent = nullptr);
    ~TCPConn() override;

    // Set in the connection's thread (before the first read).
    void setInterceptor(DataStreamInterceptor *interceptor);
    DataStreamInterceptor *interceptor() const { return m_interceptor; }

    Q_INVOKABLE QHostAddress address() const { return m_address; }
    Q_INVOKABLE quint16 port() const { return m_port; }

    // Milliseconds since the epoch of the last read; any thread.
    qint64 lastActivity() const { return m_lastActivity.load(); }

    // Set before the connection is placed on its thread.
    void setMaxPendingWriteBytes(qint64 bytes) { m_maxPendingWriteBytes = bytes; }
    qint64 maxPendingWriteBytes() const { return m_maxPendingWriteBytes; }
    void setCloseTimeout(int ms) { m_closeTimeout = ms; }
    // Bytes dropped so far because the client did not read; any thread.
    qint64 droppedBytes() const { return m_droppedBytes.load(); }

    // Any thread: write() of each message in turn, handed over at once; in
    // the connection's own thread they go to the system before it returns.
    void writeAll(const QVector<QVariant> &messages);

    // Any thread: closes the connection like disconnectFromHost() and
    // deletes it once it is closed. For a connection whose server is gone.
    void closeAndDelete();

signals:
    void messageReceived(QVariant message);
    void connected();
    // Spelled as the system has always spelled it.
    void disconncted();
    // Bytes the socket has written since the last report (see
    // BytesWrittenInterval).
    void bytesWritten(qint64 written);

    void _writeBytes(QByteArray bytes);
    void _writeVariant(QVariant message);
    void _disconnectFromHost();

public slots:
    // Any thread: through the interceptor, then to the socket.
    void write(QVariant message);
    // Any thread: straight to the socket.
    void writeDirectly(QByteArray message);
    void writeByteArrayVariantDirectly(QVariant message);
    // Any thread: a graceful close (pending bytes are written first, for at
    // most the close timeout).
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
    // True when n more bytes would take the socket's backlog past the cap.
    bool overCap(qint64 n) const;
    void writeBatch();
    void onSocketBytesWritten(qint64 written);
    void reportBytesWritten();
    void onSocketDestroyed();

    DataStreamInterceptor *m_interceptor = nullptr;
    QTcpSocket *m_socket = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::atomic<qint64> m_lastActivity{0};

    qint64 m_maxPendingWriteBytes = DefaultMaxPendingWriteBytes;
    int m_closeTimeout = DefaultCloseTimeout;
    std::atomic<qint64> m_droppedBytes{0};
    qint64 m_droppedInEpisode = 0;  // since the buffer last went over the cap
    QTimer *m_closeTimer = nullptr; // a close in progress, cut when it fires
    BatchQueue<Write> m_writes;
    bool m_batching = false;   // in drainWrites: writes gather in m_batch
    bool m_flushTried = false; // this batch found the system buffers full
    // The writes of a batch, handed to the system together (one call, no
    // copy) while the socket has nothing waiting, else through its buffer.
    QVector<QByteArray> m_batch;
    qint64 m_batchBytes = 0;
    qint64 m_unreportedWritten = 0;
    QTimer *m_reportTimer = nullptr;
    QElapsedTimer m_sinceReport;
    bool m_disconnected = false; // disconncted() emitted
};

Q_DECLARE_METATYPE(TCPConn *)
