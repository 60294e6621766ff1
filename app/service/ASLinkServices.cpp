/*
 * Builds two process-wide services, one fed by the TCP link client and one by the UDP link client,
 * and starts them together. A configuration waits in a mutex-guarded slot until the first
 * instance() takes it; create() then assembles service and router and moves them to the link
 * client's thread, and instance() connects the client's frames to onMessagePacket. Requests leave
 * through the sender given at construction, not through the sockets of connectToServer. A
 * configuration set after the first instance() merely stays in the slot; the running service keeps
 * its own.
 */
#include "ASLinkServices.h"

#include "ASMessageParser.h"
#include "ASServiceInterceptor.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkClientUdp.h"

#include <QMutex>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

// The configurations stored for the first instance() of each service.
QMutex storedMutex;
// Null means that nothing was stored or that instance() has already taken it.
AS101ServiceConfiguration *stored101 = nullptr;
AS102ServiceConfiguration *stored102 = nullptr;

template<typename Configuration> void store(Configuration *&slot, Configuration *configuration)
{
    QMutexLocker locker(&storedMutex);
    // Storing the same pointer twice must not schedule the deletion of the object that stays in
    // the slot.
    if (slot && slot != configuration) {
        slot->deleteLater();
    }
    slot = configuration;
}

// Empties the slot while handing the pointer over, so that a later store() cannot release a
// configuration a service is already using.
template<typename Configuration> Configuration *take(Configuration *&slot)
{
    QMutexLocker locker(&storedMutex);
    return std::exchange(slot, nullptr);
}

} // namespace

// ---- TCP ------------------------------------------------------------------------------------

AS101Service::AS101Service(AS101ServiceConfiguration *configuration, Sender send)
    : ASService(configuration), _send(std::move(send))
{
}

AS101Service *AS101Service::create(AS101ServiceConfiguration *configuration, QThread *thread, Sender send)
{
    auto *service = new AS101Service(configuration, std::move(send));
    service->_router = new AS101ServiceRouter(service);
    // Has to precede moveToThread, while service and configuration still share the calling thread:
    // Qt refuses a parent that lives in another thread. From here on the configuration is deleted
    // with the service.
    configuration->setParent(service);
    service->initialize();
    // The router, the configuration and its interceptor are children: they move too.
    service->moveToThread(thread);
    return service;
}

void AS101Service::setConfiguration(AS101ServiceConfiguration *configuration)
{
    store(stored101, configuration);
}

AS101Service *AS101Service::instance()
{
    // The initialiser of a local static runs once and concurrent first callers wait for it, so the
    // link client is connected to a single service.
    static AS101Service *const service = [] {
        AS101ServiceConfiguration *configuration = take(stored101);
        if (!configuration) {
            configuration = new AS101ServiceConfiguration();
            configuration->setParser(AS101MessageParser::instance());
        }
        // The client has two roles: it emits the frames and states, and it is the QThread to which
        // create() moves the service.
        VELKLinkClientTcp *client = VELKCloud::instance()->tcpClientInstance();
        AS101Service *made = create(
            configuration, client, [](const QByteArray &frame) { VELKCloud::instance()->sendTcpMsg(frame); });
        // Both live in the link thread: direct calls for every frame and state.
        connect(client, &VELKLinkClientTcp::messageReceived, made, &ASService::onMessagePacket);
        connect(client, &VELKLinkClientTcp::connectivityStateChanged, made,
                &AS101Service::onConnectivityStateChanged);
        // The state as the link thread knows it when the service first runs
        // there; later changes follow in order through the connection above.
        QMetaObject::invokeMethod(
            made, [made, client] { made->onConnectivityStateChanged(client->connectivityState()); },
            Qt::QueuedConnection);
        return made;
    }();
    return service;
}

void AS101Service::sendMessage(const ASMessageRequest &request)
{
    sendThrough(request, _send);
}

void AS101Service::onConnectivityStateChanged(int connectivityState)
{
    // Translated by name, so the numbers of the two enumerations need not agree: the qualified
    // names are the link's states, the plain ones the service's. Ready, for example, becomes
    // Connected and Exchanged becomes KeyExchangeComplete. An unknown value leaves the present
    // state in place.
    switch (connectivityState) {
    case VELKLinkClientTcp::Idle:
        setConnectivityState(Idle);
        break;
    case VELKLinkClientTcp::Connecting:
        setConnectivityState(Connecting);
        break;
    case VELKLinkClientTcp::Ready:
        setConnectivityState(Connected);
        break;
    case VELKLinkClientTcp::Exchanged:
        setConnectivityState(KeyExchangeComplete);
        break;
    case VELKLinkClientTcp::TransientFailure:
        setConnectivityState(TransientFailure);
        break;
    case VELKLinkClientTcp::Shutdown:
        setConnectivityState(Shutdown);
        break;
    default:
        break;
    }
}

void AS101Service::onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout)
{
    addToRouter(_router, route, typ, timeout);
}

void AS101Service::onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ)
{
    onAddRoute(route, typ, ASMessageRequest::DefaultTimeout);
}

void AS101Service::onRemoveRoute(RouteHandle route, ASServiceRouter::RouteType typ)
{
    _router->removeRoute(route, typ);
}

void AS101Service::run()
{
    exec();
}

// The service's own socket: present for a direct connection to the service,
// which nothing makes.
void AS101Service::connectToServer()
{
    // The socket is a child of the service, so this has to run in the service's thread. Its
    // signals are connected only when it is made, because later calls reuse it and connecting
    // again would run each slot several times.
    if (!_socket) {
        _socket = new QTcpSocket(this);
        connect(_socket, &QTcpSocket::readyRead, this, &AS101Service::onAS101ReadyRead);
        connect(_socket, &QTcpSocket::disconnected, this, &AS101Service::onDisconnected);
        connect(_socket, &QTcpSocket::connected, this, &AS101Service::onConnected);
        connect(_socket, &QAbstractSocket::errorOccurred, this, &AS101Service::onError);
    }
    // connectToHost is refused on a socket that is already connected or connecting, so the old
    // connection is dropped first, with its unsent data. Aborting an established one emits
    // disconnected, so onDisconnected runs before the new attempt begins.
    if (_socket->state() != QAbstractSocket::UnconnectedState) {
        _socket->abort();
    }
    _socket->connectToHost(configuration()->address(), configuration()->port(), QIODevice::ReadWrite);
}

void AS101Service::disconnectFromServer()
{
    if (_socket) {
        _socket->abort();
        // Deferred deletion keeps the socket valid if this call comes from one of its own signals.
        // With the pointer cleared, a second call does nothing and the next connectToServer makes
        // a new socket.
        _socket->deleteLater();
        _socket = nullptr;
    }
}

void AS101Service::resetConnection()
{
    // Comes before the state change because aborting a connected socket runs onDisconnected, which
    // sets TransientFailure; Connecting has to be set last to remain. A new attempt still needs
    // connectToServer.
    disconnectFromServer();
    setConnectivityState(Connecting);
}

void AS101Service::onError(QAbstractSocket::SocketError error)
{
    // A temporary error leaves the state alone; another one, such as a refused connection, sets
    // TransientFailure.
    if (error != QAbstractSocket::TemporaryError) {
        setConnectivityState(TransientFailure);
    }
}

void AS101Service::onAS101ReadyRead() {}

void AS101Service::onDisconnected()
{
    // Shutdown is kept: a disconnect that arrives late must not turn it into a failure that looks
    // passing.
    if (connectivityState() != Shutdown) {
        setConnectivityState(TransientFailure);
    }
}

void AS101Service::onConnected()
{
    setConnectivityState(Connected);
}

// ---- UDP ------------------------------------------------------------------------------------

AS102Service::AS102Service(AS102ServiceConfiguration *configuration, Sender send)
    : ASService(configuration), _send(std::move(send))
{
}

// The configuration must live in the calling thread and have no parent, since Qt moves neither an
// object with a parent nor one that belongs to another thread.
AS102Service *AS102Service::create(AS102ServiceConfiguration *configuration, QThread *thread, Sender send)
{
    auto *service = new AS102Service(configuration, std::move(send));
    service->_router = new AS102ServiceRouter(service);
    service->initialize();
    service->moveToThread(thread);
    // Not the service's child: moved on its own, its interceptor with it.
    configuration->moveToThread(thread);
    return service;
}

void AS102Service::setConfiguration(AS102ServiceConfiguration *configuration)
{
    store(stored102, configuration);
}

AS102Service *AS102Service::instance()
{
    static AS102Service *const service = [] {
        AS102ServiceConfiguration *configuration = take(stored102);
        if (!configuration) {
            configuration = new AS102ServiceConfiguration();
        }
        VELKLinkClientUdp *client = VELKCloud::instance()->udpClientInstance();
        AS102Service *made = create(
            configuration, client, [](const QByteArray &frame) { VELKCloud::instance()->sendUdpMsg(frame); });
        // The connection type is chosen at each emit: a frame emitted in the thread the service
        // was moved to is handled by a direct call, one from elsewhere would be queued.
        connect(client, &VELKLinkClientUdp::messageReceived, made, &ASService::onMessagePacket);
        return made;
    }();
    return service;
}

void AS102Service::sendMessage(const ASMessageRequest &request)
{
    sendThrough(request, _send);
}

void AS102Service::onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ, int timeout)
{
    addToRouter(_router, route, typ, timeout);
}

void AS102Service::onAddRoute(RouteHandle route, ASServiceRouter::RouteType typ)
{
    onAddRoute(route, typ, ASMessageRequest::DefaultTimeout);
}

void AS102Service::onRemoveRoute(RouteHandle route, ASServiceRouter::RouteType typ)
{
    _router->removeRoute(route, typ);
}

void AS102Service::run()
{
    exec();
}

void AS102Service::connectToServer()
{
    // Each call replaces the socket, where AS101Service reuses its own. The earlier one goes when
    // the event loop next runs, and its readyRead connection with it.
    if (_socket) {
        _socket->deleteLater();
    }
    _socket = new QUdpSocket(this);
    connect(_socket, &QUdpSocket::readyRead, this, &AS102Service::onAS102ReadyRead);
}

void AS102Service::disconnectFromServer() {}

void AS102Service::resetConnection() {}

void AS102Service::onAS102ReadyRead() {}

// ---- start-up --------------------------------------------------------------------------------

AS102Service *startASServices()
{
    auto *tcp = new AS101ServiceConfiguration();
    tcp->setParser(AS101MessageParser::instance());
    tcp->setInterceptor(new AS101AuthInterceptor());
    // Must come before instance(), which reads the slot only once: in the other order the TCP
    // service would be made with the default configuration, which has no interceptor.
    AS101Service::setConfiguration(tcp);
    AS101Service::instance();

    auto *udp = new AS102ServiceConfiguration();
    udp->setParser(AS102MessageParser::instance());
    udp->setInterceptor(new AS102AuthInterceptor());
    AS102Service::setConfiguration(udp);
    return AS102Service::instance();
}
