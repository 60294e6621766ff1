#pragma once
// A UDP peer of the relays' tests on loopback (a ground station, a video
// player): keeps every datagram it receives and the port it came from.
#include <QHostAddress>
#include <QUdpSocket>
#include <gtest/gtest.h>

struct UdpPeer
{
    explicit UdpPeer(int receiveBuffer = 0)
    {
        EXPECT_TRUE(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        if (receiveBuffer > 0) {
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        }
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), Qt::Uninitialized);
                quint16 from = 0;
                d.resize(int(socket.readDatagram(d.data(), d.size(), nullptr, &from)));
                received.append(d);
                fromPorts.append(from);
            }
        });
    }
    quint16 port() const { return socket.localPort(); }
    void send(const QByteArray &datagram, quint16 port)
    {
        socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
    }

    QUdpSocket socket;
    QList<QByteArray> received;
    QList<quint16> fromPorts;
};
