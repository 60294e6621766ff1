// Registrations: REGISTER requests of one Call-ID with rising CSeq,
// refreshed on the engine's timer before the expiry the registrar granted.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

namespace siplayer {

// The map keeps ownership: the pointer holds only while the entry stays in registrations. An
// unknown id gives null, which callers turn into ErrorNotFound or ignore.
Registration *Context::Engine::registration(int rid)
{
    auto it = registrations.find(rid);
    return it == registrations.end() ? nullptr : it->second.get();
}

// Builds a REGISTER from the stored identity, so Call-ID and From tag stay the same from one call
// to the next. It changes reg even when nothing is sent: the CSeq rises, expires is stored, and a
// known challenge uses up a nonce count.
MessagePtr Context::Engine::registerMessage(Registration *reg, int expires)
{
    MessagePtr msg = newRequest("REGISTER", reg->registrar);
    if (!msg)
        return {};
    osip_message_t *m = msg.get();
    const std::string from = reg->from + ";tag=" + reg->fromTag;
    // Raised before use, so a build that fails further down leaves a gap in the numbers but no
    // number is used twice.
    const std::string cseq = std::to_string(++reg->cseq) + " REGISTER";
    if (osip_message_set_via(m, viaValue().c_str()) != 0 || osip_message_set_from(m, from.c_str()) != 0 ||
        osip_message_set_to(m, reg->from.c_str()) != 0 ||
        osip_message_set_call_id(m, reg->callId.c_str()) != 0 || osip_message_set_cseq(m, cseq.c_str()) != 0)
        return {};
    // Without a contact the header is left out; a REGISTER with no Contact asks for the current
    // bindings and changes none.
    if (!reg->contact.empty() && osip_message_set_contact(m, reg->contact.c_str()) != 0)
        return {};
    osip_message_set_max_forwards(m, "70");
    osip_message_set_header(m, "User-Agent", userAgent.c_str());
    osip_message_set_expires(m, std::to_string(expires).c_str());
    // Remembered for refresh(), which asks for the same time again, and as the fallback when a
    // message carries no Expires.
    reg->expires = expires;
    // A negative index means no credentials are chosen; the upper check keeps the index within the
    // present list.
    if (reg->haveChallenge && reg->credentials >= 0 && size_t(reg->credentials) < credentials.size()) {
        // Answer the last challenge again before it is asked (the next nonce count).
        authorize(m, reg->challenge, credentials[size_t(reg->credentials)], reg->qop, reg->cnonce,
                  ++reg->nonceCount);
    }
    return msg;
}

int Context::Engine::expiresOf(const osip_message_t *m, int fallback)
{
    osip_header_t *h = nullptr;
    if (osip_message_get_expires(m, 0, &h) >= 0 && h && h->hvalue)
        return atoi(h->hvalue);
    return fallback;
}

// The expiry the registrar granted: our Contact's expires, else Expires.
int Context::Engine::grantedExpires(const Registration *reg, const osip_message_t *response) const
{
    // The weaker source comes first: the Expires header, or the requested time if it is missing. A
    // Contact parameter then overrides it, so Expires 3600 with a Contact expires=600 gives 600.
    int granted = expiresOf(response, reg->expires);
    osip_contact_t *ours = nullptr;
    if (osip_message_get_contact(response, 0, &ours) >= 0 && ours) {
        std::string value;
        if (paramOf(&ours->gen_params, "expires", &value))
            granted = atoi(value.c_str());
    }
    return granted;
}

void Context::Engine::registrationAnswered(ClientTransaction *tx, const osip_message_t *response)
{
    // The registration is looked up by id because the transaction holds no pointer to it; if it is
    // gone, the answer is dropped without an event.
    Registration *reg = registration(tx->ownerId);
    if (!reg)
        return;
    reg->tid = 0;
    const int status = response ? response->status_code : 0;
    if (status >= 200 && status < 300) {
        // What the sent request asked for decides, not the answer: a REGISTER with expires 0
        // removes the binding, so its success schedules no refresh.
        const int requested = expiresOf(tx->request.get(), reg->expires);
        if (requested > 0) {
            const int granted = std::max(1, grantedExpires(reg, response));
            // Refresh after 90% of the time, and at least 6 s before the end.
            const double seconds = std::max(1.0, std::min(granted * 0.9, granted - 6.0));
            reg->refreshAt = Clock::now() + milliseconds(int64_t(seconds * 1000));
        } else {
            reg->refreshAt = kNever;
        }
        auto e = makeEvent(EventType::RegistrationSuccess, tx->request.get(), response);
        e->rid = reg->id;
        e->tid = tx->id;
        post(std::move(e));
        return;
    }
    reg->refreshAt = kNever;
    auto e = makeEvent(EventType::RegistrationFailure, tx->request.get(), response);
    e->rid = reg->id;
    e->tid = tx->id;
    if (!response)
        e->text = "no answer";
    qCWarning(lcSipLayer) << "registration" << reg->id << "failed:" << status << e->text.c_str();
    post(std::move(e));
}

void Context::Engine::refresh(Registration *reg)
{
    // Cleared first so that the timer does not start a second refresh while this one is under way;
    // registrationAnswered sets the next time.
    reg->refreshAt = kNever;
    MessagePtr m = registerMessage(reg, reg->expires);
    if (!m)
        return;
    qCDebug(lcSipLayer) << "refreshing registration" << reg->id;
    const int id = startClient(std::move(m), Owner::Register, reg->id, 0);
    if (id > 0)
        reg->tid = id;
}

int Context::buildInitialRegister(const std::string &from, const std::string &registrar,
                                  const std::string &contact, int expires, MessagePtr *out)
{
    if (!out || from.empty() || registrar.empty() || expires < 0)
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    auto reg = std::make_unique<Registration>();
    reg->id = d->nextId++;
    reg->from = from;
    reg->registrar = registrar;
    reg->contact = contact;
    reg->callId = randomHex(16);
    reg->fromTag = randomHex(8);
    // The registration enters the map only after its message was built, so a syntax error leaves
    // no entry behind.
    MessagePtr m = d->registerMessage(reg.get(), expires);
    if (!m)
        return ErrorSyntax;
    *out = std::move(m);
    // Read before the move, since reg is null afterwards.
    const int id = reg->id;
    d->registrations.emplace(id, std::move(reg));
    return id;
}

int Context::buildRegister(int rid, int expires, MessagePtr *out)
{
    if (!out || expires < 0)
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    Registration *reg = d->registration(rid);
    if (!reg)
        return ErrorNotFound;
    MessagePtr m = d->registerMessage(reg, expires);
    if (!m)
        return ErrorSyntax;
    *out = std::move(m);
    return 0;
}

int Context::sendRegister(int rid, MessagePtr message)
{
    if (!message || !MSG_IS_REQUEST(message.get()) || !MSG_IS_REGISTER(message.get()))
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    Registration *reg = d->registration(rid);
    if (!reg)
        return ErrorNotFound;
    if (d->fd < 0)
        return ErrorWrongState;
    // A REGISTER in flight is superseded by this one.
    if (reg->tid)
        d->clients.erase(reg->tid);
    // The message may differ from what was built, so its own Expires counts from here on.
    reg->expires = Engine::expiresOf(message.get(), reg->expires);
    reg->refreshAt = kNever;
    const int id = d->startClient(std::move(message), Owner::Register, rid, 0);
    if (id < 0)
        return id;
    reg->tid = id;
    return 0;
}

} // namespace siplayer
