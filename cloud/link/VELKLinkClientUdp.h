#pragma once

#include "VELKLinkClient.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QHostInfo>
#include <QString>

class QTimer;
class QUdpSocket;
class VELKLinkMessageFactoryUdp;

// The UDP link with the cloud service, in a thread of its own. It starts
// once the TCP link has signed in and handed over the auToken and the
// exToken: key exchange bound to the exToken (UDP 0x0010 / 0x8010), token
// sign-in (UDP 0x0093 / 0x8092), then a heartbeat (UDP 0x0082 / 0x8082).
// A key exchange that times out, is refused or cannot be verified, and
// three missed heartbeats, ask the TCP link for a new exToken
// (updateExtokenRequest); the token that comes back starts a new exchange.
// Each exchange waits 1.5 times longer than the one before, from 1 s up to
// 60 s, until an exchange succeeds.
//
// Only datagrams from the configured server address and port are taken.
class VELKCLOUD_EXPORT VELKLinkClientUdp : public VELKLinkClient
{
    Q_OBJECT
public:
    // Seals a plain frame and sends it as one datagram; dropped silently
    // before the socket is open, and when it cannot be sealed (a protected
    // frame before the first key exchange).
    void sendMessage(QByteArray frame);

signals:
    // Every received frame that parsed, opened, before the client's own handling.
    void messageReceived(QByteArray msg);
    void updateExtokenRequest();
    void loginSuccessfully();

private slots:
    void lookedUp(QHostInfo hostInfo);
    void shutdown();
    void keyExchangeTimeout();

protected:
    void run() override;
    void releaseThreadObjects() override;

private:
    friend class VELKCloud;
    friend class VELKLinkClientTestAccess;

    VELKLinkClientUdp();
    ~VELKLinkClientUdp() override;

    void login(QByteArray auToken, QByteArray exToken);
    void updateExtoken(QByteArray exToken);
    void lookupHost();
    void open();
    void keyExchange();
    void loginActually();
    void messageCooked(QByteArray frame);
    void readBytes();
    void writeBytes(const QByteArray &data);
    void sendHeartbeat();
    void startHeartbeat();
    void stopKeyExchangeTimer();

    QTimer *heartbeatTimer = nullptr;
    QUdpSocket *socket = nullptr;
    QTimer *keyExchangeTimer = nullptr;
    quint16 expectedSerial = 0;
    VELKLinkMessageFactoryUdp *factory = nullptr;
    QByteArray receiveBuffer;
    bool lookupPending = false;
    QString hostAddress;
    quint16 port = 0;
    QByteArray auToken;
    QByteArray exToken;
};
