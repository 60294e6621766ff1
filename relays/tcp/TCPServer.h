#pragma once
// The TCP server of a TCP link: it listens on a pool thread of its own
// (picked from the pool when it is made) and wraps every accepted client in
// a TCPConn that stays in that thread. A broadcast wakes that one thread,
// which takes it through the interceptors and writes it to every client in
// the same pass; no client waits for another (their sockets never block).
// Messages are QVariant
// values (usually a QByteArray); on their way they pass through data stream
// interceptors:
//
//   client --> TCPConn: connection interceptor (Read) --> server: data interceptor (Read)
//          --> messageReceived(conn, message)
//   broadcastMessage(bytes) --> server interceptor (Broadcast|Write), each message
//          --> for each client: data interceptor (Write) --> TCPConn: connection interceptor (Write) -->
//          client
//
// Broadcasts are sent in batches: what the server interceptor passes on of
// the broadcasts made since the last batch goes on as one message (the
// bytes one after the other), so the per-client steps run once per batch.
// Interceptors after the server's therefore see a batch's bytes together;
// a client that does not read loses a batch whole (see TCPConn).
//
// The link that owns the server talks to it from the GUI thread; every
// operation below only emits an internal signal, so the work runs queued in
// the server's thread and the results come back as signals.
//
// A failed or closed server is not started again: the link makes a new one.
#include "BatchQueue.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QVariant>
#include <QVector>

#include <chrono>
#include <functional>

class DataStreamInterceptor;
class QTcpSocket;
class QTimer;
class PreciseTimer;
class TCPConn;
class TCPServer;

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
    // Per client: how long a close waits for it to take its pending bytes (ms).
    void setCloseTimeout(int ms) { m_closeTimeout = ms; }
    int closeTimeout() const { return m_closeTimeout; }

    // The longest a broadcast is held to go with others; 0 (the default):
    // each as it comes. A broadcast that finds the server's thread idle goes
    // at once; only while they come faster than the thread is woken for
    // each are they gathered, for up to the window, so that under a dense
    // stream the thread and each socket wake about once per window instead
    // of once per message (see BatchQueue).
    void setWriteCoalescing(std::chrono::microseconds window) { m_writeCoalescing = window; }
    std::chrono::microseconds writeCoalescing() const { return m_writeCoalescing; }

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
    std::chrono::microseconds m_writeCoalescing{0};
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
    // batches, in the order they were made).
    void start();
    void broadcastMessage(QByteArray message);
    // Several, in order, with at most one wake-up of the server's thread.
    void broadcastMessages(const QVector<QByteArray> &messages);
    void requestForceClose(TCPConn *connection);
    // Closes every client and stops listening; reported by closed().
    void requestClose();

signals:
    void listenStart();
    void listenError(QAbstractSocket::SocketError error, QString errorString);
    void closed();
    void connectionAdded(TCPConn *s, QString remoteAddr, quint16 remotePort);
    void connectionRemoved(TCPConn *s);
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
    void sendBroadcasts();

    bool m_listening = false;
    QSet<TCPConn *> m_connections;
    // Clients asked to close by onClosed(), until their disconnection is in.
    QSet<TCPConn *> m_closing;
    TCPServerConfiguration *m_configuration = nullptr;
    DataStreamInterceptor *m_serverInterceptor = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    BatchQueue<QByteArray> m_broadcasts;
    // Runs from a take that opened a gathering window to the window's end,
    // for what came within it.
    PreciseTimer *m_coalescingTimer = nullptr;
    // While a batch of broadcasts goes through the server interceptor: what
    // it passes on, sent on as one message.
    bool m_batching = false;
    QVector<QByteArray> m_batch;
    // While a message goes to the connections: what each gets of it, handed
    // over together (one wake-up of their thread).
    bool m_gathering = false;
    QHash<TCPConn *, QVector<QVariant>> m_gathered;
};
