#pragma once
// What the connections of one RTSP server share, so that many clients
// together, or many from one address, cannot take what the others need:
// the server's sessions and the bytes waiting in this process to be
// written to clients.
//
// Sessions are a bound that must not become a lockout: while the server
// has sessions to spare, any client takes one, however many its address
// holds; once they are all taken, one that plays nothing makes room for a
// newcomer (a session set up and never played first, once its grace is
// over; the address holding the most sessions gives way first), and an
// address holding more than its share gives way to one holding less even
// with sessions that play. Only when none can go is a SETUP refused. A
// session that plays into nothing (what it sends cannot arrive: its UDP
// destination answers that nothing listens there, its TCP client takes
// nothing) counts as playing nothing, and goes first.
//
// The server and each of its connections hold it (a connection may outlive
// its server); connections use it from their own threads.
#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <atomic>
#include <optional>

namespace zdrtsp {

// The address in its IPv4 form when it is one (a dual-stack socket reports
// IPv4 peers as ::ffff:a.b.c.d), so that both forms count as one client.
QHostAddress plainAddress(const QHostAddress &address);

// Milliseconds on the system's monotonic clock: every keep-alive, idle
// and grace decision of the server is taken on it, never on the wall clock
// (which steps).
qint64 monotonicMs();

// Who gives way to a newcomer for the share's sake: the address holding the
// most places, when it holds more than `share` and the newcomer less; none
// when no address does.
std::optional<QHostAddress> overShareHolder(const QHash<QHostAddress, int> &held,
                                            const QHostAddress &newcomer, int share);

// Who holds sessions of the budget (a connection).
class SessionHolder
{
public:
    // One of the holder's sessions was taken back to make room for another
    // client's. Called from any thread with the budget locked: the holder
    // only notes it (posts it to its own thread), without calling the
    // budget back.
    virtual void sessionTakenBack(quint64 ticket) = 0;

protected:
    ~SessionHolder() = default;
};

class ServerBudget
{
public:
    struct Limits
    {
        int sessions = 0;        // RTSP sessions on the whole server
        int sessionsPerPeer = 0; // an address's share of them while they are all taken
        qint64 unsentBytes = 0;  // waiting to be written to all the clients together
        // A session set up and not played is not taken back before this
        // (ms): a player's PLAY follows its SETUP within it.
        qint64 sessionGraceMs = 5000;
        // A session that plays into nothing is not taken back before it
        // did so for this long (ms).
        qint64 strandedGraceMs = 5000;
    };

    enum class SessionState
    {
        SetUp,   // not played yet
        Playing, // PLAY
        Paused,  // PAUSE after a PLAY
    };

    explicit ServerBudget(const Limits &limits);

    // Applies to what is taken from now on.
    void setLimits(const Limits &limits);

    // One session for `holder`, a client at `peer`: a ticket, or 0 when the
    // server has none to give and none can be taken back. May take back
    // another client's session (its holder is told).
    quint64 takeSession(const QHostAddress &peer, SessionHolder *holder);
    void setSessionState(quint64 ticket, SessionState state);
    // Whether what the session sends can arrive: `since` is the monotonic
    // ms since which it cannot, 0 when it can.
    void setSessionStranded(quint64 ticket, qint64 since);
    // Gives the session back; a ticket already taken back is let be.
    void returnSession(quint64 ticket);
    // Every session the holder still has.
    void returnSessions(SessionHolder *holder);
    int sessions() const;
    // Those in `state` (a PLAY is taken once its session plays).
    int sessions(SessionState state) const;

    // Each connection adds the change of its bytes waiting to be written.
    void addUnsent(qint64 delta) { m_unsent.fetch_add(delta, std::memory_order_relaxed); }
    qint64 unsent() const { return m_unsent.load(std::memory_order_relaxed); }
    // Whether the clients together have more waiting than the budget.
    bool unsentOver() const { return unsent() > m_unsentLimit.load(std::memory_order_relaxed); }

private:
    struct Session
    {
        QHostAddress peer;
        SessionHolder *holder;
        SessionState state;
        qint64 since;             // monotonic ms of the last change of its state
        qint64 strandedSince = 0; // monotonic ms since what it sends cannot arrive; 0 when it can
    };

    // The session to take back for a newcomer at `peer`; 0 when none may go.
    // Under the lock.
    quint64 victimFor(const QHostAddress &peer, qint64 now) const;
    void removeLocked(QHash<quint64, Session>::iterator it);

    mutable QMutex m_lock;
    Limits m_limits;
    quint64 m_nextTicket = 0;
    QHash<quint64, Session> m_sessions;
    QHash<QHostAddress, int> m_peerSessions;
    std::atomic<qint64> m_unsent{0};
    std::atomic<qint64> m_unsentLimit{0};
};

} // namespace zdrtsp
