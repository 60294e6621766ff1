// The engine's thread: it waits on the socket, the wake-up descriptor and
// the nearest timer, hands each datagram to the transactions and dialogs
// it belongs to, and posts the events the caller drains.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

namespace siplayer {

void Context::Engine::post(std::unique_ptr<Event> e)
{
    qCDebug(lcSipLayer) << "event" << eventTypeName(e->type) << "tid" << e->tid << "rid" << e->rid << "cid"
                        << e->cid << "status" << e->statusCode;
    std::lock_guard<std::mutex> g(queueMutex);
    const bool wasEmpty = queue.empty();
    queue.push_back(std::move(e));
    if (wasEmpty) {
        const uint64_t one = 1;
        (void)!write(eventFd, &one, sizeof one);
    }
    queueCond.notify_all();
}

std::unique_ptr<Event> Context::Engine::popLocked()
{
    if (queue.empty())
        return {};
    std::unique_ptr<Event> e = std::move(queue.front());
    queue.pop_front();
    if (queue.empty()) {
        uint64_t count = 0;
        (void)!read(eventFd, &count, sizeof count);
    }
    return e;
}

std::unique_ptr<Event> Context::Engine::makeEvent(EventType type, const osip_message_t *request,
                                                  const osip_message_t *response)
{
    auto e = std::make_unique<Event>();
    e->type = type;
    e->request = clone(request);
    e->response = clone(response);
    if (response) {
        e->statusCode = response->status_code;
        e->text = text(response->reason_phrase);
    }
    return e;
}

void Context::Engine::wake()
{
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
}

bool Context::Engine::resolve(const std::string &host, int port, Address *out)
{
    const std::string key = host + '|' + std::to_string(port);
    auto it = resolved.find(key);
    if (it != resolved.end()) {
        *out = it->second;
        return true;
    }
    if (!resolveAddress(host, port, family, out))
        return false;
    resolved.emplace(key, *out);
    return true;
}

bool Context::Engine::destinationOf(const osip_message_t *request, Address *out)
{
    const osip_uri_t *uri = request->req_uri;
    if (auto *route = static_cast<osip_route_t *>(osip_list_get(&request->routes, 0)))
        uri = route->url;
    std::string host;
    int port = 0;
    return uriTarget(uri, &host, &port) && resolve(host, port, out);
}

std::string Context::Engine::contactFor(const osip_message_t *request) const
{
    const std::string user = request->req_uri ? text(request->req_uri->username) : std::string();
    const bool v6 = localAddress.find(':') != std::string::npos;
    const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
    return "<sip:" + (user.empty() ? std::string() : user + '@') + host + ':' + std::to_string(localPort) +
           '>';
}

std::string Context::Engine::viaValue() const
{
    const bool v6 = localAddress.find(':') != std::string::npos;
    const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
    return "SIP/2.0/UDP " + host + ':' + std::to_string(localPort) + ";rport;branch=z9hG4bK" + randomHex(12);
}

void Context::Engine::sendWire(const std::string &wire, const Address &to)
{
    if (sendObserver)
        sendObserver(wire);
    if (fd < 0 || !to.valid())
        return;
    const ssize_t n = ::sendto(fd, wire.data(), wire.size(), MSG_NOSIGNAL, to.sa(), to.length);
    if (n < 0)
        qCDebug(lcSipLayer) << "send to" << to.toString().c_str() << "failed:" << strerror(errno);
    else
        qCDebug(lcSipLayer).noquote() << "sent to" << to.toString().c_str() << ":"
                                      << QByteArray::fromStdString(wire.substr(0, wire.find('\r')));
}

void Context::Engine::handleRequest(MessagePtr request, const Address &source)
{
    const std::string method = text(request->sip_method);
    if (method == "ACK") {
        handleAck(std::move(request), source);
        return;
    }
    // A retransmission: answer again what was answered.
    const std::string key = requestKey(request.get(), method);
    if (ServerTransaction *tx = serverByKey(key)) {
        if (tx->source == source && !tx->lastResponse.empty())
            sendWire(tx->lastResponse, tx->respondTo);
        return;
    }
    if (const AnsweredRequest *done = answeredByKey(key)) {
        if (done->source == source)
            sendWire(done->response, done->respondTo);
        return;
    }
    if (method == "CANCEL") {
        handleCancel(std::move(request), source);
        return;
    }
    if (!tagOf(request->to).empty()) {
        handleInDialog(std::move(request), source, method);
        return;
    }
    if (restricted && source != platform) {
        qCWarning(lcSipLayer) << "refused" << method.c_str() << "from" << source.toString().c_str()
                              << "(not the platform)";
        answerStateless(request.get(), source, 403);
        return;
    }
    // A method we do not offer is refused as such (RFC 3261 8.2.1) before
    // anything else about the request counts.
    if (offered(method) && refusedAsUnacceptable(request.get(), source, method))
        return;
    if (method == "INVITE") {
        handleInvite(std::move(request), source);
    } else if (callerAnswers(method)) {
        ServerTransaction *tx = addServer(std::move(request), source, false);
        if (!tx)
            return;
        auto e = makeEvent(EventType::MessageNew, tx->request.get(), nullptr);
        e->tid = tx->id;
        post(std::move(e));
    } else if (method == "BYE" || method == "PRACK" || method == "UPDATE") {
        answerStateless(request.get(), source, 481); // these exist only inside a dialog
    } else if (ServerTransaction *tx = addServer(std::move(request), source, false)) {
        answerItself(tx, method);
    }
}

bool Context::Engine::callerAnswers(const std::string &method)
{
    return method == "MESSAGE" || method == "NOTIFY" || method == "INFO";
}

bool Context::Engine::offered(const std::string &method)
{
    static const char *const methods[] = {"INVITE",  "ACK",     "BYE",    "CANCEL",
                                          "OPTIONS", "MESSAGE", "NOTIFY", "INFO"};
    return std::find(std::begin(methods), std::end(methods), method) != std::end(methods);
}

// A request no caller handles, inside a dialog or outside: OPTIONS is
// answered with what is offered, a method known but not offered 405, one
// not known 501, all with Allow (RFC 3261 11.2, 21.4.6, 21.5.2).
void Context::Engine::answerItself(ServerTransaction *tx, const std::string &method)
{
    static const char *const notOffered[] = {"REGISTER", "SUBSCRIBE", "PUBLISH", "REFER", "UPDATE", "PRACK"};
    int status = 501;
    if (method == "OPTIONS")
        status = 200;
    else if (std::find(std::begin(notOffered), std::end(notOffered), method) != std::end(notOffered))
        status = 405;
    MessagePtr r = makeResponse(tx->request.get(), status, tx->localTag);
    if (!r)
        return;
    osip_message_set_allow(r.get(), kAllow);
    if (status == 200)
        osip_message_set_accept(r.get(), kAccept);
    respond(tx, r.get());
}

namespace {

// The values of a header that may come on several lines, each a
// comma-separated list (libosip2 splits the lists into one header each).
std::vector<std::string> valuesOf(const osip_message_t *m, const char *name)
{
    std::vector<std::string> values;
    osip_header_t *h = nullptr;
    for (int at = 0; (at = osip_message_header_get_byname(m, name, at, &h)) >= 0; ++at) {
        std::string value = h && h->hvalue ? h->hvalue : "";
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        if (first != std::string::npos)
            values.push_back(value.substr(first, last - first + 1));
    }
    return values;
}

std::string joined(const std::vector<std::string> &values)
{
    std::string out;
    for (const std::string &v : values)
        out += (out.empty() ? "" : ", ") + v;
    return out;
}

} // namespace

bool Context::Engine::refusedAsUnacceptable(osip_message_t *request, const Address &source,
                                            const std::string &method)
{
    const auto refuse = [&](int status, const std::string &why,
                            const std::vector<std::pair<std::string, std::string>> &headers = {}) {
        qCWarning(lcSipLayer).nospace()
            << "refused " << method.c_str() << " from " << source.toString().c_str() << " with " << status
            << " (" << why.c_str() << ")";
        answerStateless(request, source, status, {}, headers);
        return true;
    };
    // RFC 3261 8.2.2.1: the Request-URI names a user of this device. A URI
    // without a user names the device itself.
    const osip_uri_t *uri = request->req_uri;
    if (!uri->scheme || strcasecmp(uri->scheme, "sip") != 0)
        return refuse(416, "its Request-URI is no SIP URI");
    const std::string user = text(uri->username);
    if (!users.empty() && !user.empty() && std::find(users.begin(), users.end(), user) == users.end())
        return refuse(404, "its Request-URI names another user");
    // RFC 3261 8.2.2.3: this device has no extension a request could require.
    if (method != "CANCEL") {
        const std::vector<std::string> required = valuesOf(request, "require");
        if (!required.empty())
            return refuse(420, "it requires " + joined(required), {{"Unsupported", joined(required)}});
    }
    // RFC 3261 8.2.3: bodies are read as they come, in no content coding.
    for (int i = 0; i < osip_list_size(&request->content_encodings); ++i) {
        auto *encoding =
            static_cast<osip_content_encoding_t *>(osip_list_get(&request->content_encodings, i));
        if (encoding && encoding->value && strcasecmp(encoding->value, "identity") != 0)
            return refuse(415, std::string("its body is encoded ") + encoding->value,
                          {{"Accept-Encoding", "identity"}, {"Accept", kAccept}});
    }
    // RFC 3261 8.1.1.8: a request that makes a dialog says where the
    // dialog's requests go: one SIP URI.
    if (method == "INVITE" && tagOf(request->to).empty()) {
        const int contacts = osip_list_size(&request->contacts);
        auto *contact = static_cast<osip_contact_t *>(osip_list_get(&request->contacts, 0));
        if (contacts != 1 || !contact || !contact->url || !contact->url->scheme ||
            (strcasecmp(contact->url->scheme, "sip") != 0 && strcasecmp(contact->url->scheme, "sips") != 0)) {
            qCWarning(lcSipLayer) << "refused INVITE from" << source.toString().c_str()
                                  << "(its Contact is not one SIP URI)";
            answerStateless(request, source, 400, "its Contact is not one SIP URI");
            return true;
        }
    }
    return false;
}

void Context::Engine::refuseMalformed(const HeaderCheck &check, const std::string &why, const Address &source)
{
    MessagePtr m = parseMessage(check.head.data(), check.head.size());
    if (!m || !MSG_IS_REQUEST(m.get()) || !topVia(m.get()) || !topVia(m.get())->host) {
        // A header an answer copies cannot be read: answer with what the Via lines give.
        const std::string vias = viaOnly(check.head);
        m = parseMessage(vias.data(), vias.size());
    }
    if (!m || !MSG_IS_REQUEST(m.get()) || !topVia(m.get()) || !topVia(m.get())->host) {
        qCDebug(lcSipLayer) << "dropped a malformed request from" << source.toString().c_str() << "("
                            << why.c_str() << "; no answer can be formed)";
        return;
    }
    qCWarning(lcSipLayer).nospace() << "refused " << text(m->sip_method).c_str() << " from "
                                    << source.toString().c_str() << " (" << why.c_str() << ")";
    if (!MSG_IS_ACK(m.get())) // an ACK is never answered
        answerStateless(m.get(), source, 400, why);
}

void Context::Engine::handleDatagram(const char *data, size_t size, const Address &source)
{
    const HeaderCheck check = checkHeader(data, size);
    // A response is judged by libosip2 alone, as long as its length holds.
    const bool response = size >= 4 && strncasecmp(data, "SIP/", 4) == 0;
    MessagePtr m = (response ? check.lengthFits : check.fault.empty()) ? parseMessage(data, size) : nullptr;
    if (response) {
        if (!m || !MSG_IS_RESPONSE(m.get()) || !wellFormed(m.get())) {
            qCDebug(lcSipLayer) << "dropped" << size << "bytes from" << source.toString().c_str()
                                << "(not a SIP response)";
            return;
        }
        handleResponse(std::move(m));
        return;
    }
    qCDebug(lcSipLayer).noquote() << "received from" << source.toString().c_str() << ":"
                                  << QByteArray(data, int(std::min<size_t>(size, 80))).split('\r').first();
    // A malformed request is answered where an answer can be formed, and
    // goes no further: nothing acts on it.
    if (!m || !MSG_IS_REQUEST(m.get())) {
        refuseMalformed(check, check.fault.empty() ? "it cannot be parsed" : check.fault, source);
        return;
    }
    if (const char *missing = missingPart(m.get())) {
        refuseMalformed(check, missing, source);
        return;
    }
    const char *why = nullptr;
    if (const int fault = requestFault(m.get(), &why)) {
        qCWarning(lcSipLayer).nospace() << "refused " << text(m->sip_method).c_str() << " from "
                                        << source.toString().c_str() << " (" << why << ")";
        if (!MSG_IS_ACK(m.get()))
            answerStateless(m.get(), source, fault, why);
        return;
    }
    handleRequest(std::move(m), source);
}

// Sends `wire` again when its time has come; the interval doubles up to
// T2 (or stays at T2 once the peer answered provisionally).
void Context::Engine::retransmitIfDue(TimePoint now, const std::string &wire, const Address &to,
                                      milliseconds *interval, TimePoint *nextSend, bool holdAtT2)
{
    if (now < *nextSend)
        return;
    sendWire(wire, to);
    *interval = holdAtT2 ? t2() : std::min(*interval * 2, t2());
    *nextSend = now + *interval;
}

TimePoint Context::Engine::runTimers(TimePoint now)
{
    TimePoint next = kNever;
    std::vector<int> expired;
    for (auto &kv : clients) {
        ClientTransaction *tx = kv.second.get();
        if (now >= tx->giveUp) {
            expired.push_back(tx->id);
            continue;
        }
        retransmitIfDue(now, tx->wire, tx->destination, &tx->interval, &tx->nextSend, tx->proceeding);
        next = std::min({next, tx->nextSend, tx->giveUp});
    }
    for (int id : expired) {
        std::unique_ptr<ClientTransaction> tx = std::move(clients[id]);
        clients.erase(id);
        qCDebug(lcSipLayer) << text(tx->request->sip_method).c_str() << "timed out";
        finishClient(std::move(tx), nullptr);
    }

    expired.clear();
    for (auto &kv : servers) {
        ServerTransaction *tx = kv.second.get();
        if (now >= tx->end) {
            expired.push_back(tx->id);
            continue;
        }
        retransmitIfDue(now, tx->lastResponse, tx->respondTo, &tx->interval, &tx->nextSend);
        next = std::min({next, tx->nextSend, tx->end});
    }
    for (int id : expired) {
        ServerTransaction *tx = server(id);
        if (!tx)
            continue;
        if (tx->finalStatus == 0 && tx->invite) {
            // Nobody answered the INVITE: end it rather than leave the peer waiting.
            Call *c = call(tx->cid);
            respondWith(tx, 408, c ? c->localTag : tx->localTag);
            next = std::min(next, tx->nextSend);
            if (c && c->inviteTid == tx->id)
                releaseCall(c->id, "not answered");
            continue;
        }
        removeServer(id);
    }

    while (!answered.empty() && now >= answered.front().end)
        dropOldestAnswered();
    if (!answered.empty())
        next = std::min(next, answered.front().end);

    for (auto &kv : registrations) {
        Registration *reg = kv.second.get();
        if (reg->tid == 0 && now >= reg->refreshAt)
            refresh(reg);
        next = std::min(next, reg->refreshAt);
    }

    expired.clear();
    for (auto &kv : calls) {
        Call *c = kv.second.get();
        if (c->state != Call::WaitAck)
            continue;
        if (now >= c->giveUp) {
            expired.push_back(c->id);
            continue;
        }
        retransmitIfDue(now, c->okWire, c->peer, &c->interval, &c->nextSend);
        next = std::min({next, c->nextSend, c->giveUp});
    }
    for (int id : expired) {
        Call *c = call(id);
        qCWarning(lcSipLayer) << "call" << id << "got no ACK for its 2xx; closing it";
        sendBye(c);
        auto e = makeEvent(EventType::CallClosed, c->invite.get(), nullptr);
        e->cid = id;
        e->tid = c->inviteTid;
        e->text = "no ACK";
        post(std::move(e));
        releaseCall(id, "no ACK");
    }
    // A BYE just sent adds a timer.
    for (auto &kv : clients)
        next = std::min({next, kv.second->nextSend, kv.second->giveUp});
    return next;
}

void Context::Engine::run()
{
    std::vector<char> buf(kMaxDatagram + 1);
    while (!stopping.load()) {
        TimePoint next;
        {
            std::lock_guard<std::recursive_mutex> g(mutex);
            next = runTimers(Clock::now());
        }
        int timeout = -1;
        if (next != kNever) {
            const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count() + 1;
            timeout = int(std::clamp<int64_t>(wait, 0, 60000));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            // Up to 64 datagrams per wake-up, so that timers keep their turn.
            for (int i = 0; i < 64 && !stopping.load(); ++i) {
                Address source;
                source.length = sizeof source.storage;
                const ssize_t got = ::recvfrom(fd, buf.data(), kMaxDatagram, 0,
                                               reinterpret_cast<sockaddr *>(&source.storage), &source.length);
                if (got < 0)
                    break;
                if (got == 0)
                    continue;
                std::lock_guard<std::recursive_mutex> g(mutex);
                handleDatagram(buf.data(), size_t(got), source);
            }
        }
    }
}

} // namespace siplayer
