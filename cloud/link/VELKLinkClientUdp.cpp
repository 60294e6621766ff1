#include "VELKLinkClientUdp.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkDatagramReader.h"
#include "VELKLinkEditionControl.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkKeyExchangeMessages.h"
#include "VELKLinkKeyRenewal.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactoryUdp.h"
#include "VELKLinkSessionMessages.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <utility>

namespace {
// Spelled so: log filters in the field select on this name.
Q_LOGGING_CATEGORY(lcUdp, "Link.Cient.Udp")

constexpr quint16 IdKeyExchangeAnswer = 0x8010;
constexpr quint16 IdKeyExchangeRefused = 0x8011;
constexpr quint16 IdHeartbeatReply = 0x8082;
constexpr quint16 IdSignInReply = 0x8092;
// Frames of the TCP link that end the signed-in session, and where a frame
// holds its id: ident(2) | length(2) | id(2) | ...
constexpr int MessageIdOffset = 4;
constexpr quint16 IdTcpSignOut = 0x0095;
constexpr quint16 IdTcpSignedInElsewhere = 0x8086;
constexpr quint8 SignInSuccessBit = 0x80; // results of 129 and above mean success
constexpr int ReceiveBufferBytes = 10485760;
constexpr quint8 HeartbeatMissLimit = 2; // the third miss asks for a new exToken
} // namespace

VELKLinkClientUdp::VELKLinkClientUdp()
{
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(0);
    connect(retryTimer, &QTimer::timeout, this, &VELKLinkClientUdp::retryTimerFired);
    renewal = new VELKLinkKeyRenewal(&clock, this);
    connect(renewal, &VELKLinkKeyRenewal::requested, this, &VELKLinkClientUdp::updateExtokenRequest);
    moveToThread(this);
}

VELKLinkClientUdp::~VELKLinkClientUdp() = default;

void VELKLinkClientUdp::run()
{
    setObjectName(QStringLiteral("Velk Udp Client"));
    qCInfo(lcUdp) << "The client is at startup...";
    clock.start();
    lookupPending = false;
    hostAddress.clear();
    port = VELKLinkGlobal::serverPort(VELKLinkEditionControl::ServerTypeUdp);
    auToken.clear();
    exToken.clear();

    factory = new VELKLinkMessageFactoryUdp(this);
    connect(factory, &VELKLinkMessageFactoryUdp::messageCooked, this, &VELKLinkClientUdp::messageCooked);

    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(VELKLinkGlobal::linkTimings().heartbeatInterval);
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
    retryTimer->stop();
    renewal->cancel();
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
    if (state.load() == Shutdown) {
        return;
    }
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
    if (state.load() == Shutdown) {
        return;
    }
    auToken = newAuToken;
    exToken = newExToken;
    // A planned renewal exchanges on the socket that carries the data: what
    // the server sent before it saw the exchange still arrives.
    const bool keepSocket = renewal->keysInUse() && state.load() == SignedIn && socket && socket->isOpen();
    renewal->received();
    if (!hostAddress.isEmpty()) {
        if (!keepSocket) {
            open();
        }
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
    if (socket->open(QIODevice::ReadWrite)) {
        qCWarning(lcUdp) << "Open socket successfully";
    } else {
        qCWarning(lcUdp).noquote() << "Open socket failed: " << socket->errorString();
    }
    if (!socket->bind(QHostAddress(QHostAddress::Any), 0)) {
        qCWarning(lcUdp).noquote() << "Bind socket failed: " << socket->errorString();
    } else {
        startReading();
    }
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
}

// The socket's datagrams are read in batches, one system call for many
// (video comes at hundreds of datagrams a second), instead of the three
// calls per datagram of the socket's own reading.
void VELKLinkClientUdp::startReading()
{
    serverSender.clear();
    reader = new VELKLinkDatagramReader(socket);
    if (!reader->isActive()) {
        qCWarning(lcUdp).noquote() << "Read datagram error: " << reader->errorString();
    }
    connect(reader, &VELKLinkDatagramReader::readyRead, this, &VELKLinkClientUdp::readBytes);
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
    // The server answers under new keys: from here on until the sign-in the
    // link's frames wait (also through the retries of a failed exchange:
    // an answer that did not come in time most likely came late).
    held.start();

    if (heartbeatTimer->isActive()) {
        heartbeatTimer->stop();
    }
    signInTries = 0;
    setLinkState(Exchanging);
    startBackOffStep();
}

void VELKLinkClientUdp::keyExchangeTimeout()
{
    qCWarning(lcUdp) << "Udp Key exchange timed out and will be retried";
    setLinkState(Retrying);
    renewal->ask(false);
}

void VELKLinkClientUdp::stopKeyExchangeTimer()
{
    retryTimer->stop();
    retryTimer->setInterval(0);
}

void VELKLinkClientUdp::setLinkState(LinkState next)
{
    const LinkState previous = state.exchange(next);
    if (previous != next) {
        qCDebug(lcUdp) << "Link state" << previous << "->" << next;
    }
    if (next == SignedIn) {
        // Retries included: a slow server makes the next renewal start earlier.
        renewal->planFinished(clock.elapsed());
    } else if (next == Idle || next == Shutdown) {
        renewal->cancel();
    }
    if (next == SignedIn) {
        releaseHeldFrames(true);
    }
}

// Starts the next wait: 1.5 times the previous one, within the configured
// bounds. Returns it in milliseconds.
int VELKLinkClientUdp::startBackOffStep()
{
    const VELKLinkTimings timings = VELKLinkGlobal::linkTimings();
    const int next = int(retryTimer->interval() * 1.5);
    retryTimer->stop();
    retryTimer->setInterval(std::clamp(next, timings.udpKeyExchangeMinimum, timings.udpKeyExchangeMaximum));
    retryTimer->start();
    return retryTimer->interval();
}

// The wait of the current step ran out; what was waited for depends on the state.
void VELKLinkClientUdp::retryTimerFired()
{
    switch (state.load()) {
    case Exchanging:
        keyExchangeTimeout();
        break;
    case SigningIn:
        signInTimeout();
        break;
    case Retrying:
        // A refusal, logged when it came, has waited out its step.
        renewal->ask(false);
        break;
    case Idle:
    case SignedIn:
    case Shutdown:
        break;
    }
}

// A sign-in without answer is sent again, each time after a longer wait; a
// server that answers none of them (or whose answers are all lost) gets a
// new key exchange with a new exToken.
void VELKLinkClientUdp::signInTimeout()
{
    const int tries = std::max(1, VELKLinkGlobal::linkTimings().udpSignInTries);
    if (signInTries < tries) {
        if (signInTries == 1) {
            qCWarning(lcUdp) << "Udp login not answered within" << retryTimer->interval()
                             << "ms and will be sent again, at most" << tries - 1 << "more times";
        }
        loginActually();
        return;
    }
    qCWarning(lcUdp) << "Udp login not answered after" << signInTries
                     << "tries, the key exchange will be retried with a new exToken";
    setLinkState(Retrying);
    renewal->ask(false);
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
            setLinkState(Retrying);
            break;
        }
        qCInfo(lcUdp) << "Key exchanged successfully";
        // The back-off runs on into the sign-in's waits.
        retryTimer->stop();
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
        // The new exToken is asked for when the retry timer runs out, so
        // that a refusing server sees the back-off rather than a loop.
        expectedSerial = 0;
        setLinkState(Retrying);
        // A refusal leaves the server with the keys it had: what waited
        // goes under them, as what follows does.
        releaseHeldFrames(true);
        break;
    }
    case IdHeartbeatReply:
        heartbeatMissCount = 0;
        break;
    case IdSignInReply:
        handleSignInReply(frame);
        break;
    default:
        break;
    }
}

void VELKLinkClientUdp::handleSignInReply(const QByteArray &frame)
{
    // Only the answer to a sign-in under way counts: a late answer to a try
    // that the link has given up on belongs to keys it no longer uses.
    if (state.load() != SigningIn) {
        qCDebug(lcUdp) << "Udp login answer outside a sign-in ignored";
        return;
    }
    const VELKLinkUdpMessage0x8092 reply(frame);
    if (!reply.isValid()) {
        // Treated as no answer: the sign-in goes out again when its wait ends.
        qCInfo(lcUdp).noquote() << "Udp login failed, response message is invalid:" << reply.errString();
        return;
    }
    const quint8 result = reply.outputParameters().result;
    if (result & SignInSuccessBit) {
        stopKeyExchangeTimer();
        signInTries = 0;
        setLinkState(SignedIn);
        startHeartbeat();
        emit loginSuccessfully();
        qCInfo(lcUdp) << "Udp login successfully";
        return;
    }
    setLinkState(Retrying);
    const int wait = startBackOffStep();
    qCWarning(lcUdp) << "Udp login failed: result" << result << "- a new exToken will be asked for in" << wait
                     << "ms and the key exchange retried";
}

void VELKLinkClientUdp::loginActually()
{
    VELKLinkUdpMessage0x0093 request;
    request.auToken = auToken;
    const QByteArray sealed = factory->sealFrame(request.toBigEndianArray());
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
    }
    ++signInTries;
    setLinkState(SigningIn);
    startBackOffStep();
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
        if (renewal->pending()) {
            // A second exToken would make the server forget the first, and
            // refuse the exchange the renewal is about to make with it; the
            // renewal asks again itself when its answer does not come.
            qCWarning(lcUdp) << "Udp heartbeats not answered; the renewal under way exchanges keys again";
            return;
        }
        qCWarning(lcUdp)
            << "Udp heartbeats not answered, the key exchange will be retried with a new exToken";
        setLinkState(Retrying);
        renewal->ask(false);
    }
}

void VELKLinkClientUdp::startHeartbeat()
{
    heartbeatMissCount = 0;
    sendHeartbeat();
    heartbeatTimer->start(VELKLinkGlobal::linkTimings().heartbeatInterval);
}

bool VELKLinkClientUdp::writeBytes(const QByteArray &data)
{
    if (!socket || !socket->isOpen()) {
        return false;
    }
    if (socket->writeDatagram(data, QHostAddress(hostAddress), port) == -1) {
        qCWarning(lcUdp).noquote() << "Send message error: " << socket->errorString();
        return false;
    }
    return true;
}

void VELKLinkClientUdp::readBytes()
{
    const QPointer<VELKLinkDatagramReader> from = reader;
    if (!from) {
        return;
    }
    const bool read = from->read([this](const VELKLinkDatagramReader::Datagram &datagram) {
        // Only the server speaks on this socket; anything else is dropped.
        if (fromServer(*datagram.sender) && datagram.size > 0) {
            factory->appendDatagram(QByteArray(datagram.data, datagram.size));
        }
    });
    if (!read && from) {
        qCWarning(lcUdp).noquote() << "Read datagram error: " << from->errorString();
    }
    renewKeysWhenUsedUp();
}

bool VELKLinkClientUdp::fromServer(const sockaddr_storage &sender)
{
    const int size = sender.ss_family == AF_INET6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
    if (serverSender.size() == size && std::memcmp(serverSender.constData(), &sender, size_t(size)) == 0) {
        return true;
    }
    quint16 senderPort = 0;
    const QHostAddress address = VELKLinkDatagramReader::address(sender, &senderPort);
    if (senderPort != port ||
        !address.isEqual(QHostAddress(hostAddress), QHostAddress::ConvertV4MappedToIPv4)) {
        qCDebug(lcUdp).noquote() << "Datagram from a foreign sender dropped:" << address.toString()
                                 << senderPort;
        return false;
    }
    serverSender = QByteArray(reinterpret_cast<const char *>(&sender), size);
    return true;
}

// Asks for a new exToken once either direction has used the keys for half
// the configured number of frames, or earlier where it would use them all
// within the lead at the rate seen; the data goes on under the old keys
// until the next exchange replaces them. A server that stops earlier (or
// counts datagrams lost on the way) leaves the heartbeat to notice.
quint32 VELKLinkClientUdp::usedUnderKeys() const
{
    return factory ? std::max(factory->framesSealedUnderKeys(), factory->framesOpenedUnderKeys()) : 0;
}

bool VELKLinkClientUdp::keysUsedUp() const
{
    const int framesPerKey = VELKLinkGlobal::linkTimings().udpFramesPerKey;
    return state.load() == SignedIn && framesPerKey > 0 && usedUnderKeys() >= quint32(framesPerKey);
}

void VELKLinkClientUdp::renewKeysWhenUsedUp()
{
    if (renewal->pending() || state.load() != SignedIn || !factory) {
        return;
    }
    const quint32 used = usedUnderKeys();
    const VELKLinkTimings timings = VELKLinkGlobal::linkTimings();
    if (!renewal->dueByUse(clock.elapsed(), used, timings.udpFramesPerKey, timings.udpKeyRenewalLead)) {
        return;
    }
    renewal->planStarted(clock.elapsed());
    qCInfo(lcUdp) << "Udp keys used for" << used << "frames, at" << qRound(renewal->framesPerSecond())
                  << "frames/s; a new exToken is asked for to renew them";
    renewal->ask(true);
}

void VELKLinkClientUdp::releaseHeldFrames(bool send)
{
    if (!send) {
        if (const int dropped = held.discard()) {
            qCWarning(lcUdp) << dropped << "frames that waited for the Udp login dropped: the session ended";
        }
        return;
    }
    const VELKLinkHeldFrames::Released released =
        held.release(clock.elapsed(), VELKLinkGlobal::linkTimings().udpHeldFrameLifetime);
    if (released.dropped) {
        qCWarning(lcUdp) << released.dropped
                         << "frames that waited for the Udp login dropped: too old, or no room left";
    }
    if (released.frames.empty()) {
        return;
    }
    int sent = 0;
    for (const QByteArray &frame : released.frames) {
        const QByteArray sealed = factory->sealFrame(frame);
        if (!sealed.isEmpty() && writeBytes(sealed)) {
            ++sent;
        }
    }
    qCDebug(lcUdp) << sent << "of" << released.frames.size() << "frames that waited for the Udp login sent";
    renewKeysWhenUsedUp();
}

void VELKLinkClientUdp::shutdown()
{
    endSession("shutdown", Shutdown);
}

// A frame the TCP link wrote or received: a sign-out, or the notice that the
// account signed in elsewhere, ends this link's session as well.
void VELKLinkClientUdp::followTcpSession(QByteArray tcpFrame)
{
    if (tcpFrame.size() < VELKLinkMessageBase::HeaderSize) {
        return;
    }
    // The header travels in clear: the id is readable in sealed frames too.
    switch (qFromBigEndian<quint16>(tcpFrame.constData() + MessageIdOffset)) {
    case IdTcpSignOut:
        endSession("signed out");
        break;
    case IdTcpSignedInElsewhere:
        endSession("signed in elsewhere");
        break;
    default:
        break;
    }
}

// Stops the retries and the heartbeat, closes the socket and forgets the
// tokens. From Idle the next sign-in on the TCP link starts the link again.
void VELKLinkClientUdp::endSession(const char *reason, LinkState next)
{
    if (state.load() == Shutdown) {
        return;
    }
    stopKeyExchangeTimer();
    if (heartbeatTimer && heartbeatTimer->isActive()) {
        heartbeatTimer->stop();
    }
    if (socket && socket->isOpen()) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
    auToken.clear();
    exToken.clear();
    expectedSerial = 0;
    signInTries = 0;
    renewal->cancel();
    releaseHeldFrames(false);
    if (state.load() != Idle) {
        // A shutdown after the session ended keeps the reason it ended for.
        endReason.store(reason);
        qCInfo(lcUdp) << "Udp session ended:" << reason;
    }
    setLinkState(next);
}

const char *VELKLinkClientUdp::sessionGone() const
{
    const LinkState now = state.load();
    if (now != Idle && now != Shutdown) {
        return nullptr;
    }
    if (const char *reason = endReason.load()) {
        return reason;
    }
    return now == Shutdown ? "shutdown" : "not signed in";
}

void VELKLinkClientUdp::sendMessage(QByteArray frame)
{
    if (!factory) {
        return;
    }
    if (!held.holding() && keysUsedUp()) {
        // The server stops taking frames under these keys soon after the
        // count: what would be sent now waits for the new keys instead.
        qCInfo(lcUdp) << "Udp keys used for" << usedUnderKeys()
                      << "frames, their limit: frames wait for the new keys";
        held.start();
    }
    if (held.holding()) {
        held.hold(frame, clock.elapsed(), VELKLinkGlobal::linkTimings().udpHeldFrameLifetime);
        return;
    }
    const QByteArray sealed = factory->sealFrame(frame);
    if (!sealed.isEmpty()) {
        writeBytes(sealed);
        renewKeysWhenUsedUp();
    }
}
