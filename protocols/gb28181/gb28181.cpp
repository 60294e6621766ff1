#include "gb28181.h"

#include "SipLayer.h"
#include "gb28181logging.h"
#include "manscdpcommands.h"
#include "manscdpparser.h"
#include "mediasender.h"
#include "sdpparser.h"
#include "sessiondescription.h"
#include "sipexception.h"

#include <QBuffer>
#include <QMetaEnum>
#include <QTimer>

#include <osipparser2/osip_parser.h>

#include <memory>

namespace {

QString callIdOf(const siplayer::Event *event)
{
    return event && event->request ? QString::fromStdString(siplayer::callIdOf(event->request.get()))
                                   : QString();
}

// The first body of a request as bytes; false (with `why` set) when it has
// none or it cannot be read.
bool bodyOf(osip_message_t *request, QByteArray *body, const char **why)
{
    osip_body_t *part = nullptr;
    if (osip_message_get_body(request, 0, &part) < 0 || !part) {
        *why = "failed to get body from";
        return false;
    }
    char *text = nullptr;
    size_t length = 0;
    if (osip_body_to_str(part, &text, &length) != 0 || !text) {
        *why = "cannot get body from";
        return false;
    }
    *body = QByteArray(text, int(length));
    osip_free(text);
    return true;
}

// An SDP offer; false, with the parser's reason logged, when it is none.
bool parseOffer(const QByteArray &body, SessionDescription *offer)
{
    try {
        SdpLexer lexer(body.constData(), body.size());
        parseSessionDescription(lexer, *offer, SdpParseOptions());
    } catch (const std::exception &e) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181[SessionDescipritonParser]: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

bool hasContentType(const osip_message_t *request, const char *type, const char *subtype)
{
    const osip_content_type_t *t = request->content_type;
    return t && t->type && t->subtype && qstricmp(t->type, type) == 0 && qstricmp(t->subtype, subtype) == 0;
}

bool isManscdp(const osip_message_t *request)
{
    return hasContentType(request, "Application", "MANSCDP+xml");
}

// A body of a type named but other than SDP (RFC 3261 8.2.3: 415). A body
// without a Content-Type is read as SDP, as before.
bool offersOtherThanSdp(const osip_message_t *request)
{
    return request->content_type && !hasContentType(request, "application", "sdp");
}

// What each kind of request may carry, for the Accept of a 415 (RFC 3261 8.2.3).
const QByteArray kManscdp = QByteArrayLiteral("Application/MANSCDP+xml");
const QByteArray kMansrtsp = QByteArrayLiteral("Application/MANSRTSP");
const QByteArray kSdp = QByteArrayLiteral("application/sdp");

// Why a re-INVITE is refused: the media senders cannot follow a change.
const QString kMediaCannotChange = QStringLiteral("the media of a call cannot change");

// What a live stream makes of a GB28181 playback control (MANSRTSP, an
// RTSP-like request in an INFO body):
//
//   PLAY MANSRTSP/1.0      <- PLAY, PAUSE, TEARDOWN (some send RTSP/1.0)
//   CSeq: 2
//   Scale: 1.0             <- speed; absent: 1
//   Range: npt=now-        <- where to play from; absent: now
//
// 200 when it asks for what the stream does anyway (PLAY, now, at normal
// speed), 501 for what a live stream cannot do (pause, seek, another
// speed, an end), 400 when it is no RTSP request.
int liveAnswerTo(const QByteArray &body)
{
    const QList<QByteArray> lines = body.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 2 ||
        !(requestLine[1].startsWith("MANSRTSP/") || requestLine[1].startsWith("RTSP/")))
        return 400;
    bool normalSpeed = true;
    bool fromNow = true;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed().toLower();
        bool ok = false;
        if (name == "scale")
            normalSpeed = value.toDouble(&ok) == 1.0 && ok;
        else if (name == "range")
            fromNow = value == "npt=now-";
    }
    return requestLine[0] == "PLAY" && normalSpeed && fromNow ? 200 : 501;
}

// A sender of the type from the agent's factory (none without a factory);
// its absence is logged.
sip::media::MediaSender *createSender(sip::media::MediaSenderFactory *factory,
                                      sip::media::MediaSenderFactory::MediaSenderType type,
                                      const QByteArray &user, SessionDescription *offer,
                                      sip::media::RTPEncoderFactory *encoders)
{
    using sip::media::MediaSenderFactory;
    sip::media::MediaSender *sender =
        factory ? factory->create(type, user, offer, encoders, nullptr) : nullptr;
    if (!sender) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: cannot create media sender, type: %1")
                   .arg(QLatin1String(
                       QMetaEnum::fromType<MediaSenderFactory::MediaSenderType>().valueToKey(type)));
    }
    return sender;
}

} // namespace

GB28181::GB28181(QObject *parent) : SIPConnection(parent)
{
    // After the connection's own handler (made in its constructor).
    connect(this, &SIPConnection::connectionStateChanged, this, &GB28181::onConnectionStateChanged);
}

GB28181::~GB28181()
{
    for (sip::media::MediaSender *sender : qAsConst(m_senders)) {
        sender->stop();
        sender->deleteLater();
    }
    m_senders.clear();
}

void GB28181::addCommandHandler(const CommandKey &key, const CommandHandler &handler)
{
    if (handler)
        m_handlers[key].append(handler);
}

// ---- keep-alive ----

void GB28181::onConnectionStateChanged(int connectionState)
{
    if (connectionState != RegisteredState) {
        if (m_heartbeatTimer && m_heartbeatTimer->isActive())
            m_heartbeatTimer->stop();
        return;
    }
    m_lossTick = 0;
    sendKeepalive();
    if (!m_heartbeatTimer) {
        m_heartbeatTimer = new QTimer(this);
        connect(m_heartbeatTimer, &QTimer::timeout, this, &GB28181::sendKeepalive);
    }
    // With no loss limit only the first keep-alive goes out.
    if (options().keepaliveLossLimit > 0)
        m_heartbeatTimer->start(options().keepaliveInterval);
}

void GB28181::sendKeepalive()
{
    KeepaliveNotify keepalive(QString::fromLatin1(options().sipUser()), true, nextSN());
    SIPMessageRequest message{"MESSAGE", {}, {}};
    writeCommandToRequest(message, &keepalive);
    auto *route = SIPRouteFunc::create(
        [this](SIPRoute *, const SIPMessage &answer) {
            if (answer.error.code == 0) {
                m_lossTick = 0;
                m_registeredAgain = false;
                return;
            }
            // Broadcasts on leaving the registration (also from the
            // connection's destructor) are no lost keep-alive.
            if (answer.error.code == NotRegisteredError || answer.error.code == DisconnectedError ||
                connectionState() != RegisteredState)
                return;
            // 403 or 404: the platform no longer knows the device (it
            // restarted, or dropped the registration). Register again at
            // once, on the same socket, instead of waiting for lost
            // keep-alives; once per run of refusals, so that a platform
            // that refuses keep-alives of a registered device is counted
            // down as before, not registered with in a loop.
            const int status = answer.event ? answer.event->statusCode : 0;
            if ((status == 403 || status == 404) && !m_registeredAgain) {
                qCWarning(lcGB28181).noquote()
                    << QStringLiteral("GB28181: heartbeat refused with %1, registering again").arg(status);
                m_registeredAgain = true;
                m_lossTick = 0;
                setConnectionState(ConnectedState);
                return;
            }
            ++m_lossTick;
            qCWarning(lcGB28181).noquote()
                << QStringLiteral("GB28181: heartbeat not ack, loss tick: %1").arg(m_lossTick);
            const int limit = options().keepaliveLossLimit;
            if (limit > 0 && m_lossTick >= limit) {
                qCWarning(lcGB28181) << "GB28181: heartbeat loss tick too many, maybe server is offline";
                if (m_heartbeatTimer)
                    m_heartbeatTimer->stop();
                m_lossTick = 0;
                setConnectionState(UnregisteredState);
            }
        },
        this);
    // One route per keep-alive: it goes once it has its answer.
    route->setOptions(SIOptionHandleRoute::DeleteAfterFinal);
    request(message, route);
}

// ---- MESSAGE ----

void GB28181::answerMessageStatus(Event *event, int status, const SIPHeaderList &headers)
{
    SIPMessageAnswer answer;
    answer.setTransaction(event->tid);
    answer.statusCode = status;
    answer.headers = headers;
    const int result = answerMessage(answer);
    if (result != 0)
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: send message answer failed, error code: %1").arg(result);
}

void GB28181::onMessage(Event *event)
{
    if (!event || !event->request)
        return;
    if (!isManscdp(event->request.get())) {
        onOtherMessage(event);
        return;
    }
    std::unique_ptr<Command> command;
    QByteArray body;
    const char *why = nullptr;
    if (m_commandParser && bodyOf(event->request.get(), &body, &why) && !body.isEmpty()) {
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        command.reset(m_commandParser->parse(&buffer));
    }
    if (!command) {
        qCWarning(lcGB28181)
            << "GB28181: cannot parse message to command, maybe forgot to register or not supported?";
        answerMessageStatus(event, 501);
        return;
    }
    const auto handlers = m_handlers.constFind(CommandKey(command->category(), command->cmdType()));
    if (handlers == m_handlers.constEnd() || handlers->isEmpty()) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral(
                   "GB28181: cannot process command (name: %1, type: %2), maybe forgot to register or "
                   "not supported?")
                   .arg(command->cmdType(), command->category());
        // Every request gets a final answer; nobody here implements it.
        answerMessageStatus(event, 501);
        return;
    }
    // A copy: a handler may add handlers.
    const QList<CommandHandler> calls = *handlers;
    for (const CommandHandler &handler : calls)
        handler(this, event, command.get());
}

void GB28181::onOtherMessage(Event *event)
{
    if (MSG_IS_INFO(event->request.get())) {
        onInfo(event);
        return;
    }
    // Not MANSCDP: nothing here reads it, and the platform should not wait
    // for an answer that never comes.
    answerMessageStatus(event, 415, {{"Accept", kManscdp}});
}

// INFO belongs to a call (RFC 2976): none -> 481; no body -> 200; a
// MANSRTSP playback control -> what the live stream makes of it; any
// other body -> 415.
void GB28181::onInfo(Event *event)
{
    const QString callId = callIdOf(event);
    if (!m_senders.contains(callId)) {
        answerMessageStatus(event, 481);
        return;
    }
    QByteArray body;
    const char *why = nullptr;
    if (!bodyOf(event->request.get(), &body, &why) || body.isEmpty()) {
        answerMessageStatus(event, 200);
        return;
    }
    if (!hasContentType(event->request.get(), "Application", "MANSRTSP")) {
        answerMessageStatus(event, 415, {{"Accept", kMansrtsp}});
        return;
    }
    const int status = liveAnswerTo(body);
    const QString control = QString::fromLatin1(body.simplified().left(200));
    if (status == 501)
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: call-id %1 asks for what a live stream cannot do: %2")
                   .arg(callId, control);
    else if (status != 200)
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: call-id %1 sent a playback control that is no request: %2")
                   .arg(callId, control);
    answerMessageStatus(event, status);
}

// ---- calls ----

void GB28181::onCallEvent(Event *event, const CallEventType &type)
{
    if (!event)
        return;
    switch (type) {
    case CallInviteType:
        onCallInvite(event);
        break;
    case CallAckType:
        onCallAck(event);
        break;
    case CallCloseType:
        onCallClosed(event);
        break;
    case CallCancelledType:
        onCallCancelled(event);
        break;
    case CallReleaseType:
        onCallReleased(event);
        break;
    }
}

void GB28181::rejectCall(Event *event, int status, const SIPHeaderList &headers)
{
    SIPCallAnswer answer;
    answer.setTransaction(event->tid);
    answer.statusCode = status;
    answer.headers = headers;
    if (answerCall(answer) != 0)
        qCWarning(lcGB28181) << "GB28181: failed to send call invite to media server";
}

void GB28181::onCallInvite(Event *event)
{
    using sip::media::MediaSender;
    using sip::media::MediaSenderFactory;
    if (!event->request)
        return;
    QByteArray body;
    const char *why = nullptr;
    // No offer (RFC 3261 13.2.1): the device offers in the 200, and the
    // answer comes in the ACK.
    if (!bodyOf(event->request.get(), &body, &why) || body.trimmed().isEmpty()) {
        offerInAnswer(event);
        return;
    }
    if (offersOtherThanSdp(event->request.get())) {
        qCWarning(lcGB28181) << "GB28181: the offer of an invite message is no session description";
        rejectCall(event, 415, {{"Accept", kSdp}});
        return;
    }
    auto offer = std::make_unique<SessionDescription>();
    if (!parseOffer(body, offer.get())) {
        rejectCall(event, 400);
        return;
    }

    MediaSender *sender = createSender(m_senderFactory, MediaSenderFactory::senderTypeFor(*offer),
                                       options().sipUser(), offer.get(), m_encoderFactory);
    if (!sender) {
        rejectCall(event, 400);
        return;
    }
    offer.release(); // the sender's now

    SessionDescription *answerSdp = nullptr;
    int refusal = 0;
    // A 488 says why in a Warning (RFC 3261 21.4.26, 20.43).
    int warningCode = 399;
    QString refusedWhy = QStringLiteral("no medium of the offer can be served");
    try {
        answerSdp = sender->prepare(options());
    } catch (const sip::exception::UnsupportedError &e) {
        refusedWhy = QString::fromUtf8(e.what());
        qCWarning(lcGB28181).noquote() << QStringLiteral("GB28181: %1").arg(refusedWhy);
        refusal = 488; // understood, but no medium in it can be served
    } catch (const sip::exception::NotFound &e) {
        refusedWhy = QString::fromUtf8(e.what());
        qCWarning(lcGB28181).noquote() << QStringLiteral("GB28181: %1").arg(refusedWhy);
        refusal = 488;
        warningCode = 304; // media type not available
    } catch (const std::exception &e) {
        qCWarning(lcGB28181).noquote() << QStringLiteral("GB28181: %1").arg(QString::fromUtf8(e.what()));
        refusal = 400;
    }
    if (!answerSdp && !refusal)
        refusal = 488;
    if (refusal) {
        sender->deleteLater();
        rejectCall(event, refusal,
                   refusal == 488 ? SIPHeaderList{{"Warning", warningValue(warningCode, refusedWhy)}}
                                  : SIPHeaderList());
        return;
    }
    sender->setLocalSessionDescription(answerSdp);
    answerWithSender(event, sender);
}

bool GB28181::answerWithSender(Event *event, sip::media::MediaSender *sender)
{
    SIPCallAnswer answer;
    answer.setTransaction(event->tid);
    answer.statusCode = 200;
    answer.body = sender->localSessionDescriptionText();
    answer.contentType = QString::fromLatin1(SessionDescription::contentType());
    if (answerCall(answer) != 0) {
        qCWarning(lcGB28181) << "GB28181: failed to send sdp to media server";
        sender->deleteLater();
        return false;
    }
    const QString callId = callIdOf(event);
    // A second INVITE of the same Call-ID replaces the first call's sender.
    dropSender(callId);
    m_senders.insert(callId, sender);
    return true;
}

void GB28181::offerInAnswer(Event *event)
{
    sip::media::MediaSender *sender =
        createSender(m_senderFactory, sip::media::MediaSenderFactory::UDP_RTP_VIDEO_SENDER,
                     options().sipUser(), nullptr, m_encoderFactory);
    if (!sender) {
        rejectCall(event, 500, {{"Warning", warningValue(399, QStringLiteral("no media can be offered"))}});
        return;
    }
    SessionDescription *offer = nullptr;
    try {
        offer = sender->offer(options());
    } catch (const std::exception &e) {
        const QString why = QString::fromUtf8(e.what());
        qCWarning(lcGB28181).noquote() << QStringLiteral("GB28181: %1").arg(why);
        sender->deleteLater();
        // RFC 3261 21.4.26 is for offers; with none to refuse, the device
        // says it cannot serve the call.
        rejectCall(event, 500, {{"Warning", warningValue(399, why)}});
        return;
    }
    sender->setLocalSessionDescription(offer);
    if (answerWithSender(event, sender)) {
        m_offerInAnswer.insert(callIdOf(event));
    }
}

void GB28181::onOtherEvent(Event *event)
{
    if (event->type == siplayer::EventType::CallReinvite) {
        onCallReinvite(event);
        return;
    }
    SIPConnection::onOtherEvent(event);
}

// A re-INVITE that keeps the media is answered with the answer already
// given, unchanged (RFC 3264 8); one that asks for other media, which the
// sender cannot follow, is refused with 488, and the call goes on as it
// was. A re-INVITE without an offer (a session refresh) gets that answer
// as the offer of the 200, and the platform's answer comes in the ACK.
void GB28181::onCallReinvite(Event *event)
{
    const QString callId = callIdOf(event);
    sip::media::MediaSender *sender = m_senders.value(callId);
    if (!sender || sender->localSessionDescriptionText().isEmpty()) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: re-INVITE of call-id %1, which has no media sender").arg(callId);
        rejectCall(event, 488,
                   {{"Warning", warningValue(399, QStringLiteral("the call has no media to send"))}});
        return;
    }
    QByteArray body;
    const char *why = nullptr;
    const bool offered = bodyOf(event->request.get(), &body, &why) && !body.trimmed().isEmpty();
    if (offered) {
        if (offersOtherThanSdp(event->request.get())) {
            rejectCall(event, 415, {{"Accept", kSdp}});
            return;
        }
        SessionDescription offer;
        if (!parseOffer(body, &offer)) {
            rejectCall(event, 400);
            return;
        }
        if (!sender->keepsMedia(offer)) {
            qCWarning(lcGB28181).noquote()
                << QStringLiteral(
                       "GB28181: re-INVITE of call-id %1 asks for other media; the call goes on as it was")
                       .arg(callId);
            rejectCall(event, 488, {{"Warning", warningValue(399, kMediaCannotChange)}});
            return;
        }
    }
    SIPCallAnswer answer;
    answer.setTransaction(event->tid);
    answer.statusCode = 200;
    answer.body = sender->localSessionDescriptionText();
    answer.contentType = QString::fromLatin1(SessionDescription::contentType());
    if (answerCall(answer) != 0) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: failed to answer the re-INVITE of call-id %1").arg(callId);
        return;
    }
    if (offered)
        m_answerInAck.remove(callId);
    else
        m_answerInAck.insert(callId);
}

void GB28181::onCallAck(Event *event)
{
    const QString callId = callIdOf(event);
    sip::media::MediaSender *sender = m_senders.value(callId);
    if (!sender) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: receive a call ack for call-id: %1, but not found media sender")
                   .arg(callId);
        return;
    }
    if (m_offerInAnswer.remove(callId) && !takeFirstAnswer(event, sender))
        return;
    if (m_answerInAck.remove(callId) && !takeAnswerInAck(event, sender))
        return;
    sender->start();
}

// The answer to the offer of the 200 to an INVITE without one: the media
// goes where it says. None, or one that takes nothing offered, leaves
// nothing to send: the call ends with BYE rather than stand without media.
bool GB28181::takeFirstAnswer(Event *event, sip::media::MediaSender *sender)
{
    const QString callId = callIdOf(event);
    QByteArray body;
    const char *why = nullptr;
    QString refused;
    if (!bodyOf(event->request.get(), &body, &why) || body.trimmed().isEmpty()) {
        refused = QStringLiteral("the ACK carries no answer");
    } else if (offersOtherThanSdp(event->request.get())) {
        refused = QStringLiteral("the answer in the ACK is no session description");
    } else {
        auto answer = std::make_unique<SessionDescription>();
        if (!parseOffer(body, answer.get())) {
            refused = QStringLiteral("the answer in the ACK cannot be read");
        } else {
            try {
                sender->takeAnswer(answer.release(), options());
                return true;
            } catch (const std::exception &e) {
                refused = QString::fromUtf8(e.what());
            }
        }
    }
    qCWarning(lcGB28181).noquote()
        << QStringLiteral("GB28181: call-id %1 cannot be served (%2); ending the call").arg(callId, refused);
    const int result = terminateCall(event->cid);
    if (result != 0)
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: cannot end call-id %1: %2").arg(callId).arg(result);
    dropSender(callId);
    return false;
}

// The answer to the offer of a 200 to a re-INVITE without one: the same
// media goes on; none leaves the call as it was (the offer repeated it
// unchanged); another the senders cannot follow, so the call ends with
// BYE rather than send where the platform no longer expects it.
bool GB28181::takeAnswerInAck(Event *event, sip::media::MediaSender *sender)
{
    const QString callId = callIdOf(event);
    QByteArray body;
    const char *why = nullptr;
    if (!bodyOf(event->request.get(), &body, &why) || body.trimmed().isEmpty()) {
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: the ACK of call-id %1 carries no answer; the call goes on as it was")
                   .arg(callId);
        return true;
    }
    SessionDescription answer;
    if (!offersOtherThanSdp(event->request.get()) && parseOffer(body, &answer) &&
        sender->answerKeepsMedia(answer))
        return true;
    qCWarning(lcGB28181).noquote()
        << QStringLiteral("GB28181: the answer in the ACK of call-id %1 asks for media that cannot be sent; "
                          "ending the call")
               .arg(callId);
    const int result = terminateCall(event->cid);
    if (result != 0)
        qCWarning(lcGB28181).noquote()
            << QStringLiteral("GB28181: cannot end call-id %1: %2").arg(callId).arg(result);
    dropSender(callId);
    return false;
}

void GB28181::dropSender(const QString &callId)
{
    m_answerInAck.remove(callId);
    m_offerInAnswer.remove(callId);
    sip::media::MediaSender *sender = m_senders.take(callId);
    if (!sender)
        return;
    sender->stop();
    sender->deleteLater();
}

void GB28181::onCallClosed(Event *event)
{
    dropSender(callIdOf(event));
}

void GB28181::onCallReleased(Event *event)
{
    dropSender(callIdOf(event));
}

void GB28181::onCallCancelled(Event *event)
{
    dropSender(callIdOf(event));
}
