/*
 * Carries one relay's bytes over the shared UDP client: _writeBytes() sends to the configured
 * peer, and onDatagram() filters what the client receives before emitting byteReceived(). Being
 * connected means only that the link listens to the client's signal.
 */
#include "UdpLink.h"

#include "UdpClient.h"
#include "UdpLinkConfiguration.h"

UdpLink::UdpLink(SharedLinkConfigurationPointer configuration)
    : LinkInterface(configuration),
      m_udpConfiguration(qobject_cast<UdpLinkConfiguration *>(configuration.data())),
      m_client(UdpClient::instance())
{
    // In the client's thread datagramReceived() reaches onDatagram() as a direct call, and
    // sendDatagram() may be called straight away.
    moveToThread(m_client->thread());
}

UdpLink::~UdpLink()
{
    disconnect(m_receive);
    if (setConnectedFlag(false)) {
        emit isConnectedChanged(false);
        emit disconnected();
    }
}

void UdpLink::reservedHook() {}

void UdpLink::reconnect() {}

void UdpLink::_connect()
{
    // A second connection to the client would deliver each datagram twice.
    if (!m_client || isConnected()) {
        return;
    }
    m_receive = connect(m_client, &UdpClient::datagramReceived, this, &UdpLink::onDatagram);
    setConnectedFlag(true);
    emit isConnectedChanged(true);
    emit connected();
}

void UdpLink::_disconnect()
{
    disconnect(m_receive);
    if (setConnectedFlag(false)) {
        emit isConnectedChanged(false);
        emit disconnected();
    }
}

void UdpLink::_writeBytes(QByteArray data)
{
    if (!m_client || !m_udpConfiguration) {
        return;
    }
    const UdpLinkConfiguration::Peer peer = m_udpConfiguration->peer();
    m_client->sendDatagram(peer.address, peer.port, data);
}

void UdpLink::_byteReceived(QString host, quint16 port, QByteArray data)
{
    onDatagram(QHostAddress(host), port, data);
}

void UdpLink::onDatagram(const QHostAddress &address, quint16 port, const QByteArray &data)
{
    if (!m_udpConfiguration) {
        return;
    }
    const UdpLinkConfiguration::Peer peer = m_udpConfiguration->peer();
    // The tolerant comparison lets an IPv4 peer match when the socket reports its address in
    // IPv4-mapped IPv6 form.
    if (port == peer.port && !peer.address.isNull() &&
        address.isEqual(peer.address, QHostAddress::TolerantConversion)) {
        emit byteReceived(data);
    }
}
