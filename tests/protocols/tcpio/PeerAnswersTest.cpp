// What a peer's system answers to what it is written, on loopback: a peer
// that is there acknowledges what is written after a mark; one whose
// system dropped the connection without a word (its reset lost or
// refused) acknowledges nothing, and answers the write with a reset, which
// the server's system takes (a hang-up). Nothing written after the mark is
// nothing acknowledged after it. When the system last sent data is known
// at its clock tick.
#include "PeerAnswers.h"
#include "HangupWatch.h"
#include "qt_wait.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr int WaitMs = 10000;

// TCP_REPAIR (linux/tcp.h, which clashes with netinet/tcp.h): a socket in
// repair mode closes without a segment.
constexpr int TcpRepair = 19;

int queued(int fd)
{
    int n = -1;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// A connected pair on loopback with no Qt socket on either end (one would
// read, and close its end at the reset).
struct RawPair
{
    int server = -1, client = -1;
    RawPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
            ::close(listener);
            return;
        }
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0) {
            server = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
    }
    ~RawPair()
    {
        for (int fd : {server, client}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    bool ok() const { return server >= 0 && client >= 0; }
    bool write(const char *text) { return ::send(server, text, strlen(text), MSG_NOSIGNAL) > 0; }
};

enum class Peer
{
    Reads,  // it reads what it is sent
    Unseen, // its system drops the connection without a word
};

struct AnswerCase
{
    const char *name;
    Peer peer;
};

class PeerAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(PeerAnswers, WhatIsWrittenAfterTheMarkIsAcknowledgedOnlyByAPeerThatIsThere)
{
    RawPair pair;
    ASSERT_TRUE(pair.ok());
    const int fd = pair.server;
    tcpio::HangupWatch watch;
    QSignalSpy hungUp(&watch, &tcpio::HangupWatch::hungUp);
    tcpio::HangupWatch::Entry entry = watch.add(fd, 1);
    // Written and acknowledged before the mark: no answer to what follows.
    ASSERT_TRUE(pair.write("before"));
    ASSERT_EVENTUALLY(queued(fd) == 0, WaitMs);
    if (GetParam().peer == Peer::Unseen) {
        const int on = 1;
        if (::setsockopt(pair.client, IPPROTO_TCP, TcpRepair, &on, sizeof on) != 0) {
            ASSERT_EQ(errno, EPERM);
            entry.release(fd);
            GTEST_SKIP() << "taking a socket out of the system's hands needs CAP_NET_ADMIN";
        }
        ::close(std::exchange(pair.client, -1));
    }
    const tcpio::WrittenMark mark = tcpio::markWritten(fd);
    ASSERT_TRUE(mark.valid);
    EXPECT_FALSE(tcpio::acknowledgedPast(fd, mark)) << "nothing written after the mark";
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    ASSERT_TRUE(pair.write("after"));
    const qint64 sentMs = tcpio::msSinceSent(fd);
    EXPECT_GE(sentMs, 0);
    // At the system's clock tick (4 ms at most on common systems).
    EXPECT_LE(sentMs, sinceWrite.elapsed() + 10);
    if (GetParam().peer == Peer::Reads) {
        ASSERT_EVENTUALLY(tcpio::acknowledgedPast(fd, mark), WaitMs);
        watch.check();
        EXPECT_TRUE(hungUp.isEmpty());
    } else {
        ASSERT_TRUE(hungUp.wait(WaitMs)) << "the peer's system did not answer with a reset";
        EXPECT_FALSE(tcpio::acknowledgedPast(fd, mark));
    }
    entry.release(fd);
}

const AnswerCase kAnswerCases[] = {
    {"Reads", Peer::Reads},
    {"Unseen", Peer::Unseen},
};
INSTANTIATE_TEST_SUITE_P(Peers, PeerAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PeerAnswers, ASocketThatIsNotTcpSaysNothing)
{
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    EXPECT_FALSE(tcpio::markWritten(udp).valid);
    EXPECT_EQ(tcpio::msSinceSent(udp), -1);
    EXPECT_FALSE(tcpio::acknowledgedPast(udp, tcpio::WrittenMark{}));
    ::close(udp);
    EXPECT_FALSE(tcpio::markWritten(-1).valid);
}

} // namespace
