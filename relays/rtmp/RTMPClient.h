#pragma once
// A video relay's RTMP push as a link: it publishes the FLV bytes written
// into it to the configuration's URL through the media library's protocol
// writer (FFmpeg's RTMP). It lives in a pool I/O thread (EventLoopThreadPool),
// with its relay's subscriber and FLV wrapper.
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
// The I/O thread is shared with other links: an open, each write and each
// close may take at most operationTimeout() ms on the network, and a
// disconnect asked from another thread cuts short the one in progress.
//
// Every log line names the URL with its stream key masked (maskedUrl).
#include "LinkInterface.h"

#include "errorcode.h"

#include <QUrl>

#include <atomic>
#include <memory>

class QTimer;
class RTMPClientConfiguration;

namespace koav {
class ProtocolWriter;
}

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

    // Moves itself to the next pool I/O thread.
    explicit RTMPClient(SharedLinkConfigurationPointer configuration);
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
    koav::ErrorCode openWriter();
    koav::ErrorCode closeWriter();
    void scheduleReconnect();

    std::atomic<int> m_state{Disconnected};
    RTMPClientConfiguration *m_configuration = nullptr;
    std::unique_ptr<koav::ProtocolWriter> m_writer;
    QTimer *m_reconnectTimer = nullptr;
    int m_reconnectDelay = 0;
    std::atomic<int> m_firstReconnectDelay{DefaultFirstReconnectDelay};
    std::atomic<int> m_maxReconnectDelay{DefaultMaxReconnectDelay};
    std::atomic<int> m_operationTimeout{DefaultOperationTimeout};
    // True while the link's thread waits on the network (open, write, close).
    std::atomic<bool> m_busy{false};
    // Set by a disconnect asked from another thread while the link's thread
    // waits on the network, until _disconnect has run: that wait gives up.
    // A disconnect that finds the thread idle closes gracefully.
    std::atomic<bool> m_abort{false};
    // The stream key as FFmpeg's own log lines would carry it (masked there).
    QByteArray m_maskedKey;
};
