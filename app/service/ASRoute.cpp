/*
 * Compares route keys and hands messages to the routes waiting for them. A router walks its list
 * of handles and enters each route through use(), which holds that route's life lock and skips a
 * route whose destructor has begun. Persistent routes stay listed after a delivery, temporary ones
 * leave with it. Dead handles are swept out when routes are added or removed, and the temporary
 * router also drops those it meets while delivering. Where both locks are held here, the router's
 * is taken before the route's.
 */
#include "ASRoute.h"

#include <algorithm>

RouteKey makeRouteKey(quint16 messageId, quint16 serial)
{
    RouteKey key;
    // Widened before the shift: 0x8082 << 16 does not fit a signed int, and its sign would spread
    // into the upper 32 bits.
    key.value = (quint64(messageId) << 16) | serial;
    key.mask = serial != 0 ? 0xFFFFFFFFu : 0xFFFF0000u;
    return key;
}

// Example: a route with id 0x8082 and serial 0 has value 0x80820000 and mask 0xFFFF0000; a message
// with serial 5 has 0x80820005 and a full 32-bit mask. By the route's mask both become 0x80820000
// and match. By the message's mask, or by their own masks, the serials 0 and 5 differ and they do
// not. An unknown mode counts as MatchByOwnMasks.
bool routeKeysMatch(const RouteKey &route, const RouteKey &message, int mode)
{
    switch (mode) {
    case MatchByRouteMask:
        return (route.value & route.mask) == (message.value & route.mask);
    case MatchByMessageMask:
        return (route.value & message.mask) == (message.value & message.mask);
    default:
        return (route.value & route.mask) == (message.value & message.mask);
    }
}

// ---- handles and routes ------------------------------------------------------------

RouteHandle::RouteHandle(Route *route) : _route(route)
{
    // A null route leaves _life empty, which is what isNull() tests.
    if (route) {
        _life = route->_life;
    }
}

// The answer may be out of date as soon as the lock is released; to call into the route, use use()
// instead.
bool RouteHandle::isAlive() const
{
    if (!_life) {
        return false;
    }
    QMutexLocker locker(&_life->lock);
    return _life->route != nullptr;
}

Route::Route(QObject *parent) : QObject(parent), _life(std::make_shared<RouteLife>())
{
    _life->route = this;
}

Route::~Route()
{
    retire();
}

// Blocks while another thread is inside use(). The lock is recursive, so a route deleted from
// within its own delivery does not deadlock.
void Route::retire()
{
    QMutexLocker locker(&_life->lock);
    _life->route = nullptr;
}

BaseRoute::BaseRoute(QObject *parent) : Route(parent) {}

// Waiting for ~Route() would be too late: by then the overrides of matches() and deliver() are
// gone, and a router could reach a pure virtual call.
BaseRoute::~BaseRoute()
{
    retire();
}

bool BaseRoute::matches(const RouteKey &key) const
{
    return routeKeysMatch(_key, key, _mode);
}

void BaseRoute::deliver(const RouteMessage &message)
{
    // this-> is needed because the parameter hides the signal of the same name.
    emit this->message(message);
}

Router::Router(QObject *parent) : Route(parent) {}

Router::~Router()
{
    retire();
}

// ---- persistence and broadcast routers ------------------------------------------------

namespace {

// Drops the handles of routes that are gone.
void dropGone(QList<RouteHandle> &routes)
{
    routes.erase(
        std::remove_if(routes.begin(), routes.end(), [](const RouteHandle &h) { return !h.isAlive(); }),
        routes.end());
}

RouteHandle findLive(const QList<RouteHandle> &routes, Route *route)
{
    for (const RouteHandle &h : routes) {
        // A new route may be allocated at the address of a deleted one, so an equal address counts
        // only with a live handle.
        if (h.route() == route && h.isAlive()) {
            return h;
        }
    }
    return RouteHandle();
}

} // namespace

PersistenceRouter::PersistenceRouter(QObject *parent) : Router(parent) {}

PersistenceRouter::~PersistenceRouter()
{
    retire();
}

bool PersistenceRouter::addRoute(const RouteHandle &route)
{
    if (route.isNull()) {
        return false;
    }
    {
        QWriteLocker locker(&_lock);
        dropGone(_routes);
        if (_routes.contains(route)) {
            return false;
        }
        _routes.append(route);
    }
    // Emitted after the router's lock is released. If the route has died meanwhile there is no
    // signal, yet the result is still true.
    route.use([this](Route *r) { emit routeAdded(r); });
    return true;
}

void PersistenceRouter::removeRoute(const RouteHandle &route)
{
    if (route.isNull()) {
        return;
    }
    bool held = false;
    {
        QWriteLocker locker(&_lock);
        held = _routes.removeOne(route);
        dropGone(_routes);
    }
    if (held) {
        route.use([this](Route *r) { emit routeRemoved(r); });
    }
}

void PersistenceRouter::deliver(const RouteMessage &message)
{
    if (message.kind == RouteMessage::DeliverToAll) {
        broadcast(message);
        return;
    }
    // A read lock does not allow the list to change, so dead handles are only skipped here and
    // stay until the next addRoute() or removeRoute().
    QReadLocker locker(&_lock);
    for (const RouteHandle &h : qAsConst(_routes)) {
        h.use([&message](Route *r) {
            if (r->matches(message.key)) {
                r->deliver(message);
            }
        });
    }
}

void PersistenceRouter::broadcast(const RouteMessage &message)
{
    QReadLocker locker(&_lock);
    for (const RouteHandle &h : qAsConst(_routes)) {
        h.use([&message](Route *r) { r->deliver(message); });
    }
}

RouteHandle PersistenceRouter::handleOf(Route *route) const
{
    QReadLocker locker(&_lock);
    return findLive(_routes, route);
}

int PersistenceRouter::count() const
{
    QReadLocker locker(&_lock);
    return _routes.size();
}

QList<RouteHandle> PersistenceRouter::snapshot() const
{
    QReadLocker locker(&_lock);
    return _routes;
}

BroadcastRouter::BroadcastRouter(QObject *parent) : PersistenceRouter(parent) {}

BroadcastRouter::~BroadcastRouter()
{
    retire();
}

void BroadcastRouter::deliver(const RouteMessage &message)
{
    // Copied before the lock below is taken: snapshot() takes the read lock itself, and nesting it
    // on this non-recursive lock could deadlock with a waiting writer.
    const QList<RouteHandle> routes = snapshot();
    QReadLocker locker(&_lock);
    for (const RouteHandle &h : routes) {
        h.use([&message](Route *r) { r->deliver(message); });
    }
}

// ---- temporary router ------------------------------------------------------------------

TemporaryRouter::TemporaryRouter(QObject *parent) : Router(parent) {}

TemporaryRouter::~TemporaryRouter()
{
    retire();
}

bool TemporaryRouter::addRoute(const RouteHandle &route)
{
    if (route.isNull()) {
        return false;
    }
    {
        QMutexLocker locker(&_mutex);
        dropGone(_routes);
        if (_routes.contains(route)) {
            return false;
        }
        _routes.append(route);
    }
    route.use([this](Route *r) { emit routeAdded(r); });
    return true;
}

void TemporaryRouter::removeRoute(const RouteHandle &route)
{
    if (route.isNull()) {
        return;
    }
    bool held = false;
    {
        QMutexLocker locker(&_mutex);
        held = _routes.removeOne(route);
        dropGone(_routes);
    }
    if (held) {
        route.use([this](Route *r) { emit routeRemoved(r); });
    }
}

void TemporaryRouter::deliver(const RouteMessage &message)
{
    if (message.kind == RouteMessage::DeliverToAll) {
        broadcast(message);
        return;
    }
    // Every matching route is served once and taken out; the walk goes on
    // past it, so two routes with the same key are both served.
    QMutexLocker locker(&_mutex);
    for (int i = 0; i < _routes.size();) {
        // A copy, not a reference, because removeAt() below destroys the list's own element while
        // use() is still running on the handle.
        const RouteHandle h = _routes.at(i);
        bool taken = false;
        const bool alive = h.use([&](Route *r) {
            if (!r->matches(message.key)) {
                return;
            }
            _routes.removeAt(i);
            taken = true;
            r->deliver(message);
            emit routeRemoved(r);
        });
        // After a removal the next route slides into position i, so i advances only past a live
        // route that did not match. With [A, B, C], A matching, B gone and C not matching, A and B
        // are both removed at 0, then C moves i to 1 and the walk ends.
        if (!alive) {
            _routes.removeAt(i);
        } else if (!taken) {
            ++i;
        }
    }
}

void TemporaryRouter::broadcast(const RouteMessage &message)
{
    QList<RouteHandle> taken;
    {
        QMutexLocker locker(&_mutex);
        // The list is emptied in one step and the routes are called with the mutex free. A route
        // added meanwhile goes into the new list and does not get this message.
        taken.swap(_routes);
    }
    for (const RouteHandle &h : qAsConst(taken)) {
        h.use([&](Route *r) {
            r->deliver(message);
            emit routeRemoved(r);
        });
    }
}

RouteHandle TemporaryRouter::handleOf(Route *route) const
{
    QMutexLocker locker(&_mutex);
    return findLive(_routes, route);
}

int TemporaryRouter::count() const
{
    QMutexLocker locker(&_mutex);
    return _routes.size();
}
