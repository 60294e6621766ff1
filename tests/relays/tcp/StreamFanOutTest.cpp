// A stream written to clients from the thread it arrives in: what one pass
// of that thread writes goes to each open client in one system call when
// the thread is about to wait; a message waits at most MaxWait for the rest
// of its run, and a run goes at once at MaxGatheredBytes; a client whose
// gate is closed gets nothing.
#include "StreamFanOut.h"
#include "SharedSocketWriter.h"
#include "qt_wait.h"

#include <QMutex>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <numeric>

namespace {

constexpr int WaitMs = 10000;

// One client: a socket pair, the writer on one end; every system call's
// bytes noted.
struct Client
{
    int fds[2] = {-1, -1};
    std::shared_ptr<tcpio::SharedSocketWriter> writer;
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
    QMutex mutex;
    QList<qint64> sends;

    Client()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return;
        }
        writer = std::make_shared<tcpio::SharedSocketWriter>(fds[0], 1 << 20);
        writer->setHooks({nullptr, nullptr, nullptr, [this](qint64 n) {
                              QMutexLocker lock(&mutex);
                              sends.append(n);
                          }});
    }
    ~Client()
    {
        writer->clearHooks();
        writer->close();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // The calls noted once `bytes` have been sent in them (the note follows
    // the call, which the reader may see first).
    QList<qint64> takeSends(qint64 bytes = 0)
    {
        (void)kestrow_test::waitFor(
            [&] {
                QMutexLocker lock(&mutex);
                return std::accumulate(sends.begin(), sends.end(), qint64(0)) >= bytes;
            },
            WaitMs);
        QMutexLocker lock(&mutex);
        return std::exchange(sends, {});
    }
    QByteArray read(int size)
    {
        QByteArray got;
        char buffer[65536];
        (void)kestrow_test::waitFor(
            [&] {
                const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    got.append(buffer, int(n));
                }
                return got.size() >= size;
            },
            WaitMs);
        return got;
    }
};

struct Fixture
{
    QThread stream;
    StreamFanOut *fan = nullptr;

    Fixture()
    {
        stream.start();
        fan = new StreamFanOut(&stream);
    }
    ~Fixture()
    {
        fan->deleteLater();
        stream.quit();
        stream.wait();
    }
    // Runs f in the stream thread as one pass of it and waits for it.
    template<typename F> void pass(F f) { QMetaObject::invokeMethod(fan, f, Qt::BlockingQueuedConnection); }
};

void busyFor(std::chrono::microseconds d)
{
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST(StreamFanOut, RunsOfAPassGoInOneCallPerClientWithinTheirBounds)
{
    Fixture f;
    Client a, b;
    ASSERT_TRUE(a.writer && b.writer);
    f.fan->addClient({a.writer, a.open});
    f.fan->addClient({b.writer, b.open});
    StreamFanOut *fan = f.fan;

    f.pass([fan] {
        fan->write("g");
        fan->write("h");
        fan->write("ij");
    });
    EXPECT_EQ(a.read(4), QByteArray("ghij"));
    EXPECT_EQ(b.read(4), QByteArray("ghij"));
    EXPECT_EQ(a.takeSends(4), QList<qint64>{4}) << "one call for the pass";
    b.takeSends(4);

    // A busy pass: the first message has waited long enough when the next
    // comes, and both go then; the last at the pass's end.
    f.pass([fan] {
        fan->write("a");
        busyFor(2 * StreamFanOut::MaxWait);
        fan->write("b");
        fan->write("c");
    });
    EXPECT_EQ(a.read(3), QByteArray("abc"));
    EXPECT_EQ(b.read(3), QByteArray("abc"));
    EXPECT_EQ(a.takeSends(3), (QList<qint64>{2, 1}));
    b.takeSends(3);

    const QByteArray big(StreamFanOut::MaxGatheredBytes / 2 + 1, 'k');
    f.pass([fan, big] {
        for (int i = 0; i < 3; ++i) {
            fan->write(big);
        }
    });
    EXPECT_EQ(a.read(3 * big.size()), big + big + big);
    EXPECT_EQ(b.read(3 * big.size()), big + big + big);
    EXPECT_EQ(a.takeSends(3 * big.size()), (QList<qint64>{2 * big.size(), big.size()}))
        << "at once past the bound";
    b.takeSends(3 * big.size());

    // A closed gate: that client gets nothing, the other everything.
    b.open->store(false);
    f.pass([fan] { fan->write("x"); });
    EXPECT_EQ(a.read(1), QByteArray("x"));
    EXPECT_EQ(a.takeSends(1), QList<qint64>{1});
    f.fan->removeClient(a.writer.get());
    f.pass([fan] { fan->write("y"); });
    f.pass([] {}); // after the thread was about to wait: the run has gone
    EXPECT_TRUE(a.takeSends().isEmpty());
    EXPECT_TRUE(b.takeSends().isEmpty());
    char peek;
    EXPECT_EQ(::recv(b.fds[1], &peek, 1, MSG_DONTWAIT), -1) << "the closed client got something";
    EXPECT_EQ(::recv(a.fds[1], &peek, 1, MSG_DONTWAIT), -1) << "the removed client got something";
}

} // namespace
