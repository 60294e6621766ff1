#include "Controller.h"

#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkSessionMessages.h"
#include "VELKResponser.h"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

Controller::Controller(ShellHost *host, QObject *parent) : QObject(parent), host(host), linkDrops(host->tcpLinkDrops())
{
    qRegisterMetaType<MessageUniqueID>("MessageUniqueID");
    connect(VELKCloud::instance(), &VELKCloud::tcpMessageReceived, this, &Controller::recvTcpMessage);
    // The cloud answers on the connection a request came by: once the link
    // has gone down, what it was still to answer will not come. Looked at
    // after the link's change has reached the host.
    connect(
        VELKCloud::instance(), &VELKCloud::tcpConnectivityStateChanged, this, [this] { linkLooked(); },
        Qt::QueuedConnection);
}

void Controller::linkLooked()
{
    if (host->tcpLinkDrops() != linkDrops) {
        linkDrops = host->tcpLinkDrops();
        endAllLateWaits();
    }
}

Controller::~Controller()
{
    // The responsers are children and go with the controller, unanswered.
    for (auto &entry : pending) {
        disconnect(entry.second.responser, nullptr, this, nullptr);
    }
    pending.clear();
    late.clear();
}

VELKResponser *Controller::request(quint16 replyId, const Sender &send, Handler handler, int timeout,
                                   const QByteArray &intent)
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
    // Likewise a late answer of that key could no longer be told from this
    // request's.
    endLateWait(key);
    if (!intent.isEmpty()) {
        supersede(replyId, intent);
    }
    pending[key] = PendingRequest{responser, timer, std::move(handler), intent, host->tcpLinkDrops()};
    timer->start();
    return responser;
}

void Controller::recvTcpMessage(QByteArray data)
{
    const VELKLinkMessageBase frame(data);
    if (!frame.isValid()) {
        return;
    }
    const bool taken = answer(MessageUniqueID{frame.messageId, frame.flagWordA},
                              [&](const Handler &handler, VELKResponser *responser) { handler(responser, data); });
    if (!taken) {
        refusedInGeneral(data); // an answer to someone else, or one that came too late
    }
}

bool Controller::answer(MessageUniqueID id,
                        const std::function<void(const Handler &, VELKResponser *)> &respond)
{
    Handler handler;
    QByteArray intent;
    VELKResponser *told = nullptr;
    // The answer of a late request that another request tells: applied all
    // the same (the handler may change what the user sees), into a result
    // nobody follows.
    std::unique_ptr<VELKResponser> untold;
    if (std::optional<PendingRequest> request = take(id)) {
        handler = std::move(request->handler);
        intent = request->intent;
        told = request->responser;
    } else if (std::optional<LateRequest> request = takeLate(id)) {
        handler = std::move(request->handler);
        intent = request->intent;
        told = request->responser;
        if (told) {
            told->setLateAnswerAwaited(false);
        } else {
            untold = std::make_unique<VELKResponser>(nullptr);
            told = untold.get();
        }
    } else {
        return false;
    }
    const QPointer<VELKResponser> guard(told);
    respond(handler, told);
    if (!intent.isEmpty() && guard && guard->state() == VELKResponser::AnsweredSuccess) {
        doneForAll(id, intent, guard->lastSuccess());
    }
    return true;
}

void Controller::doneForAll(MessageUniqueID id, const QByteArray &intent, const VELKResponseSuccess &value)
{
    const auto same = [&](MessageUniqueID key, const QByteArray &other) {
        return key.replyId == id.replyId && !(key == id) && other == intent;
    };
    std::vector<MessageUniqueID> keys;
    for (const auto &entry : pending) {
        if (same(entry.first, entry.second.intent)) {
            keys.push_back(entry.first);
        }
    }
    for (const auto &entry : late) {
        if (same(entry.first, entry.second.intent) && entry.second.responser) {
            keys.push_back(entry.first);
        }
    }
    for (const MessageUniqueID key : keys) {
        answer(key, [&](const Handler &, VELKResponser *responser) { responser->responseSuccess(value); });
    }
}

void Controller::supersede(quint16 replyId, const QByteArray &intent)
{
    std::vector<QPointer<VELKResponser>> told;
    for (auto &entry : late) {
        if (entry.first.replyId == replyId && entry.second.intent == intent && entry.second.responser) {
            told.push_back(entry.second.responser);
            entry.second.responser = nullptr;
        }
    }
    for (const QPointer<VELKResponser> &responser : told) {
        if (responser) {
            responser->abandonLateAnswer();
        }
    }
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
    answer(MessageUniqueID{quint16(out.requestId | 0x8000), frame.flagWordA},
           [&](const Handler &, VELKResponser *responser) {
               responser->responseError(VELKLinkCommonInterface::universalResponseDescription(out.result));
           });
}

void Controller::timeout(MessageUniqueID id)
{
    std::optional<PendingRequest> request = take(id);
    if (!request) {
        return;
    }
    VELKResponser *responser = request->responser;
    linkLooked();
    const bool answerMayCome = lateWindow > 0 && request->linkDrops == host->tcpLinkDrops() &&
                               host->tcpConnectivityState() == VELKLinkClientTcp::Exchanged;
    if (answerMayCome) {
        if (int(late.size()) >= MaxLate) {
            const auto oldest = std::min_element(late.begin(), late.end(), [](const auto &a, const auto &b) {
                return a.second.order < b.second.order;
            });
            endLateWait(oldest->first);
        }
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(lateWindow);
        connect(timer, &QTimer::timeout, this, [this, id] { endLateWait(id); });
        late[id] = LateRequest{responser, timer, std::move(request->handler), request->intent, ++lateOrder};
        timer->start();
        responser->setLateAnswerAwaited(true);
    }
    respondError(responser, Timeout);
}

void Controller::endLateWait(MessageUniqueID id)
{
    if (std::optional<LateRequest> request = takeLate(id)) {
        if (request->responser) {
            request->responser->abandonLateAnswer();
        }
    }
}

void Controller::endAllLateWaits()
{
    std::vector<MessageUniqueID> keys;
    for (const auto &entry : late) {
        keys.push_back(entry.first);
    }
    for (const MessageUniqueID key : keys) {
        endLateWait(key);
    }
}

int Controller::awaitedWithIntent(quint16 replyId, const QByteArray &intent) const
{
    int n = 0;
    for (const auto &entry : pending) {
        n += entry.first.replyId == replyId && entry.second.intent == intent;
    }
    for (const auto &entry : late) {
        n += entry.first.replyId == replyId && entry.second.intent == intent && entry.second.responser;
    }
    return n;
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

std::optional<Controller::LateRequest> Controller::takeLate(MessageUniqueID id)
{
    auto entry = late.find(id);
    if (entry == late.end()) {
        return std::nullopt;
    }
    LateRequest request = std::move(entry->second);
    late.erase(entry);
    request.timer->stop();
    request.timer->deleteLater();
    request.timer = nullptr;
    return request;
}

// A pending responser destroyed by someone else (its QML side, say) leaves
// the table with it. A late request stays: its answer is still applied.
void Controller::forget(QObject *responser)
{
    for (auto it = pending.begin(); it != pending.end();) {
        it = it->second.responser == responser ? pending.erase(it) : std::next(it);
    }
}
