/*
 * Holds one cloud message behind a shared reference and turns what a router delivers into typed
 * signals. Both route classes pass their deliveries to emitRouted, which picks between
 * typedMessage and error. ASMessageReply adds two rules of its own: it matches by reply ids and
 * serial, and it lets only the first delivery through.
 */
#include "ASMessage.h"

#include "VELKLinkMessageBase.h"

#include <QThread>

ASMessage::ASMessage(VELKLinkMessageBase *message) : _message(message) {}

ASMessage::~ASMessage()
{
    if (!_message) {
        return;
    }
    // A parsed frame lives in the link thread that parsed it; its last
    // reference often goes there too (every frame is parsed, few are wanted).
    if (_message->thread() == QThread::currentThread()) {
        delete _message;
    } else {
        _message->deleteLater();
    }
}

quint16 ASMessage::messageId() const
{
    return _message ? _message->messageId : 0;
}

quint16 ASMessage::serial() const
{
    return _message ? _message->serialNumber : 0;
}

quint16 ASMessage::answeredSerial() const
{
    return _message ? _message->flagWordA : 0;
}

QByteArray ASMessage::toBytes()
{
    return _message ? _message->toBigEndianArray() : QByteArray();
}

ASMessageRef makeASMessageRef(VELKLinkMessageBase *message)
{
    return ASMessageRef(new ASMessage(message));
}

// ---- routes --------------------------------------------------------------------------

namespace {

// Answer, error, or 1002001 when the value is no message reference.
template<typename RouteType>
void emitRouted(RouteType *route, const RouteMessage &message, ASMessageRef *keep)
{
    // The error code is tested first, so a value that comes along with an error is ignored.
    if (message.errorCode != 0) {
        emit route->error(ASErrorCode::ECode(message.errorCode));
    } else if (message.value.userType() == qMetaTypeId<ASMessageRef>()) {
        const ASMessageRef ref = message.value.value<ASMessageRef>();
        // Kept before the signal, so that a slot of typedMessage already finds answer() filled.
        // Nothing touches the route after the emit.
        if (keep) {
            *keep = ref;
        }
        emit route->typedMessage(ref);
    } else {
        emit route->error(ASErrorCode::TypeCastError);
    }
}

} // namespace

ASMessageRoute::ASMessageRoute(QObject *parent) : BaseRoute(parent)
{
    connect(this, &Route::message, this, &ASMessageRoute::onMessage);
}

ASMessageRoute::ASMessageRoute(const RouteKey &key, QObject *parent) : ASMessageRoute(parent)
{
    setRouteKey(key);
}

ASMessageRoute::~ASMessageRoute()
{
    retire();
}

void ASMessageRoute::onMessage(RouteMessage message)
{
    emitRouted(this, message, nullptr);
}

ASMessageReply::ASMessageReply(QObject *parent) : BaseRoute(parent)
{
    setMatchMode(MatchByOwnMasks);
    // Routers deliver from the service's thread: queued to this one.
    connect(this, &Route::message, this, &ASMessageReply::onMessage);
}

ASMessageReply::~ASMessageReply()
{
    // Called while the ids and the serial still exist and matches() still resolves to this class;
    // neither holds once this destructor has ended.
    retire();
}

bool ASMessageReply::matches(const RouteKey &key) const
{
    // With ids 0x80C2 and 0x8085 and serial 7, a key of 0x8085 answering 7 matches on the second
    // pass. An empty list matches nothing.
    for (quint16 id : _replyIds) {
        if (routeKeysMatch(makeRouteKey(id, _serial), key, matchMode())) {
            return true;
        }
    }
    return false;
}

void ASMessageReply::onMessage(RouteMessage message)
{
    // The swap from 0 to 1 succeeds once, whichever of answer or error comes first. As it precedes
    // the signals, isCompleted() is already true in their slots.
    if (!_completed.testAndSetOrdered(0, 1)) {
        return;
    }
    emitRouted(this, message, &_answer);
}
