#pragma once
// The socket side of an RTSP client connection: reads requests from the
// QTcpSocket into the message machine, writes the answers and the
// interleaved RTP of its sessions, and bounds what a client that does not
// read can make the server hold.
#include "HangupWatch.h"
#include "rtspconnection.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <atomic>
#include <deque>

class QTcpSocket;
class QTimer;

namespace zdrtsp {

class IRTSPServer;

// The answers among the bytes written to a client: a client that sends
// requests and reads no answer must not make the server answer (and hold
// the answers) without end. Positions count every byte ever written to the
// connection, RTP included; the client takes them in order, from this
// process's buffer or the system's.
class AnswerBacklog
{
public:
    // Bytes written to the connection: answers, or other bytes (RTP).
    void written(qint64 bytes, bool answers);
    // The client has taken every byte before this position.
    void taken(qint64 position);
    // The position behind the last byte written.
    qint64 end() const { return m_end; }
    // The answer bytes written and not taken as of the last taken().
    qint64 bytes() const;

private:
    struct Span
    {
        qint64 begin;
        qint64 end;
    };
    std::deque<Span> m_spans; // of answers, in order; neighbours joined
    qint64 m_spanBytes = 0;   // the spans' bytes together
    qint64 m_end = 0;         // position behind the last byte written
    qint64 m_taken = 0;       // position of the first byte not taken
};

class QtMediaRTSPConnection : public MediaRTSPConnection
{
    Q_OBJECT
public:
    // Interleaved RTP is dropped while more than this many bytes wait to be
    // written to a client that does not read.
    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;
    // Requests are not read while the client has not taken more than this
    // many bytes of answers (it reads no answer, or too slowly), whether
    // they wait here or in the system's send queue, and again once they are
    // down to half of it. A client whose answers stay so for the session
    // timeout is closed.
    static constexpr qint64 MaxPendingAnswerBytes = 32 * 1024;
    // While reading waits for the client, how soon (ms) it is looked at
    // again: at first soon, then less often while the client takes
    // nothing (the system says nothing when it does).
    static constexpr int ResumeCheckFirstMs = 20;
    static constexpr int ResumeCheckMaxMs = 1000;
    // A connection closed for bytes that are no request keeps reading (and
    // dropping) what the client still sends for this long (ms), so that the
    // answer reaches it before the end of the stream, not a reset.
    static constexpr int LingerMs = 2000;
    // A connection the server had no room for waits this long (ms) for the
    // request it answers 503, then goes without a word.
    static constexpr int RefusedWaitMs = 2000;
    // How often (ms) a client that plays over TCP is looked at for whether
    // it takes what waits for it; one that took nothing since the last look
    // plays into nothing (until it takes again).
    static constexpr int TakenCheckMs = 1000;

    // The socket becomes a child of the connection and moves with it.
    QtMediaRTSPConnection(QTcpSocket *socket, IRTSPServer *server, QObject *parent = nullptr);
    ~QtMediaRTSPConnection() override;

    // Both may be called from any thread; the work runs in the connection's.
    void start() override;
    void close() override;
    // The client hung up or its connection failed (the server's hang-up
    // watch saw it): closed at once, whatever its reading waits for. Any
    // thread.
    void hangUp();
    // Its socket's place in the server's hang-up watch; before start().
    void setHangupEntry(const tcpio::HangupWatch::Entry &entry) { m_hangupEntry = entry; }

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
    quint64 rtpDropped() const override { return m_rtpDropped.load(std::memory_order_relaxed); }

signals:
    void __start();
    void __close();
    void __hangUp();

public slots:
    void sendInterleavedDataPacket(const QByteArray &buffer) override;

private slots:
    void onStart();
    void onReadyRead();
    void onDisconnected();
    void onConnectionClose();
    void onHangUp();
    void onBytesWritten(qint64 bytes);

protected:
    int send(const void *data, size_t bytes) override;
    void resumeRequests() override;
    // Closes once what was written is out, reading and dropping what the
    // client still sends until then (see LingerMs).
    void closeAfterAnswers() override;

private:
    void finish();
    // Takes the socket off the hang-up watch; before the socket closes.
    void leaveHangupWatch();
    // Whether interleaved RTP may be added now (not while the client's
    // unsent bytes pass MaxPendingBytes, or its share while the server's
    // clients together pass their budget).
    bool takesRtp();
    // The client holds more than its share of the server's unsent budget
    // while that is used up.
    bool overUnsentShare() const;
    // Tells the server's budget how many bytes wait here now.
    void noteUnsent();
    // The answer bytes the client has not taken (asks the system when the
    // count kept could pass the bound).
    qint64 answersNotTaken();
    // Sends the interleaved frames gathered so far.
    void flushInterleaved();
    // Writes through to the system what it takes, the rest through the
    // socket; the bytes are counted as answers or not.
    void write(const char *data, qint64 size, bool answers);
    // A client playing over TCP that takes what is sent is alive.
    void noteProgress();
    int readChunkSize() const;
    // Whether the client's requests may be read now; paused: the bound to
    // go on again (half of the one to stop).
    bool readingAllowed(bool paused);
    void pauseReading();
    // After requests were read: what the client sent since is read next
    // (queued), unless an answer is held.
    void readOn();
    void checkResume();
    void onAnswersUnread();
    void lingerEnd();
    // Whether the client took any of what waits for it since the last look.
    void checkTaken();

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
    bool m_readQueued = false;
    bool m_lingering = false;
    QTimer *m_pauseLimit = nullptr;  // closes a client whose answers stay unread
    QTimer *m_resumeCheck = nullptr; // looks whether the client took its answers
    QTimer *m_takenCheck = nullptr;  // looks whether a client playing over TCP takes its bytes
    qint64 m_takenPosition = 0;      // of the bytes written, those the client took at the last look
    qint64 m_lastTaken = 0;   // monotonic ms of the last look it had taken more (or had nothing waiting)
    qint64 m_unsentNoted = 0; // of the bytes waiting here, told to the budget
    std::atomic<quint64> m_rtpDropped{0};
    tcpio::HangupWatch::Entry m_hangupEntry;
};

} // namespace zdrtsp
