// The engine's thread: it waits on the socket, the wake-up descriptor and
// the nearest timer, hands each datagram to the transactions and dialogs
// it belongs to, and posts the events the caller drains.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <unistd.h>

namespace siplayer {

// Writes to eventFd only when the queue goes from empty to non-empty, and popLocked reads it back
// when the last event leaves. With three events posted in a row, the first one writes and the
// third pop reads. Both steps must happen under queueMutex, or the descriptor and the queue could
// disagree and a caller polling it could miss an event.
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

// Takes no lock itself, so the caller must already hold queueMutex. Returns null when the queue is
// empty.
std::unique_ptr<Event> Context::Engine::popLocked()
{
    if (queue.empty())
        return {};
    std::unique_ptr<Event> e = std::move(queue.front());
    queue.pop_front();
    // The descriptor is drained with the last event and not before, so that it stays readable
    // while events remain.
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
    // Without a response, as when handleRequest reports a new request, statusCode and text keep
    // their defaults.
    if (response) {
        e->statusCode = response->status_code;
        e->text = text(response->reason_phrase);
    }
    return e;
}

// Ends the poll in run early, so that the loop runs the timers again and computes a new timeout.
// It is needed when another thread creates a deadline earlier than the one poll is waiting for.
void Context::Engine::wake()
{
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
}

// Answers from the cache when this host and port were resolved before. Failures are not stored, so
// the next call tries the lookup again. `out` is meaningful only when the result is true.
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
    // The first Route header decides the next hop, and the Request-URI counts only when there is
    // none. A request with a route set thus goes to the proxy, although its Request-URI names the
    // peer.
    if (auto *route = static_cast<osip_route_t *>(osip_list_get(&request->routes, 0)))
        uri = route->url;
    std::string host;
    int port = 0;
    return uriTarget(uri, &host, &port) && resolve(host, port, out);
}

std::string Context::Engine::contactFor(const osip_message_t *request) const
{
    const std::string user = request->req_uri ? text(request->req_uri->username) : std::string();
    // A colon in the local address marks it as IPv6, which needs brackets in a URI so that its own
    // colons are not read as the one before the port.
    const bool v6 = localAddress.find(':') != std::string::npos;
    const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
    return "<sip:" + (user.empty() ? std::string() : user + '@') + host + ':' + std::to_string(localPort) +
           '>';
}

// Every call draws a new branch: the prefix z9hG4bK, which marks an RFC 3261 branch, and 12 random
// bytes as 24 hex digits. Since an answer is matched to its transaction by this branch, a
// retransmission must repeat the stored wire text and not call this again. The rport parameter
// asks the peer to answer to the port the request came from.
std::string Context::Engine::viaValue() const
{
    const bool v6 = localAddress.find(':') != std::string::npos;
    const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
    return "SIP/2.0/UDP " + host + ':' + std::to_string(localPort) + ";rport;branch=z9hG4bK" + randomHex(12);
}

void Context::Engine::sendWire(const std::string &wire, const Address &to)
{
    // The observer is called before the descriptor and address checks, so it also sees messages
    // that then are not sent.
    if (sendObserver)
        sendObserver(wire);
    if (fd < 0 || !to.valid())
        return;
    const ssize_t n = ::sendto(fd, wire.data(), wire.size(), MSG_NOSIGNAL, to.sa(), to.length);
    // A failed send is logged and not reported to the caller. Where a retransmission timer is set,
    // the next try comes from there.
    if (n < 0)
        qCDebug(lcSipLayer) << "send to" << to.toString().c_str() << "failed:" << strerror(errno);
    else
        qCDebug(lcSipLayer).noquote() << "sent to" << to.toString().c_str() << ":"
                                      << QByteArray::fromStdString(wire.substr(0, wire.find('\r')));
}

// The order of the tests matters. ACK leaves first because it gets no answer, then retransmissions
// are absorbed so that nothing acts on a request twice, then CANCEL and requests inside a dialog
// go to their own handlers. What remains is a new request outside any dialog, which must pass the
// source and acceptance checks before a transaction is made for it.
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
        // While the first copy still waits for its answer, lastResponse is empty and the
        // retransmission is dropped silently. A copy from a different source gets no replay
        // either.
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
    // A To tag is given by the side that answers, so a request carrying one claims to belong to an
    // existing dialog.
    if (!tagOf(request->to).empty()) {
        handleInDialog(std::move(request), source, method);
        return;
    }
    // Address compares the port as well as the host, so a request from the platform's host but
    // another port counts as a stranger's.
    if (restricted && source != platform) {
        warn(WarningEpisodes::Stranger,
             "refused " + method + " from " + source.toString() + " (not the platform)");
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
        // The request has moved into the transaction, so from here it must be read through
        // tx->request. A null result means no transaction was made, and no event is posted.
        ServerTransaction *tx = addServer(std::move(request), source, false);
        if (!tx)
            return;
        auto e = makeEvent(EventType::MessageNew, tx->request.get(), nullptr);
        // The transaction id lets the caller name the request it is answering.
        e->tid = tx->id;
        post(std::move(e));
    } else if (method == "BYE") {
        answerStateless(request.get(), source, 481); // it exists only inside a dialog
    } else if (ServerTransaction *tx = addServer(std::move(request), source, false)) {
        // OPTIONS and the methods not offered end up here and are answered at once, without an
        // event.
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

int Context::Engine::notOfferedStatus(const std::string &method)
{
    // UPDATE and PRACK among them: the device offers no early session
    // (RFC 3311) and no reliable provisional answer (RFC 3262).
    static const char *const known[] = {"REGISTER", "SUBSCRIBE", "PUBLISH", "REFER", "UPDATE", "PRACK"};
    if (offered(method))
        return 0;
    return std::find(std::begin(known), std::end(known), method) != std::end(known) ? 405 : 501;
}

// A request no caller handles, inside a dialog or outside: OPTIONS is
// answered with what is offered, a method known but not offered 405, one
// not known 501, all with Allow (RFC 3261 11.2, 21.4.6, 21.5.2).
void Context::Engine::answerItself(ServerTransaction *tx, const std::string &method)
{
    // notOfferedStatus gives 0 for an offered method, which would be no valid status, so that case
    // falls back to 501. REGISTER gives 405, and an invented method 501.
    const int status = method == "OPTIONS" ? 200 : notOfferedStatus(method) ? notOfferedStatus(method) : 501;
    MessagePtr r = makeResponse(tx->request.get(), status, tx->localTag);
    if (!r)
        return;
    osip_message_set_allow(r.get(), kAllow);
    if (status == 200)
        osip_message_set_accept(r.get(), kAccept);
    // This final answer ends the transaction when the request is no INVITE, so tx must not be used
    // after it.
    respond(tx, r.get());
}

namespace {

// The values of a header that may come on several lines, each a
// comma-separated list (libosip2 splits the lists into one header each).
std::vector<std::string> valuesOf(const osip_message_t *m, const char *name)
{
    std::vector<std::string> values;
    osip_header_t *h = nullptr;
    // The lookup returns the position of the header it found, or a negative number when there are
    // no more, so the search resumes one past the last hit.
    for (int at = 0; (at = osip_message_header_get_byname(m, name, at, &h)) >= 0; ++at) {
        std::string value = h && h->hvalue ? h->hvalue : "";
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        // A value of blanks alone is skipped, so an empty Require header does not lead to a 420.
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

// Returns true when the request has already been answered, and the caller must then stop. The
// first test that fails picks the status, so a request with both a foreign user and an unknown
// extension gets 404 and not 420.
bool Context::Engine::refusedAsUnacceptable(osip_message_t *request, const Address &source,
                                            const std::string &method)
{
    const auto refuse = [&](int status, const std::string &why,
                            const std::vector<std::pair<std::string, std::string>> &headers = {}) {
        warn(WarningEpisodes::Unaccepted, "refused " + method + " from " + source.toString() + " with " +
                                              std::to_string(status) + " (" + why + ")");
        answerStateless(request, source, status, {}, headers);
        return true;
    };
    // RFC 3261 8.2.2.1: the Request-URI names a user of this device. A URI
    // without a user names the device itself.
    const osip_uri_t *uri = request->req_uri;
    if (!uri->scheme || strcasecmp(uri->scheme, "sip") != 0)
        return refuse(416, "its Request-URI is no SIP URI");
    const std::string user = text(uri->username);
    // An empty `users` list takes any user. With a list set, the name must match exactly,
    // including its case.
    if (!users.empty() && !user.empty() && std::find(users.begin(), users.end(), user) == users.end())
        return refuse(404, "its Request-URI names another user");
    // RFC 3261 8.2.2.2: the request reached the device before by another
    // path (a forking proxy), and that copy is the one taken.
    if (tagOf(request->to).empty() && mergeKeys.count(mergeKey(request)) != 0)
        return refuse(482, "it merges with a request already taken");
    // RFC 3261 8.2.2.3: this device has no extension a request could require.
    if (method != "CANCEL") {
        // Two extensions in Require, say 100rel and timer, come back in Unsupported as "100rel,
        // timer", which tells the peer what to leave out when it tries again.
        const std::vector<std::string> required = valuesOf(request, "require");
        if (!required.empty())
            return refuse(420, "it requires " + joined(required), {{"Unsupported", joined(required)}});
    }
    // RFC 3261 8.2.3: bodies are read as they come, in no content coding.
    for (int i = 0; i < osip_list_size(&request->content_encodings); ++i) {
        // Each coding is looked at in turn, so "identity, gzip" passes the first and is refused
        // for the second.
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
            // This does not go through `refuse` because the reason is also sent to the peer as a
            // warning text, which `refuse` leaves empty.
            warn(WarningEpisodes::Unaccepted,
                 "refused INVITE from " + source.toString() + " (its Contact is not one SIP URI)");
            answerStateless(request, source, 400, "its Contact is not one SIP URI");
            return true;
        }
    }
    return false;
}

namespace {

// Whether `head` parses as a request with a Via naming a host.
MessagePtr requestHead(const std::string &head)
{
    MessagePtr m = parseMessage(head.data(), head.size());
    if (!m || !MSG_IS_REQUEST(m.get()) || !topVia(m.get()) || !topVia(m.get())->host)
        return {};
    return m;
}

// Whether the header `line` (one of From, To, Call-ID, CSeq) was read into `m`.
bool holds(const osip_message_t *m, const std::string &line)
{
    const std::string name = line.substr(0, line.find(':'));
    // Blanks before the colon are cut off, so "From :" is still recognised. The view points into
    // `name`, which must outlive it.
    const std::string_view n = std::string_view(name).substr(0, name.find_last_not_of(" \t") + 1);
    // Matches the full header name in any case, or its one-letter compact form where there is one.
    // CSeq has none.
    const auto is = [&n](const char *full, const char *compact) {
        return (n.size() == strlen(full) && strncasecmp(n.data(), full, n.size()) == 0) ||
               (compact && n.size() == 1 && tolower(n[0]) == compact[0]);
    };
    if (is("From", "f"))
        return m->from && m->from->url;
    if (is("To", "t"))
        return m->to && m->to->url;
    if (is("Call-ID", "i"))
        return m->call_id && m->call_id->number;
    if (is("CSeq", nullptr))
        return m->cseq && m->cseq->number && m->cseq->method;
    return false;
}

} // namespace

// Puts together a small request from the lines that can be read and answers that one instead of
// the datagram. The start line and the Via lines must parse on their own first, since without a
// Via there is nowhere to send the answer.
void Context::Engine::refuseMalformed(const HeaderCheck &check, const std::string &why, const Address &source)
{
    // An answer copies nothing of the start line; one that cannot be read
    // is stood in for, unless it starts like an answer (never answered).
    std::string start = check.startLine;
    if (start.empty()) {
        if (check.vias.empty() || check.answerLike)
            return;
        start = "OPTIONS sip:invalid SIP/2.0\r\n";
    } else if (start.size() >= 4 && strncasecmp(start.data(), "SIP/", 4) == 0) {
        return;
    }
    std::string head = start + check.vias;
    if (!requestHead(head + "\r\n")) {
        qCDebug(lcSipLayer) << "dropped a malformed request from" << source.toString().c_str() << "("
                            << why.c_str() << "; no answer can be formed)";
        return;
    }
    // Each header the answer copies that can be read goes in; one that
    // cannot is left out, as copying it would leave the answer unreadable.
    for (const std::string &line : check.copied) {
        // Each line is tried on top of those already accepted. If From and Call-ID are readable
        // but To is not, the head ends up with From and Call-ID. A parse that succeeds is not
        // enough: `holds` also checks that the header was really read into the message.
        MessagePtr with = requestHead(head + line + "\r\n");
        if (with && holds(with.get(), line))
            head += line;
    }
    MessagePtr m = requestHead(head + "\r\n");
    if (!m)
        return;
    const std::string method =
        check.startLine.empty() ? (m->cseq ? text(m->cseq->method) : std::string("?")) : text(m->sip_method);
    warn(WarningEpisodes::Malformed, "refused " + method + " from " + source.toString() + " (" + why + ")");
    if (method != "ACK") // an ACK is never answered
        answerStateless(m.get(), source, 400, why);
}

// Sorts a datagram into response or request and lets a request through to handleRequest only after
// it has parsed, lacks nothing and passes requestFault. The context lock must be held, as the
// handlers change the shared state.
void Context::Engine::handleDatagram(const char *data, size_t size, const Address &source)
{
    const HeaderCheck check = checkHeader(data, size);
    // A response is judged by libosip2 alone, as long as its length holds.
    const bool response = size >= 4 && strncasecmp(data, "SIP/", 4) == 0;
    // A request with a fault in its header is not parsed at all, and the null message sends it to
    // refuseMalformed below. For a response only the length check counts.
    MessagePtr m = (response ? check.lengthFits : check.fault.empty()) ? parseMessage(data, size) : nullptr;
    if (response) {
        // A bad response is dropped without an answer, because SIP answers requests only.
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
        // An empty fault here means the header check found nothing wrong but libosip2 could not
        // read the message as a request.
        refuseMalformed(check, check.fault.empty() ? "it cannot be parsed" : check.fault, source);
        return;
    }
    if (const char *missing = missingPart(m.get())) {
        refuseMalformed(check, missing, source);
        return;
    }
    const char *why = nullptr;
    // By now the headers an answer copies are present, so the parsed message can be answered
    // directly, without the rebuilding refuseMalformed does.
    if (const int fault = requestFault(m.get(), &why)) {
        warn(WarningEpisodes::Malformed,
             "refused " + text(m->sip_method) + " from " + source.toString() + " (" + why + ")");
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
    // Setting nextSend to kNever switches the retransmission off. With an interval of 500 ms and a
    // T2 of 4 s, the gaps after the sends are 1, 2, 4 and 4 s. The next time counts from now and
    // not from the missed deadline, so a late wake-up causes one send and not a burst.
    if (now < *nextSend)
        return;
    sendWire(wire, to);
    *interval = holdAtT2 ? t2() : std::min(*interval * 2, t2());
    *nextSend = now + *interval;
}

// Does everything that is due and returns the earliest time at which something else will be, or
// kNever. The caller holds the context lock.
TimePoint Context::Engine::runTimers(TimePoint now)
{
    TimePoint next = kNever;
    // Ids are collected first and handled after the loop, because ending a transaction or call can
    // change the map being walked.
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
        // The transaction is taken out of the map before finishClient gets it, so a new
        // transaction started from there cannot collide with the old one. The null response stands
        // for the time-out.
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
        // The id is looked up again because handling an earlier one in the list may have removed
        // this one as well.
        ServerTransaction *tx = server(id);
        if (!tx)
            continue;
        if (tx->finalStatus == 0 && tx->invite) {
            // Nobody answered the INVITE: end it rather than leave the peer waiting.
            Call *c = call(tx->cid);
            // The call's own tag is used when there is a call, so that the 408 carries the same To
            // tag as earlier answers in it.
            respondWith(tx, 408, c ? c->localTag : tx->localTag);
            // The 408 may have to be repeated until its ACK comes, and that timer did not exist
            // when the loop above computed `next`.
            next = std::min(next, tx->nextSend);
            // The call is released only if this is the INVITE it records in inviteTid. The
            // time-out of another INVITE leaves the call up.
            if (c && c->inviteTid == tx->id)
                releaseCall(c->id, "not answered");
            continue;
        }
        removeServer(id);
    }

    // The list is in order of end, so the loop can stop at the first entry still alive, and the
    // front alone gives the next deadline.
    while (!answered.empty() && now >= answered.front().end)
        dropOldestAnswered();
    if (!answered.empty())
        next = std::min(next, answered.front().end);

    for (auto &kv : registrations) {
        Registration *reg = kv.second.get();
        // A tid other than 0 means a REGISTER is in flight, and a second one must not start beside
        // it.
        if (reg->tid == 0 && now >= reg->refreshAt)
            refresh(reg);
        next = std::min(next, reg->refreshAt);
    }

    expired.clear();
    for (auto &kv : calls) {
        Call *c = kv.second.get();
        // A 2xx to an INVITE is repeated here by the call itself, from okWire, until the ACK
        // confirms the dialog.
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
        // The BYE and the event both read from the call, so releaseCall has to come last.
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
    return std::min(next, warnings.flush(now, timings));
}

bool WarningEpisodes::warn(Kind kind, const std::string &line, TimePoint now, const Timings &timings)
{
    Episode &e = m_episodes[kind];
    // An episode that has run out is closed with its summary first, so that this line opens a new
    // one and is logged in full rather than counted in the old one.
    if (e.open && (now - e.last >= timings.episodeQuiet || now - e.began >= timings.episodeLongest))
        summarise(kind, e);
    if (!e.open) {
        e.open = true;
        e.began = now;
        e.more = 0;
        e.last = now;
        qCWarning(lcSipLayer).noquote() << QString::fromStdString(line);
        // True tells Engine::warn to wake the engine's thread, whose poll timeout does not yet
        // know about this episode.
        return true;
    }
    ++e.more;
    e.lastLine = line;
    e.last = now;
    return false;
}

TimePoint WarningEpisodes::flush(TimePoint now, const Timings &timings)
{
    TimePoint next = kNever;
    for (int kind = 0; kind < KindCount; ++kind) {
        Episode &e = m_episodes[kind];
        if (!e.open)
            continue;
        // Whichever limit comes first counts. With a quiet time of 30 s and a longest time of 300
        // s, an episode begun at 0 and last fed at 290 s is due at 300 s, not at 320 s.
        const TimePoint due = std::min(e.last + timings.episodeQuiet, e.began + timings.episodeLongest);
        if (now >= due)
            summarise(Kind(kind), e);
        else
            next = std::min(next, due);
    }
    return next;
}

void WarningEpisodes::summarise(Kind kind, Episode &e)
{
    // Indexed by Kind, so the order must follow the enum.
    static const char *const what[KindCount] = {"malformed requests", "requests from strangers",
                                                "requests the device does not take"};
    e.open = false;
    // A single warning was logged in full when it came, so there is nothing to add.
    if (e.more == 0)
        return;
    const double seconds = std::chrono::duration<double>(e.last - e.began).count();
    // The last line goes in last because it can hold text from a peer. Were it put in earlier, a
    // percent sign and digit inside it would be taken for a place marker by the arg calls after
    // it.
    qCWarning(lcSipLayer).noquote() << QStringLiteral(
                                           "refused %1 more %2 in %3 s after the first; the last: %4")
                                           .arg(e.more)
                                           .arg(QLatin1String(what[kind]))
                                           .arg(seconds, 0, 'f', 1)
                                           .arg(QString::fromStdString(e.lastLine));
    e.lastLine.clear();
}

// Each round runs the timers, sleeps until the next deadline or a descriptor is ready, and then
// reads datagrams. The loop ends when `stopping` is set, which is noticed at once only if wake is
// called too.
void Context::Engine::run()
{
    std::vector<char> buf(kMaxDatagram + 1);
    while (!stopping.load()) {
        TimePoint next;
        {
            // The lock is released before poll, so that other threads can use the context while
            // this one sleeps.
            std::lock_guard<std::recursive_mutex> g(mutex);
            next = runTimers(Clock::now());
        }
        int timeout = -1;
        if (next != kNever) {
            // The cast rounds down, so 1 ms is added. Otherwise a deadline 0.4 ms away would give
            // a timeout of 0 and the loop would spin until it passed. A deadline already past is
            // clamped to 0, and a distant one to 60 s, after which the timers are simply run
            // again.
            const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count() + 1;
            timeout = int(std::clamp<int64_t>(wait, 0, 60000));
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        // A signal only starts the round again, while any other poll error ends the thread's loop.
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            // Reading resets the descriptor. Left unread, it would make every later poll return at
            // once.
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            // Up to 64 datagrams per wake-up, so that timers keep their turn.
            for (int i = 0; i < 64 && !stopping.load(); ++i) {
                Address source;
                // recvfrom takes the room available in `length` and leaves the real size there, so
                // it must be set anew for each datagram.
                source.length = sizeof source.storage;
                const ssize_t got = ::recvfrom(fd, buf.data(), kMaxDatagram, 0,
                                               reinterpret_cast<sockaddr *>(&source.storage), &source.length);
                // This is also how the loop ends when no datagram is left, which needs a
                // non-blocking socket. With 100 waiting, 64 are read, the timers run, and the
                // other 36 follow in the next round.
                if (got < 0)
                    break;
                // An empty datagram is valid in UDP and does not mean the socket was closed.
                if (got == 0)
                    continue;
                // The lock is taken per datagram and not for the whole batch, so that a caller's
                // thread can get in between.
                std::lock_guard<std::recursive_mutex> g(mutex);
                handleDatagram(buf.data(), size_t(got), source);
            }
        }
    }
}

} // namespace siplayer
