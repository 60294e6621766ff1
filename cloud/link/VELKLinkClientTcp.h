#pragma once

#include "VELKLinkClient.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QHostInfo>
#include <QString>
#include <atomic>

class QTcpSocket;
class QTimer;
class VELKLinkMessageFactoryTcp;

// The TCP link with the cloud service, in a thread of its own: host lookup,
// connect, key exchange, heartbeat, offline verdict, reconnection with a
// growing back-off, automatic token sign-in after a reconnection, and the
// tokens of the last sign-in for the UDP link.
//
//   Idle -> Connecting -> Ready --key exchange--> Exchanged
//     ^                    |                         |
//     |                    +--------+----------------+  disconnect, refused or
//     |                             v                   failed exchange, three
//     +------ retry timer ---- TransientFailure          missed heartbeats
//
// Shutdown is final: it closes the socket and cancels any scheduled retry.
// Only the facade creates the client; it lives until the process ends.
class VELKCLOUD_EXPORT VELKLinkClientTcp : public VELKLinkClient
{
    Q_OBJECT
    Q_PROPERTY(int connectivityState READ connectivityState WRITE setConnectivityState NOTIFY
                   connectivityStateChanged)
public:
    enum ConnectivityState
    {
        Idle = 0,
        Connecting = 1,
        Ready = 2,            // socket connected, key exchange under way
        Exchanged = 3,        // keys agreed: the only usable state
        TransientFailure = 4, // a reconnection is scheduled
        Shutdown = 5
    };
    Q_ENUM(ConnectivityState)

    int connectivityState() const { return state.load(); }

    // Seals a plain frame and writes it; dropped silently unless the state is
    // Ready or Exchanged. Runs in the link thread (the facade's queued
    // sendTcpMessage). A sign-out (0x0095) turns automatic sign-in off.
    void sendMessage(QByteArray frame);
    // Asks the server for a new exToken (0x009B); the answer comes back as
    // exTokenChanged(). Reached from the UDP client's updateExtokenRequest().
    // A request the link cannot write now is logged as a warning (the UDP
    // link asks again at its deadline).
    void updateExtoken();

signals:
    void messageReceived(QByteArray array);
    void messageWritten(QByteArray array);
    void udpClientLogin(QByteArray auToken, QByteArray exToken);
    void keyExchangedSuccessfully();
    void auTokenChanged(QByteArray token);
    void exTokenChanged(QByteArray token);
    void connectivityStateChanged(int connectivityState);

private slots:
    void lookedUp(QHostInfo hostInfo);
    void stop();
    void shutdown();

public slots:
    void setConnectivityState(int connectivityState);

protected slots:
    void onConnectivityStateChanged(int connectivityState);
    void onRetryConnect();

protected:
    void run() override;
    void releaseThreadObjects() override;

    bool connected() const;
    bool readable() const;
    bool writable() const;
    bool connecting() const;

private:
    friend class VELKCloud;
    friend class VELKLinkClientTestAccess;

    VELKLinkClientTcp();
    ~VELKLinkClientTcp() override;

    void resetSocket();
    void onDisconnected();
    void connectToHost();
    void startKeyExchange();
    void keyExchangeTimeout();
    void abandonKeyExchange();
    void release();
    void readBytes();
    void messageCooked(QByteArray frame);
    void handleKeyExchangeAnswer(const QByteArray &frame);
    void handleSignInReply(const QByteArray &frame);
    void sendHeartbeat();
    // sendMessage's work: whether the sealed frame went to the socket.
    bool writeFrame(const QByteArray &frame);

    QTimer *heartbeatTimer = nullptr;
    QTcpSocket *socket = nullptr;
    VELKLinkMessageFactoryTcp *factory = nullptr;
    bool lookupPending = false;
    bool signInAgain = false;
    quint16 port = 0;
    QString serverAddress;
    QByteArray auToken;
    QByteArray exToken;
    std::atomic<int> state{Idle};
    int retryCount = 0;
    QTimer *retryTimer = nullptr;
    QTimer *readTimer = nullptr;

    // A key exchange was sent on this connection and awaits its answer;
    // answers at any other time are ignored.
    bool exchangePending = false;
    QTimer *keyExchangeTimer = nullptr;
    // The retry count before the last successful connect: a connection whose
    // exchange fails continues the back-off instead of restarting it.
    int retryCountBeforeConnect = 0;
};
