#pragma once
// The UDP link (link type TypeUDP): each unit a relay writes goes out as one
// datagram to the configured peer, from the shared socket of UdpClient;
// the peer's datagrams (from its configured host and port, and only those)
// come back as byteReceived(). It comes up at once when asked: there is no
// socket work in connecting.
//
// The link moves itself into the UDP client's thread when it is made. The
// peer is read from the configuration for every datagram, so an edit of a
// running relay takes effect from the next one on.
#include "LinkInterface.h"

#include <QHostAddress>

class UdpClient;
class UdpLinkConfiguration;

class UdpLink : public LinkInterface
{
    Q_OBJECT
public:
    explicit UdpLink(SharedLinkConfigurationPointer configuration);
    ~UdpLink() override;

    void reservedHook() override;
    void reconnect() override;

public slots:
    void _connect() override;
    void _disconnect() override;
    void _byteReceived(QString host, quint16 port, QByteArray data);
    void _writeBytes(QByteArray data) override;

private:
    void onDatagram(const QHostAddress &address, quint16 port, const QByteArray &data);

    UdpLinkConfiguration *m_udpConfiguration = nullptr;
    UdpClient *m_client = nullptr;
    QMetaObject::Connection m_receive;
};
