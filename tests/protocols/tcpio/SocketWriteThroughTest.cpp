// Bytes written through a socket reach the peer whole and in order, whether
// the system takes them at once, in part, or not at all (a peer that stops
// reading and reads again later).
#include "SocketWriteThrough.h"
#include "ConnectedPair.h"
#include "qt_wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Pair = ConnectedPair;

// Piece i: its size and its bytes tell where it belongs.
QByteArray piece(int i)
{
    const int size = 1 + (i * 7919) % 3000;
    QByteArray p(size, Qt::Uninitialized);
    for (int k = 0; k < size; ++k) {
        p[k] = char((i * 31 + k) & 0xFF);
    }
    return p;
}

// Reads until count bytes came (the event loop runs meanwhile, so that the
// writer's socket sends what waits in it).
QByteArray readAll(QTcpSocket &socket, qint64 count)
{
    QByteArray got;
    (void)kestrow_test::waitFor(
        [&] {
            got += socket.readAll();
            return got.size() >= count;
        },
        30000);
    return got;
}

TEST(SocketWriteThrough, PiecesArriveInOrderThroughAFullSystemBuffer)
{
    // Some 18 MiB against a peer that reads nothing at first: the first
    // writes go to the system, later ones in part or wholly into the
    // socket's buffer; singles and groups (past the pieces of one system
    // call) are mixed.
    Pair pair;
    ASSERT_TRUE(pair.open());
    pair.client.setReadBufferSize(4096);
    QByteArray expected;
    qint64 direct = 0;
    int i = 0;
    for (int round = 0; round < 60; ++round) {
        QVector<QByteArray> group;
        const int n = round % 3 == 0 ? 1 : (round % 3 == 1 ? 5 : 600);
        for (int k = 0; k < n; ++k, ++i) {
            group.append(piece(i));
            expected += group.last();
        }
        direct += n == 1 ? tcpio::writeThrough(pair.accepted.get(), group.at(0).constData(), group.at(0).size())
                         : tcpio::writeThrough(pair.accepted.get(), group.constData(), group.size());
        EXPECT_EQ(direct + pair.accepted->bytesToWrite(), expected.size()) << "round " << round;
    }
    EXPECT_GT(direct, 0) << "nothing went straight to the system";
    EXPECT_GT(pair.accepted->bytesToWrite(), 0) << "the system took everything: no remainder was tested";

    pair.client.setReadBufferSize(0);
    const QByteArray got = readAll(pair.client, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes out of order";
}

TEST(SocketWriteThrough, NothingGoesStraightWhileTheSocketHasBytesWaitingOrIsClosed)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    pair.accepted->write("queued", 6); // waits in the socket until the loop runs
    const QByteArray more = QByteArrayLiteral("-after");
    EXPECT_EQ(tcpio::writeThrough(pair.accepted.get(), more.constData(), more.size()), 0);
    const QByteArray pieces[] = {QByteArrayLiteral("-a"), QByteArrayLiteral("-b")};
    EXPECT_EQ(tcpio::writeThrough(pair.accepted.get(), pieces, 2), 0);
    EXPECT_EQ(readAll(pair.client, 16), QByteArrayLiteral("queued-after-a-b"));

    pair.accepted->abort();
    EXPECT_EQ(tcpio::writeThrough(pair.accepted.get(), pieces, 2), 0);
    EXPECT_EQ(tcpio::writeThrough(nullptr, pieces, 2), 0);
}

} // namespace
