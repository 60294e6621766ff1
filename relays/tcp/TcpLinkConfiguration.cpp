/*
 * Keeps the listen address and port of a TCP server and moves them between memory, QSettings,
 * other configurations and the clipboard. load() fills the members directly, while copyFrom() goes
 * through the setters, which emit a signal when a value really changes. Subclass keys are read and
 * written by loadExtra() and saveExtra() while the settings group is still open. settingsError()
 * judges the address as text only and opens no socket.
 */
#include "TcpLinkConfiguration.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSettings>
#include <QUrl>

namespace {

const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");

} // namespace

TcpLinkConfiguration::TcpLinkConfiguration() : m_remoteHost(QStringLiteral("127.0.0.1"))
{
    // Loopback until the user chooses an address other hosts reach: a
    // MAVLink server's first client commands the aircraft.
    setType(TypeTCP);
}

TcpLinkConfiguration::TcpLinkConfiguration(const TcpLinkConfiguration &other)
    : LinkConfiguration(other), m_remoteHost(other.m_remoteHost), m_localPort(other.m_localPort),
      m_socketFilterFactory(other.m_socketFilterFactory),
      m_connectionInterceptorFactory(other.m_connectionInterceptorFactory)
{
    setType(TypeTCP);
}

TcpLinkConfiguration::~TcpLinkConfiguration() = default;

bool TcpLinkConfiguration::load(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    // Both keys are checked before a member is touched, so a group lacking one leaves host and
    // port as they were. QSettings groups nest, so each return path has to close the group it
    // opened.
    if (!requireKeys(settings, {HostKey, PortKey})) {
        settings->endGroup();
        return false;
    }
    // No change signals: the configuration is being read, not edited.
    bool portRead = false;
    m_remoteHost = settings->value(HostKey).toString();
    m_localPort = loadPort(settings, PortKey, &portRead);
    // Runs even when the port could not be read, and before endGroup(), so a subclass finds its
    // keys in the same group. A false result from here on does not restore the old host and port.
    const bool extra = loadExtra(settings, group);
    settings->endGroup();
    return portRead && extra;
}

bool TcpLinkConfiguration::save(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    settings->setValue(HostKey, m_remoteHost);
    settings->setValue(PortKey, int(m_localPort));
    const bool extra = saveExtra(settings, group);
    settings->endGroup();
    return extra;
}

bool TcpLinkConfiguration::loadExtra(QSettings *, QString)
{
    return true;
}

bool TcpLinkConfiguration::saveExtra(QSettings *, QString)
{
    return true;
}

void TcpLinkConfiguration::copyFrom(LinkConfiguration *other)
{
    LinkConfiguration::copyFrom(other);
    if (auto *tcp = qobject_cast<TcpLinkConfiguration *>(other)) {
        // The setters tell listeners about the new values. The host signal goes out before the
        // port and the factories are taken over, so a directly connected slot still sees the old
        // ones.
        setRemoteHost(tcp->remoteHost());
        setLocalPort(tcp->localPort());
        m_connectionInterceptorFactory = tcp->m_connectionInterceptorFactory;
        m_socketFilterFactory = tcp->m_socketFilterFactory;
    }
}

void TcpLinkConfiguration::applyLinkSettings()
{
    // A TCP link ignores it; the edit takes effect at the next start.
    reconnectLink();
}

bool TcpLinkConfiguration::equal(LinkConfiguration *other)
{
    // The cast gives null for a null pointer or another link type, and the result is then false.
    // The factories take no part in the comparison.
    auto *tcp = qobject_cast<TcpLinkConfiguration *>(other);
    return tcp && tcp->m_localPort == m_localPort && sameHost(tcp->m_remoteHost, m_remoteHost);
}

QString TcpLinkConfiguration::settingsError() const
{
    if (QHostAddress(m_remoteHost).isNull()) {
        return tr("The TCP listen address \"%1\" is not an IP address").arg(m_remoteHost);
    }
    return {};
}

void TcpLinkConfiguration::setRemoteHost(QString remoteHost)
{
    // Setting the same value again stays silent, which keeps two-way property bindings from
    // looping. The member changes before the signal, so slots that call the getter read the new
    // value.
    if (m_remoteHost != remoteHost) {
        m_remoteHost = remoteHost;
        emit remoteHostChanged(m_remoteHost);
    }
}

void TcpLinkConfiguration::setLocalPort(quint16 localPort)
{
    if (m_localPort != localPort) {
        m_localPort = localPort;
        emit localPortChanged(m_localPort);
    }
}

void TcpLinkConfiguration::copyURLToClipBoard()
{
    QUrl url;
    url.setScheme(QStringLiteral("tcp"));
    url.setHost(urlHost(m_remoteHost, urlInterfaces()));
    url.setPort(m_localPort);
    // The clipboard belongs to the GUI application. Under a plain QCoreApplication the cast gives
    // null, and the user gets the failure message.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (QClipboard *clipboard = app ? app->clipboard() : nullptr) {
        clipboard->setText(url.toString());
        emit message(false, tr("tcp url has been copied to clipboard"));
    } else {
        emit message(true, tr("failed to open clipboard"));
    }
}
