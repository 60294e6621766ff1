// The server's life: listening, accepting into other threads, keep-alive,
// stopping with clients, and RTP reaching an interleaved client.
#include "rtsp_fixture.h"

#include "qt_wait.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "listen_queue.h"
#include "qt_log_capture.h"

#include <QElapsedTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using rtsptest::RawClient;
using rtsptest::Reply;
using rtsptest::ServerFixture;
using rtsptest::ServerSetup;

// SETUP (interleaved) and PLAY on the served URL; the session id.
QByteArray play(RawClient &client, const ServerFixture &fixture)
{
    const QByteArray url = fixture.url().toLatin1();
    const Reply setup =
        client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    EXPECT_EQ(setup.status, 200);
    EXPECT_EQ(client.request("PLAY", url, QByteArray(), setup.session()).status, 200);
    return setup.session();
}

TEST(RtspServer, APortInUseIsReportedWithTheSystemText)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    ServerSetup setup;
    setup.port = holder.serverPort();
    ServerFixture fixture(setup);
    QSignalSpy started(fixture.server(), &zdrtsp::IRTSPServer::started);
    EXPECT_FALSE(fixture.start());
    EXPECT_EQ(fixture.lastErrorCode(), -2020);
    EXPECT_EQ(fixture.lastError(), "The bound address is already in use");
    EXPECT_TRUE(started.isEmpty());

    holder.close();
    EXPECT_TRUE(fixture.start()) << "may be started again";
}

TEST(RtspServer, StartingTwiceStartsOnce)
{
    ServerFixture fixture;
    QSignalSpy started(fixture.server(), &zdrtsp::IRTSPServer::started);
    fixture.server()->start();
    fixture.server()->start();
    QSignalSpy errors(fixture.server(), &zdrtsp::IRTSPServer::errorOccurred);
    // The server thread may have started before the wait begins.
    ASSERT_EVENTUALLY(!started.isEmpty(), 5000);
    // A call queued behind both starts: once it ran, both had.
    fixture.connectionCount();
    QCoreApplication::processEvents();
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST(RtspServer, AClientHasTheSessionTimeoutForItsFirstRequest)
{
    // Ten alive checks pass before the first request: the client is served.
    ServerSetup setup;
    setup.aliveCheckInterval = 50;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    RawClient late(fixture.port());
    ASSERT_TRUE(late.isConnected());
    QTest::qWait(10 * setup.aliveCheckInterval); // the client's own delay, not a wait for the server
    EXPECT_TRUE(late.isConnected());
    EXPECT_EQ(late.request("OPTIONS", "*").status, 200);
    EXPECT_EQ(late.request("DESCRIBE", fixture.url().toLatin1()).status, 200);
    EXPECT_TRUE(late.isConnected());
}

TEST(RtspServer, ASilentClientIsClosedOnceTheSessionTimeoutLapses)
{
    ServerSetup setup;
    setup.aliveCheckInterval = 50;
    setup.sessionTimeout = 1000;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    QElapsedTimer silence;
    silence.start();
    RawClient client(fixture.port());
    EXPECT_TRUE(client.waitClosed(10000));
    EXPECT_GE(silence.elapsed(), setup.sessionTimeout);
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 3000);
}

TEST(RtspServer, AFirstRequestSentBeforeTheConnectionStartsIsAnswered)
{
    // The pool thread is busy while the client's request arrives; the
    // connection starts only afterwards.
    QSemaphore release;
    ServerSetup setup;
    setup.onNewSession = [&release](zdrtsp::IRTSPSession *session) {
        QMetaObject::invokeMethod(
            session, [&release] { release.acquire(); }, Qt::QueuedConnection);
    };
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    client.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(client.socket().waitForBytesWritten(1000) || client.socket().bytesToWrite() == 0);
    release.release();
    const Reply reply = client.read();
    EXPECT_EQ(reply.status, 200);
}

TEST(RtspServer, TwoHundredPlayersConnectingAtOnceAreAllAccepted)
{
    // The server's thread is busy while 200 players connect: the system
    // holds them in the listen queue until the server takes them. A queue
    // of Qt's 50 left the rest with their handshake dropped.
    constexpr int Clients = 200;
    ServerSetup setup;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    listenqueue::Storm storm;
    ASSERT_TRUE(storm.holdBusy(fixture.server(), 5000));
    ASSERT_TRUE(storm.connect(fixture.port(), Clients)) << std::strerror(errno);
    // Each handshake completes while the server is still busy.
    ASSERT_EVENTUALLY(storm.completed() == Clients, 5000) << ": " << storm.completed() << " of " << Clients;

    // Once free, the server takes every one of them.
    storm.release();
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), Clients, 10000);
}

// The session timeouts of these tests are long enough that a thread of the
// test or of the server held up for a second on a busy machine does not
// stand for a client that fell silent.
constexpr int SessionTimeoutMs = 3000;

TEST(RtspServer, APlayingClientWithoutKeepAliveIsClosedAfterTheSessionTimeout)
{
    ServerSetup setup;
    setup.sessionTimeout = SessionTimeoutMs;
    setup.aliveCheckInterval = 100;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());

    RawClient quiet(fixture.port());
    RawClient chatty(fixture.port());
    ASSERT_EQ(quiet.request("OPTIONS", "*").status, 200);
    ASSERT_EQ(chatty.request("OPTIONS", "*").status, 200);
    play(quiet, fixture);
    const QByteArray session = play(chatty, fixture);
    EXPECT_TRUE(chatty.request("GET_PARAMETER", fixture.url().toLatin1(), QByteArray(), session)
                    .header("Session")
                    .endsWith(";timeout=3"));

    // The chatty client keeps alive every 300 ms for three timeouts; the
    // quiet one is closed within one.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3 * SessionTimeoutMs) {
        ASSERT_EQ(chatty.request("GET_PARAMETER", fixture.url().toLatin1(), QByteArray(), session).status,
                  200);
        QTest::qWait(300);
    }
    EXPECT_EQ(quiet.socket().state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(chatty.isConnected());
    EXPECT_EQ(fixture.connectionCount(), 1);
}

TEST(RtspServer, AnInterleavedClientThatTakesTheStreamStaysWithoutKeepAliveRequests)
{
    ServerSetup setup;
    setup.sessionTimeout = SessionTimeoutMs;
    setup.aliveCheckInterval = 100;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    ASSERT_EQ(client.request("OPTIONS", "*").status, 200);
    play(client, fixture);
    QElapsedTimer timer;
    timer.start();
    quint32 ts = 0;
    while (timer.elapsed() < 3 * SessionTimeoutMs && client.isConnected()) {
        fixture.generator()->writePacket(ts % 30000 == 0 ? rtsptest::au::key() : rtsptest::au::delta(), ts,
                                         false);
        ts += 3000;
        // Takes everything that came within 40 ms, as a player does: an
        // access unit goes out in several frames, and a client that took one
        // a turn would leave the rest unread on a slow machine until the
        // server, seeing nothing taken, rightly closed it.
        client.readFrames(int(client.frames.size()) + 1000000, 40);
    }
    EXPECT_TRUE(client.isConnected());
    EXPECT_GT(client.frames.size(), 50u);
    EXPECT_EQ(fixture.connectionCount(), 1);
}

class RtspReceiverReports : public ::testing::TestWithParam<bool>
{
};

TEST_P(RtspReceiverReports, KeepAPlayingClientAliveAsKeepAliveRequestsDo)
{
    // A client that sends receiver reports (RTCP) and no request: over UDP
    // from its RTCP port to the server's, over TCP on its session's RTCP
    // channel. Nothing flows, so nothing else tells the server it lives.
    const bool udp = GetParam();
    ServerSetup setup;
    setup.sessionTimeout = SessionTimeoutMs;
    setup.aliveCheckInterval = 100;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    const QByteArray url = fixture.url().toLatin1();
    QUdpSocket rtp;
    QUdpSocket rtcp;
    if (udp) {
        for (int tries = 0; tries < 64 && rtcp.state() != QAbstractSocket::BoundState; ++tries) {
            rtp.close();
            ASSERT_TRUE(rtp.bind(QHostAddress(QHostAddress::LocalHost), 0));
            if (rtp.localPort() % 2 == 0) {
                rtcp.bind(QHostAddress(QHostAddress::LocalHost), quint16(rtp.localPort() + 1));
            }
        }
        ASSERT_EQ(rtcp.state(), QAbstractSocket::BoundState);
    }
    RawClient client(fixture.port());
    const Reply set = client.request(
        "SETUP", url + "/0",
        udp ? "Transport: RTP/AVP;unicast;client_port=" + QByteArray::number(rtp.localPort()) + '-' +
                  QByteArray::number(rtcp.localPort()) + "\r\n"
            : QByteArray("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_EQ(set.status, 200);
    ASSERT_EQ(client.request("PLAY", url, QByteArray(), set.session()).status, 200);
    const QByteArray transport = set.header("Transport");
    const quint16 serverRtcp =
        quint16(transport.mid(transport.indexOf("server_port=") + 12).split('-').value(1).toUInt());

    // RFC 3550 6.4.2: a receiver report without report blocks.
    const QByteArray report("\x80\xC9\x00\x01\x12\x34\x56\x78", 8);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3 * SessionTimeoutMs && client.isConnected()) {
        if (udp) {
            rtcp.writeDatagram(report, QHostAddress::LocalHost, serverRtcp);
        } else {
            client.send(QByteArray("$\x01\x00\x08", 4) + report);
        }
        QTest::qWait(300);
    }
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.request("GET_PARAMETER", url, QByteArray(), set.session()).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspReceiverReports, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Udp" : "Tcp"); });

TEST(RtspServer, StoppingClosesEveryClientAndReportsOnce)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient a(fixture.port());
    RawClient b(fixture.port());
    play(a, fixture);
    play(b, fixture);
    ASSERT_EQ(fixture.connectionCount(), 2);

    QSignalSpy stopped(fixture.server(), &zdrtsp::IRTSPServer::stopped);
    fixture.server()->stop();
    fixture.server()->stop();
    EXPECT_TRUE(a.waitClosed(5000));
    EXPECT_TRUE(b.waitClosed(5000));
    ASSERT_EVENTUALLY(stopped.size() >= 1, 5000);
    QTest::qWait(100);
    EXPECT_EQ(stopped.size(), 1);
    EXPECT_EQ(fixture.connectionCount(), 0);
    RawClient refused(fixture.port());
    EXPECT_FALSE(refused.isConnected());
}

TEST(RtspServer, AnInterleavedClientReceivesTheStreamFromTheNextKeyFrame)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    play(client, fixture);
    // PLAY is answered before the session source runs in its thread; a
    // key frame written now may come too early, so keep writing until one
    // arrives.
    quint32 ts = 0;
    while (client.frames.empty() && ts < 90000 * 5) {
        fixture.generator()->writePacket(rtsptest::au::delta(), ts += 3000, false);
        fixture.generator()->writePacket(rtsptest::au::key(), ts += 3000, true);
        client.readFrames(1, 100);
    }
    ASSERT_FALSE(client.frames.empty());
    EXPECT_EQ(client.frames[0].first, 0);
    const QByteArray &packet = client.frames[0].second;
    ASSERT_GE(packet.size(), 14);
    EXPECT_EQ(uchar(packet[1]) & 0x7F, 98);
    EXPECT_EQ((uchar(packet[12]) >> 1) & 0x3F, 32) << "the first packet is the VPS";

    EXPECT_EQ(client.request("TEARDOWN", fixture.url().toLatin1(), QByteArray(), "x").status, 454);
    client.socket().disconnectFromHost();
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 5000);
}

// H.265 NAL unit type of an RTP packet's payload: of its NAL unit, or of
// the unit a fragment (FU) carries; -1 when the packet is too short.
int nalUnitTypeOf(const QByteArray &packet)
{
    if (packet.size() < 15) {
        return -1;
    }
    const int type = (uchar(packet[12]) >> 1) & 0x3F;
    return type == 49 ? uchar(packet[14]) & 0x3F : type;
}

quint16 sequenceOf(const QByteArray &packet)
{
    return quint16(uchar(packet[2]) << 8 | uchar(packet[3]));
}

struct SkipCase
{
    const char *name;
    bool setsInEveryKeyFrame; // else only the first key frame carries VPS, SPS and PPS
    bool delimited;           // each picture starts with an access unit delimiter
};

class RtspSkippedReader : public ::testing::TestWithParam<SkipCase>
{
};

TEST_P(RtspSkippedReader, GoesOnAtAKeyFrameWithItsParameterSetsFirst)
{
    // A player that stops reading at 20 Mbit/s (100 kB pictures, 25 a
    // second, a key frame every 25) until the server drops what it would
    // not take, and then reads again.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    QtLogCapture warnings(QtWarningMsg, false, nullptr);
    RawClient reader(fixture.port());
    play(reader, fixture);
    int frame = 0;
    quint32 ts = 0;
    const auto feed = [&](int count) {
        for (int i = 0; i < count; ++i, ++frame) {
            const bool key = frame % 25 == 0;
            const QByteArray picture = !key ? rtsptest::au::delta(100000)
                                       : frame == 0 || GetParam().setsInEveryKeyFrame
                                           ? rtsptest::au::key(100000)
                                           : rtsptest::au::nal(19, 100000);
            const QByteArray delimiter = GetParam().delimited ? rtsptest::au::nal(35, 1) : QByteArray();
            fixture.generator()->writePacket(delimiter + picture, ts += 3600, key);
        }
    };
    // PLAY is answered before the session's source runs: pictures until
    // the stream flows.
    while (reader.frames.empty() && frame < 25 * 20) {
        feed(25);
        reader.readFrames(1, 200);
    }
    ASSERT_FALSE(reader.frames.empty());

    // It stops reading: the system's buffers and then the server's bound
    // for it fill, and the server drops its RTP.
    reader.socket().setReadBufferSize(4096);
    ASSERT_EVENTUALLY(
        [&] {
            feed(5);
            return warnings.messages().filter(QStringLiteral("dropping RTP")).size() > 0;
        }(),
        60000);
    feed(12); // into the middle of a group of pictures

    // It reads again.
    reader.socket().setReadBufferSize(0);
    int gap = -1;
    ASSERT_EVENTUALLY(
        [&] {
            feed(1);
            reader.readFrames(int(reader.frames.size()) + 1000000, 50); // what came within 50 ms
            for (size_t i = 1; gap < 0 && i < reader.frames.size(); ++i) {
                if (quint16(sequenceOf(reader.frames[i - 1].second) + 1) !=
                    sequenceOf(reader.frames[i].second)) {
                    gap = int(i);
                }
            }
            return gap > 0 && int(reader.frames.size()) > gap + 4;
        }(),
        60000);
    // The delimiter stays the first NAL unit of the picture (H.265
    // 7.4.2.4.4), the parameter sets behind it.
    std::vector<int> types;
    for (size_t i = size_t(gap); i < size_t(gap) + (GetParam().delimited ? 5 : 4); ++i) {
        types.push_back(nalUnitTypeOf(reader.frames[i].second));
    }
    const std::vector<int> expected =
        GetParam().delimited ? std::vector<int>{35, 32, 33, 34, 19} : std::vector<int>{32, 33, 34, 19};
    EXPECT_EQ(types, expected) << "after " << gap << " packets and a gap";
}

const SkipCase kSkipCases[] = {
    {"SetsInEveryKeyFrame", true, false},
    {"SetsOnlyAtTheStart", false, false},
    {"DelimitedSetsInEveryKeyFrame", true, true},
    {"DelimitedSetsOnlyAtTheStart", false, true},
};
INSTANTIATE_TEST_SUITE_P(Streams, RtspSkippedReader, ::testing::ValuesIn(kSkipCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Counts the objects a server makes for its clients and how many of them
// are gone again: the connections (through the new-session callback), and
// each session's media source and transport (through the factories).
struct Lifetimes
{
    std::atomic<int> made{0};
    std::atomic<int> gone{0};

    void watch(QObject *object)
    {
        ++made;
        QObject::connect(object, &QObject::destroyed, [this] { ++gone; });
    }
};

class CountingSources : public zdrtsp::IMediaSourceFactory
{
public:
    CountingSources(std::shared_ptr<zdrtsp::IMediaSourceFactory> inner, Lifetimes *lifetimes)
        : m_inner(std::move(inner)), m_lifetimes(lifetimes)
    {
    }
    zdrtsp::IMediaSource *createSource(const zdrtsp::MediaSourceRequest &request) override
    {
        zdrtsp::IMediaSource *source = m_inner->createSource(request);
        if (source) {
            m_lifetimes->watch(source);
        }
        return source;
    }
    bool describe(SessionDescription *sdp, const zdrtsp::MediaSourceRequest &request) override
    {
        return m_inner->describe(sdp, request);
    }

private:
    std::shared_ptr<zdrtsp::IMediaSourceFactory> m_inner;
    Lifetimes *m_lifetimes;
};

class CountingTransports : public zdrtsp::QtRTPTransportFactory
{
public:
    explicit CountingTransports(Lifetimes *lifetimes) : m_lifetimes(lifetimes) {}
    zdrtsp::IRTPTransport *create(int kind, const zdrtsp::RTPTransportOptions &options) override
    {
        zdrtsp::IRTPTransport *transport = zdrtsp::QtRTPTransportFactory::create(kind, options);
        if (transport) {
            m_lifetimes->watch(transport);
        }
        return transport;
    }

private:
    Lifetimes *m_lifetimes;
};

TEST(RtspServer, ClientsThatLeaveTakeTheirConnectionsAndSessionsWithThem)
{
    // The lifetimes outlive the fixture: the last objects go with it.
    Lifetimes connections, sources, transports;
    ServerSetup setup;
    setup.onNewSession = [&connections](zdrtsp::IRTSPSession *session) { connections.watch(session); };
    ServerFixture fixture(setup);
    zdrtsp::RTSPServerOptions options = *fixture.server()->options();
    options.setMediaSourceFactory(std::make_shared<CountingSources>(options.mediaSourceFactory, &sources));
    options.setTransportFactory(std::make_shared<CountingTransports>(&transports));
    fixture.server()->configure(options);
    ASSERT_TRUE(fixture.start());

    // Clients come and go while the server runs: each plays over TCP or
    // UDP, some tear their session down first, some just hang up.
    constexpr int Clients = 12;
    const QByteArray url = fixture.url().toLatin1();
    for (int i = 0; i < Clients; ++i) {
        RawClient client(fixture.port());
        ASSERT_TRUE(client.isConnected());
        const QByteArray transport = i % 2 ? "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n"
                                           : "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
        const Reply setupReply = client.request("SETUP", url + "/0", transport);
        ASSERT_EQ(setupReply.status, 200);
        ASSERT_EQ(client.request("PLAY", url, QByteArray(), setupReply.session()).status, 200);
        if (i % 3 == 0) {
            ASSERT_EQ(client.request("TEARDOWN", url, QByteArray(), setupReply.session()).status, 200);
        }
        client.socket().disconnectFromHost();
    }
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 5000);
    ASSERT_EQ(connections.made, Clients);
    ASSERT_EQ(sources.made, Clients);
    ASSERT_EQ(transports.made, Clients);
    ASSERT_EVENTUALLY_EQ(connections.gone, Clients, 5000);
    ASSERT_EVENTUALLY_EQ(sources.gone, Clients, 5000);
    ASSERT_EVENTUALLY_EQ(transports.gone, Clients, 5000);
}

} // namespace
