#include "rtspserver.h"

#include "AcceptLoop.h"
#include "ListenBacklog.h"
#include "qtmediartspconnection.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcServer, "Protocols.Rtsp.Server")

void IRTSPSession::setServer(IRTSPServer *server)
{
    m_server = server;
    const RTSPServerOptions *options = server ? server->options() : nullptr;
    m_options = options ? std::make_shared<const RTSPServerOptions>(*options) : nullptr;
    const auto *qtServer = qobject_cast<const QtRTSPServer *>(server);
    m_budget = qtServer ? qtServer->budget() : nullptr;
}

namespace {

ServerBudget::Limits limitsOf(const RTSPServerOptions &o)
{
    return {o.maxSessions, o.maxSessionsPerPeer, o.maxUnsentBytes};
}

} // namespace

QtRTSPServer::QtRTSPServer(QObject *parent)
    : IRTSPServer(parent), m_budget(std::make_shared<ServerBudget>(limitsOf(m_options)))
{
    connect(this, &QtRTSPServer::__start, this, &QtRTSPServer::onStart);
    connect(this, &QtRTSPServer::__stop, this, &QtRTSPServer::onStop);
}

QtRTSPServer::~QtRTSPServer()
{
    // Connections live in their own threads and are not children: each one
    // still standing is deleted there. Disconnected here first: Qt 5 loses
    // the slot object of a connection that emits in its thread while
    // QObject's destructor undoes the connection in this one.
    for (auto it = m_living.cbegin(); it != m_living.cend(); ++it) {
        disconnect(it.key(), nullptr, this, nullptr);
        it.key()->deleteLater();
    }
}

void QtRTSPServer::configure(const RTSPServerOptions &options)
{
    m_options = options;
    m_budget->setLimits(limitsOf(options));
}

bool QtRTSPServer::start()
{
    emit __start();
    return true;
}

bool QtRTSPServer::stop()
{
    emit __stop();
    return true;
}

QHostAddress QtRTSPServer::serverAddress() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 QtRTSPServer::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void QtRTSPServer::onStart()
{
    if (m_server) {
        return;
    }
    auto *server = new QTcpServer(this);
    if (!server->listen(m_options.bindAddress, m_options.port)) {
        const QString text = server->errorString();
        m_listenError = server->serverError();
        server->deleteLater();
        qCWarning(lcServer).nospace() << "RTSP server: cannot listen on " << m_options.bindAddress.toString()
                                      << ':' << m_options.port << ": " << text;
        emit errorOccurred(RTSPServerOptions::ListenError, text);
        return;
    }
    if (!tcpio::widenListenBacklog(*server)) {
        qCWarning(lcServer).nospace()
            << "RTSP server: listen queue left at 50 clients (" << qt_error_string() << ')';
    }
    if (!m_aliveTimer) {
        m_aliveTimer = new QTimer(this);
        connect(m_aliveTimer, &QTimer::timeout, this, &QtRTSPServer::onCheckConnectionAlive);
    }
    m_aliveTimer->setInterval(m_options.aliveCheckInterval);
    m_aliveTimer->start();
    m_accepting = new tcpio::AcceptLoop(*server, [this](QTcpSocket *socket) { onNewConnection(socket); });
    connect(m_accepting, &tcpio::AcceptLoop::failing, this, &QtRTSPServer::onAcceptError);
    connect(m_accepting, &tcpio::AcceptLoop::recovered, this,
            [] { qCInfo(lcServer) << "RTSP server: accepting clients again"; });
    m_server = server;
    qCInfo(lcServer).nospace() << "RTSP server: listening on " << server->serverAddress().toString() << ':'
                               << server->serverPort();
    emit started();
}

bool QtRTSPServer::admits(const QHostAddress &peer)
{
    if (m_living.size() >= m_options.maxConnections) {
        if (!std::exchange(m_refusingAll, true)) {
            qCWarning(lcServer).nospace()
                << "RTSP server: " << m_living.size()
                << " clients connected, closing further connections until one leaves";
        }
        return false;
    }
    if (m_peerConnections.value(peer) >= m_options.maxConnectionsPerPeer) {
        if (!m_peersRefused.contains(peer)) {
            m_peersRefused.insert(peer);
            qCWarning(lcServer).nospace()
                << "RTSP server: " << peer.toString() << " holds " << m_peerConnections.value(peer)
                << " connections, closing its further ones until one ends";
        }
        return false;
    }
    return true;
}

void QtRTSPServer::onNewConnection(QTcpSocket *socket)
{
    const QHostAddress peer = plainAddress(socket->peerAddress());
    if (!admits(peer)) {
        // Before it costs a connection object, buffers or a thread's time.
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *connection = new QtMediaRTSPConnection(socket, this);
    // The connection is only ever deleted here, so the pointer the
    // lambdas keep stays valid until they ran.
    connect(connection, &IRTSPSession::heartbeat, this,
            [this, connection] { onConnectionHeartbeat(connection); });
    connect(connection, &IRTSPSession::closed, this,
            [this, connection] { onConnectionClosed(connection); });
    if (m_options.newSessionCallback) {
        m_options.newSessionCallback(connection); // may move it (and its socket) to another thread
    }
    connection->setSessionTimeout(int(m_options.sessionTimeout));
    connection->setLastHeartbeatTime(QDateTime::currentMSecsSinceEpoch());
    m_connections.append(connection);
    m_living.insert(connection, peer);
    ++m_peerConnections[peer];
    connection->start();
}

void QtRTSPServer::onAcceptError()
{
    // Once for a run of failures; the loop tries again on its own.
    qCWarning(lcServer).nospace() << "RTSP server: cannot accept a client (" << m_accepting->errorString()
                                  << "), trying again";
}

void QtRTSPServer::onConnectionHeartbeat(QtMediaRTSPConnection *connection)
{
    if (m_living.contains(connection)) {
        connection->setLastHeartbeatTime(QDateTime::currentMSecsSinceEpoch());
    }
}

void QtRTSPServer::onConnectionClosed(QtMediaRTSPConnection *connection)
{
    m_connections.removeOne(connection);
    const auto it = m_living.find(connection);
    if (it == m_living.end()) {
        return;
    }
    const QHostAddress peer = it.value();
    m_living.erase(it);
    connection->deleteLater();
    if (--m_peerConnections[peer] <= 0) {
        m_peerConnections.remove(peer);
    }
    if (m_peerConnections.value(peer) < m_options.maxConnectionsPerPeer) {
        m_peersRefused.remove(peer);
    }
    if (m_living.size() < m_options.maxConnections) {
        m_refusingAll = false;
    }
}

void QtRTSPServer::onCheckConnectionAlive()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (QtMediaRTSPConnection *connection : qAsConst(m_connections)) {
        if (now - connection->lastHeartbeatTime() > qint64(connection->sessionTimeout())) {
            // Asynchronous: the connection leaves the list with its closed().
            connection->close();
        }
    }
}

void QtRTSPServer::onStop()
{
    if (!m_server) {
        return;
    }
    if (m_aliveTimer) {
        m_aliveTimer->stop();
    }
    // Before the descriptor it watches goes.
    delete std::exchange(m_accepting, nullptr);
    m_server->close();
    for (QtMediaRTSPConnection *connection : qAsConst(m_connections)) {
        connection->close();
    }
    m_connections.clear();
    m_server->deleteLater();
    m_server = nullptr;
    qCInfo(lcServer) << "RTSP server: stopped";
    emit stopped();
}

} // namespace zdrtsp
