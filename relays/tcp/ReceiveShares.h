#pragma once
// What a TCP server's clients send, handed on as their shares allow: each
// client may hand on perClient messages a second and all of them together
// inAll (each a tenth of a second's worth at once), the preferred client
// first (it may take the share for all to its end; the others leave it a
// twentieth of a second's worth). A message over a share is not dropped: it
// waits here, in order, and its client is not read meanwhile
// (TCPConn::setReadingPaused; the system, then the sender, holds the rest);
// every ReleaseIntervalMs the waiting messages go on as the shares have
// room again, one of each waiting client in turn, the preferred one first,
// and a client whose messages have all gone is read again. What can wait is
// what one read of a client holds.
//
// A client over its share is said once at info level, and when its episode
// is over (nothing waited for EpisodeQuietMs, or the client gone) the log
// says how many of its messages waited. Times are on the monotonic clock
// (TCPConn::nowMs()).
//
// Lives in its server's thread, with the clients; every member is called
// there. The server tells it of every client that leaves (forget()).
#include "EpisodeCount.h"

#include <QHash>
#include <QObject>
#include <QVariant>
#include <QVector>

#include <functional>

class QTimer;
class TCPConn;

class ReceiveShares : public QObject
{
    Q_OBJECT
public:
    // How often waiting messages are looked at (ms): a tenth of a share a
    // second's worth comes back at most between two looks.
    static constexpr int ReleaseIntervalMs = 10;
    // How often open episodes are looked at once nothing waits (ms).
    static constexpr int EpisodeCheckIntervalMs = 1000;

    using Pass = std::function<void(TCPConn *, const QVariant &)>;
    using Preferred = std::function<bool(TCPConn *)>;

    // Messages a second; 0: no bound. pass() takes what goes on.
    ReceiveShares(int perClient, int inAll, Preferred preferred, Pass pass, QObject *parent);

    // Whether any share bounds anything.
    bool bounded() const { return m_perClient > 0 || m_inAll > 0; }
    // A client's message: on now when the shares allow and nothing of the
    // client's waits, else it waits.
    void receive(TCPConn *conn, const QVariant &message);
    // The client is gone (or going): what waits of it is dropped with it.
    void forget(TCPConn *conn);

private:
    struct Bucket
    {
        double level = 0;
        qint64 refilledMs = 0;
        void refill(qint64 now, int perSecond);
    };
    struct Client
    {
        Bucket share;
        QVector<QVariant> waiting;
        // Counts the messages that waited; what it says names the client.
        tcpio::EpisodeCount overShare;
        QString name;
    };
    bool isPreferred(TCPConn *conn) const { return m_preferred && m_preferred(conn); }
    // Takes one message's worth from the client's share and the share for
    // all; false (nothing taken) when either is short.
    bool admit(TCPConn *conn, Client &client, qint64 now);
    void release();
    void endQuietEpisodes();
    static void sayEnded(const Client &client, qint64 waited, qint64 lastedMs);
    void schedule();

    const int m_perClient;
    const int m_inAll;
    const Preferred m_preferred;
    const Pass m_pass;
    QHash<TCPConn *, Client> m_clients;
    Bucket m_shareOfAll;
    // Clients with messages waiting, in the order they take turns.
    QVector<TCPConn *> m_turns;
    QTimer *m_timer = nullptr; // runs while messages wait or an episode is open
};
