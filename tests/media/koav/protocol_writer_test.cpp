// The protocol writer's bounds on the network: a connection attempt that
// the peer never answers, and writes to a peer that stops reading, give up
// after the operation time-out or when the interrupt function says so,
// instead of holding the calling thread.
#include "protocolwriter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener that never accepts and never reads: the system
// completes connections into its backlog, and their bytes pile up until the
// buffers are full.
struct SilentPeer
{
    int fd = -1;
    int port = 0;

    SilentPeer()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
            return;
        }
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentPeer() { close(fd); }
    std::string url(const char *scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/live/key";
    }
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ProtocolWriter, AnOpenThePeerNeverAnswersTimesOut)
{
    SilentPeer peer;
    ASSERT_GT(peer.port, 0);
    koav::FFMpegProtocolWriter writer;
    koav::ProtocolWriterOptions options;
    options.url = peer.url("rtmp"); // the handshake waits for the server's answer
    options.operationTimeoutMs = 300;
    const auto start = Clock::now();
    const koav::ErrorCode error = writer.open(options);
    EXPECT_EQ(error.code, koav::ErrorCode::Timeout) << error.message;
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(writer.close().code, koav::ErrorCode::Uninitialized) << "nothing stays open";
}

TEST(ProtocolWriter, TheInterruptEndsAWaitFromAnotherThread)
{
    SilentPeer peer;
    ASSERT_GT(peer.port, 0);
    koav::FFMpegProtocolWriter writer;
    std::atomic<bool> abort{false};
    koav::ProtocolWriterOptions options;
    options.url = peer.url("rtmp");
    options.interrupt = [&abort] { return abort.load(); };
    std::thread stopper([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = true;
    });
    const koav::ErrorCode error = writer.open(options); // no time-out: only the interrupt ends it
    stopper.join();
    EXPECT_FALSE(error.ok());
    EXPECT_NE(error.code, koav::ErrorCode::Timeout);
}

TEST(ProtocolWriter, WritesToAPeerThatStopsReadingTimeOut)
{
    SilentPeer peer;
    ASSERT_GT(peer.port, 0);
    koav::FFMpegProtocolWriter writer;
    koav::ProtocolWriterOptions options;
    options.url = "tcp://127.0.0.1:" + std::to_string(peer.port);
    options.operationTimeoutMs = 300;
    ASSERT_TRUE(writer.open(options).ok());
    const std::vector<uint8_t> chunk(65536, 0x55);
    koav::ErrorCode error;
    int writes = 0;
    // The system's buffers take a few MiB at most; then a write must wait.
    while (error.ok() && writes < 4096) {
        const auto start = Clock::now();
        error = writer.write(chunk.data(), int32_t(chunk.size()));
        if (error.ok()) {
            error = writer.flush();
        }
        ++writes;
        EXPECT_LT(secondsSince(start), 30.0) << "write " << writes;
    }
    EXPECT_EQ(error.code, koav::ErrorCode::Timeout) << error.message << " after " << writes << " writes";
    EXPECT_GT(writes, 1);
    const auto start = Clock::now();
    writer.close(); // bounded as well
    EXPECT_LT(secondsSince(start), 30.0);
}

} // namespace
