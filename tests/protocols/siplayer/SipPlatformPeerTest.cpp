// The SIP context against an independent SIP stack: the GB28181 platform
// simulator of tools/gb28181-platform (npm package "sip"), which verifies
// the digest answers with its own arithmetic, answers and sends MESSAGE,
// and calls the device. tshark reads a capture of one whole exchange where
// capturing on lo is permitted.
#include "SipLayer.h"
#include "stretched_wait.h"

#include "gb28181_platform.h"
#include "live_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace siplayer;
using namespace std::chrono_literals;

namespace {

using kestrow_test::Gb28181Platform;
using Report = QJsonObject;

// Runs the context under test and the platform simulator against each other over UDP on loopback.
// Each test steers the simulator with platform.command, reads what it saw with platform.take, and
// reads the device's side from the context's event queue with event(). Events come out one at a
// time and in order, so a test has to consume each one it causes before it waits for the next.
// SetUp starts the simulator first, because the context's request filter needs its port.
class SipPlatformPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!platform.start(&why)) {
            // A simulator that cannot be had on this machine skips the test, while one that fails
            // to start for another reason fails it. Both macros return from SetUp, and the test
            // body is then not run.
            if (platform.unavailable())
                GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
            FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still 0, so the system picks a free one and parallel runs do
        // not collide. A failed socket() shows up here too, since bind refuses descriptor -1.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // Reads back the port the system chose; device() and the Via and Contact checks depend on
        // it.
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
        port = ntohs(a.sin_port);
        std::string local;
        ASSERT_EQ(ctx.guessLocalAddress(AF_INET, "127.0.0.1", &local), 0);
        EXPECT_EQ(local, "127.0.0.1");
        ctx.setUserAgent("VELK/KestrowTransmission");
        // On success the context takes over the descriptor, which is why the fixture does not
        // close it.
        ASSERT_EQ(ctx.adoptSocket(IPPROTO_UDP, fd, port), 0);
        // Requests from another address or port are refused with 403, which the tests with a
        // "stranger" rely on.
        ASSERT_EQ(ctx.acceptRequestsOnlyFrom("127.0.0.1", platform.port), 0);
    }

    // Polls the queue while Qt's event loop keeps running. Polling stops at the first event, so
    // one call removes at most one. The result is null after the timeout, and callers must check
    // it before use.
    std::unique_ptr<Event> event(int ms = 10000)
    {
        std::unique_ptr<Event> e;
        (void)QTest::qWaitFor(
            [&] {
                e = ctx.takeEvent();
                return bool(e);
            },
            ms);
        return e;
    }

    // Holds the bound port, so it is right only once SetUp has run.
    std::string device() const { return "sip:34020000001320000001@127.0.0.1:" + std::to_string(port); }
    std::string server() const
    {
        return "sip:34020000002000000001@127.0.0.1:" + std::to_string(platform.port);
    }

    void configure(bool qop, int expires, const char *password = "12345678")
    {
        platform.command({{"cmd", "config"},
                          {"user", "34020000001320000001"},
                          {"password", password},
                          {"realm", "3402000000"},
                          {"qop", qop},
                          {"expires", expires}});
        // Waiting for the confirmation makes sure that the next REGISTER is judged by the new
        // settings. A failure here returns from this helper but does not stop the calling test.
        ASSERT_FALSE(platform.take("configured").isEmpty());
    }

    // REGISTER, challenged and answered; returns the registration id.
    int registerDevice(int expires = 3600)
    {
        MessagePtr m;
        // Sends just the first REGISTER and returns at once. The context repeats it with
        // credentials after the 401 by itself, without an event for the 401, so callers follow the
        // exchange through the simulator's reports.
        const int rid =
            ctx.buildInitialRegister("<" + device() + ">", server(), "<" + device() + ">", expires, &m);
        EXPECT_GT(rid, 0);
        // The message is handed over with the move; m is empty afterwards.
        EXPECT_EQ(ctx.sendRegister(rid, std::move(m)), 0);
        return rid;
    }

    // Declared before the context and so destroyed after it: the simulator is still there while
    // the context shuts down.
    Gb28181Platform platform;
    // Sub-second timings in place of the context's defaults.
    Context ctx{Timings{50ms, 400ms, 500ms}};
    int port = 0;
};

TEST_F(SipPlatformPeerTest, RegistersWithDigestTheRegistrarVerifiesAndRefreshes)
{
    ASSERT_EQ(ctx.addCredentials("34020000001320000001", "", "12345678", "", ""), 0);
    // Both rounds use one context and one set of credentials, so the second also shows that a new
    // registration works after an earlier one has ended.
    for (const bool qop : {true, false}) {
        SCOPED_TRACE(qop ? "qop=auth" : "no qop");
        // The device asks for 3600 s but is granted 2 s; the refresh has to follow the grant, not
        // the request.
        configure(qop, 2);
        const int rid = registerDevice();

        const Report first = platform.take("register");
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(first["status"].toInt(), 401);
        EXPECT_EQ(first["userAgent"].toString(), "VELK/KestrowTransmission");
        EXPECT_EQ(first["contact"].toString().toStdString(), device());
        EXPECT_EQ(first["via"].toString().toStdString(), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(first["expires"].toInt(), 3600);
        const Report second = platform.take("register");
        ASSERT_FALSE(second.isEmpty());
        EXPECT_TRUE(second["authorized"].toBool()) << second["why"].toString().toStdString();
        EXPECT_EQ(second["status"].toInt(), 200);
        // The repeat with credentials stays in the same registration: same Call-ID, CSeq one
        // higher.
        EXPECT_EQ(second["callId"], first["callId"]);
        EXPECT_EQ(second["cseq"].toInt(), first["cseq"].toInt() + 1);
        auto ok = event();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->type, EventType::RegistrationSuccess);
        EXPECT_EQ(ok->rid, rid);

        // Granted 2 s: refreshed on the layer's own timer about 1 s later,
        // with the same nonce and the next count, which the registrar accepts.
        const Report refresh = platform.take("register", nullptr, {}, 5000);
        ASSERT_FALSE(refresh.isEmpty());
        EXPECT_EQ(refresh["callId"], first["callId"]);
        EXPECT_EQ(refresh["cseq"].toInt(), second["cseq"].toInt() + 1);
        EXPECT_TRUE(refresh["authorized"].toBool()) << refresh["why"].toString().toStdString();
        if (qop) {
            // The answer to the 401 used count 1 with this nonce, so its reuse must carry 2.
            // Without qop there is no count to check.
            EXPECT_EQ(refresh["nc"].toString(), "00000002");
        }
        // This event has to be taken here, or it would be mistaken below for the success of the
        // unregistration.
        auto refreshed = event();
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->type, EventType::RegistrationSuccess);

        // Expiry 0 ends the registration; no refresh follows.
        MessagePtr m;
        ASSERT_EQ(ctx.buildRegister(rid, 0, &m), 0);
        ASSERT_EQ(ctx.sendRegister(rid, std::move(m)), 0);
        // Matches on expiry 0, so that a refresh sent shortly before is not taken for the
        // unregistration.
        Report last = platform.take("register", "expires", "0");
        ASSERT_FALSE(last.isEmpty());
        while (!last.isEmpty() && last["status"].toInt() == 401) // a refresh crossed the nonce's end
            last = platform.take("register");
        EXPECT_EQ(last["status"].toInt(), 200);
        auto gone = event();
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->type, EventType::RegistrationSuccess);
        // The silence is watched for 2.5 s, longer than the 2 s grant, so a refresh timer left
        // running (due after about 1 s) would be noticed.
        EXPECT_TRUE(platform.take("register", nullptr, {}, 2500).isEmpty()) << "refreshed after expiry 0";
    }
}

TEST_F(SipPlatformPeerTest, AUserNameApartFromTheSipIdRegisters)
{
    // The registrar knows the device by its SIP id, the name the answer
    // carries; the user name given beside it is not the digest's.
    configure(true, 3600);
    ASSERT_EQ(ctx.addCredentials("alice", "34020000001320000001", "12345678", "", ""), 0);
    const int rid = registerDevice();
    EXPECT_EQ(platform.take("register")["status"].toInt(), 401);
    const Report second = platform.take("register");
    // The simulator was configured with the SIP id alone, so its approval shows that the answer
    // did not go out under "alice".
    EXPECT_TRUE(second["authorized"].toBool()) << second["why"].toString().toStdString();
    EXPECT_EQ(second["status"].toInt(), 200);
    auto e = event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, EventType::RegistrationSuccess);
    EXPECT_EQ(e->rid, rid);
}

TEST_F(SipPlatformPeerTest, WrongPasswordEndsInARegistrationFailure)
{
    // The simulator expects another password than the context holds, so the digest is well formed
    // but does not match.
    configure(true, 3600, "the right one");
    ASSERT_EQ(ctx.addCredentials("34020000001320000001", "", "12345678", "", ""), 0);
    const int rid = registerDevice();
    EXPECT_EQ(platform.take("register")["status"].toInt(), 401);
    const Report refused = platform.take("register");
    EXPECT_FALSE(refused["authorized"].toBool());
    // The refusal is a 403 and not a fresh 401, so there is no new challenge to answer and the
    // registration ends.
    EXPECT_EQ(refused["status"].toInt(), 403);
    auto e = event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, EventType::RegistrationFailure);
    EXPECT_EQ(e->rid, rid);
    // The registrar's status reaches the caller in the event.
    EXPECT_EQ(e->statusCode, 403);
    EXPECT_TRUE(platform.take("register", nullptr, {}, 1500).isEmpty()) << "registered again after 403";
}

TEST_F(SipPlatformPeerTest, MessagesBothWaysAndAStrangerRefused)
{
    // Device -> platform.
    MessagePtr m;
    ASSERT_EQ(ctx.buildRequest("MESSAGE", "<" + server() + ">", "<" + device() + ">", "", &m), 0);
    const char body[] = "<?xml version=\"1.0\"?><Notify><CmdType>Keepalive</CmdType></Notify>";
    // The length leaves out the terminating NUL, which would otherwise be sent as part of the
    // body.
    osip_message_set_body(m.get(), body, sizeof body - 1);
    osip_message_set_content_type(m.get(), "Application/MANSCDP+xml");
    // Must be read before sendRequest takes the message away.
    const std::string callId = callIdOf(m.get());
    // Success is a positive number here, whereas sendRegister and sendAnswer return 0.
    ASSERT_GT(ctx.sendRequest(std::move(m)), 0);
    const Report got = platform.take("request", "method", "MESSAGE");
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got["body"].toString(), body);
    EXPECT_EQ(got["contentType"].toString(), "Application/MANSCDP+xml");
    EXPECT_EQ(got["callId"].toString().toStdString(), callId);
    auto answered = event();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->type, EventType::MessageAnswered);
    // The event carries the request that was answered, so a caller can match it by Call-ID.
    EXPECT_EQ(callIdOf(answered->request.get()), callId);

    // Platform -> device, answered by the caller.
    platform.command({{"cmd", "send"},
                      {"id", "q1"},
                      {"method", "MESSAGE"},
                      {"to", QString::fromStdString(device())},
                      {"body", "<Query><CmdType>Catalog</CmdType></Query>"}});
    auto incoming = event();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->type, EventType::MessageNew);
    // No message is passed; the context makes the 200 from the transaction id and the status.
    ASSERT_EQ(ctx.sendAnswer(incoming->tid, 200, nullptr), 0);
    EXPECT_EQ(platform.take("answer", "id", "q1")["status"].toInt(), 200);

    // A stranger's MESSAGE is refused by the layer.
    platform.command({{"cmd", "send"},
                      {"id", "s1"},
                      {"method", "MESSAGE"},
                      {"stranger", true},
                      {"to", QString::fromStdString(device())},
                      {"body", "<Query><CmdType>Catalog</CmdType></Query>"}});
    EXPECT_EQ(platform.take("answer", "id", "s1")["status"].toInt(), 403);
    // The refused request must not reach the caller as an event either.
    EXPECT_FALSE(ctx.takeEvent());
}

TEST_F(SipPlatformPeerTest, InviteAnsweredUntilAckThenBye)
{
    const QString sdp =
        "v=0\r\no=34020000002000000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\n"
        "t=0 0\r\nm=video 30000 RTP/AVP 96\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\ny=0100000001\r\n";
    // With ackAfter 3 the simulator holds back its ACK until the third 200, which forces the
    // context to repeat its answer.
    platform.command({{"cmd", "invite"},
                      {"id", "c1"},
                      {"to", QString::fromStdString(device())},
                      {"sdp", sdp},
                      {"ackAfter", 3}});
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_EQ(invite->type, EventType::CallInvite);
    {
        // The context is itself the lock. Holding it from build to send keeps other holders of the
        // lock from changing the call in between; the block ends before the waiting starts, so the
        // lock is free again while copies are due.
        std::lock_guard<Context> g(ctx);
        MessagePtr answer;
        ASSERT_EQ(ctx.buildCallAnswer(invite->tid, 200, &answer), 0);
        const char sdpAnswer[] = "v=0\r\no=34020000001320000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n"
                                 "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 40000 RTP/AVP 96\r\na=sendonly\r\n"
                                 "a=rtpmap:96 PS/90000\r\n";
        osip_message_set_body(answer.get(), sdpAnswer, sizeof sdpAnswer - 1);
        osip_message_set_content_type(answer.get(), "application/sdp");
        ASSERT_EQ(ctx.sendCallAnswer(invite->tid, 200, std::move(answer)), 0);
    }
    // The platform ACKs only the third copy of the 200.
    for (int copy = 1; copy <= 3; ++copy) {
        const Report ok = platform.take("answer", "copy", QString::number(copy));
        ASSERT_FALSE(ok.isEmpty()) << "copy " << copy;
        EXPECT_EQ(ok["status"].toInt(), 200);
        // The test set just body and content type, so this Contact was added by the context.
        EXPECT_EQ(ok["contact"].toString().toStdString(), device());
        EXPECT_TRUE(ok["body"].toString().contains("a=sendonly"));
    }
    ASSERT_FALSE(platform.take("acked").isEmpty());
    auto ack = event();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, EventType::CallAck);
    // The call id ties the ACK to the INVITE event it belongs to.
    EXPECT_EQ(ack->cid, invite->cid);
    // Copies may still arrive after the platform's ACK: those the device sent
    // before it read the ACK (more of them the longer either side is held up
    // on a busy machine). None after: a MESSAGE the device sends now arrives
    // behind every copy sent before it, and no copy follows it.
    const auto afterAck = [&] {
        return platform.count([](const Report &r) { return r["afterAck"].toBool(); });
    };
    MessagePtr behind;
    ASSERT_EQ(ctx.buildRequest("MESSAGE", "<" + server() + ">", "<" + device() + ">", "", &behind), 0);
    ASSERT_GT(ctx.sendRequest(std::move(behind)), 0);
    ASSERT_FALSE(platform.take("request", "method", "MESSAGE").isEmpty());
    // Takes the MESSAGE's own answer off the queue, so that the next event is the end of the call.
    auto answered = event();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->type, EventType::MessageAnswered);
    // The late copies counted so far are the allowed ones. If 2 have come, a third within 1.5 s
    // ends the wait early and fails the test; a pass always takes the full 1.5 s.
    const int sentBeforeTheAckWasRead = afterAck();
    EXPECT_FALSE(QTest::qWaitFor([&] { return afterAck() > sentBeforeTheAckWasRead; }, 1500))
        << afterAck() - sentBeforeTheAckWasRead << " copies after the device read the ACK";

    platform.command({{"cmd", "bye"}, {"id", "c1"}, {"stranger", true}});
    // The simulator reports the answer to a BYE under the call's id with "-bye" added. The
    // stranger's BYE must leave the call standing, which the 200 to the genuine one then shows.
    EXPECT_EQ(platform.take("answer", "id", "c1-bye")["status"].toInt(), 403);
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(platform.take("answer", "id", "c1-bye")["status"].toInt(), 200);
    auto closed = event();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, EventType::CallClosed);
    // The end of a call gives two events in this order: closed for the BYE, then released, which
    // still carries the original INVITE.
    auto released = event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, EventType::CallReleased);
    EXPECT_EQ(callIdOf(released->request.get()), callIdOf(invite->request.get()));
}

TEST_F(SipPlatformPeerTest, CancelBeforeTheAnswer)
{
    platform.command({{"cmd", "invite"}, {"id", "c2"}, {"to", QString::fromStdString(device())}});
    auto invite = event();
    ASSERT_TRUE(invite);
    // The 100 comes from the context itself, before the caller has answered anything.
    EXPECT_EQ(platform.take("answer", "id", "c2")["status"].toInt(), 100);
    platform.command({{"cmd", "cancel"}, {"id", "c2"}});
    EXPECT_EQ(platform.take("answer", "id", "c2-cancel")["status"].toInt(), 200);
    // The CANCEL and the INVITE are separate transactions: the first gets its own 200, the second
    // ends with 487. Both are sent without help from the caller.
    EXPECT_EQ(platform.take("answer", "id", "c2")["status"].toInt(), 487);
    auto cancelled = event();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->type, EventType::CallCancelled);
    auto released = event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, EventType::CallReleased);
    // The 487 was already the final answer, so a late 200 from a caller that lost the race is
    // turned down with an error.
    EXPECT_EQ(ctx.sendCallAnswer(invite->tid, 200, nullptr), ErrorWrongState);
}

TEST_F(SipPlatformPeerTest, TsharkReadsTheWire)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sip.pcapng"));
    kestrow_test::LiveCapture capture;
    // The capture has to run before the first REGISTER, or the file would lack the start of the
    // exchange. Both ports are free choices of this run, so the filter is built from them.
    if (!capture.start(file, QStringLiteral("udp port %1 or udp port %2").arg(port).arg(platform.port)))
        GTEST_SKIP() << "no capture: " << capture.reason().toStdString();

    configure(true, 3600);
    ASSERT_EQ(ctx.addCredentials("34020000001320000001", "", "12345678", "", ""), 0);
    registerDevice();
    auto ok = event();
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->type, EventType::RegistrationSuccess);
    MessagePtr m;
    ASSERT_EQ(ctx.buildRequest("MESSAGE", "<" + server() + ">", "<" + device() + ">", "", &m), 0);
    // 9 is the length of "<Notify/>" without the NUL.
    osip_message_set_body(m.get(), "<Notify/>", 9);
    osip_message_set_content_type(m.get(), "Application/MANSCDP+xml");
    ASSERT_GT(ctx.sendRequest(std::move(m)), 0);
    // Takes the MESSAGE's answer off the queue; left there, it would be read below as the INVITE.
    ASSERT_TRUE(event());
    platform.command({{"cmd", "invite"}, {"id", "c3"}, {"to", QString::fromStdString(device())}});
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_EQ(ctx.sendCallAnswer(invite->tid, 200, nullptr), 0);
    ASSERT_FALSE(platform.take("acked").isEmpty());
    ASSERT_TRUE(event()); // ACK
    platform.command({{"cmd", "bye"}, {"id", "c3"}});
    EXPECT_EQ(platform.take("answer", "id", "c3-bye")["status"].toInt(), 200);

    // The capture must be finished before tshark reads the file. An incomplete one skips the test,
    // since gaps in it would say nothing about the context.
    if (!capture.finish(tshark))
        GTEST_SKIP() << "the capture is not whole: " << capture.reason().toStdString();
    // Reads the file anew with a display filter and gives one line of frame number and Info text
    // for each matching frame; with no match the trimmed result is empty.
    auto run = [&](const QString &filter) {
        QProcess p;
        p.start(tshark, {QStringLiteral("-r"), file, QStringLiteral("-Y"), filter, QStringLiteral("-T"),
                         QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number"),
                         QStringLiteral("-e"), QStringLiteral("_ws.col.Info")});
        EXPECT_TRUE(kestrow_test::waitForFinished(p, 60000));
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    };
    // No frame may be malformed or carry an expert note of error severity.
    EXPECT_EQ(run(QStringLiteral("_ws.malformed || _ws.expert.severity >= error")), QString());
    const QString sip = run(QStringLiteral("sip"));
    // Looks for each word anywhere in the listing, without checking order or number.
    for (const char *line : {"REGISTER", "401", "MESSAGE", "INVITE", "ACK", "BYE"})
        EXPECT_TRUE(sip.contains(QLatin1String(line))) << line << " missing in\n" << sip.toStdString();
}

} // namespace
