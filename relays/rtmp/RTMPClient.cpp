#include "RTMPClient.h"

#include "EventLoopThreadPool.h"
#include "RTMPClientConfiguration.h"
#include "RtmpLogging.h"
#include "brokermessage.h"
#include "ffmpeglog.h"
#include "protocolwriter.h"

#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcRelaysRtmp, "Relays.Rtmp")

namespace {

const QString Hidden = QStringLiteral("***");

// The stream key of a push URL: its last non-empty path segment.
QString streamKeyOf(const QUrl &url)
{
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

// Marks the link's thread as waiting on the network for its scope.
class BusyScope
{
public:
    explicit BusyScope(std::atomic<bool> &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    std::atomic<bool> &m_busy;
};

} // namespace

RTMPClient::RTMPClient(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_configuration(qobject_cast<RTMPClientConfiguration *>(configuration.data()))
{
    // FFmpeg's own lines go through the program's log, where the stream
    // key is masked too.
    routeFFmpegLog();
    EventLoopThreadPool::instance()->moveObjectToThread(this);
    connect(this, &RTMPClient::__requestReconnect, this, &RTMPClient::updateConnection);
    // A disconnect asked from another thread reaches _disconnect only once
    // the link's thread is free: let what holds it up give up now.
    connect(
        this, &LinkInterface::__disconnect, this,
        [this] {
            if (QThread::currentThread() != thread() && m_busy.load()) {
                m_abort = true;
            }
        },
        Qt::DirectConnection);
}

RTMPClient::~RTMPClient()
{
    {
        BusyScope busy(m_busy);
        m_writer.reset();
    }
    if (!m_maskedKey.isEmpty()) {
        ffmpeglog::removeHiddenText(m_maskedKey);
    }
}

void RTMPClient::setReconnectDelays(int firstMs, int maxMs)
{
    m_firstReconnectDelay = qMax(1, firstMs);
    m_maxReconnectDelay = qMax(m_firstReconnectDelay.load(), maxMs);
}

bool RTMPClient::reconnectPending() const
{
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
    return m_state.load() == Connected;
}

QUrl RTMPClient::url() const
{
    return m_configuration ? m_configuration->url() : QUrl();
}

koav::ErrorCode RTMPClient::openWriter()
{
    const QUrl target = url();
    const QByteArray key = streamKeyOf(target).toUtf8();
    if (key != m_maskedKey) {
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
    options.interrupt = [this] { return m_abort.load(); };
    auto writer = std::make_unique<koav::FFMpegProtocolWriter>();
    koav::ErrorCode error;
    {
        BusyScope busy(m_busy);
        error = writer->open(options);
    }
    if (!error.ok()) {
        return error;
    }
    if (m_writer) {
        BusyScope busy(m_busy);
        m_writer->close();
    }
    m_writer = std::move(writer);
    emit transmissionChanged(true);
    return koav::ErrorCode::success();
}

koav::ErrorCode RTMPClient::closeWriter()
{
    if (!m_writer) {
        return koav::ErrorCode::success();
    }
    std::unique_ptr<koav::ProtocolWriter> writer = std::move(m_writer);
    emit transmissionChanged(false);
    BusyScope busy(m_busy);
    return writer->close();
}

void RTMPClient::_connect()
{
    if (m_state.load() != Disconnected) {
        return;
    }
    m_state = Connecting;
    const koav::ErrorCode error = openWriter();
    if (!error.ok()) {
        qCWarning(lcRelaysRtmp).noquote() << "Failed to connect RTMP server, url =" << maskedUrl(url())
                                          << ", error =" << errorText(error) << ", code =" << codeText(error);
        m_state = Disconnected;
        emit errorOccurred(QAbstractSocket::SocketTimeoutError, tr("无法连接RTMP服务器"));
        emit disconnected();
        return;
    }
    m_state = Connected;
    setConnectedFlag(true);
    emit isConnectedChanged(true);
    emit connected();
}

void RTMPClient::_disconnect()
{
    if (m_state.load() == Connected) {
        m_state = Disconnecting;
        if (m_reconnectTimer) {
            m_reconnectTimer->stop();
        }
        const koav::ErrorCode error = closeWriter();
        if (!error.ok()) {
            qCWarning(lcRelaysRtmp).noquote()
                << "Failed to disconnect RTMP server, url =" << maskedUrl(url())
                << ", error =" << errorText(error) << ", code =" << codeText(error);
        }
        m_state = Disconnected;
        setConnectedFlag(false);
        emit isConnectedChanged(false);
        emit disconnected();
    }
    m_abort = false;
}

void RTMPClient::_writeBytes(QByteArray data)
{
    if (!m_writer) {
        return;
    }
    if (koq::broker::isUpdateFormatMarker(data)) {
        // A source that starts a new container: a new stream at the server.
        scheduleReconnect();
        return;
    }
    koav::ErrorCode error;
    {
        BusyScope busy(m_busy);
        error = m_writer->write(reinterpret_cast<const uint8_t *>(data.constData()), int32_t(data.size()));
        if (error.ok()) {
            // On its way now rather than when FFmpeg's buffer fills.
            error = m_writer->flush();
        }
    }
    if (error.ok()) {
        return;
    }
    if (m_abort.load()) {
        return; // a disconnect is on its way and closes the connection
    }
    qCWarning(lcRelaysRtmp).noquote() << "Could not write data to RTMP server, error =" << errorText(error)
                                      << ", code =" << codeText(error);
    emit transmissionChanged(false);
    scheduleReconnect();
}

void RTMPClient::scheduleReconnect()
{
    if (m_state.load() != Connected) {
        return;
    }
    closeWriter();
    if (!m_reconnectTimer) {
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setSingleShot(true);
        connect(m_reconnectTimer, &QTimer::timeout, this, &RTMPClient::requestReconnect);
    }
    int delay = m_reconnectDelay > 0 ? m_reconnectDelay * 2 : 0;
    delay = qMin(qMax(delay, m_firstReconnectDelay.load()), m_maxReconnectDelay.load());
    m_reconnectDelay = delay;
    m_reconnectTimer->start(delay);
    qCWarning(lcRelaysRtmp).nospace().noquote() << "RTMP will be reconnect after " << delay / 1000.0 << "s";
}

void RTMPClient::requestReconnect()
{
    if (m_state.load() != Connected) {
        return;
    }
    const koav::ErrorCode error = openWriter();
    if (!error.ok()) {
        qCWarning(lcRelaysRtmp).noquote() << "Failed to reconnect RTMP server, url =" << maskedUrl(url())
                                          << ", error =" << errorText(error) << ", code =" << codeText(error);
        scheduleReconnect();
        return;
    }
    m_reconnectDelay = 0;
    qCInfo(lcRelaysRtmp).noquote() << "Reconnect to RTMP server successfully, url =" << maskedUrl(url());
}

void RTMPClient::updateConnection()
{
    if (m_state.load() != Connected) {
        return;
    }
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
    }
    closeWriter();
    requestReconnect();
}
