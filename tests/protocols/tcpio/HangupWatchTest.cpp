// A watched socket's hang-up is reported once, with its token, whatever the
// socket's own reading does: the peer resets or closes while the socket
// holds bytes it has not read (its owner holds the client back). A peer
// that only stopped sending is no hang-up, nor is a socket taken off the
// watch before it closes.
#include "HangupWatch.h"
#include "ConnectedPair.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tcpio::HangupWatch;

// Closes the client's end so that the system resets the connection (it
// holds bytes its owner never read, or lingers for 0 s).
void reset(QTcpSocket &client)
{
    linger now{1, 0};
    ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    client.abort();
}

enum class Leaving
{
    Resets,                  // the client resets the connection
    ClosesWithAnswersUnread, // its system resets it: bytes its owner never read
    ClosesThenIsWrittenTo,   // a plain close; the server's next bytes find no one
};

struct HangupCase
{
    const char *name;
    Leaving how;
};

class HangupWatchReports : public ::testing::TestWithParam<HangupCase>
{
};

TEST_P(HangupWatchReports, APeerThatGoesWhileTheSocketReadsNothingOnceWithItsToken)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.open());
    HangupWatch watch;
    ASSERT_TRUE(watch.isValid());
    QSignalSpy hungUp(&watch, &HangupWatch::hungUp);
    HangupWatch::Entry entry = watch.add(pair.accepted->socketDescriptor(), 42);
    // The server's reading paused as it holds a client back: once its
    // small buffer is full Qt reads nothing more, and sees no close.
    pair.accepted->setReadBufferSize(16);
    pair.client.write(QByteArray(64 * 1024, 'r'));
    ASSERT_TRUE(pair.client.waitForBytesWritten(5000));
    ASSERT_EVENTUALLY(pair.accepted->bytesAvailable() == 16, 5000);
    // The client shuts its sending side first: it may still read, no hang-up.
    ::shutdown(int(pair.client.socketDescriptor()), SHUT_WR);
    pair.accepted->write("answer");
    ASSERT_TRUE(pair.accepted->waitForBytesWritten(5000));
    switch (GetParam().how) {
    case Leaving::Resets:
        reset(pair.client);
        break;
    case Leaving::ClosesWithAnswersUnread: {
        // The answer in the client's system buffer, read by no one.
        pollfd p{int(pair.client.socketDescriptor()), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        pair.client.abort();
        break;
    }
    case Leaving::ClosesThenIsWrittenTo:
        ASSERT_TRUE(pair.client.waitForReadyRead(5000));
        pair.client.readAll();
        pair.client.close();
        pair.accepted->write("late");
        pair.accepted->flush();
        break;
    }
    ASSERT_TRUE(hungUp.wait(5000)) << "no hang-up reported";
    EXPECT_EQ(hungUp.takeFirst().value(0).toULongLong(), 42u);
    EXPECT_EQ(pair.accepted->bytesAvailable(), 16) << "the watch read for the socket";
    // Once: another socket's hang-up is the next report.
    ConnectedPair other;
    ASSERT_TRUE(other.open());
    HangupWatch::Entry otherEntry = watch.add(other.accepted->socketDescriptor(), 7);
    reset(other.client);
    ASSERT_TRUE(hungUp.wait(5000));
    ASSERT_EQ(hungUp.size(), 1);
    EXPECT_EQ(hungUp.takeFirst().value(0).toULongLong(), 7u);
    entry.release(pair.accepted->socketDescriptor());
    otherEntry.release(other.accepted->socketDescriptor());
}

const HangupCase kHangupCases[] = {
    {"Resets", Leaving::Resets},
    {"ClosesWithAnswersUnread", Leaving::ClosesWithAnswersUnread},
    {"ClosesThenIsWrittenTo", Leaving::ClosesThenIsWrittenTo},
};
INSTANTIATE_TEST_SUITE_P(Peers, HangupWatchReports, ::testing::ValuesIn(kHangupCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Added to be told of the end of its peer's sending as well, a socket whose
// reading is held back hears of a close or a half-close at once (TCP sends
// the end after the bytes: they are all in the system by then), once.
TEST(HangupWatch, EndOfThePeersSendingIsReportedWhenAskedFor)
{
    struct Case
    {
        const char *name;
        bool halfClose;
    };
    for (const Case c : {Case{"closes", false}, Case{"half-closes", true}}) {
        SCOPED_TRACE(c.name);
        ConnectedPair pair;
        ASSERT_TRUE(pair.open());
        HangupWatch watch;
        QSignalSpy hungUp(&watch, &HangupWatch::hungUp);
        HangupWatch::Entry plain = watch.add(pair.accepted->socketDescriptor(), 1);
        plain.release(pair.accepted->socketDescriptor());
        HangupWatch::Entry entry =
            watch.add(pair.accepted->socketDescriptor(), 5, HangupWatch::HangUpOrEndOfSending);
        pair.accepted->setReadBufferSize(16);
        pair.client.write(QByteArray(8 * 1024, 's'));
        ASSERT_TRUE(pair.client.waitForBytesWritten(5000));
        ASSERT_EVENTUALLY(pair.accepted->bytesAvailable() == 16, 5000);
        if (c.halfClose) {
            ::shutdown(int(pair.client.socketDescriptor()), SHUT_WR);
        } else {
            pair.client.disconnectFromHost();
        }
        ASSERT_TRUE(hungUp.wait(5000)) << "the end of its sending was not reported";
        EXPECT_EQ(hungUp.takeFirst().value(0).toULongLong(), 5u);
        EXPECT_EQ(pair.accepted->bytesAvailable(), 16) << "the watch read for the socket";
        EXPECT_EQ(pair.accepted->state(), QAbstractSocket::ConnectedState) << "its reading has not seen it";
        // Once, whatever follows: the system has the reset, the watch says
        // nothing more.
        if (c.halfClose) {
            reset(pair.client);
        } else {
            pair.accepted->write("late"); // answered with a reset
            pair.accepted->flush();
        }
        pollfd gone{int(pair.accepted->socketDescriptor()), 0, 0};
        ASSERT_EVENTUALLY(::poll(&gone, 1, 0) == 1 && (gone.revents & (POLLHUP | POLLERR)), 5000);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(hungUp.isEmpty());
        entry.release(pair.accepted->socketDescriptor());
    }
}

TEST(HangupWatch, ASocketReleasedBeforeItClosesIsNotReported)
{
    HangupWatch watch;
    QSignalSpy hungUp(&watch, &HangupWatch::hungUp);
    ConnectedPair released;
    ASSERT_TRUE(released.open());
    HangupWatch::Entry entry = watch.add(released.accepted->socketDescriptor(), 1);
    entry.release(released.accepted->socketDescriptor());
    reset(released.client);
    // A socket still watched, reset after the released one: its report is
    // the only one.
    ConnectedPair watched;
    ASSERT_TRUE(watched.open());
    HangupWatch::Entry kept = watch.add(watched.accepted->socketDescriptor(), 2);
    reset(watched.client);
    ASSERT_TRUE(hungUp.wait(5000));
    ASSERT_EQ(hungUp.size(), 1);
    EXPECT_EQ(hungUp.takeFirst().value(0).toULongLong(), 2u);
    kept.release(watched.accepted->socketDescriptor());
}

TEST(HangupWatch, AnEntryOfASocketAlreadyClosedLeavesTheNumberItHadAlone)
{
    // Its descriptor number may already be another watched socket's: the
    // entry of the closed one must not take that one off the watch.
    HangupWatch watch;
    QSignalSpy hungUp(&watch, &HangupWatch::hungUp);
    ConnectedPair first;
    ConnectedPair second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    const int number = int(first.accepted->socketDescriptor());
    HangupWatch::Entry stale = watch.add(number, 1);
    first.accepted->abort(); // its owner closed it; the system took it off
    const int again = ::dup(int(second.accepted->socketDescriptor()));
    if (again != number) {
        ::close(again);
        GTEST_SKIP() << "the system gave descriptor " << again << ", not the freed " << number;
    }
    HangupWatch::Entry entry = watch.add(again, 2);
    stale.release(first.accepted->socketDescriptor()); // -1 now
    reset(second.client);
    ASSERT_TRUE(hungUp.wait(5000)) << "the socket now under that number was taken off the watch";
    EXPECT_EQ(hungUp.takeFirst().value(0).toULongLong(), 2u);
    entry.release(again);
    ::close(again);
}

} // namespace
