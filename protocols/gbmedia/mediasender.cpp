#include "mediasender.h"

#include "mediasender_p.h"
#include "sipexception.h"
#include "tcpmediasender.h"
#include "udpmediasender.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <utility>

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
        if (!sameDestination(*current, *before[i], offer, *after[i])) {
            return false;
        }
    }
    for (Media media : {MEDIA_VIDEO, MEDIA_AUDIO}) {
        if (m_encoders[media] && !keepsServed(media, offer, false)) {
            return false;
        }
    }
    return true;
}

bool MediaSender::answerKeepsMedia(const SessionDescription &answer) const
{
    if (!m_remote) {
        return false;
    }
    for (Media media : {MEDIA_VIDEO, MEDIA_AUDIO}) {
        if (!m_encoders[media]) {
            continue;
        }
        const SessionDescription::Media *was = m_remote->firstMedia(mediaType(media));
        const SessionDescription::Media *is = answer.firstMedia(mediaType(media));
        if (!was || !is || !sameDestination(*m_remote, *was, answer, *is) ||
            !keepsServed(media, answer, true)) {
            return false;
        }
    }
    return true;
}

bool MediaSender::sameDestination(const SessionDescription &before, const SessionDescription::Media &was,
                                  const SessionDescription &after, const SessionDescription::Media &is)
{
    if (was.type() != is.type() || was.protocol().toUpper() != is.protocol().toUpper() ||
        was.port() != is.port() || addressOf(before, was) != addressOf(after, is)) {
        return false;
    }
    const QByteArray direction = directionOf(after, is);
    return !((direction == "sendonly" || direction == "inactive") && direction != directionOf(before, was));
}

bool MediaSender::keepsServed(Media media, const SessionDescription &description, bool answer) const
{
    const SessionDescription::Rtpmap &accepted = m_rtpmaps[media];
    const SessionDescription::Media *was = m_remote->firstMedia(mediaType(media));
    const SessionDescription::Media *is = description.firstMedia(mediaType(media));
    if (!was || !is || !is->formats().contains(accepted.payloadType)) {
        return false;
    }
    // An answer may leave out what it does not change.
    if (setupOf(*was) != setupOf(*is) && !(answer && setupOf(*is).isEmpty())) {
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
    const QByteArray ssrcWas = offeredSsrc(*m_remote, *was, &ssrc);
    const QByteArray ssrcIs = offeredSsrc(description, *is, &ssrc);
    return ssrcWas == ssrcIs || (answer && ssrcIs.isEmpty());
}

SessionDescription *MediaSender::offer(const SIPConnection::Options &)
{
    throw sip::exception::UnsupportedError("MediaSender: this sender makes no offer");
}

void MediaSender::takeAnswer(SessionDescription *answer, const SIPConnection::Options &)
{
    delete answer;
    throw sip::exception::UnsupportedError("MediaSender: this sender made no offer");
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
        if (!m_creators[media].contains(encodingName.toLower())) {
            m_names[media].append(encodingName);
        }
        m_creators[media].insert(encodingName.toLower(), creator);
    }
}

QList<QByteArray> RTPEncoderFactory::encodingNames(MediaSender::Media media) const
{
    if (media != MediaSender::MEDIA_VIDEO && media != MediaSender::MEDIA_AUDIO) {
        return {};
    }
    QList<QByteArray> names;
    for (const QByteArray &name : m_names[media]) {
        if (m_creators[media].value(name.toLower())) {
            names.append(name);
        }
    }
    return names;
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
    // An offer without "y=" gets the SSRC of this side's choosing, said in
    // the answer: a platform matches streams by it.
    return acceptMedium(media, *offer, *medium, medium->rtpmaps(), options, drawSsrc(options));
}

QByteArray BaseMediaSender::drawSsrc(const SIPConnection::Options &options)
{
    // GB/T 28181's SSRC, ten decimal digits:
    //
    //   1      0: a live stream (1 would be playback; the device plays live only)
    //   2-6    digits 4-8 of the SIP domain ID: the platform's ID (its first
    //          ten digits are the domain's); where that is no GB28181 code
    //          (not all digits, or shorter than 8), the device's own, which
    //          names the same centre in its first eight; neither: 00000
    //   7-10   the stream's own number, 0001-9999
    const auto domainDigits = [](const QByteArray &id) {
        const bool code = id.size() >= 8 &&
                          std::all_of(id.cbegin(), id.cend(), [](char c) { return c >= '0' && c <= '9'; });
        return code ? id.mid(3, 5) : QByteArray();
    };
    QByteArray domain = domainDigits(options.serverId);
    if (domain.isEmpty()) {
        domain = domainDigits(options.sipUser());
    }
    if (domain.isEmpty()) {
        domain = QByteArrayLiteral("00000");
    }
    // Random, yet no two of 9,999 streams drawn in a row alike (a platform
    // tells the device's calls apart by it): a walk through 1..9999 from a
    // random place by a random step prime to 9999.
    static const std::pair<quint32, quint32> walk = [] {
        QRandomGenerator *random = QRandomGenerator::global();
        quint32 step = 1;
        do {
            step = random->bounded(1u, 9999u);
        } while (std::gcd(step, 9999u) != 1);
        return std::pair<quint32, quint32>{random->bounded(9999u), step};
    }();
    static std::atomic<quint32> drawn{0};
    const quint64 place = (walk.first + quint64(drawn.fetch_add(1)) * walk.second) % 9999;
    return '0' + domain + QByteArray::number(place + 1).rightJustified(4, '0');
}

bool BaseMediaSender::acceptMedium(Media media, const SessionDescription &description,
                                   const SessionDescription::Media &medium,
                                   const QList<SessionDescription::Rtpmap> &rtpmaps,
                                   const SIPConnection::Options &options, const QByteArray &ownSsrc)
{
    const QByteArray type = mediaType(media);
    const QByteArray address = addressOf(description, medium);
    if (address.isEmpty()) {
        throw sip::exception::NotFound("MediaSender[SessionDescription]: cannot find media connection");
    }
    QHostAddress remote;
    if (!remote.setAddress(QString::fromLatin1(address))) {
        throw sip::exception::InvalidAddrError("MediaSender[SessionDescription]: remote ip is invalid");
    }
    if (!acceptsProtocol(medium.protocol())) {
        throw sip::exception::UnsupportedError(
            QStringLiteral("MediaSender[SessionDescription]: %1 protocol %2 is not supported")
                .arg(QString::fromLatin1(type), QString::fromLatin1(medium.protocol()))
                .toStdString());
    }
    // A port that is no port makes the medium unusable, like any other
    // fault of the offer; it must never become port 0 and a call that
    // cannot carry anything.
    bool portOk = false;
    const uint port = medium.port().toUInt(&portOk);
    if (!portOk || port > 0xFFFF) {
        throw sip::exception::UnsupportedError(
            QStringLiteral("MediaSender[SessionDescription]: %1 port %2 is out of range")
                .arg(QString::fromLatin1(type), QString::fromLatin1(medium.port()))
                .toStdString());
    }

    RTPEncoderFactory::RtpParameters rtp;
    QByteArray ssrcText = offeredSsrc(description, medium, &rtp.ssrc);
    if (ssrcText.isEmpty() && !ownSsrc.isEmpty()) {
        rtp.ssrc = quint32(ownSsrc.toULongLong());
        ssrcText = ownSsrc;
    }
    RTPEncoderFactory *factory = encoderFactory();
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
    const SessionDescription *offer = remoteSessionDescription();
    describeSession(answer.get(), options, local, offer->origin(), offer->sessionName());
    return answer.release();
}

void BaseMediaSender::describeSession(SessionDescription *description, const SIPConnection::Options &options,
                                      QHostAddress local, SessionDescription::Origin origin,
                                      const QByteArray &sessionName)
{
    QHostAddress configured;
    if (!options.localAddress.isEmpty() && configured.setAddress(QString::fromLatin1(options.localAddress))) {
        local = configured;
    }
    const bool ip6 = local.protocol() == QAbstractSocket::IPv6Protocol;
    const QByteArray localText = local.isNull() ? QByteArrayLiteral("0.0.0.0") : local.toString().toLatin1();

    description->setVersion(0);
    // The session id and version are the offer's (an answer) or the
    // caller's own (an offer); the rest is this side's.
    origin.userName = options.sipUser();
    origin.netType = "IN";
    origin.addressType = ip6 ? "IP6" : "IP4";
    origin.address = localText;
    description->setOrigin(origin);
    description->setSessionName(sessionName);

    SessionDescription::Connection connection;
    connection.netType = "IN";
    connection.address = localText;
    connection.setAddressType(ip6 ? "IP6" : "IP4");
    description->setConnection(connection);
}

SessionDescription *BaseMediaSender::buildOffer(const SIPConnection::Options &options,
                                                const MediaDescriber &describe)
{
    const RTPEncoderFactory *factory = encoderFactory();
    const QList<QByteArray> names = factory ? factory->encodingNames(MEDIA_VIDEO) : QList<QByteArray>();
    if (names.isEmpty()) {
        throw sip::exception::UnsupportedError("MediaSender[SessionDescription]: no video encoding to offer");
    }
    auto offer = std::make_unique<SessionDescription>();
    auto section = std::make_unique<SessionDescription::Media>();
    section->setType(mediaType(MEDIA_VIDEO));
    section->setProtocol("RTP/AVP");
    section->setDirection("sendonly");
    QList<SessionDescription::Rtpmap> offered;
    // Dynamic payload types (RFC 3551): 96 to 127.
    for (int i = 0; i < names.size() && 96 + i <= 127; ++i) {
        const SessionDescription::Rtpmap rtpmap{QByteArray::number(96 + i), names[i], 90000};
        section->addRtpmap(rtpmap);
        offered.append(rtpmap);
    }
    const QHostAddress local = describe(MEDIA_VIDEO, section.get());
    // The SSRC the stream carries unless the answer names another: a
    // platform that matches streams by "y=" finds this one.
    m_offeredSsrcs[MEDIA_VIDEO] = drawSsrc(options);
    section->setOtherLine('y', m_offeredSsrcs[MEDIA_VIDEO]);
    offer->addMedia(std::move(section));
    m_offered[MEDIA_VIDEO] = offered;
    // RFC 4566 5.2: a number unique to this session; the version counts its changes.
    SessionDescription::Origin origin;
    origin.sessionId = QByteArray::number(QRandomGenerator::global()->generate64() >> 24);
    origin.sessionVersion = origin.sessionId;
    describeSession(offer.get(), options, local, origin, QByteArrayLiteral("Play"));
    return offer.release();
}

void BaseMediaSender::takeAnswer(SessionDescription *answer, const SIPConnection::Options &options)
{
    std::unique_ptr<SessionDescription> owned(answer);
    if (!owned) {
        throw sip::exception::NullptrError("MediaSender: no answer");
    }
    if (m_offered[MEDIA_VIDEO].isEmpty() && m_offered[MEDIA_AUDIO].isEmpty()) {
        throw sip::exception::UnsupportedError("MediaSender: this sender made no offer");
    }
    // The answer is what later offers of the call are held against.
    setRemoteSessionDescription(owned.release());
    const SessionDescription &taken = *remoteSessionDescription();
    bool served = false;
    for (Media media : {MEDIA_VIDEO, MEDIA_AUDIO}) {
        const SessionDescription::Media *medium = taken.firstMedia(mediaType(media));
        if (m_offered[media].isEmpty() || !medium || mediaEncoder(media)) {
            continue;
        }
        // RFC 3264 6.1: the answer names payload types of the offer; one
        // it maps to another encoding is not the one offered.
        QList<SessionDescription::Rtpmap> accepted;
        const QList<SessionDescription::Rtpmap> restated = medium->rtpmaps();
        for (const QByteArray &format : medium->formats()) {
            for (const SessionDescription::Rtpmap &offered : qAsConst(m_offered[media])) {
                const bool sameEncoding =
                    std::all_of(restated.cbegin(), restated.cend(), [&](const SessionDescription::Rtpmap &r) {
                        return r.payloadType != offered.payloadType ||
                               r.encodingName.toUpper() == offered.encodingName.toUpper();
                    });
                if (offered.payloadType == format && sameEncoding) {
                    accepted.append(offered);
                }
            }
        }
        try {
            if (accepted.isEmpty()) {
                throw sip::exception::UnsupportedError(
                    "MediaSender[SessionDescription]: the answer takes no " + mediaType(media).toStdString() +
                    " format of the offer");
            }
            served = acceptMedium(media, taken, *medium, accepted, options, m_offeredSsrcs[media]) || served;
        } catch (const std::exception &e) {
            qCWarning(lcMediaEncoder).noquote() << e.what();
        }
    }
    if (!served) {
        throw sip::exception::UnsupportedError(
            "MediaSender[SessionDescription]: the answer takes no medium of the offer");
    }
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
