#include "rtspconnection.h"

#include "rtspbudget.h"
#include "rtspserver.h"
#include "rtspsrv.h"
#include "rtspwarnings.h"
#include "sessiondescription.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcConnection, "Protocols.Rtsp.Connection")

namespace {

// Why a session ended, as its goodbye (RTCP BYE) tells its client.
const QByteArray TornDown = QByteArrayLiteral("session torn down");
const QByteArray TakenBackForRoom = QByteArrayLiteral("session taken back to make room for another client");
const QByteArray ConnectionClosed = QByteArrayLiteral("connection closed");

// Status codes this file answers with.
enum Status
{
    Ok = 200,
    Forbidden = 403,
    NotFound = 404,
    NotEnoughBandwidth = 453,
    SessionNotFound = 454,
    AggregateNotAllowed = 459,
    UnsupportedTransport = 461,
    InternalError = 500,
    ServiceUnavailable = 503,
    OptionNotSupported = 551,
};

void releaseReader(rtsp_interleaved *reader)
{
    rtsp_interleaved_release(reader);
    delete reader;
}

} // namespace

IRTSPInterleavedSender::IRTSPInterleavedSender(QObject *parent) : QObject(parent)
{
    connect(this, &IRTSPInterleavedSender::__sendInterleavedPacket, this,
            &IRTSPInterleavedSender::sendInterleavedDataPacket);
}

void IRTSPInterleavedSender::sendInterleaved(quint8 channel, const QByteArray &packet, bool)
{
    emit __sendInterleavedPacket(QtTcpRTPTransport::frame(channel, packet));
}

void IRTSPInterleavedSender::sendInterleavedFrames(const QByteArray &frames)
{
    emit __sendInterleavedPacket(frames);
}

// The machine's callbacks; each method callback answers through the
// connection's virtual operation of the same name.
struct BaseRTSPConnection::Handlers
{
    static BaseRTSPConnection *self(void *param) { return static_cast<BaseRTSPConnection *>(param); }

    // A request reaching its method: a connection the server had no room
    // for answers 503 whatever it asks; keep-alives aside, it is activity.
    template<typename Answer> static int method(void *param, bool keepAlive, Answer answer)
    {
        BaseRTSPConnection *c = self(param);
        if (c->isRefusing()) {
            return c->replyUnavailable();
        }
        if (!keepAlive) {
            c->noteActivity();
        }
        c->onRequest();
        return answer(c);
    }

    static int close(void *param)
    {
        self(param)->onClose();
        return 0;
    }
    static int send(void *param, const void *data, size_t bytes)
    {
        BaseRTSPConnection *c = self(param);
        c->m_replied = true;
        return c->send(data, bytes);
    }
    static int describe(void *param, rtspsrv *, const char *uri)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onDescribe(uri); });
    }
    static int setup(void *param, rtspsrv *, const char *uri, const char *session,
                     const rtspsrv_transport t[], size_t count)
    {
        return method(param, false,
                      [&](BaseRTSPConnection *c) { return c->onSetup(uri, session, t, count); });
    }
    static int play(void *param, rtspsrv *, const char *uri, const char *session, const int64_t *,
                    const double *)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onPlay(uri, session); });
    }
    static int pause(void *param, rtspsrv *, const char *uri, const char *session, const int64_t *)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onPause(uri, session); });
    }
    static int teardown(void *param, rtspsrv *, const char *uri, const char *session)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onTeardown(uri, session); });
    }
    static int announce(void *param, rtspsrv *, const char *uri, const char *)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onAnnounce(uri); });
    }
    static int record(void *param, rtspsrv *, const char *uri, const char *session, const int64_t *,
                      const double *)
    {
        return method(param, false, [&](BaseRTSPConnection *c) { return c->onRecord(uri, session); });
    }
    static int options(void *param, rtspsrv *, const char *uri)
    {
        return method(param, true, [&](BaseRTSPConnection *c) { return c->onOptions(uri); });
    }
    static int getParameter(void *param, rtspsrv *, const char *uri, const char *session, const void *content,
                            int bytes)
    {
        return method(param, true,
                      [&](BaseRTSPConnection *c) { return c->onGetParameter(uri, session, content, bytes); });
    }
    static int setParameter(void *param, rtspsrv *, const char *uri, const char *session, const void *content,
                            int bytes)
    {
        return method(param, true,
                      [&](BaseRTSPConnection *c) { return c->onSetParameter(uri, session, content, bytes); });
    }
    static void interleaved(void *param, uint8_t channel, const void *data, uint16_t bytes)
    {
        self(param)->onInterleavedPacket(channel, data, bytes);
    }

    static const rtspsrv_handler table;
};

const rtspsrv_handler BaseRTSPConnection::Handlers::table = {
    &Handlers::close,  &Handlers::send,    &Handlers::describe,     &Handlers::setup,
    &Handlers::play,   &Handlers::pause,   &Handlers::teardown,     &Handlers::announce,
    &Handlers::record, &Handlers::options, &Handlers::getParameter, &Handlers::setParameter,
};

BaseRTSPConnection::BaseRTSPConnection(QObject *parent)
    : IRTSPSession(parent), m_reader(new rtsp_interleaved(), &releaseReader)
{
    m_reader->cb = &Handlers::interleaved;
    m_reader->param = this;
}

BaseRTSPConnection::~BaseRTSPConnection()
{
    if (m_machine) {
        rtspsrv_destroy(m_machine);
    }
}

bool BaseRTSPConnection::createMachine(const QHostAddress &peer, quint16 port)
{
    if (m_machine) {
        return true;
    }
    m_client = plainAddress(peer);
    const QByteArray address = m_client.toString().toLatin1();
    m_machine = rtspsrv_create(address.constData(), port, &Handlers::table, this, this);
    return m_machine != nullptr;
}

void BaseRTSPConnection::setSessionTimeout(int milliseconds)
{
    if (milliseconds > 0) {
        m_sessionTimeout = milliseconds;
        // Until the machine holds a limit of its own, the client has the
        // configured time for its first request: the machine's 0 would let
        // the next alive check close a client that has not spoken yet.
        int none = 0;
        m_machineTimeout.compare_exchange_strong(none, milliseconds, std::memory_order_relaxed);
    }
}

void BaseRTSPConnection::applySessionTimeout()
{
    if (m_machine && m_sessionTimeout > 0) {
        rtspsrv_set_session_timeout(m_machine, m_sessionTimeout);
    }
}

void BaseRTSPConnection::refuse(int retryAfterSeconds)
{
    m_retryAfter = qMax(1, retryAfterSeconds);
}

int BaseRTSPConnection::replyUnavailable()
{
    const RTSPServerOptions *o = serverOptions();
    const int seconds = m_retryAfter > 0 ? m_retryAfter : o ? qMax(1, o->retryAfterSeconds) : 1;
    applySessionTimeout();
    return rtspsrv_reply_headers(
        m_machine, ServiceUnavailable,
        QByteArray("Retry-After: " + QByteArray::number(seconds) + "\r\n").constData());
}

void BaseRTSPConnection::updateTimeoutMirror()
{
    rtsphdr_session session;
    if (m_machine && rtspsrv_get_session(m_machine, &session) == 0) {
        m_machineTimeout.store(session.timeout, std::memory_order_relaxed);
    }
}

std::shared_ptr<IMediaSourceFactory> BaseRTSPConnection::mediaSourceFactory() const
{
    const RTSPServerOptions *o = serverOptions();
    return o ? o->mediaSourceFactory : nullptr;
}

std::shared_ptr<IRTPTransportFactory> BaseRTSPConnection::transportFactory() const
{
    const RTSPServerOptions *o = serverOptions();
    return o ? o->transportFactory : nullptr;
}

QString BaseRTSPConnection::comparedPath(const QString &path)
{
    // A URL copied as rtsp://host:port//live (as the program once served
    // "/live") names the same stream as rtsp://host:port/live.
    int slashes = 0;
    while (slashes < path.size() && path[slashes] == QLatin1Char('/')) {
        ++slashes;
    }
    QString compared = slashes > 1 ? path.mid(slashes - 1) : path;
    if (compared.size() > 1 && compared.endsWith(QLatin1Char('/'))) {
        compared.chop(1);
    }
    return compared;
}

QUrl BaseRTSPConnection::requestUrl(const char *uri)
{
    // Percent-encoded bytes decode as UTF-8; so do bytes sent as they are.
    return QUrl(QString::fromUtf8(uri ? uri : ""), QUrl::TolerantMode);
}

QByteArray BaseRTSPConnection::encodedUrl(const char *uri)
{
    const QByteArray text(uri ? uri : "");
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](char c) { return c > ' ' && c < 0x7F; });
    return plain ? text : requestUrl(uri).toEncoded();
}

bool BaseRTSPConnection::pathAccepted(const char *uri) const
{
    const RTSPServerOptions *o = serverOptions();
    const QString path = o ? o->path : QString();
    if (path.isEmpty() || path == QLatin1String("/*")) {
        return true;
    }
    // A prefix: "/live" also admits "/live2/x" and the track "/live/0".
    return comparedPath(requestUrl(uri).path(QUrl::FullyDecoded)).startsWith(comparedPath(path));
}

void BaseRTSPConnection::noteWaiting()
{
    if (m_waitingSince == 0) {
        m_waitingSince = monotonicMs();
    }
}

void BaseRTSPConnection::releaseAnswer()
{
    if (!m_answerHeld) {
        return;
    }
    m_answerHeld = false;
    // Not from inside the call that gave the answer (a source handing on
    // its packets, a timer): the requests behind it may end the session.
    QMetaObject::invokeMethod(this, &BaseRTSPConnection::resumeRequests, Qt::QueuedConnection);
}

bool BaseRTSPConnection::inputKept()
{
    const QByteArray kept = std::exchange(m_kept, QByteArray());
    return kept.isEmpty() || input(kept.constData(), kept.size());
}

bool BaseRTSPConnection::input(const char *data, int size)
{
    if (!m_machine) {
        return false;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    const uint8_t *const end = p + qMax(size, 0);
    while (p < end) {
        if (m_answerHeld) {
            // Read once the held answer is out (see releaseAnswer()).
            m_kept.append(reinterpret_cast<const char *>(p), int(end - p));
            noteWaiting();
            break;
        }
        // Between requests a "$" starts an interleaved frame; inside a
        // request every byte is the request's.
        if (!m_inRequest && (m_reader->state != 0 || *p == '$')) {
            const uint8_t *next = rtsp_interleaved_input(m_reader.get(), p, end);
            if (next == p) {
                break;
            }
            p = next;
            continue;
        }
        size_t left = size_t(end - p);
        m_replied = false;
        m_lastResult = rtspsrv_input(m_machine, p, &left);
        if (m_lastResult == 1 || m_lastResult == 2) {
            m_inRequest = true; // all taken, the request goes on in the next bytes
            break;
        }
        m_inRequest = false;
        if (rtspsrv_is_broken(m_machine)) {
            // The message parser refused the bytes (and the client was told
            // so); it cannot find the start of the next request again.
            const QString text = QStringLiteral("RTSP connection %1:%2: malformed request (%3), answered 400 "
                                                "and closing")
                                     .arg(peerAddress().toString())
                                     .arg(peerPort())
                                     .arg(m_lastResult);
            tell(serverWarnings(), &ServerWarnings::malformed, text);
            return false;
        }
        if (isRefusing() && m_replied) {
            return false; // told to come back later: closed once the answer is out
        }
        // The machine's limit counts from its first whole request on.
        updateTimeoutMirror();
        if (!m_replied && m_lastResult != 0) {
            qCWarning(lcConnection).nospace()
                << "RTSP connection " << peerAddress().toString() << ':' << peerPort()
                << ": request left unanswered (" << m_lastResult << "), closing";
            return false;
        }
        p = end - left;
    }
    return true;
}

int BaseRTSPConnection::onAnnounce(const char *)
{
    return rtspsrv_reply_announce(m_machine, OptionNotSupported);
}

int BaseRTSPConnection::onRecord(const char *, const char *)
{
    return rtspsrv_reply_record(m_machine, OptionNotSupported, nullptr, nullptr);
}

int BaseRTSPConnection::onOptions(const char *)
{
    emit heartbeat();
    return rtspsrv_reply_options(m_machine, Ok);
}

int BaseRTSPConnection::onGetParameter(const char *uri, const char *, const void *, int)
{
    emit heartbeat();
    if (!pathAccepted(uri)) {
        applySessionTimeout();
        return rtspsrv_reply_status(m_machine, NotFound);
    }
    applySessionTimeout();
    return rtspsrv_reply_get_parameter(m_machine, Ok, nullptr, 0);
}

int BaseRTSPConnection::onSetParameter(const char *, const char *, const void *, int)
{
    emit heartbeat();
    return rtspsrv_reply_status(m_machine, OptionNotSupported);
}

void BaseRTSPConnection::onRequestError(int code)
{
    emit errorOccurred(code, QString());
}

void BaseRTSPConnection::onClose()
{
    // Called from the destructor: nothing may be emitted to receivers that
    // would find a half-destroyed sender.
}

void BaseRTSPConnection::onInterleavedPacket(quint8, const void *, int)
{
    // What a client sends on its channels means nothing here.
}

MediaRTSPConnection::MediaRTSPConnection(QObject *parent) : BaseRTSPConnection(parent) {}

MediaRTSPConnection::~MediaRTSPConnection()
{
    // The senders go with the connection (its children).
    if (serverBudget()) {
        serverBudget()->returnSessions(this);
    }
}

void MediaRTSPConnection::releaseSessions()
{
    if (serverBudget()) {
        serverBudget()->returnSessions(this);
    }
    disconnect(m_firstPacket);
    m_playWaiting.clear();
    if (m_playWait) {
        m_playWait->stop();
    }
    // Out of the maps first: what ending a session reports (an unreachable
    // port, say) finds no session to mark.
    const QMap<QByteArray, MediaSender *> sessions = std::exchange(m_sessions, {});
    m_tickets.clear();
    m_urls.clear();
    m_playingIds.clear();
    m_strandedIds.clear();
    m_lifeNoted.clear();
    m_playing.store(0, std::memory_order_relaxed);
    for (MediaSender *s : sessions) {
        s->end(ConnectionClosed);
        s->deleteLater();
    }
}

void MediaRTSPConnection::endSessions()
{
    for (MediaSender *s : qAsConst(m_sessions)) {
        s->end(ConnectionClosed);
    }
}

void MediaRTSPConnection::sessionTakenBack(quint64 ticket, TakenBack why)
{
    // The budget's lock is held, maybe by another connection's thread: the
    // session goes in this one's.
    QMetaObject::invokeMethod(
        this, [this, ticket, why] { onTakenBack(ticket, why); }, Qt::QueuedConnection);
}

void MediaRTSPConnection::onTakenBack(quint64 ticket, TakenBack why)
{
    for (auto it = m_tickets.begin(); it != m_tickets.end(); ++it) {
        if (it.value() != ticket) {
            continue;
        }
        const QByteArray id = it.key();
        const bool stranded = m_strandedIds.contains(id) && m_playingIds.contains(id);
        QString reason;
        if (why == TakenBack::OverShare) {
            reason = QStringLiteral(" (its address held more than its share of the server's sessions)");
        } else if (stranded) {
            reason = QStringLiteral(" (what it played could not arrive)");
        } else {
            reason = QStringLiteral(" (it played nothing)"); // set up and not played, or paused
        }
        removeSession(id, TakenBackForRoom);
        // A client left without a session would hear of it only when it
        // next asks: a player over TCP waits for interleaved RTP that never
        // comes, one over UDP for datagrams, each on a frozen picture until
        // its next keep-alive. Its connection goes with its last session,
        // so that it sees the end at once; one that holds others keeps
        // them (and learns of this one by a 454 when it names it).
        const bool last = m_sessions.isEmpty();
        const QString text = QStringLiteral("RTSP connection %1:%2: session %3 closed to make room for "
                                            "another client%4%5")
                                 .arg(peerAddress().toString())
                                 .arg(peerPort())
                                 .arg(QString::fromLatin1(id), reason,
                                      last ? QStringLiteral("; closing the connection, which holds no "
                                                            "other session")
                                           : QString());
        tell(serverWarnings(), &ServerWarnings::madeRoom, text);
        if (last) {
            closeAfterAnswers();
        }
        return;
    }
}

bool MediaRTSPConnection::noteLife(const QByteArray &id, qint64 now)
{
    const auto ticket = m_tickets.constFind(id);
    if (ticket == m_tickets.cend()) {
        return false;
    }
    qint64 &noted = m_lifeNoted[id];
    if (noted != 0 && now - noted < LifeNoteMs) {
        return false;
    }
    noted = now;
    if (serverBudget()) {
        serverBudget()->noteLife(ticket.value(), now);
    }
    return true;
}

void MediaRTSPConnection::onRequest()
{
    // Any request, keep-alives too, shows the client lives: a UDP session
    // taken for unreachable is tried again (a port that still answers so
    // keeps its time unreached), and of an address that gives way its
    // sessions are the better proven.
    const qint64 now = monotonicMs();
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.value()->transport()) {
            it.value()->transport()->noteClientLife();
        }
        noteLife(it.key(), now);
    }
}

void MediaRTSPConnection::onReceiverReport(const QByteArray &id)
{
    // RFC 3550 6.4.2: a client reports what it receives, so it lives, and
    // what is sent to it arrives: as good as a keep-alive.
    if (noteLife(id, monotonicMs())) {
        emit heartbeat();
    }
}

void MediaRTSPConnection::onInterleavedPacket(quint8 channel, const void *data, int size)
{
    if (!isRtcpReport(static_cast<const char *>(data), size)) {
        return;
    }
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const IRTPTransport *t = it.value()->transport();
        if (t && t->transportType() == IRTPTransport::Tcp && t->localPort(1) == channel) {
            onReceiverReport(it.key());
            return;
        }
    }
}

void MediaRTSPConnection::setPlaying(const QByteArray &id, bool playing)
{
    if (playing) {
        m_playingIds.insert(id);
    } else {
        m_playingIds.remove(id);
    }
    const auto ticket = m_tickets.constFind(id);
    if (serverBudget() && ticket != m_tickets.cend()) {
        serverBudget()->setSessionState(ticket.value(), playing ? ServerBudget::SessionState::Playing
                                                                : ServerBudget::SessionState::Paused);
    }
    updatePlaying();
}

void MediaRTSPConnection::setStranded(const QByteArray &id, bool stranded, qint64 since)
{
    if (!m_sessions.contains(id) || stranded == m_strandedIds.contains(id)) {
        return;
    }
    if (stranded) {
        m_strandedIds.insert(id);
    } else {
        m_strandedIds.remove(id);
    }
    const auto ticket = m_tickets.constFind(id);
    if (serverBudget() && ticket != m_tickets.cend()) {
        serverBudget()->setSessionStranded(ticket.value(), stranded ? qMax<qint64>(since, 1) : 0);
    }
    updatePlaying();
}

void MediaRTSPConnection::updatePlaying()
{
    int reaching = 0;
    for (const QByteArray &id : qAsConst(m_playingIds)) {
        reaching += m_strandedIds.contains(id) ? 0 : 1;
    }
    if (m_playing.exchange(reaching, std::memory_order_relaxed) > 0 && reaching == 0) {
        m_lastPlayed.store(monotonicMs(), std::memory_order_relaxed);
    }
}

bool MediaRTSPConnection::playsInterleaved() const
{
    for (const QByteArray &id : qAsConst(m_playingIds)) {
        const MediaSender *s = m_sessions.value(id);
        if (s && s->transport() && s->transport()->transportType() == IRTPTransport::Tcp) {
            return true;
        }
    }
    return false;
}

void MediaRTSPConnection::setInterleavedStranded(bool stranded, qint64 since)
{
    m_interleavedStranded = stranded;
    m_interleavedStrandedSince = since;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.value()->transport() && it.value()->transport()->transportType() == IRTPTransport::Tcp) {
            setStranded(it.key(), stranded, since);
        }
    }
}

QByteArray MediaRTSPConnection::newSessionId()
{
    // RFC 2326 3.4: the id is all a client shows to act on a session (PLAY,
    // TEARDOWN), so another client must not be able to guess it.
    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    // The URL-safe alphabet: RFC 2326 allows "-" and "_" in a session id,
    // not the "/" of the standard one.
    return QByteArray(reinterpret_cast<const char *>(random), sizeof(random))
        .toBase64(QByteArray::Base64UrlEncoding);
}

bool MediaRTSPConnection::fillSourceRequest(const QUrl &url, const QByteArray &name,
                                            MediaSourceRequest *request) const
{
    const RTSPServerOptions *o = serverOptions();
    request->url = url;
    request->flag = o ? o->sourceFlag : 0;
    request->name = name.isEmpty() && o ? o->defaultSourceName : name;
    return true;
}

int MediaRTSPConnection::replyStatus(int code)
{
    // A refusal is rare, and a client seldom says why it gave up; a client
    // refused again and again (requests in a loop) fills no log.
    if (code != Ok) {
        const QString text = QStringLiteral("RTSP connection %1:%2: request answered %3")
                                 .arg(peerAddress().toString())
                                 .arg(peerPort())
                                 .arg(code);
        tell(serverWarnings(), &ServerWarnings::refused, text);
    }
    applySessionTimeout();
    return rtspsrv_reply_status(machine(), code);
}

MediaSender *MediaRTSPConnection::sender(const char *session) const
{
    return session ? m_sessions.value(QByteArray(session)) : nullptr;
}

quint64 MediaRTSPConnection::takeServerSession()
{
    return serverBudget() ? serverBudget()->takeSession(clientAddress(), this) : 1;
}

bool MediaRTSPConnection::trackKnown(const char *uri, IMediaSourceFactory &factory) const
{
    const RTSPServerOptions *o = serverOptions();
    const QString base = o ? o->path : QString();
    if (base.isEmpty() || base == QLatin1String("/*")) {
        return true; // every path names the stream: none is a track of it
    }
    const QString path = comparedPath(requestUrl(uri).path(QUrl::FullyDecoded));
    const QString rest = path.mid(comparedPath(base).size());
    const int slash = rest.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return true; // the stream itself (its only track: aggregate control)
    }
    const QString track = rest.mid(slash + 1);
    SessionDescription sdp;
    MediaSourceRequest request;
    fillSourceRequest(requestUrl(uri), QByteArray(), &request);
    if (!factory.describe(&sdp, request)) {
        return true; // no description to judge by: the source is asked as before
    }
    bool controlled = false;
    for (const SessionDescription::Media *media : sdp.media()) {
        for (const SessionDescription::Attribute &a : media->attributes().values("control")) {
            controlled = true;
            if (QString::fromLatin1(a.value) == track) {
                return true;
            }
        }
    }
    return !controlled;
}

void MediaRTSPConnection::removeSession(const QByteArray &id, const QByteArray &reason)
{
    setPlaying(id, false);
    m_strandedIds.remove(id);
    m_lifeNoted.remove(id);
    m_urls.remove(id);
    if (MediaSender *s = m_sessions.take(id)) {
        // A player over UDP has no connection end to see, and one over TCP
        // that keeps other sessions none either: the goodbye tells it.
        s->end(reason);
        s->deleteLater();
    }
    const quint64 ticket = m_tickets.take(id);
    if (ticket && serverBudget()) {
        serverBudget()->returnSession(ticket);
    }
    updatePlaying();
    if (m_playWaiting == id) {
        // The PLAY waiting for the session's first packet can never have
        // it: the client is told at once that the session is gone.
        disconnect(m_firstPacket);
        m_playWaiting.clear();
        m_playWait->stop();
        if (machine()) {
            replyStatus(SessionNotFound);
        }
        releaseAnswer();
    }
}

QSet<int> MediaRTSPConnection::heldChannels() const
{
    QSet<int> held;
    for (const MediaSender *s : m_sessions) {
        if (s->transport() && s->transport()->transportType() == IRTPTransport::Tcp) {
            held << s->transport()->localPort(0) << s->transport()->localPort(1);
        }
    }
    return held;
}

const rtspsrv_transport *MediaRTSPConnection::chooseTransport(const rtspsrv_transport *transports,
                                                              size_t count, bool *forbidden) const
{
    *forbidden = false;
    const QHostAddress peer = plainAddress(peerAddress());
    const QSet<int> held = heldChannels();
    for (size_t i = 0; i < count; ++i) {
        const rtspsrv_transport &t = transports[i];
        if (t.transport == RTSP_TRANSPORT_RTP_TCP) {
            // RFC 2326 10.12: a channel carries one stream. A pair already
            // held on the connection, or one past the channel byte, is no
            // choice; without "interleaved" there must be a pair left.
            if (t.interleaved1 < 0) {
                if (freeChannelPair() >= 0) {
                    return &t;
                }
                continue;
            }
            const int second = t.interleaved2 < 0 ? t.interleaved1 + 1 : t.interleaved2;
            if (t.interleaved1 <= 0xFF && second >= 0 && second <= 0xFF && !held.contains(t.interleaved1) &&
                !held.contains(second)) {
                return &t;
            }
            continue;
        }
        // RTP over UDP goes to the client's ports: a choice that names none
        // cannot be served (port 0 is none either), nor multicast.
        if (t.transport != RTSP_TRANSPORT_RTP_UDP || t.multicast || t.u1.rtp.client_port1 == 0) {
            continue;
        }
        if (t.destination[0]) {
            // RFC 2326 12.39: a destination other than the client itself
            // would turn the server into a stream cannon aimed at a third
            // party; only the client's own address is accepted.
            const QHostAddress named(QString::fromLatin1(t.destination));
            if (named.isNull() || !named.isEqual(peer, QHostAddress::TolerantConversion)) {
                *forbidden = true;
                continue;
            }
        }
        return &t;
    }
    return nullptr;
}

int MediaRTSPConnection::freeChannelPair() const
{
    const QSet<int> held = heldChannels();
    for (int channel = 0; channel < 255; channel += 2) {
        if (!held.contains(channel) && !held.contains(channel + 1)) {
            return channel;
        }
    }
    return -1;
}

int MediaRTSPConnection::onDescribe(const char *uri)
{
    if (!pathAccepted(uri)) {
        return replyStatus(NotFound);
    }
    const std::shared_ptr<IMediaSourceFactory> factory = mediaSourceFactory();
    if (!factory) {
        return replyStatus(InternalError);
    }
    SessionDescription sdp;
    const QByteArray now = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    sdp.setVersion(0);
    sdp.setOrigin({"0.0.0.0", "IP4", 0, "IN", now, now, "-"});
    SessionDescription::Connection connection;
    connection.address = "0.0.0.0";
    connection.setAddressType("IP4");
    sdp.setConnection(connection);
    MediaSourceRequest request;
    fillSourceRequest(requestUrl(uri), QByteArray(), &request);
    if (!factory->describe(&sdp, request)) {
        return replyStatus(NotFound);
    }
    const QByteArray text = sdp.toByteArray(true);
    // RFC 2326 C.1.1: the tracks' control URLs ("0") are relative to the
    // Content-Base, and resolve (RFC 3986 5.2) against its last "/": the
    // request URL with a slash behind it names the track below the stream
    // ("/live/" and "0" give "/live/0"), where without it "0" would take
    // the stream's own place ("/0").
    QUrl base = requestUrl(uri);
    base.setQuery(QString());
    base.setFragment(QString());
    base.setUserInfo(QString());
    QByteArray contentBase;
    if (base.isValid() && !base.scheme().isEmpty() && !base.host().isEmpty()) {
        if (!base.path().endsWith(QLatin1Char('/'))) {
            base.setPath(base.path(QUrl::FullyDecoded) + QLatin1Char('/'), QUrl::DecodedMode);
        }
        contentBase = base.toEncoded();
    }
    applySessionTimeout();
    return rtspsrv_reply_describe_base(
        machine(), Ok, contentBase.isEmpty() ? nullptr : contentBase.constData(), text.constData());
}

int MediaRTSPConnection::onSetup(const char *uri, const char *session, const rtspsrv_transport *transports,
                                 size_t count)
{
    if (!pathAccepted(uri)) {
        return replyStatus(NotFound);
    }
    if (session) {
        return replyStatus(m_sessions.contains(QByteArray(session)) ? AggregateNotAllowed : SessionNotFound);
    }
    // RFC 2326 12.39: the first choice of the client's list the server
    // serves.
    bool forbidden = false;
    const rtspsrv_transport *t = chooseTransport(transports, count, &forbidden);
    if (!t) {
        // 403: the client asked for its stream to go to another host.
        return replyStatus(forbidden ? Forbidden : UnsupportedTransport);
    }
    const std::shared_ptr<IMediaSourceFactory> sources = mediaSourceFactory();
    const std::shared_ptr<IRTPTransportFactory> transportsFactory = transportFactory();
    if (!sources || !transportsFactory) {
        return replyStatus(InternalError);
    }
    if (!trackKnown(uri, *sources)) {
        return replyStatus(NotFound);
    }
    // Past the bounds no transport is made, and no socket opened.
    const RTSPServerOptions *o = serverOptions();
    const int perConnection = o ? o->maxSessionsPerConnection : RTSPServerOptions().maxSessionsPerConnection;
    if (m_sessions.size() >= perConnection) {
        return replyStatus(NotEnoughBandwidth);
    }
    const quint64 ticket = takeServerSession();
    if (ticket == 0) {
        const QString text = QStringLiteral("RTSP connection %1:%2: SETUP answered 503, no session of the "
                                            "server may make room: those that may go (of addresses over "
                                            "their share, while any is) play or are new, and fair room "
                                            "gives its address no more")
                                 .arg(peerAddress().toString())
                                 .arg(peerPort());
        tell(serverWarnings(), &ServerWarnings::full, text);
        return replyUnavailable();
    }
    // The place taken is given back unless the session is made.
    bool made = false;
    const auto giveBack = qScopeGuard([this, &made, ticket] {
        if (!made && serverBudget()) {
            serverBudget()->returnSession(ticket);
        }
    });

    RTPTransportOptions options;
    IRTPTransport *transport = nullptr;
    QByteArray description;
    if (t->transport == RTSP_TRANSPORT_RTP_TCP) {
        // RFC 2326 12.39: without "interleaved" the server picks the
        // channels, a pair of them, RTP on the even one and RTCP on the
        // next, that no other session of the connection uses.
        int first = t->interleaved1;
        int second = t->interleaved2 < 0 ? first + 1 : t->interleaved2;
        if (first < 0) {
            first = freeChannelPair();
            second = first + 1;
        }
        options.ports = {quint16(first), quint16(second)};
        options.interleavedSender = this;
        transport = transportsFactory->create(IRTPTransport::Tcp, options);
        if (!transport) {
            return replyStatus(UnsupportedTransport);
        }
        description = "RTP/AVP/TCP;interleaved=" + QByteArray::number(options.ports[0]) + '-' +
                      QByteArray::number(options.ports[1]);
    } else {
        // chooseTransport() took a destination only when it is the client.
        const QByteArray destination(t->destination);
        options.destination = plainAddress(peerAddress());
        options.ports = {t->u1.rtp.client_port1, t->u1.rtp.client_port2};
        transport = transportsFactory->create(IRTPTransport::Udp, options);
        if (!transport) {
            return replyStatus(InternalError);
        }
        description = "RTP/AVP;unicast;client_port=" + QByteArray::number(options.ports[0]) + '-' +
                      QByteArray::number(options.ports[1]) +
                      ";server_port=" + QByteArray::number(transport->localPort(0)) + '-' +
                      QByteArray::number(transport->localPort(1)) +
                      (destination.isEmpty() ? QByteArray() : ";destination=" + destination);
    }

    const QByteArray id = newSessionId();
    MediaSourceRequest request;
    fillSourceRequest(requestUrl(uri), QByteArray(), &request);
    IMediaSource *source = sources->createSource(request);
    if (!source || id.isEmpty() || m_sessions.contains(id)) {
        if (!transport->isShared()) {
            transport->deleteLater();
        }
        if (source && !source->isShared()) {
            source->deleteLater();
        }
        return replyStatus(InternalError);
    }
    m_sessions.insert(id, new MediaSender(source, transport, this));
    m_tickets.insert(id, ticket);
    m_urls.insert(id, encodedUrl(uri));
    // A UDP destination that answers "port unreachable" plays into nothing.
    connect(transport, &IRTPTransport::reachChanged, this, [this, id, transport](bool reaches) {
        setStranded(id, !reaches, reaches ? 0 : transport->unreachableSince());
    });
    connect(transport, &IRTPTransport::receiverReport, this, [this, id] { onReceiverReport(id); });
    if (!transport->reaches()) {
        setStranded(id, true, transport->unreachableSince());
    } else if (transport->transportType() == IRTPTransport::Tcp && m_interleavedStranded) {
        setStranded(id, true, m_interleavedStrandedSince);
    }
    made = true;
    applySessionTimeout();
    return rtspsrv_reply_setup(machine(), Ok, id.constData(), description.constData());
}

int MediaRTSPConnection::replyPlay(const QByteArray &id)
{
    MediaSender *s = m_sessions.value(id);
    // RFC 2326 12.33: the stream's URL, as its SETUP named it.
    const QUrl url = QUrl::fromEncoded(m_urls.value(id));
    const QByteArray info = s && s->source() ? s->source()->rtpInfo(url) : QByteArray("");
    applySessionTimeout();
    return rtspsrv_reply_play(machine(), Ok, nullptr, nullptr, info.constData());
}

void MediaRTSPConnection::answerPlay()
{
    if (m_playWaiting.isEmpty()) {
        return;
    }
    disconnect(m_firstPacket);
    m_playWait->stop();
    const QByteArray id = std::exchange(m_playWaiting, QByteArray());
    if (machine()) {
        replyPlay(id);
    }
    releaseAnswer();
}

int MediaRTSPConnection::onPlay(const char *uri, const char *session)
{
    if (!pathAccepted(uri)) {
        return replyStatus(NotFound);
    }
    MediaSender *s = sender(session);
    if (!s) {
        return replyStatus(SessionNotFound);
    }
    const QByteArray id(session);
    s->start();
    setPlaying(id, true);
    IMediaSource *source = s->source();
    if (source && source->awaitsFirstPacket()) {
        // The answer's RTP-Info names the first packet the session gets
        // (a key frame's), so it waits for that packet, which goes out
        // right behind it; the client's next requests wait with it.
        if (!m_playWait) {
            m_playWait = new QTimer(this);
            m_playWait->setSingleShot(true);
            connect(m_playWait, &QTimer::timeout, this, &MediaRTSPConnection::answerPlay);
        }
        // A PLAY that waited behind another answer has used that much of
        // its wait already: with a key frame every 4 s, the second of two
        // PLAYs sent together would otherwise be answered at the key frame
        // after the one the first was answered with, 8 s after it came.
        const qint64 waited = waitingSince() > 0 ? monotonicMs() - waitingSince() : 0;
        if (waited < FirstPacketWaitMs) {
            m_playWaiting = id;
            m_firstPacket = connect(source, &IMediaSource::firstPacket, this,
                                    &MediaRTSPConnection::answerPlay, Qt::DirectConnection);
            m_playWait->start(int(FirstPacketWaitMs - waited));
            holdAnswer();
            return 0;
        }
    }
    return replyPlay(id);
}

int MediaRTSPConnection::onPause(const char *uri, const char *session)
{
    if (!pathAccepted(uri)) {
        return replyStatus(NotFound);
    }
    MediaSender *s = sender(session);
    if (!s) {
        return replyStatus(SessionNotFound);
    }
    s->stop();
    setPlaying(QByteArray(session), false);
    return replyStatus(Ok);
}

int MediaRTSPConnection::onTeardown(const char *uri, const char *session)
{
    if (!pathAccepted(uri)) {
        return replyStatus(NotFound);
    }
    MediaSender *s = sender(session);
    if (!s) {
        return replyStatus(SessionNotFound);
    }
    removeSession(QByteArray(session), TornDown);
    return replyStatus(Ok);
}

int MediaRTSPConnection::onGetParameter(const char *uri, const char *session, const void *content, int bytes)
{
    // A keep-alive naming a session the connection does not hold (one
    // taken back to make room, say) learns that it is gone.
    if (session && !m_sessions.contains(QByteArray(session)) && pathAccepted(uri)) {
        emit heartbeat();
        return replyStatus(SessionNotFound);
    }
    return BaseRTSPConnection::onGetParameter(uri, session, content, bytes);
}

} // namespace zdrtsp
