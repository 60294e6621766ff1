#pragma once
// What the connections of one RTSP server share, so that many clients
// together, or many from one address, cannot take what the others need:
// the server's sessions and the bytes waiting in this process to be
// written to clients; and the rule by which a full server makes room, for
// its sessions and for its connections alike (RoomChoice).
//
// The server and each of its connections hold the budget (a connection may
// outlive its server); connections use it from their own threads.
#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <atomic>
#include <optional>
#include <tuple>
#include <utility>

namespace zdrtsp {

// The address in its IPv4 form when it is one (a dual-stack socket reports
// IPv4 peers as ::ffff:a.b.c.d), so that both forms count as one client.
QHostAddress plainAddress(const QHostAddress &address);

// Milliseconds on the system's monotonic clock: every keep-alive, idle
// and grace decision of the server is taken on it, never on the wall clock
// (which steps).
qint64 monotonicMs();

// Who gives way to a newcomer for fair room: the address holding the most
// places, when it holds more than its share and the newcomer fewer, the
// share being `places` divided among the addresses holding any (the
// newcomer's counted), at most `cap`. The holder keeps at least as many as
// the newcomer then has: a move that only swaps which of two addresses
// holds one more is no fairer, and would go back and forth. None when no
// address gives way.
std::optional<QHostAddress> fairShareHolder(const QHash<QHostAddress, int> &held,
                                            const QHostAddress &newcomer, int places, int cap);

// Who holds sessions of the budget (a connection).
class SessionHolder
{
public:
    // Why a session was taken back.
    enum class TakenBack
    {
        PlaysNothing, // set up and not played, paused, or playing into nothing past its grace
        OverShare,    // its address held more than its share of the server's sessions
    };

    // One of the holder's sessions was taken back to make room for another
    // client's. Called from any thread with the budget locked: the holder
    // only notes it (posts it to its own thread), without calling the
    // budget back.
    virtual void sessionTakenBack(quint64 ticket, TakenBack why) = 0;

protected:
    ~SessionHolder() = default;
};

// How the holder of one of a full server's places, a session or a
// connection with its sessions, uses it, as RoomChoice weighs it.
struct Standing
{
    enum class Use
    {
        Nothing, // holds no session (a connection)
        SetUp,   // set up and never played
        Paused,  // played, and plays no more
        Playing,
    };
    Use use = Use::Nothing;
    // Playing: monotonic ms since what it plays cannot arrive (its UDP
    // destination answers that nothing listens there, its TCP client takes
    // nothing); 0 while it can.
    qint64 strandedSince = 0;
    // Monotonic ms from which it has played nothing past its grace, should
    // it play nothing: a session's grace runs from its SETUP or PAUSE, a
    // connection's from its last request or play.
    qint64 restsFrom = 0;
    // Monotonic ms of its client's last sign of life: a request, a receiver
    // report, bytes taken over TCP (or its making).
    qint64 life = 0;

    bool stranded() const { return use == Use::Playing && strandedSince != 0; }
};

// Who makes room for a newcomer when every place is taken: the same rule
// for the server's sessions and for its connections.
//
// A bound must not become a lockout. Once every place is taken, an address
// that holds more than its share of them (them divided among the addresses
// holding any, the newcomer's counted; or more than a fixed cap) gives way,
// and while any does, only such addresses do. First a holder of theirs
// that plays nothing makes room, once its grace is over: one that plays
// into nothing (for the stranded grace), then one that never played (or a
// connection that holds no session: no reader, it goes whatever its
// address holds), then one paused; of the address holding the most, the
// one resting longest. Then fair room: an address holding fewer than its
// share takes one of the address holding the most, when that one holds
// more than its share, whatever its holders do with what they are sent:
// its least proven goes (one that holds no session, then one that plays
// nothing, then one that plays into nothing, then the one whose client
// showed no sign of life for the longest time). Only when no address holds
// more than its share does a holder that plays nothing make room whatever
// its address holds. When none may go the newcomer is refused. So a reader
// of an address within its share is taken back only for playing nothing
// past its grace (its ports closed a few seconds, say), and only while no
// address holds more than its share.
//
// The holders are weighed one by one (weigh()), then chosen() tells which
// goes and why. RoomRanking holds the rule, RoomChoice the keys.
class RoomRanking
{
public:
    struct Rule
    {
        int places;             // every one taken
        int cap;                // an address's share at most (`places`: none but the fair one)
        qint64 strandedGraceMs; // playing into nothing is playing nothing once it lasted so long
    };

protected:
    // Which of the two kinds of holder that may go the one weighed now leads.
    struct Lead
    {
        bool playsNothing = false;
        bool overShare = false;
    };

    RoomRanking(const QHash<QHostAddress, int> &held, const QHostAddress &newcomer, const Rule &rule,
                qint64 now);
    Lead weigh(const QHostAddress &peer, const Standing &standing);

private:
    bool over(int held) const;

    using RestRank = std::tuple<int, int, qint64>;     // smallest goes
    using ProofRank = std::tuple<int, qint64, qint64>; // smallest goes
    const QHash<QHostAddress, int> &m_held;
    Rule m_rule;
    qint64 m_now;
    qint64 m_addresses; // holding places, the newcomer's counted
    bool m_anyOver;
    std::optional<QHostAddress> m_giver; // of fair room
    std::optional<RestRank> m_rest;
    std::optional<ProofRank> m_proof;
};

template<typename Key> class RoomChoice : private RoomRanking
{
public:
    using RoomRanking::Rule;
    struct Choice
    {
        Key key;
        SessionHolder::TakenBack why;
        Standing standing;
    };

    // `held`: the places each address holds (outliving the choice).
    RoomChoice(const QHash<QHostAddress, int> &held, const QHostAddress &newcomer, const Rule &rule,
               qint64 now)
        : RoomRanking(held, newcomer, rule, now)
    {
    }

    void weigh(const Key &key, const QHostAddress &peer, const Standing &standing)
    {
        const Lead lead = RoomRanking::weigh(peer, standing);
        if (lead.playsNothing) {
            m_playsNothing = Choice{key, SessionHolder::TakenBack::PlaysNothing, standing};
        }
        if (lead.overShare) {
            m_overShare = Choice{key, SessionHolder::TakenBack::OverShare, standing};
        }
    }
    // The holder that goes; none when none may.
    std::optional<Choice> chosen() const { return m_playsNothing ? m_playsNothing : m_overShare; }

private:
    std::optional<Choice> m_playsNothing;
    std::optional<Choice> m_overShare;
};

class ServerBudget
{
public:
    struct Limits
    {
        int sessions = 0;        // RTSP sessions on the whole server
        int sessionsPerPeer = 0; // an address's share of them while they are all taken, at most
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
    // The session's client showed it is alive at `at` (monotonic ms): a
    // request on its connection, a receiver report. Of an address that
    // gives way, the session whose client did so longest ago goes first.
    void noteLife(quint64 ticket, qint64 at);
    // Gives the session back; a ticket already taken back is let be.
    void returnSession(quint64 ticket);
    // Every session the holder still has.
    void returnSessions(SessionHolder *holder);
    int sessions() const;
    // Those in `state` (a PLAY is taken once its session plays).
    int sessions(SessionState state) const;
    // Those the clients at `peer` hold.
    int sessionsOf(const QHostAddress &peer) const;
    // How each holder stands by its sessions (one that holds none is not
    // listed): as its best proven one, so that a connection plays while
    // one of its sessions plays into something, and plays into nothing
    // only since the last of them began to.
    QHash<const SessionHolder *, Standing> holderStandings() const;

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
        qint64 life = 0;          // monotonic ms of its client's last sign of life (or its SETUP)
    };

    // The session to take back for a newcomer at `peer`, and why; none
    // when none may go. Under the lock.
    std::optional<RoomChoice<quint64>::Choice> victimFor(const QHostAddress &peer, qint64 now) const;
    Standing standingOf(const Session &session) const;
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
