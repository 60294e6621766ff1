#pragma once
// A video relay's RTMP push as a link: it publishes the FLV bytes written
// into it to the configuration's URL through the media library's protocol
// writer (FFmpeg's RTMP). It lives in a pool I/O thread (EventLoopThreadPool),
// with its relay's subscriber and FLV wrapper; the writer's opens, writes
// and closes run in a thread of the client's own (RtmpSender), so that a
// silent or slow server holds up no other link of the pool thread.
//
//   state 0 disconnected --_connect--> 1 connecting --> 2 connected (writer open)
//                                                  \--> 0, errorOccurred(5) and disconnected()
//   state 2 --_disconnect--> 3 disconnecting --> 0, disconnected()
//
// In state 2 a failed write closes the connection (transmissionChanged
// false) and reopens it after 200 ms, doubling up to 2000 ms while attempts
// fail (transmissionChanged true once one succeeds); reconnect() closes and
// reopens at once.
//
// An open, each write and each close may take at most operationTimeout()
// ms on the network. A disconnect cuts short what the sender is doing (a
// connection attempt, a write to a stuck server); one that finds it idle
// closes gracefully.
//
// What is written waits in the sender's queue until the uplink takes it;
// queueFull() tells the FLV wrapper to drop video up to the next key frame
// while more than maxQueuedBytes() wait, so a server slower than the stream
// costs pictures, never memory.
//
// Every log line names the URL with its stream key masked (maskedUrl).
#include "LinkInterface.h"

#include "errorcode.h"

#include <QUrl>

#include <atomic>
#include <memory>

class QTimer;
class RTMPClientConfiguration;
class RtmpSender;

class RTMPClient : public LinkInterface
{
    Q_OBJECT
public:
    enum State
    {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
        Disconnecting = 3
    };

    static constexpr int DefaultFirstReconnectDelay = 200;
    static constexpr int DefaultMaxReconnectDelay = 2000;
    // Bound on one open, write or close (ms).
    static constexpr int DefaultOperationTimeout = 3000;
    // Bytes waiting for the uplink past which video is dropped up to the
    // next key frame: about 2.8 s of the 1.5 Mbit/s stream.
    static constexpr qint64 DefaultMaxQueuedBytes = 512 * 1024;

    // Moves itself to the next pool I/O thread and starts its sender.
    explicit RTMPClient(SharedLinkConfigurationPointer configuration);
    // Cuts short what the sender is doing and waits for its thread.
    ~RTMPClient() override;

    // Any thread.
    int state() const { return m_state.load(); }

    // Before the link is connected, from any thread (tests shorten them).
    // The delays after failed attempts: the first, then doubling up to the
    // last (ms).
    void setReconnectDelays(int firstMs, int maxMs);
    int firstReconnectDelay() const { return m_firstReconnectDelay; }
    int maxReconnectDelay() const { return m_maxReconnectDelay; }
    void setOperationTimeout(int ms) { m_operationTimeout = ms; }
    int operationTimeout() const { return m_operationTimeout; }
    void setMaxQueuedBytes(qint64 bytes) { m_maxQueuedBytes = bytes; }
    qint64 maxQueuedBytes() const { return m_maxQueuedBytes; }

    // Any thread: bytes written into the link that the uplink has not taken.
    qint64 queuedBytes() const;
    bool queueFull() const { return queuedBytes() >= m_maxQueuedBytes.load(); }

    // The link's thread: whether a reopen waits on the timer.
    bool reconnectPending() const;

    // The URL for a log line: the last path segment (the stream key), a
    // query and a password replaced by "***".
    static QString maskedUrl(const QUrl &url);

    void reservedHook() override;
    // Closes the connection and opens it again (to the edited URL).
    void reconnect() override;
    bool isConnected() const override;

signals:
    void __requestReconnect();

public slots:
    void _connect() override;
    void _disconnect() override;
    void _writeBytes(QByteArray data) override;
    // Closes and reopens the connection at once (only when connected).
    void updateConnection();
    // The reconnect timer's slot: tries to open the connection again.
    void requestReconnect();

private:
    QUrl url() const;
    // Asks the sender for a new connection; the result comes to onOpened.
    void openWriter();
    // Forgets the open connection (transmissionChanged false) and has the
    // sender close it; a no-op without one.
    void closeWriter(bool cutShort);
    void scheduleReconnect();
    void onOpened(quint64 session, const koav::ErrorCode &result);
    void onWriteFailed(quint64 session, const koav::ErrorCode &error);
    void onClosed(const koav::ErrorCode &result);

    std::atomic<int> m_state{Disconnected};
    RTMPClientConfiguration *m_configuration = nullptr;
    std::unique_ptr<RtmpSender> m_sender;
    // The connection writes go to; 0 while none is open.
    quint64 m_session = 0;
    quint64 m_lastSession = 0;
    // An open is on its way to the sender and back.
    bool m_opening = false;
    // reconnect() came while an open was on its way: reopen once it is done.
    bool m_reopenWhenOpened = false;
    // A disconnect came while connecting; the sender's close is queued.
    bool m_stopWhenOpened = false;
    QTimer *m_reconnectTimer = nullptr;
    int m_reconnectDelay = 0;
    std::atomic<int> m_firstReconnectDelay{DefaultFirstReconnectDelay};
    std::atomic<int> m_maxReconnectDelay{DefaultMaxReconnectDelay};
    std::atomic<int> m_operationTimeout{DefaultOperationTimeout};
    std::atomic<qint64> m_maxQueuedBytes{DefaultMaxQueuedBytes};
    // The stream key as FFmpeg's own log lines would carry it (masked there).
    QByteArray m_maskedKey;
};
