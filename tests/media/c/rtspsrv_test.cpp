// RTSP server message machine: exact reply texts for requests through a
// scripted handler, the header parsers and the interleaved-frame reader.
#include "rtspsrv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Records what the machine sends and calls; each method answers as scripted.
struct Harness
{
    // The destructor passes this to rtspsrv_destroy whatever it holds, so a test that destroys the
    // machine itself has to set it to null first, as DestroyCallsClose does.
    rtspsrv *rtsp = nullptr;
    // Grows with each send and is emptied only by takeSent, so replies of several requests pile up
    // here in the order they were sent.
    std::string sent;
    int closed = 0;
    std::vector<std::string> calls;
    // Copy of the list given to the latest SETUP, in the order the handler received it.
    std::vector<rtspsrv_transport> transports;
    // These tell a null pointer from a pointer to zero: without them a PLAY without Range would
    // look the same as one that starts at 0.
    bool hadStart = false, hadScale = false;
    int64_t start = 0;
    double scale = 0;
    std::string content;
    // Stays in force for all later calls until a test replaces it; when it is empty, call()
    // answers a plain 200.
    std::function<int(rtspsrv *)> answer; // reply for the next method call

    // The options callback is left out by default so that the machine answers OPTIONS itself. No
    // combination of the flags registers a SET_PARAMETER callback, and the method_without_callback
    // case depends on that gap.
    explicit Harness(bool withOptions = false, bool withAll = true)
    {
        // Value-initialised, so each callback that is not set below is null and counts as not
        // provided.
        rtspsrv_handler h{};
        // The lambdas capture nothing, because only such lambdas convert to plain C function
        // pointers; the Harness is reached through p instead.
        h.close = [](void *p) {
            static_cast<Harness *>(p)->closed++;
            return 0;
        };
        h.send = [](void *p, const void *data, size_t bytes) {
            static_cast<Harness *>(p)->sent.append(static_cast<const char *>(data), bytes);
            // Reports the whole buffer as sent. The machine hands this value back as the result of
            // rtspsrv_input, which some tests compare with sent.size().
            return int(bytes);
        };
        if (withAll) {
            h.describe = [](void *p, rtspsrv *r, const char *uri) {
                return self(p)->call(r, "DESCRIBE", uri);
            };
            h.setup = [](void *p, rtspsrv *r, const char *uri, const char *session,
                         const rtspsrv_transport t[], size_t n) {
                // Copies the array so that the tests can look at it after the callback has
                // returned.
                self(p)->transports.assign(t, t + n);
                return self(p)->call(r, "SETUP", uri, session);
            };
            h.play = [](void *p, rtspsrv *r, const char *uri, const char *session, const int64_t *start,
                        const double *scale) {
                // Recorded before call(), so the values are already in place when the scripted
                // answer runs.
                self(p)->note(start, scale);
                return self(p)->call(r, "PLAY", uri, session);
            };
            h.pause = [](void *p, rtspsrv *r, const char *uri, const char *session, const int64_t *start) {
                self(p)->note(start, nullptr);
                return self(p)->call(r, "PAUSE", uri, session);
            };
            h.teardown = [](void *p, rtspsrv *r, const char *uri, const char *session) {
                return self(p)->call(r, "TEARDOWN", uri, session);
            };
            h.announce = [](void *p, rtspsrv *r, const char *uri, const char *sdp) {
                // The SDP arrives without a length and is read as a zero-terminated string, unlike
                // the GET_PARAMETER body below.
                self(p)->content = sdp;
                return self(p)->call(r, "ANNOUNCE", uri);
            };
            h.get_parameter = [](void *p, rtspsrv *r, const char *uri, const char *session, const void *c,
                                 int n) {
                // Copied by length and not by terminator, and before call(), because scripted
                // answers echo this content back as the reply body.
                self(p)->content.assign(static_cast<const char *>(c), size_t(n));
                return self(p)->call(r, "GET_PARAMETER", uri, session);
            };
        }
        if (withOptions)
            h.options = [](void *p, rtspsrv *r, const char *uri) { return self(p)->call(r, "OPTIONS", uri); };
        // Passes this as the callbacks' context, so a Harness must stay at the same address while
        // the machine lives. The address and port are those ReplyCalls reads back through
        // rtspsrv_get_client.
        rtsp = rtspsrv_create("127.0.0.1", 40000, &h, this, this);
    }
    ~Harness() { rtspsrv_destroy(rtsp); }

    static Harness *self(void *p) { return static_cast<Harness *>(p); }

    // Overwrites all four fields on each call, so a request without Range or Scale cannot show
    // values left over from the request before it. PAUSE passes null for the scale.
    void note(const int64_t *s, const double *sc)
    {
        hadStart = s != nullptr;
        start = s ? *s : 0;
        hadScale = sc != nullptr;
        scale = sc ? *sc : 0;
    }

    int call(rtspsrv *r, const char *method, const char *uri, const char *session = nullptr)
    {
        calls.push_back(std::string(method) + " " + uri + (session ? std::string(" ") + session : ""));
        return answer ? answer(r) : rtspsrv_reply_status(r, 200);
    }

    // Feeds one request whole; returns the input result.
    int input(const std::string &text, size_t *left = nullptr)
    {
        size_t n = text.size();
        // n goes in as the number of bytes offered and comes back as the number left unread at the
        // end of the text.
        int r = rtspsrv_input(rtsp, text.data(), &n);
        if (left)
            *left = n;
        return r;
    }

    // The sent text with the Date value replaced by "D"; checks its form.
    std::string takeSent()
    {
        // A date in any other form does not match and stays in the text, so the exact comparison
        // in the test then fails. Being static, the expression is built once for the whole run.
        static const std::regex date("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                     "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
        // Replaces each match, so the replies to several requests can be normalised in one go.
        std::string out = std::regex_replace(sent, date, "Date: D\r\n");
        sent.clear();
        return out;
    }
};

TEST(RtspServer, OptionsWithoutCallbackIsAnsweredByTheMachine)
{
    Harness h(false);
    // A dispatched request returns the result of send, here the reply's byte count, which is why
    // the check is for a positive value and not for 0.
    EXPECT_GT(h.input("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), 0);
    // The Public list is a fixed text and does not follow the registered callbacks: it names
    // SET_PARAMETER although this harness has no handler for it.
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\nDate: D\r\n"
                            "Public: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE,ANNOUNCE,RECORD,GET_PARAMETER,"
                            "SET_PARAMETER\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(h.calls.empty());

    Harness withCb(true);
    withCb.input("OPTIONS rtsp://h/live RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    // With a callback present the machine leaves the answer to it, and the log holds exactly this
    // one call.
    EXPECT_EQ(withCb.calls, std::vector<std::string>{"OPTIONS rtsp://h/live"});
}

// One request and the full reply expected for it, with the date written as takeSent leaves it.
struct ReplyCase
{
    // Becomes the suffix of the test name, so it must be unique and consist of letters, digits and
    // underscores only, as GoogleTest requires.
    const char *name;
    std::string request;
    std::string reply;
};

// Protocol errors are answered by the machine with exact texts.
const ReplyCase kErrorReplies[] = {
    {"no_cseq", "DESCRIBE rtsp://h/a RTSP/1.0\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"version_2_1", "OPTIONS * RTSP/2.1\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 505 RTSP Version Not Supported\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"version_3_0", "OPTIONS * RTSP/3.0\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 505 RTSP Version Not Supported\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"version_9_0", "OPTIONS * RTSP/9.0\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 505 RTSP Version Not Supported\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"cseq_not_a_number", "OPTIONS * RTSP/1.0\r\nCSeq: abc\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"cseq_past_32_bits", "OPTIONS * RTSP/1.0\r\nCSeq: 4294967296\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"require_unknown",
     "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\nRequire: x, y\r\nRequire: z\r\n\r\n",
     "RTSP/1.0 551 Option not supported\r\nCSeq: 7\r\nDate: D\r\nUnsupported: x, y, z\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"require_on_options", "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\nRequire: implicit-play\r\n\r\n",
     "RTSP/1.0 551 Option not supported\r\nCSeq: 7\r\nDate: D\r\nUnsupported: implicit-play\r\n"
     "Content-Length: 0\r\n\r\n"},
    {"unknown_method", "FETCH rtsp://h/a RTSP/1.0\r\nCSeq: 6\r\n\r\n",
     "RTSP/1.0 501 Not Implemented\r\nCSeq: 6\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    // RFC 2326 6.1: methods are case-sensitive, so this is another method.
    {"method_in_lower_case", "describe rtsp://h/a RTSP/1.0\r\nCSeq: 6\r\n\r\n",
     "RTSP/1.0 501 Not Implemented\r\nCSeq: 6\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    // No RTSP request at all, whatever the version it names.
    {"protocol_not_rtsp", "OPTIONS * FOO/1.0\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"protocol_http", "OPTIONS * HTTP/1.0\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"protocol_in_lower_case", "OPTIONS * rtsp/1.0\r\nCSeq: 5\r\n\r\n",
     "RTSP/1.0 400 Bad Request\r\nCSeq: 5\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"method_without_callback", "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 6\r\nSession: 1\r\n\r\n",
     "RTSP/1.0 501 Not Implemented\r\nCSeq: 6\r\nDate: D\r\nSession: 1;timeout=60\r\nContent-Length: "
     "0\r\n\r\n"},
    {"play_without_session", "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 8\r\n\r\n",
     "RTSP/1.0 454 Session Not Found\r\nCSeq: 8\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"pause_without_session", "PAUSE rtsp://h/a RTSP/1.0\r\nCSeq: 8\r\n\r\n",
     "RTSP/1.0 454 Session Not Found\r\nCSeq: 8\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"teardown_without_session", "TEARDOWN rtsp://h/a RTSP/1.0\r\nCSeq: 8\r\n\r\n",
     "RTSP/1.0 454 Session Not Found\r\nCSeq: 8\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"setup_without_transport", "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\n\r\n",
     "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 9\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"setup_bad_transport",
     "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP;client_port=70000\r\n\r\n",
     "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 9\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"setup_only_unknown_transports",
     "SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/SAVP;unicast;client_port=5000-5001,"
     "XYZ/ABC,unicast;client_port=6000-6001\r\n\r\n",
     "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 9\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
    {"announce_not_sdp", "ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 10\r\nContent-Type: text/plain\r\n\r\n",
     "RTSP/1.0 406 Not Acceptable\r\nCSeq: 10\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
};

// The cases also pin down the order of the checks. A CSeq that is missing, not a number or above
// 32 bits (4294967296 is 2^32) is answered with CSeq: 0, while a wrong protocol still gets its own
// CSeq back. The 551 for PLAY has no Session line although the request names session 1, whereas
// the 501 for SET_PARAMETER has one, so Require is judged before the session is taken over.
// Several Require headers are merged into one Unsupported line.
class RtspErrorReplies : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(RtspErrorReplies, ExactText)
{
    // A new machine for each case keeps the CSeq, session and broken state of one request from
    // reaching the next.
    Harness h;
    h.input(GetParam().request);
    EXPECT_EQ(h.takeSent(), GetParam().reply);
    EXPECT_TRUE(h.calls.empty()) << "no handler is called for a refused request";
}

// The generator takes the test name from the case, so a failure shows up as, for example,
// Requests/RtspErrorReplies.ExactText/no_cseq and not under a bare index.
INSTANTIATE_TEST_SUITE_P(Requests, RtspErrorReplies, ::testing::ValuesIn(kErrorReplies),
                         [](const auto &info) { return std::string(info.param.name); });

// Counterpart of the version_2_1, version_3_0 and version_9_0 cases above: 2.0 is the highest
// version accepted, and the reply names RTSP/1.0 whatever the request said.
TEST(RtspServer, VersionRuleLetsOneAndTwoZeroPass)
{
    for (const char *v : {"RTSP/1.0", "RTSP/1.1", "RTSP/2.0"}) {
        Harness h;
        h.input(std::string("OPTIONS * ") + v + "\r\nCSeq: 1\r\n\r\n");
        // The status line "RTSP/1.0 200 OK" is 15 characters long; the rest of the reply is left
        // out because the exact text is tested elsewhere.
        EXPECT_EQ(h.takeSent().substr(0, 15), "RTSP/1.0 200 OK") << v;
    }
}

// Runs a whole session on a single machine, so the steps depend on their order: each checks what
// the machine takes from the current request and what it must not keep from the one before.
TEST(RtspServer, SessionFlow)
{
    Harness h;
    h.answer = [](rtspsrv *r) { return rtspsrv_reply_describe(r, 200, "v=0\r\ns=live\r\n"); };
    h.input("DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
    // Content-Length counts the line ends too: 5 bytes for "v=0" and 8 for "s=live" with their CR
    // LF give 13.
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\nDate: D\r\nContent-Type: application/sdp\r\n"
                            "Content-Length: 13\r\n\r\nv=0\r\ns=live\r\n");
    // This variant differs from the reply above only by the Content-Base line, which comes before
    // Content-Type.
    h.answer = [](rtspsrv *r) {
        return rtspsrv_reply_describe_base(r, 200, "rtsp://127.0.0.1/live/", "v=0\r\ns=live\r\n");
    };
    h.input("DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 200 OK\r\nCSeq: 2\r\nDate: D\r\nContent-Base: rtsp://127.0.0.1/live/\r\n"
              "Content-Type: application/sdp\r\nContent-Length: 13\r\n\r\nv=0\r\ns=live\r\n");

    h.answer = [](rtspsrv *r) {
        return rtspsrv_reply_setup(r, 200, "12345678", "RTP/AVP/TCP;unicast;interleaved=0-1");
    };
    h.input("SETUP rtsp://127.0.0.1/live/track1 RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1, RTP/AVP;unicast;client_port=5001\r\n\r\n");
    // The SETUP request has no Session header, so the id comes from the reply call and the timeout
    // is the default of 60 seconds.
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: D\r\nSession: 12345678;timeout=60\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(h.transports.size(), 2u);
    EXPECT_EQ(h.transports[0].transport, RTSP_TRANSPORT_RTP_TCP);
    EXPECT_EQ(h.transports[0].interleaved1, 0);
    EXPECT_EQ(h.transports[0].interleaved2, 1);
    EXPECT_EQ(h.transports[1].transport, RTSP_TRANSPORT_RTP_UDP);
    // A single port stands for a pair that starts at an even number: 5001 is rounded down to 5000
    // and gives 5000 and 5001.
    EXPECT_EQ(h.transports[1].u1.rtp.client_port1, 5000);
    EXPECT_EQ(h.transports[1].u1.rtp.client_port2, 5001);
    // No session is logged because the client did not send one; the id that the reply hands out
    // appears only in later requests.
    EXPECT_EQ(h.calls.back(), "SETUP rtsp://127.0.0.1/live/track1");

    h.answer = [](rtspsrv *r) {
        // Times are passed in milliseconds and printed as seconds with three decimals, so 10500
        // becomes "npt=10.500-". The null end leaves the range open.
        int64_t start = 10500;
        return rtspsrv_reply_play(r, 200, &start, nullptr,
                                  "url=rtsp://127.0.0.1/live/track1;seq=1;rtptime=0");
    };
    // The client's own timeout of 30 is taken over and shows up in the reply in place of the
    // default 60.
    h.input("PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678;timeout=30\r\n"
            "Range: npt=10.5-\r\nScale: 2.0\r\n\r\n");
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nDate: D\r\nSession: 12345678;timeout=30\r\n"
              "Range: npt=10.500-\r\nRTP-Info: url=rtsp://127.0.0.1/live/track1;seq=1;rtptime=0\r\n"
              "Content-Length: 0\r\n\r\n");
    // The handler gets the bare id; the timeout parameter has been split off.
    EXPECT_EQ(h.calls.back(), "PLAY rtsp://127.0.0.1/live 12345678");
    EXPECT_TRUE(h.hadStart);
    EXPECT_EQ(h.start, 10500);
    EXPECT_TRUE(h.hadScale);
    EXPECT_DOUBLE_EQ(h.scale, 2.0);
    rtsphdr_session s;
    // The session can still be read after the reply. The header counts in seconds and the struct
    // in milliseconds, so 30 becomes 30000.
    ASSERT_EQ(rtspsrv_get_session(h.rtsp, &s), 0);
    EXPECT_STREQ(s.session, "12345678");
    EXPECT_EQ(s.timeout, 30000);

    h.answer = [](rtspsrv *r) {
        // 3723456 ms is 1 h 2 min 3.456 s but is printed as plain seconds, 3723.456. The null
        // RTP-Info argument drops that line from the reply.
        int64_t a = 0, b = 3723456;
        return rtspsrv_reply_play(r, 200, &a, &b, nullptr);
    };
    h.input("PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n\r\n");
    // The timeout is back at 60, so the 30 of the previous PLAY belonged to that request alone
    // although the session id is the same.
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\nDate: D\r\nSession: 12345678;timeout=60\r\n"
                            "Range: npt=0.000-3723.456\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(h.hadStart);
    EXPECT_FALSE(h.hadScale);

    h.answer = [](rtspsrv *r) {
        // Has to come before the reply call, because the Session line is written from this value.
        // 5500 ms is cut to whole seconds and gives timeout=5.
        EXPECT_EQ(rtspsrv_set_session_timeout(r, 5500), 0);
        return rtspsrv_reply_status(r, 200);
    };
    h.input("TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678\r\n\r\n");
    EXPECT_EQ(
        h.takeSent(),
        "RTSP/1.0 200 OK\r\nCSeq: 6\r\nDate: D\r\nSession: 12345678;timeout=5\r\nContent-Length: 0\r\n\r\n");

    // An empty function makes call() fall back to a plain 200, which has no Session line of its
    // own that could hide a leftover one.
    h.answer = nullptr;
    h.input("DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 7\r\n\r\n");
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 7\r\nDate: D\r\nContent-Length: 0\r\n\r\n")
        << "the next request without Session clears the session";
}

TEST(RtspServer, PipelinedRequestsAndLeftOver)
{
    Harness h;
    // Both requests have the same length, which lets the check below expect exactly half of the
    // text to be left.
    std::string two = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    size_t left = 0;
    // One input call handles one request and stops behind it; the second stays unread and is
    // reported through left.
    h.input(two, &left);
    EXPECT_EQ(left, two.size() / 2);
    size_t n = left;
    // Unread bytes are counted from the end, so the rest starts at the end of the text minus left.
    // A caller has to offer it again this way until nothing is left.
    rtspsrv_input(h.rtsp, two.data() + two.size() - left, &n);
    EXPECT_EQ(n, 0u);
    // Taken only now, so it holds the replies to both input calls.
    std::string sent = h.takeSent();
    EXPECT_NE(sent.find("CSeq: 1\r\n"), std::string::npos);
    EXPECT_NE(sent.find("CSeq: 2\r\n"), std::string::npos);
}

TEST(RtspServer, IncompleteAndMalformedInput)
{
    Harness h;
    // A result of 1 asks for more data. The machine keeps the partial header, and the next call
    // offers only the remaining bytes, not the text from its beginning.
    EXPECT_EQ(h.input("OPTIONS * RTSP/1.0\r\nCSe"), 1);
    int r = h.input("q: 1\r\n\r\n");
    // Compared before takeSent, which would empty the text whose size is needed here.
    EXPECT_EQ(r, int(h.sent.size())) << "dispatch result is send's result";
    h.takeSent();
    EXPECT_FALSE(rtspsrv_is_broken(h.rtsp));
    // The request line ends without a protocol. That is a fault of the parser and not a refused
    // request, so the result is negative and the reply adds Connection: close.
    EXPECT_EQ(h.input("OPTIONS *\r\n"), -1);
    EXPECT_EQ(
        h.takeSent(),
        "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\nDate: D\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        << "a parser error is returned and answered once";
    EXPECT_TRUE(rtspsrv_is_broken(h.rtsp));
    // The broken state is permanent: even a well-formed request gets -1 and no reply, because
    // after a parse error the start of the next message cannot be found reliably.
    EXPECT_EQ(h.input("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"), -1);
    EXPECT_TRUE(h.sent.empty()) << "nothing more is read";
    EXPECT_TRUE(h.calls.empty());

    struct
    {
        const char *name;
        std::string text;
        const char *cseq; // in the answer: the CSeq read before the fault
    } faults[] = {
        {"message past the cap",
         "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 70000\r\n\r\n", "1"},
        {"bad Content-Length", "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 1x\r\n\r\n",
         "2"},
        {"header without colon", "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nno colon\r\n\r\n", "3"},
        {"header line past the cap", "OPTIONS * RTSP/1.0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "0"},
    };
    // Each fault stands in the header, so no body has to arrive before the error is raised: the
    // request announcing 70000 bytes is refused although none of them follow. Where no CSeq was
    // read before the fault, the answer shows 0.
    for (const auto &f : faults) {
        // A machine that has met such a fault accepts nothing more, so each case needs its own.
        Harness bad;
        // Only the sign is checked; the exact error value is not part of what this test fixes.
        EXPECT_LT(bad.input(f.text), 0) << f.name;
        EXPECT_EQ(bad.takeSent(), std::string("RTSP/1.0 400 Bad Request\r\nCSeq: ") + f.cseq +
                                      "\r\nDate: D\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
            << f.name;
        EXPECT_TRUE(bad.calls.empty()) << f.name;
    }
}

TEST(RtspServer, GetParameterEchoesContentHeadersAndCapsTheReply)
{
    Harness h;
    // Captures the harness by reference, because content is filled only when the request arrives,
    // just before this answer runs.
    h.answer = [&h](rtspsrv *r) {
        return rtspsrv_reply_get_parameter(r, 200, h.content.data(), int(h.content.size()));
    };
    h.input(
        "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 11\r\nSession: abc\r\nContent-Type: text/parameters\r\n"
        "Content-Language: en\r\nContent-Length: 6\r\n\r\nscale\n");
    // Content-Type and Content-Language are copied from the request, while Content-Length is that
    // of the reply body, 6 bytes for "scale" and its line feed.
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 200 OK\r\nCSeq: 11\r\nDate: D\r\nSession: abc;timeout=60\r\n"
              "Content-Type: text/parameters\r\nContent-Language: en\r\nContent-Length: 6\r\n\r\n"
              "scale\n");
    EXPECT_EQ(h.calls.back(), "GET_PARAMETER rtsp://h/a abc");

    // the reply would be 1024 bytes or more: 513 without extra lines
    h.answer = [](rtspsrv *r) {
        // The body is 944 bytes. The status line (17), CSeq (10), Date (37), Content-Length (21)
        // and the empty line (2) add 87, which makes 1031 and passes the limit.
        std::string body(1024 - 80, 'x');
        return rtspsrv_reply_get_parameter(r, 200, body.data(), int(body.size()));
    };
    h.input("GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 12\r\n\r\n");
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 513 Message Too Large\r\nCSeq: 12\r\nDate: D\r\nContent-Length: 0\r\n\r\n");

    // The limit holds for DESCRIBE as well: 1000 bytes of SDP and the header lines do not fit in
    // 1024. The temporary string lives until the return expression is done, so its pointer stays
    // valid during the call.
    h.answer = [](rtspsrv *r) { return rtspsrv_reply_describe(r, 200, std::string(1000, 's').c_str()); };
    h.input("DESCRIBE rtsp://h/a RTSP/1.0\r\nCSeq: 13\r\n\r\n");
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 513 Message Too Large\r\nCSeq: 13\r\nDate: D\r\nContent-Length: 0\r\n\r\n");
}

// Calls the reply functions directly and not from a handler. The machine remembers the CSeq of the
// last request, so each reply here carries 20, and several can be sent for a single request.
TEST(RtspServer, ReplyCalls)
{
    Harness h;
    // The media type is matched without regard to case and its parameters are ignored, so this
    // passes where text/plain is refused with 406.
    h.input("ANNOUNCE rtsp://h/a RTSP/1.0\r\nCSeq: 20\r\nContent-Type: Application/SDP; charset=x\r\n"
            "Content-Length: 4\r\n\r\nv=0\n");
    EXPECT_EQ(h.content, "v=0\n");
    h.takeSent();
    EXPECT_GT(rtspsrv_reply_announce(h.rtsp, 200), 0);
    // A successful ANNOUNCE reply has no Content-Length line, whereas the error reply below has
    // one.
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 200 OK\r\nCSeq: 20\r\nDate: D\r\n\r\n");
    rtspsrv_reply_announce(h.rtsp, 551);
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 551 Option not supported\r\nCSeq: 20\r\nDate: D\r\nContent-Length: 0\r\n\r\n");
    int64_t s = 1500;
    rtspsrv_reply_record(h.rtsp, 200, &s, nullptr);
    EXPECT_EQ(h.takeSent(),
              "RTSP/1.0 200 OK\r\nCSeq: 20\r\nDate: D\r\nRange: npt=1.500-\r\nContent-Length: 0\r\n\r\n");
    // The extra header text is inserted as it is, so the caller has to end each line with CR LF.
    rtspsrv_reply_headers(h.rtsp, 503, "Retry-After: 5\r\n");
    EXPECT_EQ(h.takeSent(), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 20\r\nDate: D\r\nRetry-After: 5\r\n"
                            "Content-Length: 0\r\n\r\n");

    EXPECT_EQ(rtspsrv_reply_setup(h.rtsp, 200, std::string(128, 'i').c_str(), "RTP/AVP"), -1);
    EXPECT_TRUE(h.sent.empty()) << "a session id of 128 characters sends nothing";
    // 127 characters is the longest id accepted, the same limit that rtsphdr_parse_session has.
    int r = rtspsrv_reply_setup(h.rtsp, 200, std::string(127, 'i').c_str(), "RTP/AVP");
    EXPECT_EQ(r, int(h.sent.size()));

    // The length is given explicitly because the data holds zero bytes. It is a complete
    // interleaved frame: channel 0, length 1, payload "z".
    EXPECT_EQ(rtspsrv_send(h.rtsp, "$\x00\x00\x01z", 5), 5);
    // Bad arguments give -22, the negated EINVAL, whether the value is out of range or a pointer
    // is null.
    EXPECT_EQ(rtspsrv_set_session_timeout(h.rtsp, -1), -22);
    EXPECT_EQ(rtspsrv_set_session_timeout(nullptr, 1), -22);
    EXPECT_EQ(rtspsrv_get_session(h.rtsp, nullptr), -22);
    unsigned short port = 0;
    EXPECT_STREQ(rtspsrv_get_client(h.rtsp, &port), "127.0.0.1");
    EXPECT_EQ(port, 40000);
}

// Destroying the machine has to call the close handler exactly once, even when no request was ever
// fed to it.
TEST(RtspServer, DestroyCallsClose)
{
    auto *h = new Harness;
    int *closed = &h->closed;
    rtspsrv_destroy(h->rtsp);
    EXPECT_EQ(*closed, 1);
    // Keeps the Harness destructor from destroying the same machine a second time.
    h->rtsp = nullptr;
    delete h;
}

TEST(RtspServer, ATransportListKeepsOnlyTheChoicesTheServerCanRead)
{
    // RFC 2326 12.39: the server takes the first it can serve; an unknown
    // protocol or profile, or a malformed choice, does not stop the walk.
    Harness h;
    // Of the five choices three are dropped: an unknown protocol, another RTP profile and a port
    // above 65535. The remaining two reach the handler in the client's order of preference.
    h.input("SETUP rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\nTransport: XYZ/ABC;unicast, "
            "RTP/SAVP;unicast;client_port=41000-41001, RTP/AVP;client_port=70000, "
            "RTP/AVP;unicast;client_port=42000-42001, RTP/AVP/TCP\r\n\r\n");
    ASSERT_EQ(h.calls.size(), 1u);
    ASSERT_EQ(h.transports.size(), 2u);
    EXPECT_EQ(h.transports[0].transport, RTSP_TRANSPORT_RTP_UDP);
    EXPECT_EQ(h.transports[0].u1.rtp.client_port1, 42000);
    EXPECT_EQ(h.transports[1].transport, RTSP_TRANSPORT_RTP_TCP);
    EXPECT_EQ(h.transports[1].interleaved1, -1) << "no channels given: the server chooses";
}

TEST(RtspHeaders, Transport)
{
    // The choice starts with its protocol/profile; another profile of RTP
    // is not RTP/AVP, and a choice that names none is no choice.
    for (const char *other : {"RTP/SAVP;unicast;client_port=5000-5001", "RTP/AVPF;client_port=5000",
                              "unicast;client_port=5000-5001", "XYZ/ABC", "RTP/AVP/SCTP"}) {
        rtspsrv_transport t;
        // An unknown protocol parses without error and is marked UNKNOWN; -1 is kept for malformed
        // values in a choice, as at the end of this test.
        ASSERT_EQ(rtsphdr_parse_transport(other, &t), 0) << other;
        EXPECT_EQ(t.transport, RTSP_TRANSPORT_UNKNOWN) << other;
    }

    rtspsrv_transport t;
    ASSERT_EQ(rtsphdr_parse_transport("RTP/AVP/TCP;unicast", &t), 0);
    // -1 and not 0 marks missing channels, because 0 is a valid channel number.
    EXPECT_EQ(t.interleaved1, -1);
    EXPECT_EQ(t.interleaved2, -1);
    ASSERT_EQ(rtsphdr_parse_transport("RTP/AVP/TCP;unicast;interleaved=0-1", &t), 0);
    EXPECT_EQ(t.transport, RTSP_TRANSPORT_RTP_TCP);
    EXPECT_EQ(t.multicast, 0);
    EXPECT_EQ(t.interleaved1, 0);
    EXPECT_EQ(t.interleaved2, 1);

    // Names and values match in either case, ssrc is read as hexadecimal, mode may be quoted and
    // an unknown parameter is skipped. A single port 5001 again becomes the pair 5000-5001.
    ASSERT_EQ(rtsphdr_parse_transport("rtp/avp;UNICAST;client_port=5001;server_port=6000-6001;ssrc=0A0b0C0d;"
                                      "mode=\"PLAY\";x-unknown=1",
                                      &t),
              0);
    EXPECT_EQ(t.transport, RTSP_TRANSPORT_RTP_UDP);
    EXPECT_EQ(t.u1.rtp.client_port1, 5000);
    EXPECT_EQ(t.u1.rtp.client_port2, 5001);
    EXPECT_EQ(t.u2.rtp.server_port1, 6000);
    EXPECT_EQ(t.u2.rtp.server_port2, 6001);
    EXPECT_EQ(t.ssrc, 0x0A0B0C0Du);
    EXPECT_EQ(t.mode, RTSP_TRANSPORT_PLAY);

    // The text holds two choices, and parsing stops at the comma: only the first one fills the
    // struct. Here append is a bare flag without a value.
    ASSERT_EQ(
        rtsphdr_parse_transport("RTP/AVP;multicast;destination=224.2.0.1;ttl=16;port=3456-3457;mode=RECORD;"
                                "append;layers=2, RTP/AVP/UDP",
                                &t),
        0);
    EXPECT_EQ(t.multicast, 1);
    EXPECT_STREQ(t.destination, "224.2.0.1");
    EXPECT_EQ(t.u1.multicast.ttl, 16);
    EXPECT_EQ(t.u2.multicast.port1, 3456);
    EXPECT_EQ(t.u2.multicast.port2, 3457);
    EXPECT_EQ(t.mode, RTSP_TRANSPORT_RECORD);
    EXPECT_EQ(t.append, 1);
    EXPECT_EQ(t.layers, 2);

    // A single channel is completed with the next one, so 4 gives 4 and 5.
    ASSERT_EQ(rtsphdr_parse_transport("RAW/RAW/UDP;interleaved=4", &t), 0);
    EXPECT_EQ(t.transport, RTSP_TRANSPORT_RAW);
    EXPECT_EQ(t.interleaved1, 4);
    EXPECT_EQ(t.interleaved2, 5);

    // A destination of 64 characters is the longest that fits; at 65 the choice is refused and not
    // cut short, and source is refused at 65 as well.
    EXPECT_EQ(rtsphdr_parse_transport(("RTP/AVP;destination=" + std::string(64, 'd')).c_str(), &t), 0);
    EXPECT_EQ(rtsphdr_parse_transport(("RTP/AVP;destination=" + std::string(65, 'd')).c_str(), &t), -1);
    EXPECT_EQ(rtsphdr_parse_transport(("RTP/AVP;source=" + std::string(65, 's')).c_str(), &t), -1);
    // One above the highest port, 65535.
    EXPECT_EQ(rtsphdr_parse_transport("RTP/AVP;client_port=65536", &t), -1);
    EXPECT_EQ(rtsphdr_parse_transport("RTP/AVP;client_port=a-b", &t), -1);
    // An interleaved frame has one byte for its channel, so numbers above 255 cannot be used.
    EXPECT_EQ(rtsphdr_parse_transport("RTP/AVP/TCP;interleaved=300-301", &t), -1);
}

TEST(RtspHeaders, Range)
{
    rtsphdr_range r;
    // All times come out in milliseconds. An end that is not given is reported through its type,
    // so 0 remains usable as a real time.
    ASSERT_EQ(rtsphdr_parse_range("npt=10.5-", &r), 0);
    EXPECT_EQ(r.type, RTSP_RANGE_NPT);
    EXPECT_EQ(r.from_type, RTSP_RANGE_TIME_NORMAL);
    EXPECT_EQ(r.from, 10500);
    EXPECT_EQ(r.to_type, RTSP_RANGE_TIME_NONE);

    ASSERT_EQ(rtsphdr_parse_range("npt=now-", &r), 0);
    EXPECT_EQ(r.from_type, RTSP_RANGE_TIME_NOW);

    // 1 h 2 min 3 s is 3723 s, and .4567 adds 456 ms with the last digit dropped, not rounded.
    ASSERT_EQ(rtsphdr_parse_range("npt=1:02:03.4567-1:02:04", &r), 0);
    EXPECT_EQ(r.from, 3723456) << "fraction truncated to milliseconds";
    EXPECT_EQ(r.to_type, RTSP_RANGE_TIME_NORMAL);
    EXPECT_EQ(r.to, 3724000);

    // A range with only an end: the start is marked as absent and must not be read as 0.
    ASSERT_EQ(rtsphdr_parse_range("npt=-20", &r), 0);
    EXPECT_EQ(r.from_type, RTSP_RANGE_TIME_NONE);
    EXPECT_EQ(r.to, 20000);

    // 10:07:00 is 36420 s and 10:07:33 is 36453 s. Each of the 5 frames counts as 33 ms, and the
    // subframe part .01 adds nothing.
    ASSERT_EQ(rtsphdr_parse_range("smpte=10:07:00-10:07:33:05.01", &r), 0);
    EXPECT_EQ(r.type, RTSP_RANGE_SMPTE);
    EXPECT_EQ(r.from, 36420000);
    EXPECT_EQ(r.to, 36453000 + 5 * 33);
    // At 25 frames per second a frame lasts 40 ms, so 1 s and 10 frames give 1400.
    ASSERT_EQ(rtsphdr_parse_range("smpte-25=0:00:01:10-", &r), 0);
    EXPECT_EQ(r.type, RTSP_RANGE_SMPTE_25);
    EXPECT_EQ(r.from, 1400);
    ASSERT_EQ(rtsphdr_parse_range("smpte-30-drop=0:00:01-", &r), 0);
    EXPECT_EQ(r.type, RTSP_RANGE_SMPTE);

    // Clock times are UTC and become milliseconds since 1970. The two ends lie 12 min 20.25 s
    // apart, which is the difference of 740250 in the results.
    ASSERT_EQ(rtsphdr_parse_range("clock=19961108T142300Z-19961108T143520.25Z", &r), 0);
    EXPECT_EQ(r.type, RTSP_RANGE_CLOCK);
    EXPECT_EQ(r.from, 847462980000LL);
    EXPECT_EQ(r.to, 847463720250LL);

    ASSERT_EQ(rtsphdr_parse_range("npt=0-;time=19700101T000010Z", &r), 0);
    EXPECT_EQ(r.time, 10000);

    // Covers a missing unit, value or dash, minutes above 59, "now" as an end, a range with
    // neither end and an unknown parameter. Each has to fail as a whole and not yield half a
    // range.
    for (const char *bad : {"", "npt", "npt=abc-", "npt=1:2-", "npt=1:99:00-", "npt=5", "frames=1-2",
                            "clock=1996-", "smpte=1-", "npt=1-now", "npt=-", "npt=1-;other=2"})
        EXPECT_EQ(rtsphdr_parse_range(bad, &r), -1) << bad;
}

TEST(RtspHeaders, Session)
{
    rtsphdr_session s;
    ASSERT_EQ(rtsphdr_parse_session("12345678;timeout=30", &s), 0);
    EXPECT_STREQ(s.session, "12345678");
    EXPECT_EQ(s.timeout, 30000);
    // A space after the semicolon and a fraction of a second are both accepted.
    ASSERT_EQ(rtsphdr_parse_session("abc; timeout=2.5", &s), 0);
    EXPECT_EQ(s.timeout, 2500);
    ASSERT_EQ(rtsphdr_parse_session("abc", &s), 0);
    EXPECT_EQ(s.timeout, 60000);
    // 127 characters fit and 128 are refused, so an overlong id is never shortened into a
    // different one.
    EXPECT_EQ(rtsphdr_parse_session(std::string(127, 'x').c_str(), &s), 0);
    EXPECT_EQ(rtsphdr_parse_session(std::string(128, 'x').c_str(), &s), -1);
}

// Collects each frame as a pair of channel and payload. The payload is copied into a string, so it
// can be compared after the reader has moved on.
struct Frames
{
    std::vector<std::pair<int, std::string>> got;
    static void cb(void *p, uint8_t channel, const void *data, uint16_t bytes)
    {
        static_cast<Frames *>(p)->got.emplace_back(channel,
                                                   std::string(static_cast<const char *>(data), bytes));
    }
};

TEST(RtspInterleaved, FramesAndHandOver)
{
    Frames f;
    // A zeroed state means that the reader stands between two frames; callback and parameter are
    // filled in afterwards.
    rtsp_interleaved st{};
    st.cb = Frames::cb;
    st.param = &f;
    // A frame is a dollar sign, a channel byte, a length of two bytes with the high byte first and
    // the payload: channel 1 and 4 bytes here, 8 bytes in all. "RT" stands for the start of an
    // RTSP message.
    const uint8_t bytes[] = {'$', 0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'R', 'T'};
    const uint8_t *end = bytes + sizeof(bytes);
    const uint8_t *p = rtsp_interleaved_input(&st, bytes, end);
    EXPECT_EQ(p, bytes + 8) << "returns behind the frame";
    ASSERT_EQ(f.got.size(), 1u);
    EXPECT_EQ(f.got[0].first, 1);
    EXPECT_EQ(f.got[0].second, "abcd");
    // Returning the same pointer means that nothing was consumed; a caller has to give these bytes
    // to the request parser or it would loop forever.
    EXPECT_EQ(rtsp_interleaved_input(&st, p, end), p) << "stops at the letter R";

    // the same frame split across calls, then an empty frame
    f.got.clear();
    const uint8_t two[] = {'$', 0x02, 0x00, 0x03, 'x', 'y', 'z', '$', 0x03, 0x00, 0x00};
    p = two;
    // The end moves forward one byte per call, so each call sees a single new byte and the reader
    // has to carry its header and partial payload over to the next.
    for (size_t i = 0; i < sizeof(two); i++)
        p = rtsp_interleaved_input(&st, p, two + i + 1);
    EXPECT_EQ(p, two + sizeof(two));
    ASSERT_EQ(f.got.size(), 2u);
    EXPECT_EQ(f.got[0], std::make_pair(2, std::string("xyz")));
    // A length of 0 still reaches the callback, with an empty payload.
    EXPECT_EQ(f.got[1], std::make_pair(3, std::string()));
    rtsp_interleaved_release(&st);
}

} // namespace

namespace {

// A server's receive loop: interleaved frames between requests go to the
// frame reader, everything else to the machine.
TEST(RtspInterleaved, MixedWithRequestsOnOneConnection)
{
    Harness h;
    Frames f;
    rtsp_interleaved st{};
    st.cb = Frames::cb;
    st.param = &f;
    const std::string stream =
        std::string("$\x00\x00\x02", 4) + "ab" +
        "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\n$$$" +
        std::string("$\x01\x00\x01", 4) + "c" + "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    h.answer = [&h](rtspsrv *r) {
        return rtspsrv_reply_get_parameter(r, 200, h.content.data(), int(h.content.size()));
    };
    const uint8_t *p = reinterpret_cast<const uint8_t *>(stream.data());
    const uint8_t *end = p + stream.size();
    // True while the machine has only part of a request; the next bytes then belong to it even if
    // they start with a dollar sign.
    bool inRequest = false;
    while (p < end) {
        // A non-zero state means that a frame is half read, so its next bytes go to the frame
        // reader whatever they are. A dollar sign opens a frame only when no request is under way.
        if (!inRequest && (st.state != 0 || *p == '$')) {
            p = rtsp_interleaved_input(&st, p, end);
            continue;
        }
        size_t n = size_t(end - p);
        int r = rtspsrv_input(h.rtsp, p, &n);
        ASSERT_GE(r, 0);
        // 1 and 2 are taken as a request still in progress. A finished one returns the byte count
        // of its reply, which is far larger, so the two cannot be confused.
        inRequest = r == 1 || r == 2;
        // n now holds the unread count, so this moves to the first byte that the machine did not
        // take.
        p = end - n;
    }
    ASSERT_EQ(f.got.size(), 2u);
    EXPECT_EQ(f.got[0], std::make_pair(0, std::string("ab")));
    EXPECT_EQ(f.got[1], std::make_pair(1, std::string("c")));
    EXPECT_EQ(h.content, "$$$") << "'$' inside a request body belongs to the request";
    std::string sent = h.takeSent();
    // The echoed body runs straight into the next status line, which proves that the replies were
    // sent in request order with nothing in between.
    EXPECT_NE(sent.find("CSeq: 1\r\nDate: D\r\nContent-Length: 3\r\n\r\n$$$RTSP/1.0 200 OK\r\nCSeq: 2\r\n"),
              std::string::npos)
        << sent;
    rtsp_interleaved_release(&st);
}

} // namespace
