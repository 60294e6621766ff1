// The SIP connection against the GB28181 platform simulator (npm package
// "sip"): its states through registration, refusal, loss and reconnection,
// closing; requests through routes; incoming MESSAGE and calls handed to
// its handlers. Timers are shortened: SIP T1 50 ms, reconnect 1000 ms,
// shutdown 300 ms.
#include "sipconnection.h"
#include "stretched_wait.h"

#include "SipLayer.h"
#include "gb28181_platform.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

using kestrow_test::Gb28181Platform;
using kestrow_test::Report;
using namespace std::chrono_literals;

namespace {

// Records what reaches the handlers and answers MESSAGE 200 and INVITE with `callStatus`.
class TestConnection : public SIPConnection
{
public:
    using SIPConnection::SIPConnection;

    // Event types in order of arrival, across all calls of a test. Tests wait on its size before
    // comparing: an answered call adds two entries up to the ACK and two more at its end.
    QList<int> calls;
    QList<QByteArray> messages;
    // Read when an INVITE arrives, so a change takes effect from the next call.
    int callStatus = 200;

protected:
    // Besides MESSAGE outside a call, INFO and MESSAGE sent inside a call arrive here too. The
    // answer is tied to its request by the transaction id copied from the event.
    void onMessage(Event *event) override
    {
        osip_body_t *body = nullptr;
        osip_message_get_body(event->request.get(), 0, &body);
        // A request without a body still adds an empty entry, so the list size counts requests.
        // The length comes from the parser, not from a terminating zero.
        messages.append(body ? QByteArray(body->body, int(body->length)) : QByteArray());
        SIPMessageAnswer answer;
        answer.setTransaction(event->tid);
        answer.statusCode = 200;
        EXPECT_EQ(answerMessage(answer), 0);
    }
    void onCallEvent(Event *event, const CallEventType &type) override
    {
        // Recorded before the filter below, so ACK, close and release are counted as well,
        // although only the INVITE is answered.
        calls.append(type);
        if (type != CallInviteType)
            return;
        SIPCallAnswer answer;
        answer.setTransaction(event->tid);
        answer.statusCode = callStatus;
        answer.body = "v=0\r\no=34020000001320000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\n"
                      "t=0 0\r\nm=video 40000 RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\n";
        answer.contentType = QStringLiteral("application/sdp");
        EXPECT_EQ(answerCall(answer), 0);
    }
};

// gtest builds a new fixture for each test, so each one has its own simulator, connection and
// empty lists.
class SipConnectionPeerTest : public ::testing::Test
{
protected:
    // A simulator that is unavailable skips the test, while one that is available but fails to
    // start is a failure. Both macros return from here, and gtest then leaves out the test body.
    void SetUp() override
    {
        QString why;
        if (!platform.start(&why)) {
            if (platform.unavailable())
                GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
            FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
        }
        // Set before any connectToServer(), so each registration in the tests already runs with
        // the short values.
        connection.setSipTimings(siplayer::Timings{50ms, 400ms, 500ms});
        connection.setShutdownTimeout(300);
        // No context object is given, so the lambda runs directly inside the emission. The list
        // therefore also keeps states that last too briefly for polling to see.
        QObject::connect(&connection, &SIPConnection::connectionStateChanged,
                         [this](int state) { states.append(state); });
        QObject::connect(&connection, &SIPConnection::error, [this](int e) { errors.append(e); });
    }

    // Sets up the simulator's side only: options() keeps sending 12345678, so a different password
    // here makes the digest check fail.
    void configure(const char *mode, int expires = 3600, const char *password = "12345678")
    {
        platform.command({{"cmd", "config"},
                          {"user", "34020000001320000001"},
                          {"password", password},
                          {"realm", "3402000000"},
                          {"qop", true},
                          {"expires", expires},
                          {"register", mode}});
        // Waiting for the confirmation keeps the next REGISTER from meeting the previous mode. A
        // failed assertion leaves this helper but not the calling test.
        ASSERT_FALSE(platform.take("configured").isEmpty());
    }

    SIPConnection::Options options() const
    {
        SIPConnection::Options o;
        o.setAddressFamily(2);
        o.setUsername("34020000001320000001");
        o.setPassword("12345678");
        o.setServerId("34020000002000000001");
        o.setServer("127.0.0.1", platform.port);
        o.setTransportProtocol(17);
        o.setUserAgent(QStringLiteral("VELK/KestrowTransmission"));
        o.setReconnectInterval(1000);
        // Port 0 lets the system choose a free one. The port really bound comes back in
        // options().boundPort, which device() reads.
        o.setLocalPort(0);
        return o;
    }

    // Polls the current state, not the history: it succeeds at once if the state already holds,
    // and can miss one that is left again quickly. For those, look in `states`.
    bool reaches(int state, int ms = 10000)
    {
        return kestrow_test::waitFor([&] { return connection.connectionState() == state; }, ms);
    }

    // Meaningful only after the connection has bound its socket, so the tests call it once
    // registered.
    QString device() const
    {
        return QStringLiteral("sip:34020000001320000001@127.0.0.1:%1").arg(connection.options().boundPort);
    }

    Gb28181Platform platform;
    TestConnection connection;
    QList<int> states;
    QList<int> errors;
};

TEST_F(SipConnectionPeerTest, RegistersSendsThroughRoutesAndCloses)
{
    configure("digest");
    // Not registered: the route is settled at once, nothing is sent.
    QList<SIPMessage> settled;
    auto *early =
        SIPRouteFunc::create([&](SIPRoute *, const SIPMessage &m) { settled.append(m); }, &connection);
    connection.request({"MESSAGE", "<Notify/>", QStringLiteral("Application/MANSCDP+xml")}, early);
    // Checked without waiting: the handler has to run inside request() itself.
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0].error.code, SIPConnection::NotRegisteredError);
    // sendRequest() returns the Call-ID of what it sent, so an empty string means nothing went
    // out.
    EXPECT_TRUE(connection.sendRequest({"MESSAGE", "<Notify/>", {}}).isEmpty());

    // Zero only says that the attempt has begun; its outcome arrives later as a state.
    EXPECT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));
    // The connection's own handler runs first and sets the next state inside
    // the emission, so a later observer sees the newer state first.
    EXPECT_EQ(states, (QList<int>{SIPConnection::ConnectedState, SIPConnection::ConnectingState,
                                  SIPConnection::RegisteredState}));
    // Digest takes two REGISTERs: the first is challenged with 401, the second carries the
    // credentials. The reports are taken in that order.
    const Report challenged = platform.take("register");
    EXPECT_EQ(challenged["status"].toInt(), 401);
    EXPECT_EQ(challenged["contact"].toString(), device());
    EXPECT_EQ(challenged["userAgent"].toString(), "VELK/KestrowTransmission");
    const Report accepted = platform.take("register");
    EXPECT_TRUE(accepted["authorized"].toBool()) << accepted["why"].toString().toStdString();
    EXPECT_EQ(connection.options().localAddress, "127.0.0.1"); // guessed toward the server
    EXPECT_EQ(connection.connectToServer(options()), 0);       // registered: nothing happens
    EXPECT_EQ(connection.connectionState(), SIPConnection::RegisteredState);
    EXPECT_EQ(connection.nextSN(), 2);

    // A routed request: its answer settles the route with the answer's event.
    int status = -1;
    QString key;
    auto *route = SIPRouteFunc::create(
        [&](SIPRoute *r, const SIPMessage &m) {
            // Zero stands for a route settled without an answer, and the initial -1 for a handler
            // that has not run, so neither can pass for the awaited 200.
            status = m.event ? m.event->statusCode : 0;
            // The key is copied here because the route deletes itself after its final message; the
            // `route` pointer must not be used once the answer is in.
            key = r->key();
            EXPECT_EQ(m.error.code, 0);
            EXPECT_TRUE(m.flags & SIPMessage::Final);
        },
        &connection);
    route->setOptions(SIOptionHandleRoute::DeleteAfterFinal);
    connection.request({"MESSAGE", "<Notify><CmdType>Keepalive</CmdType></Notify>",
                        QStringLiteral("Application/MANSCDP+xml")},
                       route);
    const Report got = platform.take("request", "method", "MESSAGE");
    EXPECT_EQ(got["body"].toString(), "<Notify><CmdType>Keepalive</CmdType></Notify>");
    ASSERT_TRUE(kestrow_test::waitFor([&] { return status == 200; }, 5000));
    // The route was filed under the Call-ID of its request, which is how the answer found it.
    EXPECT_EQ(key, got["callId"].toString());
    const QString sent =
        connection.sendRequest({"NOTIFY", "<Response/>", QStringLiteral("Application/MANSCDP+xml")});
    EXPECT_EQ(platform.take("request", "method", "NOTIFY")["callId"].toString(), sent);

    // Closing: REGISTER with expiry 0 on the same Call-ID, then Disconnected.
    QList<SIPMessage> last;
    auto *pending =
        SIPRouteFunc::create([&](SIPRoute *, const SIPMessage &m) { last.append(m); }, &connection);
    // No answer can carry this key, so only the disconnection itself can settle the route.
    pending->setKey(QStringLiteral("never answered"));
    connection.router()->addRoute(pending);
    connection.close();
    // close() returns while the unregistration is still under way; the rest happens as events are
    // processed.
    EXPECT_EQ(connection.connectionState(), SIPConnection::ClosingState);
    // The filter on expiry 0 passes over reports of ordinary registrations. The shared Call-ID
    // below shows that the same registration is being ended.
    const Report bye = platform.take("register", "expires", "0");
    EXPECT_EQ(bye["callId"], accepted["callId"]);
    ASSERT_TRUE(reaches(SIPConnection::DisconnectedState, 2000));
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0].error.code, SIPConnection::DisconnectedError);

    // Connecting again starts over.
    states.clear();
    EXPECT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));
    // Covers the whole test: neither the early refusal nor the close raised the error signal.
    // Those codes went to the routes alone.
    EXPECT_TRUE(errors.isEmpty());
}

// With no registration ever accepted, a refusal ends the attempt instead of starting the reconnect
// cycle. The same connection serves all three attempts, so it must be able to start again from
// Unconnected.
TEST_F(SipConnectionPeerTest, RefusalBeforeAnySuccessEndsUnconnected)
{
    struct Row
    {
        const char *mode;
        // The password the simulator expects. In the second row it differs from the one the device
        // uses, so the challenge is answered but refused.
        const char *password;
    } rows[] = {{"forbid", "12345678"}, {"digest", "another password"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        configure(r.mode, 3600, r.password);
        errors.clear();
        ASSERT_EQ(connection.connectToServer(options()), 0);
        ASSERT_TRUE(reaches(SIPConnection::UnconnectedState));
        // Compared with no further wait, so the error has to be emitted by the time the state
        // reads Unconnected, and exactly once.
        EXPECT_EQ(errors, QList<int>{SIPConnection::RegisterServerFailureError});
        EXPECT_EQ(SIPConnection::errorString(SIPConnection::RegisterServerFailureError),
                  QStringLiteral("Failed to register sip service"));
    }
    // A server that cannot be reached by name fails to connect.
    SIPConnection::Options bad = options();
    // The .invalid domain is reserved and does not resolve, so the attempt fails before any server
    // could refuse it, which gives a different error code.
    bad.setServer("no-such-host.invalid", 5060);
    errors.clear();
    ASSERT_EQ(connection.connectToServer(bad), 0);
    ASSERT_TRUE(reaches(SIPConnection::UnconnectedState));
    EXPECT_EQ(errors, QList<int>{SIPConnection::ConnectServerFailureError});
}

TEST_F(SipConnectionPeerTest, ReconnectsAfterLosingTheRegistration)
{
    // The short expiry of 2 s brings the refresh, and with it the loss, within the test's waits.
    configure("digest", 2);
    ASSERT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));
    // Kept for its Call-ID, which tells the first registration from the later one.
    const Report first = platform.take("register", "authorized", "true");
    // The refresh (about 1 s later) is refused: Unregistered, then a new
    // context after the reconnect interval, refused again, until the server
    // takes it again.
    configure("forbid", 2);
    // Reconnecting passes at once into Connected (a new context, a new REGISTER).
    ASSERT_TRUE(
        kestrow_test::waitFor([&] { return states.contains(SIPConnection::ReconnectingState); }, 8000));
    // Needs no wait of its own: Unregistered comes before Reconnecting, which has just been seen.
    EXPECT_TRUE(states.contains(SIPConnection::UnregisteredState));
    // The long expiry keeps another refresh from falling into the rest of the test.
    configure("digest", 3600);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState, 8000));
    // An accepted refresh of the first registration may also be among the reports, so being
    // authorized is not enough; a different Call-ID proves a new context.
    const Report again = platform.take([&](const Report &r) {
        return r["ev"] == QLatin1String("register") && r["authorized"].toBool() &&
               r["callId"] != first["callId"];
    });
    EXPECT_FALSE(again.isEmpty()) << "no new registration";
    // Losing a registration that once succeeded is handled by reconnecting and raises no error,
    // unlike a refused first attempt.
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SipConnectionPeerTest, CloseWithoutAnswerDisconnectsAfterTheTimeout)
{
    configure("digest");
    ASSERT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));
    // From here the simulator leaves REGISTER unanswered, so only the 300 ms shutdown timeout can
    // finish the close. The request must still go out, and the state stays Closing until then.
    configure("ignore");
    connection.close();
    ASSERT_FALSE(platform.take("register", "expires", "0").isEmpty());
    EXPECT_EQ(connection.connectionState(), SIPConnection::ClosingState);
    ASSERT_TRUE(reaches(SIPConnection::DisconnectedState, 2000));
}

TEST_F(SipConnectionPeerTest, IncomingMessagesAndCallsReachTheHandlers)
{
    configure("digest");
    ASSERT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));

    platform.command({{"cmd", "send"},
                      {"id", "q1"},
                      {"method", "MESSAGE"},
                      {"to", device()},
                      {"body", "<Query>1</Query>"}});
    EXPECT_EQ(platform.take("answer", "id", "q1")["status"].toInt(), 200);
    // No wait is needed: the 200 comes from onMessage(), which records the body before answering.
    EXPECT_EQ(connection.messages, QList<QByteArray>{"<Query>1</Query>"});
    platform.command({{"cmd", "send"},
                      {"id", "s1"},
                      {"method", "MESSAGE"},
                      {"stranger", true},
                      {"to", device()},
                      {"body", "<Query>2</Query>"}});
    // The 403 is given without onMessage() being called, so the message count stays at 1.
    EXPECT_EQ(platform.take("answer", "id", "s1")["status"].toInt(), 403);
    EXPECT_EQ(connection.messages.size(), 1);

    platform.command({{"cmd", "invite"}, {"id", "c1"}, {"to", device()}, {"ackAfter", 1}});
    const Report ok = platform.take("answer", "copy", "1");
    EXPECT_TRUE(ok["body"].toString().contains("a=rtpmap:96 PS/90000"));
    ASSERT_TRUE(kestrow_test::waitFor([&] { return connection.calls.size() == 2; }, 5000));
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(platform.take("answer", "id", "c1-bye")["status"].toInt(), 200);
    ASSERT_TRUE(kestrow_test::waitFor([&] { return connection.calls.size() == 4; }, 5000));
    // One CallInviteType for the whole call: sending the 200 again does not run the handler again.
    EXPECT_EQ(connection.calls, (QList<int>{SIPConnection::CallInviteType, SIPConnection::CallAckType,
                                            SIPConnection::CallCloseType, SIPConnection::CallReleaseType}));

    connection.callStatus = 488;
    platform.command({{"cmd", "invite"}, {"id", "c2"}, {"to", device()}});
    // Provisional answers below 200 may come first and are passed over.
    EXPECT_EQ(platform
                  .take([](const Report &r) {
                      return r["id"] == QLatin1String("c2") && r["status"].toInt() >= 200;
                  })["status"]
                  .toInt(),
              488);
    ASSERT_TRUE(kestrow_test::waitFor([&] { return connection.calls.size() == 6; }, 5000));
    // The first four entries belong to the call before. A refused call adds just two, with no ACK
    // or close event, because the ACK to a refusal belongs to the INVITE transaction.
    EXPECT_EQ(connection.calls.mid(4),
              (QList<int>{SIPConnection::CallInviteType, SIPConnection::CallReleaseType}));
}

// Every request inside a call gets a final answer: INFO, MESSAGE and NOTIFY
// reach the same handler as outside a call, a re-INVITE nothing here can
// follow is refused with 488 and the call goes on, and what no handler
// takes is answered by the layer.
TEST_F(SipConnectionPeerTest, RequestsInsideACallGetAFinalAnswer)
{
    configure("digest");
    ASSERT_EQ(connection.connectToServer(options()), 0);
    ASSERT_TRUE(reaches(SIPConnection::RegisteredState));
    platform.command({{"cmd", "invite"}, {"id", "c1"}, {"to", device()}});
    ASSERT_FALSE(platform.take("acked", "id", "c1").isEmpty());
    // The simulator having sent its ACK does not mean the connection has processed it, so both
    // sides are awaited.
    ASSERT_TRUE(kestrow_test::waitFor([&] { return connection.calls.size() == 2; }, 5000));

    struct Row
    {
        const char *method;
        const char *body;
        int status;
        // Kept apart from the status because OPTIONS also gets 200, but from the layer, without
        // reaching onMessage().
        bool handled; // reached onMessage
    } rows[] = {
        {"INFO", "PLAY RTSP/1.0\r\nCSeq: 1\r\n\r\n", 200, true},
        {"MESSAGE", "<Notify/>", 200, true},
        {"INVITE", "", 488, false},
        {"OPTIONS", "", 200, false},
        {"UPDATE", "", 405, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method);
        connection.messages.clear();
        // A separate id for each row, such as c1-INFO, so that an answer cannot be taken for
        // another row's.
        const QString id = QStringLiteral("c1-") + QLatin1String(r.method);
        platform.command({{"cmd", "dialog"},
                          {"id", "c1"},
                          {"req", id},
                          {"method", r.method},
                          {"body", r.body},
                          {"contentType", "Application/MANSRTSP"}});
        const Report answer = platform.take("answer", "id", id);
        EXPECT_EQ(answer["status"].toInt(), r.status);
        EXPECT_EQ(connection.messages, r.handled ? QList<QByteArray>{r.body} : QList<QByteArray>{});
        // Only the UPDATE row, with 405, gets here. SIP requires such an answer to list the
        // allowed methods in Allow.
        if (r.status != 200 && r.status != 488) {
            EXPECT_TRUE(answer["allow"].toString().contains(QLatin1String("INFO")))
                << answer["allow"].toString().toStdString();
        }
    }
    // The call went on: it ends as usual.
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(platform.take("answer", "id", "c1-bye")["status"].toInt(), 200);
    ASSERT_TRUE(kestrow_test::waitFor([&] { return connection.calls.size() == 4; }, 5000));
    // Exactly four events also shows that the refused re-INVITE reported neither a second invite
    // nor an early release.
    EXPECT_EQ(connection.calls, (QList<int>{SIPConnection::CallInviteType, SIPConnection::CallAckType,
                                            SIPConnection::CallCloseType, SIPConnection::CallReleaseType}));
}

} // namespace
