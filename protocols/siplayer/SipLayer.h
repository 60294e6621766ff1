#pragma once
// A SIP user agent over libosip2's parser: the part of a SIP stack that a
// device registering with a platform needs, and nothing more.
//
//   Context   one user agent: a UDP socket handed over by the caller, an
//             engine thread that reads it and runs the timers, a lock shared
//             with that thread, and a queue of events signalled through a
//             descriptor (eventfd) that the caller watches.
//
// What a context does on its own:
//   - client transactions (REGISTER, MESSAGE, NOTIFY, BYE ...): sends,
//     retransmits at T1 doubling up to T2, gives up after 64*T1;
//   - answers a digest challenge (401/407; MD5 or MD5-sess, qop auth or
//     auth-int when offered, counting nonces) with the credentials it was
//     given; a challenge it cannot answer, or a second one after it answered
//     with fresh credentials, ends the request as a failure;
//   - refreshes every registration on its own timer before it expires;
//   - server transactions: absorbs retransmitted requests and replays the
//     last answer (an answered request other than INVITE keeps only its
//     answer, in a bounded store of its own, so that a burst of answered
//     requests never crowds out the next one); answers 100 Trying to an
//     INVITE, 200 to OPTIONS, 481 to a request of no known dialog or
//     transaction, 405/501 (with Allow) to methods it does not offer
//     (UPDATE and PRACK among them), inside a dialog or outside, and 403 to
//     requests from a source it does not accept; every 415 says in Accept
//     what the device reads;
//   - malformed requests (RFC 3261: a version other than SIP/2.0, a CSeq
//     that names another method or a number past 2^31-1, a Content-Length
//     past the end of the datagram, no From, To, Call-ID or CSeq, a header
//     line without a colon or with a NUL byte (also in the start line), a
//     header that may appear once appearing twice, an INVITE without one
//     SIP Contact) are answered 505 or 400 where an answer can be formed
//     (a Via is there), carrying each of From, To, Call-ID and CSeq that
//     can be read, and go no further;
//   - requests it cannot take (RFC 3261 8.2.2, 8.2.3): a Request-URI that
//     is no SIP URI is answered 416, one naming a user the context is not
//     given 404, a copy of a request already taken that came another way
//     (same From tag, Call-ID and CSeq, another branch) 482, a Require 420
//     (no extension is offered; Unsupported lists them), a content coding
//     other than identity 415 (with Accept-Encoding); none of them goes
//     further;
//   - an answer no transaction keeps (all of the refusals above) carries a
//     To tag derived from the request (a keyed hash), so that the same
//     request sent again gets the same tag;
//   - warnings about requests it refuses are logged once per episode, with
//     a count (Timings);
//   - calls as a user agent server: a 2xx to an INVITE is retransmitted
//     until the ACK comes (a call without ACK is closed with BYE after
//     64*T1); BYE is answered 200; CANCEL is answered 200 and ends an
//     unanswered INVITE with 487 (a cancelled re-INVITE leaves its call as
//     it was); a re-INVITE while another INVITE of its call waits for an
//     answer gets 500 with Retry-After.
//
// What the caller does: builds requests and answers (build* returns a
// libosip2 message that may be changed, e.g. given a body, before send*),
// and handles the events.
//
// Every call takes the context lock itself. Hold it (Context is
// BasicLockable: std::lock_guard<siplayer::Context>) across a build, a change
// and a send to make them one step as the engine thread sees it.
//
// Results: 0, or a positive id (registration, transaction or call), on
// success; a negative `Error` on failure.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct osip_message osip_message_t;

namespace siplayer {

struct MessageDeleter
{
    void operator()(osip_message_t *message) const;
};
using MessagePtr = std::unique_ptr<osip_message_t, MessageDeleter>;

// Parses one SIP message; null when libosip2 cannot read it.
MessagePtr parseMessage(const char *data, size_t size);
// The message as it goes on the wire; empty when it cannot be written.
std::string messageText(osip_message_t *message);
// The whole Call-ID of a message ("number@host" or "number"); empty without one.
std::string callIdOf(const osip_message_t *message);

enum Error : int
{
    ErrorUndefined = -1,
    ErrorBadParameter = -2,
    ErrorWrongState = -3,
    ErrorNoMemory = -4,
    ErrorSyntax = -5,
    ErrorNotFound = -6,
    ErrorTransport = -10,
    ErrorUnsupported = -11,
};

// RFC 3261 timer values; shorter ones make tests of time-outs quick.
struct Timings
{
    std::chrono::milliseconds t1{500};  // round-trip estimate
    std::chrono::milliseconds t2{4000}; // longest retransmission interval
    std::chrono::milliseconds t4{5000}; // longest time a message stays in the network
    // Warnings that peers cause (refused requests) are logged once per
    // episode: the first as it comes, then one line with the count when
    // that kind of warning has been quiet this long, or the episode has
    // lasted `episodeLongest`.
    std::chrono::milliseconds episodeQuiet{10000};
    std::chrono::milliseconds episodeLongest{60000};
};

enum class EventType
{
    RegistrationSuccess,   // 2xx to a REGISTER (also to a refresh and to expiry 0)
    RegistrationFailure,   // a final failure, an unanswerable challenge or a time-out
    CallInvite,            // a new INVITE outside a dialog; answer it with buildCallAnswer/sendCallAnswer
    CallReinvite,          // an INVITE inside a call's dialog
    CallAck,               // the ACK to a 2xx of the call
    CallCancelled,         // CANCEL of an unanswered INVITE (already answered 200 and 487)
    CallClosed,            // BYE of the peer (already answered 200), or no ACK came for the 2xx
    CallReleased,          // the call is gone; `request` is its INVITE
    CallMessageNew,        // MESSAGE, NOTIFY, INFO in a call's dialog; answer it with buildAnswer/sendAnswer
    MessageNew,            // MESSAGE, NOTIFY or INFO outside a dialog; answer it with buildAnswer/sendAnswer
    MessageAnswered,       // 2xx to a request sent with sendRequest
    MessageRedirected,     // 3xx to it
    MessageRequestFailure, // 4xx to it, or no final answer within 64*T1
    MessageServerFailure,  // 5xx to it
    MessageGlobalFailure,  // 6xx to it
};
const char *eventTypeName(EventType type);

struct Event
{
    EventType type = EventType::MessageNew;
    int tid = 0;        // server transaction to answer, or the client transaction concerned
    int rid = 0;        // registration
    int cid = 0;        // call
    int statusCode = 0; // of `response`; 0 when none came
    std::string text;   // reason phrase, or why the request failed
    MessagePtr request;
    MessagePtr response;
};

class Context
{
public:
    explicit Context(const Timings &timings = Timings());
    // Stops the engine thread and closes the socket; no event follows.
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    void lock();
    void unlock();

    // Takes over a bound, non-blocking datagram socket (IPPROTO_UDP; streams
    // are refused with ErrorUnsupported) whose local port is `localPort`, and
    // starts the engine thread. The context closes the socket.
    int adoptSocket(int transportProtocol, int fd, int localPort);
    void setUserAgent(const std::string &userAgent);
    // The address put into Via and Contact.
    void setLocalAddress(const std::string &address);
    std::string localAddress() const;
    // The local address the system would use toward `host` (any address of
    // `family`, AF_INET or AF_INET6, when empty); also becomes the local address.
    int guessLocalAddress(int family, const std::string &host, std::string *address);
    // Accept requests outside a dialog only from host:port; others get 403.
    // Requests inside a dialog are always accepted only from its peer.
    int acceptRequestsOnlyFrom(const std::string &host, int port);
    // The users a Request-URI may name (a URI without a user names the
    // device); others get 404. Any user when none is given.
    void acceptRequestsFor(const std::vector<std::string> &users);
    // A Warning value (RFC 3261 20.43) with the context's address as its agent.
    std::string warningValue(int code, const std::string &text) const;

    // Credentials for digest challenges of `realm` (any realm when empty).
    // `userId` is the name put into the answer (the user when empty), and the
    // name the digest is computed for; `ha1`, hex MD5(userId:realm:password),
    // is used only when the password is empty.
    int addCredentials(const std::string &user, const std::string &userId, const std::string &password,
                       const std::string &ha1, const std::string &realm);

    // Readable while events wait; drain it with takeEvent().
    int eventDescriptor() const;
    std::unique_ptr<Event> takeEvent();
    std::unique_ptr<Event> waitEvent(std::chrono::milliseconds timeout);

    // Registrations. `from` is the address of record (also To), `registrar`
    // the Request-URI, `contact` the Contact value; expires in seconds.
    int buildInitialRegister(const std::string &from, const std::string &registrar,
                             const std::string &contact, int expires, MessagePtr *out);
    // The next REGISTER of a registration: same Call-ID, next CSeq.
    int buildRegister(int rid, int expires, MessagePtr *out);
    int sendRegister(int rid, MessagePtr message);

    // A request outside a dialog (MESSAGE, NOTIFY ...) to `to`, sent to the
    // host of `route` when given (a loose route), else of `to`.
    int buildRequest(const std::string &method, const std::string &to, const std::string &from,
                     const std::string &route, MessagePtr *out);
    // Returns the client transaction id; the final answer comes as a Message* event.
    int sendRequest(MessagePtr message);

    // Answers to MessageNew and CallMessageNew.
    int buildAnswer(int tid, int status, MessagePtr *out);
    int sendAnswer(int tid, int status, MessagePtr answer);

    // Answers to CallInvite and CallReinvite.
    int buildCallAnswer(int tid, int status, MessagePtr *out);
    int sendCallAnswer(int tid, int status, MessagePtr answer);
    // Ends a call: BYE when answered, 603 while its INVITE waits for an answer.
    int terminateCall(int cid);

    // Handles one datagram as if the socket had received it from host:port
    // (a numeric address), in the calling thread.
    void handleDatagram(const char *data, size_t size, const std::string &host, int port);
    // Called with every datagram the context sends, under the context lock.
    void setSendObserver(std::function<void(const std::string &datagram)> observer);

    struct Engine;

private:
    std::unique_ptr<Engine> d;
};

} // namespace siplayer
