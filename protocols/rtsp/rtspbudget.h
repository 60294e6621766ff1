#pragma once
// What the connections of one RTSP server share, so that many clients
// together, or many from one address, cannot take what the others need:
// the server's sessions (each address may hold only a share of them, so a
// player from another address still finds room) and the bytes waiting in
// this process to be written to clients.
//
// The server and each of its connections hold it (a connection may outlive
// its server); connections use it from their own threads.
#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <atomic>

namespace zdrtsp {

// The address in its IPv4 form when it is one (a dual-stack socket reports
// IPv4 peers as ::ffff:a.b.c.d), so that both forms count as one client.
QHostAddress plainAddress(const QHostAddress &address);

class ServerBudget
{
public:
    struct Limits
    {
        int sessions = 0;        // RTSP sessions on the whole server
        int sessionsPerPeer = 0; // of them, held from one client address
        qint64 unsentBytes = 0;  // waiting to be written to all the clients together
    };

    explicit ServerBudget(const Limits &limits);

    // Applies to what is taken from now on.
    void setLimits(const Limits &limits);

    // One session for a client at `peer`; false past the server's bound or
    // past the address's share.
    bool takeSession(const QHostAddress &peer);
    void returnSessions(const QHostAddress &peer, int count);
    int sessions() const;

    // Each connection adds the change of its bytes waiting to be written.
    void addUnsent(qint64 delta) { m_unsent.fetch_add(delta, std::memory_order_relaxed); }
    qint64 unsent() const { return m_unsent.load(std::memory_order_relaxed); }
    // Whether the clients together have more waiting than the budget.
    bool unsentOver() const { return unsent() > m_unsentLimit.load(std::memory_order_relaxed); }

private:
    mutable QMutex m_lock;
    Limits m_limits;
    int m_sessions = 0;
    QHash<QHostAddress, int> m_peerSessions;
    std::atomic<qint64> m_unsent{0};
    std::atomic<qint64> m_unsentLimit{0};
};

} // namespace zdrtsp
