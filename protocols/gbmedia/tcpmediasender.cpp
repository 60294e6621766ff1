/*
 * Sends media packets over TCP, one connection per medium, and describes those connections in the
 * SDP answer. openSession() takes the role opposite to the offer's and creates a TcpSession, which
 * goes from listening or connecting to connected and ends closed. send() passes a frame through
 * the key frame gate to the medium's encoder, whose packets come back by signal and end in
 * TcpSession::write(); without an encoder the data goes there directly. A session's failure comes
 * back as a queued signal and stops the whole sender.
 */
#include "tcpmediasender.h"

#include "mediasender_p.h"
#include "sipexception.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace sip::media {

// --- TcpSession ----------------------------------------------------------

TcpSession::TcpSession(Role role, const QHostAddress &local, const QHostAddress &remote, quint16 remotePort,
                       int connectTimeout, QObject *parent)
    : QObject(parent), m_role(role), m_remote(remote), m_remotePort(remotePort)
{
    // Port 0 lets the system pick a free port, which localPort() reports for the answer. The
    // offer's port plays no part in this role; adopt() later stores the port the peer really came
    // from.
    if (role == PassiveRole) {
        m_server = new QTcpServer(this);
        if (!m_server->listen(bindAddress(local, remote), 0)) {
            throw sip::exception::SocketError("TcpMediaSender: unable to listen:" +
                                              m_server->errorString().toLatin1().toStdString());
        }
        connect(m_server, &QTcpServer::newConnection, this, &TcpSession::onNewConnection);
        m_state = ListeningState;
        return;
    }
    if (remotePort == 0) {
        throw sip::exception::SocketError("TcpMediaSender: the offer names no port to connect to");
    }
    auto *socket = new QTcpSocket(this);
    if (!local.isNull() && !socket->bind(local, 0)) {
        throw sip::exception::SocketError("TcpMediaSender: unable to bind tcp socket:" +
                                          socket->errorString().toLatin1().toStdString());
    }
    m_socket = socket;
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("connecting to %1 timed out").arg(endpoint(m_remote, m_remotePort)));
    });
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer->stop();
        m_state = ConnectedState;
        emit connected();
    });
    // Signals, state and timer are in place before connectToHost(), so a failure reported from
    // within that call already reaches fail() and is worded as a failed connect.
    watch(socket);
    m_state = ConnectingState;
    m_connectTimer->start(connectTimeout);
    socket->connectToHost(remote, remotePort);
}

TcpSession::~TcpSession()
{
    // The socket is a child and outlives this destructor's body, so its signals are cut before
    // teardown closes it.
    if (m_socket) {
        m_socket->disconnect(this);
    }
}

void TcpSession::onNewConnection()
{
    // Takes the first peer whose address matches and refuses the rest, even a second match in the
    // same batch, because m_socket is set by then. The port is not compared. The tolerant
    // comparison accepts an IPv4 peer that a dual-stack socket shows in IPv4-mapped IPv6 form.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Only the platform the offer names may take the stream.
        if (m_socket || !socket->peerAddress().isEqual(m_remote, QHostAddress::TolerantConversion)) {
            qCWarning(lcMediaEncoder).noquote()
                << QStringLiteral("TcpMediaSender: refused a media connection from %1, expected %2")
                       .arg(endpoint(socket->peerAddress(), socket->peerPort()), m_remote.toString());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        adopt(socket);
    }
    if (m_socket) {
        m_server->close();
    }
}

void TcpSession::adopt(QTcpSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);
    m_remotePort = socket->peerPort();
    watch(socket);
    m_state = ConnectedState;
    emit connected();
}

void TcpSession::watch(QTcpSocket *socket)
{
    // One loss can raise both errorOccurred and disconnected: the first to arrive sets the reason
    // and fail() ignores the other. The state is read before fail() changes it, which tells a
    // failed connect from a lost connection.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        const QString peer = endpoint(m_remote, m_remotePort);
        if (error == QAbstractSocket::RemoteHostClosedError) {
            fail(QStringLiteral("%1 closed the connection").arg(peer));
        } else if (m_state == ConnectingState) {
            fail(QStringLiteral("connection to %1 failed: %2").arg(peer, m_socket->errorString()));
        } else {
            fail(QStringLiteral("connection with %1 lost: %2").arg(peer, m_socket->errorString()));
        }
    });
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { fail(QStringLiteral("%1 closed the connection").arg(endpoint(m_remote, m_remotePort))); });
}

void TcpSession::fail(const QString &reason)
{
    if (m_state == ClosedState) {
        return;
    }
    // Set first, so that a signal raised by closing the server or aborting the socket finds the
    // session closed and returns at the check above.
    m_state = ClosedState;
    if (m_connectTimer) {
        m_connectTimer->stop();
    }
    if (m_server) {
        m_server->close();
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Queued: the failure may be found inside the constructor or a socket's
    // own signal, where the owner cannot act on it yet.
    QMetaObject::invokeMethod(this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

qint64 TcpSession::write(const QByteArray &packet)
{
    if (m_state != ConnectedState || !m_socket || packet.size() > 0xFFFF) {
        return -1;
    }
    // The prefix does not count itself: a packet of 300 bytes (0x012C) goes out as 01 2C and then
    // its 300 bytes. Its 16 bits are the reason for the 0xFFFF limit. backlog() includes these two
    // bytes, the returned size does not.
    char length[2];
    qToBigEndian(quint16(packet.size()), length);
    m_socket->write(length, 2);
    m_socket->write(packet);
    return packet.size();
}

qint64 TcpSession::backlog() const
{
    return m_socket && m_state == ConnectedState ? m_socket->bytesToWrite() : 0;
}

QHostAddress TcpSession::localAddress() const
{
    if (m_server) {
        return m_server->serverAddress();
    }
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

quint16 TcpSession::localPort() const
{
    if (m_server) {
        return m_server->serverPort();
    }
    return m_socket ? m_socket->localPort() : 0;
}

// --- TcpMediaSender ------------------------------------------------------

TcpMediaSender::TcpMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent)
    : BaseMediaSender(remote, encoderFactory, parent)
{
}

bool TcpMediaSender::acceptsProtocol(const QByteArray &protocol) const
{
    return protocol.toUpper().contains("TCP");
}

SessionDescription *TcpMediaSender::prepare(const SIPConnection::Options &options)
{
    matchRemote(options);
    // For a passive session listening on port 50000 this writes port 50000 and setup:passive and
    // returns the listening address; for an active one it writes port 9 and setup:active and
    // returns a null address.
    return buildAnswer(options, [this](Media media, SessionDescription::Media *section) {
        TcpSession *session = m_sessions[media];
        const SessionDescription::Media *offered = remoteSessionDescription()->firstMedia(section->type());
        section->setProtocol(offered ? offered->protocol() : QByteArrayLiteral("TCP/RTP/AVP"));
        const bool passive = session && session->role() == TcpSession::PassiveRole;
        // RFC 4145: an active end has no port to offer and names the discard port.
        section->setPort(QByteArray::number(passive ? session->localPort() : 9));
        section->addAttribute({QByteArray(), "setup", passive ? "passive" : "active"});
        section->addAttribute({QByteArray(), "connection", "new"});
        return passive ? session->localAddress() : QHostAddress();
    });
}

TcpSession *TcpMediaSender::mediaSession(Media media) const
{
    return isMedia(media) ? m_sessions[media] : nullptr;
}

void TcpMediaSender::start()
{
    // m_failed is set by onSessionFailed() and never cleared, so a sender that lost a connection
    // cannot be started again.
    if (m_failed) {
        return;
    }
    setSendState(StartedState);
}

void TcpMediaSender::pause()
{
    setSendState(PausedState);
}

void TcpMediaSender::stop()
{
    setSendState(StoppedState);
}

void TcpMediaSender::send(Media media, const QByteArray &data, const Encoder::EncodeOptions &opts)
{
    if (sendState() != StartedState || !isMedia(media)) {
        return;
    }
    TcpSession *session = m_sessions[media];
    // A frame is dropped whole, before it is muxed, so the stream on the
    // wire stays whole packets.
    const bool deliverable =
        session && session->state() == TcpSession::ConnectedState && session->backlog() <= m_backlogLimit;
    // The limit is tested once per frame, so the packets of one admitted frame may carry the queue
    // past it. Each frame the gate turns away is counted; frames given while not started are not.
    if (!passesKeyFrameGate(media, opts.keyFrame, deliverable)) {
        ++m_droppedFrames;
        return;
    }
    if (Encoder *encoder = mediaEncoder(media)) {
        encoder->encode(data, opts);
    } else {
        session->write(data);
    }
}

void TcpMediaSender::onVideoDataEncoded(const QByteArray &data, const Encoder::EncodeOptions &)
{
    if (sendState() == StartedState && m_sessions[MEDIA_VIDEO]) {
        m_sessions[MEDIA_VIDEO]->write(data);
    }
}

void TcpMediaSender::onAudioDataEncoded(const QByteArray &data, const Encoder::EncodeOptions &)
{
    if (sendState() == StartedState && m_sessions[MEDIA_AUDIO]) {
        m_sessions[MEDIA_AUDIO]->write(data);
    }
}

void TcpMediaSender::openSession(Media media, const QHostAddress &local, const QHostAddress &remote, quint16 port)
{
    // RFC 4145 roles: the offer says what the platform does, we take the other.
    const SessionDescription::Media *offered = remoteSessionDescription()->firstMedia(mediaType(media));
    QByteArray setup;
    if (offered) {
        setup = offered->attributes().value("setup").value.trimmed().toLower();
    }
    // An offer of passive or actpass makes this side connect. Anything else, a missing attribute
    // included, counts as active, the RFC's default for an offer, and makes this side listen.
    const TcpSession::Role role =
        setup == "passive" || setup == "actpass" ? TcpSession::ActiveRole : TcpSession::PassiveRole;
    // Built before the old session is let go: if the constructor throws, m_sessions still holds
    // the old one.
    auto *session = new TcpSession(role, local, remote, port, m_connectTimeout, this);
    if (m_sessions[media]) {
        m_sessions[media]->deleteLater();
    }
    m_sessions[media] = session;
    connect(session, &TcpSession::failed, this,
            [this, media, session](const QString &reason) { onSessionFailed(media, session, reason); });
    if (Encoder *encoder = mediaEncoder(media)) {
        if (media == MEDIA_VIDEO) {
            // openSession() can run again for the same encoder; without UniqueConnection each
            // packet would then be written twice.
            connect(encoder, &Encoder::packet, this, &TcpMediaSender::onVideoDataEncoded, Qt::UniqueConnection);
        } else {
            connect(encoder, &Encoder::packet, this, &TcpMediaSender::onAudioDataEncoded, Qt::UniqueConnection);
        }
    }
}

void TcpMediaSender::onSessionFailed(Media media, TcpSession *session, const QString &reason)
{
    // A replaced session lives on until the event loop deletes it, so its queued failure may still
    // arrive here.
    if (m_sessions[media] != session) {
        return; // a replaced session
    }
    // One send state serves both media, so losing either connection stops audio and video alike.
    m_failed = true;
    setError(NetworkError, QStringLiteral("TcpMediaSender: ") + reason);
    setSendState(StoppedState);
}

} // namespace sip::media
