/*
 * Decides which requests and replies of a service go on while its link has no accepted sign-in. A
 * gate checks message ids against its two lists until a sign-in reply opens it, and what passes
 * leaves through the inherited request and reply signals. The concrete gates supply the id lists
 * and read the result from their own message class. The pipeline keeps no state and only forwards
 * between two sets of signals.
 */
#include "ASServiceInterceptor.h"

#include "VELKLinkSessionMessages.h"

#include <QThread>

namespace {

enum : quint16
{
    SignInReplyId = 0x8092,
    SignInSuccessBit = 0x80,
};

} // namespace

ASServiceInterceptor::ASServiceInterceptor(QObject *parent) : QObject(parent) {}

ASServiceInterceptor::~ASServiceInterceptor() = default;

void ASServiceInterceptor::handleConnectivityStateChanged(ASService *, int) {}

// ---- sign-in gates ---------------------------------------------------------------------

ASSignInGate::ASSignInGate(const QList<quint16> &requests, const QList<quint16> &replies, QObject *parent)
    : ASServiceInterceptor(parent), _requests(requests), _replies(replies)
{
}

void ASSignInGate::moveToThread(QThread *thread)
{
    QObject::moveToThread(thread);
}

void ASSignInGate::handleRequest(ASService *service, ASMessageRequest request)
{
    // No message (or no reference) counts as id 0, which no list holds.
    const quint16 id = request.message ? request.message->messageId() : 0;
    if (!_authenticated && !_requests.contains(id)) {
        request.reply.use([](Route *route) {
            route->deliver(RouteMessage(RouteKey(), ASErrorCode::MessagePermissionDenied));
        });
        return;
    }
    // The parameter hides the signal of the same name, hence this->.
    emit this->request(service, request);
}

void ASSignInGate::handleReply(ASService *service, ASMessageRef msgRef, QByteArray rawData)
{
    const quint16 id = msgRef ? msgRef->messageId() : 0;
    // Tested ahead of the list, so a sign-in reply passes in both states, and listeners hear of a
    // refused sign-in too.
    if (id == SignInReplyId) {
        const int result = signInResult(*msgRef);
        // -1 must be kept out: all its bits are set, so -1 & 0x80 is 0x80 and would open the gate.
        // A result of 0x81 opens it, 0x01 closes it, -1 leaves it as it was.
        if (result >= 0) {
            _authenticated = (result & SignInSuccessBit) != 0;
        }
    } else if (!_authenticated && !_replies.contains(id)) {
        return;
    }
    // _authenticated is already up to date here, so a request made directly from a slot of this
    // signal meets the new state.
    emit reply(service, msgRef, rawData);
}

AS101AuthInterceptor::AS101AuthInterceptor(QObject *parent)
    : ASSignInGate({0x0081, 0x0082, 0x0092, 0x0093, 0x0094, 0x0099, 0x009A},
                   {0x8010, 0x8011, 0x8082, 0x8092, 0x8099, 0x809A, 0x809B}, parent)
{
}

int AS101AuthInterceptor::signInResult(const ASMessage &message) const
{
    // The cast gives null for any other message class, which becomes -1 and does not move the
    // gate.
    const auto *reply = qobject_cast<const VELKLinkTcpMessage0x8092 *>(message.message());
    return reply ? reply->outputParameters().result : -1;
}

AS102AuthInterceptor::AS102AuthInterceptor(QObject *parent)
    : ASSignInGate({0x0010, 0x0082, 0x0093}, {0x8010, 0x8011, 0x8082, 0x8092}, parent)
{
}

int AS102AuthInterceptor::signInResult(const ASMessage &message) const
{
    const auto *reply = qobject_cast<const VELKLinkUdpMessage0x8092 *>(message.message());
    return reply ? reply->outputParameters().result : -1;
}

// ---- pipeline ------------------------------------------------------------------------------

ASMessageInterceptPiepeline::ASMessageInterceptPiepeline(QObject *parent) : ASServiceInterceptor(parent) {}

void ASMessageInterceptPiepeline::moveToThread(QThread *thread)
{
    QObject::moveToThread(thread);
}

void ASMessageInterceptPiepeline::handleRequest(ASService *service, ASMessageRequest request)
{
    // Not the request signal: that one is emitted only when something calls onRequest().
    emit pipelineRequest(service, request);
}

void ASMessageInterceptPiepeline::handleReply(ASService *service, ASMessageRef msgRef, QByteArray rawData)
{
    emit pipelineReply(service, msgRef, rawData);
}

void ASMessageInterceptPiepeline::handleConnectivityStateChanged(ASService *service, int state)
{
    emit pipelineConnectivityStateChanged(service, state);
}

void ASMessageInterceptPiepeline::onRequest(ASService *service, ASMessageRequest request)
{
    emit this->request(service, request);
}

void ASMessageInterceptPiepeline::onReply(ASService *service, ASMessageRef msgRef, QByteArray rawData)
{
    emit reply(service, msgRef, rawData);
}
