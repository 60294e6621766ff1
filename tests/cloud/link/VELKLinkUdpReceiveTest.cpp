// The UDP link client's reading of datagrams, against a server of the test's
// own: a plain UDP socket on loopback that the client's key exchange reaches
// and that answers with frames of its choosing (clear frames of id 0x8011
// under a serial the client does not wait for: it hands them on through
// messageReceived and does nothing more with them).
//
// Whatever their sizes, up to the largest UDP datagram, and however many
// wait at once, the frames come out whole and in order; a datagram that
// holds no whole frame, an empty one and one from anyone but the server are
// dropped as they always were; a burst costs the link's thread at most
// one receive call per datagram; and a flood is read a few batches a pass,
// the thread's other work between them.
#include "VELKCloud.h"
#include "VELKLinkDatagramReader.h"
#include "VELKLinkMessageBase.h"
#include "client_test_access.h"
#include "peer_datagrams.h"
#include "qt_wait.h"
#include "syscall_counter.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Access = VELKLinkClientTestAccess;

constexpr int WaitMs = 10000;
constexpr quint16 ClearReply = 0x8011;
// The largest payload of a UDP datagram over IPv4.
constexpr int LargestDatagram = 65507;

// A UDP socket on 127.0.0.1 that plays the server.
class Server
{
public:
    Server()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            return;
        }
        m_port = ntohs(a.sin_port);
    }
    ~Server()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    quint16 port() const { return m_port; }
    quint16 clientPort() const { return ntohs(m_client.sin_port); }

    // The client's first datagram (its key exchange): where it sends from.
    // The frame's serial is the one the client waits for an answer under.
    // The client is a socket of this process: a datagram from elsewhere
    // (another run's client still sending to the port this server holds
    // now) is set aside and counted in strays.
    bool awaitClient(quint16 *serial)
    {
        kestrow_test::PeerSender client = kestrow_test::PeerSender::thisProcess();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < WaitMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(WaitMs - clock.elapsed())) != 1) {
                continue;
            }
            char buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t size =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &n);
            if (size < 0) {
                continue;
            }
            if (client.judge(QHostAddress(reinterpret_cast<const sockaddr *>(&from)), ntohs(from.sin_port)) !=
                kestrow_test::PeerSender::FromPeer) {
                ++strays;
                continue;
            }
            m_client = from;
            if (size < 8) {
                return false;
            }
            *serial = qFromBigEndian<quint16>(buffer + 6);
            return true;
        }
        return false;
    }

    // From the server's address and port, or from another socket of the
    // same host (a foreign sender).
    void send(const QByteArray &datagram, bool foreign = false) const
    {
        int fd = m_fd;
        if (foreign) {
            fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        }
        ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&m_client), sizeof m_client);
        if (foreign) {
            ::close(fd);
        }
    }

    int strays = 0;

private:
    int m_fd = -1;
    quint16 m_port = 0;
    sockaddr_in m_client{};
};

// A clear frame of `size` bytes (16 at least) that the client hands on and
// otherwise ignores; flag word A numbers it, its body is a pattern of the
// number.
QByteArray frame(int size, quint16 number, quint16 serial)
{
    QByteArray f(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(f.data());
    qToBigEndian<quint16>(VELKLinkMessageBase::UdpProtocolIdentifier, p);
    qToBigEndian<quint16>(quint16(size), p + 2);
    qToBigEndian<quint16>(ClearReply, p + 4);
    qToBigEndian<quint16>(serial, p + 6);
    qToBigEndian<quint16>(number, p + 8);
    qToBigEndian<quint16>(0, p + 10);
    for (int i = VELKLinkMessageBase::HeaderSize; i < size - VELKLinkMessageBase::TrailerSize; ++i) {
        p[i] = uchar(number * 7 + i);
    }
    qToBigEndian<quint16>(0, p + size - 4);
    qToBigEndian<quint16>(VELKLinkMessageBase::EndMarker, p + size - 2);
    return f;
}

// Receives the client's frames in the test's thread.
class Observer : public QObject
{
    Q_OBJECT
signals:
    void frame(QByteArray frame);
};

class UdpReceive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port(), 0);
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.udpHost = QStringLiteral("127.0.0.1");
        config.udpPort = server.port();
        VELKCloud::setGlobalConfig(config);
        // No retry while the test runs: the client waits for its exchange's
        // answer and otherwise only reads.
        VELKCloud::LinkTimings timings;
        timings.udpKeyExchangeMinimum = 600000;
        timings.udpKeyExchangeMaximum = 600000;
        VELKCloud::setLinkTimings(timings);

        udp = Access::newUdp();
        QObject::connect(udp, &VELKLinkClientUdp::messageReceived, &observer, &Observer::frame);
        udp->start();
        Access::udpLogin(udp, QByteArray(20, 'a'), QByteArray(20, 'x'));
        quint16 expected = 0;
        ASSERT_TRUE(server.awaitClient(&expected))
            << "the client sent no key exchange (" << server.strays << " datagrams from elsewhere)";
        serial = quint16(expected + 1);
        QMetaObject::invokeMethod(
            udp, [this] { clientThread = pid_t(::syscall(SYS_gettid)); }, Qt::BlockingQueuedConnection);
    }

    void TearDown() override
    {
        if (udp) {
            Access::destroy(udp);
        }
    }

    // Holds the client's thread until release(): what is sent meanwhile
    // waits in its socket, to be read in one go.
    void hold()
    {
        QMetaObject::invokeMethod(udp, [this] { gate.acquire(); });
    }
    void release() { gate.release(); }

    Server server;
    Observer observer;
    QSignalSpy received{&observer, &Observer::frame};
    VELKLinkClientUdp *udp = nullptr;
    quint16 serial = 0;
    pid_t clientThread = 0;
    QSemaphore gate;
};

TEST_F(UdpReceive, FramesOfEverySizeComeWholeAndInOrder)
{
    enum Kind
    {
        Frame,     // handed on
        Truncated, // its length word promises more than the datagram holds: dropped
        Oversized, // bytes after the frame: dropped
        Empty,     // dropped
        Foreign,   // a whole frame, from another port: dropped
    };
    struct Datagram
    {
        Kind kind;
        int size;
    };
    // Sizes: the shortest frame, one more, a small one, a camera's RTP
    // packet, the largest that fits an Ethernet frame, the largest protected
    // record (12 + 2048 + 4), and larger ones the link does not send.
    const QList<int> sizes = {16, 17, 64, 1400, 1472, 2064, 8192};
    // A burst read in one go, more than one batch of the reader, then the
    // largest datagrams one after the other.
    QList<Datagram> burst;
    for (int round = 0; round < 3; ++round) {
        for (int size : sizes) {
            burst.append({Frame, size});
        }
        burst.append({Truncated, 1400});
        burst.append({Empty, 0});
        burst.append({Foreign, 200});
    }
    for (int i = 0; i < 40; ++i) {
        burst.append({Frame, 200 + i});
    }
    const QList<Datagram> largest = {
        {Frame, LargestDatagram}, {Oversized, LargestDatagram}, {Frame, 20}, {Frame, LargestDatagram - 1}};

    QList<QByteArray> expected;
    quint16 number = 0;
    const auto send = [&](const Datagram &d) {
        const QByteArray whole = frame(qMax(d.size, 16), ++number, serial);
        switch (d.kind) {
        case Frame:
            expected.append(whole);
            server.send(whole);
            break;
        case Truncated:
            server.send(whole.left(d.size - 100));
            break;
        case Oversized:
            server.send(frame(1400, number, serial) + QByteArray(d.size - 1400, '\x55'));
            break;
        case Empty:
            server.send(QByteArray());
            break;
        case Foreign:
            server.send(whole, true);
            break;
        }
    };

    hold();
    for (const Datagram &d : burst) {
        send(d);
    }
    release();
    ASSERT_EVENTUALLY(received.count() >= expected.size(), WaitMs);

    for (const Datagram &d : largest) {
        send(d);
    }
    ASSERT_EVENTUALLY(received.count() >= expected.size(), WaitMs);
    QCoreApplication::processEvents(); // anything still on its way comes out now
    ASSERT_EQ(received.count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QByteArray got = received.at(i).at(0).toByteArray();
        ASSERT_EQ(got.size(), expected[i].size()) << "frame " << i;
        ASSERT_TRUE(got == expected[i]) << "frame " << i << " differs";
    }
}

// Video comes at hundreds of datagrams a second: the link's thread takes a
// burst with at most one receive call per datagram.
TEST_F(UdpReceive, ABurstCostsAtMostOneReceiveCallPerDatagram)
{
    testsyscalls::Counter receives(clientThread, {"recvmsg", "recvfrom", "recvmmsg"});
    if (!receives.available()) {
        GTEST_SKIP() << "receive calls cannot be counted here: " << receives.why().toStdString();
    }
    constexpr int Burst = 64;
    hold();
    for (int i = 0; i < Burst; ++i) {
        server.send(frame(1400, quint16(i), serial));
    }
    receives.start();
    release();
    ASSERT_EVENTUALLY(received.count() == Burst, WaitMs);
    receives.stop();
    EXPECT_LE(receives.count(), Burst);
}

// Whoever floods the socket (the server, or anyone who reaches its port)
// cannot keep the link's thread from its other work: a read takes a few
// batches, then the thread's queued calls and timers run before the next.
TEST_F(UdpReceive, AFloodIsReadAFewBatchesAPassWithTheThreadsOtherWorkBetween)
{
    constexpr int Flood = 160;
    constexpr int MostAPass = VELKLinkDatagramReader::MaxBatchesPerRead * VELKLinkDatagramReader::Batch;
    static_assert(Flood > 2 * MostAPass, "the flood must need several passes");
    std::atomic<int> handedOn{0};
    QObject::connect(
        udp, &VELKLinkClientUdp::messageReceived, udp, [&handedOn] { handedOn.fetch_add(1); },
        Qt::DirectConnection);
    // A queued call that queues itself again: it runs once a pass of the
    // thread's event loop and notes how many frames had been handed on.
    std::vector<int> atEachPass;
    std::atomic<bool> allSeen{false};
    std::function<void()> note = [&] {
        atEachPass.push_back(handedOn.load());
        if (handedOn.load() < Flood) {
            QMetaObject::invokeMethod(udp, note, Qt::QueuedConnection);
        } else {
            allSeen.store(true);
        }
    };
    hold();
    for (int i = 0; i < Flood; ++i) {
        server.send(frame(32, quint16(i), serial));
    }
    QMetaObject::invokeMethod(udp, note, Qt::QueuedConnection);
    release();
    ASSERT_EVENTUALLY(allSeen.load(), WaitMs);
    int longest = 0;
    for (size_t i = 1; i < atEachPass.size(); ++i) {
        longest = qMax(longest, atEachPass[i] - atEachPass[i - 1]);
    }
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, MostAPass) << "frames handed on between two passes of the thread's queued calls";
}

// The client's socket goes with its session, and with it every descriptor
// of it: its port is free again.
TEST_F(UdpReceive, TheSocketIsClosedWithTheSession)
{
    server.send(frame(100, 1, serial));
    ASSERT_EVENTUALLY(received.count() == 1, WaitMs);
    Access::udpShutdown(udp);
    ASSERT_EVENTUALLY(udp->linkState() == VELKLinkClientUdp::Shutdown, WaitMs);
    // Once the socket's deletion has run in the client's thread.
    QMetaObject::invokeMethod(
        udp, [] {}, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        udp, [] {}, Qt::BlockingQueuedConnection);

    // The client bound the wildcard address (dual-stack).
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(server.clientPort());
    const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(bound, 0) << "port " << server.clientPort() << " still taken: " << strerror(error);
}

} // namespace

#include "VELKLinkUdpReceiveTest.moc"
