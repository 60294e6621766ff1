#include "TcpLinkConfiguration.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QUrl>

namespace {

const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");

bool isAnyIPv4(const QHostAddress &address)
{
    return address.isEqual(QHostAddress(QStringLiteral("0.0.0.0")), QHostAddress::TolerantConversion);
}

// Locally administered (second hex digit 2, 6, A or E), VMware (00:50:56) or
// Xen (00:16:3E): not an adapter a client reaches the machine through.
bool isVirtualHardwareAddress(const QString &mac)
{
    if (mac.size() >= 2 && QStringLiteral("26AEae").contains(mac.at(1))) {
        return true;
    }
    return mac.startsWith(QLatin1String("00:50:56"), Qt::CaseInsensitive) ||
           mac.startsWith(QLatin1String("00:16:3E"), Qt::CaseInsensitive);
}

bool eligible(const QNetworkAddressEntry &entry)
{
    switch (entry.dnsEligibility()) {
    case QNetworkAddressEntry::DnsEligible:
        return true;
    case QNetworkAddressEntry::DnsIneligible:
        return false;
    case QNetworkAddressEntry::DnsEligibilityUnknown:
        break;
    }
    const QHostAddress ip = entry.ip();
    return ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal();
}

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
    if (!settings->contains(HostKey) || !settings->contains(PortKey)) {
        settings->endGroup();
        return false;
    }
    // No change signals: the configuration is being read, not edited.
    m_remoteHost = settings->value(HostKey).toString();
    m_localPort = quint16(settings->value(PortKey).toUInt());
    const bool extra = loadExtra(settings, group);
    settings->endGroup();
    return extra;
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

QList<TcpLinkConfiguration::UrlInterface> TcpLinkConfiguration::urlInterfaces()
{
    QList<UrlInterface> out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        out.append(
            {i.flags().testFlag(QNetworkInterface::IsUp), i.type(), i.hardwareAddress(), i.addressEntries()});
    }
    return out;
}

QString TcpLinkConfiguration::urlHost(const QString &remoteHost, const QList<UrlInterface> &interfaces)
{
    const QHostAddress address(remoteHost);
    if (!isAnyIPv4(address)) {
        if (address.isEqual(QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress::TolerantConversion)) {
            return QStringLiteral("127.0.0.1");
        }
        return remoteHost;
    }
    QString host;
    for (const UrlInterface &i : interfaces) {
        if (!i.up || i.type < QNetworkInterface::Ethernet || i.entries.isEmpty() ||
            isVirtualHardwareAddress(i.hardwareAddress)) {
            continue;
        }
        for (const QNetworkAddressEntry &entry : i.entries) {
            if (eligible(entry)) {
                host = entry.ip().toString(); // the last such interface wins
                break;
            }
        }
    }
    return host;
}

void TcpLinkConfiguration::copyURLToClipBoard()
{
    QUrl url;
    url.setScheme(QStringLiteral("tcp"));
    url.setHost(urlHost(m_remoteHost, urlInterfaces()));
    url.setPort(m_localPort);
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (QClipboard *clipboard = app ? app->clipboard() : nullptr) {
        clipboard->setText(url.toString());
        emit message(false, tr("tcp url has been copied to clipboard"));
    } else {
        emit message(true, tr("failed to open clipboard"));
    }
}
