#pragma once
// The service channel: a typed request/reply layer over one of the cloud
// library's links. It has no framing of its own: a request is one cloud
// frame made by the library's message classes and handed to the library;
// its answer is the first incoming frame whose id the request accepts and
// whose answered serial (header bytes 8-9) is the request's serial.
//
//   caller's thread           service's thread (the link's)
//   ---------------           ------------------------------------------
//   request() -> reply  ==>   interceptor (sign-in gate) -> link state
//                             check -> frame to the library -> reply
//                             added as a temporary route with its timer
//   reply emits        <==    frame from the link -> parser -> interceptor
//   typedMessage/error        -> router -> the waiting reply
//
// A request ends in exactly one of: the answer (typedMessage), the time-out
// (1001001), the link leaving the usable states (1001002), the route's
// removal or the router's end (1001003), a refused route (1004001), the
// gate's refusal (1003001) or a routed value that is no message (1002001).

#include "ASMessage.h"
#include "ASRoute.h"
#include "ASServiceRouter.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class ASMessageParser;
class ASServiceInterceptor;

// What a service is made with. Address and port serve only the services' own
// sockets, which nothing opens; the host name is not read.
class ASServiceConfiguration : public QObject
{
    Q_OBJECT
public:
    explicit ASServiceConfiguration(QObject *parent = nullptr);
    ~ASServiceConfiguration() override;

    QString host() const { return _host; }
    void setHost(const QString &host) { _host = host; }
    QHostAddress address() const { return _address; }
    void setAddress(const QHostAddress &address) { _address = address; }
    quint16 port() const { return _port; }
    void setPort(quint16 port) { _port = port; }
    // Process-wide, not owned. None: the service drops every frame.
    ASMessageParser *parser() const { return _parser; }
    void setParser(ASMessageParser *parser) { _parser = parser; }
    // Becomes a child of the configuration when the service is initialised.
    // None: every request and message passes.
    ASServiceInterceptor *interceptor() const { return _interceptor; }
    void setInterceptor(ASServiceInterceptor *interceptor) { _interceptor = interceptor; }

private:
    QString _host;
    QHostAddress _address;
    quint16 _port = 0;
    ASMessageParser *_parser = nullptr;
    ASServiceInterceptor *_interceptor = nullptr;
};

class AS101ServiceConfiguration : public ASServiceConfiguration
{
    Q_OBJECT
public:
    using ASServiceConfiguration::ASServiceConfiguration;
};

class AS102ServiceConfiguration : public ASServiceConfiguration
{
    Q_OBJECT
public:
    using ASServiceConfiguration::ASServiceConfiguration;
};

// A listening route to make: its key, kind and (temporary) time-out in ms.
struct ASMessageRouteSpec
{
    RouteKey key;
    ASServiceRouter::RouteType type = ASServiceRouter::PersistenceRoute;
    int timeout = ASMessageRequest::DefaultTimeout;
};

// The core of a service. A QThread whose own thread is never started: the
// object is moved to a link thread and runs on that thread's event loop.
class ASService : public QThread
{
    Q_OBJECT
    Q_PROPERTY(ConnectivityState connectivityState READ connectivityState WRITE setConnectivityState NOTIFY
                   connectivityStateChanged)
public:
    enum ConnectivityState
    {
        Idle = 0,
        Connecting = 1,
        Connected = 2,
        KeyExchangeComplete = 3,
        Authed = 4,
        TransientFailure = 5,
        Shutdown = 6,
    };
    Q_ENUM(ConnectivityState)

    // Hands a frame to the link.
    using Sender = std::function<void(const QByteArray &frame)>;

    explicit ASService(ASServiceConfiguration *configuration, QObject *parent = nullptr);
    // Releases the configuration (deleteLater) unless it is a child.
    ~ASService() override;

    // Wires the interceptor and the request queue; once, after the router exists.
    void initialize();

    ASServiceConfiguration *configuration() const { return _configuration; }
    ConnectivityState connectivityState() const { return ConnectivityState(_state.load()); }
    // True in Connected, KeyExchangeComplete and Authed: a request may be sent.
    bool checkConnectivity() const;

    // From any thread: a new reply (no parent, in the calling thread) that
    // will complete the request; the request itself goes to the service's
    // thread.
    virtual ASMessageReply *request(const ASMessageRequest &request);
    // The request as it is, with its own reply (if any).
    virtual void post(const ASMessageRequest &request);
    // Adds a route in the service's thread; the route must be alive during
    // the call (the service holds it by its handle afterwards).
    virtual void addRoute(Route *route, ASServiceRouter::RouteType type, int timeout);
    // A new listening route (mode 0 for persistent routes, 2 otherwise),
    // added, and owned by the caller.
    virtual ASMessageRoute *createRoute(const ASMessageRouteSpec &spec);
    virtual void removeRoute(Route *route, ASServiceRouter::RouteType type);

    // Hands the request to the link (service's thread).
    virtual void sendMessage(const ASMessageRequest &request) = 0;
    // The service's own socket, which nothing uses.
    virtual void connectToServer() = 0;
    virtual void disconnectFromServer() = 0;
    virtual void resetConnection() = 0;

signals:
    void connectivityStateChanged(int connectivityState);
    // A parsed incoming message that passed the interceptor.
    void newMessage(ASMessageRef msgRef);
    void asyncRequest(ASMessageRequest request);
    // Route changes, queued to the service's thread; the route travels with
    // its handle so that one deleted on the way is never touched.
    void __addRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout);
    void __removeRoute(RouteHandle route, ASServiceRouter::RouteType typ);

public slots:
    void setConnectivityState(ASService::ConnectivityState state);
    // Raw bytes with an empty reference to the interceptor; nothing connects it.
    void onMessageBytes(QByteArray data);
    // Every frame the link emits.
    void onMessagePacket(QByteArray data);
    void onAsyncRequest(ASMessageRequest request);
    void onConnectivitySatsteChanged(int connectivityState);
    virtual void onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout) = 0;
    virtual void onRemoveRoute(RouteHandle route, ASServiceRouter::RouteType typ) = 0;
    void onInterceptorRequest(ASService *service, ASMessageRequest request);
    void onInterceptorReply(ASService *service, ASMessageRef msgRef, QByteArray rawData);

protected:
    // The common part of sendMessage: the link state check (1001002 when
    // not usable), the frame to `send`, the reply's accepted ids and serial
    // and its temporary route.
    void sendThrough(const ASMessageRequest &request, const Sender &send);
    // onAddRoute's common part: the router's refusal becomes 1004001.
    void addToRouter(ASServiceRouter *router, const RouteHandle &route, ASServiceRouter::RouteType type,
                     int timeout);

private:
    ASServiceConfiguration *_configuration = nullptr;
    std::atomic<int> _state{Idle};
};

// The meta-types that cross threads in queued signals; idempotent.
void registerASServiceMetaTypes();
