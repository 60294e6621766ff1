#pragma once
// The sender of RTP over UDP ("RTP/AVP"): one datagram socket per medium,
// from its own port to the port the offer names.
#include "mediasender.h"

class QUdpSocket;

namespace sip::media {

// One UDP socket toward one remote address and port.
class Session : public QObject
{
    Q_OBJECT
public:
    // Binds to the local address (any when null) and an ephemeral port;
    // throws sip::exception::SocketError when it cannot. A session made for
    // an offer has no destination (a null remote, port 0) until the answer.
    Session(const QHostAddress &local, const QHostAddress &remote, quint16 remotePort, QObject *parent = nullptr);

    // Where the datagrams go from now on.
    void setDestination(const QHostAddress &remote, quint16 remotePort);

    // One datagram to the remote address and port: bytes written, or -1.
    qint64 write(const QByteArray &bytes);
    QHostAddress localAddress() const;
    quint16 localPort() const;
    QHostAddress remoteAddress() const { return m_remote; }
    quint16 remotePort() const { return m_remotePort; }
    QString errorString() const;

private:
    QUdpSocket *m_socket = nullptr;
    QHostAddress m_local;
    QHostAddress m_remote;
    quint16 m_remotePort = 0;
};

class UdpMediaSender : public BaseMediaSender
{
    Q_OBJECT
public:
    UdpMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent = nullptr);

    SessionDescription *prepare(const SIPConnection::Options &options) override;
    // Offers video from a UDP port of its own, which the answer then sends from.
    SessionDescription *offer(const SIPConnection::Options &options) override;
    Session *mediaSession(Media media) const;

public slots:
    void start() override;
    void pause() override;
    void stop() override;
    // While started; video starts at a key frame.
    void send(sip::media::MediaSender::Media media, const QByteArray &data,
              const sip::media::Encoder::EncodeOptions &opts) override;
    void onVideoDataEncoded(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts);
    void onAudioDataEncoded(const QByteArray &data, const sip::media::Encoder::EncodeOptions &opts);

protected:
    // Port 0 leaves nowhere to send to: sip::exception::SocketError. The
    // session of an offer is given its destination (the port the offer
    // named stays the one the media leaves from).
    void openSession(Media media, const QHostAddress &local, const QHostAddress &remote, quint16 port) override;

private:
    void write(Media media, const QByteArray &data);

    Session *m_sessions[MEDIA_MAX] = {};
};

} // namespace sip::media
