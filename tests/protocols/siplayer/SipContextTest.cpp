// The SIP context against a scripted peer that speaks raw SIP text over a
// loopback UDP socket: which requests are accepted, refused and answered
// by the layer itself, how calls, CANCEL and registrations run, and what
// goes on the wire. Timers run at T1 = 20 ms.
#include "SipDigest.h"
#include "SipLayer.h"

#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace siplayer;
using namespace std::chrono_literals;

namespace {

const Timings kFast{20ms, 160ms, 200ms};

int boundUdp(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// How long, in all, each thread of this process but the caller has waited
// for a processor (the system's run-queue time, /proc/self/task/*/schedstat),
// by thread id. What a busy machine takes from the engine thread, which no
// fault of the engine can raise.
std::map<std::string, long long> runQueueWaitNs()
{
    std::map<std::string, long long> waits;
    const std::string self = std::to_string(::gettid());
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename();
        std::ifstream stat(task.path() / "schedstat");
        long long onCpu = 0, waiting = 0;
        if (tid != self && stat >> onCpu >> waiting)
            waits[tid] = waiting;
    }
    return waits;
}

// The longest any thread but the caller waited for a processor since `before`.
std::chrono::milliseconds longestRunQueueWaitSince(const std::map<std::string, long long> &before)
{
    long long longest = 0;
    for (const auto &[tid, waiting] : runQueueWaitNs()) {
        const auto was = before.find(tid);
        longest = std::max(longest, waiting - (was == before.end() ? 0 : was->second));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(longest));
}

std::string header(const osip_message_t *m, const char *name)
{
    osip_header_t *h = nullptr;
    if (osip_message_header_get_byname(m, name, 0, &h) >= 0 && h && h->hvalue)
        return h->hvalue;
    return {};
}

std::string toTag(const osip_message_t *m)
{
    osip_generic_param_t *p = nullptr;
    if (m->to && osip_to_get_tag(m->to, &p) == 0 && p && p->gvalue)
        return p->gvalue;
    return {};
}

std::string branchOfTop(const osip_message_t *m)
{
    auto *via = static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
    osip_generic_param_t *p = nullptr;
    if (via && osip_via_param_get_byname(via, const_cast<char *>("branch"), &p) == 0 && p && p->gvalue)
        return p->gvalue;
    return {};
}

std::string authorizationOf(osip_message_t *m)
{
    osip_authorization_t *a = nullptr;
    char *s = nullptr;
    if (osip_message_get_authorization(m, 0, &a) < 0 || !a || osip_authorization_to_str(a, &s) != 0)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

// A peer that sends and reads raw SIP text.
class RawPeer
{
public:
    RawPeer() { m_fd = boundUdp(&m_port); }
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }
    bool ok() const { return m_fd >= 0; }

    void send(const std::string &text, int toPort)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(toPort));
        ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

    // The next datagram within `timeout`, parsed; null on none.
    MessagePtr receive(std::chrono::milliseconds timeout = 3000ms, std::string *raw = nullptr)
    {
        bool fresh = false;
        return receiveOne(timeout, raw, &fresh);
    }

    // Everything already waiting (what the device sent before the event the
    // test just took: the engine thread sends and reports in one order, and
    // loopback datagrams are queued when sent).
    void drain()
    {
        while (receive(0ms)) {
        }
    }

    // The next message whose first line starts with `start` (skipping others).
    MessagePtr receiveFirst(const std::string &start, std::chrono::milliseconds timeout = 3000ms,
                            std::string *raw = nullptr)
    {
        return receiveMatching(start, timeout, raw, false);
    }

    // The same, skipping retransmissions too (copies of a datagram this peer
    // already received): the device retransmits at T1 = 20 ms, so on a
    // loaded machine copies of a request often arrive before its answer.
    MessagePtr receiveNew(const std::string &start, std::chrono::milliseconds timeout = 3000ms,
                          std::string *raw = nullptr)
    {
        return receiveMatching(start, timeout, raw, true);
    }

private:
    // fresh: whether the datagram differs from every one received before.
    MessagePtr receiveOne(std::chrono::milliseconds timeout, std::string *raw, bool *fresh)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0)
            return {};
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return {};
        std::string text(buf, size_t(n));
        *fresh = m_seen.insert(text).second;
        if (raw)
            *raw = std::move(text);
        return parseMessage(buf, size_t(n));
    }

    MessagePtr receiveMatching(const std::string &start, std::chrono::milliseconds timeout, std::string *raw,
                               bool onlyNew)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            std::string text;
            bool fresh = false;
            MessagePtr m = receiveOne(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                &text, &fresh);
            if (m && (fresh || !onlyNew) && text.compare(0, start.size(), start) == 0) {
                if (raw)
                    *raw = text;
                return m;
            }
        }
        return {};
    }

    int m_fd = -1;
    int m_port = 0;
    std::set<std::string> m_seen;
};

class SipContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform.ok() && stranger.ok());
        const int fd = boundUdp(&port);
        ASSERT_GE(fd, 0);
        ctx.setLocalAddress("127.0.0.1");
        ctx.setUserAgent("KestrowTest");
        ASSERT_EQ(ctx.adoptSocket(IPPROTO_UDP, fd, port), 0);
        ASSERT_EQ(ctx.acceptRequestsOnlyFrom("127.0.0.1", platform.port()), 0);
    }

    // A request of the platform (or of `from`) to the device.
    std::string request(const std::string &method, const RawPeer &from, const std::string &branch,
                        const std::string &callId, int cseq, const std::string &toTagValue = {},
                        const std::string &body = {}, const std::string &cseqMethod = {})
    {
        std::string t =
            method + " sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
        t += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from.port()) + ";rport;branch=" + branch + "\r\n";
        t += "From: <sip:34020000002000000001@3402000000>;tag=plat1\r\n";
        t += "To: <sip:34020000001320000001@3402000000>" + (toTagValue.empty() ? "" : ";tag=" + toTagValue) +
             "\r\n";
        t += "Call-ID: " + callId + "\r\n";
        t += "CSeq: " + std::to_string(cseq) + ' ' + (cseqMethod.empty() ? method : cseqMethod) + "\r\n";
        t += "Contact: <sip:34020000002000000001@127.0.0.1:" + std::to_string(from.port()) + ">\r\n";
        t += "Max-Forwards: 70\r\n";
        if (!body.empty())
            t += "Content-Type: application/sdp\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }

    std::unique_ptr<Event> event(std::chrono::milliseconds timeout = 3000ms)
    {
        return ctx.waitEvent(timeout);
    }

    // An answer of the platform to a request the device sent.
    static std::string answerTo(const osip_message_t *req, int status, const std::string &extra = {})
    {
        char *via = nullptr;
        osip_via_to_str(static_cast<osip_via_t *>(osip_list_get(&req->vias, 0)), &via);
        char *from = nullptr;
        osip_from_to_str(req->from, &from);
        char *to = nullptr;
        osip_to_to_str(req->to, &to);
        std::string t = "SIP/2.0 " + std::to_string(status) + " Whatever\r\nVia: " + via +
                        "\r\nFrom: " + from + "\r\nTo: " + to + ";tag=reg1\r\nCall-ID: " + callIdOf(req) +
                        "\r\nCSeq: " + req->cseq->number + ' ' + req->cseq->method + "\r\n" + extra +
                        "Content-Length: 0\r\n\r\n";
        osip_free(via);
        osip_free(from);
        osip_free(to);
        return t;
    }

    // A request and what it must get: `status`, 0 when it reaches the
    // caller (and is answered 200 here), -1 when it gets no answer at all;
    // `header` a line its answer holds.
    struct Refusal
    {
        const char *what;
        std::string text;
        int status;
        std::string header = {};
    };

    // Sends each request from the platform, each followed by an OPTIONS
    // (the engine reads in order, so what the request got is here once the
    // OPTIONS is answered; the two answers are told apart by their branch,
    // as an answer to a request without a CSeq has none), and checks that
    // nothing refused reached the caller.
    void expectRefusals(const std::vector<Refusal> &rows)
    {
        int behind = 0;
        for (const Refusal &r : rows) {
            SCOPED_TRACE(r.what);
            platform.send(r.text, port);
            if (r.status == 0) {
                auto e = event();
                ASSERT_TRUE(e);
                EXPECT_EQ(e->type, EventType::MessageNew);
                ASSERT_EQ(ctx.sendAnswer(e->tid, 200, nullptr), 0);
            }
            const std::string behindBranch = "z9hG4bKbehind" + std::to_string(++behind);
            platform.send(request("OPTIONS", platform, behindBranch, "behind", 1), port);
            std::string raw;
            MessagePtr answer = platform.receive(3000ms, &raw);
            ASSERT_TRUE(answer);
            if (r.status < 0) {
                EXPECT_EQ(branchOfTop(answer.get()), behindBranch) << raw;
                continue;
            }
            EXPECT_EQ(answer->status_code, r.status ? r.status : 200) << raw;
            EXPECT_NE(branchOfTop(answer.get()), behindBranch) << raw;
            EXPECT_NE(raw.find("\r\n" + r.header), std::string::npos) << raw;
            MessagePtr options = platform.receive();
            ASSERT_TRUE(options);
            EXPECT_EQ(branchOfTop(options.get()), behindBranch);
            EXPECT_FALSE(ctx.takeEvent()) << "a refused request reached the caller";
        }
    }

    Context ctx{kFast};
    int port = 0;
    RawPeer platform;
    RawPeer stranger;
};

TEST_F(SipContextTest, MessageOfThePlatformIsReportedAndItsAnswerReplayed)
{
    platform.send(request("MESSAGE", platform, "z9hG4bKm1", "call-m1", 20), port);
    auto e = event();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, EventType::MessageNew);
    EXPECT_EQ(callIdOf(e->request.get()), "call-m1");
    ASSERT_EQ(ctx.sendAnswer(e->tid, 200, nullptr), 0);
    EXPECT_EQ(ctx.sendAnswer(e->tid, 200, nullptr), ErrorWrongState); // answered once

    std::string first;
    MessagePtr ok = platform.receive(3000ms, &first);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status_code, 200);
    EXPECT_EQ(callIdOf(ok.get()), "call-m1");
    EXPECT_STREQ(ok->cseq->number, "20");
    EXPECT_FALSE(toTag(ok.get()).empty());
    // RFC 3581: the answer names where the request came from.
    EXPECT_NE(first.find(";rport=" + std::to_string(platform.port())), std::string::npos) << first;
    EXPECT_NE(first.find("received=127.0.0.1"), std::string::npos) << first;
    EXPECT_NE(first.find("User-Agent: KestrowTest"), std::string::npos) << first;

    // The retransmitted request gets the same answer and no second event.
    platform.send(request("MESSAGE", platform, "z9hG4bKm1", "call-m1", 20), port);
    std::string again;
    ASSERT_TRUE(platform.receive(3000ms, &again));
    EXPECT_EQ(again, first);
    EXPECT_FALSE(ctx.takeEvent());
}

TEST_F(SipContextTest, RequestsTheLayerAnswersItself)
{
    struct Row
    {
        const char *what;
        bool fromStranger;
        std::string text;
        int status;
    } rows[] = {
        {"MESSAGE from a stranger", true, request("MESSAGE", stranger, "z9hG4bKs1", "s1", 1), 403},
        {"INVITE from a stranger", true, request("INVITE", stranger, "z9hG4bKs2", "s2", 1), 403},
        {"BYE of no dialog", false, request("BYE", platform, "z9hG4bKs3", "s3", 2, "nosuch"), 481},
        {"BYE outside a dialog", false, request("BYE", platform, "z9hG4bKs4", "s4", 2), 481},
        {"CANCEL of no INVITE", false, request("CANCEL", platform, "z9hG4bKs5", "s5", 1), 481},
        {"OPTIONS", false, request("OPTIONS", platform, "z9hG4bKs6", "s6", 1), 200},
        {"SUBSCRIBE", false, request("SUBSCRIBE", platform, "z9hG4bKs7", "s7", 1), 405},
        {"an unknown method", false, request("FROB", platform, "z9hG4bKs8", "s8", 1), 501},
    };
    for (const Row &r : rows) {
        RawPeer &peer = r.fromStranger ? stranger : platform;
        peer.send(r.text, port);
        std::string raw;
        MessagePtr answer = peer.receive(3000ms, &raw);
        ASSERT_TRUE(answer) << r.what;
        EXPECT_EQ(answer->status_code, r.status) << r.what;
        if (r.status == 200 || r.status == 405) {
            EXPECT_NE(raw.find("Allow: INVITE, ACK, BYE, CANCEL"), std::string::npos) << raw;
        }
    }
    // Nothing of it reached the caller; bytes that are no SIP are dropped.
    platform.send("\x00\x01garbage\r\n\r\n", port);
    platform.send("SIP/2.0 200 OK\r\nVia: x\r\n\r\n", port);
    platform.send(request("OPTIONS", platform, "z9hG4bKs9", "s9", 1), port);
    MessagePtr alive = platform.receive();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status_code, 200);
    EXPECT_FALSE(ctx.takeEvent());
}

std::string edit(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// RFC 3261: a request a strict peer would reject is answered (505 for the
// version, 400 otherwise, with a Warning saying why) where an answer can be
// formed, which takes a Via, and nothing acts on it; an ACK is never
// answered. What passes reaches the caller.
TEST_F(SipContextTest, MalformedRequestsAreRefusedAndNeverActedOn)
{
    const std::string body = "<Notify/>";
    const auto message = [&](const char *branch, int cseq = 1) {
        return edit(request("MESSAGE", platform, branch, std::string("bad-") + branch, cseq, {}, body),
                    "Content-Type: application/sdp", "Content-Type: Application/MANSCDP+xml");
    };
    std::vector<Refusal> rows = {
        {"CSeq of another method", edit(message("z9hG4bKx1"), "CSeq: 1 MESSAGE", "CSeq: 1 INVITE"), 400},
        {"CSeq method in lower case", edit(message("z9hG4bKx2"), "CSeq: 1 MESSAGE", "CSeq: 1 message"), 400},
        {"version 3.0", edit(message("z9hG4bKx3"), " SIP/2.0\r\nVia", " SIP/3.0\r\nVia"), 505},
        {"version 1.0", edit(message("z9hG4bKx4"), " SIP/2.0\r\nVia", " SIP/1.0\r\nVia"), 505},
        {"CSeq 2^31-1", message("z9hG4bKx5", 0x7FFFFFFF), 0},
        {"CSeq 2^31", edit(message("z9hG4bKx6"), "CSeq: 1 ", "CSeq: 2147483648 "), 400},
        {"CSeq 2^32", edit(message("z9hG4bKx7"), "CSeq: 1 ", "CSeq: 4294967296 "), 400},
        {"CSeq 20 digits", edit(message("z9hG4bKx8"), "CSeq: 1 ", "CSeq: 18446744073709551617 "), 400},
        {"Content-Length past the datagram",
         edit(message("z9hG4bKx9"), "Content-Length: 9", "Content-Length: 900"), 400},
        {"compact Content-Length past the datagram", edit(message("z9hG4bKxa"), "Content-Length: 9", "l: 10"),
         400},
        {"Content-Length no number", edit(message("z9hG4bKxb"), "Content-Length: 9", "Content-Length: nine"),
         400},
        {"Content-Length with a sign", edit(message("z9hG4bKxc"), "Content-Length: 9", "Content-Length: -1"),
         400},
        {"Content-Length below the datagram",
         edit(message("z9hG4bKxd"), "Content-Length: 9", "Content-Length: 8"), 0},
        {"version in lower case", edit(message("z9hG4bKxe"), " SIP/2.0\r\nVia", " sip/2.0\r\nVia"), 0},
        {"INVITE with an ACK CSeq", request("INVITE", platform, "z9hG4bKxf", "bad-inv", 1, {}, {}, "ACK"),
         400},
        {"INVITE past the datagram",
         edit(request("INVITE", platform, "z9hG4bKxg", "bad-inv2", 1, {}, "v=0\r\n"), "Content-Length: 5",
              "Content-Length: 50"),
         400},
        {"ACK of another version",
         edit(request("ACK", platform, "z9hG4bKxh", "bad-ack", 1, "t"), " SIP/2.0\r\nVia", " SIP/3.0\r\nVia"),
         -1},
        {"ACK with an INVITE CSeq", request("ACK", platform, "z9hG4bKxi", "bad-ack2", 1, "t", {}, "INVITE"),
         -1},
        {"no From",
         edit(message("z9hG4bKxj"), "From: <sip:34020000002000000001@3402000000>;tag=plat1\r\n", ""), 400},
        {"no To", edit(message("z9hG4bKxk"), "To: <sip:34020000001320000001@3402000000>\r\n", ""), 400},
        {"no Call-ID", edit(message("z9hG4bKxl"), "Call-ID: bad-z9hG4bKxl\r\n", ""), 400},
        {"no CSeq", edit(message("z9hG4bKxm"), "CSeq: 1 MESSAGE\r\n", ""), 400},
        {"no Via", edit(message("z9hG4bKxn"), "Via: ", "X-Via: "), -1},
        {"a header line without a colon", edit(message("z9hG4bKxo"), "Max-Forwards: 70", "Max-Forwards 70"),
         400},
        {"a NUL in a header",
         edit(message("z9hG4bKxp"), "Max-Forwards: 70", std::string("Max-Forwards: 7\0", 16)), 400},
        {"a NUL in the From header",
         edit(message("z9hG4bKxq"), ";tag=plat1", std::string(";tag=pl\0at1", 11)), 400},
        {"From twice",
         edit(message("z9hG4bKxr"), "Call-ID:", "From: <sip:other@3402000000>;tag=x\r\nCall-ID:"), 400},
        {"To twice", edit(message("z9hG4bKxs"), "Call-ID:", "To: <sip:other@3402000000>\r\nCall-ID:"), 400},
        {"Call-ID twice", edit(message("z9hG4bKxt"), "CSeq:", "i: other\r\nCSeq:"), 400},
        {"CSeq twice", edit(message("z9hG4bKxu"), "Max-Forwards:", "CSeq: 2 MESSAGE\r\nMax-Forwards:"), 400},
        {"Content-Type twice",
         edit(message("z9hG4bKxv"), "Max-Forwards:", "c: application/sdp\r\nMax-Forwards:"), 400},
        {"Max-Forwards twice",
         edit(message("z9hG4bKxw"), "Max-Forwards: 70", "Max-Forwards: 70\r\nMax-Forwards: 69"), 400},
        {"a From that cannot be read", edit(message("z9hG4bKxx"), "From: <sip:", "From: <<<sip:"), 400},
        {"INVITE with From twice",
         edit(request("INVITE", platform, "z9hG4bKxy", "bad-inv3", 1),
              "Call-ID:", "From: <sip:other@3402000000>;tag=x\r\nCall-ID:"),
         400},
        {"ACK without a colon",
         edit(request("ACK", platform, "z9hG4bKxz", "bad-ack3", 1, "t"), "Max-Forwards: 70", "Max-Forwards"),
         -1},
        {"a Via twice is no fault",
         edit(message("z9hG4bKy0"), "From:", "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKlower\r\nFrom:"),
         0},
    };
    // Each refusal says why in a Warning.
    for (Refusal &r : rows) {
        if (r.status > 0)
            r.header = "Warning: 399 127.0.0.1 \"";
    }
    expectRefusals(rows);
}

TEST_F(SipContextTest, RequestsTheDeviceCannotTakeAreRefusedAndNeverActedOn)
{
    ctx.acceptRequestsFor({"34020000001320000001", "34020000001310000001"});
    const std::string device = "sip:34020000001320000001@127.0.0.1:" + std::to_string(port);
    const std::string contact =
        "Contact: <sip:34020000002000000001@127.0.0.1:" + std::to_string(platform.port()) + ">\r\n";
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video 30000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n";
    // A request of `method` with `extra` header lines.
    const auto with = [&](const char *method, const char *branch, const std::string &extra = {},
                          const std::string &toTagValue = {}) {
        const bool message = std::string(method) == "MESSAGE";
        const bool invite = std::string(method) == "INVITE";
        std::string text = request(method, platform, branch, std::string("refused-") + branch, 1, toTagValue,
                                   message  ? "<Notify/>"
                                   : invite ? sdp
                                            : std::string());
        if (message)
            text = edit(text, "Content-Type: application/sdp", "Content-Type: Application/MANSCDP+xml");
        return edit(text, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n" + extra);
    };
    const auto to = [&](const std::string &text, const std::string &uri) { return edit(text, device, uri); };
    expectRefusals({
        {"Require", with("MESSAGE", "z9hG4bKr1", "Require: 100rel, foo\r\n"), 420,
         "Unsupported: 100rel, foo"},
        {"Require on two lines", with("MESSAGE", "z9hG4bKr2", "Require: timer\r\nRequire: foo\r\n"), 420,
         "Unsupported: timer, foo"},
        {"INVITE with Require", with("INVITE", "z9hG4bKr3", "Require: 100rel\r\n"), 420,
         "Unsupported: 100rel"},
        {"OPTIONS with Require", with("OPTIONS", "z9hG4bKr4", "Require: foo\r\n"), 420, "Unsupported: foo"},
        {"Proxy-Require is for proxies", with("MESSAGE", "z9hG4bKr5", "Proxy-Require: foo\r\n"), 0, ""},
        {"gzip", with("MESSAGE", "z9hG4bKr6", "Content-Encoding: gzip\r\n"), 415,
         "Accept-Encoding: identity"},
        {"gzip, what is read", with("MESSAGE", "z9hG4bKr7", "Content-Encoding: gzip\r\n"), 415,
         "Accept: application/sdp, Application/MANSCDP+xml, Application/MANSRTSP"},
        {"INVITE in a compact coding", with("INVITE", "z9hG4bKr8", "e: deflate\r\n"), 415,
         "Accept-Encoding: identity"},
        {"identity", with("MESSAGE", "z9hG4bKr9", "Content-Encoding: identity\r\n"), 0, ""},
        {"tel: URI", to(with("MESSAGE", "z9hG4bKra"), "tel:+861012345678"), 416, ""},
        {"http: URI", to(with("MESSAGE", "z9hG4bKrb"), "http://127.0.0.1/device"), 416, ""},
        {"INVITE to a tel: URI", to(with("INVITE", "z9hG4bKrc"), "tel:+861012345678"), 416, ""},
        {"another user", to(with("MESSAGE", "z9hG4bKrd"), "sip:34020000001320000099@127.0.0.1"), 404, ""},
        {"INVITE to another user", to(with("INVITE", "z9hG4bKre"), "sip:34020000001320000099@127.0.0.1"), 404,
         ""},
        {"the other user given", to(with("MESSAGE", "z9hG4bKrf"), "sip:34020000001310000001@3402000000"), 0,
         ""},
        {"the device's address", to(with("MESSAGE", "z9hG4bKrg"), "sip:127.0.0.1:" + std::to_string(port)), 0,
         ""},
        {"INVITE without Contact", edit(with("INVITE", "z9hG4bKrh"), contact, ""), 400,
         "Warning: 399 127.0.0.1 \"its Contact is not one SIP URI\""},
        {"INVITE with Contact *", edit(with("INVITE", "z9hG4bKri"), contact, "Contact: *\r\n"), 400,
         "Warning: 399"},
        {"INVITE with two Contacts",
         edit(with("INVITE", "z9hG4bKrj"), contact, contact + "Contact: <sip:x@127.0.0.1>\r\n"), 400,
         "Warning: 399"},
        {"INVITE with a tel: Contact", edit(with("INVITE", "z9hG4bKrk"), contact, "Contact: <tel:+8610>\r\n"),
         400, "Warning: 399"},
        {"MESSAGE without Contact", edit(with("MESSAGE", "z9hG4bKrl"), contact, ""), 0, ""},
        {"CANCEL ignores Require", with("CANCEL", "z9hG4bKrm", "Require: foo\r\n"), 481, ""},
        {"ACK ignores Require", with("ACK", "z9hG4bKrn", "Require: foo\r\n", "t"), -1, ""},
        {"an unknown method with Require", with("FROB", "z9hG4bKro", "Require: foo\r\n"), 501, ""},
    });
}

// What a strict peer (RFC 3261 8.2) needs to match an answer to what it
// sent: the same request sent again gets the same answer, with the same To
// tag, also when no transaction keeps it (8.2.6.2); a method the device
// does not offer is 405 with Allow, in a dialog or outside (8.2.1); a
// malformed request is answered with what could be read of it, also when
// its start line holds a NUL byte or its From cannot be read; and a copy
// of a request already taken that came by another path (same From tag,
// Call-ID and CSeq, another branch) is 482 (8.2.2.2), whether the first
// still waits for its answer or has it.
TEST_F(SipContextTest, AnswersAStrictPeerCanMatch)
{
    ctx.acceptRequestsFor({"34020000001320000001"});
    const std::string body = "<Notify/>";
    const auto message = [&](const char *branch, const std::string &callId, const std::string &extra = {}) {
        return edit(edit(request("MESSAGE", platform, branch, callId, 1, {}, body),
                         "Content-Type: application/sdp", "Content-Type: Application/MANSCDP+xml"),
                    "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n" + extra);
    };
    const std::string device = "sip:34020000001320000001@127.0.0.1:" + std::to_string(port);
    const std::string allow = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, NOTIFY, INFO";
    const std::string warning = "Warning: 399 127.0.0.1 \"";
    struct Row
    {
        const char *what;
        std::string first;
        int firstStatus;    // 0: handed to the caller; -1: no answer
        std::string second; // empty: the first sent again, to get the same answer
        int secondStatus;
        std::vector<std::string> lines = {}; // lines the answers hold
        bool answerFirstLast = false;        // the caller answers the first once the second was
        bool fromStranger = false;
    };
    const std::vector<Row> rows = {
        {"Require", message("z9hG4bKq1", "q1", "Require: foo\r\n"), 420, {}, 420, {"Unsupported: foo"}},
        {"another user",
         edit(message("z9hG4bKq2", "q2"), device, "sip:34020000001320000099@127.0.0.1"),
         404,
         {},
         404},
        {"gzip", message("z9hG4bKq3", "q3", "Content-Encoding: gzip\r\n"), 415, {}, 415},
        {"tel: URI", edit(message("z9hG4bKq4", "q4"), device, "tel:+861012345678"), 416, {}, 416},
        {"version 3.0", edit(message("z9hG4bKq5", "q5"), " SIP/2.0\r\nVia", " SIP/3.0\r\nVia"), 505, {}, 505},
        {"CSeq of another method",
         edit(message("z9hG4bKq6", "q6"), "CSeq: 1 MESSAGE", "CSeq: 1 INVITE"),
         400,
         {},
         400},
        {"BYE outside a dialog", request("BYE", platform, "z9hG4bKq7", "q7", 2), 481, {}, 481},
        {"a stranger", request("MESSAGE", stranger, "z9hG4bKq8", "q8", 1), 403, {}, 403, {}, false, true},
        {"UPDATE outside a dialog", request("UPDATE", platform, "z9hG4bKq9", "q9", 1), 405, {}, 405, {allow}},
        {"PRACK outside a dialog", request("PRACK", platform, "z9hG4bKqa", "qa", 1), 405, {}, 405, {allow}},
        {"UPDATE of no dialog",
         request("UPDATE", platform, "z9hG4bKqb", "qb", 1, "nosuch"),
         405,
         {},
         405,
         {allow}},
        {"PRACK of no dialog",
         request("PRACK", platform, "z9hG4bKqc", "qc", 1, "nosuch"),
         405,
         {},
         405,
         {allow}},
        {"a NUL in the start line",
         edit(message("z9hG4bKqd", "qd"), "MESSAGE sip:", std::string("MESSAGE\0sip:", 12)),
         400,
         {},
         400,
         {warning + "its start line holds a NUL byte\"", "Call-ID: qd", "CSeq: 1 MESSAGE",
          "From: <sip:34020000002000000001@3402000000>;tag=plat1",
          "To: <sip:34020000001320000001@3402000000>;tag="}},
        {"a NUL in the start line of an ACK",
         edit(request("ACK", platform, "z9hG4bKqe", "qe", 1, "t"), "ACK sip:", std::string("ACK\0sip:", 8)),
         -1,
         {},
         -1},
        {"an answer with a NUL in its start line",
         edit(message("z9hG4bKqo", "qo"), "MESSAGE " + device + " SIP/2.0",
              std::string("SI\0P/2.0 200 OK", 15)),
         -1,
         {},
         -1},
        {"From: garbage<<",
         edit(message("z9hG4bKqf", "qf"), "From: <sip:34020000002000000001@3402000000>;tag=plat1",
              "From: garbage<<"),
         400,
         {},
         400,
         {warning, "To: <sip:34020000001320000001@3402000000>;tag=", "Call-ID: qf", "CSeq: 1 MESSAGE",
          "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(platform.port()) + ";rport="}},
        {"a merged MESSAGE, the first waiting",
         message("z9hG4bKqg", "qg"),
         0,
         message("z9hG4bKqh", "qg"),
         482,
         {},
         true},
        {"a merged MESSAGE, the first answered", message("z9hG4bKqi", "qi"), 0, message("z9hG4bKqj", "qi"),
         482},
        {"a merged OPTIONS", request("OPTIONS", platform, "z9hG4bKqk", "qk", 1), 200,
         request("OPTIONS", platform, "z9hG4bKql", "qk", 1), 482},
        {"the same Call-ID and From tag, the next CSeq", message("z9hG4bKqm", "qm"), 0,
         edit(message("z9hG4bKqn", "qm"), "CSeq: 1 MESSAGE", "CSeq: 2 MESSAGE"), 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        RawPeer &peer = r.fromStranger ? stranger : platform;
        int callerTid = 0;
        // Sends `text` and checks what it gets; the answer as it came.
        const auto exchange = [&](const std::string &text, int status, bool answerNow) {
            peer.send(text, port);
            if (status == 0) {
                auto e = event();
                EXPECT_TRUE(e);
                if (!e)
                    return std::string();
                EXPECT_EQ(e->type, EventType::MessageNew);
                if (!answerNow) {
                    callerTid = e->tid;
                    return std::string();
                }
                EXPECT_EQ(ctx.sendAnswer(e->tid, 200, nullptr), 0);
            }
            if (status < 0) {
                // Nothing comes back: the answer to an OPTIONS sent behind it comes first.
                peer.send(request("OPTIONS", peer, "z9hG4bKbehind", "behind", 1), port);
                MessagePtr next = peer.receive();
                EXPECT_TRUE(next);
                if (next) {
                    EXPECT_EQ(branchOfTop(next.get()), "z9hG4bKbehind");
                }
                return std::string();
            }
            std::string answer;
            // Every answer is one the peer can read.
            EXPECT_TRUE(peer.receive(3000ms, &answer));
            EXPECT_EQ(answer.rfind("SIP/2.0 " + std::to_string(status ? status : 200) + ' ', 0), 0u)
                << answer;
            if (status > 0) {
                for (const std::string &line : r.lines)
                    EXPECT_NE(answer.find("\r\n" + line), std::string::npos) << line << "\n" << answer;
            }
            return answer;
        };
        const std::string first = exchange(r.first, r.firstStatus, !r.answerFirstLast);
        const std::string second = exchange(r.second.empty() ? r.first : r.second, r.secondStatus, true);
        if (r.second.empty() && r.firstStatus > 0) {
            // RFC 3261 8.2.6.2: the To tag (and all else) as the first time.
            EXPECT_EQ(second, first);
        }
        if (callerTid) {
            EXPECT_EQ(ctx.sendAnswer(callerTid, 200, nullptr), 0);
            std::string ok;
            EXPECT_TRUE(peer.receive(3000ms, &ok));
            EXPECT_EQ(ok.rfind("SIP/2.0 200 ", 0), 0u) << ok;
        }
        EXPECT_FALSE(ctx.takeEvent()) << "a refused request reached the caller";
    }
}

// A flood of requests the device refuses is logged as its first warning
// and then one line with the count once the flood has stopped, so that it
// cannot push everything else out of the log; the next flood is a new
// episode with a line of its own.
TEST_F(SipContextTest, RefusalsAreLoggedOncePerEpisodeWithTheirCount)
{
    Timings timings = kFast;
    timings.episodeQuiet = 1000ms;
    Context device{timings};
    int devicePort = 0;
    const int fd = boundUdp(&devicePort);
    ASSERT_GE(fd, 0);
    device.setLocalAddress("127.0.0.1");
    ASSERT_EQ(device.adoptSocket(IPPROTO_UDP, fd, devicePort), 0);
    ASSERT_EQ(device.acceptRequestsOnlyFrom("127.0.0.1", platform.port()), 0);
    // Every thread's lines: the engine thread writes the counts.
    QtLogCapture warnings(QtWarningMsg, true, nullptr);
    const auto malformed = [&](int i) {
        return edit(request("MESSAGE", platform, "z9hG4bKflood" + std::to_string(i), "flood", i),
                    "Max-Forwards: 70", std::string("Max-Forwards: 7\0", 16));
    };
    const auto lines = [&](const QString &text) {
        return warnings.messages().filter(QStringLiteral("Protocols.SipLayer: ")).filter(text);
    };
    // The count in each summary line of `kind`, added up.
    const auto counted = [&](const QString &kind) {
        qint64 sum = 0;
        for (const QString &line : lines(QStringLiteral(" more ") + kind))
            sum += line.section(QLatin1Char(' '), 2, 2).toLongLong();
        return sum;
    };
    // What the lines account for: each episode's first line and its count.
    const auto accounted = [&] {
        return counted(QStringLiteral("malformed")) +
               lines(QStringLiteral("Protocols.SipLayer: refused MESSAGE from")).size();
    };
    const int flood = 400;
    const int window = 25; // never more in flight, so that the socket drops none
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int before = lines(QStringLiteral("refused")).size();
        for (int sent = 0; sent < flood; sent += window) {
            for (int i = sent; i < sent + window; ++i)
                platform.send(malformed(i), devicePort);
            for (int i = sent; i < sent + window; ++i)
                ASSERT_TRUE(platform.receive()) << "request " << i << " not answered";
        }
        // One line opens the episode; the rest are counted once it is quiet.
        ASSERT_EVENTUALLY(accounted() == round * flood, 20000);
        // A few lines per episode, never one per request (a stall of the
        // sender past the quiet time may start another episode).
        EXPECT_LE(lines(QStringLiteral("refused")).size() - before, 8)
            << warnings.messages().join('\n').toStdString();
        EXPECT_FALSE(lines(QStringLiteral("; the last: refused MESSAGE from 127.0.0.1:") +
                           QString::number(platform.port()) +
                           QStringLiteral(" (a header line holds a NUL byte)"))
                         .isEmpty())
            << warnings.messages().join('\n').toStdString();
    }
}

// A burst of distinct requests from the platform's own address that the
// layer answers itself (OPTIONS) leaves each answer only in a bounded store
// for retransmissions: none is refused 503, and the platform's next request
// is taken at once. The store drops its oldest answers first. At T1 = 500
// ms, so that an answered request would linger for 32 s were it kept among
// the requests waiting for their answer.
TEST_F(SipContextTest, AnsweredRequestsNeverCrowdOutThePlatformsNextOne)
{
    Context device;
    int devicePort = 0;
    const int fd = boundUdp(&devicePort);
    ASSERT_GE(fd, 0);
    device.setLocalAddress("127.0.0.1");
    ASSERT_EQ(device.adoptSocket(IPPROTO_UDP, fd, devicePort), 0);
    ASSERT_EQ(device.acceptRequestsOnlyFrom("127.0.0.1", platform.port()), 0);
    const auto options = [&](int i) {
        return request("OPTIONS", platform, "z9hG4bKburst" + std::to_string(i), "burst-" + std::to_string(i),
                       1);
    };

    const int burst = 5000; // past both bounds: 1,024 waiting, 4,096 answered
    const int window = 32;  // never more in flight, so that the socket drops none
    std::map<int, int> statuses;
    std::string firstAnswer, lastAnswer;
    for (int sent = 0; sent < burst; sent += window) {
        const int end = std::min(sent + window, burst);
        for (int i = sent; i < end; ++i)
            platform.send(options(i), devicePort);
        for (int i = sent; i < end; ++i) {
            std::string raw;
            MessagePtr answer = platform.receive(3000ms, &raw);
            ASSERT_TRUE(answer) << "request " << i << " not answered";
            ++statuses[answer->status_code];
            if (branchOfTop(answer.get()) == "z9hG4bKburst0")
                firstAnswer = raw;
            if (branchOfTop(answer.get()) == "z9hG4bKburst" + std::to_string(burst - 1))
                lastAnswer = raw;
        }
    }
    EXPECT_EQ(statuses, (std::map<int, int>{{200, burst}}));

    // The platform's next request reaches the caller, and its answer the platform.
    platform.send(edit(request("MESSAGE", platform, "z9hG4bKnext", "next", 1, {}, "<Query/>"),
                       "Content-Type: application/sdp", "Content-Type: Application/MANSCDP+xml"),
                  devicePort);
    auto e = device.waitEvent(3000ms);
    ASSERT_TRUE(e) << "the request after the burst did not reach the caller";
    EXPECT_EQ(e->type, EventType::MessageNew);
    ASSERT_EQ(device.sendAnswer(e->tid, 200, nullptr), 0);
    MessagePtr ok = platform.receiveFirst("SIP/2.0 200");
    ASSERT_TRUE(ok);
    EXPECT_EQ(callIdOf(ok.get()), "next");

    // A copy of the last request is answered as it was; the first one's
    // answer was dropped, so its copy counts as a new request.
    platform.send(options(burst - 1), devicePort);
    std::string again;
    ASSERT_TRUE(platform.receive(3000ms, &again));
    EXPECT_EQ(again, lastAnswer);
    ASSERT_FALSE(firstAnswer.empty());
    platform.send(options(0), devicePort);
    std::string anew;
    MessagePtr fresh = platform.receive(3000ms, &anew);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status_code, 200);
    EXPECT_NE(anew, firstAnswer);
}

TEST_F(SipContextTest, CallAnsweredUntilAckThenClosedByBye)
{
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video 30000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n";
    platform.send(request("INVITE", platform, "z9hG4bKi1", "call-i1", 1, {}, sdp), port);
    MessagePtr trying = platform.receive();
    ASSERT_TRUE(trying);
    EXPECT_EQ(trying->status_code, 100);
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_EQ(invite->type, EventType::CallInvite);
    osip_body_t *body = nullptr;
    ASSERT_GE(osip_message_get_body(invite->request.get(), 0, &body), 0);
    EXPECT_EQ(std::string(body->body, body->length), sdp);

    MessagePtr answer;
    {
        std::lock_guard<Context> g(ctx);
        ASSERT_EQ(ctx.buildCallAnswer(invite->tid, 200, &answer), 0);
        osip_message_set_body(answer.get(), "v=0\r\n", 5);
        osip_message_set_content_type(answer.get(), "application/sdp");
        ASSERT_EQ(ctx.sendCallAnswer(invite->tid, 200, std::move(answer)), 0);
    }
    // The 2xx comes again and again until the ACK.
    std::string ok;
    MessagePtr first = platform.receive(3000ms, &ok);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status_code, 200);
    EXPECT_NE(ok.find("Contact: <sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + ">"),
              std::string::npos)
        << ok;
    const std::string tag = toTag(first.get());
    ASSERT_FALSE(tag.empty());
    for (int i = 0; i < 2; ++i) {
        std::string again;
        ASSERT_TRUE(platform.receive(3000ms, &again)) << "retransmission " << i;
        EXPECT_EQ(again, ok);
    }
    EXPECT_FALSE(ctx.takeEvent());

    platform.send(request("ACK", platform, "z9hG4bKa1", "call-i1", 1, tag), port);
    auto ack = event();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, EventType::CallAck);
    EXPECT_EQ(ack->cid, invite->cid);
    // Only copies sent before the ACK was read, already here with the event.
    platform.drain();
    EXPECT_FALSE(platform.receive(600ms)) << "the 2xx is still retransmitted after the ACK";

    // A BYE of the dialog is taken only from its peer.
    stranger.send(request("BYE", stranger, "z9hG4bKb0", "call-i1", 2, tag), port);
    MessagePtr refused = stranger.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status_code, 403);

    platform.send(request("BYE", platform, "z9hG4bKb1", "call-i1", 2, tag), port);
    MessagePtr byeOk = platform.receive();
    ASSERT_TRUE(byeOk);
    EXPECT_EQ(byeOk->status_code, 200);
    EXPECT_STREQ(byeOk->cseq->method, "BYE");
    auto closed = event();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, EventType::CallClosed);
    EXPECT_STREQ(closed->request->sip_method, "BYE");
    auto released = event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, EventType::CallReleased);
    ASSERT_TRUE(released->request);
    EXPECT_STREQ(released->request->sip_method, "INVITE");
    EXPECT_EQ(callIdOf(released->request.get()), "call-i1");
}

// Every request inside a call gets a final answer: the layer answers what
// no caller handles (OPTIONS, methods it does not offer, a second INVITE
// while one waits), hands MESSAGE, NOTIFY, INFO and re-INVITE to the
// caller, and a cancelled re-INVITE leaves the call standing.
TEST_F(SipContextTest, RequestsInsideACallAreAnsweredAndLeaveItStanding)
{
    platform.send(request("INVITE", platform, "z9hG4bKd1", "call-d1", 1), port);
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_EQ(invite->type, EventType::CallInvite);
    ASSERT_EQ(ctx.sendCallAnswer(invite->tid, 200, nullptr), 0);
    MessagePtr ok = platform.receiveFirst("SIP/2.0 200");
    ASSERT_TRUE(ok);
    const std::string tag = toTag(ok.get());
    platform.send(request("ACK", platform, "z9hG4bKd1a", "call-d1", 1, tag), port);
    auto ack = event();
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->type, EventType::CallAck);
    platform.drain();

    struct Row
    {
        const char *method;
        int status; // 0: handed to the caller as `type`
        EventType type;
    } rows[] = {
        {"OPTIONS", 200, {}},
        {"UPDATE", 405, {}},
        {"PRACK", 405, {}},
        {"SUBSCRIBE", 405, {}},
        {"FROB", 501, {}},
        {"INFO", 0, EventType::CallMessageNew},
        {"MESSAGE", 0, EventType::CallMessageNew},
        {"NOTIFY", 0, EventType::CallMessageNew},
    };
    int cseq = 1;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method);
        platform.send(request(r.method, platform, std::string("z9hG4bKd") + r.method, "call-d1", ++cseq, tag),
                      port);
        if (r.status == 0) {
            auto e = event();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->type, r.type);
            EXPECT_EQ(e->cid, invite->cid);
            ASSERT_EQ(ctx.sendAnswer(e->tid, 200, nullptr), 0);
        }
        std::string raw;
        MessagePtr answer = platform.receive(3000ms, &raw);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status_code, r.status ? r.status : 200) << raw;
        EXPECT_STREQ(answer->cseq->method, r.method);
        EXPECT_EQ(toTag(answer.get()), tag) << raw;
        if (r.status) {
            EXPECT_NE(raw.find("Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, MESSAGE, NOTIFY, INFO"),
                      std::string::npos)
                << raw;
        }
        EXPECT_FALSE(ctx.takeEvent());
    }

    // A re-INVITE reaches the caller; a second one while it waits is told to
    // come back later; cancelling the first ends only that INVITE.
    platform.send(request("INVITE", platform, "z9hG4bKd2", "call-d1", ++cseq, tag), port);
    auto reinvite = event();
    ASSERT_TRUE(reinvite);
    EXPECT_EQ(reinvite->type, EventType::CallReinvite);
    EXPECT_EQ(reinvite->cid, invite->cid);
    MessagePtr trying = platform.receive();
    ASSERT_TRUE(trying);
    EXPECT_EQ(trying->status_code, 100);
    platform.send(request("INVITE", platform, "z9hG4bKd3", "call-d1", ++cseq, tag), port);
    std::string raw;
    MessagePtr busy = platform.receive(3000ms, &raw);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status_code, 500) << raw;
    EXPECT_NE(raw.find("\r\nRetry-After: "), std::string::npos) << raw;
    platform.send(request("ACK", platform, "z9hG4bKd3", "call-d1", cseq, tag), port);
    EXPECT_FALSE(ctx.takeEvent());

    platform.send(request("CANCEL", platform, "z9hG4bKd2", "call-d1", cseq - 1, tag), port);
    MessagePtr cancelOk = platform.receiveFirst("SIP/2.0 200");
    ASSERT_TRUE(cancelOk);
    EXPECT_STREQ(cancelOk->cseq->method, "CANCEL");
    MessagePtr terminated = platform.receiveFirst("SIP/2.0 487");
    ASSERT_TRUE(terminated);
    EXPECT_STREQ(terminated->cseq->method, "INVITE");
    EXPECT_EQ(ctx.sendCallAnswer(reinvite->tid, 200, nullptr), ErrorWrongState);

    // The call is still there: its peer ends it. Events come in order, so
    // a cancelled call (whose media the caller would stop) shows first.
    platform.send(request("BYE", platform, "z9hG4bKd4", "call-d1", cseq + 1, tag), port);
    MessagePtr byeOk = platform.receiveFirst("SIP/2.0 200");
    ASSERT_TRUE(byeOk);
    EXPECT_STREQ(byeOk->cseq->method, "BYE");
    auto closed = event();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, EventType::CallClosed) << eventTypeName(closed->type);
    EXPECT_STREQ(closed->request->sip_method, "BYE");
}

TEST_F(SipContextTest, CallWithoutAckIsClosedWithBye)
{
    platform.send(request("INVITE", platform, "z9hG4bKi2", "call-i2", 7), port);
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_EQ(ctx.sendCallAnswer(invite->tid, 200, nullptr), 0);
    // 64*T1 = 1280 ms of 2xx retransmissions, then a BYE of the dialog.
    std::string raw;
    MessagePtr bye = platform.receiveFirst("BYE ", 5000ms, &raw);
    ASSERT_TRUE(bye);
    EXPECT_EQ(callIdOf(bye.get()), "call-i2");
    EXPECT_EQ(toTag(bye.get()), "plat1"); // our request goes to the platform's tag
    EXPECT_NE(raw.find("BYE sip:34020000002000000001@127.0.0.1:" + std::to_string(platform.port())),
              std::string::npos)
        << raw;
    auto closed = event();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, EventType::CallClosed);
    EXPECT_EQ(closed->text, "no ACK");
    auto released = event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, EventType::CallReleased);
}

TEST_F(SipContextTest, CancelEndsAnUnansweredInvite)
{
    platform.send(request("INVITE", platform, "z9hG4bKi3", "call-i3", 1), port);
    auto invite = event();
    ASSERT_TRUE(invite);
    ASSERT_TRUE(platform.receive()); // 100 Trying
    platform.send(request("CANCEL", platform, "z9hG4bKi3", "call-i3", 1), port);
    MessagePtr cancelOk = platform.receive();
    ASSERT_TRUE(cancelOk);
    EXPECT_EQ(cancelOk->status_code, 200);
    EXPECT_STREQ(cancelOk->cseq->method, "CANCEL");
    MessagePtr terminated = platform.receive();
    ASSERT_TRUE(terminated);
    EXPECT_EQ(terminated->status_code, 487);
    EXPECT_STREQ(terminated->cseq->method, "INVITE");
    EXPECT_EQ(toTag(terminated.get()), toTag(cancelOk.get()));

    auto cancelled = event();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->type, EventType::CallCancelled);
    auto released = event();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->type, EventType::CallReleased);
    EXPECT_EQ(ctx.sendCallAnswer(invite->tid, 200, nullptr), ErrorWrongState);

    // The 487 comes again until its ACK (same branch as the INVITE).
    MessagePtr again = platform.receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status_code, 487);
    platform.send(request("ACK", platform, "z9hG4bKi3", "call-i3", 1, toTag(terminated.get())), port);
    // The engine reads in order: once the OPTIONS behind the ACK is answered,
    // only 487 copies sent before the ACK was read can be here.
    platform.send(request("OPTIONS", platform, "z9hG4bKi3o", "call-i3o", 1), port);
    std::string raw;
    while (MessagePtr m = platform.receive(3000ms, &raw)) {
        if (std::string(m->cseq->method) == "OPTIONS")
            break;
        EXPECT_EQ(m->status_code, 487) << raw;
        raw.clear();
    }
    ASSERT_FALSE(raw.empty()) << "OPTIONS not answered";
    EXPECT_FALSE(platform.receive(600ms)) << "the 487 is still retransmitted after the ACK";
}

TEST_F(SipContextTest, RegistrationAnswersTheChallengeAndRefreshes)
{
    ASSERT_EQ(ctx.addCredentials("34020000001320000001", "", "12345678", "", ""), 0);
    const std::string registrar = "sip:34020000002000000001@127.0.0.1:" + std::to_string(platform.port());
    MessagePtr m;
    const int rid = ctx.buildInitialRegister(
        "<sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + ">", registrar,
        "<sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + ">", 3600, &m);
    ASSERT_GT(rid, 0);
    ASSERT_EQ(ctx.sendRegister(rid, std::move(m)), 0);

    MessagePtr r1 = platform.receiveFirst("REGISTER");
    ASSERT_TRUE(r1);
    EXPECT_EQ(header(r1.get(), "expires"), "3600");
    EXPECT_TRUE(authorizationOf(r1.get()).empty());
    platform.send(answerTo(r1.get(), 401,
                           "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"n-1\", qop=\"auth\", "
                           "algorithm=MD5\r\n"),
                  port);

    MessagePtr r2 = platform.receiveNew("REGISTER");
    ASSERT_TRUE(r2);
    EXPECT_EQ(callIdOf(r2.get()), callIdOf(r1.get()));
    EXPECT_EQ(strtoul(r2->cseq->number, nullptr, 10), strtoul(r1->cseq->number, nullptr, 10) + 1);
    EXPECT_NE(branchOfTop(r2.get()), branchOfTop(r1.get()));
    const std::string auth = authorizationOf(r2.get());
    EXPECT_NE(auth.find("username=\"34020000001320000001\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("uri=\"" + registrar + "\""), std::string::npos) << auth;
    EXPECT_NE(auth.find("nc=00000001"), std::string::npos) << auth;
    // Granted 1 s: the refresh comes after 1 s, answering the same nonce with the next count.
    platform.send(answerTo(r2.get(), 200, "Expires: 1\r\n"), port);
    auto ok = event();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, EventType::RegistrationSuccess);
    EXPECT_EQ(ok->rid, rid);

    MessagePtr r3 = platform.receiveNew("REGISTER", 4000ms);
    ASSERT_TRUE(r3);
    EXPECT_EQ(callIdOf(r3.get()), callIdOf(r1.get()));
    EXPECT_EQ(strtoul(r3->cseq->number, nullptr, 10), strtoul(r2->cseq->number, nullptr, 10) + 1);
    EXPECT_NE(authorizationOf(r3.get()).find("nc=00000002"), std::string::npos) << authorizationOf(r3.get());
    platform.send(answerTo(r3.get(), 200, "Expires: 3600\r\n"), port);
    auto refreshed = event();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->type, EventType::RegistrationSuccess);

    // Expiry 0 ends it; its success event names the same Call-ID.
    ASSERT_EQ(ctx.buildRegister(rid, 0, &m), 0);
    ASSERT_EQ(ctx.sendRegister(rid, std::move(m)), 0);
    MessagePtr r4 = platform.receiveNew("REGISTER");
    ASSERT_TRUE(r4);
    EXPECT_EQ(header(r4.get(), "expires"), "0");
    platform.send(answerTo(r4.get(), 200), port);
    auto gone = event();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->type, EventType::RegistrationSuccess);
    EXPECT_EQ(callIdOf(gone->request.get()), callIdOf(r1.get()));
}

// RFC 2617 3.2.2: the registrar looks the password up under the username
// the answer sends, so the response must be computed for that name, also
// when the credentials were given a user name apart from it. The expected
// response is worked out here from the RFC's formulas.
TEST_F(SipContextTest, TheDigestIsComputedForTheNameItSends)
{
    const auto md5 = [](const std::string &s) {
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5);
        return digest.toHex().toStdString();
    };
    const auto unquoted = [](const char *v) {
        std::string s = v ? v : "";
        return s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
    };
    const std::string registrar = "sip:34020000002000000001@127.0.0.1:" + std::to_string(platform.port());
    const std::string aor = "<sip:34020000001320000001@127.0.0.1:" + std::to_string(port) + ">";
    struct Row
    {
        const char *what;
        const char *user, *userId, *realm;
        const char *sent; // the username= of the answer
    } rows[] = {
        {"one name", "34020000001320000001", "", "realm-a", "34020000001320000001"},
        {"a user name apart from the SIP id", "alice", "34020000001320000001", "realm-b",
         "34020000001320000001"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(ctx.addCredentials(r.user, r.userId, "12345678", "", r.realm), 0);
        MessagePtr m;
        const int rid = ctx.buildInitialRegister(aor, registrar, aor, 3600, &m);
        ASSERT_GT(rid, 0);
        ASSERT_EQ(ctx.sendRegister(rid, std::move(m)), 0);
        MessagePtr first = platform.receiveFirst("REGISTER");
        ASSERT_TRUE(first);
        platform.send(answerTo(first.get(), 401,
                               std::string("WWW-Authenticate: Digest realm=\"") + r.realm +
                                   "\", nonce=\"n-42\", qop=\"auth\", algorithm=MD5\r\n"),
                      port);
        MessagePtr second = platform.receiveNew("REGISTER");
        ASSERT_TRUE(second);
        osip_authorization_t *a = nullptr;
        ASSERT_GE(osip_message_get_authorization(second.get(), 0, &a), 0);
        ASSERT_TRUE(a);
        EXPECT_EQ(unquoted(a->username), r.sent);
        EXPECT_EQ(unquoted(a->realm), r.realm);
        EXPECT_EQ(unquoted(a->uri), registrar);
        const std::string ha1 = md5(std::string(r.sent) + ':' + r.realm + ":12345678");
        const std::string ha2 = md5("REGISTER:" + registrar);
        const std::string expected =
            md5(ha1 + ":n-42:" + unquoted(a->nonce_count) + ':' + unquoted(a->cnonce) + ":auth:" + ha2);
        EXPECT_EQ(unquoted(a->response), expected);
        platform.send(answerTo(second.get(), 200, "Expires: 3600\r\n"), port);
        auto ok = event();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->type, EventType::RegistrationSuccess);
        platform.drain();
    }
}

TEST_F(SipContextTest, RegistrationFailures)
{
    ASSERT_EQ(ctx.addCredentials("dev", "", "wrong", "", ""), 0);
    const std::string registrar = "sip:plat@127.0.0.1:" + std::to_string(platform.port());
    const std::string aor = "<sip:dev@127.0.0.1:" + std::to_string(port) + ">";
    const std::string challenge = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n-";

    struct Row
    {
        const char *what;
        // Answers to the first, second, ... REGISTER; empty: none.
        std::vector<std::string> answers;
        int registers;
        int status;
        const char *text;
    } rows[] = {
        {"refused", {"403"}, 1, 403, "Whatever"},
        {"wrong credentials", {"401 1", "401 2"}, 2, 401, "credentials refused"},
        {"stale nonce, then accepted", {"401 1", "401 2 stale", "200"}, 3, 200, ""},
        {"no credentials for a proxy", {"407"}, 1, 407, "no digest challenge"},
        {"no answer", {}, 1, 0, "no answer"},
    };
    for (const Row &r : rows) {
        MessagePtr m;
        const int rid = ctx.buildInitialRegister(aor, registrar, aor, 60, &m);
        ASSERT_GT(rid, 0);
        ASSERT_EQ(ctx.sendRegister(rid, std::move(m)), 0);
        for (int i = 0; i < r.registers; ++i) {
            MessagePtr req = platform.receiveNew("REGISTER");
            ASSERT_TRUE(req) << r.what << ": REGISTER " << i;
            if (size_t(i) >= r.answers.size())
                continue;
            const std::string &a = r.answers[size_t(i)];
            const int status = atoi(a.c_str());
            std::string extra;
            if (status == 401)
                extra = challenge + a.substr(4, 1) + "\"" +
                        (a.find("stale") != std::string::npos ? ", stale=true" : "") + "\r\n";
            platform.send(answerTo(req.get(), status, extra), port);
        }
        auto e = event(5000ms);
        ASSERT_TRUE(e) << r.what;
        EXPECT_EQ(e->type, r.status == 200 ? EventType::RegistrationSuccess : EventType::RegistrationFailure)
            << r.what;
        EXPECT_EQ(e->statusCode, r.status) << r.what;
        if (r.status != 200) {
            EXPECT_EQ(e->text, r.text) << r.what;
        }
        EXPECT_EQ(e->rid, rid);
        // No further REGISTER follows a failure (the "no answer" one retransmitted until it gave up).
        // Copies sent before the answer was read are already here: the event came after them.
        platform.drain();
        if (r.status != 0) {
            EXPECT_FALSE(platform.receiveFirst("REGISTER", 300ms)) << r.what;
        }
    }
}

TEST_F(SipContextTest, RequestRetransmittedUntilItTimesOut)
{
    MessagePtr m;
    const std::string to = "<sip:plat@127.0.0.1:" + std::to_string(platform.port()) + ">";
    ASSERT_EQ(ctx.buildRequest("MESSAGE", to, "<sip:dev@127.0.0.1>", "", &m), 0);
    osip_message_set_body(m.get(), "<Notify/>", 9);
    osip_message_set_content_type(m.get(), "Application/MANSCDP+xml");
    const auto waitsBefore = runQueueWaitNs();
    const int tid = ctx.sendRequest(std::move(m));
    ASSERT_GT(tid, 0);
    int copies = 0;
    std::string callId;
    while (MessagePtr got = platform.receiveFirst("MESSAGE", 1500ms)) {
        callId = callIdOf(got.get());
        ++copies;
    }
    // T1 20 ms doubling to T2 160 ms within 64*T1: 20,40,80,160,160,... 11 sends in all.
    // A loaded machine that keeps the engine thread from a processor sends fewer:
    // all but the first when it waits out the whole 64*T1, so at least 5 are asked
    // for only while no thread waited that long for a processor.
    const auto waited = longestRunQueueWaitSince(waitsBefore);
    if (waited < 300ms) {
        EXPECT_GE(copies, 5) << "while no thread waited over " << waited.count() << " ms for a processor";
    } else {
        EXPECT_GE(copies, 1);
        std::cout << "[   NOTE   ] " << copies << " copies: a thread of the test waited " << waited.count()
                  << " ms for a processor meanwhile; at least 5 are asked for below 300 ms" << std::endl;
    }
    EXPECT_LE(copies, 12);
    auto e = event(10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, EventType::MessageRequestFailure);
    EXPECT_EQ(e->statusCode, 0);
    EXPECT_EQ(e->tid, tid);
    EXPECT_EQ(callIdOf(e->request.get()), callId);

    // Answered requests end in the event of their status class.
    const struct
    {
        int status;
        EventType type;
    } classes[] = {{200, EventType::MessageAnswered},
                   {302, EventType::MessageRedirected},
                   {404, EventType::MessageRequestFailure},
                   {503, EventType::MessageServerFailure},
                   {603, EventType::MessageGlobalFailure}};
    for (const auto &c : classes) {
        ASSERT_EQ(ctx.buildRequest("NOTIFY", to, "<sip:dev@127.0.0.1>", "", &m), 0);
        ASSERT_GT(ctx.sendRequest(std::move(m)), 0);
        MessagePtr got = platform.receiveFirst("NOTIFY");
        ASSERT_TRUE(got);
        platform.send(answerTo(got.get(), c.status), port);
        auto answered = event(10s);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->type, c.type) << c.status;
        EXPECT_EQ(answered->statusCode, c.status);
        while (platform.receive(0ms)) {
        }
    }
}

} // namespace
