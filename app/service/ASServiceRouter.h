#pragma once

#include "ASMessage.h"
#include "ASRoute.h"

#include <QHash>
#include <QMetaType>
#include <QObject>

class ASService;
class QTimer;

// The router of one service: routes every incoming message by its key to
// the waiting routes, times temporary routes out, and tells every route it
// lets go with a closing notice (1001003).
//
//   BroadcastRouter (each message to both)
//     +-- PersistenceRouter  routes stay until removed, keys tested
//     +-- TemporaryRouter    routes served once, each with a single-shot
//                            timer that fails it with 1001001
//
// The life of one request's route: added as temporary with the request's
// time-out, then
//   - the answer is routed to it: taken out, delivered, its timer dropped,
//     then the closing notice (which the served reply ignores); or
//   - the timer fires: the time-out error, removal, the closing notice; or
//   - the link leaves the usable states: the network error, removal, the
//     closing notice; or
//   - its owner deletes it: at the router's next turn it is taken out and
//     its timer dropped (it is never told, nor touched).
//
// Lives in the service's thread; call it only there.
class ASServiceRouter : public QObject
{
    Q_OBJECT
public:
    // Any number is a value, so that a type that is none of these is refused
    // (RouteRejected) rather than undefined.
    enum RouteType : int
    {
        TemporaryRoute = 0,
        PersistenceRoute = 1,
    };
    Q_ENUM(RouteType)

    explicit ASServiceRouter(QObject *parent = nullptr);
    // Delivers one closing notice to every route still held.
    ~ASServiceRouter() override;

    // Temporary: with a single-shot timer of timeout ms (a negative time
    // counts as 0). False for a null or duplicate route and for an unknown
    // type.
    bool addRoute(const RouteHandle &route, RouteType type, int timeout);
    void removeRoute(const RouteHandle &route, RouteType type);

    // Waiting temporary routes and their timers, for tests.
    int temporaryCount() const;
    int persistentCount() const;
    int timerCount() const { return _timers.size(); }

public slots:
    // Called directly by the routers' routeRemoved, with the route held.
    void onTemporaryRouteRemoved(Route *route);
    void onPersistenceRouteRemoved(Route *route);
    // Any message that reaches a temporary route ends its time-out.
    void onRouteMessage(RouteMessage message);
    void onRouteTimeout(Router *router, Route *route);

protected:
    // Routes an incoming message by (message id, answered serial).
    void routeIncoming(const ASMessageRef &message);
    // Fails every waiting temporary route with the code (then each gets
    // its closing notice); persistent routes are not told.
    void failTemporaryRoutes(int code);
    // Fails the waiting temporary routes (1001002) unless the state is
    // KeyExchangeComplete, or Authed when authedIsUsable.
    void followLinkState(int state, bool authedIsUsable);

private:
    void expire(const RouteHandle &route, QTimer *timer);
    void dropTimer(Route *route);

    BroadcastRouter *_broadcast = nullptr;
    PersistenceRouter *_persistence = nullptr;
    TemporaryRouter *_temporary = nullptr;
    QHash<Route *, QTimer *> _timers;
    ASService *_service = nullptr; // stays empty
};
Q_DECLARE_METATYPE(ASServiceRouter::RouteType)

// The TCP service's router: follows the service's messages and its link
// state, failing waiting requests (1001002) unless the state is
// KeyExchangeComplete or Authed.
class AS101ServiceRouter : public ASServiceRouter
{
    Q_OBJECT
public:
    explicit AS101ServiceRouter(ASService *service);

public slots:
    void onReceivedMessage(ASMessageRef message);
    // Nothing connects it; fails waiting routes unless the state is 3.
    void onNetworkStateChanged(int state);
    void onConnectivityStateChanged(int connectivityState);
};

// The UDP service's router; the same as the TCP one.
class AS102ServiceRouter : public ASServiceRouter
{
    Q_OBJECT
public:
    explicit AS102ServiceRouter(ASService *service);

public slots:
    void onReceivedMessage(ASMessageRef message);
    void onNetworkStateChanged(int state);
    void onConnectivityStateChanged(int connectivityState);
};
