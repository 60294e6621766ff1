#pragma once
// The TCP server of a TCP link: it listens on a thread of its own (one of the
// I/O pool's, picked when it is made) and wraps every accepted client in a
// TCPConn that stays in that thread, where the clients are accepted (a few
// per pass), read (a little per client per pass) and judged. A broadcast is
// taken through the interceptors and written to every client in one pass of
// that thread; no client waits for another (their sockets never block).
// Messages are QVariant values (usually a QByteArray); on their way they
// pass through data stream interceptors:
//
//   client --> TCPConn: connection interceptor (Read) --> server: data interceptor (Read)
//          --> messageReceived(conn, message)
//   broadcastMessage(bytes) --> server interceptor (Broadcast|Write), each message
//          --> for each client: data interceptor (Write) --> TCPConn: connection interceptor (Write) -->
//          client
//
// Broadcasts are sent in batches. Made in another thread, broadcasts queue,
// and one wake-up of the server's thread takes all that wait; made in the
// server's own thread (a stream that arrives there), they go together at the
// end of the thread's pass (tcpio::PassBatcher), so that a burst that came
// in together goes together. What
// the server interceptor passes on of a batch goes on as one message (the
// bytes one after the other), so the per-client steps run once per batch
// and each client's share goes to the system in one call. Interceptors after
// the server's therefore see a batch's bytes together; a client that does
// not read loses a batch whole (see TCPConn).
//
// With a stream thread (TCPServerConfiguration::setStreamThread), what is
// broadcast in that thread is written to the clients from there
// (StreamFanOut): past the server's interceptors, to each client's shared
// writer (its one way out, see TCPConn) whose stream gate is open
// (TCPConn::setStreamOpen: the data interceptor's owner keeps it, or the
// server opens it at accept when there is no data interceptor).
//
// What clients send is read as their shares allow (ReceiveShares): each
// client may hand on maxReceivedPerSecond() messages a second, and all of
// them together maxReceivedPerSecondInAll(), the preferred client (the one
// preferredClient() names: a MAVLink controller) first. A message over a
// share is not dropped: it waits, the client is not read meanwhile (the
// system, then the sender, holds the rest), and it goes on, in order, when
// the share has room. Only what the interceptors refuse is lost.
//
// A client that closes or half-closes (it sends nothing more) gives its
// place up at once, also while its reading is paused (the system tells the
// server, tcpio::HangupWatch), and is reported departed: it holds no role
// any more. It is read to its end, each message judged as it would have
// been, and what it sent goes on after it at its share's pace, within the
// bounds ReceiveShares says (what is over them is dropped, counted and
// said), before what a client from its address that connected after it
// left sends, and before what the same sender (senderOf()) sends through
// any client that connected after it left (one connected meanwhile is
// another client, and waits for nobody, unless it came while the other
// still held what it had sent: see ReceiveShares). Only then is it
// reported removed. The ends the system knows of are taken in before a
// newcomer is, and what the system holds unread of the clients from the
// newcomer's address is taken into their buffers first, so that an end
// waiting behind it can come: a client that closed and connected again
// comes back to a server that knows it left. A client the server
// closes (the user's request, idle, the server closing) loses what waits of
// it, counted and said, and what it sent that had not been read yet is
// read to its end as it closes, counted and said (see TCPConn).
//
// While what clients send cannot go on (noWayOn(): the device's session
// ended), nothing is handed on: what waits is dropped at once, and what
// clients send meanwhile is read and dropped, counted and said.
//
// At most maxConnections() clients are served. A server that is full makes
// room for a newcomer by closing a client that is not working: one that
// never sent a message, or sent none for placeHeldFor(); among those, the
// one heard from longest ago (never heard before heard), taken from the
// address that holds the most places. A client heard from within
// placeHeldFor(), one whose messages wait for its share, and the preferred
// client keep their places whatever newcomers do: when every place is held
// so, newcomers wait in the listen queue (connected as far as they can
// tell; the system holds what they send) and are taken, in order, as soon
// as a client leaves or falls silent. Either is said once per episode, with
// its count or length at its end. A client is heard from when it sends a
// message (see TCPConn: bytes that make none do not count); a client silent
// for idleTimeout() is closed at the next heartbeat check. Every time is on
// the monotonic clock.
//
// The link that owns the server talks to it from the GUI thread; every
// operation below only emits an internal signal, so the work runs queued in
// the server's thread and the results come back as signals.
//
// A failed or closed server is not started again: the link makes a new one.
#include "BatchQueue.h"
#include "EpisodeCount.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QVariant>
#include <QVector>

#include <functional>

class DataStreamInterceptor;
class QTcpSocket;
class QThread;
class QTimer;
class ReceiveShares;
class StreamFanOut;
class TCPConn;
class TCPServer;
namespace tcpio {
class AcceptLoop;
class HangupWatch;
class PassBatcher;
}

// Decides whether an accepted socket may stay. Nothing in the program
// installs one; the hook is kept for links that will.
class SocketFilter
{
public:
    virtual ~SocketFilter() = default;
    virtual bool accepts(QTcpSocket *socket) = 0;
};

// What a server is started with. Made by the link in the GUI thread before
// the server, owned by the server, only read afterwards.
class TCPServerConfiguration : public QObject
{
    Q_OBJECT
public:
    using ServerInterceptorFactory = std::function<DataStreamInterceptor *(TCPServer *)>;
    using ConnectionInterceptorFactory = std::function<DataStreamInterceptor *(TCPConn *)>;

    // Clients silent (nothing read) for this long are closed (ms).
    static constexpr int DefaultIdleTimeout = 150000;

    explicit TCPServerConfiguration(QObject *parent = nullptr);
    // Deletes the socket filter and schedules the data interceptor for deletion.
    ~TCPServerConfiguration() override;

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    SocketFilter *socketFilter() const { return m_socketFilter; }
    // "0.0.0.0" (also in an IPv4-mapped form) is every interface (Any).
    QHostAddress listenAddress() const;

    // Called once, in the server's thread, when the server starts.
    void setServerInterceptorFactory(ServerInterceptorFactory factory)
    {
        m_serverInterceptorFactory = std::move(factory);
    }
    const ServerInterceptorFactory &serverInterceptorFactory() const { return m_serverInterceptorFactory; }
    // Called for every accepted client, in the server's thread, before the
    // connection reads.
    void setConnectionInterceptorFactory(ConnectionInterceptorFactory factory)
    {
        m_connectionInterceptorFactory = std::move(factory);
    }
    const ConnectionInterceptorFactory &connectionInterceptorFactory() const
    {
        return m_connectionInterceptorFactory;
    }
    // Applied in the server's thread to every message read from any client
    // and every message written to one; whoever installs it moves it there.
    void setDataInterceptor(DataStreamInterceptor *interceptor) { m_dataInterceptor = interceptor; }
    DataStreamInterceptor *dataInterceptor() const { return m_dataInterceptor; }

    // Milliseconds between idle checks; 0 (the default): no idle checks.
    void setHeartbeatInterval(const int &ms) { m_heartbeatInterval = ms; }
    int heartbeatInterval() const { return m_heartbeatInterval; }
    // The idle timeout is fixed for the program; tests shorten it.
    void setIdleTimeout(int ms) { m_idleTimeout = ms; }
    int idleTimeout() const { return m_idleTimeout; }

    // Per client: bytes waiting in its socket past which writes to it are
    // dropped whole (see TCPConn).
    void setMaxPendingWriteBytes(qint64 bytes) { m_maxPendingWriteBytes = bytes; }
    qint64 maxPendingWriteBytes() const { return m_maxPendingWriteBytes; }
    // Per client: how long a close waits for it to take its pending bytes
    // and end its side (ms).
    void setCloseTimeout(int ms) { m_closeTimeout = ms; }
    int closeTimeout() const { return m_closeTimeout; }

    // The thread a stream is broadcast in, other than the server's: what is
    // broadcast there goes to the clients from there (see above), unless
    // the server has a server interceptor, which sees every broadcast. Null
    // (the default): none.
    void setStreamThread(QThread *thread) { m_streamThread = thread; }
    QThread *streamThread() const { return m_streamThread; }

    // Clients served at once, at most; a newcomer past it takes the place
    // of the client heard from longest ago, when one is not working, or
    // waits (see above). 0 (the default): no bound.
    void setMaxConnections(int clients) { m_maxConnections = clients; }
    int maxConnections() const { return m_maxConnections; }
    // A client that sent a message within this long keeps its place
    // whatever newcomers do (ms): longer than the slowest steady sender the
    // server serves sends (a ground station's HEARTBEAT comes every second,
    // a slow observer's every 10 s). Tests shorten it.
    static constexpr int DefaultPlaceHeldFor = 15000;
    void setPlaceHeldFor(int ms) { m_placeHeldFor = ms; }
    int placeHeldFor() const { return m_placeHeldFor; }

    // Per client: messages handed on (messageReceived) per second at most
    // (a tenth of them at once); the rest waits. 0 (the default): no bound.
    void setMaxReceivedPerSecond(int messages) { m_maxReceivedPerSecond = messages; }
    int maxReceivedPerSecond() const { return m_maxReceivedPerSecond; }
    // All clients together, the same way; 0 (the default): no bound.
    void setMaxReceivedPerSecondInAll(int messages) { m_maxReceivedPerSecondInAll = messages; }
    int maxReceivedPerSecondInAll() const { return m_maxReceivedPerSecondInAll; }

    // What a client that left may still have go on after it: this many
    // seconds of its share (of the share for all, for all such clients
    // together), sent within three times as long (see ReceiveShares).
    void setDepartedSeconds(int seconds) { m_departedSeconds = seconds; }
    int departedSeconds() const { return m_departedSeconds; }

    // The client served first from the budget for all and never closed to
    // make room; asked in the server's thread. None by default.
    using PreferredClient = std::function<bool(TCPConn *)>;
    void setPreferredClient(PreferredClient preferred) { m_preferredClient = std::move(preferred); }
    const PreferredClient &preferredClient() const { return m_preferredClient; }

    // Whom a client's message speaks for (for MAVLink: its system and
    // component), 0 to 65535, or -1 for nobody: what a client that left
    // still holds of a sender's goes on before what that sender sends
    // through a client that connected after it left (see ReceiveShares).
    // Asked in the server's thread. None by default.
    using SenderOf = std::function<int(const QVariant &message)>;
    void setSenderOf(SenderOf senderOf) { m_senderOf = std::move(senderOf); }
    const SenderOf &senderOf() const { return m_senderOf; }

    // Why what clients send cannot go on now (the device's cloud session
    // ended, say); empty while it can. Asked in the server's thread before
    // messages are handed on: while it says why, nothing is, and what
    // clients send is dropped and counted (see ReceiveShares). None (the
    // default): it always can.
    using NoWayOn = std::function<QString()>;
    void setNoWayOn(NoWayOn noWayOn) { m_noWayOn = std::move(noWayOn); }
    const NoWayOn &noWayOn() const { return m_noWayOn; }

signals:
    void addressChanged(QHostAddress address);
    void portChanged(quint16 port);
    void socketFilterChanged(SocketFilter *socketFilter);

public slots:
    void setAddress(QHostAddress address);
    void setPort(quint16 port);
    // Does not delete a filter it replaces.
    void setSocketFilter(SocketFilter *socketFilter);

private:
    QHostAddress m_address;
    quint16 m_port = 0;
    SocketFilter *m_socketFilter = nullptr;
    ServerInterceptorFactory m_serverInterceptorFactory;
    ConnectionInterceptorFactory m_connectionInterceptorFactory;
    DataStreamInterceptor *m_dataInterceptor = nullptr;
    int m_heartbeatInterval = 0;
    int m_idleTimeout = DefaultIdleTimeout;
    qint64 m_maxPendingWriteBytes;
    int m_closeTimeout;
    QThread *m_streamThread = nullptr;
    int m_maxConnections = 0;
    int m_placeHeldFor = DefaultPlaceHeldFor;
    int m_maxReceivedPerSecond = 0;
    int m_maxReceivedPerSecondInAll = 0;
    int m_departedSeconds;
    PreferredClient m_preferredClient;
    SenderOf m_senderOf;
    NoWayOn m_noWayOn;
};

class TCPServer : public QTcpServer
{
    Q_OBJECT
public:
    // Takes the configuration and moves itself onto a pool thread.
    explicit TCPServer(TCPServerConfiguration *configuration, QObject *parent = nullptr);
    // Schedules the configuration for deletion; leaves the connections
    // alone (their disconnection reports are lost).
    ~TCPServer() override;

    TCPServerConfiguration *configuration() const { return m_configuration; }

    // How a client is reported: an IPv4-mapped IPv6 address (an IPv4
    // client of a dual-stack server) as its IPv4 text.
    static QString peerAddressText(const QHostAddress &peer);

    // Any thread; each runs queued in the server's thread (broadcasts in
    // batches, in the order each thread made them; those of the stream
    // thread from there, see above).
    void start();
    void broadcastMessage(QByteArray message);
    // Several, in order, with at most one wake-up of the server's thread.
    void broadcastMessages(const QVector<QByteArray> &messages);
    // Broadcasts made in the server's own thread wait for the end of the
    // thread's pass up to this many bytes; past them they go at once.
    static constexpr int MaxGatheredBytes = 64 * 1024;
    void requestForceClose(TCPConn *connection);
    // Stops listening and closes every client; reported by closed() once
    // the clients have ended (each read to its end, see TCPConn).
    void requestClose();

signals:
    void listenStart();
    void listenError(QAbstractSocket::SocketError error, QString errorString);
    void closed();
    void connectionAdded(TCPConn *s, QString remoteAddr, quint16 remotePort);
    void connectionRemoved(TCPConn *s);
    // The client is leaving: its place is free and, to whoever gives roles,
    // it is gone. One that closed or half-closed is still read to its end,
    // what it sent judged and going on after it; one the server closes is
    // read to its end as it closes, what it sent dropped and counted.
    // connectionRemoved() follows once its connection has ended.
    void connectionDeparted(TCPConn *s);
    void messageReceived(TCPConn *s, QVariant message);
    void connectionBytesWritten(TCPConn *s, qint64 written);

    void __broadcastMessage(QByteArray message);
    void __close();
    void __start();
    void __requestForceClose(TCPConn *c);

public slots:
    void run();
    void onNewConnection();
    void onConnDataReceived(QVariant message);
    void onConnDisconnect();
    void onBroadcastMessage(QByteArray message);
    void onAcceptError(QAbstractSocket::SocketError e);
    void onClosed();
    void onWriteInterceptorWrite(QVariant message);
    void onRequestForceClose(TCPConn *c);
    void onHeartbeatChecker();
    void onConnBytesWritten(qint64 written);

protected:
    virtual void handleIncomingSocket(QTcpSocket *socket);
    virtual bool acceptsSocket(QTcpSocket *socket);
    virtual void rejectSocket(QTcpSocket *socket);
    virtual void acceptSocket(QTcpSocket *socket);

private:
    void writeToConnections(const QByteArray &bytes);
    // What the server interceptor passed on of a broadcast.
    void passBroadcast(const QByteArray &bytes);
    // Hands a message that passed the data interceptor to its connection.
    void deliver(TCPConn *conn, const QVariant &message);
    // What deliver() gathered, to the connections' thread in one call.
    void handOver();
    // The broadcasts queued by other threads.
    void sendBroadcasts();
    // Those made in this thread, at the end of its pass.
    void sendGathered();
    void send(const QVector<QByteArray> &messages);
    // The runs of the stream thread handed to this one (more clients than
    // it writes to itself).
    void sendStreamRuns();

    // A client's message that passed the interceptors, on as the clients'
    // shares allow (ReceiveShares).
    void forward(TCPConn *conn, const QVariant &message);
    bool preferred(TCPConn *conn) const;
    // Whether the client may give its place to a newcomer (it is not
    // working, see above).
    bool mayGiveItsPlace(TCPConn *conn, qint64 now) const;
    // Whether a newcomer can be served: a place is free or may be made.
    bool hasRoom() const;
    // A full server closes one client for the newcomer from `address`;
    // false when none may go.
    bool makeRoom(const QHostAddress &address);
    // A place may be free again: newcomers waiting in the queue are looked at.
    void roomMade();
    // Newcomers were left in the listen queue: said once, and looked at
    // again when the first working client's time is up.
    void onNoRoom();
    // The client sends nothing more (it said so, or the system did): its
    // place is free, it is read to its end.
    void onSendingEnded(TCPConn *conn);
    // Closes a client the server gives up (what waits of it is dropped).
    void closeClient(TCPConn *conn);
    // Watches the client's socket for its end, whatever its reading does.
    void watchEnd(TCPConn *conn);
    // closed(), once the clients the close closed have ended.
    void sayClosed();
    // The ends the system knows of by now, taken in at once: a client that
    // closed and came back is gone before its new connection is looked at.
    void noticeEnds();
    // What the system holds of the clients from `address` that were heard
    // from, taken into their buffers: the end of one of them that closed
    // while the server was held up may wait behind it (see
    // TCPConn::takeInWaiting()).
    void takeInFrom(const QHostAddress &address);

    bool m_listening = false;
    // Closed, closed() not said yet: clients closing still read out.
    bool m_closedPending = false;
    // Takes the clients while the server listens (Qt's own accepting stops
    // for good after a shortage of descriptors, or spins).
    tcpio::AcceptLoop *m_accepting = nullptr;
    QSet<TCPConn *> m_connections;
    // Clients whose sending ended, read to their end; no place is theirs.
    QSet<TCPConn *> m_departing;
    // Clients that left, reported removed, whose messages still go on
    // (ReceiveShares); deleted when the last has gone.
    QSet<TCPConn *> m_leftBehind;
    // Clients asked to close (the server closing, or to make room), until
    // their disconnection is in.
    QSet<TCPConn *> m_closing;
    // The clients' sockets watched for their end, by token.
    tcpio::HangupWatch *m_ends = nullptr;
    QHash<quint64, TCPConn *> m_watched;
    QHash<TCPConn *, quint64> m_watchTokens;
    quint64 m_nextWatchToken = 1;
    // Newcomers left in the listen queue: said at the first, counted until
    // none was left there for the episode's quiet time.
    tcpio::EpisodeCount m_noRoom;
    QTimer *m_noRoomEnd = nullptr;
    // Fires when the first working client's time is up.
    QTimer *m_roomCheck = nullptr;
    TCPServerConfiguration *m_configuration = nullptr;
    DataStreamInterceptor *m_serverInterceptor = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    BatchQueue<QByteArray> m_broadcasts;
    // Broadcasts made in this thread, until the end of its pass.
    QVector<QByteArray> m_gatheredHere;
    tcpio::PassBatcher *m_gatherPass = nullptr;
    // While a batch of broadcasts goes through the server interceptor: what
    // it passes on, sent on as one message.
    bool m_batching = false;
    QVector<QByteArray> m_batch;
    // While a message goes to the connections: what each gets of it, handed
    // over together (one wake-up of their thread).
    bool m_gathering = false;
    QHash<TCPConn *, QVector<QVariant>> m_gathered;
    // With a stream thread: the clients as that thread writes to them.
    StreamFanOut *m_fanOut = nullptr;
    BatchQueue<QVector<QByteArray>> m_streamRuns;

    // Made when the server starts, with the configuration's shares.
    ReceiveShares *m_shares = nullptr;
    // Clients closed to make room: said at the first, counted until none
    // was closed for the episode's quiet time.
    tcpio::EpisodeCount m_makingRoom;
    QTimer *m_makingRoomEnd = nullptr;
};
