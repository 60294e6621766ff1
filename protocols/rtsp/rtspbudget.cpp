#include "rtspbudget.h"

#include <QMutexLocker>

namespace zdrtsp {

ServerBudget::ServerBudget(const Limits &limits)
{
    setLimits(limits);
}

void ServerBudget::setLimits(const Limits &limits)
{
    QMutexLocker locker(&m_lock);
    m_limits = limits;
    m_unsentLimit.store(limits.unsentBytes, std::memory_order_relaxed);
}

QHostAddress plainAddress(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

bool ServerBudget::takeSession(const QHostAddress &peer)
{
    const QHostAddress key = plainAddress(peer);
    QMutexLocker locker(&m_lock);
    int &held = m_peerSessions[key];
    if (m_sessions >= m_limits.sessions || held >= m_limits.sessionsPerPeer) {
        if (held == 0) {
            m_peerSessions.remove(key);
        }
        return false;
    }
    ++held;
    ++m_sessions;
    return true;
}

void ServerBudget::returnSessions(const QHostAddress &peer, int count)
{
    if (count <= 0) {
        return;
    }
    const QHostAddress key = plainAddress(peer);
    QMutexLocker locker(&m_lock);
    const auto it = m_peerSessions.find(key);
    if (it == m_peerSessions.end()) {
        return; // taken under no budget of this server
    }
    const int returned = qMin(count, it.value());
    m_sessions -= returned;
    it.value() -= returned;
    if (it.value() == 0) {
        m_peerSessions.erase(it);
    }
}

int ServerBudget::sessions() const
{
    QMutexLocker locker(&m_lock);
    return m_sessions;
}

} // namespace zdrtsp
