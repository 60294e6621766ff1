#include "LegacyLinkClient.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcTcp, "Link.Client.Tcp")
Q_LOGGING_CATEGORY(lcUdp, "Link.Client.Udp")

// A field of a request body: its length (16 bits) and bytes.
QByteArray field(const QByteArray &bytes)
{
    const quint16 size = quint16(qMin(bytes.size(), 0xFFFF));
    QByteArray out;
    out.append(char(size >> 8)).append(char(size & 0xFF)).append(bytes.left(size));
    return out;
}
} // namespace

VELKLinkClient::VELKLinkClient(QObject *parent) : QObject(parent) {}

void VELKLinkClient::serverIsOnline() {}

// ---- TCP ------------------------------------------------------------------------------------------

VELKLinkClientTcpV1::VELKLinkClientTcpV1(TokenSource token, QObject *parent)
    : VELKLinkClient(parent), _token(std::move(token))
{
    _socketCheck.setInterval(SocketCheckIntervalMs);
    connect(&_socketCheck, &QTimer::timeout, this, &VELKLinkClientTcpV1::checkTcpSocketState);
    connect(&_socket, &QTcpSocket::readyRead, this, &VELKLinkClientTcpV1::receiveMessage);
    connect(&_socket, &QTcpSocket::disconnected, this, &VELKLinkClientTcpV1::afterDisconnect);
    connect(&_factory, &VELKLinkMessageFactory::loginSuccessfully, this,
            &VELKLinkClientTcpV1::afterLoginSuccessfully);
    connect(&_factory, &VELKLinkMessageFactoryTcp::needToSendMessage, this,
            &VELKLinkClientTcpV1::sendMessage);
}

void VELKLinkClientTcpV1::send(quint16 messageId, const QByteArray &body)
{
    v1::VELKLinkMessage message(v1::VELKLinkMessage::TcpStartWord, messageId, body);
    message.serial = _serial++;
    _socket.write(message.toBytes());
}

void VELKLinkClientTcpV1::sendMessage(ushort messageID)
{
    send(messageID);
}

void VELKLinkClientTcpV1::login(QString account, QString password, VELKLinkGlobal::LinkEnumLoginType type,
                                uint verificationCode)
{
    if (account.isEmpty() || password.isEmpty()) {
        send(VELKLinkMessageFactoryTcp::TokenLoginRequest, field(_token ? _token() : QByteArray()));
        return;
    }
    qCInfo(lcTcp) << "Tcp logining...";
    send(VELKLinkMessageFactoryTcp::LoginRequest, field(account.toUtf8()) + field(password.toUtf8()) +
                                                      QByteArray(1, char(type)) +
                                                      QByteArray::number(verificationCode));
}

void VELKLinkClientTcpV1::restartClient()
{
    _socket.abort();
    QHostInfo::lookupHost(VELKLinkEditionControl::serverHost(), this, &VELKLinkClientTcpV1::lookedUp);
}

void VELKLinkClientTcpV1::stopClient()
{
    _socketCheck.stop();
    _socket.abort();
}

void VELKLinkClientTcpV1::renameDevice(QString cid, QString name)
{
    send(VELKLinkMessageFactoryTcp::RenameDeviceRequest, field(cid.toUtf8()) + field(name.toUtf8()));
}

void VELKLinkClientTcpV1::changeVideoQuality(QString cid, VELKLinkGlobal::LinkEnumVideoQuality quality)
{
    send(VELKLinkMessageFactoryTcp::ChangeVideoQualityRequest,
         field(cid.toUtf8()) + QByteArray(1, char(quality)));
}

void VELKLinkClientTcpV1::checkTcpSocketState()
{
    if (_socket.state() != QAbstractSocket::ConnectedState) {
        _socketCheck.stop();
        emit needToReconnect();
    }
}

void VELKLinkClientTcpV1::lookedUp(QHostInfo hostInfo)
{
    if (hostInfo.addresses().isEmpty()) {
        qCWarning(lcTcp).noquote() << "Connecting to server failed:" << hostInfo.errorString();
        emit succeed2ConnectServer(false);
        return;
    }
    _socket.connectToHost(hostInfo.addresses().constFirst(), VELKLinkEditionControl::serverPort());
    const bool connected = _socket.waitForConnected(ConnectTimeoutMs);
    if (connected) {
        qCInfo(lcTcp) << "Connecting to server successfully!";
    } else {
        qCWarning(lcTcp).noquote() << "Connecting to server failed:" << _socket.errorString();
    }
    emit succeed2ConnectServer(connected);
}

void VELKLinkClientTcpV1::afterDisconnect()
{
    _socketCheck.stop();
    emit serverIsOffline();
}

void VELKLinkClientTcpV1::receiveMessage()
{
    _received.append(_socket.readAll());
    v1::VELKLinkMessage message;
    int frames = 0;
    QString error;
    for (;;) {
        const auto result = v1::VELKLinkMessage::takeFrame(_received, message, &error);
        if (result == v1::VELKLinkMessage::NeedMore) {
            break;
        }
        if (result == v1::VELKLinkMessage::Bad) {
            qCWarning(lcTcp).noquote() << error;
            break;
        }
        if (++frames == 2) {
            qCDebug(lcTcp) << "Sticky-Packet-Processing takes effect";
        }
        _factory.dispatch(message);
    }
}

void VELKLinkClientTcpV1::afterLoginSuccessfully()
{
    send(VELKLinkMessageFactoryTcp::AfterLoginRequest);
    _socketCheck.start();
}

// ---- UDP ------------------------------------------------------------------------------------------

VELKLinkClientUdp::VELKLinkClientUdp(QObject *parent) : VELKLinkClient(parent)
{
    connect(&_socket, &QUdpSocket::readyRead, this, &VELKLinkClientUdp::receiveMessage);
    connect(&_factory, &VELKLinkMessageFactory::serverIsOnline, this, &VELKLinkClient::serverIsOnline);
    connect(&_factory, &VELKLinkMessageFactory::loginSuccessfully, this,
            [] { qCInfo(lcUdp) << "Udp login successfully!"; });
}

void VELKLinkClientUdp::send(quint16 messageId, const QByteArray &body)
{
    v1::VELKLinkMessage message(v1::VELKLinkMessage::UdpStartWord, messageId, body);
    message.serial = _serial++;
    _socket.writeDatagram(message.toBytes(), _server, VELKLinkEditionControl::serverPort());
}

void VELKLinkClientUdp::sendMessage(ushort messageID)
{
    send(messageID);
}

void VELKLinkClientUdp::login(QByteArray exToken, QByteArray auToken)
{
    _exToken = exToken;
    _auToken = auToken;
    restartClient();
}

void VELKLinkClientUdp::loginActually()
{
    send(VELKLinkMessageFactoryTcp::TokenLoginRequest, field(_exToken) + field(_auToken));
}

void VELKLinkClientUdp::restartClient()
{
    QHostInfo::lookupHost(VELKLinkEditionControl::serverHost(), this, &VELKLinkClientUdp::lookedUp);
}

void VELKLinkClientUdp::sendMAVLinkMsg(QByteArray cid, QByteArray data)
{
    // The first-generation data message went with the earlier server;
    // what is left is the size rule it kept.
    Q_UNUSED(cid)
    VELKLinkMessageFactoryUdp::mavlinkPayloadAccepted(data.size());
}

void VELKLinkClientUdp::stopClient()
{
    _socket.abort();
}

void VELKLinkClientUdp::lookedUp(QHostInfo hostInfo)
{
    if (hostInfo.addresses().isEmpty()) {
        emit needToReconnect();
        return;
    }
    _server = hostInfo.addresses().constFirst();
    loginActually();
}

void VELKLinkClientUdp::afterDisconnect()
{
    emit serverIsOffline();
}

void VELKLinkClientUdp::receiveMessage()
{
    while (_socket.hasPendingDatagrams()) {
        QByteArray datagram = _socket.receiveDatagram().data();
        v1::VELKLinkMessage message;
        QString error;
        if (v1::VELKLinkMessage::takeFrame(datagram, message, &error) == v1::VELKLinkMessage::Frame) {
            _factory.dispatch(message);
        } else if (!error.isEmpty()) {
            qCWarning(lcUdp).noquote() << error;
        }
    }
}

} // namespace legacy
