/*
 * Keeps a table from key to waiting route. A route enters through addRoute and leaves before its
 * receive runs, whether an answer, a removal or a broadcast settles it, so a second answer finds
 * nothing. The mutex covers only the table and is released before a route is called, so handlers
 * may add or remove routes. A route's key must stay unchanged while it is filed, because removal
 * looks it up again.
 */
#include "siproute.h"

SIPRoute::SIPRoute(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<SIPMessage>("SIPMessage");
    Q_UNUSED(registered)
}

void SIPRoute::setKey(const QString &) {}

SIOptionHandleRoute::SIOptionHandleRoute(QObject *parent) : SIPRoute(parent) {}

void SIOptionHandleRoute::receive(const SIPMessage &message)
{
    handle(message);
    // The options are read after handle() returns, so a handler may still change them but must not
    // delete the route outright.
    if ((m_options & DeleteAfterFinal) && (message.flags & SIPMessage::Final))
        deleteLater();
}

SIPRouteFunc::SIPRouteFunc(Function function, QObject *parent)
    : SIOptionHandleRoute(parent), m_function(std::move(function))
{
}

SIPRouteFunc *SIPRouteFunc::create(Function function, QObject *parent)
{
    return new SIPRouteFunc(std::move(function), parent);
}

bool SIPRouteFunc::match(const SIPMessage &message)
{
    return message.key == m_key;
}

QString SIPRouteFunc::key()
{
    return m_key;
}

void SIPRouteFunc::setKey(const QString &key)
{
    m_key = key;
}

void SIPRouteFunc::handle(const SIPMessage &message)
{
    if (m_function)
        m_function(this, message);
}

SIPSimpleRouter::SIPSimpleRouter(QObject *parent) : SIPRouter(parent) {}

int SIPSimpleRouter::addRoute(SIPRoute *route)
{
    if (!route)
        return NoRoute;
    const QString key = route->key();
    {
        QMutexLocker lock(&m_mutex);
        if (m_routes.contains(key))
            return KeyTaken;
        m_routes.insert(key, route);
    }
    connect(route, &QObject::destroyed, this, &SIPSimpleRouter::onRouteDestroyed, Qt::UniqueConnection);
    return Ok;
}

int SIPSimpleRouter::removeRoute(SIPRoute *route)
{
    if (!route)
        return NoRoute;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_routes.find(route->key());
        // Another route may hold the key: if B was refused with KeyTaken because of A, removing B
        // must leave A filed.
        if (it == m_routes.end() || it.value() != route)
            return NotFiled;
        m_routes.erase(it);
    }
    disconnect(route, &QObject::destroyed, this, &SIPSimpleRouter::onRouteDestroyed);
    SIPMessage settled;
    settled.flags = SIPMessage::Final;
    // A removed route still gets a final message, with error code 0 and no event, so one with
    // DeleteAfterFinal deletes itself here too.
    route->receive(settled);
    return Ok;
}

void SIPSimpleRouter::receive(const SIPMessage &message)
{
    if (message.broadcast == 1) {
        broadcast(message);
        return;
    }
    SIPRoute *route = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        route = m_routes.take(message.key);
    }
    if (!route)
        return; // settled already, or never filed
    disconnect(route, &QObject::destroyed, this, &SIPSimpleRouter::onRouteDestroyed);
    SIPMessage final = message;
    final.flags |= SIPMessage::Final;
    route->receive(final);
}

void SIPSimpleRouter::broadcast(const SIPMessage &message)
{
    QHash<QString, SIPRoute *> routes;
    {
        QMutexLocker lock(&m_mutex);
        // Swapping empties the table in one step; routes filed by handlers during the loop land in
        // the new table and miss this message.
        routes.swap(m_routes);
    }
    SIPMessage final = message;
    final.flags |= SIPMessage::Final;
    for (SIPRoute *route : qAsConst(routes)) {
        disconnect(route, &QObject::destroyed, this, &SIPSimpleRouter::onRouteDestroyed);
        route->receive(final);
    }
    // Tests the caller's message, since the copy has the bit set regardless: flags 0 keeps the
    // router, flags 1 deletes it as well.
    if (message.flags & SIPMessage::Final)
        deleteLater();
}

bool SIPSimpleRouter::match(const SIPMessage &)
{
    return true;
}

QString SIPSimpleRouter::key()
{
    return {};
}

void SIPSimpleRouter::setKey(const QString &) {}

void SIPSimpleRouter::onRouteDestroyed()
{
    // The route is half destroyed: found by its address, never asked for its key.
    QObject *gone = sender();
    QMutexLocker lock(&m_mutex);
    for (auto it = m_routes.begin(); it != m_routes.end();) {
        if (static_cast<QObject *>(it.value()) == gone)
            it = m_routes.erase(it);
        else
            ++it;
    }
}
