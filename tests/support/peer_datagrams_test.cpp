// The reader the peer tests read their UDP peers with (peer_datagrams.h):
// another sender's datagrams on the reader's port are counted and set
// aside, never taken for the peer's nor hiding them, whether the peer's
// ports are known from the start, learnt after datagrams came, or those of
// another process. The strays counted are at least the test's own: the
// world may send more (the very case the reader is for).
#include "peer_datagrams.h"
#include "qt_wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

using kestrow_test::PeerDatagrams;
using kestrow_test::PeerSender;

constexpr int WaitMs = 5000;

struct Sender
{
    Sender() { EXPECT_TRUE(socket.bind(QHostAddress(QHostAddress::LocalHost), 0)); }
    void send(const QByteArray &datagram, quint16 to)
    {
        socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), to);
    }
    quint16 port() const { return socket.localPort(); }
    QUdpSocket socket;
};

QList<QByteArray> waitForPayloads(PeerDatagrams &reader, int count, int strays)
{
    kestrow_test::waitFor([&] { return reader.size() >= count && reader.strays() >= strays; }, WaitMs);
    return reader.payloads();
}

TEST(PeerDatagrams, KeepsThePeersInOrderAndCountsTheOthers)
{
    Sender peer, stranger;
    PeerDatagrams reader(PeerSender(QHostAddress(QHostAddress::LocalHost), {peer.port()}));
    ASSERT_TRUE(reader.bind());
    stranger.send("stray 1", reader.port());
    peer.send("peer 1", reader.port());
    stranger.send("stray 2", reader.port());
    peer.send("peer 2", reader.port());
    EXPECT_EQ(waitForPayloads(reader, 2, 2), (QList<QByteArray>{"peer 1", "peer 2"}));
    EXPECT_GE(reader.strays(), 2);
    EXPECT_EQ(reader.note(), " (" + std::to_string(reader.strays()) + " datagrams from elsewhere)");

    // take() hands over what came and starts afresh; the count stays.
    EXPECT_EQ(reader.take().size(), 2);
    EXPECT_TRUE(reader.isEmpty());
    peer.send("peer 3", reader.port());
    EXPECT_EQ(waitForPayloads(reader, 1, 0), (QList<QByteArray>{"peer 3"}));
    const int strays = reader.strays();

    // From the peer's port on another address: not the peer.
    QUdpSocket elsewhere;
    if (elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.2")), peer.port())) {
        elsewhere.writeDatagram("same port, other host", QHostAddress(QHostAddress::LocalHost),
                                reader.port());
        EXPECT_TRUE(kestrow_test::waitFor([&] { return reader.strays() > strays; }, WaitMs));
        EXPECT_EQ(reader.size(), 1);
    }
}

// "Nothing came from the peer" holds beside strays, and fails as soon as
// the peer sends, strays or not.
TEST(PeerDatagrams, NothingFromThePeerIsToldApartFromStrays)
{
    Sender peer, stranger;
    PeerDatagrams reader(PeerSender(QHostAddress(), {peer.port()}));
    ASSERT_TRUE(reader.bind());
    for (int i = 0; i < 20; ++i) {
        stranger.send("stray", reader.port());
    }
    ASSERT_TRUE(kestrow_test::waitFor([&] { return reader.strays() >= 20; }, WaitMs));
    EXPECT_TRUE(reader.isEmpty());
    const int strays = reader.strays();
    stranger.send("stray", reader.port());
    peer.send("peer", reader.port());
    stranger.send("stray", reader.port());
    ASSERT_TRUE(kestrow_test::waitFor([&] { return reader.strays() >= strays + 2; }, WaitMs));
    EXPECT_TRUE(kestrow_test::waitFor([&] { return !reader.isEmpty(); }, WaitMs));
    EXPECT_EQ(reader.payloads(), QList<QByteArray>{"peer"});
}

// A relay's socket takes its port with its first datagram: what came
// before the port is known waits, and is sorted in the order it came.
TEST(PeerDatagrams, WhatCameBeforeThePeerWasKnownWaitsAndIsSorted)
{
    Sender peer, stranger;
    quint16 learnt = 0;
    PeerDatagrams reader(PeerSender(QHostAddress(), [&] { return QList<quint16>{learnt}; }));
    ASSERT_TRUE(reader.bind());
    stranger.send("stray", reader.port());
    peer.send("peer 1", reader.port());
    // Until a port is known nothing is sorted: what came waits.
    ASSERT_TRUE(kestrow_test::waitFor([&] { return reader.waiting() >= 2; }, WaitMs)) << reader.note();
    EXPECT_TRUE(reader.isEmpty());
    EXPECT_EQ(reader.strays(), 0);
    EXPECT_NE(reader.note().find(" from a sender not known yet"), std::string::npos) << reader.note();

    learnt = peer.port();
    peer.send("peer 2", reader.port());
    EXPECT_EQ(waitForPayloads(reader, 2, 1), (QList<QByteArray>{"peer 1", "peer 2"}));
    EXPECT_GE(reader.strays(), 1);

    // Once known, a port stays the peer's.
    learnt = 0;
    peer.send("peer 3", reader.port());
    EXPECT_EQ(waitForPayloads(reader, 3, 1).size(), 3);
}

// The ports of a process: this one's sockets are the peer, another
// program's are not.
TEST(PeerDatagrams, TheSocketsOfAProcessAreItsOwn)
{
    Sender own;
    PeerDatagrams reader(PeerSender::thisProcess());
    ASSERT_TRUE(reader.bind());
    own.send("own", reader.port());
    EXPECT_EQ(waitForPayloads(reader, 1, 0), QList<QByteArray>{"own"});

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed: another program's datagram not tried";
    }
    QProcess other;
    other.start(python,
                {QStringLiteral("-c"),
                 QStringLiteral("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                "s.sendto(b'other', ('127.0.0.1', %1))")
                     .arg(reader.port())});
    ASSERT_TRUE(kestrow_test::waitForFinished(other, WaitMs));
    ASSERT_TRUE(kestrow_test::waitFor([&] { return reader.strays() >= 1; }, WaitMs)) << reader.note();
    EXPECT_EQ(reader.size(), 1);

    // The other program as the peer, found by its process id while it
    // lives; this process's sockets are then strays.
    QProcess sender;
    PeerDatagrams fromSender(PeerSender::process([&] { return sender.processId(); }));
    ASSERT_TRUE(fromSender.bind());
    sender.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket, sys; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                 "s.sendto(b'sender', ('127.0.0.1', %1)); sys.stdin.read()")
                      .arg(fromSender.port())});
    ASSERT_TRUE(sender.waitForStarted(WaitMs));
    own.send("own", fromSender.port());
    EXPECT_EQ(waitForPayloads(fromSender, 1, 1), QList<QByteArray>{"sender"});
    EXPECT_GE(fromSender.strays(), 1);
    sender.closeWriteChannel();
    EXPECT_TRUE(kestrow_test::waitForFinished(sender, WaitMs));
}

} // namespace
