#pragma once
// A UDP peer of the relays' tests on loopback (a ground station, a video
// player): keeps the datagrams that came from the relays' socket (the
// port it takes with its first datagram) and the port each came from;
// anything else on its port is counted and set aside (peer_datagrams.h).
#include "UdpClient.h"
#include "peer_datagrams.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <gtest/gtest.h>

struct UdpPeer
{
    explicit UdpPeer(int receiveBuffer = 0)
        : reader(kestrow_test::PeerSender(QHostAddress(),
                                          [] { return QList<quint16>{UdpClient::instance()->localPort()}; }))
    {
        EXPECT_TRUE(reader.bind());
        if (receiveBuffer > 0) {
            reader.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        }
    }
    quint16 port() const { return reader.port(); }
    void send(const QByteArray &datagram, quint16 port)
    {
        reader.socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
    }
    // What the relays sent, oldest first.
    QList<QByteArray> received() { return reader.payloads(); }
    QList<quint16> fromPorts()
    {
        QList<quint16> ports;
        for (const QNetworkDatagram &datagram : reader.datagrams()) {
            ports.append(quint16(datagram.senderPort()));
        }
        return ports;
    }
    // For a failure message: " (N datagrams from elsewhere)".
    std::string note() const { return reader.note(); }

    kestrow_test::PeerDatagrams reader;
};
