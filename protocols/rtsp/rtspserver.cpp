/*
 * Listens for RTSP clients, gives each accepted socket a connection object and keeps count of the
 * places they take. start() and stop() only emit signals, whose slots do the work. The accept loop
 * leads to onNewConnection(), which finds a place, evicts a connection or refuses the client. From
 * then on the connection reports back through heartbeat and closed, while a timer closes the
 * silent ones. The table of living connections is the authority on ownership and places: a
 * connection is deleted when its closed() arrives or with the server, and a stop leaves it there
 * until then.
 */
#include "rtspserver.h"

#include "AcceptLoop.h"
#include "HangupWatch.h"
#include "ListenBacklog.h"
#include "qtmediartspconnection.h"
#include "rtspwarnings.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcServer, "Protocols.Rtsp.Server")

void IRTSPSession::setServer(IRTSPServer *server)
{
    // The session gets its own copy of the options, so a later configure() does not change them
    // under it. Budget and warnings are shared objects instead, and stay null for a server of
    // another type.
    m_server = server;
    const RTSPServerOptions *options = server ? server->options() : nullptr;
    m_options = options ? std::make_shared<const RTSPServerOptions>(*options) : nullptr;
    const auto *qtServer = qobject_cast<const QtRTSPServer *>(server);
    m_budget = qtServer ? qtServer->budget() : nullptr;
    m_warnings = qtServer ? qtServer->warnings() : nullptr;
}

namespace {

// The list is positional: its order must follow the fields of ServerBudget::Limits.
ServerBudget::Limits limitsOf(const RTSPServerOptions &o)
{
    return {o.maxSessions, o.maxSessionsPerPeer, o.maxUnsentBytes, o.sessionGraceMs, o.strandedGraceMs};
}

} // namespace

QtRTSPServer::QtRTSPServer(QObject *parent)
    : IRTSPServer(parent), m_budget(std::make_shared<ServerBudget>(limitsOf(m_options))),
      m_warnings(std::make_shared<ServerWarnings>(m_options.warningTiming))
{
    // Emitted from another thread, these signals are queued to the server's thread, so the socket
    // and timer are created where the server lives. The true that start() and stop() return
    // therefore does not tell whether listening succeeded; started() and errorOccurred() do.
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
    // The budget object stays and only its limits change, since sessions already hold it; a new
    // one would lose count of them. The warnings are replaced, so earlier sessions keep the object
    // they were given. Address, port and check interval are read at the next onStart().
    m_budget->setLimits(limitsOf(options));
    m_warnings = std::make_shared<ServerWarnings>(options.warningTiming);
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
    // On failure m_server stays null, so a later start() can try again.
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
    // Timer and hang-up watch outlive a stop and are reused by the next start; only the interval
    // is set anew.
    if (!m_aliveTimer) {
        m_aliveTimer = new QTimer(this);
        connect(m_aliveTimer, &QTimer::timeout, this, &QtRTSPServer::onCheckConnectionAlive);
    }
    m_aliveTimer->setInterval(m_options.aliveCheckInterval);
    m_aliveTimer->start();
    if (!m_hangups) {
        m_hangups = new tcpio::HangupWatch(this);
        connect(m_hangups, &tcpio::HangupWatch::hungUp, this, &QtRTSPServer::onHungUp);
        if (!m_hangups->isValid()) {
            qCWarning(lcServer) << "RTSP server: cannot watch clients for their hang-up ("
                                << qt_error_string()
                                << "); a client that leaves while its requests wait keeps its place until "
                                   "its session timeout";
        }
    }
    m_accepting = new tcpio::AcceptLoop(*server, [this](QTcpSocket *socket) { onNewConnection(socket); });
    connect(m_accepting, &tcpio::AcceptLoop::failing, this, &QtRTSPServer::onAcceptError);
    connect(m_accepting, &tcpio::AcceptLoop::recovered, this,
            [] { qCInfo(lcServer) << "RTSP server: accepting clients again"; });
    // Set once everything is in place and before started(), so that slots of that signal can
    // already read the address and port. Being non-null is also what marks the server as running.
    m_server = server;
    qCInfo(lcServer).nospace() << "RTSP server: listening on " << server->serverAddress().toString() << ':'
                               << server->serverPort();
    emit started();
}

std::optional<QtRTSPServer::Place> QtRTSPServer::placeFor(const QHostAddress &peer) const
{
    // The same rule as for the sessions (see RoomChoice): a connection
    // stands as its sessions do, its client's life as this server heard it.
    const qint64 now = monotonicMs();
    const QHash<const SessionHolder *, Standing> sessions = m_budget->holderStandings();
    RoomChoice<QtMediaRTSPConnection *> choice(
        m_peerConnections, peer,
        {m_options.maxConnections, m_options.maxConnections, m_options.strandedGraceMs}, now);
    for (auto it = m_living.cbegin(); it != m_living.cend(); ++it) {
        QtMediaRTSPConnection *c = it.key();
        // A connection being refused holds no place, so closing it would free none.
        if (!it->holdsPlace) {
            continue;
        }
        Standing s = sessions.value(c);
        // Asking is no playing: one that has played nothing for
        // playlessGraceMs rests however often it asks.
        s.restsFrom = std::min(c->lastActivity() + m_options.connectionGraceMs,
                               c->lastPlayed() + m_options.playlessGraceMs);
        s.life = std::max({s.life, c->lastActivity(), c->lastHeartbeatTime()});
        choice.weigh(c, it->peer, s);
    }
    return choice.chosen();
}

void QtRTSPServer::dropPlace(QtMediaRTSPConnection *, Living &living)
{
    // Runs twice for an evicted connection, at the eviction and at its closed(); the flag lets
    // only the first lower the counts.
    if (!living.holdsPlace) {
        return;
    }
    living.holdsPlace = false;
    --m_placesTaken;
    const auto it = m_peerConnections.find(living.peer);
    // A peer's entry goes with its last place, so the table does not grow with every address ever
    // seen.
    if (it != m_peerConnections.end() && --it.value() <= 0) {
        m_peerConnections.erase(it);
    }
}

void QtRTSPServer::onNewConnection(QTcpSocket *socket)
{
    const QHostAddress peer = plainAddress(socket->peerAddress());
    bool refused = false;
    if (m_placesTaken >= m_options.maxConnections) {
        if (const std::optional<Place> victim = placeFor(peer)) {
            Living &living = m_living[victim->key];
            const QString why = victim->why == SessionHolder::TakenBack::OverShare
                                    ? QStringLiteral("its address holds more than its share")
                                : victim->standing.stranded() ? QStringLiteral("what it plays cannot arrive")
                                                              : QStringLiteral("it plays nothing");
            // Logged before the place is dropped, so the message gives the full count.
            m_warnings->madeRoom.occurred(
                QStringLiteral("RTSP server: %1 connections, closing one of %2 (%3) to make room for %4")
                    .arg(m_placesTaken)
                    .arg(living.peer.toString(), why, peer.toString()));
            // The place is given up now, not at closed(), which comes later. With a limit of 100
            // the count goes 100, 99 and, with the newcomer, back to 100.
            dropPlace(victim->key, living);
            victim->key->close();
        } else if (m_refusing < MaxRefusing) {
            refused = true;
            m_warnings->full.occurred(
                QStringLiteral("RTSP server: %1 connections, none of which may make room; answering %2 503")
                    .arg(m_placesTaken)
                    .arg(peer.toString()));
        } else {
            // Before it costs a connection object, buffers or a thread's time.
            m_warnings->full.occurred(
                QStringLiteral("RTSP server: %1 connections and %2 being refused; closing %3 unanswered")
                    .arg(m_placesTaken)
                    .arg(m_refusing)
                    .arg(peer.toString()));
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    auto *connection = new QtMediaRTSPConnection(socket, this);
    // The connection is only ever deleted here, so the pointer the
    // lambdas keep stays valid until they ran.
    connect(connection, &IRTSPSession::heartbeat, this,
            [this, connection] { onConnectionHeartbeat(connection); });
    connect(connection, &IRTSPSession::closed, this, [this, connection] { onConnectionClosed(connection); });
    Living living;
    living.peer = peer;
    living.holdsPlace = !refused;
    living.refusing = refused;
    if (m_hangups) {
        // Hang-ups are reported by token, not by pointer: one that arrives after the connection
        // has gone finds no entry and is ignored.
        living.token = ++m_nextToken;
        connection->setHangupEntry(m_hangups->add(socket->socketDescriptor(), living.token));
        m_byToken.insert(living.token, connection);
    }
    if (refused) {
        connection->refuse(m_options.retryAfterSeconds);
        ++m_refusing;
    } else {
        ++m_placesTaken;
        ++m_peerConnections[peer];
    }
    if (m_options.newSessionCallback) {
        m_options.newSessionCallback(connection); // may move it (and its socket) to another thread
    }
    connection->setSessionTimeout(int(m_options.sessionTimeout));
    // Counts as the first heartbeat, so the alive check measures from the arrival of the client.
    connection->setLastHeartbeatTime(monotonicMs());
    m_connections.append(connection);
    m_living.insert(connection, living);
    // Comes last: refusal, timeout and table entry must stand before the connection reads its
    // first request.
    connection->start();
}

void QtRTSPServer::onHungUp(quint64 token)
{
    if (QtMediaRTSPConnection *connection = m_byToken.value(token)) {
        connection->hangUp();
    }
}

void QtRTSPServer::onAcceptError()
{
    // Once for a run of failures; the loop tries again on its own.
    qCWarning(lcServer).nospace() << "RTSP server: cannot accept a client (" << m_accepting->errorString()
                                  << "), trying again";
}

void QtRTSPServer::onConnectionHeartbeat(QtMediaRTSPConnection *connection)
{
    // A heartbeat queued before the connection was removed may still arrive; the pointer is only
    // compared here until it is found.
    if (m_living.contains(connection)) {
        connection->setLastHeartbeatTime(monotonicMs());
    }
}

void QtRTSPServer::onConnectionClosed(QtMediaRTSPConnection *connection)
{
    m_connections.removeOne(connection);
    const auto it = m_living.find(connection);
    // A second closed() ends here, so counts drop and deletion is requested once.
    if (it == m_living.end()) {
        return;
    }
    if (it->refusing) {
        --m_refusing;
    }
    dropPlace(connection, it.value());
    m_byToken.remove(it->token);
    m_living.erase(it);
    connection->deleteLater();
}

void QtRTSPServer::onCheckConnectionAlive()
{
    m_warnings->poll();
    const qint64 now = monotonicMs();
    for (QtMediaRTSPConnection *connection : qAsConst(m_connections)) {
        // With a timeout of 60000 ms, a silence of exactly 60000 is still accepted and 60001 is
        // not; the close can lag by up to one check interval.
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
    // Only the list for the alive check is emptied. The connections stay in m_living, where each
    // closed() still returns the place and deletes the object.
    m_connections.clear();
    m_server->deleteLater();
    m_server = nullptr;
    qCInfo(lcServer) << "RTSP server: stopped";
    emit stopped();
}

} // namespace zdrtsp
