/*
 * Keeps the push address as typed and joins it into an rtmp URL on demand. The setters emit their
 * signal only when a value changes; setHost also splits the address into the remote host and port,
 * two derived values that url() does not read. Loading and copying go through the same setters, so
 * listeners hear of those changes too. The lock on path and host is released before a signal goes
 * out.
 */
#include "RTMPClientConfiguration.h"

#include "RTMPClientConfigurationHook.h"

#include <QSettings>

namespace {

const QString PathKey = QStringLiteral("path");
const QString HostKey = QStringLiteral("host");
const QByteArray DefaultPath = QByteArrayLiteral("/live/zarozevi");

QUrl pushUrl(const QByteArray &host, const QByteArray &path)
{
    const QList<QByteArray> parts = host.split(':');
    if (host.isEmpty() || parts.size() > 2) {
        return QUrl();
    }
    QByteArray urlPath;
    const int slash = host.indexOf('/');
    if (slash >= 0) {
        QByteArray prefix = host.mid(slash);
        if (prefix.endsWith('/')) {
            prefix.chop(1);
        }
        urlPath += prefix;
    }
    // The host ends where the path prefix begins ("10.0.0.5/app" has no
    // port): a "/" in a URL's host would make the whole URL invalid.
    QByteArray hostName = parts.at(0);
    if (const int end = hostName.indexOf('/'); end >= 0) {
        hostName.truncate(end);
    }
    QUrl url;
    url.setScheme(QStringLiteral("rtmp"));
    url.setHost(QString::fromUtf8(hostName));
    if (parts.size() == 2) {
        QByteArray port = parts.at(1);
        // The prefix is still attached to this part: "1935/a/" is cut to "1935", since toInt()
        // gives 0 for text with anything after the digits.
        if (const int end = port.indexOf('/'); end >= 0) {
            port.truncate(end);
        }
        url.setPort(port.toInt());
    }
    if (!path.isEmpty()) {
        if (!path.startsWith('/')) {
            urlPath += '/';
        }
        urlPath += path;
    }
    url.setPath(QString::fromUtf8(urlPath));
    return url;
}

} // namespace

RTMPClientConfiguration::RTMPClientConfiguration() : m_path(DefaultPath)
{
    setType(TypeRTMP);
}

RTMPClientConfiguration::RTMPClientConfiguration(const RTMPClientConfiguration &other)
    : LinkConfiguration(other), m_remoteHost(other.m_remoteHost), m_remotePort(other.m_remotePort),
      m_path(other.path()), m_host(other.host())
{
    setType(TypeRTMP);
    // Starts from the copied port, so a host that names none keeps the port of other.
    deriveRemoteHostAndPort(m_host);
}

RTMPClientConfiguration::~RTMPClientConfiguration() = default;

QByteArray RTMPClientConfiguration::path() const
{
    QMutexLocker locker(&m_lock);
    return m_path;
}

QByteArray RTMPClientConfiguration::host() const
{
    QMutexLocker locker(&m_lock);
    return m_host;
}

QUrl RTMPClientConfiguration::url() const
{
    QMutexLocker locker(&m_lock);
    const QByteArray host = m_host;
    const QByteArray path = m_path;
    // The copies are enough from here on; building the URL outside the lock keeps a setter in
    // another thread from waiting for it.
    locker.unlock();
    return pushUrl(host, path);
}

void RTMPClientConfiguration::setRemoteHost(QString remoteHost)
{
    if (m_remoteHost != remoteHost) {
        m_remoteHost = remoteHost;
        emit remoteHostChanged(m_remoteHost);
    }
}

void RTMPClientConfiguration::setRemotePort(quint16 remotePort)
{
    if (m_remotePort != remotePort) {
        m_remotePort = remotePort;
        emit remotePortChanged(m_remotePort);
    }
}

void RTMPClientConfiguration::setPath(QByteArray path)
{
    QMutexLocker locker(&m_lock);
    if (m_path == path) {
        return;
    }
    m_path = path;
    // QMutex is not recursive: a slot run directly by the signal that calls path() or url() would
    // deadlock if the lock were still held.
    locker.unlock();
    emit pathChanged(path);
}

void RTMPClientConfiguration::setHost(QByteArray host)
{
    if (this->host() == host) {
        return;
    }
    // Runs before m_host is stored, so a slot called directly on remoteHostChanged or
    // remotePortChanged still reads the old host(); hostChanged comes last, when all three agree.
    deriveRemoteHostAndPort(host);
    {
        QMutexLocker locker(&m_lock);
        m_host = host;
    }
    emit hostChanged(host);
}

void RTMPClientConfiguration::setBitrate(int bitrate)
{
    if (m_bitrate != bitrate) {
        m_bitrate = bitrate;
        emit bitrateChanged(m_bitrate);
    }
}

void RTMPClientConfiguration::deriveRemoteHostAndPort(const QByteArray &host)
{
    const int colon = host.indexOf(':');
    if (colon >= 0 && colon != host.size() - 1) {
        const int slash = host.indexOf('/');
        const QByteArray port = slash > colon ? host.mid(colon + 1, slash - colon - 1) : host.mid(colon + 1);
        bool number = false;
        const uint value = port.toUInt(&number);
        setRemotePort(number && value <= 0xFFFF ? quint16(value) : 0);
    }
    setRemoteHost(QString::fromUtf8(colon >= 0 ? host.left(colon) : host));
}

bool RTMPClientConfiguration::load(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    // Checked before a setter runs, so a failed load leaves the configuration as it was; both
    // exits must end the group to keep the settings' group stack balanced.
    if (!requireKeys(settings, {PathKey, HostKey})) {
        settings->endGroup();
        return false;
    }
    setPath(settings->value(PathKey).toByteArray());
    setHost(settings->value(HostKey).toByteArray());
    settings->endGroup();
    return true;
}

bool RTMPClientConfiguration::save(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    settings->setValue(PathKey, path());
    settings->setValue(HostKey, host());
    settings->endGroup();
    return true;
}

void RTMPClientConfiguration::copyFrom(LinkConfiguration *other)
{
    LinkConfiguration::copyFrom(other);
    if (auto *rtmp = qobject_cast<RTMPClientConfiguration *>(other)) {
        setRemoteHost(rtmp->remoteHost());
        setRemotePort(rtmp->remotePort());
        setPath(rtmp->path());
        // Comes after the remote host and port: a changed host derives them afresh, while an
        // unchanged one returns early and leaves the values just copied.
        setHost(rtmp->host());
    }
}

void RTMPClientConfiguration::applyLinkSettings()
{
    reconnectLink();
}

bool RTMPClientConfiguration::equal(LinkConfiguration *other)
{
    auto *rtmp = qobject_cast<RTMPClientConfiguration *>(other);
    return rtmp && rtmp->url() == url();
}

ConfigurationHook *RTMPClientConfiguration::hook()
{
    return RTMPClientConfigurationHook::instance();
}
