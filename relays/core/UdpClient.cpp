#include "UdpClient.h"

#include "EventLoopThreadPool.h"
#include "RelaysLogging.h"

#include <QMetaMethod>
#include <QUdpSocket>

#include <mutex>

UdpClient *UdpClient::instance()
{
    static std::once_flag once;
    static UdpClient *client = nullptr;
    std::call_once(once, [] {
        client = new UdpClient;
        // Made here, placed on a pool thread; the socket goes with its parent.
        EventLoopThreadPool::instance()->moveObjectToThread(client);
    });
    return client;
}

UdpClient::UdpClient() : m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpClient::readBytes);
    connect(this, &UdpClient::byteSent, this, &UdpClient::writeBytes);
}

void UdpClient::readBytes()
{
    const bool textSignal = isSignalConnected(QMetaMethod::fromSignal(&UdpClient::byteReceived));
    while (m_socket->hasPendingDatagrams()) {
        const qint64 size = m_socket->pendingDatagramSize();
        QByteArray data(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
        QHostAddress sender;
        quint16 port = 0;
        const qint64 read = m_socket->readDatagram(data.data(), data.size(), &sender, &port);
        if (read < 0) {
            // A datagram that cannot be read (an ICMP error surfacing) is
            // taken off the queue by the failed read; go on with the next.
            continue;
        }
        data.resize(int(read));
        emit datagramReceived(sender, port, data);
        if (textSignal) {
            emit byteReceived(sender.toString(), port, data);
        }
    }
}

void UdpClient::writeBytes(QString host, quint16 port, QByteArray data)
{
    sendDatagram(QHostAddress(host), port, data);
}

void UdpClient::sendDatagram(const QHostAddress &address, quint16 port, const QByteArray &data)
{
    const bool wasBound = m_socket->state() == QAbstractSocket::BoundState;
    const qint64 sent = m_socket->writeDatagram(data, address, port);
    if (!wasBound && m_socket->state() == QAbstractSocket::BoundState) {
        // The first datagram bound the socket; only a bound socket takes
        // socket options.
        m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferSize);
        m_localPort.store(m_socket->localPort());
        qCInfo(lcRelaysUdp) << "UDP relays send from port" << m_socket->localPort();
    }
    if (sent < 0) {
        if (!m_sendFailing) {
            qCWarning(lcRelaysUdp).noquote()
                << "Datagram to" << address.toString() << port << "not sent:" << m_socket->errorString();
        }
        m_sendFailing = true;
    } else {
        m_sendFailing = false;
    }
}
