#pragma once
// A SIP connection to one server: opens a SIP context over its own UDP
// socket, registers with digest authentication, keeps the registration
// (refreshed by the context; after a loss it reconnects every reconnect
// interval), sends requests outside dialogs whose final answers come back
// through routes, answers incoming requests and calls, and hands every
// context event to virtual handlers. It knows nothing of GB28181.
//
// States (connectionState):
//
//   Unconnected -connectToServer-> Connecting -> Connected -REGISTER 2xx-> Registered
//        ^                          |  (open failed)   |  (send failed)        |  (lost, refused)
//        +--------------------------+------------------+                       v
//        +---------------- (never registered) ------------------------- Unregistered
//                                                                   (registered once) |
//                                  Connected <- Reconnecting <- reconnect interval ---+
//   any -close-> Closing -REGISTER expiry 0 answered, or 3000 ms-> Disconnected
//
// Setting Connected while registered registers again at once on the same
// context (the same registration, its next CSeq): for a server that no
// longer knows the connection.
//
// Every request gets a final answer: MESSAGE, NOTIFY and INFO, inside a
// call or outside, reach onMessage(); a re-INVITE reaches onOtherEvent(),
// which refuses it with 488 (and a Warning) unless a subclass follows it.
//
// Requests may name the SIP user of the options, or one of the other users
// given with setOtherUsers(), in their Request-URI; others are answered 404
// by the context.
//
// Everything runs in the thread the connection lives in; the context runs
// its own engine thread behind its lock.
#include "siproute.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace siplayer {
class Context;
struct Event;
struct Timings;
} // namespace siplayer

struct SIPMessageRequest
{
    QByteArray method; // "MESSAGE", "NOTIFY" ...
    QByteArray body;
    QString contentType;
};
Q_DECLARE_METATYPE(SIPMessageRequest)

// Further header fields of an answer (Accept, Warning ...), as name and value.
using SIPHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct SIPMessageAnswer
{
    QByteArray body;
    QString contentType;
    int transaction = 0; // the event's tid
    int statusCode = 0;
    SIPHeaderList headers;
    void setTransaction(int tid) { transaction = tid; }
};
Q_DECLARE_METATYPE(SIPMessageAnswer)

struct SIPCallAnswer
{
    QByteArray body;
    QString contentType;
    int transaction = 0;
    int statusCode = 0;
    SIPHeaderList headers;
    void setTransaction(int tid) { transaction = tid; }
};
Q_DECLARE_METATYPE(SIPCallAnswer)

// Watches a SIP context's event descriptor from the Qt event loop and owns
// the context: releasing it ends the context (its thread and socket).
class SIPConnectionContext : public QObject
{
    Q_OBJECT
public:
    using Event = siplayer::Event;

    explicit SIPConnectionContext(QObject *parent = nullptr);
    ~SIPConnectionContext() override;

    // Takes over `context` and watches it; a context attached before is ended.
    void attach(std::unique_ptr<siplayer::Context> context);
    // Ends the attached context (after the events being delivered, when
    // called from a handler of one).
    void release();
    siplayer::Context *context() const { return m_context.get(); }
    int registrationId() const { return m_registrationId; }
    void setRegistrationId(int rid) { m_registrationId = rid; }

signals:
    // Delivered directly; the event lives only during the emission.
    void eventInbound(SIPConnectionContext::Event *e);

public slots:
    void onDataInbound();

private:
    std::unique_ptr<siplayer::Context> m_context;
    std::unique_ptr<siplayer::Context> m_retired; // replaced while its events were delivered
    QSocketNotifier *m_notifier = nullptr;
    int m_attached = 0;
    int m_registrationId = 0;
    bool m_draining = false;
    bool m_releaseAfterDrain = false;
};

class SIPConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        int connectionState READ connectionState WRITE setConnectionState NOTIFY connectionStateChanged)
public:
    using Event = siplayer::Event;

    class Options
    {
    public:
        int addressFamily = 0;   // 2 IPv4, 23 IPv6
        QByteArray localAddress; // empty: guessed when the connection opens
        int localPort = 5060;    // kept; the socket always binds an ephemeral port
        QByteArray username;     // digest user name; the SIP user unless sipId is set
        QByteArray password;     // digest password
        QByteArray sipId;        // the SIP user (and the digest's username=) when not empty
        QByteArray digestArgument = "MD5";
        QByteArray serverId; // user part of the REGISTER and request URIs
        QByteArray serverHost;
        QString userAgent = QStringLiteral("VADIR");
        int serverPort = 5060;
        int transportProtocol = 0;     // 17 UDP; others are refused (no stream transport)
        int registerExpiry = 3600;     // s
        int reconnectInterval = 60000; // ms
        int keepaliveInterval = 30000; // ms
        int keepaliveLossLimit = 1;
        int boundPort = 0; // filled in when the socket is bound

        void setAddressFamily(int family) { addressFamily = family; }
        void setLocalAddress(const QByteArray &address) { localAddress = address; }
        void setLocalPort(int port) { localPort = port; }
        void setUsername(const QByteArray &name) { username = name; }
        void setPassword(const QByteArray &secret) { password = secret; }
        void setSipId(const QByteArray &id) { sipId = id; }
        void setDigestArgument(const QByteArray &argument) { digestArgument = argument; }
        void setServerId(const QByteArray &id) { serverId = id; }
        void setServer(const QByteArray &host, int port)
        {
            serverHost = host;
            serverPort = port;
        }
        void setUserAgent(const QString &agent) { userAgent = agent; }
        void setTransportProtocol(int protocol) { transportProtocol = protocol; }
        void setRegisterExpiry(int seconds) { registerExpiry = seconds; }
        void setReconnectInterval(int ms) { reconnectInterval = ms; }
        void setKeepaliveInterval(int ms) { keepaliveInterval = ms; }
        void setKeepaliveLossLimit(int limit) { keepaliveLossLimit = limit; }
        void setBoundPort(int port) { boundPort = port; }
        // The SIP id when set, else the user name.
        QByteArray sipUser() const { return sipId.isEmpty() ? username : sipId; }
    };

    enum ConnectionState
    {
        UnconnectedState = 0,
        ConnectingState = 1,
        ConnectedState = 2,
        UnregisteredState = 3,
        RegisteredState = 4,
        ReconnectingState = 5,
        ClosingState = 6,
        DisconnectedState = 7,
    };
    Q_ENUM(ConnectionState)

    enum ConnectionError
    {
        ConnectServerFailureError = 0,
        RegisterServerFailureError = 1
    };
    Q_ENUM(ConnectionError)

    enum CallEventType
    {
        CallInviteType = 0,
        CallAckType = 1,
        CallCloseType = 2,
        CallCancelledType = 3,
        CallReleaseType = 4
    };
    Q_ENUM(CallEventType)

    // Error codes a route receives.
    enum RouteError
    {
        NotRegisteredError = 1002002,
        BuildError = 1003002,
        SendError = 1003003,
        RedirectedError = 1003004,
        GlobalFailureError = 1002003,
        ServerFailureError = 1002001,
        DisconnectedError = 1004001,
    };

    explicit SIPConnection(QObject *parent = nullptr);
    ~SIPConnection() override;

    // From UnconnectedState or DisconnectedState only; always 0.
    int connectToServer(const Options &options);
    void close();
    static QString errorString(ConnectionError error);
    int nextSN();
    int connectionState() const;
    const Options &options() const { return m_options; }
    SIPSimpleRouter *router() const { return m_router; }

    // SIP users besides the options' own that requests may be addressed to
    // (a GB28181 device's channels); taken by contexts opened later.
    void setOtherUsers(const QList<QByteArray> &users) { m_otherUsers = users; }
    QList<QByteArray> otherUsers() const { return m_otherUsers; }

    // For tests: the SIP timers of contexts opened later, and the wait for
    // the answer to the closing un-REGISTER (3000 ms).
    void setSipTimings(const siplayer::Timings &timings);
    void setShutdownTimeout(int ms);

    // Sends at once; the Call-ID of the request, empty on failure or when not registered.
    virtual QString sendRequest(const SIPMessageRequest &request);
    // Sends in the connection's thread; the final answer reaches the route.
    virtual SIPRoute *request(const SIPMessageRequest &request, SIPRoute *route);
    // Answer at once: 2 when not registered, else the context's result (negative: failure).
    virtual int answerCall(const SIPCallAnswer &answer);
    virtual int answerMessage(const SIPMessageAnswer &answer);
    virtual SIPRoute *answerCall(const SIPCallAnswer &answer, SIPRoute *route);
    virtual SIPRoute *answerMessage(const SIPMessageAnswer &answer, SIPRoute *route);
    // Ends call `cid` (an event's cid): BYE once answered, 603 before.
    // 0, or the context's negative result.
    int terminateCall(int cid);
    // A Warning header value (RFC 3261 20.43: code, this device's address,
    // the text quoted); empty without a context.
    QByteArray warningValue(int code, const QString &text) const;

signals:
    void connectionStateChanged(int connectionState);
    void error(int error);
    void _request(SIPMessageRequest request, SIPRoute *route);
    void _messageAnswer(SIPMessageAnswer answer, SIPRoute *route);
    void _callAnswer(SIPCallAnswer answer, SIPRoute *route);

public slots:
    void setConnectionState(int state);
    void onRequest(SIPMessageRequest request, SIPRoute *route);
    void onMessageAnswer(SIPMessageAnswer answer, SIPRoute *route);
    void onCallAnswer(SIPCallAnswer answer, SIPRoute *route);
    void onConnectionStateChanged(int connectionState);
    void onEventInbound(SIPConnection::Event *e);
    void onReconnecting();
    void onShutdownTimeout();

protected:
    virtual void onEvent(siplayer::Context *context, Event *event);
    virtual void onMessage(Event *event) = 0;
    virtual void onCallEvent(Event *event, const CallEventType &type) = 0;
    virtual void onMessageAnswered(Event *event);
    virtual void onMessageFailure(Event *event, const int &kind);
    // Every other event; answers the requests among them (see the top).
    virtual void onOtherEvent(Event *event);

    siplayer::Context *context() const;
    static QByteArray makeSipUri(const QByteArray &user, const QByteArray &host, int port,
                                 bool angleBrackets = false);

private:
    int openContext();
    int sendRegister();
    int sendUnregister();
    void scheduleReconnect();
    void detachEvents();
    void routeFinal(SIPRoute *route, int code);
    void broadcastError(int code);
    int buildAndSendRequest(const SIPMessageRequest &request, QString *callId);
    template<typename Answer> int buildAndSendAnswer(const Answer &answer, bool call);
    template<typename Answer> void answerForRoute(const Answer &answer, SIPRoute *route, bool call);

    Options m_options;
    QAtomicInt m_state{UnconnectedState};
    SIPConnectionContext *m_context = nullptr;
    QAtomicInt m_sn{1};
    QTimer *m_retryTimer = nullptr;
    QTimer *m_shutdownTimer = nullptr;
    QAtomicInt m_registeredOnce{0};
    QByteArray m_unregisterCallId;
    SIPSimpleRouter *m_router = nullptr;
    std::unique_ptr<siplayer::Timings> m_timings;
    QList<QByteArray> m_otherUsers;
};
