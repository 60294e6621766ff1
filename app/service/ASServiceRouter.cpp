/*
 * Matches incoming messages to waiting routes and ends the wait of a temporary route on an answer,
 * a time-out, a lost link or its deletion. A message is turned into a key and goes through the
 * broadcast router to both child routers; when one of them lets a live route go, its routeRemoved
 * signal brings the closing notice. _timers maps the address of a temporary route to its timer and
 * is kept in step from these callbacks. Errors are delivered before removal, so that a route hears
 * the cause ahead of the notice. The two subclasses tie this to the signals of a service.
 */
#include "ASServiceRouter.h"

#include "ASService.h"

#include <QPointer>
#include <QTimer>

namespace {

RouteMessage closingNotice()
{
    // The key is empty, so the notice matches no particular request; its kind is what addresses it
    // to all routes.
    RouteMessage notice(RouteKey(), ASErrorCode::ServiceAlreadyClosed);
    notice.kind = RouteMessage::DeliverToAll;
    return notice;
}

} // namespace

ASServiceRouter::ASServiceRouter(QObject *parent) : QObject(parent)
{
    _broadcast = new BroadcastRouter(this);
    _persistence = new PersistenceRouter(_broadcast);
    _temporary = new TemporaryRouter(_broadcast);
    _broadcast->addRoute(_persistence);
    _broadcast->addRoute(_temporary);
    // Direct, so the slot runs inside the emit while the route is still held; a queued call could
    // find the raw Route pointer dangling.
    connect(_temporary, &Router::routeRemoved, this, &ASServiceRouter::onTemporaryRouteRemoved,
            Qt::DirectConnection);
    connect(_persistence, &Router::routeRemoved, this, &ASServiceRouter::onPersistenceRouteRemoved,
            Qt::DirectConnection);
}

ASServiceRouter::~ASServiceRouter()
{
    // Done in the destructor's body, since QObject deletes the child objects only after it.
    _broadcast->deliver(closingNotice());
}

bool ASServiceRouter::addRoute(const RouteHandle &route, RouteType type, int timeout)
{
    switch (type) {
    case TemporaryRoute: {
        if (route.isNull()) {
            return false;
        }
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(qMax(timeout, 0));
        connect(timer, &QTimer::timeout, this, [this, route, timer] { expire(route, timer); });
        const bool alive = route.use([this, &route, timer](Route *r) {
            // Connected before the route is added, so no message can reach it unnoticed. Unique,
            // so that a route added again does not call the slot twice.
            connect(r, &Route::message, this, &ASServiceRouter::onRouteMessage, Qt::UniqueConnection);
            // A route its owner deletes while it waits (a reply let go in
            // its caller's thread) takes its timer with it at this thread's
            // next turn, instead of leaving it to run out.
            connect(
                r, &QObject::destroyed, this,
                [this, route, guard = QPointer<QTimer>(timer)] {
                    // Null once the timer has been deleted, as after an answer; the late call then
                    // does nothing.
                    if (guard) {
                        expire(route, guard);
                    }
                },
                Qt::QueuedConnection);
        });
        // A duplicate ends here, ahead of dropTimer(), so only the new timer goes and the one from
        // the first call keeps running.
        if (!alive || !_temporary->addRoute(route)) {
            timer->deleteLater();
            return false;
        }
        // An entry left under this address belongs to a route that is gone.
        dropTimer(route.route());
        _timers.insert(route.route(), timer);
        timer->start();
        return true;
    }
    case PersistenceRoute:
        return _persistence->addRoute(route);
    }
    return false;
}

void ASServiceRouter::removeRoute(const RouteHandle &route, RouteType type)
{
    switch (type) {
    case TemporaryRoute:
        _temporary->removeRoute(route);
        break;
    case PersistenceRoute:
        _persistence->removeRoute(route);
        break;
    }
}

int ASServiceRouter::temporaryCount() const
{
    return _temporary->count();
}

int ASServiceRouter::persistentCount() const
{
    return _persistence->count();
}

void ASServiceRouter::onTemporaryRouteRemoved(Route *route)
{
    route->deliver(closingNotice());
    dropTimer(route);
}

void ASServiceRouter::onPersistenceRouteRemoved(Route *route)
{
    route->deliver(closingNotice());
}

void ASServiceRouter::onRouteMessage(RouteMessage)
{
    if (auto *route = qobject_cast<Route *>(sender())) {
        dropTimer(route);
    }
}

void ASServiceRouter::onRouteTimeout(Router *router, Route *route)
{
    if (!router) {
        return;
    }
    const RouteHandle handle = router->handleOf(route);
    handle.use([](Route *r) { r->deliver(RouteMessage(RouteKey(), ASErrorCode::Timeout)); });
    router->removeRoute(handle);
}

void ASServiceRouter::expire(const RouteHandle &route, QTimer *timer)
{
    // The time-out has to come before removeRoute(), whose closing notice would otherwise be the
    // first thing the waiting caller hears.
    route.use([](Route *r) { r->deliver(RouteMessage(RouteKey(), ASErrorCode::Timeout)); });
    _temporary->removeRoute(route);
    // A route that went before its time leaves its entry to this timer.
    if (_timers.value(route.route()) == timer) {
        _timers.remove(route.route());
    }
    // Deferred because this can run inside the timer's own timeout signal. Asking twice does no
    // harm, as Qt deletes the object once.
    timer->deleteLater();
}

void ASServiceRouter::dropTimer(Route *route)
{
    // take() gives null when there is no entry, so the several paths that end one wait may each
    // call this.
    if (QTimer *timer = _timers.take(route)) {
        timer->stop();
        timer->deleteLater();
    }
}

void ASServiceRouter::routeIncoming(const ASMessageRef &message)
{
    if (!message) {
        return;
    }
    const RouteKey key = makeRouteKey(message->messageId(), message->answeredSerial());
    _broadcast->deliver(RouteMessage(key, QVariant::fromValue(message)));
}

void ASServiceRouter::failTemporaryRoutes(int code)
{
    _temporary->broadcast(RouteMessage(RouteKey(), code));
}

void ASServiceRouter::followLinkState(int state, bool authedIsUsable)
{
    // With authedIsUsable false, Authed fails the waiting routes; with true it spares them. Every
    // state but these two fails them, whichever way the link is moving.
    const bool usable =
        state == ASService::KeyExchangeComplete || (authedIsUsable && state == ASService::Authed);
    if (!usable) {
        failTemporaryRoutes(ASErrorCode::NetworkError);
    }
}

// ---- the two services' routers ---------------------------------------------------------------

AS101ServiceRouter::AS101ServiceRouter(ASService *service) : ASServiceRouter(service)
{
    // The service is also the parent, so the router does not outlive it.
    connect(service, &ASService::newMessage, this, &AS101ServiceRouter::onReceivedMessage);
    connect(service, &ASService::connectivityStateChanged, this,
            &AS101ServiceRouter::onConnectivityStateChanged);
}

void AS101ServiceRouter::onReceivedMessage(ASMessageRef message)
{
    routeIncoming(message);
}

void AS101ServiceRouter::onNetworkStateChanged(int state)
{
    followLinkState(state, false);
}

void AS101ServiceRouter::onConnectivityStateChanged(int connectivityState)
{
    followLinkState(connectivityState, true);
}

AS102ServiceRouter::AS102ServiceRouter(ASService *service) : ASServiceRouter(service)
{
    connect(service, &ASService::newMessage, this, &AS102ServiceRouter::onReceivedMessage);
    connect(service, &ASService::connectivityStateChanged, this,
            &AS102ServiceRouter::onConnectivityStateChanged);
}

void AS102ServiceRouter::onReceivedMessage(ASMessageRef message)
{
    routeIncoming(message);
}

void AS102ServiceRouter::onNetworkStateChanged(int state)
{
    // Stricter than onConnectivityStateChanged(): passing false makes Authed count as unusable
    // here.
    followLinkState(state, false);
}

void AS102ServiceRouter::onConnectivityStateChanged(int connectivityState)
{
    followLinkState(connectivityState, true);
}
