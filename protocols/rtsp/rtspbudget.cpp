#include "rtspbudget.h"

#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <tuple>

namespace zdrtsp {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<QHostAddress> overShareHolder(const QHash<QHostAddress, int> &held,
                                            const QHostAddress &newcomer, int share)
{
    if (held.value(newcomer) >= share) {
        return std::nullopt;
    }
    std::optional<QHostAddress> most;
    int mostHeld = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.value() > mostHeld) {
            most = it.key();
            mostHeld = it.value();
        }
    }
    return mostHeld > share ? most : std::nullopt;
}

namespace {

// Whether `held` places are more than an address's share: `places` divided
// among `addresses`, compared without rounding, or more than `cap`.
bool overShare(qint64 held, qint64 addresses, int places, int cap)
{
    return held > cap || held * addresses > places;
}

} // namespace

std::optional<QHostAddress> fairShareHolder(const QHash<QHostAddress, int> &held,
                                            const QHostAddress &newcomer, int places, int cap)
{
    const qint64 addresses = held.size() + (held.contains(newcomer) ? 0 : 1);
    const int own = held.value(newcomer);
    // Against the share places / addresses without rounding: n holds fewer
    // than it when n * addresses < places.
    if (own >= cap || own * addresses >= places) {
        return std::nullopt;
    }
    std::optional<QHostAddress> most;
    int mostHeld = 0;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (it.value() > mostHeld) {
            most = it.key();
            mostHeld = it.value();
        }
    }
    return overShare(mostHeld, addresses, places, cap) && mostHeld >= own + 2 ? most : std::nullopt;
}

QHostAddress plainAddress(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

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

quint64 ServerBudget::takeSession(const QHostAddress &peer, SessionHolder *holder)
{
    const QHostAddress key = plainAddress(peer);
    const qint64 now = monotonicMs();
    QMutexLocker locker(&m_lock);
    if (m_sessions.size() >= m_limits.sessions) {
        const auto [victim, why] = victimFor(key, now);
        const auto it = m_sessions.find(victim);
        if (it == m_sessions.end()) {
            return 0;
        }
        SessionHolder *const loser = it->holder;
        removeLocked(it);
        loser->sessionTakenBack(victim, why);
    }
    const quint64 ticket = ++m_nextTicket;
    Session session{key, holder, SessionState::SetUp, now};
    session.life = now;
    m_sessions.insert(ticket, session);
    ++m_peerSessions[key];
    return ticket;
}

std::pair<quint64, SessionHolder::TakenBack> ServerBudget::victimFor(const QHostAddress &peer, qint64 now) const
{
    // While an address holds more than its share (the newcomer's counted
    // among the addresses), only such addresses give way. A real reader may
    // look as if it played nothing for a while: its ports closed for a few
    // seconds, and no receiver report tells that they opened again (a
    // player that keeps to the description's "b=RR:0" sends none). Of an
    // address within its share it is not taken for that while another
    // address holds more than its share.
    const qint64 addresses = m_peerSessions.size() + (m_peerSessions.contains(peer) ? 0 : 1);
    const auto over = [&](int held) {
        return overShare(held, addresses, m_limits.sessions, m_limits.sessionsPerPeer);
    };
    const bool anyOver = std::any_of(m_peerSessions.cbegin(), m_peerSessions.cend(), over);
    // First a session of those addresses that plays nothing and had its
    // grace: one that plays into nothing, then one never played, then one
    // paused; of the address holding the most; the one left (or stranded)
    // so longest.
    using Rank = std::tuple<int, int, qint64>; // smallest goes
    quint64 victim = 0;
    Rank best;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const Session &s = it.value();
        const int held = m_peerSessions.value(s.peer);
        if (anyOver && !over(held)) {
            continue;
        }
        int kind = 0;
        qint64 since = s.since;
        if (s.state == SessionState::Playing) {
            if (s.strandedSince == 0 || now - s.strandedSince < m_limits.strandedGraceMs) {
                continue;
            }
            since = s.strandedSince;
        } else if (now - s.since < m_limits.sessionGraceMs) {
            continue;
        } else {
            kind = s.state == SessionState::SetUp ? 1 : 2;
        }
        const Rank rank{kind, -held, since};
        if (victim == 0 || rank < best) {
            victim = it.key();
            best = rank;
        }
    }
    if (victim != 0) {
        return {victim, SessionHolder::TakenBack::PlaysNothing};
    }
    // Then fair room: the address holding the most, when it holds more than
    // its share and the newcomer's address less, gives way with its least
    // proven session: one that plays nothing (new ones too), then one that
    // plays into nothing, then the one whose client showed life longest ago.
    const std::optional<QHostAddress> most =
        fairShareHolder(m_peerSessions, peer, m_limits.sessions, m_limits.sessionsPerPeer);
    if (!most) {
        return {0, SessionHolder::TakenBack::OverShare};
    }
    using ShareRank = std::tuple<int, qint64, qint64>;
    ShareRank bestShare;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const Session &s = it.value();
        if (s.peer != *most) {
            continue;
        }
        const int proof = s.state != SessionState::Playing ? 0 : s.strandedSince != 0 ? 1 : 2;
        const ShareRank rank{proof, s.life, s.since};
        if (victim == 0 || rank < bestShare) {
            victim = it.key();
            bestShare = rank;
        }
    }
    return {victim, SessionHolder::TakenBack::OverShare};
}

void ServerBudget::setSessionState(quint64 ticket, SessionState state)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_sessions.find(ticket);
    if (it != m_sessions.end() && it->state != state) {
        it->state = state;
        it->since = monotonicMs();
    }
}

void ServerBudget::setSessionStranded(quint64 ticket, qint64 since)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_sessions.find(ticket);
    if (it != m_sessions.end()) {
        it->strandedSince = since;
    }
}

void ServerBudget::noteLife(quint64 ticket, qint64 at)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_sessions.find(ticket);
    if (it != m_sessions.end() && at > it->life) {
        it->life = at;
    }
}

void ServerBudget::removeLocked(QHash<quint64, Session>::iterator it)
{
    const auto peer = m_peerSessions.find(it->peer);
    if (peer != m_peerSessions.end() && --peer.value() <= 0) {
        m_peerSessions.erase(peer);
    }
    m_sessions.erase(it);
}

void ServerBudget::returnSession(quint64 ticket)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_sessions.find(ticket);
    if (it != m_sessions.end()) {
        removeLocked(it);
    }
}

void ServerBudget::returnSessions(SessionHolder *holder)
{
    QMutexLocker locker(&m_lock);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->holder == holder) {
            const auto peer = m_peerSessions.find(it->peer);
            if (peer != m_peerSessions.end() && --peer.value() <= 0) {
                m_peerSessions.erase(peer);
            }
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

int ServerBudget::sessions() const
{
    QMutexLocker locker(&m_lock);
    return m_sessions.size();
}

int ServerBudget::sessions(SessionState state) const
{
    QMutexLocker locker(&m_lock);
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [state](const Session &s) { return s.state == state; }));
}

} // namespace zdrtsp
