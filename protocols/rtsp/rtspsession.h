#pragma once
// What the RTSP server and the RTP transports see of one client connection.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <memory>

namespace zdrtsp {

class IRTSPServer;
class ServerBudget;
struct RTSPServerOptions;
struct ServerWarnings;

// Takes interleaved RTP frames from any thread and writes them in the
// connection's own thread: a transport emits __sendInterleavedPacket, the
// queued connection made here runs sendInterleavedDataPacket.
class IRTSPInterleavedSender : public QObject
{
    Q_OBJECT
public:
    explicit IRTSPInterleavedSender(QObject *parent = nullptr);

    // One packet for the channel, from any thread; lastOfFrame: no packet
    // of its frame follows (a sender may gather a frame's packets until
    // then). This one frames it and emits __sendInterleavedPacket.
    virtual void sendInterleaved(quint8 channel, const QByteArray &packet, bool lastOfFrame);
    // Interleaved frames, framed by the caller, one after the other; the last
    // ends an RTP frame. From any thread; this one emits
    // __sendInterleavedPacket.
    virtual void sendInterleavedFrames(const QByteArray &frames);
    // How many times RTP for this client was dropped so far, because it did
    // not take what it was sent (any thread). A transport that sees it grow
    // has the client's stream go on at a key frame, not in the middle of a
    // picture whose references the client never got.
    virtual quint64 rtpDropped() const { return 0; }

signals:
    void __sendInterleavedPacket(const QByteArray &buffer);

public slots:
    virtual void sendInterleavedDataPacket(const QByteArray &buffer) = 0;
};

class IRTSPSession : public IRTSPInterleavedSender
{
    Q_OBJECT
public:
    explicit IRTSPSession(QObject *parent = nullptr) : IRTSPInterleavedSender(parent) {}

    // When the last keep-alive came, in milliseconds of the monotonic clock
    // (monotonicMs()); the server's thread alone reads and writes it.
    qint64 lastHeartbeatTime() const { return m_lastHeartbeat; }
    void setLastHeartbeatTime(qint64 ms) { m_lastHeartbeat = ms; }
    // The server that made the connection. It may be gone while the
    // connection still answers (a server is stopped and deleted while its
    // clients' connections wind down in their own threads): the connection
    // reads the server's options from the copy taken here, never through
    // the server.
    IRTSPServer *server() const { return m_server; }
    void setServer(IRTSPServer *server);
    // The server's options as they were when setServer() was called; null
    // without a server.
    const RTSPServerOptions *serverOptions() const { return m_options.get(); }
    // What all the server's connections share (with the server, which may
    // be gone); null without a server.
    const std::shared_ptr<ServerBudget> &serverBudget() const { return m_budget; }
    // The warnings all the server's connections summarise together; null
    // without a server.
    const std::shared_ptr<ServerWarnings> &serverWarnings() const { return m_warnings; }

    virtual QHostAddress localAddress() const = 0;
    virtual quint16 localPort() const = 0;
    virtual QHostAddress peerAddress() const = 0;
    virtual quint16 peerPort() const = 0;
    // Asynchronous from any thread: closed() follows.
    virtual void close() = 0;
    // The keep-alive limit in milliseconds; may be read from any thread.
    virtual int sessionTimeout() const = 0;
    virtual void setSessionTimeout(int milliseconds) = 0;

signals:
    void heartbeat();
    void errorOccurred(int ecode, const QString &errmsg);
    void closed();

private:
    qint64 m_lastHeartbeat = 0;
    IRTSPServer *m_server = nullptr;
    std::shared_ptr<const RTSPServerOptions> m_options;
    std::shared_ptr<ServerBudget> m_budget;
    std::shared_ptr<ServerWarnings> m_warnings;
};

} // namespace zdrtsp
