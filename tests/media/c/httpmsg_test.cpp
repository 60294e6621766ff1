// HTTP-style message parser: whole-message tables fed in one piece, byte by
// byte and in random splits (all three must agree), plus the helpers.
#include "httpmsg.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr destroy the parser on every way out of a test, including the early return of a
// failed ASSERT.
struct ParserDeleter
{
    void operator()(httpmsg_parser *p) const { httpmsg_parser_destroy(p); }
};
using Parser = std::unique_ptr<httpmsg_parser, ParserDeleter>;

// Without a callback the body is read back through httpmsg_get_content; with one it goes to cb,
// and param has to stay alive as long as the parser is being fed.
Parser makeParser(int mode, httpmsg_body_cb cb = nullptr, void *param = nullptr)
{
    return Parser(httpmsg_parser_create(mode, cb, param));
}

// The result starts as 1, "needs more", so that feed with an empty text and eof set still makes
// its end-of-stream call.
struct Outcome
{
    int result = 1;      // last input result
    size_t leftover = 0; // bytes left over behind a complete message
    std::string body;
};

// Feeds `text` in pieces of the given sizes (the last piece takes the rest);
// stops at the first result that is not 1 or 2.
Outcome feed(httpmsg_parser *p, const std::string &text, const std::vector<size_t> &pieces, bool eof = false,
             bool bodyInBuffer = true)
{
    Outcome out;
    size_t pos = 0;
    size_t k = 0;
    while (pos < text.size()) {
        // Sizes are clamped to what is left, so a list may add up to more than the text. Once the
        // list is used up, the rest goes in as one piece; an empty list therefore feeds everything
        // at once.
        size_t n = k < pieces.size() ? std::min(pieces[k++], text.size() - pos) : text.size() - pos;
        size_t bytes = n;
        out.result = httpmsg_parser_input(p, text.data() + pos, &bytes);
        if (out.result != 1 && out.result != 2) {
            // Unread bytes of this piece plus the bytes not offered yet, which makes the figure
            // independent of the split. For a two-byte body followed by "z$", one whole piece
            // gives 2 + 0, and single bytes give 0 + 2.
            out.leftover = bytes + (text.size() - pos - n);
            break;
        }
        // A parser that asks for more must have taken the whole piece, since the next step moves
        // on by n and would skip anything left unread.
        EXPECT_EQ(bytes, 0u);
        pos += n;
    }
    // A call with zero bytes tells the parser that the stream has ended. It is made only while the
    // message is still open, as a finished or failed one already has its result.
    if (eof && (out.result == 1 || out.result == 2)) {
        size_t bytes = 0;
        out.result = httpmsg_parser_input(p, "", &bytes);
    }
    if (out.result == 0 && bodyInBuffer) {
        // The length can be -1, which as a size_t would be huge, so anything not above zero reads
        // as an empty body.
        int64_t len = httpmsg_get_content_length(p);
        out.body.assign(static_cast<const char *>(httpmsg_get_content(p)), len > 0 ? size_t(len) : 0);
    }
    return out;
}

std::vector<size_t> oneByte(size_t n)
{
    return std::vector<size_t>(n, 1);
}

// One row of the table. The leftover is compared for complete and failed messages, the body for
// complete ones only; rows expecting 1 or 2 have just their result checked.
struct Case
{
    const char *name;
    int mode;
    std::string text;
    bool eof;
    int result;
    size_t leftover;
    std::string body;
};

// For errors the leftover shows where parsing stopped, counting the failing byte itself. "zz\r\n"
// as a chunk size gives 4 because the first z fails. "CSeq : 1\r\n" gives 6, as the blank before
// the colon fails. "Content-Length: -5" gives 3: the value is refused at the line feed ending its
// line, with the closing CR LF still behind it.
const Case kCases[] = {
    {"request_no_body", HTTPMSG_REQUEST, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
    {"request_lf_only", HTTPMSG_REQUEST, "OPTIONS * RTSP/1.0\nCSeq: 1\n\n", false, 0, 0, ""},
    {"request_incomplete_headers", HTTPMSG_REQUEST, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", false, 1, 0, ""},
    {"request_content_length", HTTPMSG_REQUEST,
     "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\nhello", false, 0, 0, "hello"},
    {"request_body_pending", HTTPMSG_REQUEST,
     "ANNOUNCE rtsp://h/a RTSP/1.0\r\nContent-Length: 10\r\n\r\nhello", false, 2, 0, ""},
    {"leftover_after_message", HTTPMSG_REQUEST,
     "PLAY rtsp://h/a RTSP/1.0\r\nCSeq: 4\r\n\r\nTEARDOWN rtsp://h/a RTSP/1.0\r\n", false, 0, 30, ""},
    {"leftover_after_body", HTTPMSG_REQUEST, "A b RTSP/1.0\r\nContent-Length: 2\r\n\r\nxyz$", false, 0, 2,
     "xy"},
    {"chunked_response", HTTPMSG_RESPONSE,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n",
     false, 0, 0, "hello"},
    {"chunked_waits_for_trailer_end", HTTPMSG_RESPONSE,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nTrailer: x\r\n", false, 2, 0,
     ""},
    {"chunked_overrides_content_length", HTTPMSG_RESPONSE,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     false, 0, 0, "abc"},
    {"chunk_bad_hex", HTTPMSG_RESPONSE, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
     -1, 4, ""},
    {"chunk_data_without_line_end", HTTPMSG_RESPONSE,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX", false, -1, 1, ""},
    {"response_until_eof", HTTPMSG_RESPONSE, "HTTP/1.0 200 OK\r\n\r\nall of it", true, 0, 0, "all of it"},
    {"response_until_eof_open", HTTPMSG_RESPONSE, "HTTP/1.0 200 OK\r\n\r\nall of it", false, 2, 0, ""},
    {"response_204_no_body", HTTPMSG_RESPONSE, "HTTP/1.1 204 No Content\r\n\r\n", false, 0, 0, ""},
    {"rtsp_response_no_body", HTTPMSG_RESPONSE, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
    {"status_code_four_digits", HTTPMSG_RESPONSE, "HTTP/1.1 2000 OK\r\n", false, -1, 1, ""},
    {"status_code_letters", HTTPMSG_RESPONSE, "HTTP/1.1 2x0 OK\r\n", false, -1, 1, ""},
    {"cr_without_lf_in_start_line", HTTPMSG_REQUEST, "OPTIONS * RTSP/1.0\rX", false, -1, 1, ""},
    {"cr_without_lf_in_header", HTTPMSG_REQUEST, "OPTIONS * RTSP/1.0\r\nA: b\rX", false, -1, 1, ""},
    {"request_missing_version", HTTPMSG_REQUEST, "OPTIONS *\r\n", false, -1, 1, ""},
    {"request_short_version", HTTPMSG_REQUEST, "OPTIONS * R/1\r\n", false, -1, 1, ""},
    {"request_bad_version", HTTPMSG_REQUEST, "OPTIONS * RTSP/one\r\n", false, -1, 1, ""},
    {"protocol_name_too_long", HTTPMSG_REQUEST, "A b ABCDEFGHIJKLMNOPQ/1.0\r\n", false, -1, 1, ""},
    {"blank_before_colon", HTTPMSG_REQUEST, "A b RTSP/1.0\r\nCSeq : 1\r\n", false, -1, 6, ""},
    {"header_without_colon", HTTPMSG_REQUEST, "A b RTSP/1.0\r\nCSeq\r\n", false, -1, 2, ""},
    {"fold_before_any_header", HTTPMSG_REQUEST, "A b RTSP/1.0\r\n x\r\n", false, -1, 4, ""},
    {"bad_content_length", HTTPMSG_REQUEST, "A b RTSP/1.0\r\nContent-Length: -5\r\n\r\n", false, -1, 3, ""},
};

class ParserTable : public ::testing::TestWithParam<Case>
{
};

// Each row runs seven times: in one piece, byte by byte and in five random splits. A parser that
// loses state at some piece boundary then differs from the table in at least one of them.
TEST_P(ParserTable, SameOutcomeForAnySplit)
{
    const Case &c = GetParam();
    // The fixed seed keeps the splits the same from run to run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::vector<size_t>> splits = {{}, oneByte(c.text.size())};
    for (int i = 0; i < 5; i++) {
        std::vector<size_t> s;
        // The sizes may add up to more than the text, for instance 9 + 9 for 12 characters; feed
        // cuts the last one down.
        for (size_t total = 0; total < c.text.size();) {
            size_t n = std::uniform_int_distribution<size_t>(1, 9)(rng);
            s.push_back(n);
            total += n;
        }
        splits.push_back(s);
    }
    for (const auto &split : splits) {
        // A fresh parser for every split, because a finished or failed one would carry its state
        // into the next round.
        auto p = makeParser(c.mode);
        Outcome out = feed(p.get(), c.text, split, c.eof);
        EXPECT_EQ(out.result, c.result) << "pieces " << split.size();
        if (c.result == 0) {
            EXPECT_EQ(out.leftover, c.leftover);
            EXPECT_EQ(out.body, c.body);
        }
        if (c.result < 0) {
            EXPECT_EQ(out.leftover, c.leftover) << "the failing byte and those behind it are not consumed";
        }
    }
}

// The row names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ParserTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HttpMsgParser, ByteByByteReturnsOneUntilTheFinalLineFeed)
{
    const std::string text =
        "DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n";
    auto p = makeParser(HTTPMSG_REQUEST);
    for (size_t i = 0; i < text.size(); i++) {
        // Set again for each byte, because the parser overwrites it with the count it left unread.
        size_t n = 1;
        int r = httpmsg_parser_input(p.get(), &text[i], &n);
        // The result stays 1 even after the line feed of a header line, since a continuation or
        // another header may follow; only the empty line completes the message.
        ASSERT_EQ(r, i + 1 == text.size() ? 0 : 1) << "byte " << i;
    }
    EXPECT_STREQ(httpmsg_get_method(p.get()), "DESCRIBE");
    EXPECT_STREQ(httpmsg_get_uri(p.get()), "rtsp://127.0.0.1/live");
    // One more than the longest protocol name, for the terminator.
    char proto[HTTPMSG_PROTOCOL_MAX + 1];
    int major = 0, minor = 0;
    ASSERT_EQ(httpmsg_get_version(p.get(), proto, &major, &minor), 0);
    EXPECT_STREQ(proto, "RTSP");
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    // Header names match whatever their case: the message has "Accept" and "CSeq", the lookups use
    // "accept" and "CSEQ".
    EXPECT_STREQ(httpmsg_get_header(p.get(), "accept"), "application/sdp");
    int cseq = 0;
    EXPECT_EQ(httpmsg_get_header_int(p.get(), "CSEQ", &cseq), 0);
    EXPECT_EQ(cseq, 2);
    // A header that is not there gives -1, as does the content length of a request that announces
    // none.
    EXPECT_EQ(httpmsg_get_header_int(p.get(), "Session", &cseq), -1);
    EXPECT_EQ(httpmsg_get_content_length(p.get()), -1);
}

TEST(HttpMsgParser, StartLineAndHeaderValues)
{
    auto p = makeParser(HTTPMSG_REQUEST);
    // The first word is the method and the last one the version; what lies between, trimmed at
    // both ends, is the URI, with its inner blank and tab kept.
    const std::string text = "  GET  /a b\tc   HTTP/1.1 \r\n"
                             "Empty:\r\n"
                             "Spaces:   inner  value \t \r\n"
                             "Folded: first\r\n"
                             "   second\r\n"
                             "\tthird  \r\n"
                             "Dup: 1\r\n"
                             "dup: 2\r\n"
                             "Connection: Close\r\n"
                             "\r\n";
    Outcome out = feed(p.get(), text, {});
    ASSERT_EQ(out.result, 0);
    EXPECT_STREQ(httpmsg_get_method(p.get()), "GET");
    EXPECT_STREQ(httpmsg_get_uri(p.get()), "/a b\tc") << "words before the last belong to the URI";
    EXPECT_STREQ(httpmsg_get_header(p.get(), "Empty"), "");
    EXPECT_STREQ(httpmsg_get_header(p.get(), "Spaces"), "inner  value");
    // Each continuation line is joined with a single space, whatever blanks or tab it began with,
    // and trailing blanks go.
    EXPECT_STREQ(httpmsg_get_header(p.get(), "Folded"), "first second third");
    EXPECT_STREQ(httpmsg_get_header(p.get(), "DUP"), "1") << "first match wins";
    EXPECT_EQ(httpmsg_get_header(p.get(), "Missing"), nullptr);
    EXPECT_EQ(httpmsg_get_connection(p.get()), 1);
    // Empty, Spaces, Folded, Dup, dup and Connection make six. Continuation lines extend a header
    // instead of adding one, and a repeated name is still stored as its own entry.
    EXPECT_EQ(httpmsg_get_header_count(p.get()), 6u);
    const char *name = nullptr, *value = nullptr;
    // Indexes start at 0, so 4 is the second "dup", which a lookup by name never returns. Index 6
    // equals the count and is refused.
    ASSERT_EQ(httpmsg_get_header_at(p.get(), 4, &name, &value), 0);
    EXPECT_STREQ(name, "dup");
    EXPECT_STREQ(value, "2");
    EXPECT_EQ(httpmsg_get_header_at(p.get(), 6, &name, &value), -1);
}

TEST(HttpMsgParser, ResponseFieldsAndReuseAfterReset)
{
    auto p = makeParser(HTTPMSG_RESPONSE);
    // Two responses in one buffer, as they may arrive from a socket: the parser has to stop behind
    // the first.
    std::string text = "RTSP/1.0 454 Session Not Found\r\nCSeq: 9\r\n\r\nRTSP/1.0 200 OK\r\n\r\n";
    size_t n = text.size();
    ASSERT_EQ(httpmsg_parser_input(p.get(), text.data(), &n), 0);
    EXPECT_EQ(httpmsg_get_status_code(p.get()), 454);
    EXPECT_STREQ(httpmsg_get_reason(p.get()), "Session Not Found");
    EXPECT_EQ(httpmsg_get_method(p.get()), nullptr);
    // The second message, "RTSP/1.0 200 OK" with its two line ends, is 15 + 4 = 19 bytes and must
    // be left untouched.
    ASSERT_EQ(n, 19u);

    httpmsg_parser_reset(p.get());
    // A separate count, because n still marks where the second message starts while the parser
    // overwrites the one it is given.
    size_t m = n;
    ASSERT_EQ(httpmsg_parser_input(p.get(), text.data() + text.size() - n, &m), 0);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(httpmsg_get_status_code(p.get()), 200);
    EXPECT_EQ(httpmsg_get_header(p.get(), "CSeq"), nullptr) << "reset forgets the previous headers";
}

TEST(HttpMsgParser, ErrorIsStickyUntilReset)
{
    auto p = makeParser(HTTPMSG_REQUEST);
    std::string bad = "A b RTSP/1.0\rX";
    size_t n = bad.size();
    EXPECT_EQ(httpmsg_parser_input(p.get(), bad.data(), &n), -1);
    std::string good = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    n = good.size();
    // A well-formed message is refused as well, since after an error the parser no longer knows
    // where a message begins. The same text passes once the parser is reset.
    EXPECT_EQ(httpmsg_parser_input(p.get(), good.data(), &n), -1);
    httpmsg_parser_reset(p.get());
    n = good.size();
    EXPECT_EQ(httpmsg_parser_input(p.get(), good.data(), &n), 0);
}

// Receives the body from the collect callback. The result field is what the callback returns: 0
// lets parsing go on, anything else ends it.
struct Collected
{
    std::string bytes;
    int result = 0;
};

// May be called many times for one body, so it appends. The bytes are stored before the result is
// returned, also when that result stops the parser.
int collect(void *param, const void *data, size_t bytes)
{
    auto *c = static_cast<Collected *>(param);
    c->bytes.append(static_cast<const char *>(data), bytes);
    return c->result;
}

TEST(HttpMsgParser, BodyCallbackTakesTheBody)
{
    Collected c;
    auto p = makeParser(HTTPMSG_RESPONSE, collect, &c);
    // The message is 67 bytes long, so 80 sizes of one byte cover it. The body is not read from
    // the parser afterwards because the callback has taken it.
    Outcome out =
        feed(p.get(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
             oneByte(80), false, false);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(c.bytes, "abcde");
    EXPECT_EQ(httpmsg_get_content_length(p.get()), 5) << "bytes received when Content-Length is absent";

    Collected stop;
    stop.result = 77;
    auto q = makeParser(HTTPMSG_REQUEST, collect, &stop);
    std::string text = "A b RTSP/1.0\r\nContent-Length: 3\r\n\r\nxyz";
    size_t n = text.size();
    EXPECT_EQ(httpmsg_parser_input(q.get(), text.data(), &n), 77)
        << "a callback's nonzero result ends the call";
}

// Messages are capped at HTTPMSG_MAX_MESSAGE bytes (start line, headers,
// body) so that a client cannot make the server buffer megabytes.
TEST(HttpMsgParser, MessageSizeCap)
{
    std::string head = "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\n";
    {
        // headers alone beyond the cap: out of room
        auto p = makeParser(HTTPMSG_REQUEST);
        // The filler lines never end in an empty line, so the parser is still collecting headers
        // when the room runs out, which gives -12 and not a syntax error's -1.
        std::string text = head;
        while (text.size() <= HTTPMSG_MAX_MESSAGE)
            text += "X-Filler: " + std::string(100, 'f') + "\r\n";
        size_t n = text.size();
        EXPECT_EQ(httpmsg_parser_input(p.get(), text.data(), &n), -12);
    }
    {
        // an announced body that cannot fit is refused before it arrives
        auto p = makeParser(HTTPMSG_REQUEST);
        // The text holds no body byte at all, so the refusal can come only from the announced
        // length.
        std::string text = head + "Content-Length: 65536\r\n\r\n";
        size_t n = text.size();
        EXPECT_EQ(httpmsg_parser_input(p.get(), text.data(), &n), -1);
    }
    {
        // exactly at the cap is accepted
        auto p = makeParser(HTTPMSG_REQUEST);
        std::string text = head + "Content-Length: ";
        // Solves for the body that fills the message exactly: the cap, less the text so far, less
        // the digits of the length and the two line ends. Should the length not have five digits,
        // the ASSERT below stops the test.
        size_t bodyLen = HTTPMSG_MAX_MESSAGE - text.size() - 5 - 4; // 5 digits, CRLF CRLF
        text += std::to_string(bodyLen) + "\r\n\r\n";
        ASSERT_EQ(text.size() + bodyLen, size_t(HTTPMSG_MAX_MESSAGE));
        text += std::string(bodyLen, 'b');
        // Cuts within the body, with a single byte between two large pieces, so the cap has to
        // hold across calls.
        Outcome out = feed(p.get(), text, {1000, 1, 30000});
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.body.size(), bodyLen);
    }
    {
        // a response read to end of stream stops at the cap
        auto p = makeParser(HTTPMSG_RESPONSE);
        // The body alone is as large as the cap, so the status line pushes the total over it.
        std::string text = "HTTP/1.0 200 OK\r\n\r\n" + std::string(HTTPMSG_MAX_MESSAGE, 'z');
        Outcome out = feed(p.get(), text, {});
        EXPECT_EQ(out.result, -1);
    }
    {
        // chunked bodies count their framing too
        auto p = makeParser(HTTPMSG_RESPONSE);
        std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Each round adds six bytes for one byte of body, so the payload is only about a sixth of
        // the cap when the limit is hit.
        while (text.size() <= HTTPMSG_MAX_MESSAGE)
            text += "1\r\nz\r\n";
        Outcome out = feed(p.get(), text, {});
        EXPECT_EQ(out.result, -12);
    }
    {
        // with a body callback the body is streamed, not held
        Collected c;
        auto p = makeParser(HTTPMSG_RESPONSE, collect, &c);
        // No length is announced, so the body ends with the stream, and feed is told to signal
        // eof. The body is three times the cap and must still arrive whole.
        std::string text = "HTTP/1.0 200 OK\r\n\r\n" + std::string(3 * HTTPMSG_MAX_MESSAGE, 'z');
        Outcome out = feed(p.get(), text, {}, true, false);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(c.bytes.size(), 3u * HTTPMSG_MAX_MESSAGE);
    }
}

TEST(HttpMsgHelpers, FormatDate)
{
    // The date is always 29 characters, plus the terminator.
    char buf[30];
    EXPECT_STREQ(httpmsg_format_date(0, buf), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The first number is midnight of 29 February 2000, a leap day because 2000 divides by 400;
    // 86399 more seconds reach the last second of that day.
    EXPECT_STREQ(httpmsg_format_date(951782400 + 86399, buf), "Tue, 29 Feb 2000 23:59:59 GMT");
    EXPECT_STREQ(httpmsg_format_date(4102444800LL, buf), "Fri, 01 Jan 2100 00:00:00 GMT");
    EXPECT_EQ(httpmsg_format_date(time_t(1) << 50, buf), nullptr) << "a five-digit year does not fit";
}

TEST(HttpMsgHelpers, ReasonPhrases)
{
    // Covers both sides of the edges, such as 102 and 103, 442 and 443, 513 and 514. Codes outside
    // the known runs read "unknown", while gaps within a run, such as 419 or 512, give an empty
    // string.
    const std::pair<int, const char *> table[] = {
        {99, "unknown"},
        {100, "Continue"},
        {102, "Processing"},
        {103, "unknown"},
        {200, "OK"},
        {208, "Already Reported"},
        {301, "Move Permanently"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {418, "I'm a teapot"},
        {419, ""},
        {427, ""},
        {434, ""},
        {440, ""},
        {442, "Unsupported Transport Address"},
        {443, "unknown"},
        {500, "Internal Server Error"},
        {511, "Network Authentication Required"},
        {512, ""},
        {513, "Message Too Large"},
        {514, "unknown"},
        {600, "unknown"},
    };
    for (const auto &row : table)
        EXPECT_STREQ(httpmsg_reason_phrase(row.first), row.second) << row.first;
}

TEST(HttpMsgHelpers, ContentType)
{
    httpmsg_content_type ct;
    ASSERT_EQ(httpmsg_parse_content_type("application/sdp", &ct), 0);
    EXPECT_STREQ(ct.type, "application");
    EXPECT_STREQ(ct.subtype, "sdp");
    EXPECT_EQ(ct.count, 0);

    // Blanks around the separators and the line end must not show up in names or values. Four
    // parameters are given, so "b=2" is the one dropped.
    ASSERT_EQ(httpmsg_parse_content_type("text/plain ; charset = utf-8;flag; a=1; b=2\r\n", &ct), 0);
    EXPECT_STREQ(ct.subtype, "plain");
    ASSERT_EQ(ct.count, 3) << "at most three parameters";
    // Names and values are compared by pointer and length, because they are not cut out as strings
    // of their own.
    EXPECT_EQ(std::string(ct.params[0].name, ct.params[0].name_len), "charset");
    EXPECT_EQ(std::string(ct.params[0].value, ct.params[0].value_len), "utf-8");
    EXPECT_EQ(std::string(ct.params[1].name, ct.params[1].name_len), "flag");
    // A parameter without '=' has a null value, which tells it apart from one with an empty value.
    EXPECT_EQ(ct.params[1].value, nullptr);
    EXPECT_EQ(std::string(ct.params[2].name, ct.params[2].name_len), "a");

    EXPECT_EQ(httpmsg_parse_content_type("applicationsdp", &ct), -1);
    EXPECT_EQ(httpmsg_parse_content_type("abcdefghijklmnop/sdp", &ct), -1) << "type of 16 characters";
    EXPECT_EQ(httpmsg_parse_content_type("application/abcdefghijklmnop", &ct), -1);
    EXPECT_EQ(httpmsg_parse_content_type("abcdefghijklmno/abcdefghijklmno", &ct), 0) << "15 characters each";
}

} // namespace
