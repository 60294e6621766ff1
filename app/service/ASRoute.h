#pragma once
// Routes and routers of the service channel. A route waits for messages; a
// router is a route that holds other routes and hands each message on to
// the ones it is for.
//
// Routes may live in another thread than the routers that hold them (a
// request's reply lives in its caller's thread, the routers in the
// service's). Routers therefore hold a RouteHandle, never a bare pointer:
// every call into a route goes through RouteHandle::use(), which holds the
// route's life lock, and a route's destructor takes that lock before
// anything of it is torn down. A route deleted while a router still holds
// it is skipped and dropped; it is never touched again.

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QRecursiveMutex>
#include <QVariant>

#include <memory>

// The key of a route and of a routed message:
//
//   63            32 31          16 15           0
//   +---------------+--------------+--------------+
//   |       0       |  message id  |    serial    |  value
//   +---------------+--------------+--------------+
//   |       0       |     FFFF     | FFFF or 0000 |  mask (serial 0: only the id counts)
//   +---------------+--------------+--------------+
//
// The default key has value 0 and every mask bit set.
struct RouteKey
{
    quint64 value = 0;
    quint64 mask = ~quint64(0);
};

RouteKey makeRouteKey(quint16 messageId, quint16 serial);

// How a route's key R is compared with a message's key M: the two values are
// masked, then compared.
enum RouteMatchMode : int
{
    MatchByRouteMask = 0,   // both values ANDed with R's mask
    MatchByMessageMask = 1, // both values ANDed with M's mask
    MatchByOwnMasks = 2,    // each value ANDed with its own key's mask (the default)
};

bool routeKeysMatch(const RouteKey &route, const RouteKey &message, int mode);

// What a router hands a route: a message reference (in value) or an error
// code (ASErrorCode::ECode), routed by key or delivered to every route.
struct RouteMessage
{
    enum Kind
    {
        RouteByKey = 0,
        DeliverToAll = 1, // closing notices
    };

    RouteMessage() = default;
    RouteMessage(const RouteKey &key, const QVariant &value) : key(key), value(value) {}
    RouteMessage(const RouteKey &key, int errorCode) : key(key), errorCode(errorCode) {}

    RouteKey key;
    QVariant value;
    int errorCode = 0;
    int kind = RouteByKey;
};
Q_DECLARE_METATYPE(RouteMessage)

class Route;

// The life of a route, shared with every handle on it: the route's address
// while it lives, null once its destructor has begun.
struct RouteLife
{
    QRecursiveMutex lock;
    Route *route = nullptr;
};

// A route as a router (or another thread) holds it. Made from a live route
// (in its own thread, or while the caller surely keeps it alive); afterwards
// it may outlive the route. Two handles are equal when they name the same
// route object, not merely the same address.
class RouteHandle
{
public:
    RouteHandle() = default;
    // Implicit, so that a live Route* can be passed wherever a handle is taken.
    RouteHandle(Route *route); // NOLINT(google-explicit-constructor)

    // The route's address, for identity and signals; dereference it only
    // inside use().
    Route *route() const { return _route; }
    bool isNull() const { return !_life; }
    bool isAlive() const;

    // Calls fn(route) while the route is held alive (its destructor waits
    // until fn returns). False, and fn not called, when the route is gone or
    // the handle is null. The lock is recursive: fn may use handles on the
    // same route again.
    template<typename Fn> bool use(Fn &&fn) const
    {
        if (!_life) {
            return false;
        }
        QMutexLocker locker(&_life->lock);
        if (!_life->route) {
            return false;
        }
        fn(_life->route);
        return true;
    }

    friend bool operator==(const RouteHandle &a, const RouteHandle &b) { return a._life == b._life; }
    friend bool operator!=(const RouteHandle &a, const RouteHandle &b) { return !(a == b); }

private:
    std::shared_ptr<RouteLife> _life;
    Route *_route = nullptr;
};
Q_DECLARE_METATYPE(RouteHandle)

// Something that waits for messages.
class Route : public QObject
{
    Q_OBJECT
public:
    explicit Route(QObject *parent = nullptr);
    ~Route() override;

    // Whether a message with this key is for the route.
    virtual bool matches(const RouteKey &key) const = 0;
    // Hands a message to the route. Routers call it from their own thread.
    virtual void deliver(const RouteMessage &message) = 0;

signals:
    void message(RouteMessage message);

protected:
    // Ends the route's life for its handles: waits for a router that is
    // calling into it, then makes every handle skip it. Each class derived
    // from Route calls it first thing in its destructor (a router in
    // another thread must never call a half-destroyed route); idempotent.
    void retire();

private:
    friend class RouteHandle;
    std::shared_ptr<RouteLife> _life;
};

// A route with a key and a match mode, which emits message for every
// delivery.
class BaseRoute : public Route
{
    Q_OBJECT
public:
    explicit BaseRoute(QObject *parent = nullptr);
    ~BaseRoute() override;

    // Set by the owner before the route is added.
    RouteKey routeKey() const { return _key; }
    void setRouteKey(const RouteKey &key) { _key = key; }
    int matchMode() const { return _mode; }
    void setMatchMode(int mode) { _mode = mode; }

    bool matches(const RouteKey &key) const override;
    void deliver(const RouteMessage &message) override;

private:
    RouteKey _key;
    int _mode = MatchByOwnMasks;
};

// A route that holds other routes, in the order they were added. Holding
// implies no ownership. Routers emit routeAdded and routeRemoved with the
// route held alive, so a slot connected directly may call into it; such a
// slot must not call back into the same router (its lock is not recursive).
class Router : public Route
{
    Q_OBJECT
public:
    explicit Router(QObject *parent = nullptr);
    ~Router() override;

    bool matches(const RouteKey &) const override { return true; }

    // False for a null route and for one already held.
    virtual bool addRoute(const RouteHandle &route) = 0;
    // Nothing happens for a route that is not held.
    virtual void removeRoute(const RouteHandle &route) = 0;
    virtual void broadcast(const RouteMessage &message) = 0;

    // The handle under which a live route at this address is held; a null
    // handle when none.
    virtual RouteHandle handleOf(Route *route) const = 0;
    // Routes held, the gone ones not yet dropped included.
    virtual int count() const = 0;

signals:
    void routeAdded(Route *route);
    void routeRemoved(Route *route);
};

// Routes that stay until removed. Deliveries take the read lock (they may
// run in parallel), changes the write lock.
class PersistenceRouter : public Router
{
    Q_OBJECT
public:
    explicit PersistenceRouter(QObject *parent = nullptr);
    ~PersistenceRouter() override;

    // By key to every matching route; a DeliverToAll message is broadcast.
    void deliver(const RouteMessage &message) override;
    bool addRoute(const RouteHandle &route) override;
    void removeRoute(const RouteHandle &route) override;
    void broadcast(const RouteMessage &message) override;
    RouteHandle handleOf(Route *route) const override;
    int count() const override;

protected:
    QList<RouteHandle> snapshot() const;
    mutable QReadWriteLock _lock;
    QList<RouteHandle> _routes;
};

// Hands every message to every route it holds, keys untested.
class BroadcastRouter : public PersistenceRouter
{
    Q_OBJECT
public:
    explicit BroadcastRouter(QObject *parent = nullptr);
    ~BroadcastRouter() override;

    void deliver(const RouteMessage &message) override;
};

// Routes served once: a route that a message matches is taken out, given
// the message and announced with routeRemoved, all under the router's
// mutex; a broadcast takes every route out.
class TemporaryRouter : public Router
{
    Q_OBJECT
public:
    explicit TemporaryRouter(QObject *parent = nullptr);
    ~TemporaryRouter() override;

    void deliver(const RouteMessage &message) override;
    bool addRoute(const RouteHandle &route) override;
    void removeRoute(const RouteHandle &route) override;
    void broadcast(const RouteMessage &message) override;
    RouteHandle handleOf(Route *route) const override;
    int count() const override;

private:
    mutable QMutex _mutex;
    QList<RouteHandle> _routes;
};
