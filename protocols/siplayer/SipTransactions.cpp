// Transactions (RFC 3261 17): client transactions for the requests the
// context sends, retransmitted until a final answer or their time-out, and
// server transactions for the requests it receives, which absorb
// retransmissions and replay the last answer.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace siplayer {

// Gives the request a fresh top Via and sends it; returns the transaction id.
int Context::Engine::startClient(MessagePtr request, Owner owner, int ownerId, int authAttempts)
{
    // Resolved before the message is touched or an id taken, so a failure leaves no transaction.
    // The request is consumed either way, because it is passed by value.
    Address destination;
    if (!destinationOf(request.get(), &destination)) {
        qCWarning(lcSipLayer) << "cannot resolve the destination of" << text(request->sip_method).c_str();
        return ErrorTransport;
    }
    // The builders already put a Via in. It is replaced rather than joined, so the request goes
    // out with a single Via whose branch belongs to this transaction, even when the message was
    // built long before.
    osip_list_special_free(&request->vias, reinterpret_cast<void (*)(void *)>(&osip_via_free));
    osip_via_t *via = nullptr;
    if (osip_via_init(&via) != 0 || osip_via_parse(via, viaValue().c_str()) != 0) {
        if (via)
            osip_via_free(via);
        return ErrorSyntax;
    }
    osip_list_add(&request->vias, via, 0);
    // osip keeps the text of a message once it is written out; without this mark messageText could
    // return the text with the old Via.
    osip_message_force_update(request.get());
    auto tx = std::make_unique<ClientTransaction>();
    // Registrations, client transactions and server transactions draw their ids from this one
    // counter, so a tid does not collide with a rid.
    tx->id = nextId++;
    tx->owner = owner;
    tx->ownerId = ownerId;
    // Taken before the request is moved into the transaction. Sending again from this text repeats
    // the same bytes, which lets the server recognise a retransmission by its branch.
    tx->wire = messageText(request.get());
    if (tx->wire.empty())
        return ErrorSyntax;
    // The parsed form is kept beside the text: clientByBranch reads its branch, and the events and
    // a retry with credentials need its headers.
    tx->request = std::move(request);
    tx->destination = destination;
    tx->authAttempts = authAttempts;
    tx->interval = t1();
    const TimePoint now = Clock::now();
    tx->nextSend = now + t1();
    tx->giveUp = now + timerB();
    sendWire(tx->wire, destination);
    const int id = tx->id;
    clients.emplace(id, std::move(tx));
    wake();
    return id;
}

// The method is compared as well as the branch, because a CANCEL carries the branch of the request
// it cancels. The search is linear over the running client transactions, and the result is valid
// until its entry is erased.
ClientTransaction *Context::Engine::clientByBranch(const std::string &branch, const char *method)
{
    for (auto &kv : clients) {
        ClientTransaction *tx = kv.second.get();
        if (branchOf(tx->request.get()) == branch && strcasecmp(tx->request->sip_method, method) == 0)
            return tx;
    }
    return nullptr;
}

// Needs a response with a CSeq, whose method is read at once. A provisional answer leaves the
// transaction in the map; a final one takes it out and hands it to finishClient.
void Context::Engine::handleResponse(MessagePtr response)
{
    ClientTransaction *tx = clientByBranch(branchOf(response.get()), response->cseq->method);
    if (!tx)
        return; // a late retransmission, or not ours
    if (response->status_code < 200) {
        tx->proceeding = true;
        // The server has the request, so later repeats may come at the slower T2 pace.
        tx->interval = t2();
        return;
    }
    // Taken out of the map before it is finished, because finishing may start a new transaction
    // and so change clients. A second copy of the final answer then finds nothing and is ignored.
    std::unique_ptr<ClientTransaction> done = std::move(clients[tx->id]);
    clients.erase(done->id);
    finishClient(std::move(done), response.get());
}

// A final answer (or none: a time-out) ends a client transaction.
void Context::Engine::finishClient(std::unique_ptr<ClientTransaction> tx, const osip_message_t *response)
{
    const int status = response ? response->status_code : 0;
    // A status of 401 or 407 implies a response, so the retry gets a non-null one. The answer to a
    // BYE is not acted on, hence no retry for it.
    if ((status == 401 || status == 407) && tx->owner != Owner::Bye) {
        std::string why;
        if (retryWithCredentials(tx.get(), response, &why))
            return;
        qCWarning(lcSipLayer) << "challenge to" << text(tx->request->sip_method).c_str()
                              << "not answered:" << why.c_str();
        // Handled here rather than in registrationAnswered so that the event's text says why the
        // challenge could not be answered. A message request falls through to the switch and ends
        // as MessageRequestFailure.
        if (tx->owner == Owner::Register) {
            if (Registration *reg = registration(tx->ownerId)) {
                // refreshAt needs no reset here: refresh() and sendRegister() both clear it before
                // they start the transaction.
                reg->tid = 0;
                auto e = makeEvent(EventType::RegistrationFailure, tx->request.get(), response);
                e->rid = reg->id;
                e->tid = tx->id;
                e->text = why;
                post(std::move(e));
            }
            return;
        }
    }
    switch (tx->owner) {
    case Owner::Register:
        registrationAnswered(tx.get(), response);
        break;
    case Owner::Message: {
        // The default covers 4xx as well as a time-out, where status is 0; the text "no answer"
        // tells the two apart.
        EventType type = EventType::MessageRequestFailure;
        if (status >= 200 && status < 300)
            type = EventType::MessageAnswered;
        else if (status >= 300 && status < 400)
            type = EventType::MessageRedirected;
        else if (status >= 500 && status < 600)
            type = EventType::MessageServerFailure;
        else if (status >= 600)
            type = EventType::MessageGlobalFailure;
        auto e = makeEvent(type, tx->request.get(), response);
        e->tid = tx->id;
        if (!response)
            e->text = "no answer";
        post(std::move(e));
        break;
    }
    case Owner::Bye:
        break;
    }
}

ServerTransaction *Context::Engine::server(int tid)
{
    auto it = servers.find(tid);
    return it == servers.end() ? nullptr : it->second.get();
}

ServerTransaction *Context::Engine::serverByKey(const std::string &key)
{
    auto it = serverKeys.find(key);
    return it == serverKeys.end() ? nullptr : server(it->second);
}

// Forgets a transaction that is still in servers. The keys are read from the entry, so it has to
// be erased last.
void Context::Engine::removeServer(int tid)
{
    auto it = servers.find(tid);
    if (it == servers.end())
        return;
    serverKeys.erase(it->second->key);
    auto merge = mergeKeys.find(it->second->mergeKey);
    // addServer overwrites the merge key when another request shares it; the entry is removed only
    // while it still names this transaction.
    if (merge != mergeKeys.end() && merge->second == tid)
        mergeKeys.erase(merge);
    servers.erase(it);
}

// Keeps only what replaying the answer takes and lets the request go, as tx is destroyed on
// return. The merge key stays in mergeKeys under the same tid, and dropOldestAnswered removes it
// later.
void Context::Engine::keepAnswered(std::unique_ptr<ServerTransaction> tx)
{
    AnsweredRequest done;
    done.tid = tx->id;
    done.key = tx->key;
    done.mergeKey = tx->mergeKey;
    done.source = tx->source;
    done.respondTo = tx->respondTo;
    done.response = std::move(tx->lastResponse);
    // Timer J: the sender retransmits for 64*T1 at most.
    done.end = Clock::now() + timerB();
    answeredBytes += done.response.size();
    answered.push_back(std::move(done));
    // Both indexes store iterators into answered, so the container must be one whose iterators
    // survive adding at the end and removing at the front.
    auto it = std::prev(answered.end());
    answeredKeys[it->key] = it;
    answeredTids[it->tid] = it;
    // The new entry counts too: an answer that alone exceeds kMaxAnsweredBytes is dropped again at
    // once. With the store empty the byte count is 0, so the loop ends.
    while (answered.size() > kMaxAnsweredRequests || answeredBytes > kMaxAnsweredBytes)
        dropOldestAnswered();
    wake();
}

// Must not be called on an empty store. `oldest` refers into the front entry, so the indexes and
// the byte count are settled before pop_front.
void Context::Engine::dropOldestAnswered()
{
    const AnsweredRequest &oldest = answered.front();
    auto key = answeredKeys.find(oldest.key);
    // A later answer with the same key may have taken over the index entry; that one has to stay
    // reachable.
    if (key != answeredKeys.end() && key->second == answered.begin())
        answeredKeys.erase(key);
    answeredTids.erase(oldest.tid);
    auto merge = mergeKeys.find(oldest.mergeKey);
    if (merge != mergeKeys.end() && merge->second == oldest.tid)
        mergeKeys.erase(merge);
    answeredBytes -= oldest.response.size();
    answered.pop_front();
}

const AnsweredRequest *Context::Engine::answeredByKey(const std::string &key) const
{
    auto it = answeredKeys.find(key);
    return it == answeredKeys.end() ? nullptr : &*it->second;
}

// RFC 3581: answers go back to the source address and port when the
// request asked for rport; otherwise to the source address and the
// sent-by port (RFC 3261 18.2.2).
Address Context::Engine::answerTarget(osip_message_t *request, const Address &source)
{
    // Writes rport and received into the request itself, so it has to run before makeResponse
    // copies the Vias. With sent-by port 5070 and source port 40000, a request with rport is
    // answered to port 40000, one without to 5070.
    osip_via_t *via = topVia(request);
    Address target = source;
    if (paramOf(&via->via_params, "rport")) {
        setParam(&via->via_params, "rport", std::to_string(source.port()));
        setParam(&via->via_params, "received", source.host());
    } else {
        if (text(via->host) != source.host())
            setParam(&via->via_params, "received", source.host());
        // A missing port means 5060, the SIP default. A number outside 1 to 65535 leaves the
        // source port in place.
        const int port = via->port && *via->port ? atoi(via->port) : 5060;
        if (port > 0 && port <= 65535) {
            if (target.family() == AF_INET)
                reinterpret_cast<sockaddr_in *>(&target.storage)->sin_port = htons(uint16_t(port));
            else
                reinterpret_cast<sockaddr_in6 *>(&target.storage)->sin6_port = htons(uint16_t(port));
        }
    }
    osip_message_force_update(request);
    return target;
}

MessagePtr Context::Engine::makeResponse(const osip_message_t *request, int status, const std::string &toTag)
{
    osip_message_t *r = nullptr;
    if (osip_message_init(&r) != 0)
        return {};
    // From here the message is owned, so the early returns below free it with whatever was copied
    // so far.
    MessagePtr response(r);
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, status);
    osip_message_set_reason_phrase(r, osip_strdup(reasonOf(status)));
    const int vias = osip_list_size(&request->vias);
    for (int i = 0; i < vias; ++i) {
        osip_via_t *via = nullptr;
        if (osip_via_clone(static_cast<osip_via_t *>(osip_list_get(&request->vias, i)), &via) != 0)
            return {};
        // Appended at the end to keep the order of the request, since the answer finds its way
        // back through the Vias from the top down.
        osip_list_add(&r->vias, via, -1);
    }
    // A malformed request may lack some of them; its answer copies the rest.
    if ((request->from && osip_from_clone(request->from, &r->from) != 0) ||
        (request->to && osip_to_clone(request->to, &r->to) != 0) ||
        (request->call_id && osip_call_id_clone(request->call_id, &r->call_id) != 0) ||
        (request->cseq && osip_cseq_clone(request->cseq, &r->cseq) != 0))
        return {};
    // A tag the request already has is kept, as it names an existing dialog. A 100 gets none, and
    // neither does an answer built with an empty toTag.
    if (status > 100 && r->to && tagOf(r->to).empty() && !toTag.empty())
        osip_to_set_tag(r->to, osip_strdup(toTag.c_str()));
    osip_message_set_header(r, "User-Agent", userAgent.c_str());
    return response;
}

// Builds the value from code, agent and quoted text: code 399 with no local address and the text
// bad "x" gives 399 - "bad 'x'". An IPv6 address is put in brackets.
std::string Context::Engine::warningValue(int code, const std::string &text) const
{
    const bool v6 = localAddress.find(':') != std::string::npos;
    const std::string agent = localAddress.empty() ? "-" : v6 ? '[' + localAddress + ']' : localAddress;
    // A quoted string: no quote, backslash or line end inside.
    std::string quoted;
    for (char c : text)
        quoted += c == '"' || c == '\\' || c == '\r' || c == '\n' ? '\'' : c;
    return std::to_string(code) + ' ' + agent + " \"" + quoted + '"';
}

std::string Context::Engine::statelessTag(const osip_message_t *request) const
{
    // What a malformed request lacks counts as empty: its copies lack it too.
    std::string identity = tagOf(request->from);
    identity += '\n' + callIdOf(request);
    if (request->cseq)
        identity += '\n' + text(request->cseq->number) + ' ' + text(request->cseq->method);
    if (const osip_via_t *via = topVia(request)) {
        identity += '\n' + text(via->host) + ':' + text(via->port) + ";branch=" + branchOf(request);
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(identity), QByteArray::fromStdString(tagKey), QCryptographicHash::Sha256);
    // 64 bits, as many as a random tag of this side has.
    return mac.left(8).toHex().toStdString();
}

// An answer that no transaction keeps (403, 481, 503 to strangers or
// floods, 400 and 505 to malformed requests, 404, 415, 416 and 420 to
// requests the device does not take); `warning` says why in a Warning
// header (RFC 3261 20.43).
void Context::Engine::answerStateless(osip_message_t *request, const Address &source, int status,
                                      const std::string &warning,
                                      const std::vector<std::pair<std::string, std::string>> &headers)
{
    // First, because it completes the top Via that makeResponse then copies.
    const Address target = answerTarget(request, source);
    MessagePtr r = makeResponse(request, status, statelessTag(request));
    if (!r)
        return;
    if (!warning.empty())
        osip_message_set_header(r.get(), "Warning", warningValue(399, warning).c_str());
    for (const auto &header : headers)
        osip_message_set_header(r.get(), header.first.c_str(), header.second.c_str());
    sendWire(messageText(r.get()), target);
}

ServerTransaction *Context::Engine::addServer(MessagePtr request, const Address &source, bool invite)
{
    // Only requests still to be answered (and INVITEs) count here; answered
    // ones are in a store of their own.
    if (servers.size() >= kMaxServerTransactions) {
        answerStateless(request.get(), source, 503);
        return nullptr;
    }
    auto tx = std::make_unique<ServerTransaction>();
    tx->id = nextId++;
    tx->invite = invite;
    tx->key = requestKey(request.get(), text(request->sip_method));
    tx->mergeKey = mergeKey(request.get());
    // Kept with the transaction so that buildAnswer puts the same To tag on a provisional and a
    // final answer.
    tx->localTag = randomHex(8);
    tx->source = source;
    // Has to come before the request is moved, and it also completes the Via that later answers
    // copy.
    tx->respondTo = answerTarget(request.get(), source);
    tx->request = std::move(request);
    // An unanswered request is given up when its sender has given up.
    tx->end = Clock::now() + timerB();
    // The map takes over the object, not its place in memory, so this pointer stays good until the
    // transaction leaves servers.
    ServerTransaction *p = tx.get();
    serverKeys[p->key] = p->id;
    mergeKeys[p->mergeKey] = p->id;
    servers.emplace(p->id, std::move(tx));
    wake();
    return p;
}

// tx must be in servers. After a final answer to anything but an INVITE it has been destroyed, so
// callers must not touch it again; a provisional answer leaves it open for another.
void Context::Engine::respond(ServerTransaction *tx, osip_message_t *response)
{
    const int status = response->status_code;
    // RFC 3261 8.2.3: a 415 says what the device reads.
    osip_header_t *accept = nullptr;
    if (status == 415 && osip_message_header_get_byname(response, "accept", 0, &accept) < 0)
        osip_message_set_accept(response, kAccept);
    // Stored before the status is looked at, so provisional answers can be replayed as well; each
    // answer replaces the one before.
    tx->lastResponse = messageText(response);
    sendWire(tx->lastResponse, tx->respondTo);
    if (status < 200)
        return;
    tx->finalStatus = status;
    if (!tx->invite) {
        auto it = servers.find(tx->id);
        std::unique_ptr<ServerTransaction> done = std::move(it->second);
        // Only the key of the open transaction goes. The merge key is left alone on purpose, since
        // the answered entry goes on using it.
        serverKeys.erase(done->key);
        servers.erase(it);
        keepAnswered(std::move(done));
        return;
    }
    const TimePoint now = Clock::now();
    // A 2xx sets no resend time here; only 300 and above is repeated until the ACK.
    if (status >= 300) {
        // Timer G until the ACK, timer H to give up.
        tx->interval = t1();
        tx->nextSend = now + t1();
    }
    tx->end = now + timerB();
    wake();
}

void Context::Engine::respondWith(ServerTransaction *tx, int status, const std::string &toTag)
{
    MessagePtr r = makeResponse(tx->request.get(), status, toTag);
    if (r)
        respond(tx, r.get());
}

int Context::buildRequest(const std::string &method, const std::string &to, const std::string &from,
                          const std::string &route, MessagePtr *out)
{
    // These four methods are refused because they need more than a lone request: a registration's
    // state, a dialog, or the transaction they belong to. The comparison is case-sensitive, as SIP
    // methods are.
    if (!out || method.empty() || to.empty() || from.empty() || method == "INVITE" || method == "ACK" ||
        method == "CANCEL" || method == "REGISTER")
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return ErrorNoMemory;
    MessagePtr msg(m);
    osip_to_t *toHeader = nullptr;
    if (osip_to_init(&toHeader) != 0)
        return ErrorNoMemory;
    // Parsed only to get at the URI: the Request-URI is a copy of the one in To. The copy is
    // independent, so the header can be freed before the result is checked.
    if (osip_to_parse(toHeader, to.c_str()) != 0 || !toHeader->url) {
        osip_to_free(toHeader);
        return ErrorSyntax;
    }
    osip_uri_t *uri = nullptr;
    const int cloned = osip_uri_clone(toHeader->url, &uri);
    osip_to_free(toHeader);
    if (cloned != 0)
        return ErrorSyntax;
    osip_message_set_method(m, osip_strdup(method.c_str()));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_uri(m, uri);
    // `from` must come without a tag, as one is appended. Tag and Call-ID are new for each
    // request, so its CSeq can start at 1.
    const std::string fromValue = from + ";tag=" + randomHex(8);
    const std::string cseq = "1 " + method;
    if (osip_message_set_via(m, d->viaValue().c_str()) != 0 ||
        osip_message_set_from(m, fromValue.c_str()) != 0 || osip_message_set_to(m, to.c_str()) != 0 ||
        osip_message_set_call_id(m, randomHex(16).c_str()) != 0 ||
        osip_message_set_cseq(m, cseq.c_str()) != 0)
        return ErrorSyntax;
    if (!route.empty() && osip_message_set_route(m, route.c_str()) != 0)
        return ErrorSyntax;
    osip_message_set_max_forwards(m, "70");
    osip_message_set_header(m, "User-Agent", d->userAgent.c_str());
    *out = std::move(msg);
    return 0;
}

int Context::sendRequest(MessagePtr message)
{
    if (!message || !MSG_IS_REQUEST(message.get()) || !wellFormed(message.get()))
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    if (d->fd < 0)
        return ErrorWrongState;
    // Returns the transaction id, which the event with the outcome carries as its tid; a negative
    // value means nothing was sent.
    return d->startClient(std::move(message), Owner::Message, 0, 0);
}

int Context::buildAnswer(int tid, int status, MessagePtr *out)
{
    if (!out || status < 100 || status > 699)
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    // Asked first because an answered request has left servers: it would otherwise be reported as
    // not found instead of already answered.
    if (d->wasAnswered(tid))
        return ErrorWrongState;
    ServerTransaction *tx = d->server(tid);
    if (!tx || tx->invite)
        return ErrorNotFound;
    if (tx->finalStatus != 0)
        return ErrorWrongState;
    MessagePtr r = d->makeResponse(tx->request.get(), status, tx->localTag);
    if (!r)
        return ErrorNoMemory;
    *out = std::move(r);
    return 0;
}

int Context::sendAnswer(int tid, int status, MessagePtr answer)
{
    // The mutex is recursive, so buildAnswer can lock it again below while tx stays protected
    // between check and use.
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    if (d->wasAnswered(tid))
        return ErrorWrongState;
    ServerTransaction *tx = d->server(tid);
    if (!tx || tx->invite)
        return ErrorNotFound;
    if (tx->finalStatus != 0)
        return ErrorWrongState;
    // `status` counts only when no answer is passed in; otherwise the status inside the message
    // decides whether the transaction ends.
    if (!answer) {
        const int built = buildAnswer(tid, status, &answer);
        if (built < 0)
            return built;
    }
    if (!MSG_IS_RESPONSE(answer.get()))
        return ErrorBadParameter;
    d->respond(tx, answer.get());
    return 0;
}

} // namespace siplayer
