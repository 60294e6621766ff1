/*
 * Keeps one TCP connection to the server alive and signed in, working from the event loop that
 * run() starts. setConnectivityState() is the hub: its signal calls onConnectivityStateChanged()
 * directly, which starts the key exchange on Ready, schedules a reconnection on TransientFailure
 * and cleans up on Shutdown. Incoming bytes pass from readBytes() through the factory's buffer and
 * come back, queued, as whole frames in messageCooked(), which hands them to the handlers.
 * Outgoing frames are sealed and written in writeFrame(). The address and the auToken outlive a
 * connection, so a reconnection needs neither a new lookup nor a new manual sign-in.
 */
#include "VELKLinkClientTcp.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkEditionControl.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkKeyExchangeMessages.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactoryTcp.h"
#include "VELKLinkSessionMessages.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcTcp, "Link.Client.Tcp")

constexpr quint16 IdKeyExchangeAnswer = 0x8010;
constexpr quint16 IdKeyExchangeRefused = 0x8011;
constexpr quint16 IdHeartbeatReply = 0x8082;
constexpr quint16 IdSignedInElsewhere = 0x8086;
constexpr quint16 IdSignInReply = 0x8092;
constexpr quint16 IdSignOut = 0x0095;
constexpr quint16 IdExTokenReply = 0x809B;
constexpr quint8 HeartbeatMissLimit = 3;
} // namespace

VELKLinkClientTcp::VELKLinkClientTcp()
{
    setObjectName(QStringLiteral("Velk Tcp Client"));
    // The timers and the factory built in run() take this object as parent, and Qt wants parent
    // and child in the same thread.
    moveToThread(this);
}

VELKLinkClientTcp::~VELKLinkClientTcp() = default;

// The order matters: resetSocket() clears the factory's buffer and connects to heartbeatTimer, so
// both must exist before it is called.
void VELKLinkClientTcp::run()
{
    // Done before the state handler is connected below, so going back to Idle triggers no
    // reaction.
    if (state.load() != Idle) {
        setConnectivityState(Idle);
    }
    retryCount = 0;
    socket = nullptr;
    lookupPending = false;
    signInAgain = false;
    port = VELKLinkGlobal::serverPort(VELKLinkEditionControl::ServerTypeTcp);

    factory = new VELKLinkMessageFactoryTcp(this);
    // Queued: each frame is handled from the event loop after the factory returned.
    connect(factory, &VELKLinkMessageFactoryTcp::messageCooked, this, &VELKLinkClientTcp::messageCooked,
            Qt::QueuedConnection);

    const VELKLinkTimings timings = VELKLinkGlobal::linkTimings();
    heartbeatTimer = new QTimer(this);
    heartbeatTimer->setInterval(timings.heartbeatInterval);
    connect(heartbeatTimer, &QTimer::timeout, this, &VELKLinkClientTcp::sendHeartbeat);

    // Reads on a fixed tick in addition to the socket's readyRead; both end in readBytes(), which
    // returns at once while there is no connection.
    readTimer = new QTimer(this);
    readTimer->setInterval(timings.tcpReadInterval);
    connect(readTimer, &QTimer::timeout, this, &VELKLinkClientTcp::readBytes);
    readTimer->start();

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &VELKLinkClientTcp::onRetryConnect);

    keyExchangeTimer = new QTimer(this);
    keyExchangeTimer->setSingleShot(true);
    connect(keyExchangeTimer, &QTimer::timeout, this, &VELKLinkClientTcp::keyExchangeTimeout);

    // Direct, so the reaction to a state has finished when setConnectivityState() returns. It runs
    // in the caller's thread and touches the socket and timers, which belong to the link thread.
    connect(this, &VELKLinkClientTcp::connectivityStateChanged, this,
            &VELKLinkClientTcp::onConnectivityStateChanged, Qt::DirectConnection);

    resetSocket();
    connectToHost();
    exec();
}

void VELKLinkClientTcp::releaseThreadObjects()
{
    // run() makes this connection anew; if it stayed, a second start would handle each state
    // change twice.
    disconnect(this, &VELKLinkClientTcp::connectivityStateChanged, this,
               &VELKLinkClientTcp::onConnectivityStateChanged);
    if (socket) {
        // abort() emits disconnected at once; without this, onDisconnected() would report a lost
        // server during an orderly end.
        socket->disconnect(this);
        socket->abort();
        delete socket;
        socket = nullptr;
    }
    // Deleted after the socket, whose disconnected signal is still connected to heartbeatTimer
    // while it is aborted.
    for (QTimer **timer : {&heartbeatTimer, &readTimer, &retryTimer, &keyExchangeTimer}) {
        delete *timer;
        *timer = nullptr;
    }
    delete factory;
    factory = nullptr;
}

// Only a real change is signalled. Setting TransientFailure twice in a row therefore neither
// lengthens the back-off nor restarts the retry timer.
void VELKLinkClientTcp::setConnectivityState(int connectivityState)
{
    if (state.exchange(connectivityState) != connectivityState) {
        emit connectivityStateChanged(connectivityState);
    }
}

// Ready counts as well as Exchanged, because the key exchange itself has to be written and read
// before the keys are agreed.
bool VELKLinkClientTcp::connected() const
{
    const int s = state.load();
    return s == Ready || s == Exchanged;
}

bool VELKLinkClientTcp::readable() const
{
    return connected();
}

bool VELKLinkClientTcp::writable() const
{
    return connected();
}

bool VELKLinkClientTcp::connecting() const
{
    return state.load() == Connecting;
}

void VELKLinkClientTcp::resetSocket()
{
    if (socket) {
        // Drops all receivers before close(), so that the old socket's end is not taken for a
        // failure of the new connection.
        socket->disconnect();
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
    // Passing through Idle makes the next failure a change of state again, which is what schedules
    // the following retry.
    setConnectivityState(Idle);
    // Bytes left over from the previous connection belong to no frame of the next.
    factory->clearBuffer();
    // Has no parent: whoever replaces or clears the pointer must also delete the socket.
    socket = new QTcpSocket;
    connect(socket, &QTcpSocket::readyRead, this, &VELKLinkClientTcp::readBytes);
    connect(socket, &QTcpSocket::disconnected, heartbeatTimer, &QTimer::stop);
    connect(socket, &QTcpSocket::disconnected, this, &VELKLinkClientTcp::onDisconnected);
}

void VELKLinkClientTcp::onDisconnected()
{
    if (state.load() == Shutdown) {
        return;
    }
    setConnectivityState(TransientFailure);
    qCWarning(lcTcp)
        << "Tcp server has been disconnected, but it will try to connect to server automatically forever.";
}

// Works in two rounds while no address is known: the first only starts the lookup, and lookedUp()
// calls again once it has an address.
void VELKLinkClientTcp::connectToHost()
{
    if (state.load() == Shutdown) {
        return;
    }
    if (serverAddress.isEmpty()) {
        if (!lookupPending) {
            lookupPending = true;
            QHostInfo::lookupHost(VELKLinkGlobal::serverHost(VELKLinkEditionControl::ServerTypeTcp), this,
                                  SLOT(lookedUp(QHostInfo)));
        }
        return;
    }
    const int s = state.load();
    if (s == Connecting || s == Ready || s == Exchanged) {
        return;
    }
    // abandonKeyExchange() and release() leave no socket behind.
    if (!socket) {
        resetSocket();
    }
    setConnectivityState(Connecting);
    socket->connectToHost(serverAddress, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // Blocks the link thread for up to the connect timeout; timers and queued calls wait
    // meanwhile. On success the key exchange request is sent from within the change to Ready.
    if (socket->waitForConnected(VELKLinkGlobal::linkTimings().tcpConnectTimeout)) {
        setConnectivityState(Ready);
    } else {
        qCDebug(lcTcp).noquote() << "Connect to server"
                                 << QStringLiteral("%1:%2").arg(serverAddress).arg(port)
                                 << "failed:" << socket->errorString();
        setConnectivityState(TransientFailure);
    }
}

void VELKLinkClientTcp::lookedUp(QHostInfo hostInfo)
{
    lookupPending = false;
    // On failure the address stays empty, so the connectToHost() of the next retry looks the host
    // up again.
    if (hostInfo.error() != QHostInfo::NoError || hostInfo.addresses().isEmpty()) {
        qCWarning(lcTcp).noquote() << "Can not lookup host:" << hostInfo.errorString();
        if (state.load() != Shutdown) {
            setConnectivityState(TransientFailure);
        }
        return;
    }
    // The last address is kept for this and every later reconnection.
    serverAddress = hostInfo.addresses().constLast().toString();
    connectToHost();
}

void VELKLinkClientTcp::onConnectivityStateChanged(int connectivityState)
{
    switch (connectivityState) {
    case Ready:
        // Kept for abandonKeyExchange(): a successful connect resets the back-off, but a failed
        // exchange has to take that back.
        retryCountBeforeConnect = retryCount;
        retryCount = 0;
        retryTimer->stop();
        // Misses of an earlier connection never count against this one.
        heartbeatMissCount = 0;
        startKeyExchange();
        break;
    case TransientFailure: {
        // From here on, a late answer to the exchange is ignored.
        exchangePending = false;
        keyExchangeTimer->stop();
        const VELKLinkTimings timings = VELKLinkGlobal::linkTimings();
        // The wait grows linearly up to a ceiling. With a step of 1000 ms and a maximum count of
        // 3, for example, the waits are 1000, 2000, 3000 and then 3000 ms each time.
        retryCount = std::min(retryCount + 1, timings.tcpRetryMaxCount);
        retryTimer->setSingleShot(true);
        retryTimer->start(retryCount * timings.tcpRetryStep);
        break;
    }
    case Shutdown:
        release();
        break;
    default:
        break;
    }
}

void VELKLinkClientTcp::onRetryConnect()
{
    // A retry scheduled before a shutdown must not bring the link back.
    if (state.load() == Shutdown) {
        return;
    }
    resetSocket();
    connectToHost();
}

void VELKLinkClientTcp::startKeyExchange()
{
    VELKLinkTcpMessage0x0010 request;
    VELKLinkCommonInterface common;
    request.randomNumber = common.randomNumber();
    request.cipherSuites = common.encryptionAlgorithmList();
    request.supportedGroupsExtension = common.keyExchangeAlgorithmGroup();
    request.keyShareExtension = factory->keyShareExtension();
    exchangePending = true;
    // Started before the request is sent, and needed even if the write fails: sendMessage()
    // reports nothing, so this timeout is what ends the attempt.
    keyExchangeTimer->start(VELKLinkGlobal::linkTimings().tcpKeyExchangeTimeout);
    sendMessage(request.toBigEndianArray());
    qCDebug(lcTcp) << "Connecting to server successfully! Key exchanging has been started.";
}

void VELKLinkClientTcp::keyExchangeTimeout()
{
    if (!exchangePending || state.load() != Ready) {
        return;
    }
    qCWarning(lcTcp) << "Key exchange timed out, the connection will be retried";
    abandonKeyExchange();
}

// A refused, malformed, unsigned or unanswered exchange ends the connection;
// the link reconnects with its back-off, continuing the count of the
// attempts before this connection.
void VELKLinkClientTcp::abandonKeyExchange()
{
    exchangePending = false;
    keyExchangeTimer->stop();
    // Must precede the change to TransientFailure, which adds one. If the count was 4 before this
    // connect, Ready made it 0; it becomes 4 again here and 5 in the handler, so the wait goes on
    // growing up to its maximum.
    retryCount = retryCountBeforeConnect;
    if (socket) {
        // The link and the heartbeat timer are separate receivers of the socket's signals, so each
        // is detached before abort() emits disconnected.
        socket->disconnect(this);
        socket->disconnect(heartbeatTimer);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    setConnectivityState(TransientFailure);
}

// May run twice in a row, as from stop(), or before run() has built anything; hence the checks for
// null. The read timer goes on ticking, without effect.
void VELKLinkClientTcp::release()
{
    if (socket && socket->isOpen()) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
        socket = nullptr;
    }
    if (heartbeatTimer && heartbeatTimer->isActive()) {
        heartbeatTimer->stop();
    }
    if (retryTimer) {
        retryTimer->stop();
    }
    if (keyExchangeTimer) {
        keyExchangeTimer->stop();
    }
    exchangePending = false;
}

void VELKLinkClientTcp::shutdown()
{
    setConnectivityState(Shutdown);
}

// Calls release() itself as well, since the state handler does not run if the state was already
// Shutdown or run() has not connected it yet.
void VELKLinkClientTcp::stop()
{
    setConnectivityState(Shutdown);
    release();
}

void VELKLinkClientTcp::readBytes()
{
    if (!socket || !readable() || !factory) {
        return;
    }
    factory->appendBytes(socket->readAll());
    // Each append takes at most one frame out of the buffer; the rest of a
    // burst is taken out now rather than one frame per read or tick (a
    // page of replies would otherwise trickle in at 20 frames a second).
    for (int before = -1; factory->bufferedBytes() > 0 && factory->bufferedBytes() != before;) {
        before = factory->bufferedBytes();
        factory->appendBytes(QByteArray());
    }
}

void VELKLinkClientTcp::messageCooked(QByteArray frame)
{
    if (frame.isEmpty()) {
        return;
    }
    // Listeners get the frame before the link acts on it, and also get frames that fail the
    // validity check below.
    emit messageReceived(frame);

    const VELKLinkMessageBase plain(frame);
    if (!plain.isValid()) {
        return;
    }
    switch (plain.messageId) {
    case IdKeyExchangeAnswer:
        handleKeyExchangeAnswer(frame);
        break;
    case IdKeyExchangeRefused:
        // As with an answer, a refusal counts only while an exchange is under way; a stray one
        // must not break a working connection.
        if (exchangePending && state.load() == Ready) {
            qCInfo(lcTcp) << "Key exchange failed";
            abandonKeyExchange();
        }
        break;
    case IdHeartbeatReply:
        heartbeatMissCount = 0;
        break;
    case IdSignedInElsewhere:
        // Keeps the next reconnection from signing in again by itself.
        signInAgain = false;
        break;
    case IdSignInReply:
        handleSignInReply(frame);
        break;
    case IdExTokenReply: {
        const VELKLinkTcpMessage0x809B reply(frame);
        if (reply.isValid()) {
            emit exTokenChanged(reply.outputParameters().exToken);
        }
        break;
    }
    default:
        break;
    }
}

void VELKLinkClientTcp::handleKeyExchangeAnswer(const QByteArray &frame)
{
    // One answer per exchange, and only while the exchange is under way.
    if (!exchangePending || state.load() != Ready) {
        qCInfo(lcTcp) << "Key exchange answer outside a key exchange ignored";
        return;
    }
    const VELKLinkTcpMessage0x8010 answer(frame);
    if (!answer.isValid()) {
        qCInfo(lcTcp).noquote() << "Key exchange successfully, but the message data is error"
                                << answer.errString();
        abandonKeyExchange();
        return;
    }
    if (factory->processKeyExchangeAnswer(answer.body) != VELKLinkMessageFactory::KeyExchangeAccepted) {
        qCWarning(lcTcp).noquote() << "Key exchange answer refused:" << factory->keyExchangeError();
        abandonKeyExchange();
        return;
    }
    exchangePending = false;
    keyExchangeTimer->stop();
    // Zero before the first heartbeat, which counts itself as a miss until its reply comes.
    heartbeatMissCount = 0;
    sendHeartbeat();
    heartbeatTimer->start(VELKLinkGlobal::linkTimings().heartbeatInterval);
    // Emitted while the state is still Ready; a directly connected listener does not see Exchanged
    // yet.
    emit keyExchangedSuccessfully();
    qCInfo(lcTcp) << "Key exchange successfully";
    setConnectivityState(Exchanged);
    // Without a token from an earlier sign-in there is nothing to sign in with.
    if (signInAgain && !auToken.isEmpty()) {
        VELKLinkTcpMessage0x0093 request;
        // Every byte of the token, zero bytes included.
        request.token = QString::fromLatin1(auToken.constData(), auToken.size());
        sendMessage(request.toBigEndianArray());
    }
}

void VELKLinkClientTcp::handleSignInReply(const QByteArray &frame)
{
    signInAgain = true;
    const VELKLinkTcpMessage0x8092 reply(frame);
    // The top bit marks success: 0x81 passes, 0x01 does not. After a failure the tokens of the
    // last successful sign-in stay.
    if (!reply.isValid() || !(reply.outputParameters().result & 0x80)) {
        return;
    }
    auToken = reply.outputParameters().auToken;
    exToken = reply.outputParameters().exToken;
    emit udpClientLogin(auToken, exToken);
    emit auTokenChanged(auToken);
}

void VELKLinkClientTcp::sendHeartbeat()
{
    VELKLinkTcpMessage0x0082 heartbeat;
    heartbeat.timestamp = VELKLinkMessageBase::timestamp();
    sendMessage(heartbeat.toBigEndianArray());
    // Each heartbeat counts as missed when it is sent, and a reply sets the count back to 0.
    // Without replies the count is 1 right after the key exchange, 2 one interval later and 3
    // after two intervals, which gives the offline verdict.
    if (++heartbeatMissCount >= HeartbeatMissLimit) {
        heartbeatMissCount = 0;
        // The old socket stays until the retry replaces it, but in this state nothing more is read
        // from it or written to it.
        setConnectivityState(TransientFailure);
        heartbeatTimer->stop();
        emit serverIsOffline();
    }
}

void VELKLinkClientTcp::updateExtoken()
{
    VELKLinkTcpMessage0x009B request;
    // Not dropped without a word: the UDP link asks again at its renewal's
    // deadline, and the log says why this one did not go.
    if (!writeFrame(request.toBigEndianArray())) {
        qCWarning(lcTcp) << "exToken renewal not sent: the Tcp link is not connected (state" << state.load()
                         << "); the Udp link asks again";
    }
}

// Drops the result; callers that need to know whether the frame went out use writeFrame().
void VELKLinkClientTcp::sendMessage(QByteArray frame)
{
    writeFrame(frame);
}

bool VELKLinkClientTcp::writeFrame(const QByteArray &frame)
{
    if (!socket || !writable() || !factory) {
        return false;
    }
    const VELKLinkMessageBase plain(frame);
    // Turned off before the write, so a sign-out that fails to be sealed or written still prevents
    // the automatic sign-in.
    if (plain.messageId == IdSignOut) {
        signInAgain = false;
    }
    const QByteArray sealed = factory->sealFrame(frame);
    if (sealed.isEmpty() || !socket->isOpen()) {
        return false;
    }
    // Success means that the socket took the bytes, not that the server received them.
    if (socket->write(sealed) <= 0) {
        return false;
    }
    // The program ends right after signing out: the sign-out goes to the
    // system now rather than at the next turn of this thread's loop, which
    // may never come.
    if (plain.messageId == IdSignOut) {
        socket->flush();
    }
    // Carries the sealed frame, not the plain one passed in.
    emit messageWritten(sealed);
    return true;
}
