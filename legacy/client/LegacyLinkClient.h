#pragma once

#include "LegacyLinkGlobal.h"
#include "LegacyLinkMessageFactory.h"

#include <QByteArray>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <optional>

namespace legacy {

class VELKLinkClient : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkClient(QObject *parent = nullptr);

signals:
    void serverIsOffline();

public slots:
    void serverIsOnline();
};

// The first-generation TCP client. Nothing constructs it: the cloud library
// is the program's only client.
//
//   connect --> key exchange 0x0010 / 0x8010 --> login 0x0092, or 0x0093
//   with the kept token --> 0x8092 success --> device list 0x00B2, and the
//   socket checked every 1000 ms; the tokens go on to the UDP client
//   (pleaseUdpLogin).
//
// Each connection has keys of its own: they are forgotten when it goes
// (disconnected, restarted, stopped), and nothing protected leaves before
// its exchange is done. A login asked for before that (for instance on
// succeed2ConnectServer(true), which follows the exchange's request) waits
// for the exchange and goes right after it; the last one asked for counts.
class VELKLinkClientTcpV1 : public VELKLinkClient
{
    Q_OBJECT
public:
    // The sign-in token of the last sign-in, for an automatic sign-in.
    using TokenSource = std::function<QByteArray()>;
    static constexpr int ConnectTimeoutMs = 10000;
    static constexpr int SocketCheckIntervalMs = 1000;

    explicit VELKLinkClientTcpV1(TokenSource token = nullptr, QObject *parent = nullptr);
    VELKLinkMessageFactoryTcp *factory() { return &_factory; }
    bool socketCheckActive() const { return _socketCheck.isActive(); }
    int socketCheckInterval() const { return _socketCheck.interval(); }

signals:
    void needToReconnect();
    void succeed2ConnectServer(bool flag);

public slots:
    void sendMessage(ushort messageID);
    void login(QString account, QString password, legacy::VELKLinkGlobal::LinkEnumLoginType type,
               uint verificationCode);
    void restartClient();
    void stopClient();
    void renameDevice(QString cid, QString name);
    void changeVideoQuality(QString cid, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    void checkTcpSocketState();
    void lookedUp(QHostInfo hostInfo);
    void afterDisconnect();
    void receiveMessage();
    void afterLoginSuccessfully();

private:
    struct Request
    {
        quint16 messageId;
        QByteArray body;
    };
    void send(quint16 messageId, const QByteArray &body = QByteArray());
    void startKeyExchange();
    // The connection is gone: its keys and a login waiting for them too.
    void forgetConnection();
    void afterKeyExchange();

    TokenSource _token;
    std::optional<Request> _pendingLogin;
    QTcpSocket _socket;
    QByteArray _received;
    QTimer _socketCheck;
    quint16 _serial = 0;
    VELKLinkMessageFactoryTcp _factory;
};

// The first-generation UDP client: after the TCP login hands over the
// tokens, its own key exchange (which is its heartbeat too), then the UDP
// login 0x0093.
class VELKLinkClientUdp : public VELKLinkClient
{
    Q_OBJECT
public:
    explicit VELKLinkClientUdp(QObject *parent = nullptr);
    VELKLinkMessageFactoryUdp *factory() { return &_factory; }
    bool signedIn() const { return _signedIn; }

signals:
    void needToReconnect();

public slots:
    void sendMessage(ushort messageID);
    void login(QByteArray exToken, QByteArray auToken);
    void loginActually();
    void restartClient();
    void sendMAVLinkMsg(QByteArray cid, QByteArray data);
    void stopClient();
    void lookedUp(QHostInfo hostInfo);
    void afterDisconnect();
    void receiveMessage();

private:
    void send(quint16 messageId, const QByteArray &body = QByteArray());

    QUdpSocket _socket;
    QHostAddress _server;
    QByteArray _exToken;
    QByteArray _auToken;
    bool _signedIn = false;
    quint16 _serial = 0;
    VELKLinkMessageFactoryUdp _factory;
};

} // namespace legacy
