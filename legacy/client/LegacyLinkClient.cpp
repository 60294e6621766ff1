/*
 * Runs two clients, one over TCP and one over UDP, on the same pattern: look up the server, open
 * the socket, send a key exchange, and log in once the factory reports the keys. Outgoing messages
 * are built by request(), sealed by the client's factory and written to its socket. Incoming bytes
 * are cut into frames and handed to the factory, whose signals drive the next step. The TCP client
 * keeps a login that comes too early as a finished message, while the UDP client keeps the tokens
 * and builds its login when the keys arrive.
 */
#include "LegacyLinkClient.h"

#include "LegacyDeviceId.h"

#include <QLoggingCategory>
#include <QNetworkDatagram>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcTcp, "Link.Client.Tcp")
Q_LOGGING_CATEGORY(lcUdp, "Link.Client.Udp")

// Every message but the key exchange travels protected.
v1::VELKLinkMessage request(quint16 startWord, quint16 messageId, const QByteArray &body, quint16 serial)
{
    v1::VELKLinkMessage message(startWord, messageId, body);
    message.serial = serial;
    // The exchange is what sets up the keys, so it cannot depend on them.
    if (messageId != VELKLinkMessageFactory::KeyExchangeRequest) {
        message.flags = v1::VELKLinkMessage::ProtectedFlag;
    }
    return message;
}
} // namespace

VELKLinkClient::VELKLinkClient(QObject *parent) : QObject(parent) {}

void VELKLinkClient::serverIsOnline() {}

// ---- TCP ------------------------------------------------------------------------------------------

VELKLinkClientTcpV1::VELKLinkClientTcpV1(TokenSource token, QObject *parent)
    : VELKLinkClient(parent), _token(std::move(token))
{
    // Only the interval is set here; the timer starts after a successful login, so a connection
    // that never signs in is not watched by it.
    _socketCheck.setInterval(SocketCheckIntervalMs);
    connect(&_socketCheck, &QTimer::timeout, this, &VELKLinkClientTcpV1::checkTcpSocketState);
    connect(&_socket, &QTcpSocket::readyRead, this, &VELKLinkClientTcpV1::receiveMessage);
    connect(&_socket, &QTcpSocket::disconnected, this, &VELKLinkClientTcpV1::afterDisconnect);
    connect(&_factory, &VELKLinkMessageFactory::loginSuccessfully, this,
            &VELKLinkClientTcpV1::afterLoginSuccessfully);
    connect(&_factory, &VELKLinkMessageFactoryTcp::needToSendMessage, this,
            &VELKLinkClientTcpV1::sendMessage);
    connect(&_factory, &VELKLinkMessageFactory::keyExchangedSuccessfully, this,
            &VELKLinkClientTcpV1::afterKeyExchange);
}

void VELKLinkClientTcpV1::send(quint16 messageId, const QByteArray &body)
{
    // The serial advances even when sealing yields nothing and no bytes are written, so the
    // numbers sent may have gaps. Being 16 bits wide, it goes from 65535 back to 0.
    const QByteArray frame =
        _factory.seal(request(v1::VELKLinkMessage::TcpStartWord, messageId, body, _serial++));
    if (!frame.isEmpty()) {
        _socket.write(frame);
    }
}

void VELKLinkClientTcpV1::startKeyExchange()
{
    send(VELKLinkMessageFactory::KeyExchangeRequest, _factory.keyExchangeRequest());
}

void VELKLinkClientTcpV1::sendMessage(ushort messageID)
{
    // The exchange needs a body made by the factory; other ids asked for this way go out with an
    // empty one.
    if (messageID == VELKLinkMessageFactory::KeyExchangeRequest) {
        startKeyExchange();
    } else {
        send(messageID);
    }
}

void VELKLinkClientTcpV1::login(QString account, QString password, VELKLinkGlobal::LinkEnumLoginType type,
                                uint verificationCode)
{
    const QByteArray key = VELKLinkEditionControl::applicationKey();
    Request request;
    // One missing credential is enough to choose the token login: an account without a password is
    // not sent at all.
    if (account.isEmpty() || password.isEmpty()) {
        // The token source may be unset, as it is by default; that counts the same as an empty
        // token.
        const QByteArray token = _token ? _token() : QByteArray();
        if (token.isEmpty()) {
            qCWarning(lcTcp) << "No sign-in token is kept: no automatic login";
            return;
        }
        request = {VELKLinkMessageFactoryTcp::TokenLoginRequest,
                   VELKLinkMessageFactoryTcp::tokenLoginBody(key, LegacyDeviceId::deviceId(), token)};
    } else {
        qCInfo(lcTcp) << "Tcp logining...";
        request = {VELKLinkMessageFactoryTcp::LoginRequest,
                   VELKLinkMessageFactoryTcp::loginBody(key, type, verificationCode,
                                                        LegacyDeviceId::deviceId(), account, password)};
    }
    // The request is complete before this test, so a waiting login carries the token or
    // credentials as they were when it was asked for, not as they are when the keys arrive.
    if (!_factory.hasSessionKeys()) {
        qCInfo(lcTcp) << "The login waits for the key exchange";
        _pendingLogin = std::move(request);
        return;
    }
    send(request.messageId, request.body);
}

void VELKLinkClientTcpV1::afterKeyExchange()
{
    if (_pendingLogin) {
        // The slot is emptied before sending, so a further key exchange on the same connection
        // does not repeat the login.
        const Request request = *std::exchange(_pendingLogin, std::nullopt);
        send(request.messageId, request.body);
    }
}

void VELKLinkClientTcpV1::forgetConnection()
{
    _factory.clearSessionKeys();
    _pendingLogin.reset();
}

void VELKLinkClientTcpV1::restartClient()
{
    // The check stops first: the lookup below returns at once, and a tick before the new
    // connection stands would find the socket unconnected and ask for yet another reconnect.
    _socketCheck.stop();
    _socket.abort();
    // The start of a frame cut off by the old connection must not be joined to the first bytes of
    // the new one.
    _received.clear();
    forgetConnection();
    QHostInfo::lookupHost(VELKLinkEditionControl::serverHost(), this, &VELKLinkClientTcpV1::lookedUp);
}

void VELKLinkClientTcpV1::stopClient()
{
    // Left running, the check would take this deliberate stop for a lost connection and emit
    // needToReconnect.
    _socketCheck.stop();
    _socket.abort();
    forgetConnection();
}

void VELKLinkClientTcpV1::renameDevice(QString cid, QString name)
{
    send(VELKLinkMessageFactoryTcp::RenameDeviceRequest,
         VELKLinkMessageFactoryTcp::renameDeviceBody(cid, name));
}

void VELKLinkClientTcpV1::changeVideoQuality(QString cid, VELKLinkGlobal::LinkEnumVideoQuality quality)
{
    send(VELKLinkMessageFactoryTcp::ChangeVideoQualityRequest,
         VELKLinkMessageFactoryTcp::changeVideoQualityBody(cid, quality));
}

void VELKLinkClientTcpV1::checkTcpSocketState()
{
    if (_socket.state() != QAbstractSocket::ConnectedState) {
        // Stopping before the signal makes it one request per loss, not one per second; the next
        // successful login starts the timer again.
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
    // Only the first address is tried; when it fails, the others the lookup returned are not.
    _socket.connectToHost(hostInfo.addresses().constFirst(), VELKLinkEditionControl::serverPort());
    // Blocks this thread for up to 10000 ms, so its other events, timers included, wait as well.
    const bool connected = _socket.waitForConnected(ConnectTimeoutMs);
    if (!connected) {
        qCWarning(lcTcp).noquote() << "Connecting to server failed:" << _socket.errorString();
        emit succeed2ConnectServer(false);
        return;
    }
    qCInfo(lcTcp) << "Connecting to server successfully!";
    // The exchange goes first on the new connection: whatever the
    // connection's listeners ask for waits for its keys.
    startKeyExchange();
    emit succeed2ConnectServer(true);
}

// The socket check keeps running: within a second it asks for a new
// connection.
void VELKLinkClientTcpV1::afterDisconnect()
{
    // Done before the signal, so that a login asked for by a directly connected listener is kept
    // for the next exchange instead of being dropped here.
    forgetConnection();
    emit serverIsOffline();
}

void VELKLinkClientTcpV1::receiveMessage()
{
    // TCP keeps no message borders, so bytes are added to what earlier reads left over. If a frame
    // comes in two parts, the first pass ends with NeedMore and the next readyRead completes it.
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
        // Testing for exactly 2 logs once per pass, however many frames arrived together: five
        // frames still give one line.
        if (++frames == 2) {
            qCDebug(lcTcp) << "Sticky-Packet-Processing takes effect";
        }
        _factory.receive(message);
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
    connect(&_factory, &VELKLinkMessageFactory::keyExchangedSuccessfully, this, [this] {
        // Each heartbeat is a key exchange and ends in this signal too; without the test every one
        // would send the login again.
        if (!_signedIn) {
            loginActually();
        }
    });
    connect(&_factory, &VELKLinkMessageFactory::loginSuccessfully, this, [this] {
        _signedIn = true;
        qCInfo(lcUdp) << "Udp login successfully!";
    });
}

void VELKLinkClientUdp::send(quint16 messageId, const QByteArray &body)
{
    // No address is known until the first lookup succeeds. Messages asked for before that are
    // dropped, not queued, and use up no serial.
    if (_server.isNull()) {
        return;
    }
    const QByteArray frame =
        _factory.seal(request(v1::VELKLinkMessage::UdpStartWord, messageId, body, _serial++));
    if (!frame.isEmpty()) {
        _socket.writeDatagram(frame, _server, VELKLinkEditionControl::serverPort());
    }
}

// 0x0010 is the heartbeat: each one a new key exchange.
void VELKLinkClientUdp::sendMessage(ushort messageID)
{
    send(messageID, messageID == VELKLinkMessageFactory::KeyExchangeRequest ? _factory.keyExchangeRequest()
                                                                            : QByteArray());
}

void VELKLinkClientUdp::login(QByteArray exToken, QByteArray auToken)
{
    _exToken = exToken;
    _auToken = auToken;
    // Cleared before the restart so that the exchange it leads to ends in loginActually() with the
    // new tokens. The path is restartClient(), lookedUp(), key exchange, then the login.
    _signedIn = false;
    restartClient();
}

void VELKLinkClientUdp::loginActually()
{
    // An exchange can finish before login() has handed over tokens, for instance after a bare
    // restartClient(); then there is nothing to sign in with. An empty _exToken alone does not
    // hold the login back.
    if (_auToken.isEmpty()) {
        return;
    }
    send(VELKLinkMessageFactoryUdp::LoginRequest, VELKLinkMessageFactoryUdp::loginBody(_exToken, _auToken));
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
    // This also gives up the local port; the next lookedUp() finds the socket unbound and binds it
    // again.
    _socket.abort();
}

void VELKLinkClientUdp::lookedUp(QHostInfo hostInfo)
{
    if (hostInfo.addresses().isEmpty()) {
        emit needToReconnect();
        return;
    }
    _server = hostInfo.addresses().constFirst();
    // A socket bound by an earlier lookup is used again, since a second bind would fail. A new one
    // is bound to the address family of the server, so that it can send there.
    if (_socket.state() != QAbstractSocket::BoundState &&
        !_socket.bind(_server.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                          : QHostAddress::AnyIPv4)) {
        qCWarning(lcUdp).noquote() << "Udp socket cannot be bound:" << _socket.errorString();
        emit needToReconnect();
        return;
    }
    sendMessage(VELKLinkMessageFactory::KeyExchangeRequest);
}

void VELKLinkClientUdp::afterDisconnect()
{
    emit serverIsOffline();
}

void VELKLinkClientUdp::receiveMessage()
{
    // Reads until nothing is pending, because QUdpSocket does not announce further datagrams while
    // one is left unread.
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram received = _socket.receiveDatagram();
        // Only the server's datagrams count (an IPv4 sender may come as an
        // IPv4-mapped IPv6 address).
        if (!received.senderAddress().isEqual(_server, QHostAddress::TolerantConversion) ||
            received.senderPort() != int(VELKLinkEditionControl::serverPort())) {
            continue;
        }
        // A buffer of its own for each datagram, unlike the TCP side: a frame cut short here
        // cannot be completed by the next datagram, which may be lost or out of order.
        QByteArray datagram = received.data();
        v1::VELKLinkMessage message;
        QString error;
        for (;;) {
            const auto result = v1::VELKLinkMessage::takeFrame(datagram, message, &error);
            if (result == v1::VELKLinkMessage::Frame) {
                _factory.receive(message);
                continue;
            }
            // NeedMore with nothing left over is the normal end of a datagram and is not logged;
            // leftover bytes are reported and dropped with the buffer.
            if (result == v1::VELKLinkMessage::Bad) {
                qCWarning(lcUdp).noquote() << error;
            } else if (!datagram.isEmpty()) {
                qCWarning(lcUdp) << "A datagram ends in" << datagram.size() << "bytes of no whole frame";
            }
            break;
        }
    }
}

} // namespace legacy
