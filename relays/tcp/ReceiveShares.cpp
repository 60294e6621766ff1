#include "ReceiveShares.h"

#include "TCPConn.h"
#include "TCPServer.h"
#include "TcpLogging.h"

#include <QTimer>

ReceiveShares::ReceiveShares(int perClient, int inAll, Preferred preferred, Pass pass, QObject *parent)
    : QObject(parent), m_perClient(perClient), m_inAll(inAll), m_preferred(std::move(preferred)),
      m_pass(std::move(pass))
{
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this] {
        release();
        endQuietEpisodes();
    });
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

bool ReceiveShares::admit(TCPConn *conn, Client &client, qint64 now)
{
    if (m_perClient > 0) {
        client.share.refill(now, m_perClient);
        if (client.share.level < 1) {
            return false;
        }
    }
    if (m_inAll > 0) {
        m_shareOfAll.refill(now, m_inAll);
        const double reserve = isPreferred(conn) ? 0 : qMax(1.0, m_inAll / 20.0);
        if (m_shareOfAll.level < 1 + reserve) {
            return false;
        }
        m_shareOfAll.level -= 1;
    }
    if (m_perClient > 0) {
        client.share.level -= 1;
    }
    return true;
}

void ReceiveShares::receive(TCPConn *conn, const QVariant &message)
{
    if (!bounded()) {
        m_pass(conn, message);
        return;
    }
    Client &client = m_clients[conn];
    if (client.waiting.isEmpty() && admit(conn, client, TCPConn::nowMs())) {
        m_pass(conn, message);
        return;
    }
    if (client.waiting.isEmpty()) {
        m_turns.append(conn);
        conn->setReadingPaused(true);
    }
    client.waiting.append(message);
    if (client.overShare.note()) {
        client.name =
            QStringLiteral("%1:%2").arg(TCPServer::peerAddressText(conn->address())).arg(conn->port());
        qCInfo(lcRelaysTcp).nospace().noquote()
            << "TCPServer: client " << client.name << " sends more than its share (" << m_perClient
            << " messages a second, " << m_inAll << " for all clients); it is read as the share allows";
    }
    schedule();
}

void ReceiveShares::forget(TCPConn *conn)
{
    const auto it = m_clients.find(conn);
    if (it == m_clients.end()) {
        return;
    }
    if (it->overShare.isOpen()) {
        const qint64 lastedMs = it->overShare.lasted().count();
        sayEnded(*it, it->overShare.end(), lastedMs);
    }
    m_clients.erase(it);
    m_turns.removeAll(conn);
}

void ReceiveShares::release()
{
    // The preferred client first, then one message of each in turn, so that
    // the share for all is shared out evenly.
    for (int i = 1; i < m_turns.size(); ++i) {
        if (isPreferred(m_turns.at(i))) {
            m_turns.move(i, 0);
            break;
        }
    }
    const qint64 now = TCPConn::nowMs();
    bool moved = true;
    while (moved && !m_turns.isEmpty()) {
        moved = false;
        // A copy: a client whose messages have all gone leaves the list.
        const QVector<TCPConn *> turn = m_turns;
        for (TCPConn *conn : turn) {
            Client &client = m_clients[conn];
            if (client.waiting.isEmpty() || !admit(conn, client, now)) {
                continue;
            }
            const QVariant message = client.waiting.takeFirst();
            moved = true;
            if (client.waiting.isEmpty()) {
                m_turns.removeAll(conn);
                conn->setReadingPaused(false);
            }
            m_pass(conn, message);
        }
    }
    // Those first in this look go behind the others in the next.
    if (m_turns.size() > 1) {
        m_turns.append(m_turns.takeFirst());
    }
}

void ReceiveShares::sayEnded(const Client &client, qint64 waited, qint64 lastedMs)
{
    qCInfo(lcRelaysTcp).nospace().noquote()
        << "TCPServer: client " << client.name << ": " << waited << " messages waited for their share over "
        << lastedMs << " ms; none was dropped";
}

void ReceiveShares::endQuietEpisodes()
{
    bool open = false;
    for (Client &client : m_clients) {
        if (!client.overShare.isOpen()) {
            continue;
        }
        const qint64 lastedMs = client.overShare.lasted().count();
        if (!client.waiting.isEmpty()) {
            open = true;
        } else if (const qint64 waited = client.overShare.endIfQuiet()) {
            sayEnded(client, waited, lastedMs);
        } else {
            open = true;
        }
    }
    if (open || !m_turns.isEmpty()) {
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
