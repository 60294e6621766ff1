#pragma once
// The socket side of an RTSP client connection: reads requests from the
// QTcpSocket into the message machine, writes the answers and the
// interleaved RTP of its sessions, and bounds what a client that does not
// read can make the server hold.
#include "rtspconnection.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <deque>

class QTcpSocket;
class QTimer;

namespace zdrtsp {

class IRTSPServer;

// The answers among the bytes that wait in a socket's write buffer: a
// client that sends requests and reads no answer must not make the server
// hold its answers without end. Positions count every byte ever handed to
// the buffer; the socket writes them out in order.
class AnswerBacklog
{
public:
    // Bytes appended to the write buffer: answers, or other bytes (RTP).
    void buffered(qint64 bytes, bool answers);
    // Bytes the socket wrote out of its buffer (its bytesWritten()).
    void written(qint64 bytes);
    // The answer bytes still in the buffer.
    qint64 bytes() const;

private:
    struct Span
    {
        qint64 begin;
        qint64 end;
    };
    std::deque<Span> m_spans; // of answers, in order; neighbours joined
    qint64 m_spanBytes = 0;   // the spans' bytes together
    qint64 m_end = 0;         // position behind the last byte buffered
    qint64 m_written = 0;     // position of the first byte not written
};

class QtMediaRTSPConnection : public MediaRTSPConnection
{
    Q_OBJECT
public:
    // Interleaved RTP is dropped while more than this many bytes wait to be
    // written to a client that does not read.
    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;
    // Requests are not read while more than this many bytes of answers
    // wait to be written (the client reads no answer, or too slowly), and
    // again once they are down to half of it. A client whose answers stay
    // so for the session timeout is closed.
    static constexpr qint64 MaxPendingAnswerBytes = 1024 * 1024;

    // The socket becomes a child of the connection and moves with it.
    QtMediaRTSPConnection(QTcpSocket *socket, IRTSPServer *server, QObject *parent = nullptr);
    ~QtMediaRTSPConnection() override;

    // Both may be called from any thread; the work runs in the connection's.
    void start() override;
    void close() override;

    QHostAddress localAddress() const override;
    quint16 localPort() const override;
    QHostAddress peerAddress() const override;
    quint16 peerPort() const override;

    // In the connection's thread the packets of a frame are gathered and
    // written at its last; from another thread as sendInterleavedDataPacket.
    void sendInterleaved(quint8 channel, const QByteArray &packet, bool lastOfFrame) override;
    // In the connection's thread written at once, without a copy when
    // nothing else is gathered; from another thread as
    // sendInterleavedDataPacket.
    void sendInterleavedFrames(const QByteArray &frames) override;

signals:
    void __start();
    void __close();

public slots:
    void sendInterleavedDataPacket(const QByteArray &buffer) override;

private slots:
    void onStart();
    void onReadyRead();
    void onDisconnected();
    void onConnectionClose();
    void onBytesWritten(qint64 bytes);

protected:
    int send(const void *data, size_t bytes) override;

private:
    void finish();
    // Whether interleaved RTP may be added now (not while the client's
    // unsent bytes pass MaxPendingBytes).
    bool takesRtp();
    // Sends the interleaved frames gathered so far.
    void flushInterleaved();
    // Writes through to the system what it takes; what waits in the
    // socket's buffer is counted as answers or not.
    void write(const char *data, qint64 size, bool answers);
    // A client playing over TCP that takes what is sent is alive.
    void noteProgress();
    int readChunkSize() const;
    void pauseReading();
    void onAnswersUnread();

    QTcpSocket *m_socket;
    QByteArray m_readBuffer;
    // Interleaved frames gathered to be sent together: a frame's RTP packets
    // (they come in one call), or what other threads sent while one event
    // is handled. The buffer keeps its capacity from batch to batch.
    QByteArray m_interleaved;
    bool m_flushQueued = false;
    QElapsedTimer m_progress; // since the last keep-alive by written bytes
    bool m_finished = false;
    bool m_dropping = false;
    AnswerBacklog m_answers;
    bool m_readingPaused = false;
    bool m_pausedBefore = false;
    QTimer *m_pauseLimit = nullptr; // closes a client whose answers stay unread
};

} // namespace zdrtsp
