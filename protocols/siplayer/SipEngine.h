#pragma once
// The engine of a SIP context: one thread that waits on the socket and the
// nearest timer, and handles both under the context lock.
//
// State, all under the lock:
//   client transactions   requests we sent (REGISTER, MESSAGE, BYE ...),
//                         keyed by id; an answer finds its transaction by
//                         the branch of its top Via
//   server transactions   requests we received, keyed by id and by
//                         branch + sent-by + method (ACK and CANCEL find
//                         their INVITE's), while they wait for their final
//                         answer (and INVITEs also after it)
//   answered requests     other requests once finally answered: only the
//                         answer, to replay it to a retransmission until
//                         timer J, in a store of their own
//   registrations         Call-ID, CSeq, the last challenge and the refresh time
//   calls                 one dialog each, found by Call-ID and local tag
//
// The layer's own files share this header: SipMessage.cpp (message
// helpers), SipEngine.cpp (the thread, events, the wire, dispatch of what
// arrives, timers), SipTransactions.cpp, SipAuthentication.cpp,
// SipRegistrations.cpp, SipDialogs.cpp, and SipContext.cpp (the context's
// own operations). Nothing outside the layer includes it.
#include "SipDigest.h"
#include "SipLayer.h"

#include <QLoggingCategory>

#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSipLayer)

namespace siplayer {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

inline constexpr TimePoint kNever = TimePoint::max();
inline constexpr size_t kMaxDatagram = 65535;
// Limits that keep a flood of requests from growing the state without bound.
// Requests waiting for their final answer (and INVITEs after it):
inline constexpr size_t kMaxServerTransactions = 1024;
// Answers kept to replay to retransmissions, oldest dropped first: a burst
// of answered requests costs at most these, and never a place among the
// requests still waiting, so the next request of the platform is taken.
inline constexpr size_t kMaxAnsweredRequests = 4096;
inline constexpr size_t kMaxAnsweredBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxCalls = 64;
inline constexpr int kMaxAuthAttempts = 3;
inline constexpr const char *kAllow = "INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, NOTIFY, INFO";
// The bodies the device reads: session descriptions, MANSCDP commands and
// MANSRTSP playback controls.
inline constexpr const char *kAccept = "application/sdp, Application/MANSCDP+xml, Application/MANSRTSP";
// The largest CSeq number (RFC 3261 8.1.1.5).
inline constexpr unsigned long kMaxCSeq = 0x7FFFFFFFul;

// Set up libosip2's parser once per process (its tables, its traces).
void initParser();
// `bytes` random bytes as lower-case hex (tags, branches, Call-IDs, cnonces).
std::string randomHex(size_t bytes);
// A C string of libosip2 as a string; empty for null.
std::string text(const char *p);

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
bool resolveAddress(const std::string &host, int port, int family, Address *out);

// The value of a generic parameter (tag, branch, rport ...); false when absent.
bool paramOf(const osip_list_t *params, const char *name, std::string *value = nullptr);
void setParam(osip_list_t *params, const char *name, const std::string &value);
std::string tagOf(const osip_from_t *header);
osip_via_t *topVia(const osip_message_t *m);
std::string branchOf(const osip_message_t *m);
std::string uriText(const osip_uri_t *uri);
std::string fromText(const osip_from_t *header);
unsigned long cseqNumber(const osip_message_t *m);
// Whether a received message has what every SIP message must have.
bool wellFormed(const osip_message_t *m);
// What a request lacks of what every request must have ("it has no From
// header" ...); null when it lacks nothing.
const char *missingPart(const osip_message_t *m);
// RFC 3261 checks of a well-formed request before anything acts on it: 0
// when it passes, else the status that answers it (505 for a version other
// than SIP/2.0, 400 for a CSeq whose method is not the request's or whose
// number is no number below 2^31), with what is wrong in `why`.
int requestFault(const osip_message_t *m, const char **why);

// The header of a received datagram as text, checked before libosip2
// reads it (RFC 3261 7.3, 18.3): a NUL byte in it, a header line without
// a colon, a header that may appear once appearing twice, or a
// Content-Length that is no number or names more bytes than follow the
// header make the message malformed.
struct HeaderCheck
{
    std::string fault;      // why the message is malformed; empty when it is not
    bool lengthFits = true; // the Content-Length (if any) is a number within the datagram
    // What is left to answer a malformed request: its start line (empty
    // when it holds a NUL byte), its Via lines, and the first From, To,
    // Call-ID and CSeq lines (each with its folded lines), as they came.
    std::string startLine;
    bool answerLike = false; // the start line, its NUL bytes aside, starts as an answer's does
    std::string vias;
    std::vector<std::string> copied;
};
HeaderCheck checkHeader(const char *data, size_t size);
MessagePtr clone(const osip_message_t *m);
// A request line for `method` to `target` (a SIP URI), or null when the
// target does not parse.
MessagePtr newRequest(const char *method, const std::string &target);
// The default host and port of a SIP URI.
bool uriTarget(const osip_uri_t *uri, std::string *host, int *port);
// What finds a server transaction again: branch, sent-by and method (or,
// for peers without RFC 3261 branches, Call-ID, tags and CSeq).
std::string requestKey(const osip_message_t *m, const std::string &method);
// What two requests share when they are one request that reached the
// device twice by different paths (RFC 3261 8.2.2.2): From tag, Call-ID
// and CSeq.
std::string mergeKey(const osip_message_t *m);
const char *reasonOf(int status);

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
    std::string mergeKey;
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

// A request other than INVITE once finally answered (RFC 3261 17.2.2,
// Completed): what absorbing its retransmissions needs, until timer J.
struct AnsweredRequest
{
    int tid = 0;
    std::string key;
    std::string mergeKey;
    Address source;
    Address respondTo;
    std::string response;
    TimePoint end;
};

// Warnings that peers cause, logged once per episode (see Timings): the
// first of a kind as it comes, the rest of its episode counted and told
// in one line when the kind has been quiet long enough or the episode
// has lasted its longest, so that a flood of bad requests cannot fill the
// log with copies of one line.
class WarningEpisodes
{
public:
    enum Kind
    {
        Malformed,  // 400 and 505 to requests RFC 3261 does not allow
        Stranger,   // 403 to requests from a source not taken
        Unaccepted, // 404, 415, 416, 420, 482 and 400 to requests the device does not take
        KindCount
    };
    // Logs `line` or counts it; true when it opened an episode.
    bool warn(Kind kind, const std::string &line, TimePoint now, const Timings &timings);
    // Logs the summaries that are due; the time the next one is due.
    TimePoint flush(TimePoint now, const Timings &timings);

private:
    struct Episode
    {
        bool open = false;
        TimePoint began, last;
        uint64_t more = 0; // since the line that opened it
        std::string lastLine;
    };
    static void summarise(Kind kind, Episode &e);
    Episode m_episodes[KindCount];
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
    std::vector<std::string> users; // Request-URI users taken; any when empty
    std::vector<Credentials> credentials;
    std::function<void(const std::string &)> sendObserver;
    // The key of the To tags of answers no transaction keeps (see statelessTag).
    std::string tagKey = randomHex(32);
    WarningEpisodes warnings;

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
    // Server transactions by mergeKey, while they wait for their answer or
    // are kept answered: a request that merges with one is refused 482.
    std::map<std::string, int> mergeKeys;
    // Oldest first; all end after the same timer J, so also in order of end.
    std::list<AnsweredRequest> answered;
    std::map<std::string, std::list<AnsweredRequest>::iterator> answeredKeys;
    std::map<int, std::list<AnsweredRequest>::iterator> answeredTids;
    size_t answeredBytes = 0;
    std::map<int, std::unique_ptr<Registration>> registrations;
    std::map<int, std::unique_ptr<Call>> calls;
    std::map<std::string, Address> resolved;

    milliseconds t1() const { return timings.t1; }
    milliseconds t2() const { return timings.t2; }
    milliseconds t4() const { return timings.t4; }
    milliseconds timerB() const { return timings.t1 * 64; }

    // ---- events, addresses, the wire, requests in, timers and the thread (SipEngine.cpp) ----

    void post(std::unique_ptr<Event> e);
    std::unique_ptr<Event> popLocked();
    std::unique_ptr<Event> makeEvent(EventType type, const osip_message_t *request,
                                     const osip_message_t *response);
    void wake();
    bool resolve(const std::string &host, int port, Address *out);
    bool destinationOf(const osip_message_t *request, Address *out);
    std::string contactFor(const osip_message_t *request) const;
    std::string viaValue() const;
    void sendWire(const std::string &wire, const Address &to);
    void handleRequest(MessagePtr request, const Address &source);
    static bool callerAnswers(const std::string &method); // posted as events for the caller
    static bool offered(const std::string &method);       // one of kAllow
    // 405 for a method known but not offered, 501 for one not known, 0 for
    // one offered (RFC 3261 8.2.1); the answer carries Allow.
    static int notOfferedStatus(const std::string &method);
    // An episode opened in a caller's thread (handleDatagram) needs the
    // engine thread's timer for its summary.
    void warn(WarningEpisodes::Kind kind, const std::string &line)
    {
        if (warnings.warn(kind, line, Clock::now(), timings))
            wake();
    }
    void answerItself(ServerTransaction *tx, const std::string &method);
    // RFC 3261 8.2.2 and 8.2.3: a request to a URI or user that is not
    // ours, one that merges with a request already taken, or one asking
    // for extensions or content encodings we do not have, is answered 416,
    // 404, 482, 420 or 415 and goes no further (true).
    bool refusedAsUnacceptable(osip_message_t *request, const Address &source, const std::string &method);
    // A malformed request: answered 400 with `why` where an answer can be
    // formed, which takes a Via that can be read. The answer carries each
    // of From, To, Call-ID and CSeq that can be read, so that the peer can
    // tell what it answers.
    void refuseMalformed(const HeaderCheck &check, const std::string &why, const Address &source);
    void handleDatagram(const char *data, size_t size, const Address &source);
    void retransmitIfDue(TimePoint now, const std::string &wire, const Address &to, milliseconds *interval,
                         TimePoint *nextSend, bool holdAtT2 = false);
    TimePoint runTimers(TimePoint now);
    void run();

    // ---- client and server transactions (SipTransactions.cpp) ----

    int startClient(MessagePtr request, Owner owner, int ownerId, int authAttempts);
    ClientTransaction *clientByBranch(const std::string &branch, const char *method);
    void handleResponse(MessagePtr response);
    void finishClient(std::unique_ptr<ClientTransaction> tx, const osip_message_t *response);
    ServerTransaction *server(int tid);
    ServerTransaction *serverByKey(const std::string &key);
    void removeServer(int tid);
    // Keeps the final answer of a request other than INVITE to replay, and
    // ends its transaction; the oldest kept answers go past the bounds.
    void keepAnswered(std::unique_ptr<ServerTransaction> tx);
    void dropOldestAnswered();
    const AnsweredRequest *answeredByKey(const std::string &key) const;
    bool wasAnswered(int tid) const { return answeredTids.count(tid) != 0; }
    static Address answerTarget(osip_message_t *request, const Address &source);
    // Copies what the request has of Via, From, To, Call-ID and CSeq.
    MessagePtr makeResponse(const osip_message_t *request, int status, const std::string &toTag);
    // A Warning value (RFC 3261 20.43): the code, this side's address as
    // its agent, the text quoted.
    std::string warningValue(int code, const std::string &text) const;
    // The To tag of an answer that no transaction keeps: a keyed hash of
    // what makes the request this request (From tag, Call-ID, CSeq, top
    // Via), so that the request sent again gets the same tag (RFC 3261
    // 8.2.6.2), and a stranger cannot tell the next one.
    std::string statelessTag(const osip_message_t *request) const;
    // `warning`, when given, is the text of a Warning 399; `headers` go in
    // as they are.
    void answerStateless(osip_message_t *request, const Address &source, int status,
                         const std::string &warning = {},
                         const std::vector<std::pair<std::string, std::string>> &headers = {});
    ServerTransaction *addServer(MessagePtr request, const Address &source, bool invite);
    // Sends an answer of the transaction; a final one to a request other
    // than INVITE ends the transaction: `tx` is gone afterwards.
    void respond(ServerTransaction *tx, osip_message_t *response);
    void respondWith(ServerTransaction *tx, int status, const std::string &toTag);

    // ---- digest authentication (SipAuthentication.cpp) ----

    // The name the answer carries as username; the registrar looks the
    // password up under it, so HA1 is computed for it too.
    static std::string digestUserOf(const Credentials &c) { return c.userId.empty() ? c.user : c.userId; }
    const Credentials *credentialsFor(const std::string &realm, int *index);
    std::string ha1For(const Credentials &c, const std::string &realm) const;
    void authorize(osip_message_t *request, const DigestChallenge &challenge, const Credentials &c,
                   const std::string &qop, const std::string &cnonce, unsigned nonceCount);
    static void dropAuthorizations(osip_message_t *request);
    static void setCSeq(osip_message_t *request, unsigned long number);
    bool retryWithCredentials(ClientTransaction *tx, const osip_message_t *response, std::string *why);

    // ---- registrations (SipRegistrations.cpp) ----

    Registration *registration(int rid);
    MessagePtr registerMessage(Registration *reg, int expires);
    static int expiresOf(const osip_message_t *m, int fallback);
    int grantedExpires(const Registration *reg, const osip_message_t *response) const;
    void registrationAnswered(ClientTransaction *tx, const osip_message_t *response);
    void refresh(Registration *reg);

    // ---- calls and their dialogs (SipDialogs.cpp) ----

    Call *call(int cid);
    Call *callOf(const osip_message_t *m);
    void releaseCall(int cid, const char *why);
    MessagePtr inDialogRequest(Call *c, const char *method);
    void sendBye(Call *c);
    void handleInvite(MessagePtr request, const Address &source);
    void handleAck(MessagePtr ack, const Address &source);
    void handleCancel(MessagePtr cancel, const Address &source);
    void handleInDialog(MessagePtr request, const Address &source, const std::string &method);
    // Whether an INVITE of the call waits for its final answer.
    bool inviteInProgress(const Call *c) const;
};

} // namespace siplayer
