#include "mediasender.h"

#include "sipexception.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcMediaEncoder)

namespace sip::media {

namespace {

void registerMediaTypes()
{
    static const int ids[] = {
        qRegisterMetaType<MediaSender::Media>("sip::media::MediaSender::Media"),
        qRegisterMetaType<MediaSender::Error>("sip::media::MediaSender::Error"),
        qRegisterMetaType<SessionDescription *>("SessionDescription*"),
    };
    Q_UNUSED(ids)
}

QByteArray mediaType(MediaSender::Media media)
{
    return media == MediaSender::MEDIA_AUDIO ? QByteArrayLiteral("audio") : QByteArrayLiteral("video");
}

QString endpoint(const QHostAddress &address, quint16 port)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// Binding to "any" picks the family of the peer, so that the socket's own
// address reads as 0.0.0.0 for an IPv4 peer.
QHostAddress bindAddress(const QHostAddress &local, const QHostAddress &remote)
{
    if (!local.isNull()) {
        return local;
    }
    return QHostAddress(remote.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                           : QHostAddress::AnyIPv4);
}

// The GB28181 "y=" line: the SSRC the platform wants on the stream, ten
// decimal digits. Empty when the offer has none or it is not a 32-bit value.
QByteArray offeredSsrc(const SessionDescription &offer, const SessionDescription::Media &medium, quint32 *ssrc)
{
    QByteArray text = medium.otherLines().value('y');
    if (text.isEmpty()) {
        text = offer.otherLines().value('y');
    }
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 10) {
        return QByteArray();
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return QByteArray();
        }
    }
    const qulonglong value = text.toULongLong();
    if (value > 0xFFFFFFFFull) {
        return QByteArray();
    }
    *ssrc = quint32(value);
    return text;
}

// The address a medium of a description is sent to.
QByteArray addressOf(const SessionDescription &description, const SessionDescription::Media &medium)
{
    const QByteArray address = medium.connection().address;
    return address.isEmpty() ? description.connection().address : address;
}

// The direction a medium asks for; empty when it names none.
QByteArray directionOf(const SessionDescription &description, const SessionDescription::Media &medium)
{
    if (medium.attributes().contains("inactive") || description.attributes().contains("inactive")) {
        return QByteArrayLiteral("inactive");
    }
    return medium.direction().toLower();
}

QByteArray setupOf(const SessionDescription::Media &medium)
{
    return medium.attributes().value("setup").value.trimmed().toLower();
}

} // namespace

// --- MediaSender ---------------------------------------------------------

MediaSender::MediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent)
    : QObject(parent), m_remote(remote), m_encoderFactory(encoderFactory)
{
    registerMediaTypes();
}

MediaSender::~MediaSender()
{
    for (Encoder *&encoder : m_encoders) {
        delete encoder;
        encoder = nullptr;
    }
    delete m_local;
    delete m_remote;
}

SessionDescription::Rtpmap MediaSender::mediaRtpmap(Media media) const
{
    return isMedia(media) ? m_rtpmaps[media] : SessionDescription::Rtpmap();
}

Encoder *MediaSender::mediaEncoder(Media media) const
{
    return isMedia(media) ? m_encoders[media] : nullptr;
}

quint32 MediaSender::mediaSsrc(Media media) const
{
    return isMedia(media) ? m_ssrcs[media] : 0;
}

bool MediaSender::keepsMedia(const SessionDescription &offer) const
{
    const SessionDescription *current = m_remote;
    if (!current || offer.mediaCount() != current->mediaCount()) {
        return false;
    }
    const QList<SessionDescription::Media *> before = current->media();
    const QList<SessionDescription::Media *> after = offer.media();
    for (int i = 0; i < before.size(); ++i) {
        const SessionDescription::Media &was = *before[i];
        const SessionDescription::Media &is = *after[i];
        if (was.type() != is.type() || was.protocol().toUpper() != is.protocol().toUpper() ||
            was.port() != is.port() || addressOf(*current, was) != addressOf(offer, is)) {
            return false;
        }
        const QByteArray direction = directionOf(offer, is);
        if ((direction == "sendonly" || direction == "inactive") && direction != directionOf(*current, was)) {
            return false;
        }
    }
    for (Media media : {MEDIA_VIDEO, MEDIA_AUDIO}) {
        if (!m_encoders[media]) {
            continue;
        }
        const SessionDescription::Rtpmap &accepted = m_rtpmaps[media];
        const SessionDescription::Media *was = current->firstMedia(mediaType(media));
        const SessionDescription::Media *is = offer.firstMedia(mediaType(media));
        if (!was || !is || !is->formats().contains(accepted.payloadType) || setupOf(*was) != setupOf(*is)) {
            return false;
        }
        const QList<SessionDescription::Rtpmap> rtpmaps = is->rtpmaps();
        for (const SessionDescription::Rtpmap &rtpmap : rtpmaps) {
            if (rtpmap.payloadType == accepted.payloadType &&
                (rtpmap.encodingName.toUpper() != accepted.encodingName.toUpper() ||
                 rtpmap.clockRate != accepted.clockRate)) {
                return false;
            }
        }
        quint32 ssrc = 0;
        if (offeredSsrc(*current, *was, &ssrc) != offeredSsrc(offer, *is, &ssrc)) {
            return false;
        }
    }
    return true;
}

QByteArray MediaSender::localSessionDescriptionText() const
{
    // RFC 4566 makes "t=" mandatory; the writer leaves "t=0 0" out unless asked.
    return m_local ? m_local->toByteArray(true) : QByteArray();
}

void MediaSender::setLocalSessionDescription(SessionDescription *description)
{
    if (description == m_local) {
        return;
    }
    delete m_local;
    m_local = description;
    emit localSessionDescriptionChanged(description);
}

void MediaSender::setRemoteSessionDescription(SessionDescription *description)
{
    if (description == m_remote) {
        return;
    }
    delete m_remote;
    m_remote = description;
    emit remoteSessionDescriptionChanged(description);
}

void MediaSender::setSendState(int state)
{
    if (state == m_sendState) {
        return;
    }
    m_sendState = state;
    emit sendStateChanged(state);
    switch (state) {
    case StartedState:
        emit started();
        break;
    case PausedState:
        emit paused();
        break;
    case StoppedState:
        emit stopped();
        break;
    default:
        break;
    }
}

void MediaSender::setMediaRtpmap(Media media, const SessionDescription::Rtpmap &rtpmap)
{
    if (isMedia(media)) {
        m_rtpmaps[media] = rtpmap;
    }
}

void MediaSender::setMediaEncoder(Media media, Encoder *encoder)
{
    if (!isMedia(media) || m_encoders[media] == encoder) {
        return;
    }
    delete m_encoders[media];
    m_encoders[media] = encoder;
    if (encoder) {
        // A child follows the sender into its thread.
        encoder->setParent(this);
    }
}

void MediaSender::setMediaSsrc(Media media, quint32 ssrc)
{
    if (isMedia(media)) {
        m_ssrcs[media] = ssrc;
    }
}

void MediaSender::setError(Error err, const QString &errString)
{
    if (err == m_error && errString == m_errorString) {
        return;
    }
    m_error = err;
    m_errorString = errString;
    emit error(err, errString);
}

void MediaSender::setEncoderFactory(RTPEncoderFactory *factory)
{
    if (factory == m_encoderFactory) {
        return;
    }
    m_encoderFactory = factory;
    emit encoderFactoryChanged(factory);
}

// --- RTPEncoderFactory ---------------------------------------------------

RTPEncoderFactory::RTPEncoderFactory(QObject *parent) : QObject(parent) {}

void RTPEncoderFactory::registerEncoder(MediaSender::Media media, const QByteArray &encodingName,
                                        const Creator &creator)
{
    if (media == MediaSender::MEDIA_VIDEO || media == MediaSender::MEDIA_AUDIO) {
        m_creators[media].insert(encodingName.toLower(), creator);
    }
}

Encoder *RTPEncoderFactory::create(MediaSender::Media media, const QByteArray &encodingName) const
{
    return create(media, encodingName, RtpParameters());
}

Encoder *RTPEncoderFactory::create(MediaSender::Media media, const QByteArray &encodingName,
                                   const RtpParameters &rtp) const
{
    if (media != MediaSender::MEDIA_VIDEO && media != MediaSender::MEDIA_AUDIO) {
        return nullptr;
    }
    const auto it = m_creators[media].constFind(encodingName.toLower());
    if (it == m_creators[media].cend() || !it.value()) {
        return nullptr;
    }
    try {
        auto pipeline = std::make_unique<MediaPipelineEncoder>();
        std::unique_ptr<Encoder> payload(it.value()());
        if (payload) {
            RTPEncoder::Parameters parameters;
            parameters.payloadType = payload->outputType();
            parameters.ssrc = rtp.ssrc;
            // Any start is valid RTP; RFC 3550 asks for a random one.
            parameters.sequence = rtp.sequence >= 0 ? quint16(rtp.sequence)
                                                    : quint16(QRandomGenerator::global()->bounded(65536));
            parameters.packetPayloadType = rtp.payloadType;
            auto *packetiser = new RTPEncoder(parameters, pipeline.get());
            payload->setParent(pipeline.get());
            pipeline->addEncoder(payload.release());
            pipeline->addEncoder(packetiser);
        }
        pipeline->link();
        return pipeline.release();
    } catch (const std::exception &e) {
        qCWarning(lcMediaEncoder).noquote() << "RTPEncoderFactory:" << e.what();
        return nullptr;
    }
}

// --- BaseMediaSender -----------------------------------------------------

BaseMediaSender::BaseMediaSender(SessionDescription *remote, RTPEncoderFactory *encoderFactory, QObject *parent)
    : MediaSender(remote, encoderFactory, parent)
{
}

bool BaseMediaSender::acceptsProtocol(const QByteArray &) const
{
    return true;
}

bool BaseMediaSender::matchRemote(const SIPConnection::Options &options)
{
    if (!remoteSessionDescription()) {
        throw sip::exception::NullptrError("UdpMediaSender: remote session description must not be null");
    }
    const auto usable = [this] { return mediaEncoder(MEDIA_VIDEO) || mediaEncoder(MEDIA_AUDIO); };
    if (!m_matched.testAndSetOrdered(0, 1)) {
        if (!usable()) {
            throw sip::exception::UnsupportedError("MediaSender[SessionDescription]: media is not supported");
        }
        return true;
    }
    bool video = false;
    bool audio = false;
    bool videoFailed = false;
    bool audioFailed = false;
    try {
        video = matchVideo(options);
    } catch (const std::exception &e) {
        qCWarning(lcMediaEncoder).noquote() << e.what();
        videoFailed = true;
    }
    try {
        audio = matchAudio(options);
    } catch (const std::exception &e) {
        qCWarning(lcMediaEncoder).noquote() << e.what();
        audioFailed = true;
    }
    if (!video && !audio && !videoFailed && !audioFailed) {
        // The text's spelling is the one callers and logs know.
        throw sip::exception::NotFound("MediaSender[SesssionDescription]: cannot find media");
    }
    // Also when one medium failed and the offer has no other: an answer
    // without media would take a call that can never carry anything.
    if (!usable()) {
        throw sip::exception::UnsupportedError("MediaSender[SessionDescription]: media is not supported");
    }
    return true;
}

bool BaseMediaSender::matchVideo(const SIPConnection::Options &options)
{
    return matchMedia(MEDIA_VIDEO, "video", options);
}

bool BaseMediaSender::matchAudio(const SIPConnection::Options &options)
{
    return matchMedia(MEDIA_AUDIO, "audio", options);
}

bool BaseMediaSender::matchMedia(Media media, const QByteArray &type, const SIPConnection::Options &options)
{
    if (mediaEncoder(media)) {
        return true;
    }
    const SessionDescription *offer = remoteSessionDescription();
    SessionDescription::Media *medium = offer->firstMedia(type);
    if (!medium) {
        return false;
    }
    QByteArray address = medium->connection().address;
    if (address.isEmpty()) {
        address = offer->connection().address;
    }
    if (address.isEmpty()) {
        throw sip::exception::NotFound("MediaSender[SessionDescription]: cannot find media connection");
    }
    QHostAddress remote;
    if (!remote.setAddress(QString::fromLatin1(address))) {
        throw sip::exception::InvalidAddrError("MediaSender[SessionDescription]: remote ip is invalid");
    }
    if (!acceptsProtocol(medium->protocol())) {
        throw sip::exception::UnsupportedError(
            QStringLiteral("MediaSender[SessionDescription]: %1 protocol %2 is not supported")
                .arg(QString::fromLatin1(type), QString::fromLatin1(medium->protocol()))
                .toStdString());
    }
    // A port that is no port makes the medium unusable, like any other
    // fault of the offer; it must never become port 0 and a call that
    // cannot carry anything.
    bool portOk = false;
    const uint port = medium->port().toUInt(&portOk);
    if (!portOk || port > 0xFFFF) {
        throw sip::exception::UnsupportedError(
            QStringLiteral("MediaSender[SessionDescription]: %1 port %2 is out of range")
                .arg(QString::fromLatin1(type), QString::fromLatin1(medium->port()))
                .toStdString());
    }

    RTPEncoderFactory::RtpParameters rtp;
    const QByteArray ssrcText = offeredSsrc(*offer, *medium, &rtp.ssrc);
    RTPEncoderFactory *factory = encoderFactory();
    const QList<SessionDescription::Rtpmap> rtpmaps = medium->rtpmaps();
    for (const SessionDescription::Rtpmap &rtpmap : rtpmaps) {
        bool ok = false;
        const int payloadType = rtpmap.payloadType.toInt(&ok);
        if (!ok || payloadType < 0 || payloadType > 127 || !factory) {
            continue;
        }
        // The packets carry the payload type the answer accepts.
        rtp.payloadType = payloadType;
        Encoder *encoder = factory->create(media, rtpmap.encodingName, rtp);
        if (!encoder) {
            continue;
        }
        QHostAddress local;
        if (!options.localAddress.isEmpty() && !local.setAddress(QString::fromLatin1(options.localAddress))) {
            local.clear();
        }
        setMediaEncoder(media, encoder);
        setMediaRtpmap(media, rtpmap);
        setMediaSsrc(media, rtp.ssrc);
        m_ssrcTexts[media] = ssrcText;
        try {
            openSession(media, local, remote, quint16(port));
        } catch (...) {
            // Leave no half-accepted medium behind for the answer.
            setMediaEncoder(media, nullptr);
            setMediaRtpmap(media, SessionDescription::Rtpmap());
            m_ssrcTexts[media].clear();
            throw;
        }
        return true;
    }
    throw sip::exception::UnsupportedError("MediaSender[SessionDescription]: cannot find " + type.toStdString() +
                                           " encoder");
}

SessionDescription *BaseMediaSender::buildAnswer(const SIPConnection::Options &options,
                                                 const MediaDescriber &describe)
{
    auto answer = std::make_unique<SessionDescription>();
    answer->setVersion(0);
    QHostAddress local;
    for (Media media : {MEDIA_VIDEO, MEDIA_AUDIO}) {
        const SessionDescription::Rtpmap rtpmap = mediaRtpmap(media);
        if (rtpmap.payloadType.isEmpty()) {
            continue;
        }
        auto section = std::make_unique<SessionDescription::Media>();
        section->setType(mediaType(media));
        section->setProtocol("RTP/AVP");
        section->setDirection("sendonly");
        section->addRtpmap(rtpmap);
        const QHostAddress address = describe(media, section.get());
        if (!address.isNull()) {
            local = address;
        }
        if (!m_ssrcTexts[media].isEmpty()) {
            section->setOtherLine('y', m_ssrcTexts[media]);
        }
        answer->addMedia(std::move(section));
    }
    QHostAddress configured;
    if (!options.localAddress.isEmpty() && configured.setAddress(QString::fromLatin1(options.localAddress))) {
        local = configured;
    }
    const bool ip6 = local.protocol() == QAbstractSocket::IPv6Protocol;
    const QByteArray localText = local.isNull() ? QByteArrayLiteral("0.0.0.0") : local.toString().toLatin1();

    const SessionDescription *offer = remoteSessionDescription();
    SessionDescription::Origin origin;
    origin.userName = options.sipUser();
    origin.sessionId = offer->origin().sessionId;
    origin.sessionVersion = offer->origin().sessionVersion;
    origin.netType = "IN";
    origin.addressType = ip6 ? "IP6" : "IP4";
    origin.address = localText;
    answer->setOrigin(origin);
    answer->setSessionName(offer->sessionName());

    SessionDescription::Connection connection;
    connection.netType = "IN";
    connection.address = localText;
    connection.setAddressType(ip6 ? "IP6" : "IP4");
    answer->setConnection(connection);
    return answer.release();
}

bool BaseMediaSender::passesKeyFrameGate(Media media, bool keyFrame, bool deliverable)
{
    if (!deliverable) {
        m_waitKeyFrame[media] = true;
        return false;
    }
    // Audio and unencoded data carry no references to wait for.
    if (m_waitKeyFrame[media] && media == MEDIA_VIDEO && mediaEncoder(media) && !keyFrame) {
        return false;
    }
    m_waitKeyFrame[media] = false;
    return true;
}

// --- Session -------------------------------------------------------------

Session::Session(const QHostAddress &local, const QHostAddress &remote, quint16 remotePort, QObject *parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_local(local), m_remote(remote), m_remotePort(remotePort)
{
    if (!m_socket->bind(bindAddress(local, remote), 0)) {
        throw sip::exception::SocketError("UdpMediaSender: unable to bind udp socket:" +
                                          m_socket->errorString().toLatin1().toStdString());
    }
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
        section->setPort(QByteArray::number(session ? session->localPort() : 0));
        return session ? session->localAddress() : QHostAddress();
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
    if (port == 0) {
        throw sip::exception::SocketError("UdpMediaSender: the offer names no port to send to");
    }
    auto *session = new Session(local, remote, port, this);
    if (m_sessions[media]) {
        m_sessions[media]->deleteLater();
    }
    m_sessions[media] = session;
    if (Encoder *encoder = mediaEncoder(media)) {
        if (media == MEDIA_VIDEO) {
            connect(encoder, &Encoder::packet, this, &UdpMediaSender::onVideoDataEncoded, Qt::UniqueConnection);
        } else {
            connect(encoder, &Encoder::packet, this, &UdpMediaSender::onAudioDataEncoded, Qt::UniqueConnection);
        }
    }
}

// --- TcpSession ----------------------------------------------------------

TcpSession::TcpSession(Role role, const QHostAddress &local, const QHostAddress &remote, quint16 remotePort,
                       int connectTimeout, QObject *parent)
    : QObject(parent), m_role(role), m_remote(remote), m_remotePort(remotePort)
{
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
    watch(socket);
    m_state = ConnectingState;
    m_connectTimer->start(connectTimeout);
    socket->connectToHost(remote, remotePort);
}

TcpSession::~TcpSession()
{
    if (m_socket) {
        m_socket->disconnect(this);
    }
}

void TcpSession::onNewConnection()
{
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
    const TcpSession::Role role =
        setup == "passive" || setup == "actpass" ? TcpSession::ActiveRole : TcpSession::PassiveRole;
    auto *session = new TcpSession(role, local, remote, port, m_connectTimeout, this);
    if (m_sessions[media]) {
        m_sessions[media]->deleteLater();
    }
    m_sessions[media] = session;
    connect(session, &TcpSession::failed, this,
            [this, media, session](const QString &reason) { onSessionFailed(media, session, reason); });
    if (Encoder *encoder = mediaEncoder(media)) {
        if (media == MEDIA_VIDEO) {
            connect(encoder, &Encoder::packet, this, &TcpMediaSender::onVideoDataEncoded, Qt::UniqueConnection);
        } else {
            connect(encoder, &Encoder::packet, this, &TcpMediaSender::onAudioDataEncoded, Qt::UniqueConnection);
        }
    }
}

void TcpMediaSender::onSessionFailed(Media media, TcpSession *session, const QString &reason)
{
    if (m_sessions[media] != session) {
        return; // a replaced session
    }
    m_failed = true;
    setError(NetworkError, QStringLiteral("TcpMediaSender: ") + reason);
    setSendState(StoppedState);
}

// --- MediaSenderFactory --------------------------------------------------

MediaSenderFactory::MediaSenderFactory(QObject *parent) : QObject(parent) {}

MediaSenderFactory::MediaSenderType MediaSenderFactory::senderTypeFor(const SessionDescription &offer)
{
    const SessionDescription::Media *video = offer.videoMedia();
    if (video && video->protocol().toUpper().contains("TCP")) {
        return TCP_RTP_VIDEO_SENDER;
    }
    return UDP_RTP_VIDEO_SENDER;
}

MediaSender *MediaSenderFactory::createStandard(MediaSenderType type, SessionDescription *remote,
                                                RTPEncoderFactory *encoderFactory, QObject *parent)
{
    switch (type) {
    case UDP_RTP_VIDEO_SENDER:
        return new UdpMediaSender(remote, encoderFactory, parent);
    case TCP_RTP_VIDEO_SENDER:
        return new TcpMediaSender(remote, encoderFactory, parent);
    default:
        return nullptr;
    }
}

} // namespace sip::media
