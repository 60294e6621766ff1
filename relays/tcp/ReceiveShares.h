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
// clients together as long of the share for all, the preferred client's
// first (to make room for its messages, the latest waiting message of the
// client that left holding the most, not preferred, is dropped); what waits
// three times as long after its client left is not sent any more. What is
// over a bound is dropped and counted, and so is everything the client sent
// after it (what goes on is what it sent up to there, in order); the count
// is said with the client's summary.
//
// A client that left keeps its order against the next connection of the
// same peer: a client that came after it left, from its address, is that
// peer's next connection whatever MAVLink ids either used (a station that
// spoke first from one component and then from another), and waits while
// the one that left holds anything, read (its messages waiting here) or
// unread (bytes not read yet, whose senders nobody knows). Through a client
// of another address, a sender (senderOf(): for MAVLink, a system and
// component) whose client left waits while that client still holds
// messages of that sender, or is still being read and has sent that
// sender's messages (or none yet). A waiting client is not read
// meanwhile, as over a share; other senders of other addresses are not
// held back.
//
// A client that was already connected when the other left is not that
// peer come back but a client of its own (two ground stations at the same
// MAVLink ids): it waits for nobody's tail, and goes on at its own share.
// But the end of a client that the server is not reading (held back over
// its share, or not read yet) reaches the server only after what it sent
// before it: a peer that closed and connected again can be taken before
// its old connection's end is known. So a client that comes while another
// of its address (one heard from) still holds messages, read or unread,
// waits for them as for a tail: until that one holds nothing while still
// connected (then it is a client of its own, its end was not behind them),
// or, once its end is known, until all it held has gone; while the other
// stays connected holding more, at most departedSeconds(). The server
// tells of every client it takes (arrived()), so that which came after
// which is known.
//
// While what clients send cannot go on (noWayOn() says why: the device's
// session ended), nothing is handed on: everything that waits is dropped at
// once, counted with each client (said with the reason in its summary),
// and what clients send meanwhile is dropped and counted, with its client
// for one that left and for the episode for the others, said with its
// count when it is over (a way on again, or close()).
//
// A client whose messages start to wait is said once at info level, with
// what held them (its own share, the share for all clients: "the budget for
// all clients", or the order of a client before it, named); when its
// episode is over (nothing waited for the episode's quiet time, or the
// client gone) the log says how many of its messages waited and how many,
// if any, were dropped. Each count is said once: a later summary of the
// same client counts only what came after. In a crowd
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
#include <QSet>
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
    // An episode in which nothing could go on is summed up.
    ~ReceiveShares() override;

    // Whether any share bounds anything.
    bool bounded() const { return m_perClient > 0 || m_inAll > 0; }
    // The server took the client (before its first message): clients that
    // left from now on left after it came.
    void arrived(TCPConn *conn);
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
    // The server closes (it has forgotten its clients): an episode in
    // which nothing could go on, and a crowd's, are summed up.
    void close();

    // Whom a message speaks for, 0 to 65535, or -1 (see above); none: nobody.
    using SenderOf = std::function<int(const QVariant &)>;
    void setSenderOf(SenderOf senderOf) { m_senderOf = std::move(senderOf); }
    // Why nothing may be handed on now; empty while it may. None: it may.
    using NoWayOn = std::function<QString()>;
    void setNoWayOn(NoWayOn noWayOn) { m_noWayOn = std::move(noWayOn); }

    // Bounds on what clients that left may leave waiting (messages), and
    // how long after it left what a client sent may still go on (ms).
    // departedSeconds() is also the longest a client waits for one of its
    // address that held messages when it came and is still connected.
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
        Order = 4,   // what a client that left before it came holds
        Earlier = 8, // what a client of its address held when it came
    };
    struct Bucket
    {
        double level = 0;
        qint64 refilledMs = 0;
        void refill(qint64 now, int perSecond);
    };
    // Senders one client is known to have sent for, at most; past them it
    // counts as sending for all.
    static constexpr int MostSendersKnown = 64;
    struct Waiting
    {
        QVariant message;
        int sender; // -1: nobody
    };
    struct Client
    {
        Bucket share;
        std::deque<Waiting> waiting;
        QHash<int, int> waitingFrom; // messages waiting, by sender
        QSet<int> senders;           // those it sent messages of that went on or wait
        bool manySenders = false;    // more than MostSendersKnown
        // Counts the messages that waited; what it says names the client.
        tcpio::EpisodeCount overShare;
        QString name;
        int heldBy = NotHeld; // the bounds that held its messages in the episode
        // Where its coming and its leaving stand among the others' (order
        // numbers of this object's, 0: not known): a client that came after
        // another left may be that one's sender come back.
        quint64 arrival = 0;
        quint64 departure = 0;
        qint64 arrivedAtMs = 0;
        // Clients of its address that held messages, read or unread, when
        // it came (see above); it waits for them while they hold any.
        QSet<TCPConn *> earlier;
        bool departed = false;
        bool ended = false;
        bool preferred = false; // kept when it departed
        qint64 departedAtMs = 0;
        qint64 afterDeparture = 0; // messages that went on after it left
        // Dropped and not said yet (said once, then counted anew).
        qint64 dropped = 0;
        QStringList dropReasons;
        // It left and lost a message since: what it sent after that goes
        // on no more.
        bool cut = false;
        bool crowd = false; // its episode is counted with the crowd's (else said by name)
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
    // Those whose last waiting message was dropped meanwhile, finished.
    void finishEmptied();

    // The waiting messages of a client, with their counts kept.
    void enqueue(Client &client, QVariant message, int sender);
    Waiting takeFirst(Client &client);
    void dropLatest(Client &client);
    qint64 dropAllWaiting(Client &client);
    // Whether the client's message of `sender` must wait for what a client
    // before it holds (see above): Order, Earlier or NotHeld; `by` is told
    // which client it waits for.
    Held heldByOrder(TCPConn *conn, Client &client, int sender, TCPConn **by = nullptr);
    // Whether anything of the client is still here: messages waiting, or
    // bytes not read yet.
    static bool holdsAnything(TCPConn *conn, const Client &client);
    static bool sameAddress(TCPConn *a, TCPConn *b);
    // The clients it came after that are still connected and hold nothing
    // any more, or were waited for as long as one may be, are no longer
    // waited for.
    void settleEarlier(TCPConn *conn, Client &client, qint64 now);
    qint64 earlierWaitMs() const { return 1000 * qint64(m_departedSeconds); }
    // The client let go: nobody waits for it any more.
    void erase(QHash<TCPConn *, Client>::iterator it);
    void noteSender(Client &client, int sender);
    // Room among what clients that left may leave waiting, for the
    // preferred client's message: false when no other's may go.
    bool makeDepartedRoom(TCPConn *forConn);
    // Whether nothing may be handed on now (see above); when that begins,
    // what waits is dropped and said.
    bool noWayOn();
    void endNoWay();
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
    // The crowd's episode, once over (or now): what its unnamed clients
    // did, said.
    void endCrowd(bool now = false);
    void schedule();

    const int m_perClient;
    const int m_inAll;
    const int m_departedSeconds;
    const Preferred m_preferred;
    const Pass m_pass;
    SenderOf m_senderOf;
    NoWayOn m_noWayOn;
    QHash<TCPConn *, Client> m_clients;
    // Numbers the clients' comings and leavings in the order they happen.
    quint64 m_lastOrder = 0;
    // Clients that left and are still here, in the order they left.
    QVector<TCPConn *> m_departed;
    // While nothing may go on: why, since when, and what was dropped.
    struct NoWay
    {
        bool open = false;
        QString why;
        qint64 sinceMs = 0;
        qint64 dropped = 0; // sent meanwhile
    };
    NoWay m_noWay;
    Bucket m_shareOfAll;
    // Clients with messages waiting, in the order they take turns.
    QVector<TCPConn *> m_turns;
    // Messages of clients that left, waiting.
    qint64 m_departedWaiting = 0;
    // A client that left and was read to its end lost its last waiting
    // message: finishEmptied() has work.
    bool m_emptied = false;
    // Clients whose messages started to wait: the first NamedPerEpisode
    // are said by name, the others summed up together when the crowd's
    // episode is over.
    tcpio::EpisodeCount m_crowd;
    Unnamed m_unnamed;
    QTimer *m_timer = nullptr; // runs while messages wait or an episode is open
};
