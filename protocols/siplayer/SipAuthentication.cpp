// Digest authentication of the requests the context sends: a 401/407 is
// answered once with the credentials of its realm (again after a stale
// nonce), and a registration answers its last challenge again on refresh.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

namespace siplayer {

// Takes the first match in the order the entries were added; an entry with an empty realm matches
// whatever is asked, so added early it hides later entries for a specific realm. The index is
// written only on a match. The pointer points into the vector and does not outlive its next
// growth, which is why a registration keeps the index.
const Credentials *Context::Engine::credentialsFor(const std::string &realm, int *index)
{
    for (size_t i = 0; i < credentials.size(); ++i) {
        if (credentials[i].realm.empty() || credentials[i].realm == realm) {
            *index = int(i);
            return &credentials[i];
        }
    }
    return nullptr;
}

// The password wins when both are given. A stored HA1 is returned as it is, without looking at the
// realm, because the realm is already hashed into it.
std::string Context::Engine::ha1For(const Credentials &c, const std::string &realm) const
{
    if (c.password.empty() && !c.ha1.empty())
        return c.ha1;
    return md5Hex(digestUserOf(c) + ':' + realm + ':' + c.password);
}

// Adds an Authorization (or Proxy-Authorization) for `challenge` to `request`.
void Context::Engine::authorize(osip_message_t *request, const DigestChallenge &challenge,
                                const Credentials &c, const std::string &qop, const std::string &cnonce,
                                unsigned nonceCount)
{
    DigestAnswer a;
    a.user = digestUserOf(c);
    a.ha1 = ha1For(c, challenge.realm);
    a.method = text(request->sip_method);
    a.uri = uriText(request->req_uri);
    osip_body_t *body = nullptr;
    // The digest uses the body only for auth-int. A request without one leaves it empty, and
    // auth-int then hashes the empty string.
    if (osip_message_get_body(request, 0, &body) >= 0 && body && body->body)
        a.body.assign(body->body, body->length);
    a.qop = qop;
    a.cnonce = cnonce;
    a.nonceCount = nonceCount;
    const std::string value = digestAuthorization(challenge, a);
    if (challenge.proxy)
        osip_message_set_proxy_authorization(request, value.c_str());
    else
        osip_message_set_authorization(request, value.c_str());
}

// A cloned request still carries the credentials of the attempt before, and the osip setters add
// to these lists rather than replace, so both are emptied before authorize runs.
void Context::Engine::dropAuthorizations(osip_message_t *request)
{
    osip_list_special_free(&request->authorizations,
                           reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
    osip_list_special_free(&request->proxy_authorizations,
                           reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
}

void Context::Engine::setCSeq(osip_message_t *request, unsigned long number)
{
    // The number is a heap string owned by the message, so the old one is freed and the new one
    // comes from osip's allocator. The method part stays; the request must already have a CSeq.
    osip_free(request->cseq->number);
    request->cseq->number = osip_strdup(std::to_string(number).c_str());
}

// Answers a 401/407 by sending the request again with credentials; false
// (with the reason) when the challenge cannot or must not be answered.
bool Context::Engine::retryWithCredentials(ClientTransaction *tx, const osip_message_t *response,
                                           std::string *why)
{
    const bool proxy = response->status_code == 407;
    const DigestChallenge *chosen = nullptr;
    const Credentials *creds = nullptr;
    int credIndex = -1;
    std::string qop;
    const std::vector<DigestChallenge> challenges = digestChallengesOf(response);
    for (const DigestChallenge &c : challenges) {
        // A 401 is answered from its WWW-Authenticate challenges and a 407 from its
        // Proxy-Authenticate ones.
        if (c.proxy != proxy || c.nonce.empty())
            continue;
        // The first challenge that can be both computed and matched with credentials is taken. A
        // skipped one leaves its reason in why even if a later one succeeds, so why counts only
        // when false is returned.
        if (!digestAlgorithmSupported(c) || !chooseDigestQop(c, &qop)) {
            *why = "unsupported digest algorithm or qop";
            continue;
        }
        creds = credentialsFor(c.realm, &credIndex);
        if (!creds) {
            *why = "no credentials for realm " + c.realm;
            continue;
        }
        chosen = &c;
        break;
    }
    if (!chosen) {
        if (why->empty())
            *why = "no digest challenge";
        return false;
    }
    // A first request has authAttempts 0. If its retry, with 1, is challenged again, the
    // credentials were wrong, unless stale says that only the nonce had expired; then the new
    // nonce is tried.
    if (tx->authAttempts >= 1 && !chosen->stale) {
        *why = "credentials refused";
        return false;
    }
    // Ends the exchange with a server that keeps calling its nonces stale.
    if (tx->authAttempts >= kMaxAuthAttempts) {
        *why = "too many challenges";
        return false;
    }
    MessagePtr retry = clone(tx->request.get());
    if (!retry) {
        *why = "out of memory";
        return false;
    }
    const std::string cnonce = qop.empty() ? std::string() : randomHex(8);
    dropAuthorizations(retry.get());
    // The retry is a new request and needs a higher CSeq: 7 becomes 8. A registration counts its
    // own, so that later refreshes go on from there.
    unsigned long cseq = cseqNumber(retry.get()) + 1;
    Registration *reg = tx->owner == Owner::Register ? registration(tx->ownerId) : nullptr;
    if (reg) {
        cseq = ++reg->cseq;
        // Kept so that a refresh can answer the same nonce again; the retry below uses count 1.
        reg->haveChallenge = true;
        reg->challenge = *chosen;
        reg->qop = qop;
        reg->cnonce = cnonce;
        reg->nonceCount = 1;
        reg->credentials = credIndex;
    }
    setCSeq(retry.get(), cseq);
    authorize(retry.get(), *chosen, *creds, qop, cnonce, 1);
    const int id = startClient(std::move(retry), tx->owner, tx->ownerId, tx->authAttempts + 1);
    if (id < 0) {
        *why = "cannot send the request again";
        return false;
    }
    // The registration follows the new transaction only once it has started; after a failure tid
    // keeps its old value.
    if (reg)
        reg->tid = id;
    return true;
}

int Context::addCredentials(const std::string &user, const std::string &userId, const std::string &password,
                            const std::string &ha1, const std::string &realm)
{
    // A user is required, with a password or a precomputed HA1. Entries are appended without a
    // check for duplicates, so the earlier of two for one realm is used.
    if (user.empty() || (password.empty() && ha1.empty()))
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->credentials.push_back({user, userId, password, ha1, realm});
    return 0;
}

} // namespace siplayer
