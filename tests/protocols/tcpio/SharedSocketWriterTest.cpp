// The sending side of a socket shared by threads, against a peer on
// loopback: pieces written from several threads arrive whole and in each
// thread's order through a full system buffer; a peer that stops reading
// loses whole pieces only, past the cap, and is told of once per run; the
// writer's close is the end the peer sees although the reading side's
// descriptor stays open.
#include "SharedSocketWriter.h"
#include "ConnectedPair.h"
#include "qt_wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using tcpio::SharedSocketWriter;

using Pair = ConnectedPair;

// Piece i of writer w: a header (writer, number, size) and bytes that tell
// where it belongs; of its own size unless one is given.
QByteArray piece(int w, int i, int given = 0)
{
    const int size = given ? given : 8 + (i * 7919) % 3000;
    QByteArray p(size, Qt::Uninitialized);
    p[0] = char(w);
    p[1] = char(i >> 16);
    p[2] = char(i >> 8);
    p[3] = char(i);
    p[4] = char(size >> 8);
    p[5] = char(size);
    for (int k = 6; k < size; ++k) {
        p[k] = char((w * 17 + i * 31 + k) & 0xFF);
    }
    return p;
}

// Cuts what arrived into pieces by their headers; false on a piece that is
// not whole and as written.
bool cut(const QByteArray &bytes, std::vector<std::pair<int, int>> *out)
{
    for (int at = 0; at < bytes.size();) {
        if (at + 6 > bytes.size()) {
            return false;
        }
        const int w = uchar(bytes[at]);
        const int i = (uchar(bytes[at + 1]) << 16) | (uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]);
        const int size = (uchar(bytes[at + 4]) << 8) | uchar(bytes[at + 5]);
        if (bytes.mid(at, size) != piece(w, i, size)) {
            return false;
        }
        out->emplace_back(w, i);
        at += size;
    }
    return true;
}

// Flushes (the owner's part) and reads until `count` bytes came.
QByteArray flushAndRead(SharedSocketWriter &writer, QTcpSocket &peer, qint64 count)
{
    QByteArray got;
    (void)kestrow_test::waitFor(
        [&] {
            writer.flush();
            got += peer.readAll();
            return got.size() >= count;
        },
        30000);
    return got;
}

TEST(SharedSocketWriter, PiecesOfSeveralThreadsArriveWholeAndInEachThreadsOrder)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    // No cap worth the name: nothing may be dropped here.
    SharedSocketWriter writer(pair.accepted->socketDescriptor(), qint64(1) << 40);
    std::atomic<int> backlogs{0};
    std::atomic<qint64> sent{0};
    writer.setHooks({[&] { ++backlogs; }, nullptr, nullptr, [&](qint64 n) { sent += n; }});
    constexpr int Writers = 3;
    constexpr int Pieces = 3000; // about 4.5 MB each: more than the system buffers
    qint64 total = 0;
    for (int w = 0; w < Writers; ++w) {
        for (int i = 0; i < Pieces; ++i) {
            total += piece(w, i).size();
        }
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&writer, w] {
            for (int i = 0; i < Pieces; i += 2) {
                const QByteArray two[] = {piece(w, i), piece(w, i + 1)};
                EXPECT_TRUE(writer.write(two, 2));
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_GT(writer.pending(), 0) << "the system buffers took everything: the test shows nothing";
    EXPECT_GE(backlogs.load(), 1);
    const QByteArray got = flushAndRead(writer, pair.client, total);
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(sent.load(), total) << "every byte sent is counted once";
    std::vector<std::pair<int, int>> pieces;
    ASSERT_TRUE(cut(got, &pieces)) << "a piece arrived broken";
    std::vector<int> next(Writers, 0);
    for (const auto &[w, i] : pieces) {
        ASSERT_EQ(i, next[size_t(w)]) << "writer " << w << " out of order";
        ++next[size_t(w)];
    }
    EXPECT_EQ(writer.droppedBytes(), 0);
}

TEST(SharedSocketWriter, PeerThatStopsReadingLosesWholePiecesPastTheCapOnceARun)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    constexpr qint64 Cap = 64 * 1024;
    SharedSocketWriter writer(pair.accepted->socketDescriptor(), Cap);
    int dropping = 0, resumed = 0;
    qint64 droppedInRuns = 0;
    writer.setHooks({nullptr,
                     [&](qint64 pending) {
                         ++dropping;
                         EXPECT_GT(pending, 0);
                     },
                     [&](qint64 dropped) {
                         ++resumed;
                         droppedInRuns += dropped;
                     },
                     nullptr});
    // The peer reads nothing: the system's buffers fill, then the cap.
    constexpr int Size = 1000;
    qint64 written = 0;
    int i = 0;
    for (; writer.droppedBytes() == 0 && i < 100000; ++i) {
        ASSERT_TRUE(writer.write(piece(0, i, Size)));
        written += Size;
    }
    for (int k = 0; k < 50; ++k, ++i) {
        ASSERT_TRUE(writer.write(piece(0, i, Size)));
        written += Size;
    }
    EXPECT_EQ(dropping, 1) << "one run of drops is told of once";
    EXPECT_LE(writer.pending(), Cap);
    EXPECT_EQ(writer.droppedBytes() % Size, 0) << "only whole pieces";
    // It reads again: what waited arrives, then the next write, whole.
    const QByteArray after = piece(0, i, Size);
    QByteArray got = flushAndRead(writer, pair.client, written - writer.droppedBytes());
    ASSERT_TRUE(writer.write(after));
    got += flushAndRead(writer, pair.client, after.size());
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(droppedInRuns, writer.droppedBytes());
    std::vector<std::pair<int, int>> pieces;
    ASSERT_TRUE(cut(got, &pieces)) << "a piece arrived broken";
    for (size_t k = 1; k < pieces.size(); ++k) {
        ASSERT_GT(pieces[k].second, pieces[k - 1].second);
    }
    EXPECT_EQ(pieces.back().second, i);
    EXPECT_LT(pieces.size(), size_t(i + 1)) << "some were dropped";
}

TEST(SharedSocketWriter, ItsCloseIsTheEndThePeerSeesAndLaterWritesAreRefused)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    SharedSocketWriter writer(pair.accepted->socketDescriptor(), 1 << 20);
    ASSERT_GE(writer.descriptor(), 0);
    EXPECT_NE(writer.descriptor(), pair.accepted->socketDescriptor());
    ASSERT_TRUE(writer.write(QByteArray("last")));
    writer.stopWriting();
    EXPECT_FALSE(writer.write(QByteArray("refused")));
    writer.close();
    EXPECT_FALSE(writer.write(QByteArray("refused")));
    EXPECT_EQ(writer.descriptor(), -1);
    // The reading side's descriptor is still open; the peer sees the end.
    EXPECT_EQ(pair.accepted->state(), QAbstractSocket::ConnectedState);
    QByteArray got;
    ASSERT_EVENTUALLY(
        (got += pair.client.readAll(), pair.client.state() == QAbstractSocket::UnconnectedState), 10000);
    EXPECT_EQ(got, QByteArray("last"));
}

TEST(SharedSocketWriter, PeerGoneMakesItFailAndTakeNothingMore)
{
    Pair pair;
    ASSERT_TRUE(pair.open());
    SharedSocketWriter writer(pair.accepted->socketDescriptor(), 1 << 20);
    pair.client.abort(); // a reset
    ASSERT_EVENTUALLY((writer.write(QByteArray(1000, 'x')), writer.failed()), 10000);
    EXPECT_FALSE(writer.write(QByteArray("more")));
    EXPECT_EQ(writer.pending(), 0);
    EXPECT_TRUE(writer.flush());
}

} // namespace
