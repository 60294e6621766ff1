// What one careless or hostile client can make the server hold, told by
// plain sockets on loopback: answers it never reads, sessions and the UDP
// sockets they open, the process's descriptors; and that the server goes
// on answering its other clients meanwhile.
#include "rtsp_fixture.h"

#include "open_files.h"
#include "rtspconnection.h"
#include "rtptransport.h"
#include "process_memory.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <linux/sockios.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <numeric>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using rtsptest::AnswerWithinMs;
using rtsptest::ask;
using rtsptest::RawClient;
using rtsptest::Reply;
using rtsptest::ServerFixture;
using rtsptest::ServerSetup;

// A client of plain sockets that pipelines requests and reads nothing of
// its own accord: a small receive buffer, writes that never block.
class Pipeliner
{
public:
    enum class Outcome
    {
        Stalled, // the server took no byte for the stall time
        Closed,  // the connection failed
        Limit,   // the server took every byte offered
    };

    // From `source` (127.0.0.1 when 0), a loopback address standing for a host.
    explicit Pipeliner(quint16 port, int receiveBuffer = 4096, quint32 source = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source != 0) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(source);
            ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~Pipeliner() { close(); }
    Pipeliner(const Pipeliner &) = delete;
    Pipeliner &operator=(const Pipeliner &) = delete;

    bool isConnected() const { return m_connected; }
    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Writes the stream from the start (again and again when `repeat`)
    // until the server takes nothing for stallMs, the connection fails, or
    // limit bytes were written.
    Outcome write(const QByteArray &stream, bool repeat, qint64 limit, int stallMs)
    {
        qint64 at = 0;
        while (m_written < limit) {
            if (at == stream.size()) {
                if (!repeat) {
                    return Outcome::Limit;
                }
                at = 0;
            }
            const ssize_t n = ::send(m_fd, stream.constData() + at, size_t(stream.size() - at), MSG_NOSIGNAL);
            if (n > 0) {
                at += n;
                m_written += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return Outcome::Closed;
            }
            pollfd p{m_fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, stallMs);
            if (ready == 0) {
                return Outcome::Stalled;
            }
            if (p.revents & (POLLERR | POLLHUP)) {
                return Outcome::Closed;
            }
        }
        return Outcome::Limit;
    }
    qint64 written() const { return m_written; }
    int descriptor() const { return m_fd; }
    // The client's end: address (host order) and port.
    std::pair<quint32, quint16> local() const
    {
        sockaddr_in here{};
        socklen_t size = sizeof here;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&here), &size);
        return {ntohl(here.sin_addr.s_addr), ntohs(here.sin_port)};
    }
    // Bytes written that the system still holds on this side (not yet
    // acknowledged by the server's end).
    qint64 unacknowledged() const
    {
        int queued = 0;
        return ::ioctl(m_fd, SIOCOUTQ, &queued) == 0 ? qint64(queued) : 0;
    }

    // Reads answers until `count` status lines arrived or ms passed; the
    // CSeq of each, in order.
    std::vector<int> readAnswers(int count, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        std::vector<int> cseqs;
        while (int(cseqs.size()) < count && timer.elapsed() < ms) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            m_input.append(buffer, int(n));
            int end;
            while ((end = m_input.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = m_input.left(end);
                m_input.remove(0, end + 4);
                const int at = head.indexOf("CSeq: ");
                cseqs.push_back(at < 0 ? -1 : head.mid(at + 6, head.indexOf('\r', at) - at - 6).toInt());
            }
        }
        return cseqs;
    }

    // Whether the server closed the connection within ms; reads nothing.
    bool waitClosed(int ms)
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    qint64 m_written = 0;
    QByteArray m_input;
};

// The receive queues of the TCP connections of this machine whose local end
// is 127.0.0.1:port (a server's accepted sockets), by their peer (address
// in host order, port): the bytes the system holds that the server has not
// read yet.
std::map<std::pair<quint32, quint16>, qint64> receiveQueues(quint16 port)
{
    std::map<std::pair<quint32, quint16>, qint64> queues;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return queues;
    }
    table.readLine(); // the heading
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // "sl local_address rem_address st tx_queue:rx_queue ...", the
        // addresses as hex "AABBCCDD:PPPP" of the address as the system
        // stores it (network order read as a little-endian word here).
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5) {
            continue;
        }
        const QList<QByteArray> localEnd = fields[1].split(':');
        const QList<QByteArray> remoteEnd = fields[2].split(':');
        const QList<QByteArray> queue = fields[4].split(':');
        if (localEnd.size() != 2 || remoteEnd.size() != 2 || queue.size() != 2 ||
            localEnd[1].toUInt(nullptr, 16) != port) {
            continue;
        }
        const quint32 remote = ntohl(quint32(remoteEnd[0].toUInt(nullptr, 16)));
        queues[{remote, quint16(remoteEnd[1].toUInt(nullptr, 16))}] = queue[1].toLongLong(nullptr, 16);
    }
    return queues;
}

QByteArray repeated(const QByteArray &request, int times)
{
    QByteArray batch;
    for (int i = 0; i < times; ++i) {
        batch += request;
    }
    return batch;
}

constexpr qint64 MiB = 1024 * 1024;
// More than the system's buffers on both ends of a loopback connection
// take while the server reads nothing.
constexpr qint64 FloodLimit = 64 * MiB;
// No byte taken for this long: the server has stopped reading.
constexpr int StallMs = 1000;

struct UnreadCase
{
    const char *name;
    QByteArray request; // "{url}" is the served URL
};

class RtspUnreadAnswers : public ::testing::TestWithParam<UnreadCase>
{
};

TEST_P(RtspUnreadAnswers, AClientThatReadsNoAnswerIsNoLongerReadAndTheOthersAreAnswered)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    const qint64 memory = kestrow_test::residentBytes();
    // The fixture's pool has two threads, taken in turn: the flooding
    // client and the one that checks on it share the first.
    Pipeliner flood(fixture.port());
    ASSERT_TRUE(flood.isConnected());
    RawClient other(fixture.port());
    ASSERT_EQ(other.request("OPTIONS", "*").status, 200);

    QByteArray request = GetParam().request;
    request.replace("{url}", fixture.url().toLatin1());
    const Pipeliner::Outcome outcome = flood.write(repeated(request, 1000), true, FloodLimit, StallMs);
    EXPECT_EQ(outcome, Pipeliner::Outcome::Stalled) << "the server went on reading " << flood.written() / MiB
                                                    << " MiB of requests whose answers nobody read";
    if (kestrow_test::residentBytesFollowTheProgram) {
        EXPECT_LT(kestrow_test::residentBytes() - memory, 64 * MiB);
    }

    RawClient sameThread(fixture.port());
    EXPECT_EQ(sameThread.request("OPTIONS", "*").status, 200);
    EXPECT_EQ(other.request("OPTIONS", "*").status, 200);
}

const UnreadCase kUnreadCases[] = {
    {"Options", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"},
    {"Describe", "DESCRIBE {url} RTSP/1.0\r\nCSeq: 2\r\n\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Requests, RtspUnreadAnswers, ::testing::ValuesIn(kUnreadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RtspUnreadAnswers, HeldBackAnswersAreAllSentInOrderOnceTheClientReads)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    Pipeliner client(fixture.port());
    ASSERT_TRUE(client.isConnected());
    constexpr int Requests = 40000; // some 5 MiB of answers
    QByteArray stream;
    for (int i = 1; i <= Requests; ++i) {
        stream += "OPTIONS * RTSP/1.0\r\nCSeq: " + QByteArray::number(i) + "\r\n\r\n";
    }
    // The client writes what the server takes and reads now and then.
    std::vector<int> answered;
    while (client.written() < stream.size()) {
        client.write(stream.mid(int(client.written())), false, stream.size(), 200);
        const std::vector<int> some = client.readAnswers(Requests, 200);
        answered.insert(answered.end(), some.begin(), some.end());
    }
    const std::vector<int> rest = client.readAnswers(Requests - int(answered.size()), 30000);
    answered.insert(answered.end(), rest.begin(), rest.end());
    ASSERT_EQ(int(answered.size()), Requests);
    for (int i = 0; i < Requests; ++i) {
        ASSERT_EQ(answered[size_t(i)], i + 1);
    }
}

TEST(RtspUnreadAnswers, AClientThatGoesWhileItsRequestsWaitLeavesAtOnceWithItsSession)
{
    // Its requests are not read, so the server would learn of its going
    // only by reading again, at the session timeout.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    Pipeliner flood(fixture.port());
    ASSERT_TRUE(flood.isConnected());
    const QByteArray setup =
        "SETUP " + fixture.url().toLatin1() +
        "/0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=50000-50001\r\n\r\n";
    ASSERT_EQ(flood.write(setup, false, setup.size(), StallMs), Pipeliner::Outcome::Limit);
    ASSERT_EQ(flood.write(repeated("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n", 1000), true, FloodLimit, StallMs),
              Pipeliner::Outcome::Stalled);
    ASSERT_EQ(fixture.connectionCount(), 1);
    ASSERT_EQ(fixture.server()->budget()->sessions(), 1);

    flood.close(); // with answers it never read: the system resets the connection
    ASSERT_LT(10000, zdrtsp::RTSPServerOptions().sessionTimeout);
    ASSERT_EVENTUALLY(fixture.connectionCount() == 0 && fixture.server()->budget()->sessions() == 0, 10000);
}

TEST(RtspUnreadAnswers, AClientLeftUnreadPastTheSessionTimeoutIsClosed)
{
    // OPTIONS keeps a client alive; answers that stay unread do not.
    ServerSetup setup;
    setup.sessionTimeout = 1500;
    setup.aliveCheckInterval = 100;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    Pipeliner flood(fixture.port());
    ASSERT_TRUE(flood.isConnected());
    ASSERT_EQ(flood.write(repeated("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1000), true, FloodLimit, StallMs),
              Pipeliner::Outcome::Stalled);
    EXPECT_TRUE(flood.waitClosed(10 * setup.sessionTimeout));
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 5000);
}

// SETUP over TCP or UDP on the served URL; the reply.
Reply setup(RawClient &client, const ServerFixture &fixture, bool udp)
{
    return ask(client, "SETUP", fixture.url().toLatin1() + "/0",
               udp ? "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n"
                   : "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
}

// What became of a session a client held, as the client learns it: the
// keep-alive naming it is answered 200 (it holds it); or 454 and the
// connection goes on (it was taken back, and the client holds others); or
// the connection ends (it was taken back with the last the client held).
enum class Fate
{
    Held,
    TakenBack,
    Closed,
    Other,
};

std::ostream &operator<<(std::ostream &out, Fate fate)
{
    static const char *const names[] = {"held", "taken back, the connection going on",
                                        "closed with its connection", "neither held nor taken back"};
    return out << names[int(fate)];
}

Fate fateOf(RawClient &client, const QByteArray &url, const QByteArray &session)
{
    const int status = ask(client, "GET_PARAMETER", url, QByteArray(), session).status;
    if (status == 200) {
        return Fate::Held;
    }
    if (status == 454 && ask(client, "OPTIONS", "*").status == 200) {
        return Fate::TakenBack;
    }
    return (status == 0 || status == 454) && client.waitClosed(10000) ? Fate::Closed : Fate::Other;
}

TEST(RtspSessionBounds, ASetupPastTheBoundOfTheConnectionOrTheServerIsRefused)
{
    ServerSetup bounds;
    bounds.maxSessionsPerConnection = 2;
    bounds.maxSessions = 3;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();

    RawClient a(fixture.port());
    const Reply first = setup(a, fixture, true);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(setup(a, fixture, false).status, 200);
    const Reply third = setup(a, fixture, true);
    EXPECT_EQ(third.status, 453) << third.raw.constData();
    EXPECT_EQ(third.statusLine, "RTSP/1.0 453 Not Enough Bandwidth");
    // A session torn down makes room on its connection.
    ASSERT_EQ(a.request("TEARDOWN", url, QByteArray(), first.session()).status, 200);
    ASSERT_EQ(setup(a, fixture, true).status, 200);

    RawClient b(fixture.port());
    ASSERT_EQ(setup(b, fixture, false).status, 200);
    // Three sessions on the server, each still in its grace: none may go,
    // and the client is told when to ask again.
    const Reply full = setup(b, fixture, true);
    EXPECT_EQ(full.statusLine, "RTSP/1.0 503 Service Unavailable") << full.raw.constData();
    EXPECT_EQ(full.headerMismatch("Retry-After: ^[1-9][0-9]*$"), "");
    EXPECT_EQ(full.header("Session"), "");
    // A connection that goes takes its sessions with it.
    a.socket().disconnectFromHost();
    ASSERT_EVENTUALLY(setup(b, fixture, true).status == 200, 5000);
}

TEST(RtspSessionBounds, AUdpSetupWhoseSocketsCannotBeMadeIsRefused)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    ASSERT_EQ(client.request("OPTIONS", "*").status, 200);
    OpenFileLimit limit{rlim_t(openDescriptors())}; // not one descriptor left
    if (!limit.ok()) {
        GTEST_SKIP() << "the open-file limit cannot be lowered";
    }
    const Reply udp = setup(client, fixture, true);
    EXPECT_EQ(udp.status, 500) << udp.raw.constData();
    EXPECT_EQ(setup(client, fixture, false).status, 200) << "interleaved RTP needs no socket of its own";
}

TEST(RtspSessionBounds, SixHundredPipelinedSetupsLeaveDescriptorsForTheOtherClients)
{
    // At the common soft limit of 1,024 open files. The test program's
    // own descriptors come first.
    const int before = openDescriptors();
    if (before > 200) {
        GTEST_SKIP() << "the test program holds " << before << " descriptors already";
    }
    OpenFileLimit limit(1024);
    if (!limit.ok()) {
        GTEST_SKIP() << "the open-file limit cannot be set to 1,024";
    }
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    QByteArray setups;
    for (int i = 1; i <= 600; ++i) {
        setups += "SETUP " + fixture.url().toLatin1() + "/0 RTSP/1.0\r\nCSeq: " + QByteArray::number(i) +
                  "\r\nTransport: RTP/AVP;unicast;client_port=" + QByteArray::number(40000 + 2 * i) + '-' +
                  QByteArray::number(40001 + 2 * i) + "\r\n\r\n";
    }
    Pipeliner flood(fixture.port(), 256 * 1024);
    ASSERT_TRUE(flood.isConnected());
    ASSERT_EQ(flood.write(setups, false, setups.size(), 10000), Pipeliner::Outcome::Limit);
    // Every SETUP is answered: those past the bound with a refusal.
    const std::vector<int> answered = flood.readAnswers(600, 30000);
    EXPECT_EQ(answered.size(), 600u);
    EXPECT_LT(openDescriptors(), 900);

    RawClient fresh(fixture.port());
    EXPECT_EQ(fresh.request("OPTIONS", "*").status, 200);
    EXPECT_LT(openDescriptors(), 900);

    // The client's sessions and their sockets go with it.
    flood.close();
    ASSERT_EVENTUALLY(openDescriptors() <= before + 16, 5000) << ": " << openDescriptors();
}

TEST(RtspServer, AcceptsAgainOnceDescriptorsAreFreeAfterTheyRanOut)
{
    if (const char *why = descriptorShortageUntestable()) {
        GTEST_SKIP() << why;
    }
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    {
        DescriptorShortage shortage(fixture.port(), 40, 8);
        if (!shortage.ok()) {
            GTEST_SKIP() << "the open-file limit cannot be lowered";
        }
        // The server takes what it can: all its descriptors are in use.
        ASSERT_EVENTUALLY(fixture.connectionCount() >= 1, 5000);
        shortage.closeClients();
        ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 10000);
    }
    RawClient fresh(fixture.port());
    EXPECT_EQ(fresh.request("OPTIONS", "*").status, 200);

    // Over: later clients are served with nothing more said (the failure of
    // then is not taken for one of theirs).
    QtLogCapture warnings(QtWarningMsg, false, fixture.ioThread());
    for (int i = 0; i < 3; ++i) {
        RawClient later(fixture.port());
        EXPECT_EQ(later.request("OPTIONS", "*").status, 200);
    }
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(QLatin1Char('\n')).toStdString();
}

// ---- what many clients share ----------------------------------------------
// Other loopback addresses stand for other hosts.

const QHostAddress kHost(QStringLiteral("127.0.0.2"));

// DESCRIBE, SETUP and PLAY on the served URL; the PLAY reply (or the first
// refusal).
Reply play(RawClient &client, const ServerFixture &fixture, bool udp = false)
{
    const QByteArray url = fixture.url().toLatin1();
    const Reply described = ask(client, "DESCRIBE", url);
    if (described.status != 200) {
        return described;
    }
    const Reply set = setup(client, fixture, udp);
    if (set.status != 200) {
        return set;
    }
    return ask(client, "PLAY", url, QByteArray(), set.session());
}

// One key frame and a few deltas into the server's channel.
void feedGroup(const ServerFixture &fixture, quint32 &clock)
{
    for (int i = 0; i < 5; ++i, clock += 3600) {
        fixture.generator()->writePacket(i == 0 ? rtsptest::au::key() : rtsptest::au::delta(), clock, i == 0);
    }
}

TEST(RtspServerBounds, FiveHundredTwelveClientsThatPipelineAndGoLeaveNoPlaceNorDescriptorBehind)
{
    // Every place of the server is taken by clients of eight hosts that
    // pipeline requests without reading the answers, until the server
    // stops reading them; then they all go.
    ServerSetup setup;
    // They are written to for as long as the server takes bytes, which on
    // a busy machine of two cores lasts past a minute. Meanwhile the server
    // would close each whose answers stay unread past its session timeout,
    // and its alive check each that sent its last keep-alive a minute
    // before: both far past the test here, so that every client stays
    // until it goes itself.
    setup.sessionTimeout = 600000;
    setup.aliveCheckInterval = 600000;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    const zdrtsp::RTSPServerOptions defaults;
    ASSERT_EQ(defaults.maxConnections, 512);
    RawClient warmUp(fixture.port()); // the server's own descriptors are open
    ASSERT_EQ(warmUp.request("OPTIONS", "*").status, 200);
    warmUp.socket().disconnectFromHost();
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 5000);
    const int before = openDescriptors();

    std::vector<std::unique_ptr<Pipeliner>> crowd;
    for (quint32 host = 2; host <= 9; ++host) {
        for (int i = 0; i < defaults.maxConnections / 8; ++i) {
            crowd.push_back(std::make_unique<Pipeliner>(fixture.port(), 4096, 0x7F000000u + host));
            ASSERT_TRUE(crowd.back()->isConnected());
        }
    }
    // Each is written to as far as it takes, in turns, until none has
    // taken a byte for StallMs. A server that goes on reading answers it
    // cannot send is seen by the bytes it takes, whatever the time: of what
    // a client wrote, the part neither side's system still holds (in the
    // client's send queue or the server's receive queue) was read by the
    // server, and that may not pass its socket's read buffer and the
    // requests whose unread answers stop the reading, by far.
    constexpr qint64 ReadBound = 128 * 1024;
    const QByteArray requests = repeated("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1000);
    std::vector<pollfd> writable;
    for (const auto &p : crowd) {
        writable.push_back({p->descriptor(), POLLOUT, 0});
    }
    for (;;) {
        for (const auto &p : crowd) {
            p->write(requests, true, p->written() + ReadBound / 2, 0);
        }
        const auto unread = receiveQueues(fixture.port());
        for (size_t i = 0; i < crowd.size(); ++i) {
            const Pipeliner &p = *crowd[i];
            const auto queued = unread.find(p.local());
            ASSERT_NE(queued, unread.end()) << "client " << i << " is not in the system's table";
            const qint64 read = p.written() - p.unacknowledged() - queued->second;
            ASSERT_LE(read, ReadBound) << "the server went on reading client " << i << ": " << read
                                       << " bytes of requests taken, " << p.written() << " written";
        }
        if (::poll(writable.data(), nfds_t(writable.size()), StallMs) == 0) {
            break;
        }
    }
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), defaults.maxConnections, 10000);

    // Each with answers unread: the system resets them. The server would
    // hold them until its session timeout if it heard nothing of that
    // while their requests waited: the deadlines below are far from it.
    crowd.clear();
    RawClient fresh(fixture.port(), QHostAddress(QStringLiteral("127.0.0.10")));
    EXPECT_EQ(fresh.request("OPTIONS", "*", QByteArray()).status, 200);
    ASSERT_EVENTUALLY(openDescriptors() <= before + 32, 15000)
        << ": " << openDescriptors() << " against " << before << " before";
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 1, 5000);
}

TEST(RtspServerBounds, AnOutsiderPlaysWhileEveryPlaceIsHeldByConnectionsThatPlayNothing)
{
    // Eight hosts hold every place; each connection asked for the methods
    // once and then keeps quiet (as with a keep-alive every 30 s). An
    // outsider tries until it is let in, each refusal an answer.
    ServerSetup setup;
    setup.connectionGraceMs = 300;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (quint32 host = 2; host <= 9; ++host) {
        for (int i = 0; i < setup.maxConnections / 8; ++i) {
            crowd.push_back(std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000000u + host)));
            ASSERT_EQ(crowd.back()->request("OPTIONS", "*").status, 200);
        }
    }
    std::vector<int> answers;
    std::unique_ptr<RawClient> outsider;
    ASSERT_EVENTUALLY(
        [&] {
            outsider =
                std::make_unique<RawClient>(fixture.port(), QHostAddress(QStringLiteral("127.0.0.10")));
            answers.push_back(play(*outsider, fixture).status);
            return answers.back() == 200;
        }(),
        20000);
    for (const int status : answers) {
        EXPECT_TRUE(status == 200 || status == 503) << "an attempt answered " << status;
    }
    quint32 clock = 0;
    feedGroup(fixture, clock);
    EXPECT_TRUE(outsider->readFrames(1, 10000)) << "the outsider plays nothing";
    // The outsider's earlier tries were answered 503 on connections of
    // their own, which go once the server sees the test close them.
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), setup.maxConnections, 10000);
}

TEST(RtspServerBounds, AnOutsiderPlaysWhileEveryPlaceIsHeldByConnectionsThatAskButNeverPlay)
{
    // Sixteen hosts hold every place, one each (no address holds so many
    // that it owes the outsider fair room); they keep asking for the
    // description (no keep-alive, so never idle) and play nothing. Asking
    // is no playing: the outsider gets in.
    constexpr quint32 Hosts = 16;
    ServerSetup setup;
    setup.maxConnections = int(Hosts);
    setup.connectionGraceMs = 3600 * 1000; // none of them is ever idle
    setup.playlessGraceMs = 300;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (quint32 host = 2; host < 2 + Hosts; ++host) {
        crowd.push_back(std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000000u + host)));
        ASSERT_EQ(crowd.back()->request("DESCRIBE", url).status, 200);
    }
    std::vector<int> answers;
    std::unique_ptr<RawClient> outsider;
    ASSERT_EVENTUALLY(
        [&] {
            for (auto &c : crowd) {
                if (c->isConnected()) {
                    c->request("DESCRIBE", url);
                }
            }
            outsider =
                std::make_unique<RawClient>(fixture.port(), QHostAddress(QStringLiteral("127.0.0.30")));
            answers.push_back(play(*outsider, fixture).status);
            return answers.back() == 200;
        }(),
        20000);
    for (const int status : answers) {
        EXPECT_TRUE(status == 200 || status == 503) << "an attempt answered " << status;
    }
    // The outsider's earlier tries were answered 503 on connections of
    // their own, which go once the server sees the test close them.
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), setup.maxConnections, 10000);
}

// An even/odd UDP port pair of 127.0.0.1 below the system's range for ports
// it hands out: a reader that closes it a while finds it free again (the
// server binds its own ports in that range). The RTP port, 0 when none.
quint16 quietPortPair(int fds[2])
{
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        low = range.readAll().simplified().split(' ').value(0).toInt();
    }
    const int first = 10000;
    for (int tries = 0; tries < 256 && low - first > 2; ++tries) {
        const quint16 port = quint16(first + 2 * int(QRandomGenerator::global()->bounded((low - first) / 2 - 1)));
        int i = 0;
        for (; i < 2; ++i) {
            fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in here{};
            here.sin_family = AF_INET;
            here.sin_port = htons(quint16(port + i));
            here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fds[i], reinterpret_cast<sockaddr *>(&here), sizeof here) != 0) {
                break;
            }
        }
        if (i == 2) {
            return port;
        }
        for (int j = 0; j <= i && j < 2; ++j) {
            ::close(std::exchange(fds[j], -1));
        }
    }
    return 0;
}

// Players that read everything they are sent, on plain sockets in a thread
// of their own, as real players do whatever the test thread waits for: TCP
// readers (interleaved RTP), UDP readers (their own port pair, from which
// they send a receiver report once a second while RTP comes), then silent
// UDP readers that send none, as a player that keeps to the description's
// "b=RR:0" does. Each plays one session from 127.0.0.1. A UDP reader counts
// what came from the server's pair of its SETUP answer; anything else on
// its ports (another run's stream to a port it holds now) is a stray.
class Readers
{
public:
    Readers(quint16 port, const QByteArray &url, int tcp, int udp, int silentUdp = 0) : m_url(url)
    {
        // Each is read from its PLAY on: a reader left unread plays nothing.
        m_thread = std::thread([this] { readAll(); });
        for (int i = 0; i < tcp + udp + silentUdp; ++i) {
            auto r = std::make_unique<Reader>();
            r->reports = i < tcp + udp;
            m_played += r->start(port, url, i >= tcp);
            std::lock_guard<std::mutex> lock(m_lock);
            m_readers.push_back(std::move(r));
        }
    }
    ~Readers()
    {
        m_stop = true;
        m_thread.join();
    }
    int played() const { return m_played; }
    // Bytes each has taken so far.
    std::vector<qint64> received() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<qint64> bytes;
        for (const auto &r : m_readers) {
            bytes.push_back(r->bytes.load());
        }
        return bytes;
    }
    // For a failure message: " (N datagrams from elsewhere)", over all
    // the UDP readers.
    std::string note() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int strays = 0;
        for (const auto &r : m_readers) {
            strays += r->strays.load();
        }
        return " (" + std::to_string(strays) + " datagrams from elsewhere)";
    }
    // UDP reader `i` closes its ports for `ms` (its host then answers the
    // server "port unreachable"), then binds them again and goes on as
    // before, a receiver report first (if it sends any).
    void closePorts(size_t i, int ms)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_readers[i]->gapMs = ms;
    }
    // Whether reader `i` has its ports again after closePorts().
    bool portsOpen(size_t i) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_readers[i]->gapMs == 0 && m_readers[i]->reopenAt == 0 && m_readers[i]->media[0] >= 0;
    }
    // Every UDP reader sends a GET_PARAMETER naming its session; status()
    // tells the answer once it came.
    void keepAlive()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto &r : m_readers) {
            if (r->media[0] >= 0 || r->reopenAt != 0) {
                r->status = 0;
                const QByteArray request = "GET_PARAMETER " + m_url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " +
                                           r->session + "\r\n\r\n";
                ::send(r->control, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            }
        }
    }
    int status(size_t i) const { return m_readers[i]->status.load(); }

private:
    struct Reader
    {
        int control = -1;
        int media[2] = {-1, -1}; // UDP: RTP and RTCP
        quint16 ports[2] = {0, 0};
        quint16 serverRtp = 0;
        quint16 serverRtcp = 0;
        bool reports = true; // a UDP reader's receiver reports
        QByteArray session;
        std::atomic<qint64> bytes{0};
        std::atomic<int> strays{0}; // datagrams on its ports from another sender
        std::atomic<int> status{0}; // of the last keep-alive, 0 before its answer
        // The reader thread's: a gap asked for, and when it ends.
        int gapMs = 0;
        qint64 reopenAt = 0;
        qint64 reported = 0; // bytes at the last receiver report

        ~Reader()
        {
            for (int fd : {control, media[0], media[1]}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }

        // One request and its status (the reply read whole; bytes behind
        // it are RTP, counted).
        int ask(const QByteArray &request, QByteArray *session, QByteArray *transport = nullptr)
        {
            ::send(control, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            QByteArray in;
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 10000) {
                const int end = in.indexOf("\r\n\r\n");
                if (end >= 0) {
                    const auto header = [&](const QByteArray &name) {
                        const int at = in.indexOf("\r\n" + name + ": ");
                        return at >= 0 && at < end ? in.mid(at + name.size() + 4,
                                                            in.indexOf('\r', at + name.size() + 4) -
                                                                at - name.size() - 4)
                                                   : QByteArray();
                    };
                    if (session) {
                        *session = header("Session").split(';').value(0);
                    }
                    if (transport) {
                        *transport = header("Transport");
                    }
                    bytes += in.size() - end - 4;
                    return in.mid(9, 3).toInt();
                }
                pollfd p{control, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::recv(control, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        return 0;
                    }
                    in.append(buffer, int(n));
                }
            }
            return 0;
        }

        bool start(quint16 port, const QByteArray &url, bool udp)
        {
            control = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(control, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
                return false;
            }
            QByteArray transport = "RTP/AVP/TCP;unicast";
            if (udp) {
                ports[0] = quietPortPair(media);
                ports[1] = quint16(ports[0] + 1);
                transport = "RTP/AVP;unicast;client_port=" + QByteArray::number(ports[0]) + '-' +
                            QByteArray::number(ports[1]);
            }
            QByteArray chosen;
            const QByteArray setup =
                "SETUP " + url + "/0 RTSP/1.0\r\nCSeq: 1\r\nTransport: " + transport + "\r\n\r\n";
            if (ask(setup, &session, &chosen) != 200) {
                return false;
            }
            const int at = chosen.indexOf("server_port=");
            if (at >= 0) {
                const QList<QByteArray> pair = chosen.mid(at + 12).split(';').value(0).split('-');
                serverRtp = quint16(pair.value(0).toUInt());
                serverRtcp = quint16(pair.value(1).toUInt());
            }
            const QByteArray play =
                "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
            const bool played = ask(play, nullptr) == 200;
            ::fcntl(control, F_SETFL, ::fcntl(control, F_GETFL) | O_NONBLOCK);
            return played;
        }

        // A receiver report with no report block (RFC 3550 6.4.2), from
        // the RTCP port to the server's.
        void report()
        {
            const uchar rr[8] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(serverRtcp);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(media[1], rr, sizeof rr, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            reported = bytes;
        }

        // Whether a datagram came from the server's pair.
        bool fromServer(const sockaddr_in &from) const
        {
            const quint16 port = ntohs(from.sin_port);
            return (ntohl(from.sin_addr.s_addr) >> 24) == 127 && port != 0 &&
                   (port == serverRtp || port == serverRtcp);
        }

        // The reader thread's turn at its gap and its reports.
        void tend(qint64 now, qint64 &lastReport)
        {
            if (gapMs > 0) {
                reopenAt = now + std::exchange(gapMs, 0);
                for (int &fd : media) {
                    ::close(std::exchange(fd, -1));
                }
            }
            if (reopenAt != 0 && now >= reopenAt) {
                for (int i = 0; i < 2; ++i) {
                    media[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    sockaddr_in here{};
                    here.sin_family = AF_INET;
                    here.sin_port = htons(ports[i]);
                    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    ::bind(media[i], reinterpret_cast<sockaddr *>(&here), sizeof here);
                }
                reopenAt = 0;
                if (reports) {
                    report();
                    lastReport = now;
                }
            }
            if (reports && media[1] >= 0 && serverRtcp != 0 && bytes > reported && now - lastReport >= 1000) {
                report();
                lastReport = now;
            }
        }
    };

    void readAll()
    {
        char buffer[65536];
        QElapsedTimer clock;
        clock.start();
        std::map<Reader *, qint64> lastReports;
        while (!m_stop) {
            std::vector<pollfd> fds;
            std::vector<std::pair<Reader *, bool>> owners; // kept until the thread ends; whether the control
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (const auto &r : m_readers) {
                    r->tend(clock.elapsed(), lastReports[r.get()]);
                    for (int fd : {r->control, r->media[0], r->media[1]}) {
                        if (fd >= 0) {
                            fds.push_back({fd, POLLIN, 0});
                            owners.emplace_back(r.get(), fd == r->control);
                        }
                    }
                }
            }
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (::poll(fds.data(), nfds_t(fds.size()), 20) <= 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_lock); // a gap may close a descriptor
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    sockaddr_in from{};
                    socklen_t fromSize = sizeof from;
                    const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr *>(&from), &fromSize);
                    Reader *r = owners[i].first;
                    if (n >= 0 && !owners[i].second && !r->fromServer(from)) {
                        ++r->strays;
                        continue;
                    }
                    if (n > 0) {
                        r->bytes += n;
                    }
                    // A UDP reader's control connection carries answers alone.
                    if (n >= 12 && owners[i].second && r->serverRtcp != 0 &&
                        QByteArray(buffer, 9) == "RTSP/1.0 ") {
                        r->status = QByteArray(buffer + 9, 3).toInt();
                    }
                }
            }
        }
    }

    QByteArray m_url;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Reader>> m_readers;
    int m_played = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct IntoNothingCase
{
    const char *name;
    bool udp;        // the crowd plays to ports nobody listens on; else over TCP, never reading
    bool fillServer; // the server has just the sessions the crowd and the readers take; else its default
};

class RtspSessionsIntoNothing : public ::testing::TestWithParam<IntoNothingCase>
{
};

TEST_P(RtspSessionsIntoNothing, AnOutsiderPlaysWhileTheRealReadersGoOn)
{
    // Sixteen connections of two hosts ask for sixteen sessions each and
    // play them into nothing, keeping their connections alive; fifteen
    // real readers play; an outsider from a third host tries until it
    // plays, every refusal an answer.
    const IntoNothingCase &c = GetParam();
    constexpr int Connections = 8; // per host
    constexpr int Setups = 16;     // asked for on each connection
    constexpr int TcpReaders = 10;
    constexpr int UdpReaders = 5;
    ServerSetup setup;
    if (c.fillServer) {
        setup.maxSessions = 2 * Connections * setup.maxSessionsPerConnection + TcpReaders + UdpReaders;
    }
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    // A key frame every other frame: each PLAY is answered with its
    // session's first packet, a key frame's.
    rtsptest::Feeder feeder(fixture, 40, 2);
    const QByteArray url = fixture.url().toLatin1();

    Readers readers(fixture.port(), url, TcpReaders, UdpReaders);
    ASSERT_EQ(readers.played(), TcpReaders + UdpReaders);
    rtsptest::IntoNothing crowd;
    crowd.play(fixture,
               {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3"))},
               Connections, Setups, c.udp);
    // A connection holds what a player needs, no more.
    EXPECT_EQ(crowd.made, 2 * Connections * setup.maxSessionsPerConnection);
    if (c.fillServer) {
        ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    }

    std::vector<int> answers;
    std::unique_ptr<RawClient> outsider;
    QElapsedTimer trying;
    trying.start();
    ASSERT_EVENTUALLY(
        [&] {
            crowd.keepAlive(fixture, c.udp);
            outsider = std::make_unique<RawClient>(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
            answers.push_back(play(*outsider, fixture).status);
            return answers.back() == 200;
        }(),
        30000)
        << answers.size() << " tries, the last answered " << answers.back();
    std::cout << c.name << ": the outsider played " << trying.elapsed() << " ms after the crowd, after "
              << answers.size() - 1 << " refusals" << std::endl;
    for (const int status : answers) {
        EXPECT_TRUE(status == 200 || status == 503) << "an attempt answered " << status;
    }
    EXPECT_TRUE(outsider->readFrames(1, 10000)) << "the outsider plays nothing";

    // Every real reader goes on.
    const std::vector<qint64> before = readers.received();
    ASSERT_EVENTUALLY(
        [&] {
            const std::vector<qint64> now = readers.received();
            for (size_t i = 0; i < now.size(); ++i) {
                if (now[i] <= before[i]) {
                    return false;
                }
            }
            return true;
        }(),
        10000)
        << "a reader receives nothing more" << readers.note();
    if (c.fillServer && c.udp) {
        // The outsider's place was the crowd's: its client is told so when
        // it names that session (and its connection, holding others, goes
        // on). Which session went depends on when each was heard to play
        // into nothing and when its client last asked (the crowd's
        // keep-alives count), so every session is named.
        std::vector<int> statuses;
        for (size_t i = 0; i < crowd.clients.size(); ++i) {
            for (const QByteArray &session : crowd.sessions[i]) {
                statuses.push_back(
                    ask(*crowd.clients[i], "GET_PARAMETER", url, QByteArray(), session).status);
            }
        }
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 454), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 454) +
                      std::count(statuses.begin(), statuses.end(), 200),
                  long(statuses.size()));
    }
}

const IntoNothingCase kIntoNothingCases[] = {
    {"UdpToClosedPorts", true, false},
    {"UdpToClosedPortsOfAFullServer", true, true},
    {"TcpNeverRead", false, false},
    {"TcpNeverReadOnAFullServer", false, true},
};
INSTANTIATE_TEST_SUITE_P(Crowds, RtspSessionsIntoNothing, ::testing::ValuesIn(kIntoNothingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RtspSessionsIntoNothing, KeepAlivesDoNotMakeAPortThatAnswersUnreachableReached)
{
    // A request shows that the client lives, not that its port listens:
    // keep-alives of a client whose ports stay closed do not keep its
    // session from counting as playing into nothing.
    ServerSetup setup;
    setup.maxSessions = 2;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    const auto closed = rtsptest::closedPortPairs(1);
    ASSERT_EQ(closed.size(), 1u);
    RawClient closedPorts(fixture.port(), QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_EQ(closedPorts.request("DESCRIBE", url).status, 200);
    const Reply set = closedPorts.request("SETUP", url + "/0",
                                          "Transport: RTP/AVP;unicast;client_port=" +
                                              QByteArray::number(closed[0].first) + '-' +
                                              QByteArray::number(closed[0].second) + "\r\n");
    ASSERT_EQ(set.status, 200);
    ASSERT_EQ(ask(closedPorts, "PLAY", url, QByteArray(), set.session()).status, 200);
    RawClient other(fixture.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_EQ(play(other, fixture).status, 200);
    ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);

    // No address holds more than another: only a session that plays
    // nothing past its grace makes room.
    std::unique_ptr<RawClient> newcomer;
    ASSERT_EVENTUALLY(
        [&] {
            EXPECT_EQ(closedPorts.request("GET_PARAMETER", url, QByteArray(), set.session()).status, 200);
            newcomer = std::make_unique<RawClient>(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
            return play(*newcomer, fixture).status == 200;
        }(),
        setup.strandedGraceMs + 15000);
    EXPECT_EQ(fateOf(closedPorts, url, set.session()), Fate::Closed);
    EXPECT_EQ(other.request("GET_PARAMETER", url).status, 200);
}

// Descriptors enough for a crowd that holds every session, or every
// connection, over UDP.
constexpr rlim_t CrowdDescriptors = 4096;

const QHostAddress kOutsider(QStringLiteral("127.0.0.9"));

// What a crowd of hosts fills beside six real readers, and so the shape of
// the crowd.
enum class Fills
{
    // Every session: 64 connections, four sessions each (the server's
    // default bounds).
    Sessions,
    // Every connection: a session each, on as many connections as the
    // server has places (it has sessions to spare).
    Connections,
};

struct CrowdShape
{
    int connections;
    int setups; // on each connection
};

// Sets the server up for the crowd that fills `fills` (`places`: the
// server's connections when the crowd fills them).
CrowdShape crowdFilling(Fills fills, ServerSetup &setup, int places)
{
    if (fills == Fills::Sessions) {
        return {64, setup.maxSessionsPerConnection};
    }
    setup.maxConnections = places;
    setup.maxSessions = 2 * places;
    return {places, 1};
}

struct FewHostsCase
{
    const char *name;
    rtsptest::Hoarders::Media media;
    int hosts; // the crowd's connections spread over this many addresses
    Fills fills;
};

class RtspFewHostsHoldEverySession : public ::testing::TestWithParam<FewHostsCase>
{
};

TEST_P(RtspFewHostsHoldEverySession, AnOutsiderPlaysAndTheRealReadersGoOnUntouched)
{
    // Six real readers play; a crowd takes every other session of the
    // server, or every other connection (one session each), and makes
    // little use of them in ways the server cannot tell from a real
    // reader's (no "unreachable" comes back; TCP readers take some bytes
    // every second). No address holds more than a fixed share of an eighth
    // or a half, yet together they hold all: the address holding the most
    // gives way to one that holds none.
    const FewHostsCase &c = GetParam();
    const auto descriptors = openFilesAtLeast(CrowdDescriptors);
    if (!descriptors) {
        GTEST_SKIP() << "the open-file limit cannot be raised to " << CrowdDescriptors;
    }
    constexpr int TcpReaders = 3;
    constexpr int UdpReaders = 3;
    ServerSetup setup;
    const CrowdShape shape = crowdFilling(c.fills, setup, setup.maxConnections);
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    // 512 sessions are fed a frame every 0.1 s, 256 every 40 ms.
    rtsptest::Feeder feeder(fixture, c.fills == Fills::Connections ? 100 : 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    Readers readers(fixture.port(), url, TcpReaders, UdpReaders);
    ASSERT_EQ(readers.played(), TcpReaders + UdpReaders);
    rtsptest::Hoarders crowd(fixture, rtsptest::crowdHosts(c.hosts), shape.connections, shape.setups,
                             c.media);
    if (c.fills == Fills::Sessions) {
        // The crowd asks for more than the readers left, from all its hosts
        // at once, and the server answers its connections in their own
        // threads, in no set order: once every session is taken, a host
        // holding fewer than its share takes one of the host holding the
        // most (fair room), which may have played it already (a busy
        // machine answers some connections' PLAYs before others' SETUPs).
        // So the crowd may have played more sessions than it holds; it
        // holds every one the readers left.
        const std::shared_ptr<zdrtsp::ServerBudget> &budget = fixture.server()->budget();
        ASSERT_EQ(budget->sessions(), setup.maxSessions);
        ASSERT_EQ(budget->sessionsOf(QHostAddress(QHostAddress::LocalHost)), TcpReaders + UdpReaders);
        ASSERT_GE(crowd.sessions(), setup.maxSessions - TcpReaders - UdpReaders);
        for (const QHostAddress &host : rtsptest::crowdHosts(c.hosts)) {
            ASSERT_LE(budget->sessionsOf(host), setup.maxSessionsPerPeer) << host.toString().toStdString();
        }
    } else {
        // Each place held by a client that plays (the crowd's surplus
        // turned away).
        ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), setup.maxConnections, 10000);
        ASSERT_EVENTUALLY_EQ(
            fixture.server()->budget()->sessions(zdrtsp::ServerBudget::SessionState::Playing),
            setup.maxConnections, 10000);
        ASSERT_LE((setup.maxConnections + c.hosts - 1) / c.hosts, setup.maxConnections / 8);
    }

    std::vector<int> answers;
    std::unique_ptr<RawClient> outsider;
    QElapsedTimer trying;
    trying.start();
    ASSERT_EVENTUALLY(
        [&] {
            crowd.keepAlive();
            outsider = std::make_unique<RawClient>(fixture.port(), kOutsider);
            answers.push_back(play(*outsider, fixture).status);
            return answers.back() == 200;
        }(),
        30000)
        << answers.size() << " tries, the last answered " << answers.back();
    std::cout << c.name << ": the outsider played " << trying.elapsed() << " ms after the crowd, after "
              << answers.size() - 1 << " refusals" << std::endl;
    for (const int status : answers) {
        EXPECT_TRUE(status == 200 || status == 503) << "an attempt answered " << status;
    }
    EXPECT_TRUE(outsider->readFrames(1, 10000)) << "the outsider plays nothing";
    if (c.fills == Fills::Sessions) {
        EXPECT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    } else {
        EXPECT_EQ(fixture.connectionCount(), setup.maxConnections);
    }

    // Every real reader goes on, its session its own.
    const std::vector<qint64> before = readers.received();
    ASSERT_EVENTUALLY(
        [&] {
            const std::vector<qint64> now = readers.received();
            for (size_t i = 0; i < now.size(); ++i) {
                if (now[i] <= before[i]) {
                    return false;
                }
            }
            return true;
        }(),
        10000)
        << "a reader receives nothing more" << readers.note();
    readers.keepAlive();
    for (size_t i = TcpReaders; i < TcpReaders + UdpReaders; ++i) {
        ASSERT_EVENTUALLY(readers.status(i) != 0, 10000) << "reader " << i << " unanswered";
        EXPECT_EQ(readers.status(i), 200) << "reader " << i;
    }
}

const FewHostsCase kFewHostsCases[] = {
    {"UdpNeverReadFromTwoHosts", rtsptest::Hoarders::Media::UdpNeverRead, 2, Fills::Sessions},
    {"TcpReadSlowlyFromTwoHosts", rtsptest::Hoarders::Media::TcpSlow, 2, Fills::Sessions},
    {"UdpNeverReadFromSixteenHosts", rtsptest::Hoarders::Media::UdpNeverRead, 16, Fills::Sessions},
    {"TcpReadSlowlyFromSixteenHosts", rtsptest::Hoarders::Media::TcpSlow, 16, Fills::Sessions},
    {"UdpNeverReadOnEveryConnectionFromEightHosts", rtsptest::Hoarders::Media::UdpNeverRead, 8,
     Fills::Connections},
    {"TcpReadSlowlyOnEveryConnectionFromEightHosts", rtsptest::Hoarders::Media::TcpSlow, 8,
     Fills::Connections},
};
INSTANTIATE_TEST_SUITE_P(Crowds, RtspFewHostsHoldEverySession, ::testing::ValuesIn(kFewHostsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The Transport header of a SETUP over UDP to a port pair bound on `host`
// (RTP on the even port), its sockets appended to `bound` (RTP, RTCP);
// empty when no pair was found.
QByteArray boundPortsTransport(const QHostAddress &host, std::vector<std::unique_ptr<QUdpSocket>> &bound)
{
    for (int tries = 0; tries < 64; ++tries) {
        auto rtp = std::make_unique<QUdpSocket>();
        auto rtcp = std::make_unique<QUdpSocket>();
        const bool pair = rtp->bind(host, 0) && rtp->localPort() % 2 == 0 &&
                          rtcp->bind(host, quint16(rtp->localPort() + 1));
        if (pair) {
            const quint16 port = rtp->localPort();
            bound.push_back(std::move(rtp));
            bound.push_back(std::move(rtcp));
            return "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(port) + '-' +
                   QByteArray::number(port + 1) + "\r\n";
        }
    }
    return QByteArray();
}

TEST(RtspFairRoom, TheAddressHoldingTheMostGivesItsLeastProvenSessionsFirst)
{
    // 127.0.0.2 holds six of the server's eight sessions: the oldest plays
    // to a client that reports what it receives; three play to ports bound
    // and never read, set up after it; one was never played; one plays to
    // ports nobody listens on. 127.0.0.3 holds two. 127.0.0.4 comes: a third
    // of eight is its share, and the first address gives it three, the one
    // never played and the one into nothing first, then of those that play
    // the one whose client showed life longest ago. The reporting client
    // keeps its session, oldest as it is.
    ServerSetup bounds;
    bounds.maxSessions = 8;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    const QHostAddress first(QStringLiteral("127.0.0.2"));
    const QHostAddress second(QStringLiteral("127.0.0.3"));
    std::vector<std::unique_ptr<QUdpSocket>> bound; // RTP, RTCP, RTP, ...
    const auto boundPorts = [&](const QHostAddress &host) { return boundPortsTransport(host, bound); };
    enum Kind
    {
        Reporting,
        Silent,
        NeverPlayed,
        IntoNothing,
        OtherAddress,
    };
    struct Held
    {
        Kind kind;
        std::unique_ptr<RawClient> client;
        Reply set;
    };
    std::vector<Held> held;
    const auto closed = rtsptest::closedPortPairs(1);
    ASSERT_EQ(closed.size(), 1u);
    for (const Kind kind : {Reporting, Silent, Silent, Silent, NeverPlayed, IntoNothing, OtherAddress, OtherAddress}) {
        const QHostAddress &host = kind == OtherAddress ? second : first;
        const QByteArray transport =
            kind != IntoNothing
                ? boundPorts(host)
                : "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(closed[0].first) + '-' +
                      QByteArray::number(closed[0].second) + "\r\n";
        auto client = std::make_unique<RawClient>(fixture.port(), host);
        const Reply set = client->request("SETUP", url + "/0", transport);
        ASSERT_EQ(set.status, 200) << held.size();
        if (kind != NeverPlayed) {
            ASSERT_EQ(ask(*client, "PLAY", url, QByteArray(), set.session()).status, 200) << held.size();
        }
        held.push_back({kind, std::move(client), set});
    }
    ASSERT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);

    // The reporting client reports for a while after the others played, as
    // a player does every few seconds: a second and a half, a report every
    // 0.3 s (a session's life is told at most once a second).
    const QByteArray transport = held[0].set.header("Transport");
    const quint16 serverRtcp =
        quint16(transport.mid(transport.indexOf("server_port=") + 12).split('-').value(1).toUInt());
    const QByteArray report("\x80\xC9\x00\x01\x12\x34\x56\x78", 8);
    QElapsedTimer reporting;
    reporting.start();
    while (reporting.elapsed() < 1500) {
        bound[1]->writeDatagram(report, QHostAddress::LocalHost, serverRtcp);
        QTest::qWait(300);
    }

    RawClient newcomer(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(setup(newcomer, fixture, true).status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 503}));
    // Each held one session: one taken back goes with its connection.
    std::map<Kind, int> gone;
    for (Held &h : held) {
        const Fate fate = fateOf(*h.client, url, h.set.session());
        EXPECT_TRUE(fate == Fate::Held || fate == Fate::Closed) << fate;
        gone[h.kind] += fate == Fate::Closed;
    }
    EXPECT_EQ(gone[Reporting], 0);
    EXPECT_EQ(gone[NeverPlayed], 1);
    EXPECT_EQ(gone[IntoNothing], 1);
    EXPECT_EQ(gone[Silent], 1);
    EXPECT_EQ(gone[OtherAddress], 0);
}

struct ReaderGapCase
{
    const char *name;
    int gapMs;    // its ports closed so long
    bool reports; // it sends receiver reports (else none, nor a request in the gap's wake)
    Fills fills;  // what the crowd fills
};

class RtspReaderGap : public ::testing::TestWithParam<ReaderGapCase>
{
};

TEST_P(RtspReaderGap, AUdpReaderWhosePortsCloseAWhileKeepsItsSessionOnAFullServer)
{
    // A crowd holds every session the readers left (two hosts), or every
    // connection (eight hosts, of a server of 128); an outsider asks every
    // 0.3 s. One UDP reader's host answers "port unreachable" for a while,
    // then the reader binds its ports again and receives (and reports, if
    // it does): it plays as before, on its connection. One that sends no
    // report is taken for unreached until the server has sent a while
    // without hearing "unreachable": past its grace, but its address holds
    // no more than its share while the crowd's hold more.
    const ReaderGapCase &c = GetParam();
    const auto descriptors = openFilesAtLeast(CrowdDescriptors);
    if (!descriptors) {
        GTEST_SKIP() << "the open-file limit cannot be raised to " << CrowdDescriptors;
    }
    ServerSetup setup;
    const CrowdShape shape = crowdFilling(c.fills, setup, 128);
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    Readers readers(fixture.port(), url, 3, c.reports ? 3 : 2, c.reports ? 0 : 1);
    ASSERT_EQ(readers.played(), 6);
    rtsptest::Hoarders crowd(fixture, rtsptest::crowdHosts(c.fills == Fills::Sessions ? 2 : 8),
                             shape.connections, shape.setups, rtsptest::Hoarders::Media::UdpNeverRead);
    if (c.fills == Fills::Sessions) {
        ASSERT_EQ(fixture.server()->budget()->sessions(), setup.maxSessions);
    } else {
        ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), setup.maxConnections, 10000);
        ASSERT_EVENTUALLY_EQ(
            fixture.server()->budget()->sessions(zdrtsp::ServerBudget::SessionState::Playing),
            setup.maxConnections, 10000);
    }

    constexpr size_t Gapped = 5; // a UDP reader, the silent one where one is
    std::vector<std::unique_ptr<RawClient>> outsiders;
    int refused = 0;
    const auto ask = [&] {
        auto o = std::make_unique<RawClient>(fixture.port(), kOutsider);
        const int status = play(*o, fixture).status;
        EXPECT_TRUE(status == 200 || status == 503) << status;
        refused += status == 503;
        if (status == 200) {
            outsiders.push_back(std::move(o));
        }
    };
    readers.closePorts(Gapped, c.gapMs);
    // Past the time a session whose port is closed so long would have
    // counted as playing into nothing beyond its grace, the quiet after
    // the last "unreachable" included.
    QElapsedTimer clock;
    clock.start();
    const qint64 watch =
        c.gapMs + zdrtsp::QtUdpRTPTransport::UnreachableQuietMs + setup.strandedGraceMs + 1000;
    while (clock.elapsed() < watch) {
        const qint64 next = clock.elapsed() + 300;
        ask();
        while (clock.elapsed() < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::cout << c.name << ": the outsider played " << outsiders.size() << " times, refused " << refused
              << std::endl;
    EXPECT_FALSE(outsiders.empty()) << "a full server of crowded sessions made no room";
    ASSERT_TRUE(readers.portsOpen(Gapped));

    const qint64 before = readers.received()[Gapped];
    readers.keepAlive();
    ASSERT_EVENTUALLY(readers.status(Gapped) != 0, 10000) << "its keep-alive unanswered";
    EXPECT_EQ(readers.status(Gapped), 200) << "its session was taken back";
    ASSERT_EVENTUALLY(readers.received()[Gapped] > before, 10000) << "it receives nothing" << readers.note();
}

const ReaderGapCase kReaderGapCases[] = {
    {"3000ms", 3000, true, Fills::Sessions},
    {"4000ms", 4000, true, Fills::Sessions},
    {"3000msWithoutReports", 3000, false, Fills::Sessions},
    {"4000msWithoutReports", 4000, false, Fills::Sessions},
    {"3000msOnEveryConnectionTaken", 3000, true, Fills::Connections},
    {"4000msOnEveryConnectionTaken", 4000, true, Fills::Connections},
    {"3000msWithoutReportsOnEveryConnectionTaken", 3000, false, Fills::Connections},
    {"4000msWithoutReportsOnEveryConnectionTaken", 4000, false, Fills::Connections},
};
INSTANTIATE_TEST_SUITE_P(Gaps, RtspReaderGap, ::testing::ValuesIn(kReaderGapCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct PlayBehindPlayCase
{
    const char *name;
    int keyFrameAfterMs; // after the PLAYs were sent; -1: none within the test
};

class RtspPlayBehindPlay : public ::testing::TestWithParam<PlayBehindPlayCase>
{
};

TEST_P(RtspPlayBehindPlay, IsAnsweredWithinTheBoundOfTheOneInFront)
{
    // A player asks for two sessions' PLAYs at once while the stream flows;
    // the first is answered with its first packet, a key frame's, which
    // comes late. The second, waiting behind it, has no longer than the
    // first had.
    const PlayBehindPlayCase &c = GetParam();
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();
    // Pictures every 40 ms; a key frame every fifth while the stream is
    // probed, then only once the PLAYs went, at the row's time.
    std::atomic<qint64> keyAt{-1};
    std::atomic<bool> probing{false};
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    std::thread stream([&] {
        RTPH265MediaSourceGenerator *generator = fixture.generator();
        for (quint32 frame = 0; !stop; ++frame) {
            const qint64 at = keyAt.load();
            const bool key = (at >= 0 && clock.elapsed() >= at) || (probing && frame % 5 == 0);
            if (at >= 0 && key) {
                keyAt = -1;
            }
            generator->writePacket(key ? rtsptest::au::key() : rtsptest::au::delta(), frame * 3600, key);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    const auto joined = qScopeGuard([&] {
        stop = true;
        stream.join();
    });

    // The stream flows once another client receives it.
    RawClient probe(fixture.port());
    const Reply probed = setup(probe, fixture, false);
    ASSERT_EQ(probed.status, 200);
    probing = true;
    ASSERT_EQ(ask(probe, "PLAY", url, QByteArray(), probed.session()).status, 200);
    ASSERT_TRUE(probe.readFrames(1, 10000));
    probing = false;

    RawClient client(fixture.port());
    ASSERT_EQ(client.request("DESCRIBE", url).status, 200);
    const Reply first = client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    const Reply second = client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    const QByteArray plays = "PLAY " + url + " RTSP/1.0\r\nCSeq: 10\r\nSession: " + first.session() +
                             "\r\n\r\nPLAY " + url + " RTSP/1.0\r\nCSeq: 11\r\nSession: " + second.session() +
                             "\r\n\r\n";
    QElapsedTimer sent;
    client.send(plays);
    sent.start();
    if (c.keyFrameAfterMs >= 0) {
        keyAt = clock.elapsed() + c.keyFrameAfterMs;
    }
    const Reply firstPlay = client.read(3 * zdrtsp::MediaRTSPConnection::FirstPacketWaitMs);
    const qint64 firstMs = sent.elapsed();
    const Reply secondPlay = client.read(3 * zdrtsp::MediaRTSPConnection::FirstPacketWaitMs);
    const qint64 secondMs = sent.elapsed();
    std::cout << c.name << ": the first PLAY answered after " << firstMs << " ms, the second after " << secondMs
              << " ms" << std::endl;
    ASSERT_EQ(firstPlay.status, 200) << firstPlay.raw.constData();
    ASSERT_EQ(secondPlay.status, 200) << secondPlay.raw.constData();
    EXPECT_EQ(firstPlay.header("CSeq"), "10");
    EXPECT_EQ(secondPlay.header("CSeq"), "11");
    // Within its own bound from its arrival the second is answered 5 s
    // after the PLAYs went at the latest. Where it waited its own bound
    // after the first's answer, it came 5 s after that answer, which the
    // key frame at 4.5 s gave (or the bound, without one): 9.5 s after the
    // PLAYs went at the earliest, however busy the machine. What holds up
    // the right answer on a busy machine (its timer, the test's reading)
    // has 4 s.
    EXPECT_LT(secondMs, 2 * zdrtsp::MediaRTSPConnection::FirstPacketWaitMs - 1000);
}

const PlayBehindPlayCase kPlayBehindPlayCases[] = {
    {"KeyFrameAfterFourAndAHalfSeconds", 4500},
    {"NoKeyFrame", -1},
};
INSTANTIATE_TEST_SUITE_P(Streams, RtspPlayBehindPlay, ::testing::ValuesIn(kPlayBehindPlayCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct RepeatedWarningCase
{
    const char *name;
    QByteArray request; // "{url}" is the served URL
    QtMsgType type;
    const char *first;   // in the line of the first occurrence
    const char *summary; // in the line that counts the episode
    bool closes;         // the server warns, answers, then closes the connection (else warns, then answers)
};

class RtspRepeatedWarnings : public ::testing::TestWithParam<RepeatedWarningCase>
{
};

TEST_P(RtspRepeatedWarnings, AreLoggedOncePerEpisodeWithACount)
{
    // A churn of clients, each sending what the server warns about, must
    // not push everything else out of the log.
    const RepeatedWarningCase &c = GetParam();
    ServerSetup setup;
    setup.aliveCheckInterval = 50;
    setup.warningTiming.quietMs = 500;
    // No count of an episode going on: the churn, however long it takes,
    // is told in one line at its end.
    setup.warningTiming.reportMs = 3600 * 1000;
    constexpr int Clients = 100;
    // The churn is one episode only while no two of its warnings are
    // quietMs apart. Of each client the test knows when it asked and when
    // it saw the server had warned (its answer, or the end of its
    // connection after it); where the test itself was held up so long
    // between two clients (a busy machine), the churn proves nothing and
    // is made again, on a fresh server.
    constexpr int Churns = 5;
    QElapsedTimer clock;
    clock.start();
    for (int churn = 1;; ++churn) {
        ServerFixture fixture(setup);
        ASSERT_TRUE(fixture.start());
        QtLogCapture log(c.type, false, nullptr);
        QByteArray request = c.request;
        request.replace("{url}", fixture.url().toLatin1());
        qint64 askedBefore = -1; // when the client before asked
        qint64 longest = 0;      // the longest two warnings may have been apart
        for (int i = 0; i < Clients; ++i) {
            RawClient client(fixture.port(), QHostAddress(0x7F000100u + quint32(i % 8)));
            const qint64 asked = clock.elapsed();
            client.send(request);
            ASSERT_NE(client.read(AnswerWithinMs).status, 0) << "client " << i;
            if (c.closes) {
                ASSERT_TRUE(client.waitClosed(AnswerWithinMs)) << "client " << i;
            }
            if (askedBefore >= 0) {
                longest = std::max(longest, clock.elapsed() - askedBefore);
            }
            askedBefore = asked;
        }
        if (longest >= setup.warningTiming.quietMs) {
            ASSERT_LT(churn, Churns) << "each churn held up " << setup.warningTiming.quietMs
                                     << " ms or longer between two clients";
            std::cout << c.name << ": churn " << churn << " held up " << longest
                      << " ms between two clients, made again" << std::endl;
            continue;
        }
        const QString summary =
            QStringLiteral("%1: %2 more, %3 in all").arg(c.summary).arg(Clients - 1).arg(Clients);
        ASSERT_EVENTUALLY(log.messages().filter(summary).size() == 1, 10000)
            << log.messages().join('\n').toStdString();
        EXPECT_EQ(log.messages().filter(QString::fromLatin1(c.first)).size(), 1)
            << log.messages().join('\n').toStdString();
        return;
    }
}

const RepeatedWarningCase kRepeatedWarnings[] = {
    {"MalformedRequests", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nNoColonHere\r\n\r\n", QtWarningMsg,
     "malformed request (", "RTSP connections closed for malformed requests", true},
    {"RefusedRequests", "PLAY {url} RTSP/1.0\r\nCSeq: 1\r\nSession: unknown\r\n\r\n", QtInfoMsg,
     "request answered 454", "RTSP requests refused", false},
};
INSTANTIATE_TEST_SUITE_P(Floods, RtspRepeatedWarnings, ::testing::ValuesIn(kRepeatedWarnings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RtspServerBounds, SeventyReadersFromOneHostAllPlay)
{
    // A recorder or a media server pulling from one host is an ordinary
    // reader: with room to spare its address has no share to keep to.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    ASSERT_GT(zdrtsp::RTSPServerOptions().maxConnections, 70);
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 70; ++i) {
        readers.push_back(std::make_unique<RawClient>(fixture.port(), kHost));
        const Reply played = play(*readers.back(), fixture);
        ASSERT_EQ(played.status, 200) << "reader " << i << ": " << played.raw.constData();
    }
    quint32 clock = 0;
    feedGroup(fixture, clock);
    for (size_t i = 0; i < readers.size(); ++i) {
        EXPECT_TRUE(readers[i]->readFrames(1, 10000)) << "reader " << i << " got no RTP";
    }
}

// How a connection of a full server holds its place.
enum class Holding
{
    Idle,        // one OPTIONS (no activity)
    Plays,       // DESCRIBE, SETUP, PLAY
    IntoNothing, // SETUP over UDP to ports nobody listens on, PLAY
};

// Who holds the places of a full server, and who comes.
struct FullServerCase
{
    const char *name;
    struct Holders
    {
        int host; // 127.0.0.<host>
        int count;
        Holding holding;
    };
    std::vector<Holders> holders;
    bool inGrace;      // the idle ones are within their grace
    int newcomer;      // its host
    int status;        // the answer to the newcomer's OPTIONS
    int gives;         // host of the holder closed to make room, 0 for none
    Holding givesWhat; // how that holder held its place
    bool strandedInGrace = false; // those into nothing are within their grace
};

class RtspFullServer : public ::testing::TestWithParam<FullServerCase>
{
};

TEST_P(RtspFullServer, MakesRoomByClosingWhatIsIdleLongestOrAnswers503)
{
    const FullServerCase &c = GetParam();
    ServerSetup bounds;
    bounds.maxConnections = 6;
    bounds.connectionGraceMs = c.inGrace ? 3600 * 1000 : 0;
    bounds.strandedGraceMs = c.strandedInGrace ? 3600 * 1000 : 0;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    const int intoNothing = std::accumulate(c.holders.begin(), c.holders.end(), 0, [](int n, const auto &h) {
        return n + (h.holding == Holding::IntoNothing ? h.count : 0);
    });
    // Those into nothing learn so from what is sent to them; a trickle, so
    // that the others' receive buffers, never read, take it all.
    std::optional<rtsptest::Feeder> feeder;
    if (intoNothing > 0) {
        feeder.emplace(fixture, 100, 2, 200);
    }
    const auto closed = rtsptest::closedPortPairs(intoNothing);
    ASSERT_EQ(int(closed.size()), intoNothing);
    const QByteArray url = fixture.url().toLatin1();
    struct Holder
    {
        std::unique_ptr<RawClient> client;
        int host;
        Holding holding;
    };
    std::vector<Holder> holders;
    for (const FullServerCase::Holders &h : c.holders) {
        for (int i = 0; i < h.count; ++i) {
            auto client =
                std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000000u + quint32(h.host)));
            int status = 0;
            if (h.holding == Holding::Plays) {
                status = play(*client, fixture).status;
            } else if (h.holding == Holding::Idle) {
                status = client->request("OPTIONS", "*").status;
            } else {
                const auto &ports =
                    closed[size_t(std::count_if(holders.begin(), holders.end(), [](const Holder &o) {
                        return o.holding == Holding::IntoNothing;
                    }))];
                const Reply set = client->request(
                    "SETUP", url + "/0",
                    "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(ports.first) + '-' +
                        QByteArray::number(ports.second) + "\r\n");
                status = set.status == 200 ? ask(*client, "PLAY", url, QByteArray(), set.session()).status
                                           : set.status;
            }
            ASSERT_EQ(status, 200) << "holder " << holders.size();
            holders.push_back({std::move(client), h.host, h.holding});
        }
    }
    ASSERT_EQ(int(holders.size()), bounds.maxConnections);
    // Until the server has heard "unreachable" for each.
    ASSERT_EVENTUALLY(
        [&] {
            const auto standings = fixture.server()->budget()->holderStandings();
            return std::count_if(standings.begin(), standings.end(),
                                 [](const zdrtsp::Standing &s) { return s.stranded(); }) == intoNothing;
        }(),
        10000);

    RawClient newcomer(fixture.port(), QHostAddress(0x7F000000u + quint32(c.newcomer)));
    newcomer.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    const Reply answer = newcomer.read(10000);
    ASSERT_EQ(answer.status, c.status) << answer.raw.constData();
    if (c.status == 503) {
        EXPECT_EQ(answer.headerMismatch("Retry-After: ^[1-9][0-9]*$"), "");
        EXPECT_TRUE(newcomer.waitClosed(10000)) << "a client turned away stays connected";
    } else {
        EXPECT_EQ(newcomer.request("OPTIONS", "*").status, 200) << "the newcomer goes on";
    }

    // The one that gave way is closed; every other holder goes on.
    if (c.gives) {
        ASSERT_EVENTUALLY(std::count_if(holders.begin(), holders.end(),
                                        [&](Holder &h) {
                                            return h.host == c.gives && h.holding == c.givesWhat &&
                                                   !h.client->isConnected();
                                        }) == 1,
                          10000);
    }
    for (size_t i = 0; i < holders.size(); ++i) {
        if (holders[i].client->isConnected()) {
            EXPECT_EQ(holders[i].client->request("OPTIONS", "*").status, 200) << "holder " << i;
        } else {
            EXPECT_TRUE(c.gives && holders[i].host == c.gives)
                << "holder " << i << " of 127.0.0." << holders[i].host << " was closed";
        }
    }
}

const FullServerCase kFullServerCases[] = {
    {"IdleOnesOfTheAddressHoldingTheMostGoFirst",
     {{2, 4, Holding::Idle}, {3, 2, Holding::Idle}},
     false,
     4,
     200,
     2,
     Holding::Idle},
    {"AnIdleConnectionGoesBeforeAPlayingOne",
     {{2, 3, Holding::Plays}, {3, 1, Holding::Idle}, {3, 2, Holding::Plays}},
     false,
     4,
     200,
     3,
     Holding::Idle},
    {"AnAddressPastItsShareGivesWayAlsoWhilePlaying",
     {{2, 4, Holding::Plays}, {3, 2, Holding::Plays}},
     false,
     4,
     200,
     2,
     Holding::Plays},
    // The share is the places divided among the addresses, the newcomer's
    // counted: half of the server is no share of three.
    {"AllPlayAndTheAddressHoldingTheMostGivesFairRoom",
     {{2, 3, Holding::Plays}, {3, 2, Holding::Plays}, {5, 1, Holding::Plays}},
     false,
     4,
     200,
     2,
     Holding::Plays},
    {"NoAddressHoldsTwoMoreThanTheNewcomerAndAllPlay",
     {{2, 1, Holding::Plays},
      {3, 1, Holding::Plays},
      {5, 1, Holding::Plays},
      {6, 1, Holding::Plays},
      {7, 1, Holding::Plays},
      {8, 1, Holding::Plays}},
     false,
     4,
     503,
     0,
     Holding::Plays},
    {"TheNewcomersOwnAddressIsPastItsShare", {{2, 6, Holding::Plays}}, false, 2, 503, 0, Holding::Plays},
    {"IdleOnesWithinTheirGraceToAnAddressAtItsShare",
     {{2, 3, Holding::Idle}, {3, 3, Holding::Idle}},
     true,
     2,
     503,
     0,
     Holding::Idle},
    // A reader whose ports close a moment is no idle connection: it plays
    // into nothing only once it has for the grace sessions have.
    {"AConnectionIntoNothingWithinItsGraceStays",
     {{2, 1, Holding::IntoNothing},
      {3, 1, Holding::Plays},
      {5, 1, Holding::Plays},
      {6, 1, Holding::Plays},
      {7, 1, Holding::Plays},
      {8, 1, Holding::Plays}},
     false,
     4,
     503,
     0,
     Holding::IntoNothing,
     true},
    {"AConnectionIntoNothingPastItsGraceGoes",
     {{2, 1, Holding::IntoNothing},
      {3, 1, Holding::Plays},
      {5, 1, Holding::Plays},
      {6, 1, Holding::Plays},
      {7, 1, Holding::Plays},
      {8, 1, Holding::Plays}},
     false,
     4,
     200,
     2,
     Holding::IntoNothing},
};
INSTANTIATE_TEST_SUITE_P(Holders, RtspFullServer, ::testing::ValuesIn(kFullServerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// SETUPs over TCP, pipelined on one connection; the count answered 200.
int takeSessions(RawClient &client, const ServerFixture &fixture, int count)
{
    QByteArray setups;
    for (int i = 1; i <= count; ++i) {
        // The server picks a pair of channels for each.
        setups += "SETUP " + fixture.url().toLatin1() + "/0 RTSP/1.0\r\nCSeq: " + QByteArray::number(i) +
                  "\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n";
    }
    client.send(setups);
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        const Reply reply = client.read();
        EXPECT_NE(reply.status, 0) << "SETUP " << i << " unanswered";
        taken += reply.status == 200;
    }
    return taken;
}

TEST(RtspServerBounds, OneAddressTakesEverySessionWhileThereIsRoomAndGivesWayToAnother)
{
    // One host with many connections asks for as many sessions as each
    // may hold, more than the server has, and gets them all; a player from
    // another host still gets in, over TCP and over UDP, while they are new.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    const zdrtsp::RTSPServerOptions defaults;
    std::vector<std::unique_ptr<RawClient>> host;
    int taken = 0;
    const int connections = defaults.maxSessions / defaults.maxSessionsPerConnection + 4;
    for (int c = 0; c < connections; ++c) {
        host.push_back(std::make_unique<RawClient>(fixture.port(), kHost));
        taken += takeSessions(*host.back(), fixture, defaults.maxSessionsPerConnection);
    }
    EXPECT_EQ(taken, defaults.maxSessions);

    RawClient player(fixture.port());
    EXPECT_EQ(setup(player, fixture, false).status, 200) << "a player from another host over TCP";
    EXPECT_EQ(setup(player, fixture, true).status, 200) << "and over UDP";
    EXPECT_EQ(fixture.server()->budget()->sessions(), defaults.maxSessions);
    // The host's sessions go with its connections.
    host.clear();
    ASSERT_EVENTUALLY(takeSessions(*std::make_unique<RawClient>(fixture.port(), kHost), fixture, 1) == 1,
                      5000);
}

struct FullSessionsCase
{
    const char *name;
    bool played;     // the holders' sessions play (else set up only)
    bool inGrace;    // and are within their grace
    int holderShare; // the share of one address
    int udpStatus;   // the newcomer's SETUP over UDP (then PLAY)
    int tcpStatus;   // its SETUP over TCP next
    int gone;        // holders' sessions taken back
};

class RtspFullSessions : public ::testing::TestWithParam<FullSessionsCase>
{
};

TEST_P(RtspFullSessions, ASessionThatPlaysNothingMakesRoomOrTheSetupIsAnswered503)
{
    // Two hosts hold every session of the server, two each; a third asks.
    const FullSessionsCase &c = GetParam();
    ServerSetup bounds;
    bounds.maxSessions = 4;
    bounds.maxSessionsPerPeer = c.holderShare;
    bounds.sessionGraceMs = c.inGrace ? 3600 * 1000 : 0;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();
    struct Held
    {
        std::unique_ptr<RawClient> client;
        QByteArray session;
    };
    std::vector<Held> held;
    for (int host = 2; host <= 3; ++host) {
        for (int i = 0; i < 2; ++i) {
            auto client =
                std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000000u + quint32(host)));
            const Reply set = setup(*client, fixture, i == 0);
            ASSERT_EQ(set.status, 200);
            if (c.played) {
                ASSERT_EQ(ask(*client, "PLAY", url, QByteArray(), set.session()).status, 200);
            }
            held.push_back({std::move(client), set.session()});
        }
    }
    RawClient newcomer(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
    for (const bool udp : {true, false}) {
        const Reply set = setup(newcomer, fixture, udp);
        ASSERT_EQ(set.status, udp ? c.udpStatus : c.tcpStatus) << set.raw.constData();
        if (set.status == 503) {
            EXPECT_EQ(set.headerMismatch("Retry-After: ^[1-9][0-9]*$"), "");
        } else {
            ASSERT_EQ(ask(newcomer, "PLAY", url, QByteArray(), set.session()).status, 200);
        }
    }
    // The sessions taken back go with their connections, each client
    // holding no other.
    int gone = 0;
    for (Held &h : held) {
        const Fate fate = fateOf(*h.client, url, h.session);
        EXPECT_TRUE(fate == Fate::Held || fate == Fate::Closed) << fate;
        gone += fate == Fate::Closed;
    }
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);
}

// Of four sessions held by two addresses, a third's fair share is one and a
// third: it takes one, and then no more (each address would hold as many
// as it, or the one giving way fewer).
const FullSessionsCase kFullSessionsCases[] = {
    {"SetUpAndNeverPlayedPastTheGrace", false, false, 2, 200, 200, 2},
    {"SetUpWithinTheGraceGiveOnlyFairRoom", false, true, 2, 200, 503, 1},
    {"AllPlayAndGiveOnlyFairRoom", true, false, 2, 200, 503, 1},
    {"AllPlayAndOneAddressIsPastItsFixedShare", true, false, 1, 200, 503, 1},
};
INSTANTIATE_TEST_SUITE_P(Holders, RtspFullSessions, ::testing::ValuesIn(kFullSessionsCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Four sessions over TCP, each on a connection of its own, played or only
// set up (past its grace at once); then one more SETUP from `newcomer`.
struct GivingAddressCase
{
    const char *name;
    struct Held
    {
        int host; // 127.0.0.<host>
        bool played;
    };
    std::vector<Held> held;
    int newcomer; // its host
    int gives;    // the host whose session goes
};

class RtspGivingAddress : public ::testing::TestWithParam<GivingAddressCase>
{
};

TEST_P(RtspGivingAddress, AnAddressWithinItsShareGivesASessionThatPlaysNothingOnlyWhenNoneHoldsMore)
{
    const GivingAddressCase &c = GetParam();
    ServerSetup bounds;
    bounds.maxSessions = 4;
    bounds.sessionGraceMs = 0;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();
    struct Held
    {
        int host;
        std::unique_ptr<RawClient> client;
        QByteArray session;
    };
    std::vector<Held> held;
    for (const GivingAddressCase::Held &h : c.held) {
        auto client =
            std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000000u + quint32(h.host)));
        const Reply set = setup(*client, fixture, false);
        ASSERT_EQ(set.status, 200) << held.size();
        if (h.played) {
            ASSERT_EQ(ask(*client, "PLAY", url, QByteArray(), set.session()).status, 200) << held.size();
        }
        held.push_back({h.host, std::move(client), set.session()});
    }
    ASSERT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);

    RawClient newcomer(fixture.port(), QHostAddress(0x7F000000u + quint32(c.newcomer)));
    const Reply set = setup(newcomer, fixture, false);
    ASSERT_EQ(set.status, 200) << set.raw.constData();
    ASSERT_EQ(ask(newcomer, "PLAY", url, QByteArray(), set.session()).status, 200);
    int gone = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        const Fate fate = fateOf(*held[i].client, url, held[i].session);
        gone += fate == Fate::Closed;
        if (held[i].host == c.gives) {
            EXPECT_TRUE(fate == Fate::Held || fate == Fate::Closed) << "session " << i << ": " << fate;
        } else {
            EXPECT_EQ(fate, Fate::Held) << "session " << i << " of 127.0.0." << held[i].host;
        }
    }
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);
}

// With a newcomer counted, four sessions among three addresses make a share
// of one and a third, among four addresses one.
const GivingAddressCase kGivingAddressCases[] = {
    // 127.0.0.2 holds more than its share: it gives, though its sessions
    // play and 127.0.0.3's does not.
    {"AnotherHoldsMore", {{2, true}, {2, true}, {2, true}, {3, false}}, 4, 2},
    // Each holds its share, the newcomer's one included: the session that
    // plays nothing goes, wherever it is.
    {"NoneHoldsMore", {{4, true}, {2, true}, {3, false}, {5, true}}, 4, 3},
};
INSTANTIATE_TEST_SUITE_P(Holders, RtspGivingAddress, ::testing::ValuesIn(kGivingAddressCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Over UDP (else interleaved over TCP).
class RtspReaderTakenBack : public ::testing::TestWithParam<bool>
{
};

TEST_P(RtspReaderTakenBack, SeesItsConnectionEndWithItsLastSession)
{
    // Both sessions of a full server are one host's: a reader's, then one
    // set up after it to a UDP port pair bound and never read. A client of
    // another host comes: a share of the two is its due, and of the host
    // holding both, the session whose client showed life longest ago goes,
    // the reader's. It held no other: its connection ends with it, where
    // the reader would wait for RTP that never comes until it next asked.
    // The log says why.
    const bool udp = GetParam();
    ServerSetup bounds;
    bounds.maxSessions = 2;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    const QHostAddress host(QStringLiteral("127.0.0.2"));
    rtsptest::UdpPair readerPorts;
    std::vector<std::unique_ptr<QUdpSocket>> bound; // the other's
    RawClient reader(fixture.port(), host);
    if (udp) {
        ASSERT_TRUE(readerPorts.bind(host));
    }
    const Reply set = reader.request("SETUP", url + "/0",
                                     udp ? readerPorts.transport()
                                         : QByteArray("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_EQ(set.status, 200);
    ASSERT_EQ(ask(reader, "PLAY", url, QByteArray(), set.session()).status, 200);
    if (udp) {
        readerPorts.setServer(rtsptest::serverRtpPort(set));
        ASSERT_TRUE(kestrow_test::waitFor([&] { return !readerPorts.rtp.isEmpty(); }, 10000))
            << "it receives nothing" << readerPorts.note();
    } else {
        ASSERT_TRUE(reader.readFrames(1, 10000)) << "it receives nothing";
    }
    // The other's client shows life later, however fast this goes (two
    // sessions whose clients showed it in the same millisecond are alike).
    const qint64 played = zdrtsp::monotonicMs();
    ASSERT_EVENTUALLY(zdrtsp::monotonicMs() > played, 1000);
    RawClient other(fixture.port(), host);
    const Reply otherSet = other.request("SETUP", url + "/0", boundPortsTransport(host, bound));
    ASSERT_EQ(otherSet.status, 200);
    ASSERT_EQ(ask(other, "PLAY", url, QByteArray(), otherSet.session()).status, 200);
    ASSERT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);

    const quint16 readerPort = reader.socket().localPort();
    QtLogCapture log(QtWarningMsg, false, nullptr);
    RawClient newcomer(fixture.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_EQ(play(newcomer, fixture).status, 200);
    EXPECT_TRUE(reader.waitClosed(10000)) << "the reader's connection stays, without a session";
    EXPECT_EQ(fateOf(other, url, otherSet.session()), Fate::Held);
    EXPECT_TRUE(newcomer.readFrames(1, 10000)) << "the newcomer plays nothing";
    const QString why = QStringLiteral("RTSP connection 127.0.0.2:%1: session %2 closed to make room for "
                                       "another client (its address held more than its share of the "
                                       "server's sessions); closing the connection, which holds no other "
                                       "session")
                            .arg(readerPort)
                            .arg(QString::fromLatin1(set.session()));
    EXPECT_EQ(log.messages().filter(why).size(), 1) << log.messages().join('\n').toStdString();
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 2, 10000);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspReaderTakenBack, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Udp" : "Tcp"); });

TEST(RtspReaderTakenBack, APlayWaitingForItsFirstPacketIsAnsweredBeforeTheEnd)
{
    // While the stream flows a PLAY is answered once its session's first
    // packet goes, a key frame's, or after 5 s; here a key frame comes
    // every 10 s. Right behind one a client plays, and waits. Its session
    // is taken back meanwhile (of the full server's sessions two are its
    // host's, the other younger): the client is answered 454, then its
    // connection ends.
    ServerSetup bounds;
    bounds.maxSessions = 3;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 250, 500);
    const QByteArray url = fixture.url().toLatin1();
    // A reader of a third host has a key frame: the next is 10 s away.
    RawClient reader(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
    const Reply readerSet = setup(reader, fixture, false);
    ASSERT_EQ(readerSet.status, 200);
    reader.sendRequest("PLAY", url, QByteArray(), readerSet.session());
    ASSERT_EQ(reader.read(15000).status, 200);
    ASSERT_TRUE(reader.readFrames(1, 15000));
    const QHostAddress host(QStringLiteral("127.0.0.2"));
    const auto playing = [&] {
        return fixture.server()->budget()->sessions(zdrtsp::ServerBudget::SessionState::Playing);
    };
    RawClient waiting(fixture.port(), host);
    const Reply set = setup(waiting, fixture, false);
    ASSERT_EQ(set.status, 200);
    waiting.sendRequest("PLAY", url, QByteArray(), set.session());
    ASSERT_EVENTUALLY_EQ(playing(), 2, 10000);
    // The other's client shows life later, however fast this goes.
    const qint64 played = zdrtsp::monotonicMs();
    ASSERT_EVENTUALLY(zdrtsp::monotonicMs() > played, 1000);
    std::vector<std::unique_ptr<QUdpSocket>> bound;
    RawClient other(fixture.port(), host);
    const Reply otherSet = other.request("SETUP", url + "/0", boundPortsTransport(host, bound));
    ASSERT_EQ(otherSet.status, 200);
    other.sendRequest("PLAY", url, QByteArray(), otherSet.session());
    ASSERT_EVENTUALLY_EQ(playing(), 3, 10000);

    RawClient newcomer(fixture.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_EQ(setup(newcomer, fixture, false).status, 200);
    EXPECT_EQ(waiting.read(10000).status, 454);
    EXPECT_TRUE(waiting.waitClosed(10000)) << "the connection stays, without a session";
    EXPECT_EQ(other.read(10000).status, 200);
    EXPECT_EQ(fateOf(other, url, otherSet.session()), Fate::Held);
}

// Over UDP (else interleaved over TCP).
class RtspSessionsTakenOneByOne : public ::testing::TestWithParam<bool>
{
};

TEST_P(RtspSessionsTakenOneByOne, TheConnectionKeepsTheOthersAndGoesWithItsLast)
{
    // One connection holds both sessions of a full server, set up and not
    // played (past their grace at once). A client of another host takes
    // one: the connection keeps the other and goes on, the client told 454
    // for the one taken. A client of a third host takes the other: the
    // connection goes with it.
    const bool udp = GetParam();
    ServerSetup bounds;
    bounds.maxSessions = 2;
    bounds.sessionGraceMs = 0;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture, 40, 2, 500);
    const QByteArray url = fixture.url().toLatin1();
    RawClient holder(fixture.port(), QHostAddress(QStringLiteral("127.0.0.2")));
    std::vector<QByteArray> sessions;
    for (const QByteArray ports : {"50000-50001", "50002-50003"}) {
        // Over TCP the server picks a pair of channels for each.
        const Reply set = holder.request("SETUP", url + "/0",
                                         udp ? "Transport: RTP/AVP;unicast;client_port=" + ports + "\r\n"
                                             : QByteArray("Transport: RTP/AVP/TCP;unicast\r\n"));
        ASSERT_EQ(set.status, 200);
        sessions.push_back(set.session());
    }
    ASSERT_EQ(fixture.server()->budget()->sessions(), bounds.maxSessions);

    QtLogCapture log(QtWarningMsg, false, nullptr);
    RawClient first(fixture.port(), QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_EQ(play(first, fixture).status, 200);
    std::vector<Fate> fates;
    for (const QByteArray &session : sessions) {
        fates.push_back(fateOf(holder, url, session));
    }
    ASSERT_EQ(std::count(fates.begin(), fates.end(), Fate::TakenBack), 1) << fates[0] << ", " << fates[1];
    ASSERT_EQ(std::count(fates.begin(), fates.end(), Fate::Held), 1) << fates[0] << ", " << fates[1];
    const QByteArray left = sessions[fates[0] == Fate::Held ? 0 : 1];
    const QString why =
        QStringLiteral("session %1 closed to make room for another client (it played nothing)")
            .arg(QString::fromLatin1(sessions[fates[0] == Fate::Held ? 1 : 0]));
    const QStringList said = log.messages().filter(why);
    ASSERT_EQ(said.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_FALSE(said[0].contains(QStringLiteral("closing the connection"))) << said[0].toStdString();

    RawClient second(fixture.port(), QHostAddress(QStringLiteral("127.0.0.4")));
    ASSERT_EQ(play(second, fixture).status, 200);
    EXPECT_EQ(fateOf(holder, url, left), Fate::Closed);
    EXPECT_EQ(fateOf(first, url, QByteArray()), Fate::Held);
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 2, 10000);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspSessionsTakenOneByOne, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Udp" : "Tcp"); });

TEST(RtspServerBounds, ClientsThatPlayAndNeverReadShareOneBudgetOfWaitingBytes)
{
    ServerSetup bounds;
    bounds.maxUnsentBytes = 1024 * 1024;
    bounds.unsentShare = 64 * 1024;
    ServerFixture fixture(bounds);
    ASSERT_TRUE(fixture.start());
    constexpr int Clients = 16;
    const qint64 memory = kestrow_test::residentBytes();
    std::vector<std::unique_ptr<RawClient>> unread;
    for (int i = 0; i < Clients; ++i) {
        unread.push_back(std::make_unique<RawClient>(fixture.port(), QHostAddress(0x7F000100u + quint32(i))));
        RawClient &c = *unread.back();
        const Reply reply = setup(c, fixture, false);
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(ask(c, "PLAY", fixture.url().toLatin1(), QByteArray(), reply.session()).status, 200);
        // From now on the client takes no more than this (the system's
        // buffers fill behind it).
        c.socket().setReadBufferSize(4096);
    }
    RawClient reader(fixture.port());
    const Reply readerSetup = setup(reader, fixture, false);
    ASSERT_EQ(ask(reader, "PLAY", fixture.url().toLatin1(), QByteArray(), readerSetup.session()).status,
              200);

    // Some 40 MB of frames, more than the system's buffers and each
    // client's own bound hold; the reader takes every frame. Each frame
    // (28 packets at least) goes once the reader has the one before: a
    // reader the test holds up on a busy machine would otherwise fall
    // behind by more than its share, and lose what it has not taken, as
    // the server means it to.
    int frames = 0;
    for (int burst = 0; burst < 25; ++burst) {
        for (int i = 0; i < 40; ++i, ++frames) {
            fixture.generator()->writePacket(i == 0 ? rtsptest::au::key(40000) : rtsptest::au::delta(40000),
                                             quint32(frames) * 3600, i == 0);
            ASSERT_TRUE(reader.readFrames(28 * (i + 1), 20000)) << "burst " << burst << ", frame " << i;
        }
        reader.frames.clear();
    }
    const qint64 waiting = fixture.server()->budget()->unsent();
    EXPECT_LE(waiting, bounds.maxUnsentBytes + Clients * (bounds.unsentShare + 64 * 1024));
    if (kestrow_test::residentBytesFollowTheProgram) {
        EXPECT_LT(kestrow_test::residentBytes() - memory, 32 * MiB)
            << "each client that reads nothing held up to its own bound";
    }
}

} // namespace
