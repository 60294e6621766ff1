/*
 * Keeps the address, port and path of an RTSP server, stores them in the settings and builds the
 * URL that players open. The plain fields carry no lock; whoever changes them calls
 * updateListen(), which rebuilds one snapshot under a lock, and listen() hands a copy of it to
 * another thread. The snapshot and the URL both take their path from servedPath(), so what is
 * served and what is copied for players agree.
 */
#include "RTSPServerConfiguration.h"

#include "LinkUrl.h"
#include "RTSPServerConfigurationHook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>

namespace {

const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");
const QString PathKey = QStringLiteral("path");

// The path the server serves and players ask for: the stored path with one
// leading slash ("/live" and "live" both give "/live").
QString servedPath(const QByteArray &path)
{
    // Only a missing slash is added: an empty path becomes "/", while "//live" stays as it is.
    const QString text = QString::fromUtf8(path);
    return text.startsWith(QLatin1Char('/')) ? text : QLatin1Char('/') + text;
}

} // namespace

RTSPServerConfiguration::RTSPServerConfiguration() : m_path(QByteArrayLiteral("/live"))
{
    setType(TypeRTSP);
    updateListen();
}

RTSPServerConfiguration::RTSPServerConfiguration(const RTSPServerConfiguration &other)
    : LinkConfiguration(other), m_remoteHost(other.m_remoteHost), m_localPort(other.m_localPort),
      m_path(other.m_path)
{
    // The lock cannot be copied and the snapshot is not taken over; it is built anew here from the
    // three copied fields.
    setType(TypeRTSP);
    updateListen();
}

RTSPServerConfiguration::~RTSPServerConfiguration() = default;

RTSPServerConfiguration::Listen RTSPServerConfiguration::listen() const
{
    QReadLocker locker(&m_listenLock);
    return m_listen;
}

void RTSPServerConfiguration::updateListen()
{
    // Built before the lock is taken, so readers wait only for the assignment. QHostAddress parses
    // the text without a name lookup, so a host name gives a null address.
    Listen listen{QHostAddress(m_remoteHost), m_localPort, servedPath(m_path)};
    QWriteLocker locker(&m_listenLock);
    m_listen = listen;
}

bool RTSPServerConfiguration::load(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    // Nothing has been assigned yet when a key is missing, so the old values stay. Both ways out
    // end the group, or later reads would look inside it.
    if (!requireKeys(settings, {HostKey, PortKey, PathKey})) {
        settings->endGroup();
        return false;
    }
    // No change signals: the configuration is being read, not edited.
    bool portRead = false;
    m_remoteHost = settings->value(HostKey).toString();
    m_localPort = loadPort(settings, PortKey, &portRead);
    m_path = settings->value(PathKey).toByteArray();
    settings->endGroup();
    // The fields were set without their setters, so the snapshot has to be refreshed here.
    updateListen();
    return portRead;
}

bool RTSPServerConfiguration::save(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    // The path is stored as it was entered, without the slash that servedPath() may add.
    settings->setValue(HostKey, m_remoteHost);
    settings->setValue(PortKey, int(m_localPort));
    settings->setValue(PathKey, m_path);
    settings->endGroup();
    return true;
}

void RTSPServerConfiguration::copyFrom(LinkConfiguration *other)
{
    LinkConfiguration::copyFrom(other);
    if (auto *rtsp = qobject_cast<RTSPServerConfiguration *>(other)) {
        // The setters emit a change signal just for the fields that differ, and refresh the
        // snapshot with each change.
        setRemoteHost(rtsp->remoteHost());
        setLocalPort(rtsp->localPort());
        setPath(rtsp->path());
    }
}

void RTSPServerConfiguration::applyLinkSettings()
{
    reconnectLink();
}

bool RTSPServerConfiguration::equal(LinkConfiguration *other)
{
    auto *rtsp = qobject_cast<RTSPServerConfiguration *>(other);
    return rtsp && rtsp->m_localPort == m_localPort && sameHost(rtsp->m_remoteHost, m_remoteHost);
}

ConfigurationHook *RTSPServerConfiguration::hook()
{
    return RTSPServerConfigurationHook::instance();
}

QString RTSPServerConfiguration::settingsError() const
{
    if (QHostAddress(m_remoteHost).isNull()) {
        return tr("The RTSP listen address \"%1\" is not an IP address").arg(m_remoteHost);
    }
    return {};
}

QUrl RTSPServerConfiguration::playUrl(const QString &urlHost, quint16 port, const QByteArray &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("rtsp"));
    url.setHost(urlHost);
    url.setPort(port);
    // setPath() takes the path as decoded text, so a percent sign in it is a literal one: "/a%b"
    // comes out of playUrlText() as "/a%25b".
    url.setPath(servedPath(path));
    return url;
}

QString RTSPServerConfiguration::playUrlText(const QString &urlHost, quint16 port, const QByteArray &path)
{
    return playUrl(urlHost, port, path).toString(QUrl::FullyEncoded);
}

void RTSPServerConfiguration::copyURLToClipBoard()
{
    const QString url = playUrlText(LinkUrl::host(m_remoteHost, LinkUrl::interfaces()), m_localPort, m_path);
    // The cast gives null when the program runs without a GUI application; that case ends in the
    // error message below.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (QClipboard *clipboard = app ? app->clipboard() : nullptr) {
        clipboard->setText(url);
        emit message(false, tr("rtsp url has been copied to clipboard"));
    } else {
        emit message(true, tr("failed to open clipboard"));
    }
}

void RTSPServerConfiguration::setRemoteHost(QString remoteHost)
{
    if (m_remoteHost != remoteHost) {
        // The snapshot is refreshed before the signal, so a slot that calls listen() already sees
        // the new host. The other two setters keep the same order.
        m_remoteHost = remoteHost;
        updateListen();
        emit remoteHostChanged(m_remoteHost);
    }
}

void RTSPServerConfiguration::setLocalPort(quint16 localPort)
{
    if (m_localPort != localPort) {
        m_localPort = localPort;
        updateListen();
        emit localPortChanged(m_localPort);
    }
}

void RTSPServerConfiguration::setPath(QByteArray path)
{
    if (m_path != path) {
        m_path = path;
        updateListen();
        emit pathChanged(m_path);
    }
}
