/*
 * Sends media packets as UDP datagrams, one socket per medium. A socket comes either from
 * openSession(), which knows the destination, or earlier from offer(), which publishes a local
 * port before the peer is known and leaves the destination for openSession() to fill in. Both ways
 * out, through an encoder's packet signal or straight from send(), meet in
 * UdpMediaSender::write(), which records a send error and carries on.
 */
#include "udpmediasender.h"

#include "mediasender_p.h"
#include "sipexception.h"

#include <QUdpSocket>

namespace sip::media {

// --- Session -------------------------------------------------------------

Session::Session(const QHostAddress &local, const QHostAddress &remote, quint16 remotePort, QObject *parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_local(local), m_remote(remote), m_remotePort(remotePort)
{
    // Port 0 lets the system choose the port. The bind happens at construction because the SDP has
    // to announce localPort() before anything is sent.
    if (!m_socket->bind(bindAddress(local, remote), 0)) {
        throw sip::exception::SocketError("UdpMediaSender: unable to bind udp socket:" +
                                          m_socket->errorString().toLatin1().toStdString());
    }
}

void Session::setDestination(const QHostAddress &remote, quint16 remotePort)
{
    // Only the fields change; the socket stays bound, so a local port that was already announced
    // stays valid.
    m_remote = remote;
    m_remotePort = remotePort;
}

qint64 Session::write(const QByteArray &bytes)
{
    if (!m_socket) {
        return -1;
    }
    return m_socket->writeDatagram(bytes, m_remote, m_remotePort);
}

QHostAddress Session::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

quint16 Session::localPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

QString Session::errorString() const
{
    return m_socket ? m_socket->errorString() : QString();
}

// --- UdpMediaSender ------------------------------------------------------

UdpMediaSender::UdpMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent)
    : BaseMediaSender(remote, encoderFactory, parent)
{
}

SessionDescription *UdpMediaSender::prepare(const SIPConnection::Options &options)
{
    matchRemote(options);
    return buildAnswer(options, [this](Media media, SessionDescription::Media *section) {
        Session *session = m_sessions[media];
        // A medium without a session gets port 0, which in SDP marks it as declined.
        section->setPort(QByteArray::number(session ? session->localPort() : 0));
        return session ? session->localAddress() : QHostAddress();
    });
}

SessionDescription *UdpMediaSender::offer(const SIPConnection::Options &options)
{
    QHostAddress local;
    if (!options.localAddress.isEmpty() && !local.setAddress(QString::fromLatin1(options.localAddress))) {
        // A local address that does not parse is treated as not given, so it does not fail the
        // offer.
        local.clear();
    }
    return buildOffer(options, [this, &local](Media media, SessionDescription::Media *section) {
        auto *session = new Session(local, QHostAddress(), 0, this);
        if (m_sessions[media]) {
            m_sessions[media]->deleteLater();
        }
        m_sessions[media] = session;
        section->setPort(QByteArray::number(session->localPort()));
        return session->localAddress();
    });
}

Session *UdpMediaSender::mediaSession(Media media) const
{
    return isMedia(media) ? m_sessions[media] : nullptr;
}

void UdpMediaSender::start()
{
    setSendState(StartedState);
}

void UdpMediaSender::pause()
{
    setSendState(PausedState);
}

void UdpMediaSender::stop()
{
    setSendState(StoppedState);
}

void UdpMediaSender::send(Media media, const QByteArray &data, const Encoder::EncodeOptions &opts)
{
    // Every frame given while started goes out, so the only gap is the one before the first.
    if (sendState() != StartedState || !isMedia(media) || !passesKeyFrameGate(media, opts.keyFrame, true)) {
        return;
    }
    if (Encoder *encoder = mediaEncoder(media)) {
        encoder->encode(data, opts);
    } else {
        write(media, data);
    }
}

void UdpMediaSender::onVideoDataEncoded(const QByteArray &data, const Encoder::EncodeOptions &)
{
    write(MEDIA_VIDEO, data);
}

void UdpMediaSender::onAudioDataEncoded(const QByteArray &data, const Encoder::EncodeOptions &)
{
    write(MEDIA_AUDIO, data);
}

void UdpMediaSender::write(Media media, const QByteArray &data)
{
    Session *session = m_sessions[media];
    // Tested here as well as in send(), since encoder packets arrive through the slots.
    if (sendState() != StartedState || !session) {
        return;
    }
    // A lost datagram is UDP's lot; the error stays readable without
    // stopping the stream (a route may come back).
    if (session->write(data) < 0) {
        setError(NetworkError, QStringLiteral("UdpMediaSender: cannot send to %1: %2")
                                   .arg(endpoint(session->remoteAddress(), session->remotePort()),
                                        session->errorString()));
    }
}

void UdpMediaSender::openSession(Media media, const QHostAddress &local, const QHostAddress &remote, quint16 port)
{
    // Port 0 is also the mark of an offered session that still lacks a destination, so it must not
    // be stored as a real one.
    if (port == 0) {
        throw sip::exception::SocketError("UdpMediaSender: the offer names no port to send to");
    }
    Session *offered = m_sessions[media];
    // An offered session is kept only if it has no destination yet and its address family fits. If
    // the offer announced port 40000 and the answer names port 30000 in the same family, media
    // goes from 40000 to 30000; otherwise a new socket with a new port takes over.
    if (offered && offered->remotePort() == 0 && offered->localAddress().protocol() == remote.protocol()) {
        offered->setDestination(remote, port);
    } else {
        // Made before the old session is released, so a throw leaves m_sessions as it was.
        auto *session = new Session(local, remote, port, this);
        if (offered) {
            offered->deleteLater();
        }
        m_sessions[media] = session;
    }
    if (Encoder *encoder = mediaEncoder(media)) {
        if (media == MEDIA_VIDEO) {
            // UniqueConnection keeps a repeated openSession() with the same encoder from sending
            // each packet twice.
            connect(encoder, &Encoder::packet, this, &UdpMediaSender::onVideoDataEncoded, Qt::UniqueConnection);
        } else {
            connect(encoder, &Encoder::packet, this, &UdpMediaSender::onAudioDataEncoded, Qt::UniqueConnection);
        }
    }
}

} // namespace sip::media
