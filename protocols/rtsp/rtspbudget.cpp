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

namespace {

// Whether `held` places are more than an address's share: `places` divided
// among `addresses`, compared without rounding, or more than `cap`.
bool overShare(qint64 held, qint64 addresses, int places, int cap)
{
    return held > cap || held * addresses > places;
}

// How well a holder has shown that what it is sent arrives and is wanted;
// the least proven of an address that gives fair room goes first.
int proofOf(const Standing &s)
{
    switch (s.use) {
    case Standing::Use::Nothing:
        return 0;
    case Standing::Use::SetUp:
    case Standing::Use::Paused:
        return 1;
    case Standing::Use::Playing:
        break;
    }
    return s.stranded() ? 2 : 3;
}

// Two standings of one holder joined: it stands as the better proven.
Standing joined(const Standing &a, const Standing &b)
{
    Standing j = proofOf(a) >= proofOf(b) ? a : b;
    j.use = std::max(a.use, b.use);
    if (a.stranded() && b.stranded()) {
        j.strandedSince = std::max(a.strandedSince, b.strandedSince);
    }
    j.restsFrom = std::max(a.restsFrom, b.restsFrom);
    j.life = std::max(a.life, b.life);
    return j;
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
        const auto victim = victimFor(key, now);
        const auto it = victim ? m_sessions.find(victim->key) : m_sessions.end();
        if (it == m_sessions.end()) {
            return 0;
        }
        SessionHolder *const loser = it->holder;
        removeLocked(it);
        loser->sessionTakenBack(victim->key, victim->why);
    }
    const quint64 ticket = ++m_nextTicket;
    Session session{key, holder, SessionState::SetUp, now};
    session.life = now;
    m_sessions.insert(ticket, session);
    ++m_peerSessions[key];
    return ticket;
}

RoomRanking::RoomRanking(const QHash<QHostAddress, int> &held, const QHostAddress &newcomer, const Rule &rule,
                         qint64 now)
    : m_held(held), m_rule(rule), m_now(now), m_addresses(held.size() + (held.contains(newcomer) ? 0 : 1)),
      m_giver(fairShareHolder(held, newcomer, rule.places, rule.cap))
{
    m_anyOver = std::any_of(held.cbegin(), held.cend(), [this](int n) { return over(n); });
}

bool RoomRanking::over(int held) const
{
    return overShare(held, m_addresses, m_rule.places, m_rule.cap);
}

RoomRanking::Lead RoomRanking::weigh(const QHostAddress &peer, const Standing &s)
{
    Lead lead;
    const int held = m_held.value(peer);
    // While an address holds more than its share (the newcomer's counted
    // among the addresses), only such addresses give way. A real reader may
    // look as if it played nothing for a while: its ports closed for a few
    // seconds, and no receiver report tells that they opened again (a
    // player that keeps to the description's "b=RR:0" sends none). Of an
    // address within its share it is not taken for that while another
    // address holds more than its share. One that holds nothing is no
    // reader: resting, it goes whatever its address holds.
    if (!m_anyOver || over(held) || s.use == Standing::Use::Nothing) {
        std::optional<RestRank> rank;
        if (s.stranded()) {
            if (m_now - s.strandedSince >= m_rule.strandedGraceMs) {
                rank = RestRank{0, -held, s.strandedSince};
            }
        } else if (s.use != Standing::Use::Playing && m_now >= s.restsFrom) {
            rank = RestRank{s.use == Standing::Use::Paused ? 2 : 1, -held, s.restsFrom};
        }
        if (rank && (!m_rest || *rank < *m_rest)) {
            m_rest = rank;
            lead.playsNothing = true;
        }
    }
    if (m_giver && peer == *m_giver) {
        const ProofRank rank{proofOf(s), s.life, s.restsFrom};
        if (!m_proof || rank < *m_proof) {
            m_proof = rank;
            lead.overShare = true;
        }
    }
    return lead;
}

Standing ServerBudget::standingOf(const Session &s) const
{
    Standing standing;
    switch (s.state) {
    case SessionState::SetUp:
        standing.use = Standing::Use::SetUp;
        break;
    case SessionState::Paused:
        standing.use = Standing::Use::Paused;
        break;
    case SessionState::Playing:
        standing.use = Standing::Use::Playing;
        standing.strandedSince = s.strandedSince;
        break;
    }
    standing.restsFrom = s.since + m_limits.sessionGraceMs;
    standing.life = s.life;
    return standing;
}

std::optional<RoomChoice<quint64>::Choice> ServerBudget::victimFor(const QHostAddress &peer, qint64 now) const
{
    RoomChoice<quint64> choice(m_peerSessions, peer,
                               {m_limits.sessions, m_limits.sessionsPerPeer, m_limits.strandedGraceMs}, now);
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        choice.weigh(it.key(), it->peer, standingOf(it.value()));
    }
    return choice.chosen();
}

QHash<const SessionHolder *, Standing> ServerBudget::holderStandings() const
{
    QMutexLocker locker(&m_lock);
    QHash<const SessionHolder *, Standing> standings;
    for (const Session &s : m_sessions) {
        const auto it = standings.find(s.holder);
        if (it == standings.end()) {
            standings.insert(s.holder, standingOf(s));
        } else {
            it.value() = joined(it.value(), standingOf(s));
        }
    }
    return standings;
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

int ServerBudget::sessionsOf(const QHostAddress &peer) const
{
    QMutexLocker locker(&m_lock);
    return m_peerSessions.value(plainAddress(peer));
}

} // namespace zdrtsp
