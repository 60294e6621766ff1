#pragma once
// The RTSP server: listens on a QTcpServer, makes one connection object per
// accepted socket and closes connections whose keep-alive has lapsed.
//
// Threads. The server runs in the thread it lives in: its user moves it
// there (moveToThread) before start(). Each accepted connection is handed to
// the new-session callback, in the server's thread, before anything else
// happens to it; the callback may move it (with its socket) to another
// thread, where the connection then starts and serves its client. Without a
// callback connections stay in the server's thread.
//
//   zdrtsp::RTSPServerOptions options;
//   options.bindAddress = QHostAddress::LocalHost;
//   options.setPort(8554);
//   options.setPath("/live");
//   options.setMediaSourceFactory(factory);
//   options.setTransportFactory(std::make_shared<zdrtsp::QtRTPTransportFactory>());
//   options.newSessionCallback = [pool](zdrtsp::IRTSPSession *s) { s->moveToThread(pool->next()); };
//   auto *server = new zdrtsp::QtRTSPServer;
//   server->configure(options);
//   server->moveToThread(ioThread);
//   server->start(); // started() or errorOccurred(-2020, text) follows
#include "WarningEpisode.h"
#include "mediasource.h"
#include "rtspbudget.h"
#include "rtspsession.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tcpio {
class AcceptLoop;
class HangupWatch;
} // namespace tcpio

namespace zdrtsp {

class QtMediaRTSPConnection;
struct ServerWarnings;

struct RTSPServerOptions
{
    // Refusal code of a failed listen, passed on by errorOccurred.
    static constexpr int ListenError = -2020;

    QHostAddress bindAddress;
    quint16 port = 0;
    std::shared_ptr<IRTPTransportFactory> transportFactory;
    std::shared_ptr<IMediaSourceFactory> mediaSourceFactory;
    int readChunkSize = 0; // bytes per socket read; 0 means 8192
    // Requests whose URL path does not start with it are refused; empty or
    // "/*" accepts every path.
    QString path;
    QByteArray defaultSourceName; // for media source requests without a name
    quint8 sourceFlag = 0;
    std::function<void(IRTSPSession *)> newSessionCallback;
    int aliveCheckInterval = 1000; // ms
    qint64 sessionTimeout = 40000; // ms; announced in SETUP and PLAY replies
    // At most this many RTSP sessions on one connection and on the whole
    // server. A session over UDP holds two sockets: the bounds keep clients
    // from taking the descriptors every other client needs. A player needs
    // one session per track of the stream (one here), so a few per
    // connection are plenty, and a handful of connections cannot hold the
    // server's sessions; a SETUP past the connection's bound is answered
    // 453 (Not Enough Bandwidth): asking again on that connection will not
    // help, unlike after a 503. The server's sessions are no lockout (see
    // RoomChoice): while some are free any address takes them; once all
    // are taken, the addresses holding more than their share (the sessions
    // divided among the addresses holding any, the newcomer's counted; or
    // more than maxSessionsPerPeer) give way, and while any does, only they
    // do. First a session of theirs that plays nothing makes room: one that
    // plays into nothing (its UDP destination answers "port unreachable",
    // its TCP client has taken nothing of what waits for it) once it has
    // for strandedGraceMs; then one set up and never played, or paused,
    // sessionGraceMs after; of the address holding the most, the one left
    // so longest. Then fair room: an address holding fewer than its share
    // takes one of the address holding the most when that one holds more
    // than its share, its least proven first (never played, into nothing,
    // then the one whose client sent no request or receiver report for the
    // longest time). Only while no address holds more than its share does a
    // session that plays nothing make room whatever its address holds. The
    // client of a session taken back is answered 454 (Session Not Found)
    // when it names the session on a connection that holds others; a
    // connection whose last session is taken back is closed with it, once
    // the answers written to it are out, so that its client sees the end
    // at once rather than wait for RTP that never comes. A SETUP for which
    // none can go is answered 503 (Service Unavailable) with Retry-After.
    // A receiver report from a session's client keeps the connection alive
    // as a keep-alive request does.
    int maxSessionsPerConnection = 4;
    int maxSessions = 256;
    int maxSessionsPerPeer = 128;
    qint64 sessionGraceMs = 5000;
    qint64 strandedGraceMs = 5000;
    // At most this many client connections; each costs buffers and a share
    // of a thread, also before it asks for anything. While there is room
    // any address opens as many as it likes. At the bound the sessions'
    // rule makes room (RoomChoice), a connection standing as its best
    // proven session: the addresses holding more than their share of the
    // connections (them divided among the addresses holding any, the
    // newcomer's counted; no fixed share) give way, and while any does,
    // only they do. First one of theirs that plays nothing: its sessions
    // all play into nothing for strandedGraceMs, or it plays none and has
    // sent no request (keep-alives aside) for connectionGraceMs (one that
    // holds no session goes so whatever its address holds). Then fair room:
    // an address holding fewer than its share takes a place of the address
    // holding the most, when that one holds more than its share, whatever
    // its connections play: its least proven goes (no session, none played,
    // all into nothing, then the one whose client sent no request or
    // receiver report and took no byte over TCP for the longest time). So a
    // reader of an address within its share keeps its connection while its
    // ports close a few seconds. When none can go, the newcomer's first
    // request is answered 503 with Retry-After and it is closed (a few at a
    // time: past them it is closed as soon as it is accepted).
    int maxConnections = 512;
    qint64 connectionGraceMs = 2000;
    // A connection that has played nothing for this long, since it was
    // made or since it last played, makes room as an idle one does, however
    // often it asks for something: asking (DESCRIBE, say) is no playing.
    qint64 playlessGraceMs = 10000;
    int retryAfterSeconds = 5; // told with every 503
    // How warnings that clients can repeat at will are summarised (first
    // one logged, the rest counted per episode).
    tcpio::WarningEpisode::Timing warningTiming;
    // Bytes waiting in this process to be written to all the clients
    // together (answers and RTP that clients read slower than they are
    // sent). Past it, a client with more than unsentShare waiting gets no
    // more RTP and its requests are not read until it has taken its bytes:
    // the clients that keep up are not held back by those that do not.
    qint64 maxUnsentBytes = 32 * 1024 * 1024;
    qint64 unsentShare = 128 * 1024;

    void setPort(quint16 p) { port = p; }
    void setPath(const QString &p) { path = p; }
    void setTransportFactory(std::shared_ptr<IRTPTransportFactory> f) { transportFactory = std::move(f); }
    void setMediaSourceFactory(std::shared_ptr<IMediaSourceFactory> f) { mediaSourceFactory = std::move(f); }
};

class IRTSPServer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void started();
    void stopped();
    void errorOccurred(int ecode, const QString &errmsg);

    // Before start(). Each connection takes a copy of the options when it is
    // made, so a later call changes what new connections see.
    virtual void configure(const RTSPServerOptions &options) = 0;
    virtual const RTSPServerOptions *options() const = 0;

public slots:
    // Both return at once; the work happens in the server's thread.
    virtual bool start() = 0;
    virtual bool stop() = 0;
};

class QtRTSPServer : public IRTSPServer
{
    Q_OBJECT
public:
    explicit QtRTSPServer(QObject *parent = nullptr);
    ~QtRTSPServer() override;

    void configure(const RTSPServerOptions &options) override;
    const RTSPServerOptions *options() const override { return &m_options; }
    bool start() override;
    bool stop() override;

    // The listening address and port (the port the system chose for port
    // 0); null and 0 while stopped. Server thread only.
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int connectionCount() const { return m_connections.size(); }
    // What its connections share: sessions and unsent bytes (any thread).
    const std::shared_ptr<ServerBudget> &budget() const { return m_budget; }
    // The warnings its connections summarise together (any thread).
    const std::shared_ptr<ServerWarnings> &warnings() const { return m_warnings; }
    // Why the last listen failed (QTcpServer::serverError()), for users
    // that report a socket error; UnknownSocketError before any failure.
    // Server thread only.
    QAbstractSocket::SocketError listenError() const { return m_listenError; }

signals:
    void __start();
    void __stop();

private slots:
    void onStart();
    void onStop();
    void onCheckConnectionAlive();
    void onAcceptError();

private:
    // Connections answering 503 to their first request at one time; past
    // them a newcomer to a full server is closed as soon as it is accepted.
    static constexpr int MaxRefusing = 32;

    struct Living
    {
        QHostAddress peer;
        quint64 token = 0;      // in the hang-up watch
        bool holdsPlace = true; // counted among the connections (not one refused, not one leaving)
        bool refusing = false;  // answers 503 and goes
    };

    void onNewConnection(QTcpSocket *socket);
    void onConnectionClosed(QtMediaRTSPConnection *connection);
    void onConnectionHeartbeat(QtMediaRTSPConnection *connection);
    void onHungUp(quint64 token);
    using Place = RoomChoice<QtMediaRTSPConnection *>::Choice;
    // The connection to close for a newcomer at `peer` on a full server,
    // and why; none when none may go.
    std::optional<Place> placeFor(const QHostAddress &peer) const;
    // No longer counted among the connections: gives its place back.
    void dropPlace(QtMediaRTSPConnection *connection, Living &living);

    QTimer *m_aliveTimer = nullptr;
    QTcpServer *m_server = nullptr;
    tcpio::AcceptLoop *m_accepting = nullptr; // takes the clients while it listens
    tcpio::HangupWatch *m_hangups = nullptr;  // sees a client go also while its requests wait
    QList<QtMediaRTSPConnection *> m_connections;
    // Every connection made and not yet closed, also those that stop()
    // dropped from the list: the server deletes each one exactly once.
    QHash<QtMediaRTSPConnection *, Living> m_living;
    QHash<quint64, QtMediaRTSPConnection *> m_byToken;
    quint64 m_nextToken = 0;
    int m_placesTaken = 0;                      // of m_living, those that hold a place
    QHash<QHostAddress, int> m_peerConnections; // places taken by each address
    int m_refusing = 0;                         // of m_living, those answering 503
    RTSPServerOptions m_options;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
    std::shared_ptr<ServerBudget> m_budget;
    std::shared_ptr<ServerWarnings> m_warnings;
};

} // namespace zdrtsp
