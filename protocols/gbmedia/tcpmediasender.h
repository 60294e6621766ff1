#pragma once
// The sender of RTP over TCP ("TCP/RTP/AVP"): one connection per medium,
// made or awaited as the offer's "a=setup" asks (RFC 4145).
#include "mediasender.h"

#include <QHostAddress>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace sip::media {

// One TCP connection carrying RTP packets framed by RFC 4571:
//
//   length (16-bit big-endian) | RTP packet | length | RTP packet | ...
//
// Active: connects to the remote address and port at once. Passive:
// listens on the local address (any when null) and an ephemeral port and
// takes the first connection from the remote address; connections from
// other addresses are closed.
class TcpSession : public QObject
{
    Q_OBJECT
public:
    enum Role
    {
        ActiveRole,
        PassiveRole
    };
    Q_ENUM(Role)

    enum State
    {
        ListeningState,
        ConnectingState,
        ConnectedState,
        ClosedState
    };
    Q_ENUM(State)

    // Throws sip::exception::SocketError when a passive session cannot listen.
    // connectTimeout (ms) bounds an active connect.
    TcpSession(Role role, const QHostAddress &local, const QHostAddress &remote, quint16 remotePort,
               int connectTimeout, QObject *parent = nullptr);
    ~TcpSession() override;

    Role role() const { return m_role; }
    State state() const { return m_state; }
    // One framed packet: bytes queued (the packet's size), or -1 when not
    // connected or the packet is longer than 65535 bytes.
    qint64 write(const QByteArray &packet);
    // Bytes queued but not yet handed to the system.
    qint64 backlog() const;
    // Passive: the listening address and port. Active: the connection's
    // local end once connected.
    QHostAddress localAddress() const;
    quint16 localPort() const;
    QHostAddress remoteAddress() const { return m_remote; }
    quint16 remotePort() const { return m_remotePort; }

signals:
    void connected();
    // The connection could not be made or ended; the session is closed.
    void failed(const QString &reason);

private:
    void adopt(QTcpSocket *socket);
    void watch(QTcpSocket *socket);
    void onNewConnection();
    void fail(const QString &reason);

    Role m_role;
    State m_state = ClosedState;
    QHostAddress m_remote;
    quint16 m_remotePort = 0;
    QTcpServer *m_server = nullptr;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer = nullptr;
};

class TcpMediaSender : public BaseMediaSender
{
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeout = 10000;         // ms
    static constexpr qint64 DefaultBacklogLimit = 4 * 1024 * 1024; // bytes

    TcpMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent = nullptr);

    SessionDescription *prepare(const SIPConnection::Options &options) override;
    TcpSession *mediaSession(Media media) const;

    // Before prepare(): how long an active connect may take.
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    // Queued bytes above which frames are dropped until the queue is below
    // it again and a key frame comes (the peer does not read fast enough).
    void setBacklogLimit(qint64 bytes) { m_backlogLimit = bytes; }
    // Frames dropped because the connection was not up or too far behind.
    quint64 droppedFrames() const { return m_droppedFrames; }

public slots:
    // Started only while no connection has failed.
    void start() override;
    void pause() override;
    void stop() override;
    // While started and connected; after a gap (not yet connected, backlog
    // over the limit) sending resumes at a key frame.
    void send(sip::media::MediaSender::Media media, const QByteArray &data,
              const sip::media::Encoder::EncodeOptions &opts) override;
    void onVideoDataEncoded(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts);
    void onAudioDataEncoded(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts);

protected:
    bool acceptsProtocol(const QByteArray &protocol) const override;
    void openSession(Media media, const QHostAddress &local, const QHostAddress &remote, quint16 port) override;

private:
    void onSessionFailed(Media media, TcpSession *session, const QString &reason);

    TcpSession *m_sessions[MEDIA_MAX] = {};
    bool m_failed = false;
    int m_connectTimeout = DefaultConnectTimeout;
    qint64 m_backlogLimit = DefaultBacklogLimit;
    quint64 m_droppedFrames = 0;
};

} // namespace sip::media
