#include "TCPServer.h"

#include "AcceptLoop.h"
#include "DataStreamInterceptor.h"
#include "EventLoopThreadPool.h"
#include "HangupWatch.h"
#include "ListenBacklog.h"
#include "PassBatcher.h"
#include "ReceiveShares.h"
#include "SharedSocketWriter.h"
#include "StreamFanOut.h"
#include "TCPConn.h"
#include "TcpLogging.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVarLengthArray>

#include <chrono>

using MethodPtr = std::shared_ptr<DataStreamInterceptionMethod>;

TCPServerConfiguration::TCPServerConfiguration(QObject *parent)
    : QObject(parent), m_maxPendingWriteBytes(TCPConn::DefaultMaxPendingWriteBytes),
      m_closeTimeout(TCPConn::DefaultCloseTimeout), m_departedSeconds(ReceiveShares::DefaultDepartedSeconds)
{
}

TCPServerConfiguration::~TCPServerConfiguration()
{
    delete m_socketFilter;
    if (m_dataInterceptor) {
        m_dataInterceptor->deleteLater();
    }
}

QHostAddress TCPServerConfiguration::listenAddress() const
{
    if (m_address.isEqual(QHostAddress(QStringLiteral("0.0.0.0")), QHostAddress::TolerantConversion)) {
        return QHostAddress::Any;
    }
    return m_address;
}

void TCPServerConfiguration::setAddress(QHostAddress address)
{
    if (m_address == address) {
        return;
    }
    m_address = address;
    emit addressChanged(m_address);
}

void TCPServerConfiguration::setPort(quint16 port)
{
    if (m_port == port) {
        return;
    }
    m_port = port;
    emit portChanged(m_port);
}

void TCPServerConfiguration::setSocketFilter(SocketFilter *socketFilter)
{
    if (m_socketFilter == socketFilter) {
        return;
    }
    m_socketFilter = socketFilter;
    emit socketFilterChanged(m_socketFilter);
}

TCPServer::TCPServer(TCPServerConfiguration *configuration, QObject *parent)
    : QTcpServer(parent), m_configuration(configuration)
{
    qRegisterMetaType<TCPConn *>("TCPConn*");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    // Children made before the move go with it.
    m_gatherPass =
        new tcpio::PassBatcher(this, StreamFanOut::MaxWait, MaxGatheredBytes, [this] { sendGathered(); });
    m_noRoomEnd = new QTimer(this);
    m_noRoomEnd->setSingleShot(true);
    m_noRoomEnd->setInterval(int(tcpio::EpisodeCount::DefaultQuiet.count()));
    connect(m_noRoomEnd, &QTimer::timeout, this, [this] {
        const qint64 lastedMs = m_noRoom.lasted().count();
        if (m_noRoom.end()) {
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer " << serverAddress().toString() << ":" << serverPort()
                << ": newcomers waited in the listen queue for a place over " << lastedMs << " ms";
        }
    });
    m_roomCheck = new QTimer(this);
    m_roomCheck->setSingleShot(true);
    connect(m_roomCheck, &QTimer::timeout, this, &TCPServer::roomMade);
    m_makingRoomEnd = new QTimer(this);
    m_makingRoomEnd->setSingleShot(true);
    m_makingRoomEnd->setInterval(int(tcpio::EpisodeCount::DefaultQuiet.count()));
    connect(m_makingRoomEnd, &QTimer::timeout, this, [this] {
        if (const qint64 n = m_makingRoom.end()) {
            qCWarning(lcRelaysTcp).nospace().noquote()
                << "TCPServer " << serverAddress().toString() << ":" << serverPort() << ": " << n
                << " client(s) closed to make room for newcomers in all";
        }
    });
    // The server and its clients share one thread: a broadcast is taken,
    // filtered and written to every client in one pass there, with no
    // hand-over between threads. A pool thread: what clients make the
    // server do (connect, send) stays out of every other thread.
    EventLoopThreadPool::instance()->moveObjectToThread(this);
    QThread *stream = configuration ? configuration->streamThread() : nullptr;
    if (stream && stream != thread() && !configuration->serverInterceptorFactory()) {
        m_fanOut = new StreamFanOut(stream);
        // Under the fan-out's lock, which detach() takes before this server
        // goes: the server is there for the call.
        m_fanOut->setHandOff([this](QVector<QByteArray> run) {
            if (m_streamRuns.push(std::move(run))) {
                QMetaObject::invokeMethod(this, &TCPServer::sendStreamRuns, Qt::QueuedConnection);
            }
        });
    }
    connect(this, &TCPServer::__broadcastMessage, this, &TCPServer::onBroadcastMessage);
    connect(this, &TCPServer::__close, this, &TCPServer::onClosed);
    connect(this, &TCPServer::__start, this, &TCPServer::run);
    connect(this, &TCPServer::__requestForceClose, this, &TCPServer::onRequestForceClose);
}

TCPServer::~TCPServer()
{
    if (m_fanOut) {
        m_fanOut->detach();
        m_fanOut->deleteLater();
    }
    if (m_configuration) {
        m_configuration->deleteLater();
    }
    if (m_serverInterceptor) {
        m_serverInterceptor->deleteLater();
    }
    // Nobody is left to hear these clients' disconnection: they close and
    // delete themselves.
    for (TCPConn *conn : qAsConst(m_connections)) {
        conn->disconnect(this);
        conn->closeAndDelete();
    }
    for (TCPConn *conn : qAsConst(m_departing)) {
        conn->disconnect(this);
        conn->closeAndDelete();
    }
    for (TCPConn *conn : qAsConst(m_closing)) {
        conn->disconnect(this);
        conn->closeAndDelete();
    }
    // Closed already; what of them waited goes with the server.
    for (TCPConn *conn : qAsConst(m_leftBehind)) {
        conn->deleteLater();
    }
}

void TCPServer::start()
{
    emit __start();
}

void TCPServer::broadcastMessage(QByteArray message)
{
    if (m_fanOut && QThread::currentThread() == m_fanOut->thread()) {
        m_fanOut->write(message);
        return;
    }
    if (QThread::currentThread() == thread()) {
        const qint64 size = message.size();
        m_gatheredHere.append(std::move(message));
        m_gatherPass->added(size);
        return;
    }
    if (m_broadcasts.push(message)) {
        QMetaObject::invokeMethod(this, &TCPServer::sendBroadcasts, Qt::QueuedConnection);
    }
}

void TCPServer::broadcastMessages(const QVector<QByteArray> &messages)
{
    if (messages.isEmpty()) {
        return;
    }
    if (QThread::currentThread() == thread() ||
        (m_fanOut && QThread::currentThread() == m_fanOut->thread())) {
        for (const QByteArray &message : messages) {
            broadcastMessage(message);
        }
        return;
    }
    if (m_broadcasts.pushAll(messages)) {
        QMetaObject::invokeMethod(this, &TCPServer::sendBroadcasts, Qt::QueuedConnection);
    }
}

void TCPServer::sendBroadcasts()
{
    // Everything queued by now: one wake-up of this thread for all of it.
    send(m_broadcasts.take());
}

void TCPServer::sendStreamRuns()
{
    const QVector<QVector<QByteArray>> runs = m_streamRuns.take();
    if (runs.isEmpty()) {
        return;
    }
    // Those that came while this thread was busy go together: one pass
    // over the clients, however many runs waited.
    QVector<QByteArray> all = runs.first();
    for (int i = 1; i < runs.size(); ++i) {
        all += runs.at(i);
    }
    send(all);
    if (m_fanOut) {
        m_fanOut->handedOffDone(runs.size());
    }
}

void TCPServer::sendGathered()
{
    if (m_gatheredHere.isEmpty()) {
        return;
    }
    send(std::exchange(m_gatheredHere, {}));
}

void TCPServer::send(const QVector<QByteArray> &messages)
{
    if (messages.isEmpty()) {
        return;
    }
    m_batching = true;
    for (const QByteArray &message : messages) {
        onBroadcastMessage(message);
    }
    m_batching = false;
    if (m_batch.isEmpty()) {
        return;
    }
    // One message for the per-client steps: at 10,000 messages a second the
    // steps, not the bytes (a few hundred per batch), cost the time.
    QByteArray bytes;
    if (m_batch.size() == 1) {
        bytes = m_batch.first();
    } else {
        qsizetype size = 0;
        for (const QByteArray &b : qAsConst(m_batch)) {
            size += b.size();
        }
        bytes.reserve(size);
        for (const QByteArray &b : qAsConst(m_batch)) {
            bytes.append(b);
        }
    }
    m_batch.resize(0); // keeps the capacity
    writeToConnections(bytes);
}

void TCPServer::passBroadcast(const QByteArray &bytes)
{
    if (m_batching) {
        m_batch.append(bytes);
    } else {
        writeToConnections(bytes);
    }
}

void TCPServer::deliver(TCPConn *conn, const QVariant &message)
{
    if (m_gathering) {
        m_gathered[conn].append(message);
    } else {
        conn->write(message);
    }
}

void TCPServer::handOver()
{
    // The connections live in this thread: each takes what it got in one
    // write to the system. Taken out first, as a write that fails may report
    // its connection gone (onConnDisconnect) while the list is walked; a
    // connection is deleted only later, from the event loop.
    QVarLengthArray<QPair<TCPConn *, QVector<QVariant>>, 16> writes;
    for (auto it = m_gathered.begin(); it != m_gathered.end(); ++it) {
        if (!it.value().isEmpty()) {
            writes.append({it.key(), std::exchange(it.value(), {})});
        }
    }
    for (const auto &w : writes) {
        w.first->writeAll(w.second);
    }
}

void TCPServer::requestForceClose(TCPConn *connection)
{
    emit __requestForceClose(connection);
}

void TCPServer::requestClose()
{
    emit __close();
}

void TCPServer::run()
{
    if (m_listening || !m_configuration) {
        return;
    }
    connect(this, &QTcpServer::newConnection, this, &TCPServer::onNewConnection, Qt::UniqueConnection);
    if (!m_shares) {
        m_shares = new ReceiveShares(
            m_configuration->maxReceivedPerSecond(), m_configuration->maxReceivedPerSecondInAll(),
            [this](TCPConn *conn) { return preferred(conn); },
            // Also for a client that left: what it sent goes on after it.
            [this](TCPConn *conn, const QVariant &message) { emit messageReceived(conn, message); }, this,
            m_configuration->departedSeconds());
        m_shares->setSenderOf(m_configuration->senderOf());
        m_shares->setNoWayOn(m_configuration->noWayOn());
        connect(m_shares, &ReceiveShares::drained, this, [this](TCPConn *conn) {
            if (m_leftBehind.remove(conn)) {
                conn->deleteLater();
            }
        });
    }
    if (!m_ends) {
        m_ends = new tcpio::HangupWatch(this);
        connect(m_ends, &tcpio::HangupWatch::hungUp, this, [this](quint64 token) {
            if (TCPConn *conn = m_watched.value(token)) {
                onSendingEnded(conn);
            }
        });
    }
    if (const auto &factory = m_configuration->serverInterceptorFactory()) {
        if (DataStreamInterceptor *interceptor = factory(this)) {
            m_serverInterceptor = interceptor;
        }
    }
    if (!m_heartbeatTimer) {
        m_heartbeatTimer = new QTimer(this);
        connect(m_heartbeatTimer, &QTimer::timeout, this, &TCPServer::onHeartbeatChecker);
    }
    m_heartbeatTimer->stop();
    if (m_configuration->heartbeatInterval() != 0) {
        m_heartbeatTimer->setInterval(m_configuration->heartbeatInterval());
        m_heartbeatTimer->start();
    }
    if (listen(m_configuration->listenAddress(), m_configuration->port())) {
        if (!tcpio::widenListenBacklog(*this)) {
            qCWarning(lcRelaysTcp).nospace().noquote()
                << "TCPServer " << serverAddress().toString() << ":" << serverPort()
                << ": listen queue left at 50 clients (" << qt_error_string() << ")";
        }
        // Each client goes the way Qt's own loop would send it.
        m_accepting = new tcpio::AcceptLoop(*this, [this](QTcpSocket *client) {
            addPendingConnection(client);
            emit newConnection();
        });
        // Each client's writer holds a duplicate of its socket.
        m_accepting->setSpareDescriptors(1);
        // A full server whose clients all keep their places leaves
        // newcomers in the queue.
        m_accepting->setRoom([this] {
            noticeEnds();
            return hasRoom();
        });
        connect(m_accepting, &tcpio::AcceptLoop::noRoom, this, &TCPServer::onNoRoom);
        connect(m_accepting, &tcpio::AcceptLoop::failing, this, &TCPServer::onAcceptError);
        connect(m_accepting, &tcpio::AcceptLoop::recovered, this, [this] {
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer " << serverAddress().toString() << ":" << serverPort() << ": accepting clients again";
        });
        m_listening = true;
        emit listenStart();
    } else {
        emit listenError(serverError(), errorString());
    }
}

void TCPServer::onNewConnection()
{
    // One signal per client as Qt emits it; taking all that wait costs
    // nothing and loses none should two share a signal.
    while (QTcpSocket *socket = nextPendingConnection()) {
        handleIncomingSocket(socket);
    }
}

void TCPServer::handleIncomingSocket(QTcpSocket *socket)
{
    // A client that closed and connected again at once: its old connection
    // must have left, and given up its role, before the new one is given
    // one (the system may report the end in the same pass as the newcomer).
    // Its end may still wait behind what the system holds of it unread (the
    // program was held up while it wrote and left): that is taken in first,
    // so that the end can come.
    takeInFrom(socket->peerAddress());
    noticeEnds();
    const int most = m_configuration ? m_configuration->maxConnections() : 0;
    if (most > 0 && m_connections.size() >= most && !makeRoom(socket->peerAddress())) {
        rejectSocket(socket);
        return;
    }
    if (acceptsSocket(socket)) {
        acceptSocket(socket);
    } else {
        rejectSocket(socket);
    }
}

bool TCPServer::mayGiveItsPlace(TCPConn *conn, qint64 now) const
{
    // Making room is for what is idle: a client heard from within the time
    // a place is held for keeps it whatever newcomers do, and so does one
    // whose messages wait for their share. One that never sent a message
    // may go at once (silence and garbage hold no place).
    if (preferred(conn) || (m_shares && m_shares->holds(conn))) {
        return false;
    }
    const qint64 heard = conn->lastActivity();
    return heard == 0 || now - heard >= (m_configuration ? m_configuration->placeHeldFor() : 0);
}

bool TCPServer::hasRoom() const
{
    const int most = m_configuration ? m_configuration->maxConnections() : 0;
    if (most <= 0 || m_connections.size() < most) {
        return true;
    }
    const qint64 now = TCPConn::nowMs();
    for (TCPConn *conn : qAsConst(m_connections)) {
        if (mayGiveItsPlace(conn, now)) {
            return true;
        }
    }
    return false;
}

void TCPServer::roomMade()
{
    if (m_accepting) {
        m_accepting->roomMade();
    }
}

void TCPServer::onNoRoom()
{
    const QString server =
        QStringLiteral("TCPServer %1:%2").arg(serverAddress().toString()).arg(serverPort());
    const qint64 now = TCPConn::nowMs();
    m_noRoomEnd->start();
    if (m_noRoom.note()) {
        qCWarning(lcRelaysTcp).nospace().noquote()
            << server << ": " << m_connections.size()
            << " clients served, the most it serves, each heard from in the last "
            << (m_configuration ? m_configuration->placeHeldFor() : 0)
            << " ms, with messages waiting, or preferred; newcomers wait in the listen queue until one "
               "leaves or falls silent";
    }
    // Looked at again when the first client's time is up (unless it is
    // heard again, which moves the look on, or one leaves first:
    // roomMade()); clients whose messages wait, or none at all, a second on.
    const qint64 held = m_configuration ? m_configuration->placeHeldFor() : 0;
    qint64 firstFree = -1;
    for (TCPConn *conn : qAsConst(m_connections)) {
        if (preferred(conn) || conn->lastActivity() == 0 || (m_shares && m_shares->holds(conn))) {
            continue;
        }
        const qint64 at = conn->lastActivity() + held + 1;
        firstFree = firstFree < 0 ? at : qMin(firstFree, at);
    }
    m_roomCheck->start(firstFree < 0 ? 1000 : int(qBound<qint64>(10, firstFree - now, held + 1)));
}

bool TCPServer::makeRoom(const QHostAddress &address)
{
    // The address that holds the most places gives one up (the newcomer's
    // own when it holds as many), so that one host cannot crowd the others
    // out; among its clients that are not working, the one heard from
    // longest ago, one that never sent a message before one that did. A
    // client that sends garbage or nothing is therefore the first to go,
    // and a ground station that sends its heartbeats never.
    const qint64 now = TCPConn::nowMs();
    QHash<QHostAddress, int> places;
    for (TCPConn *conn : qAsConst(m_connections)) {
        ++places[conn->address()];
    }
    ++places[address];
    int most = 0;
    for (int n : qAsConst(places)) {
        most = qMax(most, n);
    }
    TCPConn *victim = nullptr;
    const auto quieter = [](TCPConn *a, TCPConn *b) {
        const bool aHeard = a->lastActivity() != 0, bHeard = b->lastActivity() != 0;
        if (aHeard != bHeard) {
            return !aHeard;
        }
        return a->lastHeard() < b->lastHeard();
    };
    for (bool anyAddress : {false, true}) {
        for (TCPConn *conn : qAsConst(m_connections)) {
            if ((anyAddress || places.value(conn->address()) == most) && mayGiveItsPlace(conn, now) &&
                (!victim || quieter(conn, victim))) {
                victim = conn;
            }
        }
        if (victim) {
            break;
        }
    }
    const QString server =
        QStringLiteral("TCPServer %1:%2").arg(serverAddress().toString()).arg(serverPort());
    if (!victim) {
        qCWarning(lcRelaysTcp).nospace().noquote()
            << server << ": " << m_connections.size() << " clients served and none may give its place; "
            << peerAddressText(address) << " closed";
        return false;
    }
    const qint64 silentMs = now - victim->lastHeard();
    if (m_makingRoom.note()) {
        qCWarning(lcRelaysTcp).nospace().noquote()
            << server << ": " << m_connections.size() << " clients served, the most it serves; client "
            << peerAddressText(victim->address()) << ":" << victim->port() << " ("
            << (victim->lastActivity() ? QStringLiteral("silent for %1 ms").arg(silentMs)
                                       : QStringLiteral("no message in %1 ms").arg(silentMs))
            << ") closed to make room for " << peerAddressText(address)
            << "; further clients closed to make room are counted";
    }
    // Out of the set now: the newcomer takes its place at once, and nothing
    // more of it is read or held.
    closeClient(victim);
    m_makingRoomEnd->start();
    return true;
}

void TCPServer::closeClient(TCPConn *conn)
{
    const bool served = m_connections.remove(conn);
    if (!served && !m_departing.remove(conn)) {
        return;
    }
    m_closing.insert(conn);
    if (served) {
        // Gone for the roles and the table at once, as one that left: its
        // place is the newcomer's already.
        emit connectionDeparted(conn);
    }
    if (m_shares) {
        m_shares->forget(conn);
    }
    conn->disconnectFromHost();
    roomMade();
}

void TCPServer::onSendingEnded(TCPConn *conn)
{
    if (!m_connections.remove(conn)) {
        return; // known already, or closed by the server
    }
    m_departing.insert(conn);
    if (m_shares) {
        m_shares->depart(conn);
    }
    emit connectionDeparted(conn);
    conn->readOut();
    roomMade();
}

void TCPServer::takeInFrom(const QHostAddress &address)
{
    // A copy: a client whose end comes leaves the set meanwhile. Only those
    // heard from: the system is not asked about every silent client for
    // every newcomer (a storm of connections).
    const QSet<TCPConn *> connections = m_connections;
    for (TCPConn *conn : connections) {
        if (conn->lastActivity() != 0 && m_connections.contains(conn) &&
            conn->address().isEqual(address, QHostAddress::TolerantConversion)) {
            conn->takeInWaiting();
        }
    }
}

void TCPServer::noticeEnds()
{
    if (m_ends) {
        m_ends->check();
    }
}

void TCPServer::watchEnd(TCPConn *conn)
{
    connect(conn, &TCPConn::sendingEnded, this, [this, conn] { onSendingEnded(conn); });
    if (!m_ends || !conn->sharedWriter()) {
        return;
    }
    const quint64 token = m_nextWatchToken++;
    conn->setWatchEntry(
        m_ends->add(conn->sharedWriter()->descriptor(), token, tcpio::HangupWatch::HangUpOrEndOfSending));
    m_watched.insert(token, conn);
    m_watchTokens.insert(conn, token);
}

bool TCPServer::acceptsSocket(QTcpSocket *socket)
{
    SocketFilter *filter = m_configuration ? m_configuration->socketFilter() : nullptr;
    return !filter || filter->accepts(socket);
}

void TCPServer::rejectSocket(QTcpSocket *socket)
{
    socket->close();
    socket->deleteLater();
}

void TCPServer::acceptSocket(QTcpSocket *socket)
{
    auto *conn = new TCPConn(socket);
    DataStreamInterceptor *interceptor = nullptr;
    if (m_configuration) {
        conn->setMaxPendingWriteBytes(m_configuration->maxPendingWriteBytes());
        conn->setCloseTimeout(m_configuration->closeTimeout());
        if (const auto &factory = m_configuration->connectionInterceptorFactory()) {
            interceptor = factory(conn);
        }
    }
    // The connection owns it from here on, also when it goes below.
    conn->setInterceptor(interceptor);
    if (!conn->open()) {
        // It could not be sent anything: served, it would hold a place and
        // hear nothing.
        qCWarning(lcRelaysTcp).nospace().noquote()
            << "TCPServer " << serverAddress().toString() << ":" << serverPort() << ": client "
            << peerAddressText(conn->address()) << ":" << conn->port() << " closed: it cannot be written to ("
            << conn->errorString() << ")";
        socket->abort();
        delete conn;
        return;
    }
    if (m_fanOut) {
        // The stream thread writes to it too; with nobody to judge its
        // writes, it takes the stream from the start.
        if (!m_configuration->dataInterceptor()) {
            conn->setStreamOpen(true);
        }
        m_fanOut->addClient({conn->sharedWriter(), conn->streamGate()});
    }
    connect(conn, &TCPConn::messageReceived, this, &TCPServer::onConnDataReceived);
    connect(conn, &TCPConn::bytesWritten, this, &TCPServer::onConnBytesWritten);
    connect(conn, &TCPConn::disconncted, this, &TCPServer::onConnDisconnect);
    watchEnd(conn);
    // Made here, it stays here: in the server's thread.
    if (interceptor && interceptor->thread() != conn->thread()) {
        interceptor->moveToThread(conn->thread());
    }
    m_connections.insert(conn);
    if (m_shares) {
        // After the ends the system knew of (handleIncomingSocket): a
        // client that left before this one came is known to have.
        m_shares->arrived(conn);
    }

    emit connectionAdded(conn, peerAddressText(conn->address()), conn->port());
    conn->readWaiting();
}

QString TCPServer::peerAddressText(const QHostAddress &peer)
{
    if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
        QString text = peer.toString();
        if (text.startsWith(QLatin1String("::ffff:"))) {
            text.remove(0, 7);
        }
        return text;
    }
    return QHostAddress(peer.toIPv4Address()).toString();
}

void TCPServer::onConnDataReceived(QVariant message)
{
    // Only the set is consulted: the pointer is not followed until it is
    // known to be one of ours.
    auto *conn = static_cast<TCPConn *>(sender());
    const auto served = [this](TCPConn *c) { return m_connections.contains(c) || m_departing.contains(c); };
    if (!served(conn)) {
        return;
    }
    if (DataStreamInterceptor *data = m_configuration ? m_configuration->dataInterceptor() : nullptr) {
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            conn, message, DataStreamInterceptionMethod::Read, [this, conn, served](const MethodPtr &m) {
                if (served(conn)) {
                    forward(conn, m->message());
                }
            });
        data->intercept(method);
    } else if (message.isValid()) {
        forward(conn, message);
    }
}

bool TCPServer::preferred(TCPConn *conn) const
{
    if (!m_configuration) {
        return false;
    }
    const TCPServerConfiguration::PreferredClient &isPreferred = m_configuration->preferredClient();
    return isPreferred && isPreferred(conn);
}

void TCPServer::forward(TCPConn *conn, const QVariant &message)
{
    if (m_shares) {
        m_shares->receive(conn, message);
    } else {
        emit messageReceived(conn, message);
    }
}

void TCPServer::onConnBytesWritten(qint64 written)
{
    auto *conn = static_cast<TCPConn *>(sender());
    if (m_connections.contains(conn)) {
        emit connectionBytesWritten(conn, written);
    }
}

void TCPServer::onConnDisconnect()
{
    // A connection is deleted here only, after it has left both sets, so
    // a connection in either is alive.
    auto *conn = static_cast<TCPConn *>(sender());
    // Its own end (read to the end by now), or one the server asked for.
    const bool left = m_departing.remove(conn) || m_connections.remove(conn);
    if (!left && !m_closing.remove(conn)) {
        return;
    }
    if (m_closedPending && m_closing.isEmpty()) {
        // Queued: closed() reaches the link, which may delete this server,
        // after this report.
        QMetaObject::invokeMethod(this, &TCPServer::sayClosed, Qt::QueuedConnection);
    }
    m_gathered.remove(conn);
    m_watched.remove(m_watchTokens.take(conn));
    if (m_fanOut) {
        m_fanOut->removeClient(conn->sharedWriter().get());
    }
    // What it sent may still go on after it; it is deleted after that, so
    // that no other connection is reported under its address meanwhile.
    if (m_shares && left && m_shares->ended(conn)) {
        m_leftBehind.insert(conn);
    } else {
        if (m_shares) {
            m_shares->forget(conn);
        }
        conn->deleteLater();
    }
    emit connectionRemoved(conn);
    roomMade();
}

void TCPServer::onBroadcastMessage(QByteArray message)
{
    if (m_configuration && m_serverInterceptor) {
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, message, DataStreamInterceptionMethod::Broadcast | DataStreamInterceptionMethod::Write,
            [this](const MethodPtr &m) { passBroadcast(m->message().toByteArray()); });
        m_serverInterceptor->intercept(method);
    } else {
        passBroadcast(message);
    }
}

void TCPServer::writeToConnections(const QByteArray &bytes)
{
    DataStreamInterceptor *data = m_configuration ? m_configuration->dataInterceptor() : nullptr;
    const bool outer = !std::exchange(m_gathering, true);
    for (TCPConn *conn : qAsConst(m_connections)) {
        if (data) {
            auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
                conn, bytes, DataStreamInterceptionMethod::Write,
                [this, conn](const MethodPtr &m) { deliver(conn, m->message()); });
            data->intercept(method);
        } else {
            deliver(conn, bytes);
        }
    }
    if (outer) {
        m_gathering = false;
        handOver();
    }
}

void TCPServer::onWriteInterceptorWrite(QVariant message)
{
    writeToConnections(message.toByteArray());
}

void TCPServer::onAcceptError(QAbstractSocket::SocketError e)
{
    // Once for a run of failures, however many clients wait meanwhile; the
    // loop tries again on its own. Never re-emitted as acceptError.
    qCWarning(lcRelaysTcp).nospace().noquote()
        << "TCPServer " << serverAddress().toString() << ":" << serverPort() << ": accept failed (" << e
        << "): " << (m_accepting ? m_accepting->errorString() : errorString()) << "; trying again";
}

void TCPServer::onClosed()
{
    if (!m_listening) {
        return;
    }
    // What is gathered or queued still reaches the clients.
    sendGathered();
    sendBroadcasts();
    sendStreamRuns();
    const QSet<TCPConn *> connections = std::exchange(m_connections, {}) + std::exchange(m_departing, {});
    for (TCPConn *conn : connections) {
        disconnect(conn, &TCPConn::messageReceived, this, &TCPServer::onConnDataReceived);
        // Listed first: a client already gone reports it during the call.
        m_closing.insert(conn);
        if (m_shares) {
            m_shares->forget(conn);
        }
        conn->disconnectFromHost();
    }
    // Nothing goes to the device once the server is closed.
    for (TCPConn *conn : std::exchange(m_leftBehind, {})) {
        if (m_shares) {
            m_shares->forget(conn);
        }
        conn->deleteLater();
    }
    if (m_shares) {
        m_shares->close();
    }
    m_roomCheck->stop();
    if (m_serverInterceptor) {
        m_serverInterceptor->deleteLater();
        m_serverInterceptor = nullptr;
    }
    if (m_heartbeatTimer) {
        m_heartbeatTimer->stop();
    }
    // Before the descriptor it watches goes.
    delete std::exchange(m_accepting, nullptr);
    QTcpServer::close();
    m_listening = false;
    // Said once every client it closed has been read to its end, so that
    // whoever waits for it (a relay stopping, the program ending) knows
    // what the clients had sent is counted; a client that does not end is
    // cut by its own close timeout, well within this guard.
    m_closedPending = true;
    if (m_closing.isEmpty()) {
        sayClosed();
    } else {
        QTimer::singleShot(
            (m_configuration ? m_configuration->closeTimeout() : TCPConn::DefaultCloseTimeout) + 1000, this,
            &TCPServer::sayClosed);
    }
}

void TCPServer::sayClosed()
{
    if (std::exchange(m_closedPending, false)) {
        emit closed();
    }
}

void TCPServer::onRequestForceClose(TCPConn *c)
{
    closeClient(c);
}

void TCPServer::onHeartbeatChecker()
{
    if (!m_configuration) {
        return;
    }
    const qint64 now = TCPConn::nowMs();
    const qint64 timeout = m_configuration->idleTimeout();
    // A copy: a client closed here may report itself gone at once (it lives
    // in this thread), which takes it out of the set.
    const QSet<TCPConn *> connections = m_connections;
    for (TCPConn *conn : connections) {
        // One whose messages wait for their share is not silent: it is the
        // server that does not read it.
        if (conn->lastHeard() + timeout < now && !(m_shares && m_shares->holds(conn))) {
            closeClient(conn);
        }
    }
}
