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
// A client that left (depart(): it closed or half-closed) is read to its
// end at once, while whoever judges its messages still knows it, and its
// place and descriptor are free at once; what it sent goes on after it in
// order, at its share's pace, from here. That is bounded: a client that
// left may leave departedSeconds() of its share waiting, and all such
// clients together as long of the share for all; what waits three times as
// long after its client left is not sent any more. What is over a bound is
// dropped and counted, and so is everything the client sent after it
// (what goes on is what it sent up to there, in order); the count is said
// with the client's summary.
//
// A client whose messages start to wait is said once at info level, with
// the bound that held them (its own share, or the share for all clients:
// "the budget for all clients"); when its episode is over (nothing waited
// for the episode's quiet time, or the client gone) the log says how many
// of its messages waited and how many, if any, were dropped. In a crowd
// (more than NamedPerEpisode clients waiting in one run) the others are
// counted together and summed up, with the same counts, when no client's
// messages wait any more. Times are on the monotonic clock
// (TCPConn::nowMs()).
//
// Lives in its server's thread, with the clients; every member is called
// there. The server tells it of every client that leaves (depart() and
// ended(), or forget() for one the server closed).
#include "EpisodeCount.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <deque>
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
    // Clients whose waiting is said by name in one episode of waiting
    // clients; those after them are counted together (a crowd of newcomers
    // sending at once would fill the log).
    static constexpr int NamedPerEpisode = 8;
    // Seconds of a share that clients which left may leave waiting: of
    // its own share for each, of the share for all for all of them.
    static constexpr int DefaultDepartedSeconds = 10;

    using Pass = std::function<void(TCPConn *, const QVariant &)>;
    using Preferred = std::function<bool(TCPConn *)>;

    // Messages a second; 0: no bound. pass() takes what goes on.
    ReceiveShares(int perClient, int inAll, Preferred preferred, Pass pass, QObject *parent,
                  int departedSeconds = DefaultDepartedSeconds);

    // Whether any share bounds anything.
    bool bounded() const { return m_perClient > 0 || m_inAll > 0; }
    // A client's message: on now when the shares allow and nothing of the
    // client's waits, else it waits (for a client that left: within the
    // bounds above, else it is dropped and counted).
    void receive(TCPConn *conn, const QVariant &message);
    // Whether messages of the client wait.
    bool holds(TCPConn *conn) const;
    // The client sends nothing more: what waits of it, and what it still
    // hands in (it is read to its end), goes on at its share's pace; its
    // reading is not paused any more. Whether it was the preferred client
    // is kept.
    void depart(TCPConn *conn);
    // A client that departed has been read to its end: true when messages
    // of it still wait, and drained() follows once they have gone (or were
    // dropped); false when nothing of it is left here.
    bool ended(TCPConn *conn);
    // The server closed the client: what waits of it is dropped, counted
    // and said.
    void forget(TCPConn *conn);

    // Bounds on what clients that left may leave waiting (messages), and
    // how long after it left what a client sent may still go on (ms).
    int departedSeconds() const { return m_departedSeconds; }
    int departedMostEach() const;
    int departedMostInAll() const;
    qint64 departedDeadlineMs() const { return 3000 * qint64(m_departedSeconds); }

signals:
    // The last message of a client that departed and ended went on (or
    // was dropped): nothing of it is left here.
    void drained(TCPConn *conn);

private:
    // Which bound held a message back.
    enum Held
    {
        NotHeld = 0,
        OwnShare = 1,
        ShareOfAll = 2,
    };
    struct Bucket
    {
        double level = 0;
        qint64 refilledMs = 0;
        void refill(qint64 now, int perSecond);
    };
    struct Client
    {
        Bucket share;
        std::deque<QVariant> waiting;
        // Counts the messages that waited; what it says names the client.
        tcpio::EpisodeCount overShare;
        QString name;
        int heldBy = NotHeld; // the bounds that held its messages in the episode
        bool departed = false;
        bool ended = false;
        bool preferred = false; // kept when it departed
        qint64 departedAtMs = 0;
        qint64 afterDeparture = 0; // messages that went on after it left
        qint64 dropped = 0;
        QStringList dropReasons;
        bool named = false; // its episode is said by name (else counted with the crowd)
    };
    // What clients past the named ones of a crowd did, summed.
    struct Unnamed
    {
        qint64 clients = 0;
        qint64 waited = 0;
        int heldBy = NotHeld;
        qint64 afterDeparture = 0;
        qint64 dropped = 0;
        QStringList dropReasons;
    };
    bool isPreferred(TCPConn *conn, const Client &client) const;
    // Takes one message's worth from the client's share and the share for
    // all; what held it (nothing taken) when either is short.
    Held admit(TCPConn *conn, Client &client, qint64 now);
    void release();
    void dropOverdue(qint64 now);
    void endQuietEpisodes();
    // A client that departed and ended, with nothing waiting: said and let go.
    void finish(QHash<TCPConn *, Client>::iterator it);
    void drop(Client &client, qint64 n, const QString &reason);
    static QString nameOf(TCPConn *conn);
    static QString heldText(int heldBy);
    // How a client's episode ended.
    enum Ending
    {
        Quiet,  // nothing of it waited for the quiet time
        Left,   // it left, and the last of it has gone
        Closed, // the server closed it
    };
    // The client's open episode (or its drops) ended and said: named, or
    // counted with the crowd.
    void sumUp(Client &client, Ending ending);
    void say(Client &client, qint64 waited, qint64 lastedMs, Ending ending);
    // The crowd's episode, once over: what its unnamed clients did, said.
    void endCrowd();
    void schedule();

    const int m_perClient;
    const int m_inAll;
    const int m_departedSeconds;
    const Preferred m_preferred;
    const Pass m_pass;
    QHash<TCPConn *, Client> m_clients;
    Bucket m_shareOfAll;
    // Clients with messages waiting, in the order they take turns.
    QVector<TCPConn *> m_turns;
    // Messages of clients that left, waiting.
    qint64 m_departedWaiting = 0;
    // Clients whose messages started to wait: the first NamedPerEpisode
    // are said by name, the others summed up together when the crowd's
    // episode is over.
    tcpio::EpisodeCount m_crowd;
    Unnamed m_unnamed;
    QTimer *m_timer = nullptr; // runs while messages wait or an episode is open
};
