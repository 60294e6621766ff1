/*
 * Keeps a registration with a SIP server and carries messages and call answers over it. The state
 * drives the work: setConnectionState() emits a signal whose slot opens the context, registers,
 * retries or shuts down, and often sets the next state itself. Input comes the other way: a socket
 * notifier drains the context's events into onEvent(), which changes the state or passes the event
 * on, answers to requests going to the router under their Call-ID. The calls that take a route
 * emit a signal to the connection itself, so the work runs in its own thread.
 */
#include "sipconnection.h"

#include "SipLayer.h"
#include "socketbuilder.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <osipparser2/osip_parser.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

Q_LOGGING_CATEGORY(lcSipConnection, "Protocols.Sip.Connection")

namespace {

// The longest wait for an answer to the final un-REGISTER; after that the connection closes
// without one. setShutdownTimeout() replaces it.
constexpr int kShutdownTimeoutMs = 3000;

int nativeFamily(int family)
{
    // The options may hold SocketBuilder's own family value or the system's, and both map to the
    // system constant. Everything that is not IPv6 counts as IPv4.
    return family == SocketBuilder::FamilyIPv6 || family == AF_INET6 ? AF_INET6 : AF_INET;
}

// A precomputed HA1 is 32 hex digits; anything else (such as the default
// "MD5") is no HA1.
bool isHa1(const QByteArray &value)
{
    if (value.size() != 32)
        return false;
    for (char c : value) {
        // The cast is needed because isxdigit() is undefined for negative values, which a plain
        // char can have.
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

void setBody(osip_message_t *m, const QByteArray &body, const QString &contentType)
{
    // Without a body no content type is set either, so the message does not announce a type for
    // nothing.
    if (body.isEmpty())
        return;
    osip_message_set_body(m, body.constData(), size_t(body.size()));
    osip_message_set_content_type(m, contentType.toLatin1().constData());
}

} // namespace

// ---- SIPConnectionContext ----

SIPConnectionContext::SIPConnectionContext(QObject *parent) : QObject(parent) {}

SIPConnectionContext::~SIPConnectionContext()
{
    // The notifier watches a descriptor obtained from the context, so it has to go before the
    // context does.
    delete m_notifier;
    m_notifier = nullptr;
    m_context.reset();
}

void SIPConnectionContext::attach(std::unique_ptr<siplayer::Context> context)
{
    // This can run inside the notifier's own activated signal, through onDataInbound(), so the
    // notifier must not be deleted on the spot. Disabling it first keeps it quiet until the event
    // loop deletes it.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    // An event handler may attach a new context while onDataInbound() is still in its loop. The
    // old one is parked here because the event being delivered came from it.
    if (m_draining)
        m_retired = std::move(m_context); // ended once its events are delivered
    m_context = std::move(context);
    // Cancels a release() asked for earlier in the same drain; otherwise the context attached now
    // would be dropped when the loop ends.
    m_releaseAfterDrain = false;
    m_attached = 1;
    // A registration id belongs to one context. With 0, sendRegister() builds an initial REGISTER
    // instead of continuing an old registration.
    m_registrationId = 0;
    if (!m_context)
        return;
    m_notifier = new QSocketNotifier(m_context->eventDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SIPConnectionContext::onDataInbound);
}

void SIPConnectionContext::release()
{
    // The loop in onDataInbound() is still using the context, so only a wish is noted; the loop's
    // end carries it out. Until then context() keeps returning it.
    if (m_draining) {
        m_releaseAfterDrain = true;
        return;
    }
    attach(nullptr);
}

void SIPConnectionContext::onDataInbound()
{
    siplayer::Context *context = m_context.get();
    m_draining = true;
    // The comparison ends the loop as soon as a handler has attached another context; that one has
    // its own notifier and is drained on its own.
    while (context && context == m_context.get()) {
        std::unique_ptr<Event> e = context->takeEvent();
        if (!e)
            break;
        // The event is destroyed right after this emit. Receivers must be connected directly and
        // must not keep the pointer.
        emit eventInbound(e.get());
    }
    // Cleared before the attach() below, which would otherwise park the context in m_retired
    // instead of ending it.
    m_draining = false;
    m_retired.reset();
    if (m_releaseAfterDrain)
        attach(nullptr);
}

// ---- SIPConnection ----

SIPConnection::SIPConnection(QObject *parent) : QObject(parent), m_router(new SIPSimpleRouter(this))
{
    // Queued signals can carry these types only once they are registered with the meta-object
    // system; once per process is enough.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<SIPMessageRequest>("SIPMessageRequest");
        qRegisterMetaType<SIPMessageAnswer>("SIPMessageAnswer");
        qRegisterMetaType<SIPCallAnswer>("SIPCallAnswer");
        qRegisterMetaType<SIPRoute *>("SIPRoute*");
    });
    m_shutdownTimer = new QTimer(this);
    m_shutdownTimer->setSingleShot(true);
    m_shutdownTimer->setInterval(kShutdownTimeoutMs);
    // These signals are emitted and received by the same object. With the default connection type
    // a caller in another thread is queued to this object's thread, while a caller in this thread
    // runs the slot before the emit returns.
    connect(this, &SIPConnection::_request, this, &SIPConnection::onRequest);
    connect(this, &SIPConnection::_messageAnswer, this, &SIPConnection::onMessageAnswer);
    connect(this, &SIPConnection::_callAnswer, this, &SIPConnection::onCallAnswer);
    connect(this, &SIPConnection::connectionStateChanged, this, &SIPConnection::onConnectionStateChanged);
    connect(m_shutdownTimer, &QTimer::timeout, this, &SIPConnection::onShutdownTimeout);
}

SIPConnection::~SIPConnection()
{
    // The router is a child object and is deleted only later, by the QObject destructor, so routes
    // that still wait can be told here.
    broadcastError(DisconnectedError);
}

int SIPConnection::connectToServer(const Options &options)
{
    const int state = connectionState();
    // In the other states the call is ignored, new options included, and still returns 0. The
    // result says nothing about success; that comes through the state signal and error().
    if (state != UnconnectedState && state != DisconnectedState)
        return 0;
    // The options must be in place before the state changes, since the slot may open the context
    // before setConnectionState() returns.
    m_options = options;
    setConnectionState(ConnectingState);
    return 0;
}

void SIPConnection::close()
{
    const int state = connectionState();
    if (state == UnconnectedState || state == ClosingState || state == DisconnectedState)
        return;
    setConnectionState(ClosingState);
}

QString SIPConnection::errorString(ConnectionError error)
{
    switch (error) {
    case ConnectServerFailureError:
        return tr("Failed to connect server");
    case RegisterServerFailureError:
        return tr("Failed to register sip service");
    }
    return {};
}

int SIPConnection::nextSN()
{
    // A counter at -1 is moved to 0 first, so that call returns 1 and not 0. After openContext(),
    // which stores 1, the first call returns 2.
    m_sn.testAndSetOrdered(-1, 0);
    return m_sn.fetchAndAddOrdered(1) + 1;
}

int SIPConnection::connectionState() const
{
    return m_state.loadAcquire();
}

void SIPConnection::setConnectionState(int state)
{
    // Setting the current state again does nothing and emits nothing. The new value is stored
    // before the signal, so slots that ask for the state already see it, and they may change it
    // again before the emit returns.
    if (m_state.fetchAndStoreOrdered(state) == state)
        return;
    emit connectionStateChanged(state);
}

void SIPConnection::setSipTimings(const siplayer::Timings &timings)
{
    // Only a copy is kept; it takes effect when openContext() builds the next context, not on the
    // one in use.
    m_timings = std::make_unique<siplayer::Timings>(timings);
}

void SIPConnection::setShutdownTimeout(int ms)
{
    m_shutdownTimer->setInterval(ms);
}

siplayer::Context *SIPConnection::context() const
{
    return m_context ? m_context->context() : nullptr;
}

QByteArray SIPConnection::makeSipUri(const QByteArray &user, const QByteArray &host, int port,
                                     bool angleBrackets)
{
    // User "100", host "pbx" and port 5060 give "sip:100@pbx:5060", or "<sip:100@pbx:5060>" with
    // angleBrackets.
    const QString uri =
        QStringLiteral("sip:%1@%2:%3").arg(QString::fromLatin1(user), QString::fromLatin1(host)).arg(port);
    return (angleBrackets ? QLatin1Char('<') + uri + QLatin1Char('>') : uri).toLatin1();
}

void SIPConnection::detachEvents()
{
    // Cuts only the delivery to onEventInbound(). The context stays attached and usable until
    // release() or the next attach().
    if (m_context)
        disconnect(m_context, &SIPConnectionContext::eventInbound, this, &SIPConnection::onEventInbound);
}

int SIPConnection::openContext()
{
    // A retry that is still pending must not fire into the connection being opened now.
    if (m_retryTimer && m_retryTimer->isActive())
        m_retryTimer->stop();
    auto context = std::make_unique<siplayer::Context>(m_timings ? *m_timings : siplayer::Timings());

    SocketBuilder::Parameters parameters;
    parameters.disableConnectionReset = 1;
    parameters.bind = 1;
    parameters.nonBlocking = 1;
    parameters.address = m_options.localAddress.isEmpty() ? nullptr : m_options.localAddress.constData();
    // Port 0 lets the system choose a free port. It is read back below, because the Contact and
    // From addresses need the real number.
    parameters.port = 0;
    const int fd = SocketBuilder::create(m_options.addressFamily, m_options.transportProtocol, parameters);
    // The callers treat a negative result as a failure to open; nothing has been attached at this
    // point.
    if (fd < 0)
        return -11;
    m_options.boundPort = SocketBuilder::socketLocalPort(fd);
    int result = context->adoptSocket(m_options.transportProtocol == SocketBuilder::ProtocolUdp ? IPPROTO_UDP
                                                                                                : IPPROTO_TCP,
                                      fd, m_options.boundPort);
    // Until the context has adopted the descriptor it belongs to this method, which must close it.
    // After success it is no longer closed here.
    if (result != 0) {
        ::close(fd);
        return result;
    }
    context->setUserAgent(m_options.userAgent.toLocal8Bit().toStdString());
    if (m_options.localAddress.isEmpty()) {
        // The guess is stored in m_options because sendRegister() puts the local address into the
        // Contact and buildAndSendRequest() into the From address.
        std::string guessed;
        if (context->guessLocalAddress(nativeFamily(m_options.addressFamily),
                                       m_options.serverHost.toStdString(), &guessed) == 0)
            m_options.localAddress = QByteArray::fromStdString(guessed);
    } else {
        context->setLocalAddress(m_options.localAddress.toStdString());
    }
    // Requests outside a dialog are taken from the configured server only,
    // and for this device's users only.
    result = context->acceptRequestsOnlyFrom(m_options.serverHost.toStdString(), m_options.serverPort);
    if (result != 0)
        return result;
    // This device's own user is always in the list; the other users are added to it, without empty
    // names.
    std::vector<std::string> users{m_options.sipUser().toStdString()};
    for (const QByteArray &user : qAsConst(m_otherUsers)) {
        if (!user.isEmpty())
            users.push_back(user.toStdString());
    }
    context->acceptRequestsFor(users);

    // The SIPConnectionContext object is reused across reconnects. Without this disconnect the
    // connect() below would add a second connection, and each event would arrive twice.
    detachEvents();
    m_sn.storeRelease(1);
    if (!m_context)
        m_context = new SIPConnectionContext(this);
    // The context is set up fully before it is attached, since attaching starts the notifier. A
    // return before this line leaves the previously attached context in place.
    m_context->attach(std::move(context));
    connect(m_context, &SIPConnectionContext::eventInbound, this, &SIPConnection::onEventInbound,
            Qt::DirectConnection);

    // The digest argument counts as a precomputed HA1 only when it is one;
    // without password and HA1 there are no credentials (a server that does
    // not challenge still takes the registration).
    const QByteArray ha1 = isHa1(m_options.digestArgument) ? m_options.digestArgument : QByteArray();
    if (m_options.password.isEmpty() && ha1.isEmpty())
        return 0;
    // The local pointer was emptied by the move, and its name hides the method context(), hence
    // the qualified call.
    siplayer::Context *attached = SIPConnection::context();
    std::lock_guard<siplayer::Context> lock(*attached);
    return attached->addCredentials(m_options.username.toStdString(), m_options.sipUser().toStdString(),
                                    m_options.password.toStdString(), ha1.toStdString(), std::string());
}

int SIPConnection::sendRegister()
{
    siplayer::Context *ctx = context();
    if (!ctx)
        return siplayer::ErrorWrongState;
    // The From address names the user at the server. The Contact below names the local address and
    // bound port instead, where the server can reach this device.
    const QByteArray from = makeSipUri(m_options.sipUser(), m_options.serverHost, m_options.serverPort);
    const QByteArray uri = makeSipUri(m_options.serverId, m_options.serverHost, m_options.serverPort);
    const QByteArray contact =
        makeSipUri(m_options.sipUser(), m_options.localAddress, m_options.boundPort, true);
    // Held from building to sending, so another thread that takes the lock cannot come between the
    // two.
    std::lock_guard<siplayer::Context> lock(*ctx);
    siplayer::MessagePtr message;
    // Registering again on the same context (the server forgot us) keeps
    // the registration's Call-ID with the next CSeq (RFC 3261 10.2.4).
    int rid = m_context->registrationId();
    if (rid > 0) {
        // buildRegister() returns a status, not an id, so the known id is overwritten only by an
        // error code. buildInitialRegister() in the other branch returns the new id itself.
        const int built = ctx->buildRegister(rid, m_options.registerExpiry, &message);
        if (built < 0)
            rid = built;
    } else {
        rid = ctx->buildInitialRegister(from.toStdString(), uri.toStdString(), contact.toStdString(),
                                        m_options.registerExpiry, &message);
    }
    if (rid < 0) {
        qCWarning(lcSipConnection).noquote() << QStringLiteral("Cannot build register message: %1").arg(rid);
        return rid;
    }
    const int result = ctx->sendRegister(rid, std::move(message));
    if (result < 0) {
        qCWarning(lcSipConnection).noquote()
            << QStringLiteral("Cannot send register message: %1").arg(result);
        return result;
    }
    // Every result from 0 up counts as sent and is returned as plain 0, because ConnectedState
    // takes any other value as a failure.
    return 0;
}

int SIPConnection::sendUnregister()
{
    if (m_retryTimer && m_retryTimer->isActive())
        m_retryTimer->stop();
    siplayer::Context *ctx = context();
    if (!ctx)
        return siplayer::ErrorWrongState;
    std::lock_guard<siplayer::Context> lock(*ctx);
    siplayer::MessagePtr message;
    const int rid = m_context->registrationId();
    // An expiry of 0 asks the server to remove the registration.
    int result = ctx->buildRegister(rid, 0, &message);
    if (result < 0) {
        qCWarning(lcSipConnection).noquote()
            << QStringLiteral("SIP: Cannot build unregister message: %1").arg(result);
        return result;
    }
    // Read before the move below, which leaves the message pointer empty.
    const QByteArray callId = QByteArray::fromStdString(siplayer::callIdOf(message.get()));
    result = ctx->sendRegister(rid, std::move(message));
    if (result < 0) {
        qCWarning(lcSipConnection).noquote()
            << QStringLiteral("SIP: Cannot send unregister message: %1").arg(result);
        return result;
    }
    // Set only once the request is out. From now on onEvent() takes an event with this Call-ID as
    // the end of the shutdown.
    m_unregisterCallId = callId;
    return 0;
}

void SIPConnection::scheduleReconnect()
{
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        connect(m_retryTimer, &QTimer::timeout, this, &SIPConnection::onReconnecting);
    }
    // The old context stays attached during the wait, but its late events must no longer change
    // the state. The state remains UnregisteredState until the timer fires.
    detachEvents();
    m_sn.storeRelease(1);
    m_retryTimer->stop();
    m_unregisterCallId.clear();
    qCInfo(lcSipConnection).nospace()
        << "SIP: connection is invalid, retry after " << m_options.reconnectInterval / 1000 << "s";
    m_retryTimer->start(m_options.reconnectInterval);
}

void SIPConnection::onReconnecting()
{
    if (connectionState() != ReconnectingState)
        setConnectionState(ReconnectingState);
}

void SIPConnection::onShutdownTimeout()
{
    // No answer to the un-REGISTER came in time. The connection ends just as it does with an
    // answer, and a late one is no longer listened to.
    detachEvents();
    setConnectionState(DisconnectedState);
}

void SIPConnection::routeFinal(SIPRoute *route, int code)
{
    // Goes straight to the route and not through the router, since a route whose request failed
    // has not been added there.
    SIPMessage message;
    message.key = route->key();
    message.error.code = code;
    message.flags = SIPMessage::Final;
    route->receive(message);
}

void SIPConnection::broadcastError(int code)
{
    if (!m_router)
        return;
    // Without a key and with the broadcast mark set, the message is meant for the waiting routes
    // together rather than for a single one.
    SIPMessage message;
    message.error.code = code;
    message.broadcast = 1;
    m_router->receive(message);
}

void SIPConnection::onConnectionStateChanged(int state)
{
    switch (state) {
    case ConnectingState: {
        m_unregisterCallId.clear();
        // Forgets earlier sessions, so that a refused first registration after a new connect ends
        // the attempt instead of starting retries.
        m_registeredOnce.storeRelease(0);
        const int result = openContext();
        if (result < 0) {
            qCWarning(lcSipConnection).noquote()
                << QStringLiteral("Failed to open the SIP context: %1").arg(result);
            if (m_context)
                m_context->release();
            // The state is set before the error is emitted, so a handler of error() finds
            // UnconnectedState and may call connectToServer() at once, which other states would
            // ignore.
            setConnectionState(UnconnectedState);
            emit error(ConnectServerFailureError);
        } else {
            setConnectionState(ConnectedState);
        }
        break;
    }
    case ConnectedState: {
        const int result = sendRegister();
        if (result != 0) {
            qCWarning(lcSipConnection).noquote()
                << QStringLiteral("Failed to register sip auth to server: %1").arg(result);
            setConnectionState(UnconnectedState);
            emit error(RegisterServerFailureError);
        }
        break;
    }
    case UnregisteredState:
        broadcastError(NotRegisteredError);
        // A registration that worked before is retried after the interval; one that has not worked
        // since the connect is given up and reported.
        if (m_registeredOnce.loadAcquire()) {
            scheduleReconnect();
        } else {
            setConnectionState(UnconnectedState);
            emit error(RegisterServerFailureError);
        }
        break;
    case RegisteredState:
        m_registeredOnce.storeRelease(1);
        break;
    case ReconnectingState: {
        const int result = openContext();
        if (result != 0) {
            qCWarning(lcSipConnection).noquote()
                << QStringLiteral("Failed to create a new connection for reconnecting: %1").arg(result);
            // Back to UnregisteredState, which schedules the next try because m_registeredOnce is
            // still set. The attempts thus repeat, one interval apart, until one opens a context
            // or the connection is closed.
            setConnectionState(UnregisteredState);
        } else {
            setConnectionState(ConnectedState);
        }
        break;
    }
    case ClosingState:
        // The timer runs only when an un-REGISTER is really on its way. With no context, or when
        // sending fails, there is no answer to wait for and the connection ends at once.
        if (context() && sendUnregister() == 0) {
            m_shutdownTimer->start();
        } else {
            detachEvents();
            setConnectionState(DisconnectedState);
        }
        break;
    case DisconnectedState:
        broadcastError(DisconnectedError);
        // An answer to the un-REGISTER may have led here before the timeout, which must then not
        // fire later.
        m_shutdownTimer->stop();
        // The context ends here (its socket closes); a new connect opens another.
        if (m_context)
            m_context->release();
        break;
    case UnconnectedState:
        // The state is read again because it may have moved on since the signal was emitted;
        // releasing then could end the context of a newer connect.
        if (m_context && connectionState() == UnconnectedState)
            m_context->release();
        break;
    }
}

void SIPConnection::onEventInbound(SIPConnection::Event *e)
{
    // Works only when called through the signal: a plain call has no sender and is ignored.
    auto *source = qobject_cast<SIPConnectionContext *>(sender());
    if (!source || !e)
        return;
    onEvent(source->context(), e);
}

void SIPConnection::onEvent(siplayer::Context *, Event *event)
{
    // Refreshing registrations and answering digest challenges are the
    // context's own work; a failure it reports is final.
    if (!m_unregisterCallId.isEmpty() && event->request &&
        QByteArray::fromStdString(siplayer::callIdOf(event->request.get())) == m_unregisterCallId) {
        // Success and failure of the un-REGISTER both end the connection. This has to come before
        // the switch, where a success would set RegisteredState again.
        detachEvents();
        setConnectionState(DisconnectedState);
        return;
    }
    using siplayer::EventType;
    switch (event->type) {
    // The id is kept so that a later REGISTER or un-REGISTER on this context continues the same
    // registration. A repeated success leaves the state as it is and emits nothing.
    case EventType::RegistrationSuccess:
        if (m_context)
            m_context->setRegistrationId(event->rid);
        setConnectionState(RegisteredState);
        break;
    case EventType::RegistrationFailure:
        qCWarning(lcSipConnection).noquote()
            << QStringLiteral("SIP: registeration failure, reason =%1, text =%2")
                   .arg(event->statusCode)
                   .arg(QString::fromStdString(event->text));
        setConnectionState(UnregisteredState);
        break;
    case EventType::CallInvite:
        onCallEvent(event, CallInviteType);
        break;
    case EventType::CallAck:
        onCallEvent(event, CallAckType);
        break;
    case EventType::CallCancelled:
        onCallEvent(event, CallCancelledType);
        break;
    case EventType::CallClosed:
        onCallEvent(event, CallCloseType);
        break;
    case EventType::CallReleased:
        onCallEvent(event, CallReleaseType);
        break;
    case EventType::MessageNew:
        onMessage(event);
        break;
    case EventType::MessageAnswered:
        onMessageAnswered(event);
        break;
    case EventType::MessageRedirected:
        onMessageFailure(event, 0);
        break;
    case EventType::MessageGlobalFailure:
        onMessageFailure(event, 1);
        break;
    case EventType::MessageRequestFailure:
        onMessageFailure(event, 2);
        break;
    case EventType::MessageServerFailure:
        onMessageFailure(event, 3);
        break;
    default:
        onOtherEvent(event);
        break;
    }
}

void SIPConnection::onMessageAnswered(Event *event)
{
    SIPMessage message;
    // The Call-ID is the key that onRequest() gave the route when the request was sent, so the
    // router can find who is waiting.
    message.key = QString::fromStdString(siplayer::callIdOf(event->request.get()));
    // The router gets the bare pointer; the event lives only until the drain loop takes the next
    // one.
    message.event = event;
    m_router->receive(message);
}

void SIPConnection::onMessageFailure(Event *event, const int &kind)
{
    // The order matches the kinds onEvent() passes: 0 redirected, 1 global, 2 request and 3 server
    // failure. Kind 2 gives SendError, as does a value outside 0 to 3.
    static const int codes[] = {RedirectedError, GlobalFailureError, SendError, ServerFailureError};
    SIPMessage message;
    message.key = QString::fromStdString(siplayer::callIdOf(event->request.get()));
    message.event = event;
    message.error.code = kind >= 0 && kind < 4 ? codes[kind] : SendError;
    m_router->receive(message);
}

// Every request gets a final answer, also inside a call: MESSAGE, NOTIFY
// and INFO of a dialog go to the same handler as those outside one, and a
// re-INVITE, which nothing here can follow, is refused with 488 (the call
// goes on as it was).
void SIPConnection::onOtherEvent(Event *event)
{
    switch (event->type) {
    case siplayer::EventType::CallMessageNew:
        onMessage(event);
        break;
    case siplayer::EventType::CallReinvite: {
        SIPCallAnswer answer;
        answer.setTransaction(event->tid);
        answer.statusCode = 488;
        answer.headers.append(
            qMakePair(QByteArrayLiteral("Warning"),
                      warningValue(399, QStringLiteral("the media of a call cannot change"))));
        // Uses the overload that sends at once and returns a code. Outside RegisteredState it
        // sends nothing and returns 2, which is logged here.
        const int result = answerCall(answer);
        if (result != 0)
            qCWarning(lcSipConnection) << "SIP: cannot answer a re-INVITE:" << result;
        break;
    }
    default:
        break;
    }
}

// Builds the request to the server and sends it: 0, or the stage that
// failed (BuildError, SendError) with the context's code logged.
int SIPConnection::buildAndSendRequest(const SIPMessageRequest &request, QString *callId)
{
    siplayer::Context *ctx = context();
    if (!ctx)
        return BuildError;
    // Unlike in sendRegister(), the From address here carries the local address and bound port,
    // not the server's host.
    const QByteArray from = makeSipUri(m_options.sipUser(), m_options.localAddress, m_options.boundPort);
    const QByteArray to = makeSipUri(m_options.serverId, m_options.serverHost, m_options.serverPort);
    std::lock_guard<siplayer::Context> lock(*ctx);
    siplayer::MessagePtr message;
    int result = ctx->buildRequest(request.method.toStdString(), to.toStdString(), from.toStdString(),
                                   std::string(), &message);
    if (result < 0) {
        qCWarning(lcSipConnection) << "SIP: cannot build request message:" << result;
        return BuildError;
    }
    setBody(message.get(), request.body, request.contentType);
    *callId = QString::fromStdString(siplayer::callIdOf(message.get()));
    // The Call-ID was taken before this move empties the pointer. It stays set when sending fails,
    // so onRequest() can still put a key on the error.
    result = ctx->sendRequest(std::move(message));
    if (result < 0) {
        qCWarning(lcSipConnection) << "SIP: cannot send request message:" << result;
        return SendError;
    }
    return 0;
}

QString SIPConnection::sendRequest(const SIPMessageRequest &request)
{
    // Sends directly in the caller's thread and without a route. An empty string stands for both a
    // missing registration and a failed send.
    if (connectionState() != RegisteredState)
        return {};
    QString callId;
    return buildAndSendRequest(request, &callId) == 0 ? callId : QString();
}

SIPRoute *SIPConnection::request(const SIPMessageRequest &request, SIPRoute *route)
{
    if (!route)
        return nullptr;
    // From another thread this returns before anything is sent. In the connection's own thread the
    // request has been tried, and may already have failed to the route, when the emit returns.
    emit _request(request, route);
    return route;
}

void SIPConnection::onRequest(SIPMessageRequest request, SIPRoute *route)
{
    if (!route)
        return;
    // Checked here and not in request(), because the state may change while the signal waits in
    // the queue.
    if (connectionState() != RegisteredState) {
        routeFinal(route, NotRegisteredError);
        return;
    }
    QString callId;
    const int failed = buildAndSendRequest(request, &callId);
    // The key has to be set before routeFinal() copies it into the message. It is missing only
    // when the request could not be built.
    if (!callId.isEmpty())
        route->setKey(callId);
    if (failed) {
        routeFinal(route, failed);
        return;
    }
    // Adding the route after sending loses no answer: events are delivered by this thread's event
    // loop, which runs again only after this slot.
    m_router->addRoute(route);
}

// Answers a MESSAGE (call false) or an INVITE (call true) at once; the
// context's result (negative: failure; ErrorTransport when sending failed).
template<typename Answer> int SIPConnection::buildAndSendAnswer(const Answer &answer, bool call)
{
    siplayer::Context *ctx = context();
    if (!ctx)
        return siplayer::ErrorWrongState;
    std::lock_guard<siplayer::Context> lock(*ctx);
    siplayer::MessagePtr message;
    // The call flag must choose the same pair of functions here and at the send below, since
    // INVITE and MESSAGE transactions are answered through different ones.
    const int built = call ? ctx->buildCallAnswer(answer.transaction, answer.statusCode, &message)
                           : ctx->buildAnswer(answer.transaction, answer.statusCode, &message);
    if (built < 0)
        return built;
    setBody(message.get(), answer.body, answer.contentType);
    for (const auto &header : answer.headers)
        osip_message_set_header(message.get(), header.first.constData(), header.second.constData());
    return call ? ctx->sendCallAnswer(answer.transaction, answer.statusCode, std::move(message))
                : ctx->sendAnswer(answer.transaction, answer.statusCode, std::move(message));
}

int SIPConnection::answerCall(const SIPCallAnswer &answer)
{
    // The 2 means that there is no registration and nothing was sent. It is positive, so it cannot
    // be mistaken for one of the context's negative error codes.
    if (connectionState() != RegisteredState)
        return 2;
    return buildAndSendAnswer(answer, true);
}

int SIPConnection::answerMessage(const SIPMessageAnswer &answer)
{
    if (connectionState() != RegisteredState)
        return 2;
    return buildAndSendAnswer(answer, false);
}

int SIPConnection::terminateCall(int cid)
{
    siplayer::Context *ctx = context();
    // Needs only a context and not RegisteredState, so a call can still be ended while the
    // registration is lost.
    return ctx ? ctx->terminateCall(cid) : siplayer::ErrorWrongState;
}

QByteArray SIPConnection::warningValue(int code, const QString &text) const
{
    const siplayer::Context *ctx = context();
    // Without a context the value is an empty array.
    return ctx ? QByteArray::fromStdString(ctx->warningValue(code, text.toStdString())) : QByteArray();
}

SIPRoute *SIPConnection::answerCall(const SIPCallAnswer &answer, SIPRoute *route)
{
    // Without a route nothing is sent by this overload; a caller that wants no route uses the one
    // that returns a code.
    if (!route)
        return nullptr;
    emit _callAnswer(answer, route);
    return route;
}

SIPRoute *SIPConnection::answerMessage(const SIPMessageAnswer &answer, SIPRoute *route)
{
    if (!route)
        return nullptr;
    emit _messageAnswer(answer, route);
    return route;
}

// The receiving end of the routed answers: the route gets an empty message
// when the answer went out, else a final one with the error.
template<typename Answer> void SIPConnection::answerForRoute(const Answer &answer, SIPRoute *route, bool call)
{
    if (!route)
        return;
    // The routed counterpart of the 2 that answerCall() and answerMessage() return: here the route
    // gets NotRegisteredError as a final message.
    if (connectionState() != RegisteredState) {
        routeFinal(route, NotRegisteredError);
        return;
    }
    const int result = buildAndSendAnswer(answer, call);
    // Only ErrorTransport means that the answer was built but could not be sent; every other
    // negative code is reported as BuildError.
    if (result < 0) {
        routeFinal(route, result == siplayer::ErrorTransport ? SendError : BuildError);
        return;
    }
    route->receive(SIPMessage());
}

void SIPConnection::onCallAnswer(SIPCallAnswer answer, SIPRoute *route)
{
    // The flag picks the call functions of the context; onMessageAnswer() passes false for the
    // message ones.
    answerForRoute(answer, route, true);
}

void SIPConnection::onMessageAnswer(SIPMessageAnswer answer, SIPRoute *route)
{
    answerForRoute(answer, route, false);
}
