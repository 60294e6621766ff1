/*
 * Keeps one RTMP push connection alive by driving an RtmpSender and reacting to its results in
 * this object's own pool thread. m_state follows what the user asked for, while m_session names
 * the connection that takes data and is 0 when there is none. While Connected, a lost connection
 * is closed and reopened after a growing delay without leaving that state. Each open gets a new
 * session number, by which late results of earlier ones are told apart. The stream key is masked
 * in the log before an open starts.
 */
#include "RTMPClient.h"

#include "EventLoopThreadPool.h"
#include "RTMPClientConfiguration.h"
#include "RtmpLogging.h"
#include "RtmpSender.h"
#include "brokermessage.h"
#include "ffmpeglog.h"
#include "protocolwriter.h"

#include <QTimer>

Q_LOGGING_CATEGORY(lcRelaysRtmp, "Relays.Rtmp")

namespace {

const QString Hidden = QStringLiteral("***");

// The stream key of a push URL: its last non-empty path segment.
QString streamKeyOf(const QUrl &url)
{
    // Skipping empty parts lets a trailing slash pass: "/live/abc/" gives "abc".
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : segments.last();
}

QString codeText(const koav::ErrorCode &error)
{
    return QString::fromStdString(koav::errorCodeMessage(error.code));
}

QString errorText(const koav::ErrorCode &error)
{
    return QString::fromStdString(error.message);
}

} // namespace

RTMPClient::RTMPClient(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_configuration(qobject_cast<RTMPClientConfiguration *>(configuration.data()))
{
    // FFmpeg's own lines go through the program's log, where the stream
    // key is masked too.
    routeFFmpegLog();
    EventLoopThreadPool::instance()->moveObjectToThread(this);
    // The connection type is settled at each emit, so reconnect() called from another thread is
    // queued into the client's thread.
    connect(this, &RTMPClient::__requestReconnect, this, &RTMPClient::updateConnection);
    // The sender's results come back into this client's thread; once the
    // client is gone, those still on their way are dropped with it.
    RtmpSender::Results results;
    results.opened = [this](quint64 session, koav::ErrorCode result) {
        QMetaObject::invokeMethod(this, [this, session, result] { onOpened(session, result); });
    };
    results.writeFailed = [this](quint64 session, koav::ErrorCode error) {
        QMetaObject::invokeMethod(this, [this, session, error] { onWriteFailed(session, error); });
    };
    results.closed = [this](koav::ErrorCode result) {
        QMetaObject::invokeMethod(this, [this, result] { onClosed(result); });
    };
    m_sender = std::make_unique<RtmpSender>(std::move(results), "rtmp-sender");
}

RTMPClient::~RTMPClient()
{
    // The sender goes first: its callbacks hold this client, and the key stays masked for whatever
    // is logged while it ends.
    m_sender.reset();
    if (!m_maskedKey.isEmpty()) {
        ffmpeglog::removeHiddenText(m_maskedKey);
    }
}

void RTMPClient::setReconnectDelays(int firstMs, int maxMs)
{
    // Keeps 1 <= first <= max: (0, -5) becomes 1 and 1, (500, 100) becomes 500 and 500.
    m_firstReconnectDelay = qMax(1, firstMs);
    m_maxReconnectDelay = qMax(m_firstReconnectDelay.load(), maxMs);
}

bool RTMPClient::reconnectPending() const
{
    // The timer is made by the first scheduleReconnect(), so it may still be null.
    return m_reconnectTimer && m_reconnectTimer->isActive();
}

QString RTMPClient::maskedUrl(const QUrl &url)
{
    if (url.isEmpty()) {
        return QString();
    }
    QUrl masked(url);
    if (!masked.password().isEmpty()) {
        masked.setPassword(Hidden);
    }
    if (masked.hasQuery()) {
        masked.setQuery(Hidden);
    }
    if (masked.hasFragment()) {
        masked.setFragment(Hidden);
    }
    QString path = masked.path();
    int end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/')) {
        --end;
    }
    if (end > 0) {
        const int start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
        path.replace(start, end - start, Hidden);
        masked.setPath(path);
    }
    return masked.toString();
}

void RTMPClient::reservedHook() {}

void RTMPClient::reconnect()
{
    emit __requestReconnect();
}

bool RTMPClient::isConnected() const
{
    // Stays true while a lost connection waits to be reopened; transmissionChanged() tells whether
    // data flows.
    return m_state.load() == Connected;
}

QUrl RTMPClient::url() const
{
    return m_configuration ? m_configuration->url() : QUrl();
}

qint64 RTMPClient::queuedBytes() const
{
    return m_sender->queuedBytes();
}

void RTMPClient::openWriter()
{
    const QUrl target = url();
    const QByteArray key = streamKeyOf(target).toUtf8();
    if (key != m_maskedKey) {
        // The new key is hidden before the old one is released and before the sender sees the URL,
        // so that lines logged during the open are already masked.
        if (!key.isEmpty()) {
            ffmpeglog::addHiddenText(key);
        }
        if (!m_maskedKey.isEmpty()) {
            ffmpeglog::removeHiddenText(m_maskedKey);
        }
        m_maskedKey = key;
    }
    koav::ProtocolWriterOptions options;
    options.url = target.toString(QUrl::FullyEncoded).toStdString();
    options.operationTimeoutMs = m_operationTimeout;
    m_opening = true;
    m_sender->open(options, ++m_lastSession);
}

void RTMPClient::closeWriter(bool cutShort)
{
    if (m_session == 0) {
        return;
    }
    // Cleared before the signal, so that _writeBytes() already drops data when listeners react,
    // and a second call returns early.
    m_session = 0;
    emit transmissionChanged(false);
    m_sender->close(cutShort);
}

void RTMPClient::onOpened(quint64 session, const koav::ErrorCode &result)
{
    if (session != m_lastSession) {
        return; // a later open is on its way
    }
    m_opening = false;
    // The state tells a first attempt from a reopen. A failed first attempt ends in Disconnected
    // with no retry; a failed reopen schedules the next one.
    switch (m_state.load()) {
    case Connecting:
        if (!result.ok()) {
            m_stopWhenOpened = false;
            qCWarning(lcRelaysRtmp).noquote() << "Failed to connect RTMP server, url =" << maskedUrl(url())
                                              << ", error =" << errorText(result) << ", code =" << codeText(result);
            m_state = Disconnected;
            emit errorOccurred(QAbstractSocket::SocketTimeoutError, tr("无法连接RTMP服务器"));
            emit disconnected();
            return;
        }
        // Set before the signal: the signal leads to a new FLV header, which _writeBytes() would
        // drop while m_session is 0.
        m_session = session;
        emit transmissionChanged(true);
        m_state = Connected;
        setConnectedFlag(true);
        emit isConnectedChanged(true);
        emit connected();
        if (std::exchange(m_stopWhenOpened, false)) {
            // Asked to stop too late to cut the attempt short: the close
            // is already queued behind it and reports as a disconnect.
            m_state = Disconnecting;
            m_session = 0;
            emit transmissionChanged(false);
        }
        return;
    case Connected:
        if (!result.ok()) {
            qCWarning(lcRelaysRtmp).noquote() << "Failed to reconnect RTMP server, url =" << maskedUrl(url())
                                              << ", error =" << errorText(result) << ", code =" << codeText(result);
            // A remembered reopen request is met by the retry, since openWriter() reads the URL
            // afresh.
            m_reopenWhenOpened = false;
            scheduleReconnect();
            return;
        }
        m_session = session;
        emit transmissionChanged(true);
        // The next loss starts again from the first delay.
        m_reconnectDelay = 0;
        qCInfo(lcRelaysRtmp).noquote() << "Reconnect to RTMP server successfully, url =" << maskedUrl(url());
        if (std::exchange(m_reopenWhenOpened, false)) {
            updateConnection();
        }
        return;
    default:
        // A disconnect came meanwhile; its close, queued behind this open,
        // takes the connection down.
        return;
    }
}

void RTMPClient::onWriteFailed(quint64 session, const koav::ErrorCode &error)
{
    // closeWriter() sets m_session to 0, so failures of writes still queued at that time do not
    // schedule another reconnect.
    if (session != m_session || m_state.load() != Connected) {
        return; // a connection already given up
    }
    qCWarning(lcRelaysRtmp).noquote() << "Could not write data to RTMP server, error =" << errorText(error)
                                      << ", code =" << codeText(error);
    emit transmissionChanged(false);
    scheduleReconnect();
}

void RTMPClient::onClosed(const koav::ErrorCode &result)
{
    if (m_state.load() != Disconnecting) {
        return; // a reconnect's close
    }
    if (!result.ok()) {
        qCWarning(lcRelaysRtmp).noquote() << "Failed to disconnect RTMP server, url =" << maskedUrl(url())
                                          << ", error =" << errorText(result) << ", code =" << codeText(result);
    }
    m_state = Disconnected;
    setConnectedFlag(false);
    emit isConnectedChanged(false);
    emit disconnected();
}

void RTMPClient::_connect()
{
    // Takes effect only from Disconnected; a call while connecting, connected or disconnecting is
    // ignored.
    if (m_state.load() != Disconnected) {
        return;
    }
    m_state = Connecting;
    openWriter();
}

void RTMPClient::_disconnect()
{
    const int state = m_state.load();
    if (state == Connecting) {
        // The attempt gives up; its failure reports as any other.
        if (!m_stopWhenOpened) {
            // The flag keeps repeated calls from queueing more closes, and tells onOpened() to go
            // on to Disconnecting if the attempt succeeded all the same.
            m_stopWhenOpened = true;
            m_sender->close(true);
        }
        return;
    }
    if (state != Connected) {
        return;
    }
    m_state = Disconnecting;
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
    }
    // What the sender is doing (a write to a stuck server, a reopen) gives
    // up; an idle sender closes gracefully. Reported once closed.
    const bool cutShort = m_sender->busy();
    if (m_session != 0) {
        m_session = 0;
        emit transmissionChanged(false);
    }
    // Sent even when no session is open, as during the wait for a reconnect, because onClosed() is
    // what completes the step to Disconnected.
    m_sender->close(cutShort);
}

void RTMPClient::_writeBytes(QByteArray data)
{
    // Data that comes between connections is dropped, not kept: a new connection must begin with
    // its own container header.
    if (m_session == 0) {
        return;
    }
    if (koq::broker::isUpdateFormatMarker(data)) {
        // A source that starts a new container: a new stream at the server.
        scheduleReconnect();
        return;
    }
    // The session goes along so that onWriteFailed() can match a failure to its connection.
    m_sender->write(data, m_session);
}

void RTMPClient::scheduleReconnect()
{
    if (m_state.load() != Connected) {
        return;
    }
    closeWriter(false);
    if (!m_reconnectTimer) {
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setSingleShot(true);
        connect(m_reconnectTimer, &QTimer::timeout, this, &RTMPClient::requestReconnect);
    }
    // Doubles from the first delay up to the maximum. With 1000 and 5000 ms, failures in a row
    // wait 1000, 2000, 4000, 5000 and 5000 ms.
    int delay = m_reconnectDelay > 0 ? m_reconnectDelay * 2 : 0;
    delay = qMin(qMax(delay, m_firstReconnectDelay.load()), m_maxReconnectDelay.load());
    m_reconnectDelay = delay;
    m_reconnectTimer->start(delay);
    qCWarning(lcRelaysRtmp).nospace().noquote() << "RTMP will be reconnect after " << delay / 1000.0 << "s";
}

void RTMPClient::requestReconnect()
{
    // The state may have changed while the timer ran, and only one open may be under way, as
    // m_opening is a single flag.
    if (m_state.load() != Connected || m_opening) {
        return;
    }
    openWriter();
}

void RTMPClient::updateConnection()
{
    if (m_state.load() != Connected) {
        return;
    }
    if (m_opening) {
        // Remembered instead of opening twice; onOpened() calls back here once the current open
        // succeeds.
        m_reopenWhenOpened = true;
        return;
    }
    if (m_reconnectTimer) {
        // Otherwise the pending retry would fire as well and could open once more over the
        // connection made below. m_reconnectDelay is kept, so a failure here continues the
        // back-off.
        m_reconnectTimer->stop();
    }
    closeWriter(false);
    requestReconnect();
}
