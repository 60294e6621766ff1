// Session description parser and writer: parse tables (fields or the exact
// error with its offset and line), writer golden texts and a round trip.
#include "sdpparser.h"
#include "sessiondescription.h"

#include <QBuffer>
#include <QDateTime>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Media = SessionDescription::Media;

// Parses and fails the test on an exception.
std::unique_ptr<SessionDescription> parse(const QByteArray &text, SdpParseOptions options = {})
{
    // The session is made before the parse, so the caller gets a non-null pointer even when the
    // parse fails. It then holds what the lines before the error filled in.
    auto session = std::make_unique<SessionDescription>();
    SdpLexer lexer(text.constData(), text.size());
    try {
        // A parse can go wrong in two ways, by returning false or by throwing. This line catches
        // the first and the handler below the second.
        EXPECT_TRUE(parseSessionDescription(lexer, *session, options));
    } catch (const ParseException &e) {
        // A non-fatal failure: the test is marked failed but goes on, so the caller's checks still
        // run on the partly filled session.
        ADD_FAILURE() << "unexpected ParseException: " << e.what();
    }
    return session;
}

// Shared by the reader and the writer tests. Here c= comes before t=, while the writer puts t=
// first, so this text does not come back byte for byte even with timing asked for.
const QByteArray kPlayOffer = "v=0\r\n"
                              "o=- 1 1 IN IP4 10.0.0.1\r\n"
                              "s=Play\r\n"
                              "c=IN IP4 10.0.0.1\r\n"
                              "t=0 0\r\n"
                              "m=video 6000 RTP/AVP 96\r\n"
                              "a=rtpmap:96 PS/90000\r\n"
                              "a=recvonly\r\n";

TEST(SdpParser, ReadsAnOfferIntoTheModel)
{
    auto sdp = parse(kPlayOffer);
    EXPECT_EQ(sdp->version(), 0u);
    const SessionDescription::Origin o = sdp->origin();
    EXPECT_EQ(o.userName, "-");
    EXPECT_EQ(o.sessionId, "1");
    EXPECT_EQ(o.sessionVersion, "1");
    EXPECT_EQ(o.netType, "IN");
    EXPECT_EQ(o.addressType, "IP4");
    EXPECT_EQ(o.address, "10.0.0.1");
    EXPECT_EQ(sdp->sessionName(), "Play");
    EXPECT_EQ(sdp->connection().address, "10.0.0.1");
    // The connection holds its address type as a number, 4 or 6, while the origin above keeps the
    // text "IP4".
    EXPECT_EQ(sdp->connection().addressType, 4);
    EXPECT_EQ(sdp->timing().start, 0);
    EXPECT_EQ(sdp->timing().stop, 0);
    // Fatal on purpose, like the null check two lines down: the checks that follow dereference the
    // media, and a missing one would crash the whole test program.
    ASSERT_EQ(sdp->mediaCount(), 1);
    const Media *video = sdp->videoMedia();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(sdp->audioMedia(), nullptr);
    EXPECT_EQ(video->port(), "6000");
    EXPECT_EQ(video->protocol(), "RTP/AVP");
    // The payload type 96 stands on both the m= line and the rtpmap line, yet is listed once.
    EXPECT_EQ(video->formats(), QList<QByteArray>{"96"});
    ASSERT_EQ(video->rtpmaps().size(), 1);
    EXPECT_EQ(video->rtpmaps()[0].payloadType, "96");
    EXPECT_EQ(video->rtpmaps()[0].encodingName, "PS");
    EXPECT_EQ(video->rtpmaps()[0].clockRate, 90000);
    EXPECT_EQ(video->direction(), "recvonly");
    // The rtpmap and recvonly lines went into fields of their own. Were they kept here as well,
    // the writer would have two sources for the same line.
    EXPECT_TRUE(video->attributes().isEmpty());
}

TEST(SdpWriter, WritesTheTimingLineOnlyWhenAskedOrWhenItSaysSomething)
{
    auto sdp = parse(kPlayOffer);
    const QByteArray withoutTiming = "v=0\r\n"
                                     "o=- 1 1 IN IP4 10.0.0.1\r\n"
                                     "s=Play\r\n"
                                     "c=IN IP4 10.0.0.1\r\n"
                                     "m=video 6000 RTP/AVP 96\r\n"
                                     "a=rtpmap:96 PS/90000\r\n"
                                     "a=recvonly\r\n";
    // The offer did contain "t=0 0", but start and stop both zero count as saying nothing, so the
    // line is left out unless it is asked for.
    EXPECT_EQ(sdp->toByteArray(false), withoutTiming);
    // With timing the line follows s= and comes before c=.
    EXPECT_EQ(sdp->toByteArray(true), "v=0\r\n"
                                      "o=- 1 1 IN IP4 10.0.0.1\r\n"
                                      "s=Play\r\n"
                                      "t=0 0\r\n"
                                      "c=IN IP4 10.0.0.1\r\n"
                                      "m=video 6000 RTP/AVP 96\r\n"
                                      "a=rtpmap:96 PS/90000\r\n"
                                      "a=recvonly\r\n");

    // Times other than zero are written even though the argument below is false, and in the same
    // place, between s= and c=.
    sdp->setTiming({3034423619, 3034423620});
    EXPECT_TRUE(sdp->toByteArray(false).contains("s=Play\r\nt=3034423619 3034423620\r\nc="));
}

struct ParseCase
{
    const char *name;
    QByteArray text;
    // Runs on the parsed session. An ASSERT inside it leaves only this function, which is enough
    // to guard the lines after it.
    std::function<void(const SessionDescription &)> check;
};

class SdpParseTable : public testing::TestWithParam<ParseCase>
{
};

TEST_P(SdpParseTable, Parses)
{
    auto sdp = parse(GetParam().text);
    GetParam().check(*sdp);
}

// Each text goes through parse() with default options, so a case also fails when the parser throws
// or returns false. The names become test names and must be unique, made of letters, digits and
// underscores only.
const ParseCase kParseCases[] = {
    {"BlankLinesAndLeadingBlanksAreSkipped", "\r\n\n  \t v = 0\r\n\r\n s=x\r\n",
     [](const SessionDescription &s) {
         // Blanks are skipped before the letter and on both sides of '=', so "  \t v = 0" reads
         // like "v=0".
         EXPECT_EQ(s.version(), 0u);
         EXPECT_EQ(s.sessionName(), "x");
     }},
    {"ALineWithoutLetterEndsTheInput", "v=7\r\n=x\r\ns=never\r\nxy=1\r\n",
     [](const SessionDescription &s) {
         EXPECT_EQ(s.version(), 7u);
         // Parsing stops at "=x" without an error. Had it gone on, the name would be "never" and
         // the "xy=1" line would throw, as the TwoLetterKey case shows.
         EXPECT_EQ(s.sessionName(), "");
     }},
    {"LastLineWithoutLineEnd", "v=0\r\ns=no end",
     [](const SessionDescription &s) { EXPECT_EQ(s.sessionName(), "no end"); }},
    {"BareLineFeeds", "v=0\no=u 2 3 IN IP4 1.2.3.4\nt=5 6\n",
     [](const SessionDescription &s) {
         EXPECT_EQ(s.origin().address, "1.2.3.4");
         EXPECT_EQ(s.timing().start, 5);
         EXPECT_EQ(s.timing().stop, 6);
     }},
    {"NonNumericVersionIsZero", "v=abc\r\n", [](const SessionDescription &s) { EXPECT_EQ(s.version(), 0u); }},
    {"RtpmapWithEncodingParameters", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n",
     [](const SessionDescription &s) {
         ASSERT_NE(s.audioMedia(), nullptr);
         const auto maps = s.audioMedia()->rtpmaps();
         ASSERT_EQ(maps.size(), 1);
         EXPECT_EQ(maps[0].payloadType, "97");
         EXPECT_EQ(maps[0].encodingName, "MPEG4-GENERIC");
         EXPECT_EQ(maps[0].clockRate, 44100);
         // The rtpmap line does not add to the format list.
         EXPECT_EQ(s.audioMedia()->formats(), QList<QByteArray>{"97"});
     }},
    {"RtpmapWithoutClockRate", "m=video 0 RTP/AVP 98\r\na=rtpmap:98 H265\r\n",
     [](const SessionDescription &s) {
         ASSERT_EQ(s.videoMedia()->rtpmaps().size(), 1);
         // A missing clock rate is no error and reads as 0; one that is present but not a number
         // throws, see ClockRateNotANumber.
         EXPECT_EQ(s.videoMedia()->rtpmaps()[0].clockRate, 0);
     }},
    {"RtpmapBeforeAnyMediaIsDropped", "a=rtpmap:96 PS/90000\r\ns=after\r\n",
     [](const SessionDescription &s) {
         // With no media to belong to, the rtpmap is dropped and not kept as a session attribute
         // either. The s= line behind it shows that parsing goes on.
         EXPECT_EQ(s.mediaCount(), 0);
         EXPECT_TRUE(s.attributes().isEmpty());
         EXPECT_EQ(s.sessionName(), "after");
     }},
    {"Ip6Connection", "c=IN IP6 ::1\r\n",
     [](const SessionDescription &s) {
         EXPECT_EQ(s.connection().addressType, 6);
         EXPECT_EQ(s.connection().addressTypeText, "IP6");
         EXPECT_EQ(s.connection().address, "::1");
     }},
    {"LowerCaseIp6IsIp4", "c=IN ip6 ::1\r\n",
     [](const SessionDescription &s) {
         // The address type is compared with its case, so "ip6" falls back to 4. The writer then
         // puts out IP4 with the address unchanged.
         EXPECT_EQ(s.connection().addressType, 4);
         EXPECT_TRUE(s.toByteArray(false).contains("c=IN IP4 ::1\r\n"));
     }},
    {"ConnectionInsideAMediaGoesToTheSession",
     "c=IN IP4 1.1.1.1\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 2.2.2.2\r\n",
     [](const SessionDescription &s) {
         EXPECT_EQ(s.connection().address, "2.2.2.2");
         EXPECT_FALSE(s.videoMedia()->connection().isPresent());
     }},
    {"MediaAttributesKeepEveryEntryNewestFirst",
     "a=tool:one\r\na=tool:two\r\nm=video 0 RTP/AVP 96 97\r\na=fmtp:96 a=1\r\na=fmtp:97 "
     "b=2\r\na=control:0\r\n",
     [](const SessionDescription &s) {
         // The session keeps one attribute per name, so tool:two replaces tool:one, while a media
         // keeps both fmtp entries.
         EXPECT_EQ(s.attributes().size(), 1);
         EXPECT_EQ(s.attributes().value("tool").value, "two");
         const auto attributes = s.videoMedia()->attributes();
         EXPECT_EQ(attributes.values("fmtp").size(), 2);
         // Attributes come out sorted by name, control before fmtp, and within a name the newest
         // first. The two fmtp lines therefore change places: 96 then 97 on reading, 97 then 96 on
         // writing.
         EXPECT_TRUE(s.toByteArray(false).endsWith("s=\r\na=tool:two\r\n"
                                                   "m=video 0 RTP/AVP 96 97\r\n"
                                                   "a=control:0\r\na=fmtp:97 b=2\r\na=fmtp:96 a=1\r\n"));
     }},
    {"UnknownLettersInAMediaSectionAreSessionLines",
     "s=x\r\nm=video 0 RTP/AVP 96\r\nb=AS:64\r\ny=0100000001\r\n",
     [](const SessionDescription &s) {
         // The b= and y= lines stand below m= in the text but are stored in the session, so the
         // writer moves them above the media section.
         EXPECT_EQ(s.otherLines().value('b'), "AS:64");
         EXPECT_EQ(s.otherLines().value('y'), "0100000001");
         EXPECT_TRUE(s.videoMedia()->otherLines().isEmpty());
         EXPECT_TRUE(
             s.toByteArray(false).endsWith("s=x\r\nb=AS:64\r\ny=0100000001\r\nm=video 0 RTP/AVP 96\r\n"));
     }},
    {"ALaterOtherLineReplacesTheEarlier", "i=first\r\ni=second\r\n",
     [](const SessionDescription &s) { EXPECT_EQ(s.otherLines().value('i'), "second"); }},
    {"DirectionBeforeAnyMediaIsIgnored", "a=sendonly\r\nm=audio 0 RTP/AVP 0\r\n",
     [](const SessionDescription &s) {
         // A direction ahead of the first m= is neither stored as a session attribute nor handed
         // down to the media that follow.
         EXPECT_TRUE(s.attributes().isEmpty());
         EXPECT_EQ(s.audioMedia()->direction(), "");
     }},
    {"FlagAttribute", "m=video 0 RTP/AVP 96\r\na=setup\r\n",
     [](const SessionDescription &s) {
         const auto a = s.videoMedia()->attributes().values("setup");
         ASSERT_EQ(a.size(), 1);
         EXPECT_EQ(a[0].value, "");
     }},
    {"AdjacentSpacesGiveAnEmptyFormat", "m=video 0 RTP/AVP 96  97\r\n",
     [](const SessionDescription &s) {
         // The list is in parentheses because the macro would otherwise take its commas for
         // argument separators.
         EXPECT_EQ(s.videoMedia()->formats(), (QList<QByteArray>{"96", "", "97"}));
     }},
    {"NtpTimesAboveTheSigned32BitRange", "t=3034423619 3034423619\r\n",
     [](const SessionDescription &s) {
         // The value is above 2147483647, so reading it through a 32-bit int would fail or wrap
         // around.
         EXPECT_EQ(s.timing().start, 3034423619LL);
         EXPECT_EQ(s.timing().stop, 3034423619LL);
     }},
    {"NegativeAndSignedTimes", "t=-5 +6\r\n",
     [](const SessionDescription &s) {
         EXPECT_EQ(s.timing().start, -5);
         EXPECT_EQ(s.timing().stop, 6);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SdpParseTable, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &info) { return info.param.name; });

struct ErrorCase
{
    const char *name;
    QByteArray text;
    // The whole what() text, which comes in two forms. One names offset, line and reason; the
    // other says only which field failed, and then offset() and line() are the sole source of the
    // position.
    QByteArray message;
    // Counted in bytes from the start of the whole text, line ends included, not from the start of
    // the line.
    int offset;
    int line; // zero-based
};

class SdpErrorTable : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(SdpErrorTable, Throws)
{
    const ErrorCase &c = GetParam();
    SessionDescription sdp;
    SdpLexer lexer(c.text.constData(), c.text.size());
    try {
        parseSessionDescription(lexer, sdp, {});
        // Reached only when nothing was thrown, so a parse that merely returns false fails the
        // case too.
        FAIL() << "no ParseException";
    } catch (const ParseException &e) {
        EXPECT_EQ(QByteArray(e.what()), c.message);
        EXPECT_EQ(e.offset(), c.offset);
        // The line inside the message counts from 1 and this one from 0, so "line: 2" goes with 1.
        EXPECT_EQ(e.line(), c.line);
    }
}

// Offsets are where the lexer stood when it gave up, which may be at the bad text or past it. In
// ClockRateNotANumber the m= line takes 22 bytes and "a=rtpmap:96 PS/" 15, so 37 is the start of
// "abc". In ClockRateOutOfRange the number starts at 39 and has ten digits, so 49 is just behind
// it. A changed text needs its offset counted again, and the one inside the message with it.
const ErrorCase kErrorCases[] = {
    {"TwoLetterKey", "xy=1", "offset: 1, line: 1, reason: expected a character '='", 1, 0},
    {"FiveOriginTokens", "v=0\r\no=- 1 1 IN IP4\r\n",
     "offset: 20, line: 2, reason: address must not be empty", 20, 1},
    {"FiveOriginTokensAtTheEnd", "o=- 1 1 IN IP4", "offset: 14, line: 1, reason: address must not be empty",
     14, 0},
    {"TrailingSpaceAfterOrigin", "o=- 1 1 IN IP4 h \r\n", "Failed to parse field o", 16, 0},
    {"MediaWithoutFormat", "m=video 0 RTP/AVP\r\n", "Failed to parse field m", 18, 0},
    {"ClockRateNotANumber", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 PS/abc\r\n",
     "offset: 37, line: 2, reason: rtpmap clock rate must be a number", 37, 1},
    {"EncodingParametersNotANumber", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 opus/48000/x\r\n",
     "offset: 45, line: 2, reason: unknow must be a number", 45, 1},
    {"ClockRateOutOfRange", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/2147483648\r\n",
     "offset: 49, line: 2, reason: rtpmap clock rate is out of range", 49, 1},
    {"TimeBeyond64Bits", "t=99999999999999999999 0\r\n",
     "offset: 22, line: 1, reason: start time is out of range", 22, 0},
    {"OneBelowTheMostNegative64BitTime", "t=-9223372036854775809 0\r\n",
     "offset: 22, line: 1, reason: start time is out of range", 22, 0},
    {"StopTimeMissing", "t=0\r\n", "offset: 3, line: 1, reason: stop time must be a number", 3, 0},
    {"SignWithoutDigits", "t=- 0\r\n", "offset: 3, line: 1, reason: start time must be a number", 3, 0},
    {"StarAsStopTimeLeavesTheLineUnfinished", "t=0 *\r\n", "Failed to parse field t", 4, 0},
    {"TrailingSpaceAfterTiming", "t=0 0 \r\n", "Failed to parse field t", 5, 0},
    {"TextAfterVersion", "v=0 x\r\n", "offset: 4, line: 1, reason: expected a character '\xff'", 4, 0},
    {"EmptyVersion", "v=\r\n", "offset: 3, line: 1, reason: version must not be empty", 3, 0},
    {"ConnectionWithoutAddress", "c=IN IP4\r\n", "offset: 9, line: 1, reason: ip must not be empty", 9, 0},
    {"LoneCarriageReturnInsideARest", "s=a\rb\r\n", "offset: 4, line: 1, reason: expected a character '\n'",
     4, 0},
    {"FlagAttributeWithText", "a=recvonly now\r\n", "Failed to parse field a", 14, 0},
    {"RtpmapWithTrailingText", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000 x\r\n",
     "Failed to parse field a", 44, 1},
    {"RtpmapEncodingFollowedByText", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265 x\r\n",
     "offset: 39, line: 2, reason: expected a character '/'", 39, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SdpErrorTable, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &info) { return info.param.name; });

TEST(SdpParser, KeepsWhatTheLinesBeforeAnErrorFilledIn)
{
    // The fourth line has no format after RTP/AVP and is the one that throws; the three before it
    // are valid.
    const QByteArray text = "v=0\r\ns=kept\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP\r\n";
    SessionDescription sdp;
    SdpLexer lexer(text.constData(), text.size());
    EXPECT_THROW(parseSessionDescription(lexer, sdp, {}), ParseException);
    EXPECT_EQ(sdp.sessionName(), "kept");
    // The failing "m=" line adds no media.
    EXPECT_EQ(sdp.mediaCount(), 1);
}

TEST(SdpParser, OptionsAndRegisteredReadersDecideAboutUnknownLetters)
{
    const QByteArray text = "s=x\r\nu=http://example.invalid/\r\nk=prompt\r\n";
    // With default options both unknown letters, u and k, are kept. Either option on its own
    // discards them.
    EXPECT_EQ(parse(text)->otherLines().size(), 2);
    EXPECT_TRUE(parse(text, {true, false})->otherLines().isEmpty());
    EXPECT_TRUE(parse(text, {false, true})->otherLines().isEmpty());

    QByteArray seen;
    // Registration takes no session or lexer, so it holds for each later parse in the process. The
    // reader refers to a local of this test and must be gone before the test ends.
    registerSdpLineReader('u', [&seen](SdpLexer &lexer, SessionDescription &) {
        seen = lexer.readRest();
        return true;
    });
    // The same option discarded the u= line above; a registered reader is asked first and still
    // gets it. Nothing is stored, because this reader only copies the text, and k= is discarded as
    // before.
    auto sdp = parse(text, {false, true});
    EXPECT_EQ(seen, "http://example.invalid/");
    EXPECT_TRUE(sdp->otherLines().isEmpty());

    // Registering a letter again replaces its reader. One that returns false makes the parser
    // throw with the field's letter.
    registerSdpLineReader('u', [](SdpLexer &, SessionDescription &) { return false; });
    SessionDescription failed;
    SdpLexer lexer(text.constData(), text.size());
    try {
        parseSessionDescription(lexer, failed, {});
        ADD_FAILURE() << "no ParseException";
    } catch (const ParseException &e) {
        EXPECT_STREQ(e.what(), "Failed to parse field u");
    }
    // An empty reader removes the registration, and u= is an ordinary unknown line again. Without
    // this step later tests in the same process would fail on u= lines, the round trip among them.
    // Keep fatal checks, which would leave the test early, out of the lines above.
    registerSdpLineReader('u', SdpLineReader());
    EXPECT_EQ(parse(text)->otherLines().value('u'), "http://example.invalid/");
}

TEST(SdpWriter, WritesTheCurrentTimeForAnEmptySessionId)
{
    // Session id and version both stay empty, which makes the writer fill in the clock.
    SessionDescription sdp;
    SessionDescription::Origin origin;
    origin.userName = "-";
    origin.netType = "IN";
    origin.addressType = "IP4";
    origin.address = "0.0.0.0";
    sdp.setOrigin(origin);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // Index 1 is the o= line, after v=. Trimming removes the '\r' that splitting at '\n' leaves;
    // the six parts are "o=-", id, version, net type, address type and address.
    const QList<QByteArray> o = sdp.toByteArray(false).split('\n')[1].trimmed().split(' ');
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(o.size(), 6);
    // Id and version must be the same number, not two readings of the clock that could differ by a
    // millisecond.
    EXPECT_EQ(o[1], o[2]);
    EXPECT_GE(o[1].toLongLong(), before);
    EXPECT_LE(o[1].toLongLong(), after);
    // Each writing reads the clock again, so the next may be a millisecond on.
    const QByteArray timed = sdp.toByteArray(true);
    const QByteArray id = timed.split('\n')[1].split(' ').value(1);
    EXPECT_GE(id.toLongLong(), o[1].toLongLong());
    EXPECT_LE(id.toLongLong(), QDateTime::currentMSecsSinceEpoch());
    // The id is taken from the output itself, so this checks the layout around it: v= and s= are
    // written even when never set, while an unset connection gives no c= line.
    EXPECT_EQ(timed, "v=0\r\no=- " + id + ' ' + id + " IN IP4 0.0.0.0\r\ns=\r\nt=0 0\r\n");
}

// The description the RTSP server answers DESCRIBE with, built through the
// interface as its generator does.
TEST(SdpWriter, WritesAMediaSectionInItsFixedOrder)
{
    SessionDescription sdp;
    // The values go by the order in which the members are declared, which is not the order of the
    // o= line: the address comes first and the user name last. The ids are set, so the clock stays
    // out of the expected text.
    SessionDescription::Origin origin{"0.0.0.0", "IP4", 0, "IN", "1700000000000", "1700000000000", "-"};
    sdp.setOrigin(origin);
    SessionDescription::Connection c;
    c.address = "0.0.0.0";
    c.setAddressType("IP4");
    sdp.setConnection(c);
    auto media = std::make_unique<Media>();
    media->setType("video");
    media->setPort("0");
    media->setProtocol("RTP/AVP");
    // No format is set anywhere here; the 98 at the end of the expected m= line comes from this
    // call.
    media->addRtpmap({"98", "H265", 90000});
    media->setDirection("recvonly");
    media->addAttribute({QByteArray(), "control", "0"});
    media->setOtherLine('b', "RR:0");
    SessionDescription::Connection mc;
    mc.address = "::1";
    mc.setAddressType("IP6");
    media->setConnection(mc);
    // The session takes ownership, so the media has to be complete by now; the pointer is empty
    // afterwards.
    sdp.addMedia(std::move(media));
    // With a single media only index 0 is valid. Indexes past the end and below zero are refused,
    // and the text below shows that nothing was added.
    EXPECT_FALSE(sdp.addRtpmap(1, {"99", "x", 1}));
    EXPECT_FALSE(sdp.addRtpmap(-1, {"99", "x", 1}));
    // Within a media the order is rtpmap, connection, direction, attributes, then other lines. On
    // session level the other lines come before the attributes instead.
    EXPECT_EQ(sdp.toByteArray(true), "v=0\r\n"
                                     "o=- 1700000000000 1700000000000 IN IP4 0.0.0.0\r\n"
                                     "s=\r\n"
                                     "t=0 0\r\n"
                                     "c=IN IP4 0.0.0.0\r\n"
                                     "m=video 0 RTP/AVP 98\r\n"
                                     "a=rtpmap:98 H265/90000\r\n"
                                     "c=IN IP6 ::1\r\n"
                                     "a=recvonly\r\n"
                                     "a=control:0\r\n"
                                     "b=RR:0\r\n");
    EXPECT_EQ(SessionDescription::contentType(), "application/sdp");
}

TEST(SdpWriter, RefusesADeviceItCannotWrite)
{
    SessionDescription sdp;
    QBuffer closed;
    // The buffer was never opened. This, a null device and one opened only for reading all give
    // -1.
    EXPECT_EQ(sdp.write(&closed, true), -1);
    EXPECT_EQ(sdp.write(nullptr, true), -1);
    QByteArray bytes;
    QBuffer readOnly(&bytes);
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_EQ(sdp.write(&readOnly, true), -1);
}

TEST(SdpRoundTrip, WhatIsWrittenParsesIntoTheSameText)
{
    // The text must already be in the writer's own order to come back unchanged: t= before c=,
    // other lines by letter, then attributes, and in a media rtpmap before direction before the
    // rest. The "0 0" in o= are values, not empty fields, so no clock time replaces them.
    const QByteArray text = "v=0\r\n"
                            "o=34020000002000000001 0 0 IN IP4 192.168.1.20\r\n"
                            "s=Play\r\n"
                            "t=0 0\r\n"
                            "c=IN IP4 192.168.1.20\r\n"
                            "u=34020000001320000001:0\r\n"
                            "y=0100000001\r\n"
                            "a=tool:kestrow\r\n"
                            "m=video 6000 RTP/AVP 96 98\r\n"
                            "a=rtpmap:96 PS/90000\r\n"
                            "a=rtpmap:98 H265/90000\r\n"
                            "a=sendonly\r\n"
                            "a=fmtp:98 profile-id=1\r\n"
                            "m=audio 6002 RTP/AVP 8\r\n"
                            "a=rtpmap:8 PCMA/8000\r\n";
    auto sdp = parse(text);
    EXPECT_EQ(sdp->toByteArray(true), text);
    // The second round parses what the writer made instead of the literal, so a loss on either
    // side would show.
    auto again = parse(sdp->toByteArray(true));
    EXPECT_EQ(again->toByteArray(true), text);
}

} // namespace
