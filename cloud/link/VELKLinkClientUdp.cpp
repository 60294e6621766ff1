#include "VELKLinkClientUdp.h"

#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkKeyExchangeMessages.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactoryUdp.h"
#include "VELKLinkSessionMessages.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

namespace {
// Spelled so: log filters in the field select on this name.
Q_LOGGING_CATEGORY(lcUdp, "Link.Cient.Udp")

constexpr quint16 IdKeyExchangeAnswer = 0x8010;
constexpr quint16 IdKeyExchangeRefused = 0x8011;
constexpr quint16 IdHeartbeatReply = 0x8082;
constexpr quint16 IdSignInReply = 0x8092;
constexpr int ReceiveBufferBytes = 10485760;
constexpr quint8 HeartbeatMissLimit = 2; // the third miss asks for a new exToken
} // namespace

VELKLinkClientUdp::VELKLinkClientUdp()
{
    keyExchangeTimer = new QTimer(this);
    keyExchangeTimer->setInterval(0);
    connect(keyExchangeTimer, &QTimer::timeout, this, &VELKLinkClientUdp::keyExchangeTimeout);
    moveToThread(this);
}

VELKLinkClientUdp::~VELKLinkClientUdp() = default;

void VELKLinkClientUdp::run()
{
    setObjectName(QStringLiteral("Velk Udp Client"));
    qCInfo(lcUdp) << "The client is at startup...";
    lookupPending = false;
    hostAddress.clear();
    port = VELKLinkGlobal::serverPort(VELKLinkEditionControl::ServerTypeUdp);
    auToken.clear();
    exToken.clear();

    factory = new VELKLinkMessageFactoryUdp(this);
    connect(factory, &VELKLinkMessageFactoryUdp::messageCooked, this, &VELKLinkClientUdp::messageCooked);

    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(VELKCloud::linkTimings().heartbeatInterval);
    connect(heartbeatTimer, &QTimer::timeout, this, &VELKLinkClientUdp::sendHeartbeat);

    lookupHost();
    qCInfo(lcUdp) << "The udp client has been started up...";
    exec();
}

void VELKLinkClientUdp::releaseThreadObjects()
{
    if (socket) {
        socket->disconnect(this);
        socket->close();
        delete socket;
        socket = nullptr;
    }
    delete heartbeatTimer;
    heartbeatTimer = nullptr;
    keyExchangeTimer->stop();
    delete factory;
    factory = nullptr;
}

void VELKLinkClientUdp::lookupHost()
{
    lookupPending = true;
    QHostInfo::lookupHost(VELKLinkGlobal::serverHost(VELKLinkEditionControl::ServerTypeUdp), this,
                          SLOT(lookedUp(QHostInfo)));
}

void VELKLinkClientUdp::lookedUp(QHostInfo hostInfo)
{
    lookupPending = false;
    if (hostInfo.error() != QHostInfo::NoError || hostInfo.addresses().isEmpty()) {
        qCWarning(lcUdp).noquote() << "Can not lookup host:" << hostInfo.errorString();
        return;
    }
    for (const QHostAddress &address : hostInfo.addresses()) {
        hostAddress = address.toString();
    }
    if (!auToken.isEmpty() && !exToken.isEmpty()) {
        open();
        keyExchange();
    }
}

void VELKLinkClientUdp::login(QByteArray newAuToken, QByteArray newExToken)
{
    auToken = newAuToken;
    exToken = newExToken;
    if (!hostAddress.isEmpty()) {
        open();
        keyExchange();
    } else if (!lookupPending) {
        lookupHost();
    }
}

void VELKLinkClientUdp::updateExtoken(QByteArray newExToken)
{
    login(auToken, newExToken);
}

void VELKLinkClientUdp::open()
{
    if (socket) {
        socket->disconnect(this);
        if (socket->isOpen()) {
            socket->close();
        }
        socket->deleteLater();
    }
    socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &VELKLinkClientUdp::readBytes);
    if (socket->open(QIODevice::ReadWrite)) {
        qCWarning(lcUdp) << "Open socket successfully";
    } else {
        qCWarning(lcUdp).noquote() << "Open socket failed: " << socket->errorString();
    }
    if (!socket->bind(QHostAddress(QHostAddress::Any), 0)) {
        qCWarning(lcUdp).noquote() << "Bind socket failed: " << socket->errorString();
    }
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
}

void VELKLinkClientUdp::keyExchange()
{
    VELKLinkUdpMessage0x0010 request;
    VELKLinkCommonInterface common;
    request.randomNumber = common.randomNumber();
    request.cipherSuites = common.encryptionAlgorithmList();
    request.supportedGroupsExtension = common.keyExchangeAlgorithmGroup();
    request.keyShareExtension = factory->keyShareExtension();
    request.exToken = exToken;
    request.deviceIdExtension = factory->deviceIdExtension();
    const QByteArray sealed = factory->sealFrame(request.toBigEndianArray());
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
    }
    expectedSerial = request.serialNumber;

    if (heartbeatTimer->isActive()) {
        heartbeatTimer->stop();
    }
    keyExchangeTimer->stop();
    keyExchangeTimer->setSingleShot(true);
    const VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
    const int next = int(keyExchangeTimer->interval() * 1.5);
    keyExchangeTimer->setInterval(
        std::clamp(next, timings.udpKeyExchangeMinimum, timings.udpKeyExchangeMaximum));
    keyExchangeTimer->start();
}

void VELKLinkClientUdp::keyExchangeTimeout()
{
    qCWarning(lcUdp) << "Udp Key exchange timed out and will be retried";
    emit updateExtokenRequest();
}

void VELKLinkClientUdp::stopKeyExchangeTimer()
{
    keyExchangeTimer->stop();
    keyExchangeTimer->setInterval(0);
}

void VELKLinkClientUdp::messageCooked(QByteArray frame)
{
    const VELKLinkMessageBase plain(frame);
    if (!plain.isValid()) {
        return;
    }
    emit messageReceived(frame);

    switch (plain.messageId) {
    case IdKeyExchangeAnswer: {
        if (plain.serialNumber != expectedSerial) {
            break;
        }
        const VELKLinkUdpMessage0x8010 answer(frame);
        if (!answer.isValid()) {
            qCInfo(lcUdp).noquote() << "Key exchanged failed:" << answer.errString();
            break;
        }
        // An answer that does not verify ends this exchange; the running
        // key-exchange timer then asks for a new exToken with the back-off.
        if (factory->processKeyExchangeAnswer(plain.body) != VELKLinkMessageFactory::KeyExchangeAccepted) {
            qCWarning(lcUdp).noquote() << "Key exchange answer refused:" << factory->keyExchangeError();
            expectedSerial = 0;
            break;
        }
        qCInfo(lcUdp) << "Key exchanged successfully";
        stopKeyExchangeTimer();
        loginActually();
        break;
    }
    case IdKeyExchangeRefused: {
        if (plain.serialNumber != expectedSerial) {
            break;
        }
        const VELKLinkUdpMessage0x8011 refusal(frame);
        if (!refusal.isValid()) {
            qCInfo(lcUdp).noquote() << "Key exchanged failed:" << refusal.errString();
            break;
        }
        const auto out = refusal.outputParameters();
        qCInfo(lcUdp).noquote() << QStringLiteral("Key exchanged failed: (level: %1 , description: %2)")
                                       .arg(out.level)
                                       .arg(out.description);
        // The new exToken is asked for when the key-exchange timer runs out,
        // so that a refusing server sees the back-off rather than a loop.
        expectedSerial = 0;
        break;
    }
    case IdHeartbeatReply:
        heartbeatMissCount = 0;
        break;
    case IdSignInReply: {
        const VELKLinkUdpMessage0x8092 reply(frame);
        if (!reply.isValid()) {
            qCInfo(lcUdp).noquote() << "Udp login failed, response message is invalid:" << reply.errString();
            break;
        }
        if (reply.outputParameters().result & 0x80) {
            stopKeyExchangeTimer();
            startHeartbeat();
            emit loginSuccessfully();
            qCInfo(lcUdp) << "Udp login successfully";
        } else {
            qCInfo(lcUdp).noquote() << "Udp login failed:" << reply.errString();
        }
        break;
    }
    default:
        break;
    }
}

void VELKLinkClientUdp::loginActually()
{
    VELKLinkUdpMessage0x0093 request;
    request.auToken = auToken;
    const QByteArray sealed = factory->sealFrame(request.toBigEndianArray());
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
    }
    qCInfo(lcUdp) << "Login actually...";
}

void VELKLinkClientUdp::sendHeartbeat()
{
    VELKLinkUdpMessage0x0082 heartbeat;
    const QByteArray sealed = factory->sealFrame(heartbeat.toBigEndianArray());
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
    }
    if (++heartbeatMissCount > HeartbeatMissLimit) {
        heartbeatMissCount = 0;
        emit updateExtokenRequest();
    }
}

void VELKLinkClientUdp::startHeartbeat()
{
    heartbeatMissCount = 0;
    sendHeartbeat();
    heartbeatTimer->start(VELKCloud::linkTimings().heartbeatInterval);
}

void VELKLinkClientUdp::writeBytes(const QByteArray &data)
{
    if (!socket || !socket->isOpen()) {
        return;
    }
    if (socket->writeDatagram(data, QHostAddress(hostAddress), port) == -1) {
        qCWarning(lcUdp).noquote() << "Send message error: " << socket->errorString();
    }
}

void VELKLinkClientUdp::readBytes()
{
    const QHostAddress server(hostAddress);
    while (socket && socket->hasPendingDatagrams()) {
        receiveBuffer.resize(int(std::max<qint64>(socket->pendingDatagramSize(), 0)));
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 read =
            socket->readDatagram(receiveBuffer.data(), receiveBuffer.size(), &sender, &senderPort);
        if (read < 0) {
            qCWarning(lcUdp).noquote() << "Read datagram error: " << socket->errorString();
            continue;
        }
        // Only the server speaks on this socket; anything else is dropped.
        if (senderPort != port || !sender.isEqual(server, QHostAddress::ConvertV4MappedToIPv4)) {
            qCDebug(lcUdp).noquote() << "Datagram from a foreign sender dropped:" << sender.toString()
                                     << senderPort;
            continue;
        }
        if (read > 0) {
            factory->appendDatagram(QByteArray(receiveBuffer.constData(), int(read)));
        }
    }
}

void VELKLinkClientUdp::shutdown()
{
    if (heartbeatTimer && heartbeatTimer->isActive()) {
        heartbeatTimer->stop();
    }
    if (socket && socket->isOpen()) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
}

void VELKLinkClientUdp::sendMessage(QByteArray frame)
{
    if (!factory) {
        return;
    }
    const QByteArray sealed = factory->sealFrame(frame);
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
    }
}
