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
    void send(quint16 messageId, const QByteArray &body = QByteArray());

    TokenSource _token;
    QTcpSocket _socket;
    QByteArray _received;
    QTimer _socketCheck;
    quint16 _serial = 0;
    VELKLinkMessageFactoryTcp _factory;
};

class VELKLinkClientUdp : public VELKLinkClient
{
    Q_OBJECT
public:
    explicit VELKLinkClientUdp(QObject *parent = nullptr);
    VELKLinkMessageFactoryUdp *factory() { return &_factory; }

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
    quint16 _serial = 0;
    VELKLinkMessageFactoryUdp _factory;
};

} // namespace legacy
