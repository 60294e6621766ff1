// The goodbye (RTCP BYE) a session's client is sent as the session ends,
// every way it ends: TEARDOWN, taken back to make room (playing, or paused),
// the client closing or resetting its connection, its keep-alive lapsing,
// the server stopping or deleted as it runs. Over UDP it goes to the client's RTCP port, over TCP
// on the session's RTCP channel while the connection still writes. Exactly
// one for a session that was sent RTP, none for one that was not (RFC 3550
// 6.3.7); each one compound packet as a receiver checks it (RFC 3550 A.2):
// a sender report, the CNAME, the BYE last, all for the SSRC of the
// session's RTP, with the reason the session ended. A session that goes on
// beside it hears nothing of it.
#include "rtsp_fixture.h"

#include "qt_wait.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using rtsptest::RawClient;
using rtsptest::Reply;
using rtsptest::ServerFixture;
using rtsptest::ServerSetup;

constexpr int RtcpSenderReport = 200;
constexpr int RtcpSourceDescription = 202;
constexpr int RtcpBye = 203;
constexpr int SdesCname = 1;
// How long a busy machine may take to end a session and close its sockets.
constexpr int EndWithinMs = 20000;

const QByteArray TornDown = "session torn down";
const QByteArray TakenBack = "session taken back to make room for another client";
const QByteArray ConnectionClosed = "connection closed";

quint32 be32(const QByteArray &b, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

// One goodbye as a receiver reads it.
struct Goodbye
{
    QString fault; // empty when it is well formed
    quint32 ssrc = 0;
    quint32 rtpTimestamp = 0;
    quint32 packets = 0;
    QByteArray cname;
    QByteArray reason;
};

Goodbye readGoodbye(const QByteArray &c)
{
    Goodbye g;
    struct Packet
    {
        int count;
        int type;
        QByteArray body; // after the 4-byte header
    };
    std::vector<Packet> packets;
    int at = 0;
    while (at + 4 <= c.size()) {
        const uchar *p = reinterpret_cast<const uchar *>(c.constData()) + at;
        const int bytes = (qFromBigEndian<quint16>(p + 2) + 1) * 4;
        if ((p[0] >> 6) != 2 || (p[0] & 0x20) || at + bytes > c.size()) {
            g.fault = QStringLiteral("packet %1: version, padding or length wrong").arg(packets.size());
            return g;
        }
        packets.push_back({p[0] & 0x1F, p[1], c.mid(at + 4, bytes - 4)});
        at += bytes;
    }
    if (at != c.size() || packets.size() != 3) {
        g.fault = QStringLiteral("%1 packets in %2 bytes, %3 left over")
                      .arg(packets.size())
                      .arg(c.size())
                      .arg(c.size() - at);
        return g;
    }
    const Packet &sr = packets[0];
    const Packet &sdes = packets[1];
    const Packet &bye = packets[2];
    if (sr.type != RtcpSenderReport || sr.count != 0 || sr.body.size() != 24) {
        g.fault = QStringLiteral("no sender report without report blocks first");
        return g;
    }
    g.ssrc = be32(sr.body, 0);
    g.rtpTimestamp = be32(sr.body, 12);
    g.packets = be32(sr.body, 16);
    // The SDES chunk: SSRC, CNAME item, the item list's end, zeros to a
    // 32-bit end.
    if (sdes.type != RtcpSourceDescription || sdes.count != 1 || sdes.body.size() < 8 ||
        be32(sdes.body, 0) != g.ssrc || sdes.body[4] != SdesCname) {
        g.fault = QStringLiteral("no SDES with the CNAME of the SSRC second");
        return g;
    }
    const int cnameBytes = uchar(sdes.body[5]);
    g.cname = sdes.body.mid(6, cnameBytes);
    const QByteArray end = sdes.body.mid(6 + cnameBytes);
    if (g.cname.size() != cnameBytes || end.isEmpty() || end.size() > 4 || end.count('\0') != end.size()) {
        g.fault = QStringLiteral("the SDES item list does not end with 1 to 4 null octets");
        return g;
    }
    // The BYE: SSRC, the reason's length and text, zeros to a 32-bit end.
    if (bye.type != RtcpBye || bye.count != 1 || bye.body.size() < 4 || be32(bye.body, 0) != g.ssrc) {
        g.fault = QStringLiteral("no BYE for the SSRC last");
        return g;
    }
    if (bye.body.size() > 4) {
        const int reasonBytes = uchar(bye.body[4]);
        g.reason = bye.body.mid(5, reasonBytes);
        const QByteArray pad = bye.body.mid(5 + reasonBytes);
        if (g.reason.size() != reasonBytes || pad.size() > 3 || pad.count('\0') != pad.size()) {
            g.fault = QStringLiteral("the BYE's reason is not padded to a 32-bit end with null octets");
        }
    }
    return g;
}

// A client's UDP port pair, RTP on the even port, as plain sockets. The
// RTCP one is connected to the server's RTCP port once it is known: it
// takes only what that port sends, and once the server closes that port a
// datagram sent there is answered "port unreachable", after which all the
// server ever sent from it is in the socket's queue (loopback keeps order).
class ClientPorts
{
public:
    ~ClientPorts()
    {
        for (int fd : m_fd) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool bind()
    {
        for (int tries = 0; tries < 64; ++tries) {
            for (int &fd : m_fd) {
                if (fd >= 0) {
                    ::close(fd);
                }
                fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            }
            if (bindTo(m_fd[0], 0) && port(0) % 2 == 0 && bindTo(m_fd[1], quint16(port(0) + 1))) {
                const int bytes = 1 << 20; // the whole run's RTP, as far as the system allows
                ::setsockopt(m_fd[0], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
                return true;
            }
        }
        return false;
    }
    QByteArray transport() const
    {
        return "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(port(0)) + '-' +
               QByteArray::number(port(1)) + "\r\n";
    }
    // The server's pair of the SETUP answer: the RTCP port is connected to
    // its RTCP port (the system then reports it closed) and reads what came
    // from it; the RTP port reads what came from either.
    bool setServer(quint16 serverRtp, quint16 serverRtcp)
    {
        m_server[0] = serverRtp;
        m_server[1] = serverRtcp;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(serverRtcp);
        return ::connect(m_fd[1], reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    // Reads what came to the RTP port; true once any RTP came, within
    // timeoutMs.
    bool waitRtp(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            readRtp();
            if (rtpPackets > 0 || timer.elapsed() >= timeoutMs) {
                return rtpPackets > 0;
            }
            pollfd p{m_fd[0], POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    // Every new RTP packet within timeoutMs.
    bool waitMoreRtp(int timeoutMs)
    {
        const int before = rtpPackets;
        QElapsedTimer timer;
        timer.start();
        while (rtpPackets == before && timer.elapsed() < timeoutMs) {
            pollfd p{m_fd[0], POLLIN, 0};
            ::poll(&p, 1, 20);
            readRtp();
        }
        return rtpPackets > before;
    }
    // Waits until the server's RTCP port is closed, probing it; false when
    // it is still open after timeoutMs. What came to the RTCP port is in
    // rtcp.
    bool waitServerRtcpClosed(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        while (!closed && timer.elapsed() < timeoutMs) {
            ::send(m_fd[1], "?", 1, MSG_NOSIGNAL);
            pollfd p{m_fd[1], POLLIN, 0};
            ::poll(&p, 1, 20);
            closed = readRtcp();
        }
        readRtcp();
        readRtp();
        return closed;
    }
    // Reads the RTCP port; whether the system reported the server's port
    // closed. What came before the port was connected was queued from
    // anyone: only the server's RTCP port counts.
    bool readRtcp()
    {
        bool refused = false;
        char buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd[1], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
            if (n >= 0 && !fromServer(from, 1)) {
                ++strays;
            } else if (n >= 0) {
                rtcp.push_back(QByteArray(buffer, int(n)));
            } else if (errno == ECONNREFUSED) {
                refused = true; // the report comes before what is queued
            } else {
                return refused;
            }
        }
    }

    int rtpPackets = 0;
    int notRtp = 0; // datagrams from the server on the RTP port that are not this stream's RTP
    // Datagrams from elsewhere than the server's pair (another run's stream
    // to a port this test holds now), set aside.
    int strays = 0;
    quint32 rtpSsrc = 0;
    quint32 lastRtpTimestamp = 0;
    std::vector<QByteArray> rtcp;

private:
    // From the server's RTP (0) or RTCP (1) port.
    bool fromServer(const sockaddr_in &from, int which) const
    {
        return (ntohl(from.sin_addr.s_addr) >> 24) == 127 && m_server[which] != 0 &&
               ntohs(from.sin_port) == m_server[which];
    }
    static bool bindTo(int fd, quint16 port)
    {
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        here.sin_port = htons(port);
        return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&here), sizeof here) == 0;
    }
    quint16 port(int i) const
    {
        sockaddr_in here{};
        socklen_t size = sizeof here;
        return ::getsockname(m_fd[i], reinterpret_cast<sockaddr *>(&here), &size) == 0 ? ntohs(here.sin_port)
                                                                                       : 0;
    }
    void readRtp()
    {
        char buffer[2048];
        ssize_t n;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        while ((n = ::recvfrom(m_fd[0], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                               &fromSize)) >= 0 ||
               errno == ECONNREFUSED) {
            fromSize = sizeof from;
            if (n >= 0 && !fromServer(from, 0) && !fromServer(from, 1)) {
                ++strays;
                continue;
            }
            if (n < 12 || (uchar(buffer[0]) >> 6) != 2 || (uchar(buffer[1]) & 0x7F) != 98) {
                notRtp += n >= 0 ? 1 : 0;
                continue;
            }
            const QByteArray packet(buffer, int(n));
            const quint32 ssrc = be32(packet, 8);
            notRtp += rtpPackets > 0 && ssrc != rtpSsrc ? 1 : 0;
            rtpSsrc = ssrc;
            lastRtpTimestamp = be32(packet, 4);
            ++rtpPackets;
        }
    }

    int m_fd[2] = {-1, -1};
    quint16 m_server[2] = {0, 0}; // RTP, RTCP
};

enum class End
{
    Teardown,
    TakenBack,       // playing, by another reader of its host that played later
    TakenBackPaused, // paused past its grace, beside a session that plays
    ClientCloses,
    ClientResets,
    KeepAliveLapses,
    ServerStops,
    ServerDeleted, // as it runs, as its link does when it goes
};

struct Way
{
    const char *name;
    bool udp;
    End end;
    bool played;       // the session was played (sent RTP) before it ended
    QByteArray reason; // of its goodbye; empty: none is sent
};

void PrintTo(const Way &w, std::ostream *os)
{
    *os << w.name;
}

class RtspGoodbye : public testing::TestWithParam<Way>
{
};

// RTP sent to an interleaved client so far: the SSRC and timestamp of the
// last RTP packet on `channel`, and how many came.
struct InterleavedRtp
{
    int packets = 0;
    quint32 ssrc = 0;
    quint32 lastTimestamp = 0;
};

InterleavedRtp interleavedRtp(const RawClient &client, int channel, size_t upTo)
{
    InterleavedRtp r;
    for (size_t i = 0; i < upTo && i < client.frames.size(); ++i) {
        const auto &[c, packet] = client.frames[i];
        if (c == channel && packet.size() >= 12) {
            ++r.packets;
            r.ssrc = be32(packet, 8);
            r.lastTimestamp = be32(packet, 4);
        }
    }
    return r;
}

TEST_P(RtspGoodbye, ExactlyOneWellFormedGoodbyeForTheSessionsSsrcGoesToItsRtcpPortOrChannel)
{
    const Way &way = GetParam();
    const bool takenBack = way.end == End::TakenBack || way.end == End::TakenBackPaused;
    ServerSetup setup;
    if (takenBack) {
        // Two sessions, of one host: a newcomer of another host is due one.
        setup.maxSessions = 2;
        setup.sessionGraceMs = 0;
    }
    if (way.end == End::KeepAliveLapses) {
        setup.sessionTimeout = 1500;
        setup.aliveCheckInterval = 100;
    }
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    rtsptest::Feeder feeder(fixture);
    const QByteArray url = fixture.url().toLatin1();

    ClientPorts ports;
    if (way.udp) {
        ASSERT_TRUE(ports.bind());
    }
    RawClient client(fixture.port());
    const Reply set = rtsptest::ask(
        client, "SETUP", url + "/0",
        way.udp ? ports.transport() : QByteArray("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_EQ(set.status, 200) << set.raw.constData();
    const QByteArray session = set.session();
    if (way.udp) {
        const QRegularExpressionMatch serverPorts = QRegularExpression("server_port=([0-9]+)-([0-9]+)")
                                                        .match(QString::fromLatin1(set.header("Transport")));
        ASSERT_TRUE(serverPorts.hasMatch());
        ASSERT_TRUE(ports.setServer(quint16(serverPorts.captured(1).toUInt()),
                                    quint16(serverPorts.captured(2).toUInt())));
    }
    if (way.played) {
        ASSERT_EQ(rtsptest::ask(client, "PLAY", url, QByteArray(), session).status, 200);
        if (way.udp) {
            ASSERT_TRUE(ports.waitRtp(EndWithinMs))
                << "no RTP came (" << ports.strays << " datagrams from elsewhere)";
        } else {
            ASSERT_TRUE(client.readFrames(1, EndWithinMs)) << "no RTP came";
        }
        if (way.end == End::TakenBackPaused) {
            ASSERT_EQ(rtsptest::ask(client, "PAUSE", url, QByteArray(), session).status, 200);
        }
    }

    // Beside it, a session that goes on: another reader of its host (over
    // UDP, a connection of its own), or for a session paused over TCP a
    // second one on its connection, on channels 2-3 (so that the
    // connection stays, and only the goodbye tells the client).
    ClientPorts besidePorts;
    std::unique_ptr<RawClient> beside;
    RawClient *besideClient = nullptr;
    QByteArray besideSession;
    std::unique_ptr<RawClient> newcomer;
    if (takenBack) {
        if (way.udp) {
            ASSERT_TRUE(besidePorts.bind());
            beside = std::make_unique<RawClient>(fixture.port());
            besideClient = beside.get();
        } else {
            besideClient = &client;
        }
        const Reply other =
            rtsptest::ask(*besideClient, "SETUP", url + "/0",
                          way.udp ? besidePorts.transport()
                                  : QByteArray("Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"));
        ASSERT_EQ(other.status, 200) << other.raw.constData();
        besideSession = other.session();
        if (way.udp) {
            const QRegularExpressionMatch serverPorts =
                QRegularExpression("server_port=([0-9]+)-([0-9]+)")
                    .match(QString::fromLatin1(other.header("Transport")));
            ASSERT_TRUE(serverPorts.hasMatch());
            ASSERT_TRUE(besidePorts.setServer(quint16(serverPorts.captured(1).toUInt()),
                                              quint16(serverPorts.captured(2).toUInt())));
        }
        ASSERT_EQ(rtsptest::ask(*besideClient, "PLAY", url, QByteArray(), besideSession).status, 200);
        if (way.udp) {
            ASSERT_TRUE(besidePorts.waitRtp(EndWithinMs))
                << "no RTP came beside it (" << besidePorts.strays << " datagrams from elsewhere)";
        }
        ASSERT_EQ(fixture.server()->budget()->sessions(), 2);
    }

    const size_t framesBefore = client.frames.size();
    switch (way.end) {
    case End::Teardown:
        ASSERT_EQ(rtsptest::ask(client, "TEARDOWN", url, QByteArray(), session).status, 200);
        // Twice: the second finds no session, and ends none.
        EXPECT_EQ(rtsptest::ask(client, "TEARDOWN", url, QByteArray(), session).status, 454);
        break;
    case End::TakenBack:
    case End::TakenBackPaused: {
        newcomer = std::make_unique<RawClient>(fixture.port(), QHostAddress(QStringLiteral("127.0.0.2")));
        const Reply taken = rtsptest::ask(*newcomer, "SETUP", url + "/0",
                                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        ASSERT_EQ(taken.status, 200) << taken.raw.constData();
        break;
    }
    case End::ClientCloses:
        client.socket().disconnectFromHost();
        break;
    case End::ClientResets: {
        const linger reset{1, 0};
        ::setsockopt(int(client.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        client.socket().abort();
        break;
    }
    case End::KeepAliveLapses:
        // A last keep-alive, answered with the short limit, then nothing.
        ASSERT_EQ(rtsptest::ask(client, "GET_PARAMETER", url, QByteArray(), session).status, 200);
        break;
    case End::ServerStops:
        fixture.stop();
        fixture.server()->stop(); // twice
        break;
    case End::ServerDeleted:
        fixture.deleteServer();
        break;
    }

    // What the client was sent: all of it, once the session's sockets are
    // gone (UDP), or up to a point that comes after the goodbye (TCP).
    std::vector<QByteArray> goodbyes;
    InterleavedRtp rtp;
    if (way.udp) {
        ASSERT_TRUE(ports.waitServerRtcpClosed(EndWithinMs)) << "the session's RTCP port is still open";
        goodbyes = ports.rtcp;
        EXPECT_EQ(ports.notRtp, 0) << "RTCP, or another stream, on the RTP port (" << ports.strays
                                   << " datagrams from elsewhere)";
    } else {
        if (way.end == End::ServerStops || way.end == End::ServerDeleted) {
            ASSERT_TRUE(client.readUntilClosed(EndWithinMs)) << "the connection is still open";
        } else if (way.end == End::TakenBackPaused) {
            // The goodbye, posted to the connection's thread, may follow the
            // newcomer's answer: the client waits for it (or its time
            // limit), then asks, so that what else came before the answer
            // is read too.
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < EndWithinMs &&
                   std::none_of(client.frames.begin() + long(framesBefore), client.frames.end(),
                                [](const auto &f) { return f.first == 1; })) {
                client.readFrames(int(client.frames.size()) + 1, 100);
            }
            EXPECT_EQ(rtsptest::ask(client, "OPTIONS", url).status, 200);
        } else {
            EXPECT_EQ(rtsptest::ask(client, "OPTIONS", url).status, 200);
        }
        size_t byeAt = client.frames.size();
        for (size_t i = 0; i < client.frames.size(); ++i) {
            const auto &[channel, packet] = client.frames[i];
            EXPECT_TRUE(channel == 0 || channel == 1 || (takenBack && (channel == 2 || channel == 3)))
                << "a frame on channel " << channel;
            if (channel == 1) {
                goodbyes.push_back(packet);
                byeAt = std::min(byeAt, i);
            }
        }
        // Nothing of the stream after its goodbye.
        for (size_t i = byeAt; i < client.frames.size(); ++i) {
            EXPECT_NE(client.frames[i].first, 0) << "RTP after the goodbye, frame " << i;
        }
        rtp = interleavedRtp(client, 0, byeAt);
    }

    if (way.reason.isEmpty()) {
        EXPECT_TRUE(goodbyes.empty()) << "a goodbye for a session that was sent no RTP (" << ports.strays
                                      << " datagrams from elsewhere)";
    } else {
        ASSERT_EQ(goodbyes.size(), 1u)
            << "goodbyes: " << goodbyes.size() << " (" << ports.strays << " datagrams from elsewhere)";
        const Goodbye g = readGoodbye(goodbyes.front());
        ASSERT_TRUE(g.fault.isEmpty())
            << g.fault.toStdString() << ": " << goodbyes.front().toHex(' ').constData();
        const quint32 ssrc = way.udp ? ports.rtpSsrc : rtp.ssrc;
        const int packets = way.udp ? ports.rtpPackets : rtp.packets;
        const quint32 lastTimestamp = way.udp ? ports.lastRtpTimestamp : rtp.lastTimestamp;
        EXPECT_EQ(g.ssrc, ssrc) << "not the SSRC of the session's RTP";
        EXPECT_EQ(g.reason, way.reason);
        EXPECT_EQ(g.cname.size(), 16) << g.cname.constData();
        // Sent at least what came; the stream's clock no earlier than the
        // last packet that came.
        EXPECT_GE(g.packets, quint32(packets));
        EXPECT_GE(qint32(g.rtpTimestamp - lastTimestamp), 0);
    }

    if (takenBack) {
        // The session beside it goes on, and hears nothing of it.
        EXPECT_EQ(rtsptest::ask(*besideClient, "GET_PARAMETER", url, QByteArray(), besideSession).status,
                  200);
        if (way.udp) {
            EXPECT_TRUE(besidePorts.waitMoreRtp(EndWithinMs))
                << "the reader beside it is sent nothing more (" << besidePorts.strays
                << " datagrams from elsewhere)";
            besidePorts.readRtcp();
            EXPECT_TRUE(besidePorts.rtcp.empty()) << "the reader beside it was sent RTCP ("
                                                  << besidePorts.strays << " datagrams from elsewhere)";
        } else {
            const size_t before = client.frames.size();
            ASSERT_TRUE(client.readFrames(int(before) + 1, EndWithinMs));
            EXPECT_EQ(client.frames[before].first, 2) << "RTP for the session beside it";
            for (const auto &[channel, packet] : client.frames) {
                EXPECT_NE(channel, 3) << "RTCP for the session beside it";
            }
        }
    }
}

const Way kWays[] = {
    {"UdpTeardown", true, End::Teardown, true, TornDown},
    {"UdpTeardownNeverPlayed", true, End::Teardown, false, {}},
    {"UdpTakenBack", true, End::TakenBack, true, TakenBack},
    {"UdpTakenBackPaused", true, End::TakenBackPaused, true, TakenBack},
    {"UdpTakenBackNeverPlayed", true, End::TakenBackPaused, false, {}},
    {"UdpClientClosesItsConnection", true, End::ClientCloses, true, ConnectionClosed},
    {"UdpClientResetsItsConnection", true, End::ClientResets, true, ConnectionClosed},
    {"UdpKeepAliveLapses", true, End::KeepAliveLapses, true, ConnectionClosed},
    {"UdpServerStops", true, End::ServerStops, true, ConnectionClosed},
    {"UdpServerDeleted", true, End::ServerDeleted, true, ConnectionClosed},
    {"TcpTeardown", false, End::Teardown, true, TornDown},
    {"TcpTeardownNeverPlayed", false, End::Teardown, false, {}},
    {"TcpTakenBackPausedBesideAnotherSession", false, End::TakenBackPaused, true, TakenBack},
    {"TcpServerStops", false, End::ServerStops, true, ConnectionClosed},
    {"TcpServerDeleted", false, End::ServerDeleted, true, ConnectionClosed},
};

INSTANTIATE_TEST_SUITE_P(Ways, RtspGoodbye, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
