#include "rtptransport.h"

#include "rtspsession.h"

#include <QLoggingCategory>
#include <QUdpSocket>
#include <QtEndian>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcTransport, "Protocols.Rtsp.Transport")

IRTPTransport::IRTPTransport(QObject *parent) : QObject(parent)
{
    static const int registered =
        qRegisterMetaType<IRTPTransport::DataPacket>("zdrtsp::IRTPTransport::DataPacket") +
        qRegisterMetaType<IRTPTransport::DataFrame>("zdrtsp::IRTPTransport::DataFrame");
    Q_UNUSED(registered)
    connect(this, &IRTPTransport::__send, this, &IRTPTransport::sendPacket);
}

void IRTPTransport::sendFrame(const DataFrame &frame)
{
    for (const DataPacket &packet : frame.packets) {
        sendPacket(packet);
    }
}

IRTPTransport *QtRTPTransportFactory::create(int kind, const RTPTransportOptions &options)
{
    switch (kind) {
    case IRTPTransport::Udp: {
        auto *transport = new QtUdpRTPTransport(options.destination, options.ports, options.parent);
        if (!transport->isBound()) {
            qCWarning(lcTransport).nospace()
                << "RTP over UDP: cannot bind its sockets (" << transport->errorString() << ')';
            delete transport;
            return nullptr;
        }
        return transport;
    }
    case IRTPTransport::Tcp:
        return new QtTcpRTPTransport(options.interleavedSender, options.ports, options.parent);
    default:
        return nullptr;
    }
}

QtTcpRTPTransport::QtTcpRTPTransport(IRTSPInterleavedSender *sender, const QList<quint16> &channels,
                                     QObject *parent)
    : IRTPTransport(parent), m_sender(sender), m_channels(channels)
{
}

quint16 QtTcpRTPTransport::localPort(int index) const
{
    return index >= 0 && index < 2 && index < m_channels.size() ? m_channels[index] : 0;
}

QByteArray QtTcpRTPTransport::frame(quint8 channel, const QByteArray &packet)
{
    //  0      1         2-3                  4...
    //  '$'    channel   length (big-endian)  packet
    QByteArray frame(4 + packet.size(), Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(frame.data());
    p[0] = '$';
    p[1] = channel;
    qToBigEndian<quint16>(quint16(packet.size()), p + 2);
    memcpy(p + 4, packet.constData(), size_t(packet.size()));
    return frame;
}

bool QtTcpRTPTransport::passes(const DataPacket &packet)
{
    if (packet.index != 0) {
        return !m_waitingForKeyFrame;
    }
    if (packet.flags & FrameStart) {
        m_framesMarked = true;
    }
    const quint64 dropped = m_sender->rtpDropped();
    if (dropped != m_droppedSeen) {
        m_droppedSeen = dropped;
        m_waitingForKeyFrame = m_framesMarked;
    }
    if (!m_waitingForKeyFrame) {
        return true;
    }
    const quint16 keyStart = FrameStart | KeyFrame;
    if ((packet.flags & keyStart) != keyStart) {
        return false;
    }
    m_waitingForKeyFrame = false;
    return true;
}

void QtTcpRTPTransport::sendPacket(const DataPacket &packet)
{
    if (!m_sender || packet.index < 0 || packet.index > 1 || packet.index >= m_channels.size() ||
        packet.data.size() > 0xFFFF || !passes(packet)) {
        return;
    }
    // The RTP marker bit ends a video frame.
    const bool last = packet.index == 0 && packet.data.size() > 1 && (uchar(packet.data[1]) & 0x80);
    m_sender->sendInterleaved(quint8(m_channels[packet.index]), packet.data, last);
}

void QtTcpRTPTransport::sendFrame(const DataFrame &frame)
{
    // The source framed the packets for channel 0, which nearly every
    // player asks for: one write of bytes shared by every session.
    if (m_sender && !frame.interleaved.isEmpty() && !m_channels.isEmpty() && m_channels[0] == 0) {
        if (!frame.packets.isEmpty() && passes(frame.packets.first())) {
            m_sender->sendInterleavedFrames(frame.interleaved);
        }
        return;
    }
    IRTPTransport::sendFrame(frame);
}

QtUdpRTPTransport::QtUdpRTPTransport(const QHostAddress &destination, const QList<quint16> &ports,
                                     QObject *parent)
    : IRTPTransport(parent), m_destination(destination), m_ports(ports)
{
    for (QUdpSocket *&socket : m_sockets) {
        socket = new QUdpSocket(this);
        connect(socket, &QUdpSocket::errorOccurred, this, &QtUdpRTPTransport::onError);
        // Clients send receiver reports (and NAT openers) here; nothing
        // reads them, so they are taken off the socket and dropped.
        connect(socket, &QUdpSocket::readyRead, socket, [socket] {
            while (socket->hasPendingDatagrams()) {
                socket->readDatagram(nullptr, 0);
            }
        });
    }
    bindPair();
}

bool QtUdpRTPTransport::bindPair()
{
    const QHostAddress any(QHostAddress::Any);
    for (int i = 0; i < PairTries; ++i) {
        QUdpSocket *const first = m_sockets[0];
        QUdpSocket *const second = m_sockets[1];
        if (!first->bind(any, 0)) {
            return false; // no descriptor or no port at all: no use trying again
        }
        // The port the system chose is either half of a pair; its
        // neighbour may be free.
        const quint16 port = first->localPort();
        if (port % 2 == 0 ? second->bind(any, port + 1) : second->bind(any, port - 1)) {
            if (port % 2 != 0) {
                std::swap(m_sockets[0], m_sockets[1]); // the first holds the odd port: RTCP's
            }
            return true;
        }
        first->close();
        second->close();
    }
    return false;
}

bool QtUdpRTPTransport::isBound() const
{
    return m_sockets[0]->state() == QAbstractSocket::BoundState &&
           m_sockets[1]->state() == QAbstractSocket::BoundState;
}

QString QtUdpRTPTransport::errorString() const
{
    return m_sockets[0]->state() != QAbstractSocket::BoundState ? m_sockets[0]->errorString()
                                                                : m_sockets[1]->errorString();
}

quint16 QtUdpRTPTransport::localPort(int index) const
{
    return index >= 0 && index < 2 ? m_sockets[index]->localPort() : 0;
}

QHostAddress QtUdpRTPTransport::localAddress() const
{
    return m_sockets[0]->localAddress();
}

void QtUdpRTPTransport::sendPacket(const DataPacket &packet)
{
    if (packet.index < 0 || packet.index > 1 || packet.index >= m_ports.size()) {
        return;
    }
    m_sockets[packet.index]->writeDatagram(packet.data, m_destination, m_ports[packet.index]);
}

void QtUdpRTPTransport::onError()
{
    // A datagram that could not be sent (the client went away, ICMP
    // unreachable) is simply lost, as RTP over UDP may be.
}

} // namespace zdrtsp
