/*
 * Keeps the UDP peer's host text and port, and beside them a ready-parsed copy for readers in
 * other threads. Copying, loading and the setters all pass through updatePeer, which rebuilds that
 * copy and swaps it in under the write lock, while peer() reads it under the read lock. The lock
 * covers only the parsed copy, so a new way of changing host or port must call updatePeer too.
 */
#include "UdpLinkConfiguration.h"

#include <QSettings>

namespace {

const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");

} // namespace

UdpLinkConfiguration::UdpLinkConfiguration()
{
    setType(TypeUDP);
}

UdpLinkConfiguration::UdpLinkConfiguration(const UdpLinkConfiguration &other)
    : LinkConfiguration(other), m_remotePort(other.m_remotePort), m_remoteHost(other.m_remoteHost)
{
    setType(TypeUDP);
    // The lock cannot be copied and m_peer is not in the initialiser list, so the peer is built
    // anew from the copied host and port.
    updatePeer();
}

UdpLinkConfiguration::~UdpLinkConfiguration() = default;

UdpLinkConfiguration::Peer UdpLinkConfiguration::peer() const
{
    QReadLocker locker(&m_peerLock);
    return m_peer;
}

void UdpLinkConfiguration::updatePeer()
{
    // Parsed before the lock is taken, so readers wait only for the assignment.
    Peer peer{QHostAddress(m_remoteHost), m_remotePort};
    QWriteLocker locker(&m_peerLock);
    m_peer = peer;
}

bool UdpLinkConfiguration::load(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    if (!requireKeys(settings, {HostKey, PortKey})) {
        settings->endGroup();
        return false;
    }
    // No change signals: the configuration is being read, not edited.
    bool portRead = false;
    m_remoteHost = settings->value(HostKey).toString();
    // A port that fails to load makes the result false, but the host read above stays in place.
    m_remotePort = loadPort(settings, PortKey, &portRead);
    settings->endGroup();
    updatePeer();
    return portRead;
}

bool UdpLinkConfiguration::save(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    settings->setValue(HostKey, m_remoteHost);
    settings->setValue(PortKey, int(m_remotePort));
    settings->endGroup();
    return true;
}

void UdpLinkConfiguration::copyFrom(LinkConfiguration *other)
{
    LinkConfiguration::copyFrom(other);
    if (auto *udp = qobject_cast<UdpLinkConfiguration *>(other)) {
        setRemoteHost(udp->remoteHost());
        setRemotePort(udp->remotePort());
    }
}

void UdpLinkConfiguration::applyLinkSettings()
{
    reconnectLink();
}

bool UdpLinkConfiguration::equal(LinkConfiguration *other)
{
    auto *udp = qobject_cast<UdpLinkConfiguration *>(other);
    // A null or non-UDP configuration casts to null and so compares unequal.
    return udp && udp->m_remotePort == m_remotePort && sameHost(udp->m_remoteHost, m_remoteHost);
}

QString UdpLinkConfiguration::settingsError() const
{
    if (QHostAddress(m_remoteHost).isNull()) {
        return tr("The UDP peer \"%1\" is not an IP address").arg(m_remoteHost);
    }
    return {};
}

void UdpLinkConfiguration::setRemotePort(quint16 remotePort)
{
    if (m_remotePort != remotePort) {
        m_remotePort = remotePort;
        // Published before the signal, so a slot that calls peer() already gets the new port.
        updatePeer();
        emit remotePortChanged(remotePort);
    }
}

void UdpLinkConfiguration::setRemoteHost(QString remoteHost)
{
    if (m_remoteHost != remoteHost) {
        m_remoteHost = remoteHost;
        updatePeer();
        emit remoteHostChanged(remoteHost);
    }
}
