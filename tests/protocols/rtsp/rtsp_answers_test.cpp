// What a strict RTSP client (RFC 2326) expects as the answer to requests
// it should not send, per row of raw request text over a real socket: the
// status, a header, and whether the server goes on with the connection or
// closes it once it has answered.
#include "rtsp_fixture.h"

#include "qt_wait.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>
#include <gtest/gtest.h>

#include <set>

namespace {

using rtsptest::RawClient;
using rtsptest::Reply;
using rtsptest::ServerFixture;

// One row of the table: the request goes out as written here, apart from the URL, so it can break
// rules that a request builder would keep.
struct AnswerCase
{
    const char *name;
    QByteArray request; // "{url}" is the served URL
    int status;
    QByteArray expectHeader; // "Name: regular expression", empty for none
    bool closes;             // the server closes the connection after the answer
};

// The line is 1048588 bytes long: 10 of name and separator, 1048576 letters and the line end. It
// has to stay above kCases, which copies it while being initialised; objects of one source file
// are initialised in the order they are defined.
const QByteArray kBigLine = "X-Filler: " + QByteArray(1024 * 1024, 'a') + "\r\n";

// The rows with `closes` set are those with an unusable Content-Length, a header line without a
// colon or of a megabyte, and a start line that is no request. The other refusals leave the
// connection usable. Where a row expects "Session: ^$", the refused SETUP must not have handed out
// a session id. For CSeq the limit is 32 bits: 4294967295 is echoed, while 4294967296 gets 400.
const AnswerCase kCases[] = {
    {"Version30", "OPTIONS * RTSP/3.0\r\nCSeq: 1\r\n\r\n", 505, "CSeq: ^1$", false},
    {"Version90", "OPTIONS * RTSP/9.0\r\nCSeq: 1\r\n\r\n", 505, "", false},
    {"Version21", "OPTIONS * RTSP/2.1\r\nCSeq: 1\r\n\r\n", 505, "", false},
    {"Version20IsAccepted", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", 200, "", false},
    {"Version11IsAccepted", "OPTIONS * RTSP/1.1\r\nCSeq: 1\r\n\r\n", 200, "", false},
    {"RequireUnknownOption", "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nRequire: implicit-play\r\n\r\n", 551,
     "Unsupported: ^implicit-play$", false},
    {"RequireOnSetupMakesNoSession",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"
     "Require: com.example.fast-start\r\n\r\n",
     551, "Session: ^$", false},
    {"RequireSeveralHeaders", "DESCRIBE {url} RTSP/1.0\r\nCSeq: 2\r\nRequire: a\r\nRequire: b, c\r\n\r\n",
     551, "Unsupported: ^a, b, c$", false},
    {"ProxyRequireIsForProxies", "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\nProxy-Require: gzipped-messages\r\n\r\n",
     200, "", false},
    {"CSeqNotANumber", "OPTIONS * RTSP/1.0\r\nCSeq: abc\r\n\r\n", 400, "", false},
    {"CSeqTrailingLetters", "OPTIONS * RTSP/1.0\r\nCSeq: 12abc\r\n\r\n", 400, "", false},
    {"CSeqNegative", "OPTIONS * RTSP/1.0\r\nCSeq: -3\r\n\r\n", 400, "", false},
    {"CSeqEmpty", "OPTIONS * RTSP/1.0\r\nCSeq:\r\n\r\n", 400, "", false},
    {"CSeqPastThirtyTwoBits", "OPTIONS * RTSP/1.0\r\nCSeq: 4294967296\r\n\r\n", 400, "", false},
    {"CSeqLargest", "OPTIONS * RTSP/1.0\r\nCSeq: 4294967295\r\n\r\n", 200, "CSeq: ^4294967295$", false},
    {"ContentLengthNotANumber", "GET_PARAMETER {url} RTSP/1.0\r\nCSeq: 3\r\nContent-Length: abc\r\n\r\n", 400,
     "CSeq: ^3$", true},
    {"ContentLengthNegative", "GET_PARAMETER {url} RTSP/1.0\r\nCSeq: 3\r\nContent-Length: -5\r\n\r\n", 400,
     "", true},
    {"HeaderLineWithoutColon", "OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nNoColonHere\r\n\r\n", 400, "CSeq: ^4$",
     true},
    {"HeaderLineOfOneMegabyte", "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n" + kBigLine + "\r\n", 400,
     "Connection: ^close$", true},
    {"StartLineNotRtsp", "NOT-RTSP\r\n\r\n", 400, "", true},
    {"SetupUdpWithoutClientPort", "SETUP {url}/0 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP;unicast\r\n\r\n",
     461, "Session: ^$", false},
    {"SetupUdpClientPortZero",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP;unicast;client_port=0-1\r\n\r\n", 461, "",
     false},
    {"SetupTrackTheDescriptionLacks",
     "SETUP {url}/7 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", 404,
     "Session: ^$", false},
    {"SetupTrackOfTheDescription",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", 200,
     "Session: ^[A-Za-z0-9_-]{16};timeout=40$", false},
    {"SetupTrackWithTrailingSlash",
     "SETUP {url}/0/ RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n", 200, "", false},
    {"SetupTheAggregate", "SETUP {url} RTSP/1.0\r\nCSeq: 7\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
     200, "", false},
    // RFC 2326 6.1 and 7.1: an RTSP request line ends in "RTSP/" and the
    // version; methods are case-sensitive.
    {"ProtocolNotRtsp", "OPTIONS * FOO/1.0\r\nCSeq: 8\r\n\r\n", 400, "CSeq: ^8$", false},
    {"ProtocolHttp", "OPTIONS * HTTP/1.1\r\nCSeq: 8\r\n\r\n", 400, "", false},
    {"MethodInLowerCase", "options * RTSP/1.0\r\nCSeq: 8\r\n\r\n", 501, "CSeq: ^8$", false},
    {"MethodInMixedCase", "Describe {url} RTSP/1.0\r\nCSeq: 8\r\n\r\n", 501, "", false},
    // RFC 2326 12.39: the first choice of the list the server serves.
    {"SetupFirstChoiceUnknown",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: "
     "XYZ/ABC,RTP/AVP;unicast;client_port=41000-41001\r\n\r\n",
     200, "Transport: ^RTP/AVP;unicast;client_port=41000-41001;server_port=[0-9]+-[0-9]+$", false},
    {"SetupSecureProfileIsNotPlainRtp",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/SAVP;unicast;client_port=41000-41001,"
     "RTP/AVP;unicast;client_port=42000-42001\r\n\r\n",
     200, "Transport: ^RTP/AVP;unicast;client_port=42000-42001;", false},
    {"SetupOnlyTheSecureProfile",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/SAVP;unicast;client_port=41000-41001\r\n\r\n", 461,
     "Session: ^$", false},
    {"SetupMulticastThenTcp",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP;multicast,RTP/AVP/TCP;interleaved=2-3\r\n\r\n",
     200, "Transport: ^RTP/AVP/TCP;interleaved=2-3$", false},
    {"SetupAnotherHostThenTcp",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP;unicast;destination=192.0.2.7;"
     "client_port=41000-41001,RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
     200, "Transport: ^RTP/AVP/TCP;interleaved=0-1$", false},
    {"SetupOnlyAnotherHost",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP;unicast;destination=192.0.2.7;"
     "client_port=41000-41001\r\n\r\n",
     403, "Session: ^$", false},
    {"SetupTcpWithoutInterleaved",
     "SETUP {url}/0 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n", 200,
     "Transport: ^RTP/AVP/TCP;interleaved=0-1$", false},
};

// The class is empty because it only ties the parameter type to the suite name; each case builds
// its own server and client in the test body.
class RtspAnswers : public testing::TestWithParam<AnswerCase>
{
};

// A fresh server for each row keeps sessions and channels of one case from changing the answer to
// the next.
TEST_P(RtspAnswers, AsTheRfcGivesThem)
{
    const AnswerCase &c = GetParam();
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    ASSERT_TRUE(client.isConnected());

    QByteArray request = c.request;
    // The port is known only once the server has started, so the rows carry a placeholder that is
    // filled in here. Rows without it pass through unchanged.
    request.replace("{url}", fixture.url().toLatin1());
    client.send(request);
    const Reply reply = client.read(10000);
    ASSERT_EQ(reply.status, c.status) << reply.raw.left(400).toStdString();
    EXPECT_EQ(reply.statusLine.split(' ').value(0), "RTSP/1.0");
    // This holds for each row, also for StartLineNotRtsp, whose request has no CSeq to echo. What
    // the value has to be is left to the rows that name it.
    EXPECT_TRUE(reply.headers.contains("cseq")) << reply.raw.toStdString();
    if (!c.expectHeader.isEmpty()) {
        // An empty string stands for a match here; otherwise the returned text shows up in the
        // failure message.
        EXPECT_EQ(reply.headerMismatch(c.expectHeader), "");
    }
    if (c.closes) {
        EXPECT_TRUE(client.waitClosed(10000)) << "the connection stays open after a request it cannot read";
    } else {
        // A second request on the same socket shows that the server consumed exactly the refused
        // one. Bytes left over from it would run into this OPTIONS and spoil its status.
        EXPECT_EQ(client.request("OPTIONS", "*").status, 200) << "the connection goes on";
    }
}

// The row's name becomes the end of the test's name, as in
// Table/RtspAnswers.AsTheRfcGivesThem/Version30. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RtspAnswers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

// All four sessions live on one connection and none is torn down, so each SETUP sees the channels
// taken by those before it. The order of the requests is therefore part of the test.
TEST(RtspTransports, TcpSessionsWithoutInterleavedGetAPairOfChannelsEach)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1() + "/0";
    EXPECT_EQ(client.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast\r\n").header("Transport"),
              "RTP/AVP/TCP;interleaved=0-1");
    // The client picks a pair beyond the next free one, which leaves 2-3 as a gap between two
    // pairs in use.
    EXPECT_EQ(client.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n")
                  .header("Transport"),
              "RTP/AVP/TCP;interleaved=4-5");
    // The gap is filled first: 0-1 and 4-5 are held, so 2-3 is the lowest free pair.
    EXPECT_EQ(client.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast\r\n").header("Transport"),
              "RTP/AVP/TCP;interleaved=2-3");
    // Now 0 to 5 are all held, so the choice has to skip the pair the client named itself and
    // arrive at 6-7.
    EXPECT_EQ(client.request("SETUP", url, "Transport: RTP/AVP/TCP;unicast\r\n").header("Transport"),
              "RTP/AVP/TCP;interleaved=6-7");
}

using rtsptest::UdpPair;

TEST(RtspTransports, RtpGoesToThePortsOfTheChoiceTakenFromAnEvenOddServerPair)
{
    // The client binds one pair for the secure profile, which the server
    // does not serve, and one for plain RTP.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    UdpPair secure, plain;
    ASSERT_TRUE(secure.bind());
    ASSERT_TRUE(plain.bind());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    // The secure profile comes first on purpose: a server that took the ports from the first
    // entry, or matched RTP/SAVP as RTP/AVP, would send to the wrong pair and still answer 200.
    const Reply set = client.request("SETUP", url + "/0",
                                     "Transport: RTP/SAVP;unicast;client_port=" + secure.pair() +
                                         ",RTP/AVP;unicast;client_port=" + plain.pair() + "\r\n");
    ASSERT_EQ(set.status, 200) << set.raw.constData();
    // The ports are read from the answer because the server chooses them; the test can only check
    // how the two relate.
    const QRegularExpressionMatch serverPort = QRegularExpression("server_port=([0-9]+)-([0-9]+)")
                                                   .match(QString::fromLatin1(set.header("Transport")));
    ASSERT_TRUE(serverPort.hasMatch()) << set.header("Transport").constData();
    const int rtpPort = serverPort.captured(1).toInt();
    // By RTP convention the media uses an even port and RTCP the odd one after it, for example
    // 40000 and 40001.
    EXPECT_EQ(rtpPort % 2, 0) << "RTP from an odd port";
    EXPECT_EQ(serverPort.captured(2).toInt(), rtpPort + 1) << "RTCP not on the port after RTP's";
    ASSERT_EQ(client.request("PLAY", url, QByteArray(), set.session()).status, 200);
    plain.setServer(rtpPort);
    secure.setServer(rtpPort);

    quint32 ts = 0;
    ASSERT_TRUE(kestrow_test::waitFor(
        [&] {
            // Each run of the condition writes one more access unit, so a frame that comes too
            // early for the session does not end the test. The step of 3600 is 40 ms on the 90 kHz
            // clock of RTP video, or 25 frames a second.
            fixture.generator()->writePacket(rtsptest::au::key(), ts += 3600, true);
            return !plain.rtp.isEmpty();
        },
        10000))
        << "no RTP from the server on the plain pair" << plain.note();
    // The datagram has to come from the port announced in the SETUP answer, since a client may
    // filter by it or open its firewall for it.
    EXPECT_EQ(plain.rtp.datagrams().first().senderPort(), rtpPort);
    // Every packet sent so far went to one port: none reached the other.
    EXPECT_TRUE(secure.rtp.isEmpty()) << secure.note();
    EXPECT_TRUE(secure.rtcp.isEmpty()) << secure.note();
}

// ---- a channel pair held on the connection --------------------------------

struct ChannelCase
{
    // One case for a second SETUP on a connection whose first session keeps channels 0 and 1.
    const char *name;
    QByteArray transport; // of the second SETUP, while a session holds 0-1
    int status;
    // This is compared only in rows with status 200; the refused rows are checked for an absent
    // session instead.
    QByteArray expectTransport; // a regular expression, empty for none
};

// Sharing a single channel is enough for a refusal: 1-2 overlaps the held pair only in channel 1,
// and 0 alone only in channel 0. The pair 256-257 is free but does not fit the one-byte channel
// number of an interleaved frame. The last row shows that a held pair rules out just its own entry
// of the list, and the UDP entry behind it is taken.
const ChannelCase kChannelCases[] = {
    {"ThePairHeld", "RTP/AVP/TCP;unicast;interleaved=0-1", 461, ""},
    {"ItsFirstChannelAlone", "RTP/AVP/TCP;unicast;interleaved=0", 461, ""},
    {"OneChannelOfIt", "RTP/AVP/TCP;unicast;interleaved=1-2", 461, ""},
    {"AnotherPair", "RTP/AVP/TCP;unicast;interleaved=2-3", 200, "^RTP/AVP/TCP;interleaved=2-3$"},
    {"NoneAskedForGetsTheNextFree", "RTP/AVP/TCP;unicast", 200, "^RTP/AVP/TCP;interleaved=2-3$"},
    {"PastTheChannelByte", "RTP/AVP/TCP;unicast;interleaved=256-257", 461, ""},
    {"ThePairHeldThenUdp", "RTP/AVP/TCP;unicast;interleaved=0-1,RTP/AVP;unicast;client_port=41000-41001", 200,
     "^RTP/AVP;unicast;client_port=41000-41001;server_port="},
};

// Like RtspAnswers, this only binds the parameter type to a suite name.
class RtspChannels : public testing::TestWithParam<ChannelCase>
{
};

TEST_P(RtspChannels, APairHeldOnTheConnectionIsNeverGrantedAgain)
{
    // RFC 2326 10.12: each channel carries one stream; two sessions on one
    // pair would arrive as one.
    const ChannelCase &c = GetParam();
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    const Reply first =
        client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    // Without this first session the pair would not be held and the refusals below would mean
    // nothing, so the test stops here if it fails.
    ASSERT_EQ(first.status, 200) << first.raw.constData();
    const Reply second = client.request("SETUP", url + "/0", "Transport: " + c.transport + "\r\n");
    ASSERT_EQ(second.status, c.status) << second.raw.constData();
    if (c.status != 200) {
        // The status alone would not show a session that was created and then left behind under an
        // id given to the client.
        EXPECT_EQ(second.header("Session"), "") << "a refused SETUP makes no session";
    } else {
        EXPECT_EQ(second.headerMismatch("Transport: " + c.expectTransport), "");
    }
    // Once its session is gone the pair is free again.
    ASSERT_EQ(client.request("TEARDOWN", url, QByteArray(), first.session()).status, 200);
    // A second session, if one was granted, is still open at this point. The pair has to come free
    // through the first session's TEARDOWN alone, not because the connection has become empty.
    EXPECT_EQ(
        client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").status,
        200);
}

INSTANTIATE_TEST_SUITE_P(Table, RtspChannels, testing::ValuesIn(kChannelCases),
                         [](const testing::TestParamInfo<ChannelCase> &info) { return info.param.name; });

// The test goes past the Transport headers to the frames themselves: the first session names its
// pair, the second leaves the choice to the server, and both play the same source.
TEST(RtspTransports, TwoSessionsOfAConnectionArriveOnTheirOwnChannels)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    QList<int> channels;
    for (const QByteArray transport : {"RTP/AVP/TCP;interleaved=0-1", "RTP/AVP/TCP"}) {
        const Reply set = client.request("SETUP", url + "/0", "Transport: " + transport + "\r\n");
        ASSERT_EQ(set.status, 200) << set.raw.constData();
        const QRegularExpressionMatch pair = QRegularExpression("interleaved=([0-9]+)-([0-9]+)$")
                                                 .match(QString::fromLatin1(set.header("Transport")));
        ASSERT_TRUE(pair.hasMatch());
        // The lower channel of the pair carries RTP and the higher one RTCP, so only the first
        // number is kept for the comparison with the frames.
        channels << pair.captured(1).toInt();
        ASSERT_EQ(client.request("PLAY", url, QByteArray(), set.session()).status, 200);
    }
    EXPECT_EQ(channels, (QList<int>{0, 2}));
    quint32 ts = 0;
    std::set<int> seen;
    ASSERT_TRUE(kestrow_test::waitFor(
        [&] {
            fixture.generator()->writePacket(rtsptest::au::key(), ts += 3600, true);
            // The count asked for is one more than the frames already held, which lets each round
            // wait briefly for something new. The result is not used, because the condition below
            // decides by the channels seen.
            client.readFrames(int(client.frames.size()) + 1, 200);
            for (const auto &frame : client.frames) {
                seen.insert(frame.first);
            }
            // Both channels must have shown up before the wait ends; frames of one session alone
            // keep the stream going until the time runs out.
            return seen.count(0) && seen.count(2);
        },
        10000));
    // Equality of the sets says more than the wait did: a frame on channel 1, 3 or any other
    // number among those collected would fail here.
    EXPECT_EQ(seen, (std::set<int>{0, 2})) << "RTP only, each session on its own channel";
}

// ---- what a strict player does with DESCRIBE, SETUP and PLAY --------------
// It resolves the description's control URL against the Content-Base (RFC
// 2326 C.1.1 with RFC 3986 5.2), sets up the track found there, and takes
// the PLAY answer's RTP-Info for the first packet of its stream (RFC 2326
// 12.33).

struct StrictCase
{
    // One URL spelling, with the Content-Base the answer must give for it.
    const char *name;
    QString path;     // served
    QByteArray asked; // the URL after rtsp://127.0.0.1:<port>, as the player sends it
    QByteArray base;  // the Content-Base expected, after the port
    bool udp;
};

// The expected base is the requested path, percent-encoded, without its query and with one slash
// at the end. That slash matters when a relative control is resolved: "0" against "/live/" gives
// "/live/0", but against "/live" it replaces the last segment and gives "/0". A slash already sent
// is not doubled, while the doubled slash at the front of "//live" stays, since the track URL has
// to follow what the player asked for.
const StrictCase kStrictCases[] = {
    {"Live", "/live", "/live", "/live/", false},
    {"LiveOverUdp", "/live", "/live", "/live/", true},
    {"LiveWithTrailingSlash", "/live", "/live/", "/live/", false},
    {"TheDoubledSlashOfEarlierCopies", "/live", "//live", "//live/", false},
    {"AQueryIsNoPartOfTheBase", "/live", "/live?token=1", "/live/", false},
    {"SpaceAndChinesePercentEncoded", QString::fromUtf8("/cam 1/实时"), "/cam%201/%E5%AE%9E%E6%97%B6",
     "/cam%201/%E5%AE%9E%E6%97%B6/", false},
    {"SpaceAndChineseAsTyped", QString::fromUtf8("/cam 1/实时"), "/cam 1/\xE5\xAE\x9E\xE6\x97\xB6",
     "/cam%201/%E5%AE%9E%E6%97%B6/", true},
};

// The sequence number fills bytes 2 and 3 of the RTP header in network byte order, so the packet
// needs at least 4 bytes: 0x01 0x02 reads as 258.
quint16 rtpSequence(const QByteArray &packet)
{
    return qFromBigEndian<quint16>(packet.constData() + 2);
}

// The timestamp follows in bytes 4 to 7, also in network byte order, so the packet needs at least
// 8 bytes.
quint32 rtpTimestamp(const QByteArray &packet)
{
    return qFromBigEndian<quint32>(packet.constData() + 4);
}

// This carries the parameter for the strict player's cases and has no state of its own.
class RtspStrictPlayer : public testing::TestWithParam<StrictCase>
{
};

// Each step uses only what the answer before it gave: the description yields the track URL, SETUP
// the session and ports, and PLAY the numbers that the first packet is then held against.
TEST_P(RtspStrictPlayer, ResolvesTheTrackAndKnowsItsFirstPacket)
{
    const StrictCase &c = GetParam();
    rtsptest::ServerSetup setup;
    setup.path = c.path;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    // The stream flows as a device's does, before and after the PLAY.
    rtsptest::Feeder feeder(fixture);
    const QByteArray server = "rtsp://127.0.0.1:" + QByteArray::number(fixture.port());
    RawClient client(fixture.port());

    // The URL goes out in the spelling of the row, so LiveWithTrailingSlash and
    // SpaceAndChineseAsTyped reach the server as the player wrote them.
    const Reply described = client.request("DESCRIBE", server + c.asked, "Accept: application/sdp\r\n");
    ASSERT_EQ(described.status, 200) << described.raw.constData();
    EXPECT_EQ(described.header("Content-Base"), server + c.base);
    // The newline in the pattern ties the attribute to the start of a line, and the first such
    // line is taken. The capture stops before a carriage return, which would otherwise end up in
    // the track URL.
    const QRegularExpressionMatch control =
        QRegularExpression("\\na=control:([^\\r\\n]+)").match(QString::fromLatin1(described.body));
    ASSERT_TRUE(control.hasMatch()) << described.body.constData();
    // Without Content-Base the base is the request URL itself (C.1.1).
    const QByteArray baseText =
        described.header("Content-Base").isEmpty() ? server + c.asked : described.header("Content-Base");
    const QByteArray track = QUrl::fromEncoded(baseText).resolved(QUrl(control.captured(1))).toEncoded();
    // The resolved URL must equal the base with the control appended, which holds only for a
    // relative control and a base ending in a slash: "/live/" and "0" give "/live/0".
    EXPECT_EQ(track, server + c.base + control.captured(1).toLatin1());

    UdpPair ports;
    // The sockets are bound before SETUP, because their port numbers go into the Transport header.
    if (c.udp) {
        ASSERT_TRUE(ports.bind());
    }
    const Reply set =
        client.request("SETUP", track,
                       c.udp ? "Transport: RTP/AVP;unicast;client_port=" + ports.pair() + "\r\n"
                             : QByteArray("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    ASSERT_EQ(set.status, 200) << track.constData() << "\n" << set.raw.constData();

    // Answers come in order, also behind a PLAY that waits for its first
    // packet.
    client.sendRequest("PLAY", baseText, QByteArray(), set.session());
    // This is sent before the answer to PLAY has been read, so the server holds two requests at
    // once and must not let the quick one overtake the slow one.
    client.sendRequest("GET_PARAMETER", baseText, QByteArray(), set.session());
    const Reply played = client.read(10000);
    ASSERT_EQ(played.status, 200) << played.raw.constData();
    // The requests on this connection are counted from 1: DESCRIBE, SETUP, PLAY, GET_PARAMETER.
    // The first answer read here must therefore be number 3 and the next one number 4.
    EXPECT_EQ(played.header("CSeq"), "3");
    const Reply kept = client.read(10000);
    EXPECT_EQ(kept.status, 200) << kept.raw.constData();
    EXPECT_EQ(kept.header("CSeq"), "4");

    // The anchors allow one stream with its three fields in this order; an entry for a second
    // stream would not match.
    const QRegularExpressionMatch info = QRegularExpression("^url=([^;]+);seq=([0-9]+);rtptime=([0-9]+)$")
                                             .match(QString::fromLatin1(played.header("RTP-Info")));
    ASSERT_TRUE(info.hasMatch()) << played.header("RTP-Info").constData();
    EXPECT_EQ(info.captured(1).toLatin1(), track)
        << "RTP-Info names the stream by the URL it was set up with";
    QByteArray first;
    // The first packet comes from the socket pair or from the interleaved frames, depending on the
    // case, and is judged in the same way below.
    if (c.udp) {
        const int serverRtp = rtsptest::serverRtpPort(set);
        ASSERT_NE(serverRtp, 0) << set.header("Transport").constData();
        ports.setServer(serverRtp);
        ASSERT_TRUE(kestrow_test::waitFor([&] { return !ports.rtp.isEmpty(); }, 10000))
            << "no RTP from the server" << ports.note();
        first = ports.rtp.datagrams().first().data();
    } else {
        // A frame is kept as a pair of channel and packet, so the packet is its second part.
        ASSERT_TRUE(client.readFrames(1, 10000)) << "no RTP";
        first = client.frames.front().second;
    }
    // The fixed RTP header has 12 bytes; a shorter packet must not reach the two readers below.
    ASSERT_GE(first.size(), 12);
    EXPECT_EQ(info.captured(2).toUInt(), rtpSequence(first)) << "seq is not the first packet's";
    EXPECT_EQ(info.captured(3).toUInt(), rtpTimestamp(first)) << "rtptime is not the first packet's";
}

INSTANTIATE_TEST_SUITE_P(Table, RtspStrictPlayer, testing::ValuesIn(kStrictCases),
                         [](const testing::TestParamInfo<StrictCase> &info) { return info.param.name; });

// Unlike the cases above, this one starts no Feeder, so PLAY has no packet to take its numbers
// from.
TEST(RtspStrictPlayer, APlayWhileNoStreamFlowsIsAnsweredAtOnceWithThePacketiserNext)
{
    // Nothing to wait for: the answer names the packet the session will be
    // sent first if the stream starts with a key frame.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    const Reply set =
        client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    ASSERT_EQ(set.status, 200);
    const Reply played = client.request("PLAY", url, QByteArray(), set.session());
    ASSERT_EQ(played.status, 200) << played.raw.constData();
    // Nothing has been packetised on this new server yet, so both the next sequence number and the
    // timestamp are expected at 0.
    EXPECT_EQ(played.header("RTP-Info"), "url=" + url + "/0;seq=0;rtptime=0");
    // The first frame is written only after the answer has been checked; earlier, it could have
    // supplied the numbers and hidden a wait.
    fixture.generator()->writePacket(rtsptest::au::key(), 3600, true);
    ASSERT_TRUE(client.readFrames(1, 10000));
    // Only the sequence number promised in RTP-Info is compared with the packet here.
    EXPECT_EQ(rtpSequence(client.frames.front().second), 0);
}

TEST(RtspSessionIds, CannotBeGuessedFromEachOther)
{
    // RFC 2326 3.4: a session id is to be chosen at random. Ids of one
    // process made in one second that share all but a counter are not.
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    std::vector<QByteArray> ids;
    // The limit comes from the server's default options, so the loops follow when it changes. With
    // a limit of 16, for example, 4 connections would make 16 sessions each.
    const int perClient = zdrtsp::RTSPServerOptions().maxSessionsPerConnection;
    for (int c = 0; c < 64 / perClient; ++c) {
        RawClient client(fixture.port());
        for (int i = 0; i < perClient; ++i) {
            const Reply reply =
                client.request("SETUP", fixture.url().toLatin1() + "/0", "Transport: RTP/AVP/TCP\r\n");
            ASSERT_EQ(reply.status, 200) << reply.raw.toStdString();
            // The characters are checked before decoding, because QByteArray's default decoding
            // skips invalid ones and would blur what was wrong with the id.
            ASSERT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{16}$")
                            .match(QString::fromLatin1(reply.session()))
                            .hasMatch())
                << reply.session().toStdString();
            // Each of the 16 characters carries 6 bits, so an id decodes to 96 bits, or 12 bytes.
            // Looking at decoded bytes avoids judging characters that mix the bits of two
            // neighbours.
            ids.push_back(QByteArray::fromBase64(reply.session(), QByteArray::Base64UrlEncoding));
        }
    }
    // 64 random ids: each of their 12 bytes takes some 56 values of 256;
    // fewer than 16 at any position is beyond chance.
    for (int at = 0; at < 12; ++at) {
        // The ids are compared column by column, not as a whole: ids made of a fixed part and a
        // counter would all differ, yet show a single value at each fixed byte.
        QSet<char> values;
        for (const QByteArray &id : ids) {
            // The length is asserted before the index is used, since a shorter id would be read
            // past its end.
            ASSERT_EQ(id.size(), 12);
            values.insert(id[at]);
        }
        EXPECT_GE(values.size(), 16) << "byte " << at << " of the ids hardly varies";
    }
}

} // namespace
