#include "Controller.h"

#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"
#include "VELKResponser.h"

#include <QTimer>

Controller::Controller(ShellHost *host, QObject *parent) : QObject(parent), host(host)
{
    qRegisterMetaType<MessageUniqueID>("MessageUniqueID");
    connect(VELKCloud::instance(), &VELKCloud::tcpMessageReceived, this, &Controller::recvTcpMessage);
}

Controller::~Controller()
{
    // The responsers are children and go with the controller, unanswered.
    for (auto &entry : pending) {
        disconnect(entry.second.responser, nullptr, this, nullptr);
    }
    pending.clear();
}

VELKResponser *Controller::request(quint16 replyId, const Sender &send, Handler handler, int timeout)
{
    auto *responser = new VELKResponser(this);
    const int state = host->tcpConnectivityState();
    if (state != VELKLinkClientTcp::Exchanged) {
        respondError(responser, state == VELKLinkClientTcp::Shutdown ? ConnectionClosed : Connecting);
        return responser;
    }
    const quint16 serial = send();
    if (serial == 0) {
        respondError(responser, Unknown);
        return responser;
    }
    const MessageUniqueID key{replyId, serial};
    auto *timer = new QTimer(responser);
    timer->setSingleShot(true);
    timer->setInterval(qMax(0, timeout));
    connect(timer, &QTimer::timeout, this, [this, key] { this->timeout(key); });
    connect(responser, &QObject::destroyed, this, &Controller::forget);

    auto known = pending.find(key);
    if (known != pending.end()) {
        // Only after the 16-bit serial has gone round while a request
        // waited: the old responser is left unanswered, and its timer must
        // not fail the new request.
        known->second.timer->stop();
        disconnect(known->second.responser, nullptr, this, nullptr);
        pending.erase(known);
    }
    pending[key] = PendingRequest{responser, timer, std::move(handler)};
    timer->start();
    return responser;
}

void Controller::recvTcpMessage(QByteArray data)
{
    const VELKLinkMessageBase frame(data);
    if (!frame.isValid()) {
        return;
    }
    const std::optional<PendingRequest> request = take(MessageUniqueID{frame.messageId, frame.flagWordA});
    if (!request) {
        refusedInGeneral(data);
        return; // an answer to someone else, or one that came too late
    }
    request->handler(request->responser, data);
}

std::optional<Controller::PendingRequest> Controller::take(MessageUniqueID id)
{
    auto entry = pending.find(id);
    if (entry == pending.end()) {
        return std::nullopt;
    }
    PendingRequest request = std::move(entry->second);
    pending.erase(entry);
    request.timer->stop();
    disconnect(request.responser, &QObject::destroyed, this, &Controller::forget);
    return request;
}

// The cloud refuses some requests with its general response instead of
// their own reply (no permission on that terminal, not signed in, a request
// it does not support): the response names the request it answers, and
// carries that request's serial like any reply. Such a refusal ends the
// request with the cloud's reason at once; waiting for the request's own
// reply would only end in "操作超时".
void Controller::refusedInGeneral(const QByteArray &data)
{
    const VELKLinkMessageBase frame(data);
    if (frame.messageId != GeneralResponse) {
        return;
    }
    const VELKLinkTcpMessage0x8081 response(data);
    if (!response.isValid()) {
        return;
    }
    const auto out = response.outputParameters();
    if (out.result & 0x80) {
        return; // success is told by the request's own reply
    }
    const std::optional<PendingRequest> request =
        take(MessageUniqueID{quint16(out.requestId | 0x8000), frame.flagWordA});
    if (!request) {
        return;
    }
    request->responser->responseError(VELKLinkCommonInterface::universalResponseDescription(out.result));
}

void Controller::timeout(MessageUniqueID id)
{
    if (const std::optional<PendingRequest> request = take(id)) {
        respondError(request->responser, Timeout);
    }
}

// A pending responser destroyed by someone else (its QML side, say) leaves
// the table with it.
void Controller::forget(QObject *responser)
{
    for (auto it = pending.begin(); it != pending.end();) {
        it = it->second.responser == responser ? pending.erase(it) : std::next(it);
    }
}
