// The system's drops at this process's UDP sockets (udp_drops.h), which the
// stream tests count as lost on the path: a socket that reads nothing drops
// what its buffer cannot hold, and the count says so.
#include "udp_drops.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

TEST(UdpDrops, CountsWhatAFullSocketOfThisProcessDropped)
{
    const qint64 before = kestrow_test::ownUdpDrops();
    if (before < 0) {
        GTEST_SKIP() << "the system does not say what it dropped (no /proc/net/udp)";
    }
    QUdpSocket reader;
    ASSERT_TRUE(reader.bind(QHostAddress(QHostAddress::LocalHost), 0));
    int small = 4096;
    ::setsockopt(int(reader.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QUdpSocket writer;
    const QByteArray datagram(1000, 'x');
    constexpr int Sent = 200; // far more than 8 KiB of buffer holds
    for (int i = 0; i < Sent; ++i) {
        writer.writeDatagram(datagram, QHostAddress::LocalHost, reader.localPort());
    }
    const qint64 dropped = kestrow_test::ownUdpDrops() - before;
    EXPECT_GE(dropped, Sent / 2);
    EXPECT_LE(dropped, Sent);
}

} // namespace
