#include "ReceiveShares.h"

#include "TCPConn.h"
#include "TCPServer.h"
#include "TcpLogging.h"

#include <QTimer>

ReceiveShares::ReceiveShares(int perClient, int inAll, Preferred preferred, Pass pass, QObject *parent,
                             int departedSeconds)
    : QObject(parent), m_perClient(perClient), m_inAll(inAll), m_departedSeconds(qMax(1, departedSeconds)),
      m_preferred(std::move(preferred)), m_pass(std::move(pass))
{
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        release();
        dropOverdue(TCPConn::nowMs());
        finishEmptied();
        endQuietEpisodes();
    });
}

ReceiveShares::~ReceiveShares()
{
    endNoWay();
}

void ReceiveShares::Bucket::refill(qint64 now, int perSecond)
{
    // A tenth of a second's worth at once.
    const double most = qMax(1.0, perSecond / 10.0);
    if (refilledMs == 0) {
        level = most;
    } else if (now > refilledMs) {
        level = qMin(most, level + double(now - refilledMs) * perSecond / 1000.0);
    }
    refilledMs = now;
}

int ReceiveShares::departedMostEach() const
{
    return (m_perClient > 0 ? m_perClient : m_inAll) * m_departedSeconds;
}

int ReceiveShares::departedMostInAll() const
{
    return qMax(departedMostEach(), (m_inAll > 0 ? m_inAll : m_perClient) * m_departedSeconds);
}

bool ReceiveShares::isPreferred(TCPConn *conn, const Client &client) const
{
    // A client that left is no longer known to whoever names the preferred
    // one; what it was then holds for what it left.
    if (client.departed) {
        return client.preferred;
    }
    return m_preferred && m_preferred(conn);
}

ReceiveShares::Held ReceiveShares::admit(TCPConn *conn, Client &client, qint64 now)
{
    if (m_perClient > 0) {
        client.share.refill(now, m_perClient);
        if (client.share.level < 1) {
            return OwnShare;
        }
    }
    if (m_inAll > 0) {
        m_shareOfAll.refill(now, m_inAll);
        const double reserve = isPreferred(conn, client) ? 0 : qMax(1.0, m_inAll / 20.0);
        if (m_shareOfAll.level < 1 + reserve) {
            return ShareOfAll;
        }
        m_shareOfAll.level -= 1;
    }
    if (m_perClient > 0) {
        client.share.level -= 1;
    }
    return NotHeld;
}

QString ReceiveShares::nameOf(TCPConn *conn)
{
    return QStringLiteral("%1:%2").arg(TCPServer::peerAddressText(conn->address())).arg(conn->port());
}

QString ReceiveShares::heldText(int heldBy)
{
    QStringList bounds;
    if (heldBy & OwnShare) {
        bounds << QStringLiteral("its own share");
    }
    if (heldBy & ShareOfAll) {
        bounds << QStringLiteral("the budget for all clients");
    }
    if (heldBy & Order) {
        bounds << QStringLiteral("what a client that left before it came held");
    }
    if (heldBy & Earlier) {
        bounds << QStringLiteral("what a client of its address held when it came");
    }
    if (bounds.isEmpty()) {
        bounds << QStringLiteral("its own share and the budget for all clients");
    }
    return bounds.join(QStringLiteral(" and "));
}

void ReceiveShares::enqueue(Client &client, QVariant message, int sender)
{
    client.waiting.push_back({std::move(message), sender});
    if (sender >= 0) {
        ++client.waitingFrom[sender];
    }
    if (client.departed) {
        ++m_departedWaiting;
    }
}

ReceiveShares::Waiting ReceiveShares::takeFirst(Client &client)
{
    Waiting w = std::move(client.waiting.front());
    client.waiting.pop_front();
    if (w.sender >= 0) {
        const auto it = client.waitingFrom.find(w.sender);
        if (it != client.waitingFrom.end() && --*it <= 0) {
            client.waitingFrom.erase(it);
        }
    }
    if (client.departed) {
        --m_departedWaiting;
    }
    return w;
}

void ReceiveShares::dropLatest(Client &client)
{
    const int sender = client.waiting.back().sender;
    client.waiting.pop_back();
    if (sender >= 0) {
        const auto it = client.waitingFrom.find(sender);
        if (it != client.waitingFrom.end() && --*it <= 0) {
            client.waitingFrom.erase(it);
        }
    }
    if (client.departed) {
        --m_departedWaiting;
    }
    m_emptied = m_emptied || (client.ended && client.waiting.empty());
}

qint64 ReceiveShares::dropAllWaiting(Client &client)
{
    const qint64 n = qint64(client.waiting.size());
    client.waiting.clear();
    client.waitingFrom.clear();
    if (client.departed) {
        m_departedWaiting -= n;
    }
    m_emptied = m_emptied || (client.ended && n > 0);
    return n;
}

void ReceiveShares::noteSender(Client &client, int sender)
{
    if (sender < 0 || client.manySenders || client.senders.contains(sender)) {
        return;
    }
    if (client.senders.size() >= MostSendersKnown) {
        client.manySenders = true;
        return;
    }
    client.senders.insert(sender);
}

bool ReceiveShares::holdsAnything(TCPConn *conn, const Client &client)
{
    return !client.waiting.empty() || (!client.ended && conn->unreadBytes() > 0);
}

bool ReceiveShares::sameAddress(TCPConn *a, TCPConn *b)
{
    return a->address().isEqual(b->address(), QHostAddress::TolerantConversion);
}

void ReceiveShares::settleEarlier(TCPConn *conn, Client &client, qint64 now)
{
    for (auto e = client.earlier.begin(); e != client.earlier.end();) {
        const auto it = m_clients.constFind(*e);
        if (it == m_clients.constEnd()) {
            e = client.earlier.erase(e);
            continue;
        }
        // One that left is waited for until all it held has gone.
        if (it->departed) {
            ++e;
            continue;
        }
        // Still connected, and all it had sent read and gone on: its end
        // was not behind what it held, so this one is not it come back.
        if (!holdsAnything(*e, *it)) {
            e = client.earlier.erase(e);
            continue;
        }
        if (now - client.arrivedAtMs >= earlierWaitMs()) {
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer: client " << nameOf(conn) << " waited " << now - client.arrivedAtMs
                << " ms for what client " << nameOf(*e)
                << " of its address held when it came; that one is still connected and holds more, so "
                   "this one is a client of its own and goes on at its own share";
            e = client.earlier.erase(e);
            continue;
        }
        ++e;
    }
}

ReceiveShares::Held ReceiveShares::heldByOrder(TCPConn *conn, Client &client, int sender, TCPConn **by)
{
    if (client.earlier.isEmpty() && m_departed.isEmpty()) {
        return NotHeld;
    }
    const auto heldBy = [by](TCPConn *other, Held why) {
        if (by) {
            *by = other;
        }
        return why;
    };
    if (!client.earlier.isEmpty()) {
        settleEarlier(conn, client, TCPConn::nowMs());
        for (TCPConn *other : qAsConst(client.earlier)) {
            const auto it = m_clients.constFind(other);
            if (it != m_clients.constEnd() && holdsAnything(other, *it)) {
                return heldBy(other, Earlier);
            }
        }
    }
    for (TCPConn *other : qAsConst(m_departed)) {
        if (other == conn) {
            break; // those that left after it hold nothing that came before its own
        }
        const auto it = m_clients.constFind(other);
        if (it == m_clients.constEnd() || client.earlier.contains(other)) {
            continue;
        }
        // Connected when the other left: not that peer come back, but a
        // client of its own (two ground stations at the same MAVLink ids),
        // which waits for nobody's tail.
        if (client.arrival < it->departure) {
            continue;
        }
        // The same peer's next connection, whatever ids either used: all
        // the one that left holds goes first, what it has not read yet too.
        if (sameAddress(conn, other)) {
            if (holdsAnything(other, *it)) {
                return heldBy(other, Order);
            }
            continue;
        }
        if (sender < 0) {
            continue;
        }
        if (it->waitingFrom.value(sender) > 0) {
            return heldBy(other, Order);
        }
        // Still being read: more of that sender may come, read before the
        // end. One whose senders are not known yet holds every sender while
        // it has unread bytes (it left before it was read at all).
        if (!it->ended && (it->manySenders || it->senders.contains(sender) ||
                           (it->senders.isEmpty() && other->unreadBytes() > 0))) {
            return heldBy(other, Order);
        }
    }
    return NotHeld;
}

bool ReceiveShares::makeDepartedRoom(TCPConn *forConn)
{
    TCPConn *victim = nullptr;
    size_t most = 0;
    for (TCPConn *other : qAsConst(m_departed)) {
        const auto it = m_clients.constFind(other);
        if (other == forConn || it == m_clients.constEnd() || it->preferred || it->waiting.size() <= most) {
            continue;
        }
        victim = other;
        most = it->waiting.size();
    }
    if (!victim) {
        return false;
    }
    // Its latest: what goes on of it is still what it sent up to there.
    Client &client = m_clients[victim];
    dropLatest(client);
    drop(client, 1, QStringLiteral("room made for the messages of the preferred client that left"));
    if (client.waiting.empty()) {
        m_turns.removeAll(victim);
    }
    return true;
}

void ReceiveShares::arrived(TCPConn *conn)
{
    if (!bounded()) {
        return;
    }
    Client &client = m_clients[conn];
    client.arrival = ++m_lastOrder;
    client.arrivedAtMs = TCPConn::nowMs();
    // Those of its address that still hold what they sent: one of them may
    // have closed before this one came, its end still behind what it held.
    // (One never heard from has nothing to keep in order: the system is
    // asked only about the others.)
    for (auto it = m_clients.constBegin(); it != m_clients.constEnd(); ++it) {
        TCPConn *other = it.key();
        if (other != conn && !it->departed && other->lastActivity() != 0 && sameAddress(conn, other) &&
            holdsAnything(other, *it)) {
            client.earlier.insert(other);
        }
    }
}

void ReceiveShares::receive(TCPConn *conn, const QVariant &message)
{
    if (noWayOn()) {
        // A client that left is summed up with all it lost; the others'
        // are counted for the episode.
        const auto it = m_clients.find(conn);
        if (it != m_clients.end() && it->departed) {
            drop(*it, 1, QStringLiteral("they could not go on: %1").arg(m_noWay.why));
        } else {
            ++m_noWay.dropped;
        }
        return;
    }
    if (!bounded()) {
        m_pass(conn, message);
        return;
    }
    const int sender = m_senderOf ? m_senderOf(message) : -1;
    Client &client = m_clients[conn];
    const qint64 now = TCPConn::nowMs();
    if (client.departed && client.cut) {
        // What goes on is what it sent up to the first it lost, in order.
        drop(client, 1, QStringLiteral("sent after one that was dropped"));
        return;
    }
    if (client.departed && now - client.departedAtMs >= departedDeadlineMs()) {
        drop(client, 1, QStringLiteral("not gone %1 ms after it left").arg(departedDeadlineMs()));
        return;
    }
    Held held = NotHeld;
    TCPConn *heldFor = nullptr;
    if (client.waiting.empty()) {
        held = heldByOrder(conn, client, sender, &heldFor);
        if (held == NotHeld) {
            held = admit(conn, client, now);
        }
        if (held == NotHeld) {
            noteSender(client, sender);
            client.afterDeparture += client.departed;
            m_pass(conn, message);
            return;
        }
    }
    if (client.departed) {
        // Read to its end at once: what is over the bounds cannot wait at
        // the sender any more.
        if (qint64(client.waiting.size()) >= departedMostEach()) {
            drop(client, 1, QStringLiteral("more than %1 s of its share").arg(m_departedSeconds));
            return;
        }
        if (m_departedWaiting >= departedMostInAll() && !(client.preferred && makeDepartedRoom(conn))) {
            drop(
                client, 1,
                QStringLiteral("more than %1 messages of clients that left waited").arg(departedMostInAll()));
            return;
        }
    }
    if (client.waiting.empty()) {
        m_turns.append(conn);
        if (!client.departed) {
            conn->setReadingPaused(true);
        }
    }
    enqueue(client, message, sender);
    noteSender(client, sender);
    client.heldBy |= held;
    if (client.overShare.note()) {
        client.name = nameOf(conn);
        // In a crowd the first few are named, the others counted together.
        m_crowd.note();
        client.crowd = m_crowd.count() > NamedPerEpisode;
        if (client.crowd) {
            if (m_crowd.count() == NamedPerEpisode + 1) {
                qCInfo(lcRelaysTcp).nospace().noquote()
                    << "TCPServer: messages of more clients wait; they are counted together";
            }
        } else if (held == Order) {
            // Not over any share: it keeps the order of a peer come back.
            const bool samePeer = sameAddress(conn, heldFor);
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer: client " << client.name << " waits for what client " << nameOf(heldFor)
                << ", which left before it came, still holds"
                << (samePeer ? QStringLiteral(", read or unread (the same address: it may be that client "
                                              "come back)")
                             : QStringLiteral(" of the same sender"))
                << "; it is read once that has gone on";
        } else if (held == Earlier) {
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer: client " << client.name << " waits for what client " << nameOf(heldFor)
                << " of its address held when it came, read or unread (it may be that client come back, "
                   "its end not known yet); it is read once that has gone on, or once that client holds "
                   "nothing while still connected (at most "
                << earlierWaitMs() << " ms)";
        } else if (held == ShareOfAll) {
            // Which bound held it: a client within its own share that waits
            // for the share for all sends nothing wrong.
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer: client " << client.name << " waits for the budget for all clients (" << m_inAll
                << " messages a second together), not over its own share; it is read as the budget allows";
        } else {
            qCInfo(lcRelaysTcp).nospace().noquote()
                << "TCPServer: client " << client.name << " sends more than its share (" << m_perClient
                << " messages a second); it is read as its share allows";
        }
    }
    schedule();
    // The last reference into the clients above; those emptied to make
    // room go now.
    finishEmptied();
}

bool ReceiveShares::holds(TCPConn *conn) const
{
    const auto it = m_clients.constFind(conn);
    return it != m_clients.constEnd() && !it->waiting.empty();
}

void ReceiveShares::drop(Client &client, qint64 n, const QString &reason)
{
    if (n <= 0) {
        return;
    }
    client.dropped += n;
    client.cut = client.cut || client.departed;
    if (!client.dropReasons.contains(reason)) {
        client.dropReasons.append(reason);
    }
}

void ReceiveShares::depart(TCPConn *conn)
{
    if (!bounded()) {
        return;
    }
    Client &client = m_clients[conn];
    if (client.departed) {
        return;
    }
    client.preferred = m_preferred && m_preferred(conn);
    client.departed = true;
    client.departure = ++m_lastOrder;
    client.departedAtMs = TCPConn::nowMs();
    m_departed.append(conn);
    if (client.name.isEmpty()) {
        client.name = nameOf(conn);
    }
    // What waited while it was here counts toward the bounds of what
    // clients that left may leave; the latest goes first, the preferred
    // client's after every other's.
    m_departedWaiting += qint64(client.waiting.size());
    while (!client.waiting.empty()) {
        if (qint64(client.waiting.size()) <= departedMostEach() && m_departedWaiting <= departedMostInAll()) {
            break;
        }
        const bool overOwn = qint64(client.waiting.size()) > departedMostEach();
        if (!overOwn && client.preferred && makeDepartedRoom(conn)) {
            continue;
        }
        dropLatest(client);
        drop(client, 1,
             overOwn ? QStringLiteral("more than %1 s of its share").arg(m_departedSeconds)
                     : QStringLiteral("more than %1 messages of clients that left waited")
                           .arg(departedMostInAll()));
    }
    if (client.waiting.empty()) {
        m_turns.removeAll(conn);
    }
    schedule();
}

bool ReceiveShares::ended(TCPConn *conn)
{
    if (!m_clients.contains(conn)) {
        return false;
    }
    if (!m_clients[conn].departed) {
        depart(conn);
    }
    const auto it = m_clients.find(conn);
    it->ended = true;
    if (it->waiting.empty()) {
        finish(it);
        return false;
    }
    return true;
}

void ReceiveShares::finish(QHash<TCPConn *, Client>::iterator it)
{
    sumUp(*it, Left);
    erase(it);
}

void ReceiveShares::erase(QHash<TCPConn *, Client>::iterator it)
{
    TCPConn *conn = it.key();
    m_turns.removeAll(conn);
    m_departed.removeAll(conn);
    m_clients.erase(it);
    // Its address may be another connection's soon.
    for (Client &client : m_clients) {
        client.earlier.remove(conn);
    }
}

void ReceiveShares::finishEmptied()
{
    if (!std::exchange(m_emptied, false)) {
        return;
    }
    QVector<TCPConn *> done;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->departed && it->ended && it->waiting.empty()) {
            done.append(it.key());
        }
    }
    for (TCPConn *conn : qAsConst(done)) {
        finish(m_clients.find(conn));
        emit drained(conn);
    }
}

void ReceiveShares::forget(TCPConn *conn)
{
    const auto it = m_clients.find(conn);
    if (it == m_clients.end()) {
        return;
    }
    const qint64 lost = dropAllWaiting(*it);
    drop(*it, lost,
         it->departed ? QStringLiteral("the server closed before they went")
                      : QStringLiteral("the client was closed by the server"));
    if (it->name.isEmpty()) {
        it->name = nameOf(conn);
    }
    sumUp(*it, Closed);
    erase(it);
}

void ReceiveShares::close()
{
    // Nothing is handed on any more: no new episode starts.
    m_noWayOn = nullptr;
    m_timer->stop();
    endNoWay();
    // The crowd's sum is said now: nothing of its clients is left.
    endCrowd(true);
}

void ReceiveShares::sumUp(Client &client, Ending ending)
{
    if (!client.overShare.isOpen() && client.dropped == 0) {
        return;
    }
    const qint64 lastedMs = client.overShare.lasted().count();
    say(client, client.overShare.end(), lastedMs, ending);
}

void ReceiveShares::say(Client &client, qint64 waited, qint64 lastedMs, Ending ending)
{
    if (client.crowd) {
        m_unnamed.clients += 1;
        m_unnamed.waited += waited;
        m_unnamed.heldBy |= client.heldBy;
        m_unnamed.afterDeparture += client.afterDeparture;
        m_unnamed.dropped += client.dropped;
        for (const QString &reason : qAsConst(client.dropReasons)) {
            if (!m_unnamed.dropReasons.contains(reason)) {
                m_unnamed.dropReasons.append(reason);
            }
        }
    } else {
        QString line = QStringLiteral("TCPServer: client %1").arg(client.name);
        line += ending == Left ? QStringLiteral(" left; ") : QStringLiteral(": ");
        if (waited > 0) {
            line += QStringLiteral("%1 of its messages waited for %2 over %3 ms; ")
                        .arg(waited)
                        .arg(heldText(client.heldBy))
                        .arg(lastedMs);
        }
        if (client.afterDeparture > 0) {
            line += QStringLiteral("%1 went on after it left; ").arg(client.afterDeparture);
        }
        if (client.dropped == 0) {
            qCInfo(lcRelaysTcp).noquote() << line + QStringLiteral("none was dropped");
        } else {
            qCWarning(lcRelaysTcp).noquote()
                << line + QStringLiteral("%1 were dropped (%2)")
                              .arg(client.dropped)
                              .arg(client.dropReasons.join(QStringLiteral("; ")));
        }
    }
    // Told: a later summary of the client counts only what came after.
    client.heldBy = NotHeld;
    client.crowd = false;
    client.afterDeparture = 0;
    client.dropped = 0;
    client.dropReasons.clear();
}

void ReceiveShares::endCrowd(bool now)
{
    // Over when no client's messages wait any more, and none started to
    // for the episode's quiet time.
    for (const Client &client : qAsConst(m_clients)) {
        if (client.overShare.isOpen() && !now) {
            return;
        }
    }
    if (now) {
        m_crowd.end();
    } else if (!m_crowd.endIfQuiet()) {
        return;
    }
    const Unnamed u = std::exchange(m_unnamed, {});
    if (u.clients == 0) {
        return;
    }
    QString line = QStringLiteral("TCPServer: %1 more clients: %2 of their messages waited for %3; ")
                       .arg(u.clients)
                       .arg(u.waited)
                       .arg(heldText(u.heldBy));
    if (u.afterDeparture > 0) {
        line += QStringLiteral("%1 went on after their clients left; ").arg(u.afterDeparture);
    }
    if (u.dropped == 0) {
        qCInfo(lcRelaysTcp).noquote() << line + QStringLiteral("none was dropped");
    } else {
        qCWarning(lcRelaysTcp).noquote() << line + QStringLiteral("%1 were dropped (%2)")
                                                       .arg(u.dropped)
                                                       .arg(u.dropReasons.join(QStringLiteral("; ")));
    }
}

bool ReceiveShares::noWayOn()
{
    const QString why = m_noWayOn ? m_noWayOn() : QString();
    if (why.isEmpty()) {
        endNoWay();
        return false;
    }
    if (m_noWay.open && m_noWay.why == why) {
        return true;
    }
    endNoWay();
    m_noWay = {true, why, TCPConn::nowMs(), 0};
    // Dropped once, now, and counted with each client (said in its
    // summary): nothing of it could go anywhere.
    const QString reason = QStringLiteral("they could not go on: %1").arg(why);
    int clients = 0;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        const qint64 n = dropAllWaiting(*it);
        if (n == 0) {
            continue;
        }
        ++clients;
        drop(*it, n, reason);
        if (!it->departed) {
            // Read on: what it sends is counted, not left unread.
            it.key()->setReadingPaused(false);
        }
    }
    m_turns.clear();
    qCWarning(lcRelaysTcp).nospace().noquote()
        << "TCPServer: what clients send cannot go on (" << why << "): what waited of " << clients
        << " client(s) is dropped, counted with each; what clients send meanwhile is dropped and counted";
    finishEmptied();
    return true;
}

void ReceiveShares::endNoWay()
{
    if (!m_noWay.open) {
        return;
    }
    const NoWay episode = std::exchange(m_noWay, {});
    const QString line =
        QStringLiteral("TCPServer: %1 messages clients sent while theirs could not go on were "
                       "dropped (%2), over %3 ms")
            .arg(episode.dropped)
            .arg(episode.why)
            .arg(TCPConn::nowMs() - episode.sinceMs);
    if (episode.dropped > 0) {
        qCWarning(lcRelaysTcp).noquote() << line;
    } else {
        qCInfo(lcRelaysTcp).noquote() << line;
    }
}

void ReceiveShares::release()
{
    if (noWayOn()) {
        return; // nothing waits any more
    }
    // The preferred client first, then one message of each in turn, so that
    // the share for all is shared out evenly.
    for (int i = 1; i < m_turns.size(); ++i) {
        if (isPreferred(m_turns.at(i), m_clients[m_turns.at(i)])) {
            m_turns.move(i, 0);
            break;
        }
    }
    const qint64 now = TCPConn::nowMs();
    bool moved = true;
    QVector<TCPConn *> done;
    while (moved && !m_turns.isEmpty()) {
        moved = false;
        // A copy: a client whose messages have all gone leaves the list.
        const QVector<TCPConn *> turn = m_turns;
        for (TCPConn *conn : turn) {
            Client &client = m_clients[conn];
            if (client.waiting.empty()) {
                continue;
            }
            if (const Held order = heldByOrder(conn, client, client.waiting.front().sender)) {
                client.heldBy |= order;
                continue;
            }
            if (const Held held = admit(conn, client, now)) {
                client.heldBy |= held;
                continue;
            }
            const Waiting w = takeFirst(client);
            moved = true;
            if (client.departed) {
                ++client.afterDeparture;
            }
            if (client.waiting.empty()) {
                m_turns.removeAll(conn);
                if (client.ended) {
                    done.append(conn);
                } else if (!client.departed) {
                    conn->setReadingPaused(false);
                }
            }
            m_pass(conn, w.message);
        }
    }
    // Those first in this look go behind the others in the next.
    if (m_turns.size() > 1) {
        m_turns.append(m_turns.takeFirst());
    }
    for (TCPConn *conn : qAsConst(done)) {
        const auto it = m_clients.find(conn);
        if (it != m_clients.end() && it->waiting.empty()) {
            finish(it);
            emit drained(conn);
        }
    }
}

void ReceiveShares::dropOverdue(qint64 now)
{
    QVector<TCPConn *> done;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Client &client = *it;
        if (!client.departed || client.waiting.empty() || now - client.departedAtMs < departedDeadlineMs()) {
            continue;
        }
        drop(client, dropAllWaiting(client),
             QStringLiteral("not gone %1 ms after it left").arg(departedDeadlineMs()));
        m_turns.removeAll(it.key());
        if (client.ended) {
            done.append(it.key());
        }
    }
    for (TCPConn *conn : qAsConst(done)) {
        finish(m_clients.find(conn));
        emit drained(conn);
    }
}

void ReceiveShares::endQuietEpisodes()
{
    bool open = false;
    for (Client &client : m_clients) {
        if (!client.overShare.isOpen()) {
            continue;
        }
        // A client that left is summed up when the last of it has gone.
        if (!client.waiting.empty() || client.departed) {
            open = true;
            continue;
        }
        const qint64 lastedMs = client.overShare.lasted().count();
        if (const qint64 waited = client.overShare.endIfQuiet()) {
            say(client, waited, lastedMs, Quiet);
        } else {
            open = true;
        }
    }
    endCrowd();
    if (open || m_crowd.isOpen() || !m_turns.isEmpty()) {
        schedule();
    } else {
        m_timer->stop();
    }
}

void ReceiveShares::schedule()
{
    // Often while messages wait; then seldom, until the episodes are over.
    const int interval = m_turns.isEmpty() ? EpisodeCheckIntervalMs : ReleaseIntervalMs;
    if (!m_timer->isActive() || m_timer->interval() != interval) {
        m_timer->start(interval);
    }
}
