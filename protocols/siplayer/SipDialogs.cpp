// Calls as a user agent server (RFC 3261 13-15): one dialog per answered
// INVITE, its 2xx retransmitted until the ACK, BYE and CANCEL of the peer,
// and the BYE or 603 that ends a call from this side.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

namespace siplayer {

// Null for an unknown id. The pointer is good until releaseCall erases the entry.
Call *Context::Engine::call(int cid)
{
    auto it = calls.find(cid);
    return it == calls.end() ? nullptr : it->second.get();
}

// Matches a request sent by the peer: its To tag is ours and its From tag is the peer's. All three
// values must agree, so an INVITE without a To tag finds no call.
Call *Context::Engine::callOf(const osip_message_t *m)
{
    const std::string id = callIdOf(m);
    const std::string local = tagOf(m->to);
    const std::string remote = tagOf(m->from);
    for (auto &kv : calls) {
        Call *c = kv.second.get();
        if (c->callId == id && c->localTag == local && c->remoteTag == remote)
            return c;
    }
    return nullptr;
}

// Takes the call out of the map before posting, so it can no longer be found, and destroys it on
// return. Callers must not touch their Call pointer afterwards. An unknown id does nothing.
void Context::Engine::releaseCall(int cid, const char *why)
{
    auto it = calls.find(cid);
    if (it == calls.end())
        return;
    std::unique_ptr<Call> c = std::move(it->second);
    calls.erase(it);
    auto e = makeEvent(EventType::CallReleased, c->invite.get(), nullptr);
    e->cid = c->id;
    e->tid = c->inviteTid;
    e->text = why;
    post(std::move(e));
}

// Needs the URIs, target and routes that sendCallAnswer stores with the first 2xx, so it serves
// answered calls only. From is our side and To the peer, the reverse of the INVITE. The CSeq
// number is used up even if a header then fails.
MessagePtr Context::Engine::inDialogRequest(Call *c, const char *method)
{
    MessagePtr msg = newRequest(method, c->remoteTarget);
    if (!msg)
        return {};
    osip_message_t *m = msg.get();
    const std::string cseq = std::to_string(++c->localCseq) + ' ' + method;
    if (osip_message_set_via(m, viaValue().c_str()) != 0 ||
        osip_message_set_from(m, c->localUri.c_str()) != 0 ||
        osip_message_set_to(m, c->remoteUri.c_str()) != 0 ||
        osip_message_set_call_id(m, c->callId.c_str()) != 0 || osip_message_set_cseq(m, cseq.c_str()) != 0)
        return {};
    for (const std::string &route : c->routeSet)
        osip_message_set_route(m, route.c_str());
    osip_message_set_max_forwards(m, "70");
    osip_message_set_header(m, "User-Agent", userAgent.c_str());
    return msg;
}

// BYE goes to the peer the INVITE came from (the previous hop; a Route
// set the INVITE recorded is named in the BYE, not resolved).
void Context::Engine::sendBye(Call *c)
{
    MessagePtr bye = inDialogRequest(c, "BYE");
    if (!bye)
        return;
    const Address destination = c->peer;
    osip_list_special_free(&bye->vias, reinterpret_cast<void (*)(void *)>(&osip_via_free));
    osip_message_set_via(bye.get(), viaValue().c_str());
    // The transaction gets its own copy of all it needs to repeat the BYE, because terminateCall
    // releases the call right after this returns.
    auto tx = std::make_unique<ClientTransaction>();
    tx->id = nextId++;
    tx->owner = Owner::Bye;
    tx->ownerId = c->id;
    // Repeats send this same text, so it is made before the request is moved away.
    tx->wire = messageText(bye.get());
    tx->request = std::move(bye);
    tx->destination = destination;
    tx->interval = t1();
    const TimePoint now = Clock::now();
    tx->nextSend = now + t1();
    tx->giveUp = now + timerB();
    sendWire(tx->wire, destination);
    clients.emplace(tx->id, std::move(tx));
    // The loop may be sleeping towards a later deadline and has to take the new one into account.
    wake();
}

// Opens a call for a new INVITE: transaction first, then the call that refers to it, then the
// event. At kMaxCalls the INVITE gets a 486 and leaves no state.
void Context::Engine::handleInvite(MessagePtr request, const Address &source)
{
    if (calls.size() >= kMaxCalls) {
        answerStateless(request.get(), source, 486);
        return;
    }
    ServerTransaction *tx = addServer(std::move(request), source, true);
    if (!tx)
        return;
    auto c = std::make_unique<Call>();
    c->id = nextId++;
    c->callId = callIdOf(tx->request.get());
    // Chosen now so that the later answers to this INVITE, be it 200, 487 or 603, carry the same
    // To tag.
    c->localTag = randomHex(8);
    c->remoteTag = tagOf(tx->request->from);
    // A copy of its own, since the transaction may end before the call and releaseCall still
    // builds its event from the INVITE.
    c->invite = clone(tx->request.get());
    c->inviteTid = tx->id;
    c->peer = source;
    // The baseline against which handleInDialog checks the order of later requests.
    c->remoteCseq = cseqNumber(tx->request.get());
    tx->cid = c->id;
    // A provisional answer at once stops the peer from repeating the INVITE while the caller
    // decides.
    respondWith(tx, 100, std::string());
    auto e = makeEvent(EventType::CallInvite, tx->request.get(), nullptr);
    e->tid = tx->id;
    e->cid = c->id;
    // The call is in the map before the event is posted, so the id the event names can be looked
    // up. From here c is empty.
    calls.emplace(c->id, std::move(c));
    post(std::move(e));
}

void Context::Engine::handleAck(MessagePtr ack, const Address &source)
{
    // The ACK to a non-2xx answer belongs to the INVITE's transaction.
    if (ServerTransaction *tx = serverByKey(requestKey(ack.get(), "INVITE"))) {
        // The first ACK from the INVITE's own source stops the repeats of the final answer. The
        // transaction then stays for T4 to absorb further copies.
        if (tx->source == source && tx->finalStatus >= 300 && !tx->acked) {
            tx->acked = true;
            tx->nextSend = kNever;
            tx->end = Clock::now() + t4();
        }
        return;
    }
    // The ACK to a 2xx is a request of the dialog.
    Call *c = callOf(ack.get());
    // A repeated ACK finds the call Confirmed and is dropped, so one 2xx yields one CallAck.
    if (!c || c->peer != source || c->state != Call::WaitAck)
        return;
    c->state = Call::Confirmed;
    // Ends both the repeats of the 2xx and the wait for its ACK.
    c->nextSend = kNever;
    c->giveUp = kNever;
    auto e = makeEvent(EventType::CallAck, ack.get(), nullptr);
    e->cid = c->id;
    e->tid = c->inviteTid;
    post(std::move(e));
}

void Context::Engine::handleCancel(MessagePtr cancel, const Address &source)
{
    ServerTransaction *invite = serverByKey(requestKey(cancel.get(), "INVITE"));
    if (!invite) {
        answerStateless(cancel.get(), source, 481);
        return;
    }
    if (invite->source != source) {
        answerStateless(cancel.get(), source, 403);
        return;
    }
    // The id is kept, not the pointer: the steps below add and answer transactions, so the
    // INVITE's is looked up afresh before it is used again.
    const int inviteTid = invite->id;
    // The 200 to the CANCEL carries the To tag of the INVITE's answers.
    const Call *early = call(invite->cid);
    const std::string tag = early ? early->localTag : invite->localTag;
    ServerTransaction *tx = addServer(std::move(cancel), source, false);
    if (!tx)
        return;
    // The event carries the CANCEL; its transaction ends with the 200.
    auto e = makeEvent(EventType::CallCancelled, tx->request.get(), nullptr);
    respondWith(tx, 200, tag);
    invite = server(inviteTid);
    if (!invite || invite->finalStatus != 0)
        return; // answered already: the CANCEL changes nothing
    Call *c = call(invite->cid);
    // A CANCEL gets two answers: the 200 above for itself and this 487 for the INVITE it ends.
    respondWith(invite, 487, c ? c->localTag : invite->localTag);
    // Cancelling a re-INVITE leaves its call as it was (RFC 3261 9.2).
    if (!c || c->inviteTid != inviteTid)
        return;
    e->cid = c->id;
    e->tid = inviteTid;
    post(std::move(e));
    // Comes after the post, so the caller sees CallCancelled before CallReleased.
    if (c->state == Call::Early)
        releaseCall(c->id, "cancelled");
}

// Checks in order: known dialog, right peer, rising CSeq, acceptable content. A request that
// passes gets a transaction, and is then answered here or handed to the caller as an event.
void Context::Engine::handleInDialog(MessagePtr request, const Address &source, const std::string &method)
{
    Call *c = callOf(request.get());
    if (!c) {
        // A method the device does not offer is refused as such, in a
        // dialog or outside (RFC 3261 8.2.1), before the dialog counts.
        if (const int status = notOfferedStatus(method)) {
            answerStateless(request.get(), source, status, {}, {{"Allow", kAllow}});
            return;
        }
        answerStateless(request.get(), source, 481);
        return;
    }
    if (c->peer != source) {
        warn(WarningEpisodes::Stranger, "refused " + method + " of call " + std::to_string(c->id) + " from " +
                                            source.toString() + " (not its peer)");
        answerStateless(request.get(), source, 403);
        return;
    }
    const unsigned long cseq = cseqNumber(request.get());
    // After an INVITE with CSeq 1 a BYE with 2 passes and sets the mark to 2; another new request
    // with 2 is refused. Gaps are allowed.
    if (cseq <= c->remoteCseq) {
        answerStateless(request.get(), source, 500); // out of order (RFC 3261 12.2.2)
        return;
    }
    // Raised before the content checks, so a request refused there has still used its number.
    c->remoteCseq = cseq;
    // What makes a request unacceptable outside a call does so inside one;
    // a refused request leaves the call as it was.
    if (offered(method) && refusedAsUnacceptable(request.get(), source, method))
        return;
    const bool invite = method == "INVITE";
    // Asked before the new transaction joins the list under this call's id, or the INVITE would
    // find itself in progress.
    const bool overlapping = invite && inviteInProgress(c);
    // The request moves into the transaction; from here on it is read through tx.
    ServerTransaction *tx = addServer(std::move(request), source, invite);
    if (!tx)
        return;
    tx->cid = c->id;
    if (method == "BYE") {
        // The event carries the BYE; its transaction ends with the 200.
        auto e = makeEvent(EventType::CallClosed, tx->request.get(), nullptr);
        e->cid = c->id;
        e->tid = tx->id;
        respondWith(tx, 200, std::string());
        post(std::move(e));
        // CallClosed is already posted, so CallReleased follows it. After this line c is gone.
        releaseCall(c->id, "closed by the peer");
        return;
    }
    if (overlapping) {
        // One INVITE at a time in a dialog (RFC 3261 14.2): the peer tries
        // again after a random 0-10 s.
        MessagePtr r = makeResponse(tx->request.get(), 500, std::string());
        if (!r)
            return;
        // The hex value modulo 11 falls in 0 to 10: f is 15 and gives 4 seconds.
        osip_message_set_header(r.get(), "Retry-After",
                                std::to_string(std::stoul(randomHex(1), nullptr, 16) % 11).c_str());
        respond(tx, r.get());
        return;
    }
    if (invite) {
        respondWith(tx, 100, std::string());
    } else if (!callerAnswers(method)) {
        // Requests the caller has no say in are answered here and raise no event.
        answerItself(tx, method);
        return;
    }
    auto e =
        makeEvent(invite ? EventType::CallReinvite : EventType::CallMessageNew, tx->request.get(), nullptr);
    e->cid = c->id;
    e->tid = tx->id;
    post(std::move(e));
}

// A final status of 0 means no final answer yet; provisional answers such as 100 or 180 do not end
// the INVITE.
bool Context::Engine::inviteInProgress(const Call *c) const
{
    for (const auto &kv : servers) {
        const ServerTransaction *tx = kv.second.get();
        if (tx->invite && tx->cid == c->id && tx->finalStatus == 0)
            return true;
    }
    return false;
}

// Only builds the answer: nothing is sent and no state changes, so the caller can add to the
// message and pass it to sendCallAnswer. An INVITE with a final answer gives ErrorWrongState.
int Context::buildCallAnswer(int tid, int status, MessagePtr *out)
{
    if (!out || status < 100 || status > 699)
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    ServerTransaction *tx = d->server(tid);
    if (!tx || !tx->invite)
        return ErrorNotFound;
    if (tx->finalStatus != 0)
        return ErrorWrongState;
    Call *c = d->call(tx->cid);
    MessagePtr r = d->makeResponse(tx->request.get(), status, c ? c->localTag : tx->localTag);
    if (!r)
        return ErrorNoMemory;
    // A 180 gets Contact and Record-Route, a 200 also Allow; a 100 forms no dialog and gets none
    // of them.
    if (status > 100 && status < 300) {
        // Dialog-forming answers carry our Contact and the Record-Route set.
        osip_message_set_contact(r.get(), d->contactFor(tx->request.get()).c_str());
        const int n = osip_list_size(&tx->request->record_routes);
        for (int i = 0; i < n; ++i) {
            osip_record_route_t *rr = nullptr;
            // Cloned because each message frees its own list. Appending at -1 keeps the order, on
            // which the peer's route set depends.
            if (osip_record_route_clone(
                    static_cast<osip_record_route_t *>(osip_list_get(&tx->request->record_routes, i)), &rr) ==
                0)
                osip_list_add(&r->record_routes, rr, -1);
        }
        if (status >= 200)
            osip_message_set_allow(r.get(), kAllow);
    }
    *out = std::move(r);
    return 0;
}

int Context::sendCallAnswer(int tid, int status, MessagePtr answer)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    ServerTransaction *tx = d->server(tid);
    if (!tx || !tx->invite)
        return ErrorNotFound;
    if (tx->finalStatus != 0)
        return ErrorWrongState;
    if (!answer) {
        // Locks the mutex a second time on this thread, which works because it is recursive.
        const int built = buildCallAnswer(tid, status, &answer);
        if (built < 0)
            return built;
    }
    if (!MSG_IS_RESPONSE(answer.get()))
        return ErrorBadParameter;
    // The message decides: a status passed along with a ready answer is ignored.
    status = answer->status_code;
    Call *c = d->call(tx->cid);
    if (status >= 200 && status < 300) {
        // Without a call nothing would repeat the 2xx until its ACK, so it is not sent.
        if (!c)
            return ErrorNotFound;
        // The 2xx is the call's to retransmit (until the ACK), not the transaction's.
        d->respond(tx, answer.get());
        const bool initial = c->inviteTid == tx->id;
        // The first 2xx fixes the dialog for requests from our side. Our URI is the answer's To,
        // which has our tag, and the peer's is the From. A re-INVITE leaves these values alone.
        if (initial) {
            c->localUri = fromText(answer->to);
            c->remoteUri = fromText(tx->request->from);
            osip_contact_t *contact = nullptr;
            // Without a Contact the URI of From serves as target.
            c->remoteTarget = osip_message_get_contact(tx->request.get(), 0, &contact) >= 0 && contact
                                  ? uriText(contact->url)
                                  : uriText(tx->request->from->url);
            // As the called side the route set is the Record-Route list in the order received;
            // reversing it is the caller's part.
            const int n = osip_list_size(&tx->request->record_routes);
            for (int i = 0; i < n; ++i) {
                char *s = nullptr;
                auto *rr = static_cast<osip_record_route_t *>(osip_list_get(&tx->request->record_routes, i));
                if (osip_record_route_to_str(rr, &s) == 0 && s) {
                    c->routeSet.emplace_back(s);
                    osip_free(s);
                }
            }
        }
        // A re-INVITE takes a Confirmed call back to WaitAck, as its 2xx needs an ACK too.
        c->state = Call::WaitAck;
        // Taken from the transaction, so respond must have run before.
        c->okWire = tx->lastResponse;
        c->interval = d->t1();
        const TimePoint now = Clock::now();
        c->nextSend = now + d->t1();
        c->giveUp = now + d->timerB();
        d->wake();
        return 0;
    }
    d->respond(tx, answer.get());
    // A final refusal ends the call only if it answers the first INVITE; a refused re-INVITE
    // leaves the call standing.
    if (status >= 300 && c && c->inviteTid == tx->id)
        d->releaseCall(c->id, "refused");
    return 0;
}

// Ends a call in the state it is in: an unanswered INVITE gets a 603, an answered call a BYE. The
// call is released either way, without waiting for the peer's reply to the BYE.
int Context::terminateCall(int cid)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    Call *c = d->call(cid);
    if (!c)
        return ErrorNotFound;
    if (c->state == Call::Early) {
        if (ServerTransaction *tx = d->server(c->inviteTid); tx && tx->finalStatus == 0)
            d->respondWith(tx, 603, c->localTag);
    } else {
        d->sendBye(c);
    }
    d->releaseCall(cid, "terminated");
    return 0;
}

} // namespace siplayer
