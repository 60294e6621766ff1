/*
 * Carries requests out to a link and incoming frames back to their receivers. Requests and route
 * changes pass through queued signals, so they run in the thread the service object lives in. With
 * an interceptor, both requests and parsed messages are handed to it and go on only when it emits
 * its own signal back; without one they go straight on. sendThrough() then checks the link state,
 * sends the frame and registers the reply as a temporary route. initialize() must run before
 * requests are made, since it connects their queue.
 */
#include "ASService.h"

#include "ASMessageParser.h"
#include "ASServiceInterceptor.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcService, "App.Service")

void registerASServiceMetaTypes()
{
    // The initialiser runs on the first call only, even when several threads arrive together.
    static const bool registered = [] {
        qRegisterMetaType<ASMessageRequest>("ASMessageRequest");
        qRegisterMetaType<RouteMessage>("RouteMessage");
        qRegisterMetaType<ASMessageRef>("ASMessageRef");
        qRegisterMetaType<ASServiceRouter::RouteType>("ASServiceRouter::RouteType");
        qRegisterMetaType<Route *>("Route*");
        qRegisterMetaType<RouteHandle>("RouteHandle");
        qRegisterMetaType<ASErrorCode::ECode>("ASErrorCode::ECode");
        qRegisterMetaType<ASService::ConnectivityState>("ASService::ConnectivityState");
        return true;
    }();
    Q_UNUSED(registered)
}

ASServiceConfiguration::ASServiceConfiguration(QObject *parent) : QObject(parent) {}

ASServiceConfiguration::~ASServiceConfiguration() = default;

ASService::ASService(ASServiceConfiguration *configuration, QObject *parent)
    : QThread(parent), _configuration(configuration)
{
    registerASServiceMetaTypes();
    // The slots are pure virtual in this class. Only the connection is made here; the call is
    // dispatched later, from the event loop, to the derived class's version.
    connect(this, &ASService::__addRoute, this, &ASService::onAddRoute, Qt::QueuedConnection);
    connect(this, &ASService::__removeRoute, this, &ASService::onRemoveRoute, Qt::QueuedConnection);
}

ASService::~ASService()
{
    // A child configuration is deleted by QObject along with the service, so deleting it here as
    // well would free it twice.
    if (_configuration && _configuration->parent() != this) {
        _configuration->deleteLater();
    }
}

// A second call would double the connections, and each request would then be handled more than
// once.
void ASService::initialize()
{
    if (ASServiceInterceptor *interceptor = _configuration ? _configuration->interceptor() : nullptr) {
        connect(interceptor, &ASServiceInterceptor::request, this, &ASService::onInterceptorRequest);
        connect(interceptor, &ASServiceInterceptor::reply, this, &ASService::onInterceptorReply);
        // Qt allows a parent only in the same thread, so the interceptor and the configuration
        // must share one at this point.
        interceptor->setParent(_configuration);
    }
    connect(this, &ASService::connectivityStateChanged, this, &ASService::onConnectivitySatsteChanged);
    // Every request is handled in the service's thread, whoever makes it.
    connect(this, &ASService::asyncRequest, this, &ASService::onAsyncRequest, Qt::QueuedConnection);
}

bool ASService::checkConnectivity() const
{
    // Read once, so that the three comparisons judge the same state even if another thread changes
    // it.
    const int state = _state.load();
    return state == Connected || state == KeyExchangeComplete || state == Authed;
}

ASMessageReply *ASService::request(const ASMessageRequest &request)
{
    auto *reply = new ASMessageReply();
    reply->setMatchMode(MatchByOwnMasks);
    ASMessageRequest copy = request;
    // Replaces any reply the caller had put in the request; post() keeps it.
    copy.reply = reply;
    emit asyncRequest(copy);
    return reply;
}

void ASService::post(const ASMessageRequest &request)
{
    emit asyncRequest(request);
}

void ASService::addRoute(Route *route, ASServiceRouter::RouteType type, int timeout)
{
    emit __addRoute(RouteHandle(route), type, timeout);
}

ASMessageRoute *ASService::createRoute(const ASMessageRouteSpec &spec)
{
    auto *route = new ASMessageRoute(spec.key);
    // Under the route's own mask, a persistent route made with serial 0 hears its message id with
    // any serial.
    route->setMatchMode(spec.type == ASServiceRouter::PersistenceRoute ? MatchByRouteMask : MatchByOwnMasks);
    addRoute(route, spec.type, spec.timeout);
    return route;
}

// Queued, so a message may still reach the route after this returns.
void ASService::removeRoute(Route *route, ASServiceRouter::RouteType type)
{
    emit __removeRoute(RouteHandle(route), type);
}

void ASService::setConnectivityState(ASService::ConnectivityState state)
{
    // exchange() stores and compares in one atomic step: setting the same state again emits
    // nothing, and of two threads setting the same new state only one emits.
    if (_state.exchange(state) != state) {
        emit connectivityStateChanged(state);
    }
}

void ASService::onMessageBytes(QByteArray data)
{
    if (ASServiceInterceptor *interceptor = _configuration ? _configuration->interceptor() : nullptr) {
        interceptor->handleReply(this, ASMessageRef(), data);
    }
}

// Frames are dropped silently when there is no parser or when the parser returns null.
void ASService::onMessagePacket(QByteArray data)
{
    ASMessageParser *parser = _configuration ? _configuration->parser() : nullptr;
    if (!parser) {
        return;
    }
    std::unique_ptr<ASMessage> parsed = parser->parse(data);
    if (!parsed) {
        return;
    }
    const ASMessageRef message(parsed.release());
    if (ASServiceInterceptor *interceptor = _configuration->interceptor()) {
        // The message comes back through onInterceptorReply(), which emits newMessage, once the
        // interceptor emits reply.
        interceptor->handleReply(this, message, data);
    } else {
        emit newMessage(message);
    }
}

void ASService::onAsyncRequest(ASMessageRequest request)
{
    if (ASServiceInterceptor *interceptor = _configuration ? _configuration->interceptor() : nullptr) {
        interceptor->handleRequest(this, request);
    } else {
        sendMessage(request);
    }
}

void ASService::onConnectivitySatsteChanged(int connectivityState)
{
    if (ASServiceInterceptor *interceptor = _configuration ? _configuration->interceptor() : nullptr) {
        interceptor->handleConnectivityStateChanged(this, connectivityState);
    }
}

void ASService::onInterceptorRequest(ASService *service, ASMessageRequest request)
{
    // The interceptor's signals name the service they are meant for; without this test, a service
    // connected to the same interceptor would send another's request.
    if (service == this) {
        sendMessage(request);
    }
}

void ASService::onInterceptorReply(ASService *service, ASMessageRef msgRef, QByteArray)
{
    if (service == this) {
        emit newMessage(msgRef);
    }
}

void ASService::sendThrough(const ASMessageRequest &request, const Sender &send)
{
    if (!checkConnectivity()) {
        // The reply is in no router yet and has no timer, so it must be told directly or it would
        // wait forever. With a null reply, use() does nothing and the request is dropped.
        request.reply.use([](Route *route) {
            const auto *own = qobject_cast<BaseRoute *>(route);
            route->deliver(RouteMessage(own ? own->routeKey() : RouteKey(), ASErrorCode::NetworkError));
        });
        return;
    }
    QByteArray frame = request.data;
    // Ready-made bytes win; the message is serialised only when there are none.
    if (frame.isEmpty() && request.message) {
        frame = request.message->toBytes();
    }
    send(frame);
    if (request.reply.isNull()) {
        return;
    }
    const quint16 serial = request.message ? request.message->serial() : 0;
    const bool alive = request.reply.use([&](Route *route) {
        if (auto *reply = qobject_cast<ASMessageReply *>(route)) {
            // Set before the route is added, so that the router never compares a message with a
            // reply that lacks its ids and serial.
            reply->setReplyIds(request.replyIds);
            reply->setSerial(serial);
        }
    });
    // The frame has already left; with the reply gone there is nothing to register.
    if (!alive) {
        qCDebug(lcService) << "request" << Qt::hex << serial << "sent; its reply is gone";
    } else if (QThread::currentThread() == thread()) {
        // Registered in the same turn as the frame left, so that an answer
        // handled in any later turn finds it.
        onAddRoute(request.reply, ASServiceRouter::TemporaryRoute, request.timeout);
    } else {
        emit __addRoute(request.reply, ASServiceRouter::TemporaryRoute, request.timeout);
    }
}

void ASService::addToRouter(ASServiceRouter *router, const RouteHandle &route,
                            ASServiceRouter::RouteType type, int timeout)
{
    // A refused route is not in the router, so the error goes straight to it, under a default key.
    if (!router->addRoute(route, type, timeout)) {
        route.use([](Route *r) { r->deliver(RouteMessage(RouteKey(), ASErrorCode::RouteRejected)); });
    }
}
