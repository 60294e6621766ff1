// Each RTSP method as raw requests against a running server: status line and
// the headers that matter, per row of a table; then the input path (frames
// between requests, pipelining, garbage).
#include "rtsp_fixture.h"

#include "qt_wait.h"

#include <QRegularExpression>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

using rtsptest::RawClient;
using rtsptest::Reply;
using rtsptest::ServerFixture;
using rtsptest::ServerSetup;

// One request of a row. "{url}" is the served URL, "{session}" the id of
// the last SETUP reply of the row.
struct Step
{
    QByteArray method;
    // A target without "{url}" goes out as written, so "*" and the URLs of other paths pass
    // through unchanged.
    QByteArray url;
    // Whole header lines, each with its own CRLF. The ANNOUNCE row also ends the header block and
    // adds a body here: "v=0" and CRLF are the 5 bytes of its Content-Length.
    QByteArray headers;
    // False sends an empty id. Rows that need a wrong session write a Session line into headers
    // instead.
    bool withSession;
    int status;
    // The expression is searched for, not matched whole: ";timeout=40$" accepts any id before it,
    // and only "^" and "$" pin the ends.
    QByteArray expectHeader; // "Name: regular expression", empty for none
};

// A row is one server and one connection. Its steps run in order, so each one meets the state the
// former ones left.
struct MethodCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // What the server is told to serve. "{url}" ends in "/live" whatever stands here, so rows with
    // another path mostly write their URLs out.
    QString path;
    std::vector<Step> steps;
    bool withGenerator = true;
    // Set by position, so a row that turns this off has to give withGenerator too. With both off
    // DESCRIBE expects 500, with only the generator off 404: the missing factory decides first.
    bool withFactories = true;
};

// Must stay above kCases, whose rows copy these strings while the file's globals are initialized
// in order.
const QByteArray tcp = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
const QByteArray udp = "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n";

// Some rows pin rules that are easy to break. Paths match by prefix, so "/live" also serves
// "/live2/x". The URL's port need not be the one the server listens on. A UDP destination must be
// the client's address in digits: even "localhost" gets 403. In a list of transports the unusable
// ones are skipped, and the answer names the one taken.
const MethodCase kCases[] = {
    {"OptionsListsTheMethods",
     "/live",
     {{"OPTIONS", "*", "", false, 200,
       "Public: ^DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE,ANNOUNCE,RECORD,GET_PARAMETER,SET_PARAMETER$"}}},
    {"DescribeServedPath",
     "/live",
     {{"DESCRIBE", "{url}", "Accept: application/sdp\r\n", false, 200, "Content-Type: ^application/sdp$"}}},
    {"DescribeOtherPath", "/live", {{"DESCRIBE", "rtsp://127.0.0.1/other", "", false, 404, ""}}},
    {"DescribePathPrefix", "/live", {{"DESCRIBE", "rtsp://127.0.0.1/live2/x", "", false, 200, ""}}},
    {"DescribeAnyPath", "/*", {{"DESCRIBE", "rtsp://127.0.0.1/other", "", false, 200, ""}}},
    {"DescribeDoubleSlashPath", "//live", {{"DESCRIBE", "rtsp://127.0.0.1:554//live", "", false, 200, ""}}},
    {"DescribeWithoutGenerator", "/live", {{"DESCRIBE", "{url}", "", false, 404, ""}}, false},
    {"DescribeWithoutFactory", "/live", {{"DESCRIBE", "{url}", "", false, 500, ""}}, false, false},
    {"SetupInterleaved",
     "/live",
     {{"SETUP", "{url}/0", tcp, false, 200, "Transport: ^RTP/AVP/TCP;interleaved=0-1$"}}},
    {"SetupInterleavedSessionHeader",
     "/live",
     {{"SETUP", "{url}/0", "Transport: RTP/AVP/TCP;interleaved=4\r\n", false, 200,
       "Session: ^[A-Za-z0-9_-]{16};timeout=40$"}}},
    {"SetupUdp",
     "/live",
     {{"SETUP", "{url}/0", udp, false, 200,
       "Transport: ^RTP/AVP;unicast;client_port=5000-5001;server_port=[0-9]+-[0-9]+$"}}},
    {"SetupUdpDestinationIsTheClient",
     "/live",
     {{"SETUP", "{url}/0", "Transport: RTP/AVP;unicast;destination=127.0.0.1;client_port=5000-5001\r\n",
       false, 200, "Transport: ;destination=127.0.0.1$"}}},
    {"SetupUdpDestinationElsewhereIsRefused",
     "/live",
     {{"SETUP", "{url}/0", "Transport: RTP/AVP;unicast;destination=10.1.2.3;client_port=5000-5001\r\n", false,
       403, ""}}},
    {"SetupUdpDestinationByNameIsRefused",
     "/live",
     {{"SETUP", "{url}/0", "Transport: RTP/AVP;unicast;destination=localhost;client_port=5000-5001\r\n",
       false, 403, ""}}},
    {"SetupMulticast", "/live", {{"SETUP", "{url}/0", "Transport: RTP/AVP;multicast\r\n", false, 461, ""}}},
    {"SetupRaw", "/live", {{"SETUP", "{url}/0", "Transport: RAW/RAW/UDP;unicast\r\n", false, 461, ""}}},
    {"SetupTakesTheFirstUsableTransport",
     "/live",
     {{"SETUP", "{url}/0", "Transport: RAW/RAW/UDP;unicast,RTP/AVP/TCP;interleaved=2-3\r\n", false, 200,
       "Transport: ^RTP/AVP/TCP;interleaved=2-3$"}}},
    {"SetupOtherPath", "/live", {{"SETUP", "rtsp://127.0.0.1/other/0", tcp, false, 404, ""}}},
    {"SetupWithoutGenerator", "/live", {{"SETUP", "{url}/0", tcp, false, 500, ""}}, false},
    {"SecondSetupInTheSession",
     "/live",
     {{"SETUP", "{url}/0", tcp, false, 200, ""}, {"SETUP", "{url}/0", tcp, true, 459, ""}}},
    {"SetupWithUnknownSession",
     "/live",
     {{"SETUP", "{url}/0", tcp, false, 200, ""},
      {"SETUP", "{url}/0", tcp + "Session: AAAAAAAAAAAAAAAA\r\n", false, 454, ""}}},
    {"PlayPauseTeardown",
     "/live",
     {{"SETUP", "{url}/0", tcp, false, 200, ""},
      {"PLAY", "{url}", "Range: npt=0.000-\r\n", true, 200,
       "RTP-Info: ^url=rtsp://127.0.0.1:[0-9]+/live/0;seq=0;rtptime=0$"},
      {"PAUSE", "{url}", "", true, 200, "Session: ;timeout=40$"},
      {"PLAY", "{url}", "", true, 200, ""},
      {"TEARDOWN", "{url}", "", true, 200, ""},
      {"PLAY", "{url}", "", true, 454, ""}}},
    {"PlayUnknownSession", "/live", {{"PLAY", "{url}", "Session: nosuchsession\r\n", false, 454, ""}}},
    {"PlayWithoutSession", "/live", {{"PLAY", "{url}", "", false, 454, ""}}},
    {"PauseUnknownSession", "/live", {{"PAUSE", "{url}", "Session: nosuchsession\r\n", false, 454, ""}}},
    {"TeardownUnknownSession",
     "/live",
     {{"TEARDOWN", "{url}", "Session: nosuchsession\r\n", false, 454, ""}}},
    {"PlayOtherPath",
     "/live",
     {{"SETUP", "{url}/0", tcp, false, 200, ""}, {"PLAY", "rtsp://127.0.0.1/other", "", true, 404, ""}}},
    {"GetParameterKeepsAlive",
     "/live",
     {{"GET_PARAMETER", "{url}", "Content-Type: text/parameters\r\n", false, 200,
       "Content-Type: ^text/parameters$"}}},
    {"GetParameterOtherPath", "/live", {{"GET_PARAMETER", "rtsp://127.0.0.1/other", "", false, 404, ""}}},
    {"SetParameter", "/live", {{"SET_PARAMETER", "{url}", "", false, 551, ""}}},
    {"Announce",
     "/live",
     {{"ANNOUNCE", "{url}", "Content-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\n", false, 551,
       ""}}},
    {"Record", "/live", {{"RECORD", "{url}", "Session: x\r\n", false, 551, ""}}},
    {"UnknownMethod", "/live", {{"FLY", "{url}", "", false, 501, ""}}},
};

class RtspMethods : public testing::TestWithParam<MethodCase>
{
};

// Traced for PlayPauseTeardown: SETUP yields the id, PLAY, PAUSE and PLAY send it, and TEARDOWN
// ends it. The last PLAY still sends the old id and must get 454.
TEST_P(RtspMethods, Answer)
{
    const MethodCase &c = GetParam();
    ServerSetup setup;
    setup.path = c.path;
    setup.withGenerator = c.withGenerator;
    setup.withFactories = c.withFactories;
    ServerFixture fixture(setup);
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    ASSERT_TRUE(client.isConnected());

    // Empty until a SETUP succeeds, and then passed on to later steps of the row.
    QByteArray session;
    // Built after start(), since the port is asked of the running fixture.
    const QByteArray url = QString("rtsp://127.0.0.1:%1/live").arg(fixture.port()).toLatin1();
    for (const Step &step : c.steps) {
        // All steps fail at the same source lines, so the trace tells which request it was.
        SCOPED_TRACE(step.method.toStdString() + " " + step.url.toStdString());
        QByteArray target = step.url;
        target.replace("{url}", url);
        const Reply reply =
            client.request(step.method, target, step.headers, step.withSession ? session : "");
        // Ends the row at the first wrong status, because later steps build on this one's session
        // and state.
        ASSERT_EQ(reply.status, step.status) << reply.raw.toStdString();
        EXPECT_EQ(reply.statusLine.split(' ').value(0), "RTSP/1.0");
        // CSeq and Date are required of refusals as well as of 200 replies.
        EXPECT_FALSE(reply.header("CSeq").isEmpty());
        EXPECT_FALSE(reply.header("Date").isEmpty());
        if (!step.expectHeader.isEmpty()) {
            EXPECT_EQ(reply.headerMismatch(step.expectHeader), "");
        }
        // A refused SETUP, such as the 459 and 454 rows, leaves the earlier id in place. The 16
        // characters are the id alone, without ";timeout=40".
        if (step.method == "SETUP" && reply.status == 200) {
            session = reply.session();
            EXPECT_EQ(session.size(), 16);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RtspMethods, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MethodCase> &info) { return info.param.name; });

TEST(RtspDescribe, AnswersTheH265Description)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const Reply reply = client.request("DESCRIBE", fixture.url().toLatin1(), "Accept: application/sdp\r\n");
    ASSERT_EQ(reply.status, 200);
    // Describing must not open a session, that takes a SETUP.
    EXPECT_TRUE(reply.header("Session").isEmpty());
    // The "\\1" demands that the second number of the origin line repeat the first. Both ends are
    // anchored, so an added, missing or reordered line fails.
    const QRegularExpression sdp("^v=0\r\n"
                                 "o=- ([0-9]{13}) \\1 IN IP4 0.0.0.0\r\n"
                                 "s=\r\n"
                                 "t=0 0\r\n"
                                 "c=IN IP4 0.0.0.0\r\n"
                                 "m=video 0 RTP/AVP 98\r\n"
                                 "a=rtpmap:98 H265/90000\r\n"
                                 "a=recvonly\r\n"
                                 "a=control:0\r\n"
                                 "b=RR:0\r\n$");
    EXPECT_TRUE(sdp.match(QString::fromLatin1(reply.body)).hasMatch()) << reply.body.toStdString();
}

TEST(RtspSetup, UdpTransportSendsToTheClientPortsFromTheAnnouncedServerPorts)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    rtsptest::UdpPair ports;
    // Bound before the SETUP, as the Transport header has to name ports that can already receive.
    ASSERT_TRUE(ports.bind());
    RawClient client(fixture.port());
    Reply reply = client.request("SETUP", fixture.url().toLatin1() + "/0", ports.transport());
    ASSERT_EQ(reply.status, 200);
    // For "server_port=40000-40001" the captures are 40000, the RTP port, and 40001, the RTCP
    // port.
    const QRegularExpression transport("server_port=([0-9]+)-([0-9]+)$");
    const auto m = transport.match(QString::fromLatin1(reply.header("Transport")));
    ASSERT_TRUE(m.hasMatch());
    ports.setServer(m.captured(1).toInt());
    // The id is read from the SETUP reply before the assignment replaces that reply.
    reply = client.request("PLAY", fixture.url().toLatin1(), QByteArray(), reply.session());
    ASSERT_EQ(reply.status, 200);

    // Written only after PLAY was answered, and as a key frame, so that the session has something
    // it can start with.
    fixture.generator()->writePacket(rtsptest::au::key(), 9000, true);
    ASSERT_TRUE(kestrow_test::waitFor([&] { return !ports.rtp.isEmpty(); }, 5000))
        << "no RTP from the server's pair" << ports.note();
    const QNetworkDatagram datagram = ports.rtp.datagrams().first();
    // An RTP header has at least 12 bytes, so more means there is payload. It also guards the
    // index below.
    ASSERT_GT(datagram.data().size(), 12);
    EXPECT_EQ(datagram.senderPort(), m.captured(1).toInt());
    // The top bit of the second byte is the marker: 0xE2 and 0x62 both give 98, the payload type
    // the description announces.
    EXPECT_EQ(uchar(datagram.data()[1]) & 0x7F, 98);
}

TEST(RtspInput, InterleavedFramesBetweenRequestsAreSkipped)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    // A receiver report over channel 1, split over two writes, then a request.
    QByteArray report("$\x01\x00\x08", 4);
    // These 8 bytes are the length given in the frame's header, 00 08. The explicit counts keep
    // the zero bytes from cutting the arrays short.
    report += QByteArray("\x81\xc9\x00\x01\x12\x34\x56\x78", 8);
    // Six bytes end two bytes into the payload, so the server has to remember a half-read frame.
    client.send(report.left(6));
    client.socket().waitForBytesWritten(1000);
    // The last 6 bytes of the first frame and a whole second one, 18 bytes, directly ahead of the
    // request.
    client.send(report.mid(6) + report);
    const Reply reply = client.request("OPTIONS", "*");
    EXPECT_EQ(reply.status, 200);
    // The first reply must belong to the client's first request: the frames drew no answer of
    // their own.
    EXPECT_EQ(reply.header("CSeq"), "1");
}

TEST(RtspInput, PipelinedRequestsAreAllAnswered)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    client.send("OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n"
                "DESCRIBE " +
                url +
                " RTSP/1.0\r\nCSeq: 8\r\n\r\n"
                "GET_PARAMETER " +
                url + " RTSP/1.0\r\nCSeq: 9\r\n\r\n");
    // Replies must come in the order of the requests, each with its own CSeq.
    for (const char *cseq : {"7", "8", "9"}) {
        const Reply reply = client.read();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("CSeq"), cseq);
    }
}

TEST(RtspInput, ARequestSplitAtEveryByteIsAnswered)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    // "$" inside a request is the request's, not an interleaved frame.
    const QByteArray request = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: \r\n $x\r\n\r\n";
    for (char c : request) {
        client.send(QByteArray(1, c));
        // Pushes each byte out before the next is queued, otherwise Qt could send many in one
        // write.
        client.socket().waitForBytesWritten(100);
    }
    const Reply reply = client.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("CSeq"), "3");
}

TEST(RtspInput, GarbageClosesTheConnection)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    client.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    // A good answer first shows that the connection was being served, so the later close is due to
    // the garbage.
    EXPECT_EQ(client.read().status, 200);
    client.send("NOT-RTSP\r\nno header here\r\n\r\n");
    EXPECT_TRUE(client.waitClosed(5000));
    // The server must also drop its own record of the connection, which may happen a little after
    // the client sees the close.
    ASSERT_EVENTUALLY_EQ(fixture.connectionCount(), 0, 5000);
}

TEST(RtspInput, RequestsWithoutCSeqOrWithAnotherVersionAreRefused)
{
    ServerFixture fixture;
    ASSERT_TRUE(fixture.start());
    RawClient client(fixture.port());
    client.send("OPTIONS * RTSP/1.0\r\n\r\n");
    EXPECT_EQ(client.read().status, 400);
    // Carries a CSeq, so that the version is the only ground for refusal.
    client.send("OPTIONS * RTSP/2.1\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(client.read().status, 505);
    // Neither refusal may close the connection: the same client still gets its answer.
    EXPECT_EQ(client.request("OPTIONS", "*").status, 200);
}

} // namespace
