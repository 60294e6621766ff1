#include "TCPLink.h"

#include "brokermessage.h"

#include "TCPConn.h"
#include "TCPConnectionInformation.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLogging.h"

#include "PassBatcher.h"
#include "StreamFanOut.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QTimer>

// The running server as writers in other threads see it. The link clears it
// before it gives the server up, so a write that gets the lock reaches a
// server that is still there (its broadcast queue takes any thread).
class TCPLink::ServerWriter : public LinkWriter
{
public:
    void setServer(TCPServer *server)
    {
        QMutexLocker lock(&m_mutex);
        m_server = server;
    }
    void write(const QByteArray &bytes) override
    {
        if (koq::broker::isUpdateFormatMarker(bytes)) {
            return;
        }
        QMutexLocker lock(&m_mutex);
        if (m_server) {
            m_server->broadcastMessage(bytes);
        }
    }

private:
    QMutex m_mutex;
    TCPServer *m_server = nullptr;
};

// The direct receiver as the servers' threads see it; the lock lets
// setDirectReceiver(nullptr) return only once no call is running.
class TCPLink::ServerReader
{
public:
    void set(DirectReceiver receiver, ReceiverGone gone)
    {
        QMutexLocker lock(&m_mutex);
        m_receiver = std::move(receiver);
        m_gone = std::move(gone);
    }
    QString gone()
    {
        QMutexLocker lock(&m_mutex);
        return m_gone ? m_gone() : QString();
    }
    void receive(const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        if (m_receiver && !bytes.isEmpty()) {
            m_receiver(bytes);
        }
    }

private:
    QMutex m_mutex;
    DirectReceiver m_receiver;
    ReceiverGone m_gone;
};

TCPLink::TCPLink(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_tcpConfiguration(qobject_cast<TcpLinkConfiguration *>(configuration.data())),
      m_reader(std::make_shared<ServerReader>())
{
    m_pass = new tcpio::PassBatcher(this, StreamFanOut::MaxWait, TCPServer::MaxGatheredBytes,
                                    [this] { sendWrites(); });
    qRegisterMetaType<TCPConn *>("TCPConn*");
    qRegisterMetaType<TCPConnectionInformation *>("TCPConnectionInformation*");
}

TCPLink::~TCPLink()
{
    if (TCPServer *server = m_server) {
        m_pass->flushNow();
        setServer(nullptr);
        m_closing.insert(server);
    }
    for (TCPServer *server : qAsConst(m_closing)) {
        // Nobody waits for closed() any more. Both calls queue into the
        // server's thread in this order: it closes its clients, then goes.
        server->disconnect(this);
        server->requestClose();
        QMetaObject::invokeMethod(server, &QObject::deleteLater);
    }
}

QVariantList TCPLink::connections() const
{
    QVariantList list;
    for (TCPConnectionInformation *information : connectionInformations()) {
        list.append(QVariant::fromValue(information));
    }
    return list;
}

std::shared_ptr<LinkWriter> TCPLink::directWriter()
{
    if (!m_writer) {
        m_writer = std::make_shared<ServerWriter>();
        m_writer->setServer(m_server);
    }
    return m_writer;
}

bool TCPLink::setDirectReceiver(DirectReceiver receiver, ReceiverGone gone)
{
    m_reader->set(std::move(receiver), std::move(gone));
    return true;
}

void TCPLink::setServer(TCPServer *server)
{
    m_server = server;
    if (m_writer) {
        m_writer->setServer(server);
    }
}

void TCPLink::reservedHook() {}

void TCPLink::reconnect() {}

bool TCPLink::isConnected() const
{
    return LinkInterface::isConnected();
}

QString TCPLink::listenText() const
{
    if (!m_server) {
        return {};
    }
    const TCPServerConfiguration *c = m_server->configuration();
    return QStringLiteral("%1, port = %2").arg(c->listenAddress().toString()).arg(c->port());
}

void TCPLink::_connect()
{
    if (m_server || !m_tcpConfiguration) {
        return;
    }
    auto *serverConfiguration = new TCPServerConfiguration;
    if (const auto &filterFactory = m_tcpConfiguration->socketFilterFactory()) {
        serverConfiguration->setSocketFilter(filterFactory(m_tcpConfiguration));
    }
    serverConfiguration->setAddress(QHostAddress(m_tcpConfiguration->remoteHost()));
    serverConfiguration->setPort(m_tcpConfiguration->localPort());
    serverConfiguration->setConnectionInterceptorFactory(m_tcpConfiguration->connectionInterceptorFactory());
    serverConfiguration->setServerInterceptorFactory(m_tcpConfiguration->serverInterceptorFactory());
    // What clients send goes nowhere while the receiver's destination is gone.
    serverConfiguration->setNoWayOn([reader = m_reader] { return reader->gone(); });
    // Where the stream comes from, it is written to the clients as it
    // arrives: one thread woken per packet instead of two. The server itself
    // (accepting, reading and judging the clients) stays on its pool
    // thread: the stream's thread is the cloud link's, which no client may
    // hold up. Not the GUI thread, which carries no per-packet or
    // per-client work.
    QThread *stream = streamThread();
    if (stream && stream->isRunning() && stream != QCoreApplication::instance()->thread()) {
        serverConfiguration->setStreamThread(stream);
    }

    setServer(new TCPServer(serverConfiguration));
    connect(m_server, &TCPServer::listenStart, this, &TCPLink::onServerStart);
    connect(m_server, &TCPServer::closed, this, &TCPLink::onServerClosed);
    connect(m_server, &TCPServer::listenError, this, &TCPLink::onServerStartError);
    connect(m_server, &TCPServer::connectionAdded, this, &TCPLink::onConnectionAdded);
    connect(m_server, &TCPServer::connectionRemoved, this, &TCPLink::onConnectionRemoved);
    // A client that left is out of the table at once, while what it sent
    // is still read and goes on.
    connect(m_server, &TCPServer::connectionDeparted, this, &TCPLink::onConnectionRemoved);
    connect(m_server, &TCPServer::messageReceived, this, &TCPLink::onMessageReceived);
    connect(
        m_server, &TCPServer::messageReceived, m_server,
        [reader = m_reader](TCPConn *, const QVariant &message) { reader->receive(message.toByteArray()); },
        Qt::DirectConnection);
    connect(m_server, &TCPServer::connectionBytesWritten, this, &TCPLink::onconnectionBytesWritten);
    setupServer(m_server, serverConfiguration);
    qCInfo(lcRelaysTcp).noquote() << "TCPServer: listen starting, address=" +
                                         serverConfiguration->listenAddress().toString() +
                                         ", port=" + QString::number(serverConfiguration->port());
    m_server->start();
}

void TCPLink::_disconnect()
{
    if (m_server) {
        m_pass->flushNow(); // what was written before goes before the close
        // Forgotten now: a listenStart() still on its way is ignored, and
        // its closed() ends the link (onServerClosed).
        TCPServer *server = m_server;
        setServer(nullptr);
        m_closing.insert(server);
        server->requestClose();
    }
}

void TCPLink::_writeBytes(QByteArray data)
{
    // The MPEG-TS framer's "update_format" marks a new container between
    // objects; as bytes it would break every client's 188-byte alignment.
    if (!m_server || koq::broker::isUpdateFormatMarker(data)) {
        return;
    }
    // Sent when this thread's event loop has done what it is doing.
    m_writes.append(data);
    m_pass->added(data.size());
}

void TCPLink::sendWrites()
{
    if (m_writes.isEmpty()) {
        return;
    }
    // A server closed meanwhile takes nothing more, as before.
    if (m_server) {
        m_server->broadcastMessages(m_writes);
    }
    m_writes.resize(0); // keeps the capacity
}

void TCPLink::onServerStart()
{
    if (sender() != m_server) {
        return; // a server given up before it came up
    }
    setConnectedFlag(true);
    qCInfo(lcRelaysTcp).noquote() << "TCPServer: listen is started, address =" << listenText();
    emit connected();
}

void TCPLink::onServerStartError(QAbstractSocket::SocketError err, QString errmsg)
{
    auto *server = static_cast<TCPServer *>(sender());
    if (server != m_server && !m_closing.remove(server)) {
        return;
    }
    if (server == m_server) {
        setServer(nullptr);
    }
    setConnectedFlag(false);
    server->deleteLater();
    emit errorOccurred(err, errmsg);
    // Down, as every link that could not come up says: its relay stops (it
    // is not left waiting for a server that will never listen).
    emit disconnected();
}

void TCPLink::onServerClosed()
{
    auto *server = static_cast<TCPServer *>(sender());
    if (server != m_server && !m_closing.remove(server)) {
        return;
    }
    const TCPServerConfiguration *c = server->configuration();
    qCInfo(lcRelaysTcp).noquote() << QStringLiteral("TCPServer: listen is shutdown, address = %1, port = %2")
                                         .arg(c->listenAddress().toString())
                                         .arg(c->port());
    if (server == m_server) {
        setServer(nullptr);
    }
    forgetClientsOf(server);
    setConnectedFlag(false);
    server->deleteLater();
    emit disconnected();
}

TCPConnectionInformation *TCPLink::createConnectionInformation(TCPConn *connection, QString address,
                                                               quint16 port)
{
    auto *information = new TCPConnectionInformation(connection, this);
    information->setHostAddress(address);
    information->setPort(port);
    information->setCreatedAt(QDateTime::currentDateTime());
    return information;
}

void TCPLink::setupServer(TCPServer *, TCPServerConfiguration *) {}

QList<TCPConnectionInformation *> TCPLink::connectionInformations() const
{
    QList<TCPConnectionInformation *> informations;
    informations.reserve(m_arrivals.size());
    for (TCPConn *connection : m_arrivals) {
        informations.append(m_connections.value(connection));
    }
    return informations;
}

void TCPLink::onConnectionAdded(TCPConn *s, QString remoteAddr, quint16 remotePort)
{
    TCPConnectionInformation *information = createConnectionInformation(s, remoteAddr, remotePort);
    connect(information, &TCPConnectionInformation::requestClose, this, &TCPLink::onRequestCloseConnection);
    if (TCPConnectionInformation *earlier = m_connections.value(s)) {
        earlier->deleteLater();
    } else {
        m_arrivals.append(s);
    }
    m_connections.insert(s, information);
    m_serverOf.insert(s, static_cast<TCPServer *>(sender()));
    reportConnections();
    emit connectionAdded(s);
}

void TCPLink::onConnectionRemoved(TCPConn *s)
{
    TCPConnectionInformation *information = m_connections.take(s);
    if (!information) {
        return;
    }
    m_arrivals.removeOne(s);
    m_serverOf.remove(s);
    reportConnections();
    emit connectionRemoved(s);
    information->deleteLater();
}

void TCPLink::reportConnections()
{
    if (m_connectionsTimer && m_connectionsTimer->isActive()) {
        m_connectionsPending = true;
        return;
    }
    if (!m_connectionsTimer) {
        m_connectionsTimer = new QTimer(this);
        m_connectionsTimer->setSingleShot(true);
        connect(m_connectionsTimer, &QTimer::timeout, this, &TCPLink::onConnectionsInterval);
    }
    m_connectionsTimer->start(m_connectionsChangedInterval);
    emit connectionsChanged(connections());
}

void TCPLink::onConnectionsInterval()
{
    if (std::exchange(m_connectionsPending, false)) {
        reportConnections();
    }
}

void TCPLink::onMessageReceived(TCPConn *s, QVariant message)
{
    const QByteArray bytes = message.toByteArray();
    if (TCPConnectionInformation *information = m_connections.value(s); information && !bytes.isEmpty()) {
        information->addRecvBytes(bytes.size());
    }
    emit byteReceived(bytes);
}

void TCPLink::onconnectionBytesWritten(TCPConn *s, qint64 written)
{
    if (TCPConnectionInformation *information = m_connections.value(s); information && written != 0) {
        information->addSentBytes(written);
    }
}

void TCPLink::forgetClientsOf(TCPServer *server)
{
    for (TCPConn *s : m_serverOf.keys(server)) {
        onConnectionRemoved(s);
    }
}

TCPConn *TCPLink::connectionOf(QObject *information) const
{
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it.value() == information) {
            return it.key();
        }
    }
    return nullptr;
}

void TCPLink::onRequestCloseConnection()
{
    TCPConn *connection = connectionOf(sender());
    if (connection && m_server) {
        m_server->requestForceClose(connection);
    }
}
