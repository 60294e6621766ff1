// The engine of a SIP context: one thread that waits on the socket and the
// nearest timer, and handles both under the context lock.
//
// State, all under the lock:
//   client transactions   requests we sent (REGISTER, MESSAGE, BYE ...),
//                         keyed by id; an answer finds its transaction by
//                         the branch of its top Via
//   server transactions   requests we received, keyed by id and by
//                         branch + sent-by + method (ACK and CANCEL find
//                         their INVITE's)
//   registrations         Call-ID, CSeq, the last challenge and the refresh time
//   calls                 one dialog each, found by Call-ID and local tag
#include "SipLayer.h"

#include "SipDigest.h"

#include <QLoggingCategory>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

// Every datagram is logged at debug level, which is off unless asked for.
Q_LOGGING_CATEGORY(lcSipLayer, "Protocols.SipLayer", QtInfoMsg)

namespace siplayer {

void MessageDeleter::operator()(osip_message_t *message) const
{
    if (message)
        osip_message_free(message);
}

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

constexpr TimePoint kNever = TimePoint::max();
constexpr size_t kMaxDatagram = 65535;
// Limits that keep a flood of requests from growing the state without bound.
constexpr size_t kMaxServerTransactions = 1024;
constexpr size_t kMaxCalls = 64;
constexpr int kMaxAuthAttempts = 3;
constexpr const char *kAllow = "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, NOTIFY, INFO";

// libosip2's own traces (what it could not parse, mostly): peers cause
// them, so they are debug lines of this module.
void osipTrace(const char *file, int line, osip_trace_level_t level, const char *format, va_list ap)
{
    if (!lcSipLayer().isDebugEnabled())
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    qCDebug(lcSipLayer) << "libosip2" << level << (file ? file : "") << line << text;
}

void initParser()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parser_init();
        osip_trace_initialize_func(OSIP_WARNING, &osipTrace);
    });
}

std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buf) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string text(const char *p)
{
    return p ? std::string(p) : std::string();
}

// A transport address: IPv4 or IPv6 with port.
struct Address
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    bool valid() const { return length > 0; }
    const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    int port() const
    {
        if (family() == AF_INET)
            return ntohs(reinterpret_cast<const sockaddr_in *>(&storage)->sin_port);
        if (family() == AF_INET6)
            return ntohs(reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_port);
        return 0;
    }
    std::string host() const
    {
        char buf[INET6_ADDRSTRLEN] = {};
        if (family() == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr, buf, sizeof buf);
        else if (family() == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr, buf,
                      sizeof buf);
        return buf;
    }
    std::string toString() const { return host() + ':' + std::to_string(port()); }
    bool operator==(const Address &o) const
    {
        if (family() != o.family() || port() != o.port())
            return false;
        if (family() == AF_INET)
            return reinterpret_cast<const sockaddr_in *>(&storage)->sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in *>(&o.storage)->sin_addr.s_addr;
        if (family() == AF_INET6)
            return memcmp(&reinterpret_cast<const sockaddr_in6 *>(&storage)->sin6_addr,
                          &reinterpret_cast<const sockaddr_in6 *>(&o.storage)->sin6_addr,
                          sizeof(in6_addr)) == 0;
        return false;
    }
    bool operator!=(const Address &o) const { return !(*this == o); }
};

// Resolves host:port for datagrams of `family` (AF_UNSPEC: any).
bool resolveAddress(const std::string &host, int port, int family, Address *out)
{
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return false;
    memcpy(&out->storage, res->ai_addr, res->ai_addrlen);
    out->length = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// The value of a generic parameter (tag, branch, rport ...); false when absent.
bool paramOf(const osip_list_t *params, const char *name, std::string *value = nullptr)
{
    const int n = osip_list_size(params);
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(params, i));
        if (p && p->gname && strcasecmp(p->gname, name) == 0) {
            if (value)
                *value = text(p->gvalue);
            return true;
        }
    }
    return false;
}

void setParam(osip_list_t *params, const char *name, const std::string &value)
{
    const int n = osip_list_size(params);
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(params, i));
        if (p && p->gname && strcasecmp(p->gname, name) == 0) {
            osip_free(p->gvalue);
            p->gvalue = osip_strdup(value.c_str());
            return;
        }
    }
    osip_generic_param_add(params, osip_strdup(name), osip_strdup(value.c_str()));
}

std::string tagOf(const osip_from_t *header)
{
    std::string tag;
    if (header)
        paramOf(&header->gen_params, "tag", &tag);
    return tag;
}

osip_via_t *topVia(const osip_message_t *m)
{
    return static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
}

std::string branchOf(const osip_message_t *m)
{
    std::string branch;
    if (osip_via_t *via = topVia(m))
        paramOf(&via->via_params, "branch", &branch);
    return branch;
}

std::string uriText(const osip_uri_t *uri)
{
    char *s = nullptr;
    if (!uri || osip_uri_to_str(uri, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

std::string fromText(const osip_from_t *header)
{
    char *s = nullptr;
    if (!header || osip_from_to_str(header, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

unsigned long cseqNumber(const osip_message_t *m)
{
    if (!m->cseq || !m->cseq->number)
        return 0;
    return strtoul(m->cseq->number, nullptr, 10);
}

// Whether a received message has what every SIP message must have.
bool wellFormed(const osip_message_t *m)
{
    if (!topVia(m) || !topVia(m)->host || !m->from || !m->to || !m->call_id || !m->call_id->number ||
        !m->cseq || !m->cseq->number || !m->cseq->method)
        return false;
    if (MSG_IS_REQUEST(m))
        return m->sip_method && m->req_uri && m->sip_version;
    return m->status_code >= 100 && m->status_code <= 699;
}

MessagePtr clone(const osip_message_t *m)
{
    osip_message_t *c = nullptr;
    if (!m || osip_message_clone(m, &c) != 0)
        return {};
    return MessagePtr(c);
}

// The default host and port of a SIP URI.
bool uriTarget(const osip_uri_t *uri, std::string *host, int *port)
{
    if (!uri || !uri->host || !*uri->host)
        return false;
    *host = uri->host;
    *port = uri->port && *uri->port ? atoi(uri->port) : 5060;
    return *port > 0 && *port <= 65535;
}

std::string requestKey(const osip_message_t *m, const std::string &method)
{
    const osip_via_t *via = topVia(m);
    const std::string branch = branchOf(m);
    const std::string sentBy = text(via->host) + ':' + text(via->port);
    if (branch.compare(0, 7, "z9hG4bK") == 0)
        return branch + '|' + sentBy + '|' + method;
    // RFC 2543 peers: no unique branch.
    return callIdOf(m) + '|' + tagOf(m->from) + '|' + text(m->cseq->number) + '|' + sentBy + '|' + method;
}

const char *reasonOf(int status)
{
    const char *reason = osip_message_get_reason(status);
    return reason ? reason : "Unknown";
}

struct Credentials
{
    std::string user, userId, password, ha1, realm;
};

enum class Owner
{
    Message,
    Register,
    Bye
};

struct ClientTransaction
{
    int id = 0;
    Owner owner = Owner::Message;
    int ownerId = 0;
    MessagePtr request;
    std::string wire;
    Address destination;
    bool proceeding = false;
    int authAttempts = 0; // challenges answered with fresh credentials in this chain
    milliseconds interval{0};
    TimePoint nextSend = kNever;
    TimePoint giveUp = kNever;
};

struct ServerTransaction
{
    int id = 0;
    bool invite = false;
    std::string key;
    std::string localTag; // To tag of our answers outside a call
    MessagePtr request;
    Address source;
    Address respondTo;
    int cid = 0;
    int finalStatus = 0;
    std::string lastResponse;
    bool acked = false;
    milliseconds interval{0};
    TimePoint nextSend = kNever; // retransmission of a non-2xx final answer to an INVITE
    TimePoint end = kNever;      // removal, or the time-out of an unanswered request
};

struct Registration
{
    int id = 0;
    std::string from, registrar, contact, callId, fromTag;
    unsigned long cseq = 0;
    int expires = 0; // of the REGISTER in flight or last sent
    int tid = 0;
    TimePoint refreshAt = kNever;
    bool haveChallenge = false;
    DigestChallenge challenge;
    std::string qop, cnonce;
    unsigned nonceCount = 0;
    int credentials = -1;
};

struct Call
{
    enum State
    {
        Early,
        WaitAck,
        Confirmed
    };
    int id = 0;
    State state = Early;
    std::string callId, localTag, remoteTag;
    MessagePtr invite;
    int inviteTid = 0;
    Address peer;
    unsigned long remoteCseq = 0;
    unsigned long localCseq = 0;
    std::string localUri;     // our To value with tag, the From of our requests
    std::string remoteUri;    // the peer's From value, the To of our requests
    std::string remoteTarget; // the peer's Contact URI
    std::vector<std::string> routeSet;
    std::string okWire;
    milliseconds interval{0};
    TimePoint nextSend = kNever;
    TimePoint giveUp = kNever;
};

} // namespace

MessagePtr parseMessage(const char *data, size_t size)
{
    initParser();
    if (!data || size == 0 || size > kMaxDatagram)
        return {};
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return {};
    MessagePtr owned(m);
    if (osip_message_parse(m, data, size) != 0)
        return {};
    return owned;
}

std::string messageText(osip_message_t *message)
{
    char *s = nullptr;
    size_t length = 0;
    if (!message || osip_message_to_str(message, &s, &length) != 0 || !s)
        return {};
    std::string out(s, length);
    osip_free(s);
    return out;
}

std::string callIdOf(const osip_message_t *message)
{
    char *s = nullptr;
    if (!message || !message->call_id || osip_call_id_to_str(message->call_id, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

const char *eventTypeName(EventType type)
{
    switch (type) {
    case EventType::RegistrationSuccess:
        return "RegistrationSuccess";
    case EventType::RegistrationFailure:
        return "RegistrationFailure";
    case EventType::CallInvite:
        return "CallInvite";
    case EventType::CallReinvite:
        return "CallReinvite";
    case EventType::CallAck:
        return "CallAck";
    case EventType::CallCancelled:
        return "CallCancelled";
    case EventType::CallClosed:
        return "CallClosed";
    case EventType::CallReleased:
        return "CallReleased";
    case EventType::CallMessageNew:
        return "CallMessageNew";
    case EventType::MessageNew:
        return "MessageNew";
    case EventType::MessageAnswered:
        return "MessageAnswered";
    case EventType::MessageRedirected:
        return "MessageRedirected";
    case EventType::MessageRequestFailure:
        return "MessageRequestFailure";
    case EventType::MessageServerFailure:
        return "MessageServerFailure";
    case EventType::MessageGlobalFailure:
        return "MessageGlobalFailure";
    }
    return "?";
}

struct Context::Engine
{
    explicit Engine(const Timings &t) : timings(t) {}

    Timings timings;
    std::recursive_mutex mutex;
    int fd = -1;
    int family = AF_INET;
    int localPort = 0;
    std::string localAddress;
    std::string userAgent = "Kestrow";
    bool restricted = false;
    Address platform;
    std::vector<Credentials> credentials;
    std::function<void(const std::string &)> sendObserver;

    std::thread thread;
    std::atomic<bool> stopping{false};
    int wakeFd = -1;

    std::mutex queueMutex;
    std::condition_variable queueCond;
    std::deque<std::unique_ptr<Event>> queue;
    int eventFd = -1;

    int nextId = 1;
    std::map<int, std::unique_ptr<ClientTransaction>> clients;
    std::map<int, std::unique_ptr<ServerTransaction>> servers;
    std::map<std::string, int> serverKeys;
    std::map<int, std::unique_ptr<Registration>> registrations;
    std::map<int, std::unique_ptr<Call>> calls;
    std::map<std::string, Address> resolved;

    milliseconds t1() const { return timings.t1; }
    milliseconds t2() const { return timings.t2; }
    milliseconds t4() const { return timings.t4; }
    milliseconds timerB() const { return timings.t1 * 64; }

    // ---- events and wake-ups ----

    void post(std::unique_ptr<Event> e)
    {
        qCDebug(lcSipLayer) << "event" << eventTypeName(e->type) << "tid" << e->tid << "rid" << e->rid
                            << "cid" << e->cid << "status" << e->statusCode;
        std::lock_guard<std::mutex> g(queueMutex);
        const bool wasEmpty = queue.empty();
        queue.push_back(std::move(e));
        if (wasEmpty) {
            const uint64_t one = 1;
            (void)!write(eventFd, &one, sizeof one);
        }
        queueCond.notify_all();
    }

    std::unique_ptr<Event> popLocked()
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

    std::unique_ptr<Event> makeEvent(EventType type, const osip_message_t *request,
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

    void wake()
    {
        const uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }

    // ---- addresses ----

    bool resolve(const std::string &host, int port, Address *out)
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

    bool destinationOf(const osip_message_t *request, Address *out)
    {
        const osip_uri_t *uri = request->req_uri;
        if (auto *route = static_cast<osip_route_t *>(osip_list_get(&request->routes, 0)))
            uri = route->url;
        std::string host;
        int port = 0;
        return uriTarget(uri, &host, &port) && resolve(host, port, out);
    }

    std::string contactFor(const osip_message_t *request) const
    {
        const std::string user = request->req_uri ? text(request->req_uri->username) : std::string();
        const bool v6 = localAddress.find(':') != std::string::npos;
        const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
        return "<sip:" + (user.empty() ? std::string() : user + '@') + host + ':' +
               std::to_string(localPort) + '>';
    }

    std::string viaValue() const
    {
        const bool v6 = localAddress.find(':') != std::string::npos;
        const std::string host = v6 ? '[' + localAddress + ']' : localAddress;
        return "SIP/2.0/UDP " + host + ':' + std::to_string(localPort) + ";rport;branch=z9hG4bK" +
               randomHex(12);
    }

    // ---- the wire ----

    void sendWire(const std::string &wire, const Address &to)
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

    // ---- client transactions ----

    // Gives the request a fresh top Via and sends it; returns the transaction id.
    int startClient(MessagePtr request, Owner owner, int ownerId, int authAttempts)
    {
        Address destination;
        if (!destinationOf(request.get(), &destination)) {
            qCWarning(lcSipLayer) << "cannot resolve the destination of" << text(request->sip_method).c_str();
            return ErrorTransport;
        }
        osip_list_special_free(&request->vias, reinterpret_cast<void (*)(void *)>(&osip_via_free));
        osip_via_t *via = nullptr;
        if (osip_via_init(&via) != 0 || osip_via_parse(via, viaValue().c_str()) != 0) {
            if (via)
                osip_via_free(via);
            return ErrorSyntax;
        }
        osip_list_add(&request->vias, via, 0);
        osip_message_force_update(request.get());
        auto tx = std::make_unique<ClientTransaction>();
        tx->id = nextId++;
        tx->owner = owner;
        tx->ownerId = ownerId;
        tx->wire = messageText(request.get());
        if (tx->wire.empty())
            return ErrorSyntax;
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

    ClientTransaction *clientByBranch(const std::string &branch, const char *method)
    {
        for (auto &kv : clients) {
            ClientTransaction *tx = kv.second.get();
            if (branchOf(tx->request.get()) == branch && strcasecmp(tx->request->sip_method, method) == 0)
                return tx;
        }
        return nullptr;
    }

    void handleResponse(MessagePtr response)
    {
        ClientTransaction *tx = clientByBranch(branchOf(response.get()), response->cseq->method);
        if (!tx)
            return; // a late retransmission, or not ours
        if (response->status_code < 200) {
            tx->proceeding = true;
            tx->interval = t2();
            return;
        }
        std::unique_ptr<ClientTransaction> done = std::move(clients[tx->id]);
        clients.erase(done->id);
        finishClient(std::move(done), response.get());
    }

    // A final answer (or none: a time-out) ends a client transaction.
    void finishClient(std::unique_ptr<ClientTransaction> tx, const osip_message_t *response)
    {
        const int status = response ? response->status_code : 0;
        if ((status == 401 || status == 407) && tx->owner != Owner::Bye) {
            std::string why;
            if (retryWithCredentials(tx.get(), response, &why))
                return;
            qCWarning(lcSipLayer) << "challenge to" << text(tx->request->sip_method).c_str()
                                  << "not answered:" << why.c_str();
            if (tx->owner == Owner::Register) {
                if (Registration *reg = registration(tx->ownerId)) {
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

    const Credentials *credentialsFor(const std::string &realm, int *index)
    {
        for (size_t i = 0; i < credentials.size(); ++i) {
            if (credentials[i].realm.empty() || credentials[i].realm == realm) {
                *index = int(i);
                return &credentials[i];
            }
        }
        return nullptr;
    }

    // The name the answer carries as username; the registrar looks the
    // password up under it, so HA1 is computed for it too.
    static std::string digestUserOf(const Credentials &c) { return c.userId.empty() ? c.user : c.userId; }

    std::string ha1For(const Credentials &c, const std::string &realm) const
    {
        if (c.password.empty() && !c.ha1.empty())
            return c.ha1;
        return md5Hex(digestUserOf(c) + ':' + realm + ':' + c.password);
    }

    // Adds an Authorization (or Proxy-Authorization) for `challenge` to `request`.
    void authorize(osip_message_t *request, const DigestChallenge &challenge, const Credentials &c,
                   const std::string &qop, const std::string &cnonce, unsigned nonceCount)
    {
        DigestAnswer a;
        a.user = digestUserOf(c);
        a.ha1 = ha1For(c, challenge.realm);
        a.method = text(request->sip_method);
        a.uri = uriText(request->req_uri);
        osip_body_t *body = nullptr;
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

    static void dropAuthorizations(osip_message_t *request)
    {
        osip_list_special_free(&request->authorizations,
                               reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
        osip_list_special_free(&request->proxy_authorizations,
                               reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
    }

    static void setCSeq(osip_message_t *request, unsigned long number)
    {
        osip_free(request->cseq->number);
        request->cseq->number = osip_strdup(std::to_string(number).c_str());
    }

    // Answers a 401/407 by sending the request again with credentials; false
    // (with the reason) when the challenge cannot or must not be answered.
    bool retryWithCredentials(ClientTransaction *tx, const osip_message_t *response, std::string *why)
    {
        const bool proxy = response->status_code == 407;
        const DigestChallenge *chosen = nullptr;
        const Credentials *creds = nullptr;
        int credIndex = -1;
        std::string qop;
        const std::vector<DigestChallenge> challenges = digestChallengesOf(response);
        for (const DigestChallenge &c : challenges) {
            if (c.proxy != proxy || c.nonce.empty())
                continue;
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
        if (tx->authAttempts >= 1 && !chosen->stale) {
            *why = "credentials refused";
            return false;
        }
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
        unsigned long cseq = cseqNumber(retry.get()) + 1;
        Registration *reg = tx->owner == Owner::Register ? registration(tx->ownerId) : nullptr;
        if (reg) {
            cseq = ++reg->cseq;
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
        if (reg)
            reg->tid = id;
        return true;
    }

    // ---- registrations ----

    Registration *registration(int rid)
    {
        auto it = registrations.find(rid);
        return it == registrations.end() ? nullptr : it->second.get();
    }

    MessagePtr registerMessage(Registration *reg, int expires)
    {
        osip_message_t *m = nullptr;
        if (osip_message_init(&m) != 0)
            return {};
        MessagePtr msg(m);
        osip_uri_t *uri = nullptr;
        if (osip_uri_init(&uri) != 0)
            return {};
        if (osip_uri_parse(uri, reg->registrar.c_str()) != 0) {
            osip_uri_free(uri);
            return {};
        }
        osip_message_set_method(m, osip_strdup("REGISTER"));
        osip_message_set_version(m, osip_strdup("SIP/2.0"));
        osip_message_set_uri(m, uri);
        const std::string from = reg->from + ";tag=" + reg->fromTag;
        const std::string cseq = std::to_string(++reg->cseq) + " REGISTER";
        if (osip_message_set_via(m, viaValue().c_str()) != 0 || osip_message_set_from(m, from.c_str()) != 0 ||
            osip_message_set_to(m, reg->from.c_str()) != 0 ||
            osip_message_set_call_id(m, reg->callId.c_str()) != 0 ||
            osip_message_set_cseq(m, cseq.c_str()) != 0)
            return {};
        if (!reg->contact.empty() && osip_message_set_contact(m, reg->contact.c_str()) != 0)
            return {};
        osip_message_set_max_forwards(m, "70");
        osip_message_set_header(m, "User-Agent", userAgent.c_str());
        osip_message_set_expires(m, std::to_string(expires).c_str());
        reg->expires = expires;
        if (reg->haveChallenge && reg->credentials >= 0 && size_t(reg->credentials) < credentials.size()) {
            // Answer the last challenge again before it is asked (the next nonce count).
            authorize(m, reg->challenge, credentials[size_t(reg->credentials)], reg->qop, reg->cnonce,
                      ++reg->nonceCount);
        }
        return msg;
    }

    static int expiresOf(const osip_message_t *m, int fallback)
    {
        osip_header_t *h = nullptr;
        if (osip_message_get_expires(m, 0, &h) >= 0 && h && h->hvalue)
            return atoi(h->hvalue);
        return fallback;
    }

    // The expiry the registrar granted: our Contact's expires, else Expires.
    int grantedExpires(const Registration *reg, const osip_message_t *response) const
    {
        int granted = expiresOf(response, reg->expires);
        osip_contact_t *ours = nullptr;
        if (osip_message_get_contact(response, 0, &ours) >= 0 && ours) {
            std::string value;
            if (paramOf(&ours->gen_params, "expires", &value))
                granted = atoi(value.c_str());
        }
        return granted;
    }

    void registrationAnswered(ClientTransaction *tx, const osip_message_t *response)
    {
        Registration *reg = registration(tx->ownerId);
        if (!reg)
            return;
        reg->tid = 0;
        const int status = response ? response->status_code : 0;
        if (status >= 200 && status < 300) {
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

    void refresh(Registration *reg)
    {
        reg->refreshAt = kNever;
        MessagePtr m = registerMessage(reg, reg->expires);
        if (!m)
            return;
        qCDebug(lcSipLayer) << "refreshing registration" << reg->id;
        const int id = startClient(std::move(m), Owner::Register, reg->id, 0);
        if (id > 0)
            reg->tid = id;
    }

    // ---- server transactions ----

    ServerTransaction *server(int tid)
    {
        auto it = servers.find(tid);
        return it == servers.end() ? nullptr : it->second.get();
    }

    ServerTransaction *serverByKey(const std::string &key)
    {
        auto it = serverKeys.find(key);
        return it == serverKeys.end() ? nullptr : server(it->second);
    }

    void removeServer(int tid)
    {
        auto it = servers.find(tid);
        if (it == servers.end())
            return;
        serverKeys.erase(it->second->key);
        servers.erase(it);
    }

    // RFC 3581: answers go back to the source address and port when the
    // request asked for rport; otherwise to the source address and the
    // sent-by port (RFC 3261 18.2.2).
    static Address answerTarget(osip_message_t *request, const Address &source)
    {
        osip_via_t *via = topVia(request);
        Address target = source;
        if (paramOf(&via->via_params, "rport")) {
            setParam(&via->via_params, "rport", std::to_string(source.port()));
            setParam(&via->via_params, "received", source.host());
        } else {
            if (text(via->host) != source.host())
                setParam(&via->via_params, "received", source.host());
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

    MessagePtr makeResponse(const osip_message_t *request, int status, const std::string &toTag)
    {
        osip_message_t *r = nullptr;
        if (osip_message_init(&r) != 0)
            return {};
        MessagePtr response(r);
        osip_message_set_version(r, osip_strdup("SIP/2.0"));
        osip_message_set_status_code(r, status);
        osip_message_set_reason_phrase(r, osip_strdup(reasonOf(status)));
        const int vias = osip_list_size(&request->vias);
        for (int i = 0; i < vias; ++i) {
            osip_via_t *via = nullptr;
            if (osip_via_clone(static_cast<osip_via_t *>(osip_list_get(&request->vias, i)), &via) != 0)
                return {};
            osip_list_add(&r->vias, via, -1);
        }
        if (osip_from_clone(request->from, &r->from) != 0 || osip_to_clone(request->to, &r->to) != 0 ||
            osip_call_id_clone(request->call_id, &r->call_id) != 0 ||
            osip_cseq_clone(request->cseq, &r->cseq) != 0)
            return {};
        if (status > 100 && tagOf(r->to).empty() && !toTag.empty())
            osip_to_set_tag(r->to, osip_strdup(toTag.c_str()));
        osip_message_set_header(r, "User-Agent", userAgent.c_str());
        return response;
    }

    // An answer that no transaction keeps (403, 481, 503 to strangers or floods).
    void answerStateless(osip_message_t *request, const Address &source, int status)
    {
        const Address target = answerTarget(request, source);
        MessagePtr r = makeResponse(request, status, randomHex(8));
        if (r)
            sendWire(messageText(r.get()), target);
    }

    ServerTransaction *addServer(MessagePtr request, const Address &source, bool invite)
    {
        if (servers.size() >= kMaxServerTransactions) {
            answerStateless(request.get(), source, 503);
            return nullptr;
        }
        auto tx = std::make_unique<ServerTransaction>();
        tx->id = nextId++;
        tx->invite = invite;
        tx->key = requestKey(request.get(), text(request->sip_method));
        tx->localTag = randomHex(8);
        tx->source = source;
        tx->respondTo = answerTarget(request.get(), source);
        tx->request = std::move(request);
        // An unanswered request is given up when its sender has given up.
        tx->end = Clock::now() + timerB();
        ServerTransaction *p = tx.get();
        serverKeys[p->key] = p->id;
        servers.emplace(p->id, std::move(tx));
        wake();
        return p;
    }

    // Sends an answer of a server transaction and keeps it for retransmissions.
    void respond(ServerTransaction *tx, osip_message_t *response)
    {
        const int status = response->status_code;
        tx->lastResponse = messageText(response);
        sendWire(tx->lastResponse, tx->respondTo);
        if (status < 200)
            return;
        tx->finalStatus = status;
        const TimePoint now = Clock::now();
        if (tx->invite && status >= 300) {
            // Timer G until the ACK, timer H to give up.
            tx->interval = t1();
            tx->nextSend = now + t1();
        }
        tx->end = now + timerB();
        wake();
    }

    void respondWith(ServerTransaction *tx, int status, const std::string &toTag)
    {
        MessagePtr r = makeResponse(tx->request.get(), status, toTag);
        if (r)
            respond(tx, r.get());
    }

    // ---- calls ----

    Call *call(int cid)
    {
        auto it = calls.find(cid);
        return it == calls.end() ? nullptr : it->second.get();
    }

    Call *callOf(const osip_message_t *m)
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

    void releaseCall(int cid, const char *why)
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

    MessagePtr inDialogRequest(Call *c, const char *method)
    {
        osip_message_t *m = nullptr;
        if (osip_message_init(&m) != 0)
            return {};
        MessagePtr msg(m);
        osip_uri_t *uri = nullptr;
        if (osip_uri_init(&uri) != 0)
            return {};
        if (osip_uri_parse(uri, c->remoteTarget.c_str()) != 0) {
            osip_uri_free(uri);
            return {};
        }
        osip_message_set_method(m, osip_strdup(method));
        osip_message_set_version(m, osip_strdup("SIP/2.0"));
        osip_message_set_uri(m, uri);
        const std::string cseq = std::to_string(++c->localCseq) + ' ' + method;
        if (osip_message_set_via(m, viaValue().c_str()) != 0 ||
            osip_message_set_from(m, c->localUri.c_str()) != 0 ||
            osip_message_set_to(m, c->remoteUri.c_str()) != 0 ||
            osip_message_set_call_id(m, c->callId.c_str()) != 0 ||
            osip_message_set_cseq(m, cseq.c_str()) != 0)
            return {};
        for (const std::string &route : c->routeSet)
            osip_message_set_route(m, route.c_str());
        osip_message_set_max_forwards(m, "70");
        osip_message_set_header(m, "User-Agent", userAgent.c_str());
        return msg;
    }

    // BYE goes to the peer the INVITE came from (the previous hop; a Route
    // set the INVITE recorded is named in the BYE, not resolved).
    void sendBye(Call *c)
    {
        MessagePtr bye = inDialogRequest(c, "BYE");
        if (!bye)
            return;
        const Address destination = c->peer;
        osip_list_special_free(&bye->vias, reinterpret_cast<void (*)(void *)>(&osip_via_free));
        osip_message_set_via(bye.get(), viaValue().c_str());
        auto tx = std::make_unique<ClientTransaction>();
        tx->id = nextId++;
        tx->owner = Owner::Bye;
        tx->ownerId = c->id;
        tx->wire = messageText(bye.get());
        tx->request = std::move(bye);
        tx->destination = destination;
        tx->interval = t1();
        const TimePoint now = Clock::now();
        tx->nextSend = now + t1();
        tx->giveUp = now + timerB();
        sendWire(tx->wire, destination);
        clients.emplace(tx->id, std::move(tx));
        wake();
    }

    // ---- requests ----

    void handleRequest(MessagePtr request, const Address &source)
    {
        const std::string method = text(request->sip_method);
        if (method == "ACK") {
            handleAck(std::move(request), source);
            return;
        }
        // A retransmission: answer again what was answered.
        if (ServerTransaction *tx = serverByKey(requestKey(request.get(), method))) {
            if (tx->source == source && !tx->lastResponse.empty())
                sendWire(tx->lastResponse, tx->respondTo);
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
        if (method == "INVITE") {
            handleInvite(std::move(request), source);
        } else if (method == "MESSAGE" || method == "NOTIFY" || method == "INFO") {
            ServerTransaction *tx = addServer(std::move(request), source, false);
            if (!tx)
                return;
            auto e = makeEvent(EventType::MessageNew, tx->request.get(), nullptr);
            e->tid = tx->id;
            post(std::move(e));
        } else if (method == "OPTIONS") {
            ServerTransaction *tx = addServer(std::move(request), source, false);
            if (!tx)
                return;
            MessagePtr r = makeResponse(tx->request.get(), 200, tx->localTag);
            if (!r)
                return;
            osip_message_set_allow(r.get(), kAllow);
            osip_message_set_accept(r.get(), "application/sdp, Application/MANSCDP+xml");
            respond(tx, r.get());
        } else if (method == "BYE" || method == "PRACK" || method == "UPDATE") {
            answerStateless(request.get(), source, 481); // these exist only inside a dialog
        } else if (method == "REGISTER" || method == "SUBSCRIBE" || method == "PUBLISH" ||
                   method == "REFER") {
            ServerTransaction *tx = addServer(std::move(request), source, false);
            if (!tx)
                return;
            MessagePtr r = makeResponse(tx->request.get(), 405, tx->localTag);
            if (!r)
                return;
            osip_message_set_allow(r.get(), kAllow);
            respond(tx, r.get());
        } else {
            ServerTransaction *tx = addServer(std::move(request), source, false);
            if (tx)
                respondWith(tx, 501, tx->localTag);
        }
    }

    void handleInvite(MessagePtr request, const Address &source)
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
        c->localTag = randomHex(8);
        c->remoteTag = tagOf(tx->request->from);
        c->invite = clone(tx->request.get());
        c->inviteTid = tx->id;
        c->peer = source;
        c->remoteCseq = cseqNumber(tx->request.get());
        tx->cid = c->id;
        respondWith(tx, 100, std::string());
        auto e = makeEvent(EventType::CallInvite, tx->request.get(), nullptr);
        e->tid = tx->id;
        e->cid = c->id;
        calls.emplace(c->id, std::move(c));
        post(std::move(e));
    }

    void handleAck(MessagePtr ack, const Address &source)
    {
        // The ACK to a non-2xx answer belongs to the INVITE's transaction.
        if (ServerTransaction *tx = serverByKey(requestKey(ack.get(), "INVITE"))) {
            if (tx->source == source && tx->finalStatus >= 300 && !tx->acked) {
                tx->acked = true;
                tx->nextSend = kNever;
                tx->end = Clock::now() + t4();
            }
            return;
        }
        // The ACK to a 2xx is a request of the dialog.
        Call *c = callOf(ack.get());
        if (!c || c->peer != source || c->state != Call::WaitAck)
            return;
        c->state = Call::Confirmed;
        c->nextSend = kNever;
        c->giveUp = kNever;
        auto e = makeEvent(EventType::CallAck, ack.get(), nullptr);
        e->cid = c->id;
        e->tid = c->inviteTid;
        post(std::move(e));
    }

    void handleCancel(MessagePtr cancel, const Address &source)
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
        const int inviteTid = invite->id;
        // The 200 to the CANCEL carries the To tag of the INVITE's answers.
        const Call *early = call(invite->cid);
        const std::string tag = early ? early->localTag : invite->localTag;
        ServerTransaction *tx = addServer(std::move(cancel), source, false);
        if (!tx)
            return;
        respondWith(tx, 200, tag);
        invite = server(inviteTid);
        if (!invite || invite->finalStatus != 0)
            return; // answered already: the CANCEL changes nothing
        Call *c = call(invite->cid);
        respondWith(invite, 487, c ? c->localTag : invite->localTag);
        if (!c)
            return;
        auto e = makeEvent(EventType::CallCancelled, tx->request.get(), nullptr);
        e->cid = c->id;
        e->tid = inviteTid;
        post(std::move(e));
        if (c->state == Call::Early)
            releaseCall(c->id, "cancelled");
    }

    void handleInDialog(MessagePtr request, const Address &source, const std::string &method)
    {
        Call *c = callOf(request.get());
        if (!c) {
            answerStateless(request.get(), source, 481);
            return;
        }
        if (c->peer != source) {
            qCWarning(lcSipLayer) << "refused" << method.c_str() << "of call" << c->id << "from"
                                  << source.toString().c_str() << "(not its peer)";
            answerStateless(request.get(), source, 403);
            return;
        }
        const unsigned long cseq = cseqNumber(request.get());
        if (cseq <= c->remoteCseq) {
            answerStateless(request.get(), source, 500); // out of order (RFC 3261 12.2.2)
            return;
        }
        c->remoteCseq = cseq;
        const bool invite = method == "INVITE";
        ServerTransaction *tx = addServer(std::move(request), source, invite);
        if (!tx)
            return;
        tx->cid = c->id;
        if (method == "BYE") {
            respondWith(tx, 200, std::string());
            auto e = makeEvent(EventType::CallClosed, tx->request.get(), nullptr);
            e->cid = c->id;
            e->tid = tx->id;
            post(std::move(e));
            releaseCall(c->id, "closed by the peer");
            return;
        }
        if (invite)
            respondWith(tx, 100, std::string());
        auto e = makeEvent(invite ? EventType::CallReinvite : EventType::CallMessageNew, tx->request.get(),
                           nullptr);
        e->cid = c->id;
        e->tid = tx->id;
        post(std::move(e));
    }

    void handleDatagram(const char *data, size_t size, const Address &source)
    {
        MessagePtr m = parseMessage(data, size);
        if (!m || !wellFormed(m.get())) {
            qCDebug(lcSipLayer) << "dropped" << size << "bytes from" << source.toString().c_str()
                                << "(not a SIP message)";
            return;
        }
        qCDebug(lcSipLayer).noquote()
            << "received from" << source.toString().c_str() << ":"
            << QByteArray(data, int(std::min<size_t>(size, 80))).split('\r').first();
        if (MSG_IS_RESPONSE(m))
            handleResponse(std::move(m));
        else
            handleRequest(std::move(m), source);
    }

    // ---- timers ----

    // Sends `wire` again when its time has come; the interval doubles up to
    // T2 (or stays at T2 once the peer answered provisionally).
    void retransmitIfDue(TimePoint now, const std::string &wire, const Address &to, milliseconds *interval,
                         TimePoint *nextSend, bool holdAtT2 = false)
    {
        if (now < *nextSend)
            return;
        sendWire(wire, to);
        *interval = holdAtT2 ? t2() : std::min(*interval * 2, t2());
        *nextSend = now + *interval;
    }

    TimePoint runTimers(TimePoint now)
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

    void run()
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
                    const ssize_t got =
                        ::recvfrom(fd, buf.data(), kMaxDatagram, 0,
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
};

// ---- Context ----

Context::Context(const Timings &timings) : d(std::make_unique<Engine>(timings))
{
    initParser();
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Context::~Context()
{
    d->stopping = true;
    if (d->thread.joinable()) {
        d->wake();
        d->thread.join();
    }
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
    if (d->eventFd >= 0)
        ::close(d->eventFd);
}

void Context::lock()
{
    d->mutex.lock();
}

void Context::unlock()
{
    d->mutex.unlock();
}

int Context::adoptSocket(int transportProtocol, int fd, int localPort)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    if (transportProtocol != IPPROTO_UDP)
        return ErrorUnsupported;
    if (fd < 0 || localPort <= 0 || localPort > 65535)
        return ErrorBadParameter;
    if (d->fd >= 0)
        return ErrorWrongState;
    if (d->wakeFd < 0 || d->eventFd < 0)
        return ErrorNoMemory;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return ErrorBadParameter;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return ErrorBadParameter;
    d->family = local.ss_family;
    d->fd = fd;
    d->localPort = localPort;
    if (d->localAddress.empty()) {
        Address a;
        memcpy(&a.storage, &local, length);
        a.length = length;
        d->localAddress = a.host();
    }
    d->thread = std::thread([this] { d->run(); });
    return 0;
}

void Context::setUserAgent(const std::string &userAgent)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->userAgent = userAgent;
}

void Context::setLocalAddress(const std::string &address)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->localAddress = address;
}

std::string Context::localAddress() const
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    return d->localAddress;
}

int Context::guessLocalAddress(int family, const std::string &host, std::string *address)
{
    if (family != AF_INET && family != AF_INET6)
        return ErrorBadParameter;
    Address toward;
    if (!resolveAddress(host, 5060, family, &toward))
        return ErrorNotFound;
    // A connected datagram socket sends nothing; the system picks the route
    // and with it the local address.
    const int s = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return ErrorTransport;
    Address local;
    local.length = sizeof local.storage;
    const bool ok = ::connect(s, toward.sa(), toward.length) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr *>(&local.storage), &local.length) == 0;
    ::close(s);
    if (!ok)
        return ErrorTransport;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->localAddress = local.host();
    if (address)
        *address = d->localAddress;
    return 0;
}

int Context::acceptRequestsOnlyFrom(const std::string &host, int port)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    Address a;
    if (!resolveAddress(host, port, d->fd >= 0 ? d->family : AF_UNSPEC, &a))
        return ErrorNotFound;
    d->platform = a;
    d->restricted = true;
    return 0;
}

int Context::addCredentials(const std::string &user, const std::string &userId, const std::string &password,
                            const std::string &ha1, const std::string &realm)
{
    if (user.empty() || (password.empty() && ha1.empty()))
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->credentials.push_back({user, userId, password, ha1, realm});
    return 0;
}

int Context::eventDescriptor() const
{
    return d->eventFd;
}

std::unique_ptr<Event> Context::takeEvent()
{
    std::lock_guard<std::mutex> g(d->queueMutex);
    return d->popLocked();
}

std::unique_ptr<Event> Context::waitEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(d->queueMutex);
    d->queueCond.wait_for(g, timeout, [this] { return !d->queue.empty(); });
    return d->popLocked();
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
    MessagePtr m = d->registerMessage(reg.get(), expires);
    if (!m)
        return ErrorSyntax;
    *out = std::move(m);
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
    reg->expires = Engine::expiresOf(message.get(), reg->expires);
    reg->refreshAt = kNever;
    const int id = d->startClient(std::move(message), Owner::Register, rid, 0);
    if (id < 0)
        return id;
    reg->tid = id;
    return 0;
}

int Context::buildRequest(const std::string &method, const std::string &to, const std::string &from,
                          const std::string &route, MessagePtr *out)
{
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
    return d->startClient(std::move(message), Owner::Message, 0, 0);
}

int Context::buildAnswer(int tid, int status, MessagePtr *out)
{
    if (!out || status < 100 || status > 699)
        return ErrorBadParameter;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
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
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    ServerTransaction *tx = d->server(tid);
    if (!tx || tx->invite)
        return ErrorNotFound;
    if (tx->finalStatus != 0)
        return ErrorWrongState;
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
    if (status > 100 && status < 300) {
        // Dialog-forming answers carry our Contact and the Record-Route set.
        osip_message_set_contact(r.get(), d->contactFor(tx->request.get()).c_str());
        const int n = osip_list_size(&tx->request->record_routes);
        for (int i = 0; i < n; ++i) {
            osip_record_route_t *rr = nullptr;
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
        const int built = buildCallAnswer(tid, status, &answer);
        if (built < 0)
            return built;
    }
    if (!MSG_IS_RESPONSE(answer.get()))
        return ErrorBadParameter;
    status = answer->status_code;
    Call *c = d->call(tx->cid);
    if (status >= 200 && status < 300) {
        if (!c)
            return ErrorNotFound;
        // The 2xx is the call's to retransmit (until the ACK), not the transaction's.
        d->respond(tx, answer.get());
        const bool initial = c->inviteTid == tx->id;
        if (initial) {
            c->localUri = fromText(answer->to);
            c->remoteUri = fromText(tx->request->from);
            osip_contact_t *contact = nullptr;
            c->remoteTarget = osip_message_get_contact(tx->request.get(), 0, &contact) >= 0 && contact
                                  ? uriText(contact->url)
                                  : uriText(tx->request->from->url);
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
        c->state = Call::WaitAck;
        c->okWire = tx->lastResponse;
        c->interval = d->t1();
        const TimePoint now = Clock::now();
        c->nextSend = now + d->t1();
        c->giveUp = now + d->timerB();
        d->wake();
        return 0;
    }
    d->respond(tx, answer.get());
    if (status >= 300 && c && c->inviteTid == tx->id)
        d->releaseCall(c->id, "refused");
    return 0;
}

void Context::handleDatagram(const char *data, size_t size, const std::string &host, int port)
{
    Address source;
    if (!data || !resolveAddress(host, port, AF_UNSPEC, &source))
        return;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->handleDatagram(data, size, source);
}

void Context::setSendObserver(std::function<void(const std::string &datagram)> observer)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->sendObserver = std::move(observer);
}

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
