/*
 * Turns the text of a session description into a SessionDescription, line by line. The main loop
 * has the lexer read a key letter, hands the rest of the line to the reader for that letter, then
 * lets finishLine() skip what the reader left. The readers share the lexer's position, so each
 * read continues where the one before it stopped. Malformed text ends in a ParseException, thrown
 * by fail() or, when a reader returns false, by the loop; lines read before it have already
 * changed the session.
 */
#include "sdpparser.h"

#include "sessiondescription.h"

#include <QHash>
#include <QReadWriteLock>

#include <limits>

namespace {

bool isWhite(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Line feeds are left out on purpose: skipping blanks inside a line can then not run into the next
// one.
bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

QByteArray character(char c)
{
    return QByteArray("expected a character '") + c + '\'';
}

struct LineReaders
{
    QReadWriteLock lock;
    QHash<char, SdpLineReader> readers;
};

LineReaders &lineReaders()
{
    // Built on first use, so a registration made during static initialisation finds it ready; the
    // language makes this construction thread-safe.
    static LineReaders registry;
    return registry;
}

SdpLineReader registeredReader(char letter)
{
    LineReaders &r = lineReaders();
    QReadLocker locker(&r.lock);
    // Copied out under the lock and called after its release, so a reader may itself register or
    // remove readers without a deadlock. A letter nobody registered gives an empty reader, which
    // parseOther() tests for.
    return r.readers.value(letter);
}

constexpr qint64 Int32Min = std::numeric_limits<qint32>::min();
constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();
constexpr qint64 Int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 Int64Max = std::numeric_limits<qint64>::max();

} // namespace

// Keeps the pointer, not a copy: the bytes must outlive the lexer. Null data or a negative size
// makes an empty input.
SdpLexer::SdpLexer(const char *data, int size) : m_data(data), m_size(data ? qMax(size, 0) : 0) {}

bool SdpLexer::atLineEnd() const
{
    const int c = current();
    if (c == End || c == '\n') {
        return true;
    }
    // A carriage return ends the line only with a line feed behind it; a lone one counts as
    // content.
    return c == '\r' && m_pos + 1 < m_size && m_data[m_pos + 1] == '\n';
}

void SdpLexer::advance()
{
    // Makes a step at the end of input harmless, which finishLine() relies on when the last line
    // has no line feed.
    if (m_pos >= m_size) {
        return;
    }
    if (m_data[m_pos] == '\n') {
        ++m_line;
    }
    ++m_pos;
}

void SdpLexer::skipBlanks(bool alsoCarriageReturn)
{
    for (int c = current(); isBlank(c) || (alsoCarriageReturn && c == '\r'); c = current()) {
        advance();
    }
}

void SdpLexer::fail(const QByteArray &reason) const
{
    // The text shows m_line + 1 while the exception carries m_line as it is, so the two numbers
    // differ by one.
    const QByteArray message = "offset: " + QByteArray::number(m_pos) +
                               ", line: " + QByteArray::number(m_line + 1) + ", reason: " + reason;
    throw ParseException(message.toStdString(), m_pos, m_line);
}

bool SdpLexer::readKey(char *letter)
{
    // At the start of a line empty lines count as blanks too.
    for (int c = current(); isBlank(c) || c == '\r' || (m_lineStart && c == '\n'); c = current()) {
        advance();
    }
    const int c = current();
    // A line that starts with '=' stops the parse just as the end of input does: the main loop
    // ends normally and later lines stay unread.
    if (c == End || c == '=' || atLineEnd()) {
        return false;
    }
    m_lineStart = false;
    *letter = char(c);
    advance();
    skipBlanks(false);
    // A bare letter at the line end passes as a key with an empty value: "s" alone gives an empty
    // session name, while "v" alone is refused later by readToken(). A second letter, as in "ab=",
    // fails here.
    if (current() == '=') {
        advance();
    } else if (!atLineEnd()) {
        fail(character('='));
    }
    return true;
}

// Leaves the delimiter unread. A blank is skipped by the next read, but a '/' has to be stepped
// over by the caller. The line end is accepted in place of the delimiter, so a caller that needs
// more fields finds out when the next token turns out empty.
QByteArray SdpLexer::readToken(char delimiter, const char *field)
{
    skipBlanks(true);
    const int start = m_pos;
    for (int c = current(); c != End && !isWhite(c) && c != uchar(delimiter); c = current()) {
        advance();
    }
    const QByteArray token(m_data + start, m_pos - start);
    // Blanks may stand before a delimiter such as '/', as in "H264 /90000". Before a white
    // delimiter they must stay, since the check below looks for that very blank.
    if (!isWhite(uchar(delimiter))) {
        skipBlanks(false);
    }
    if (current() != uchar(delimiter) && !atLineEnd()) {
        fail(character(delimiter));
    }
    if (token.isEmpty()) {
        fail(QByteArray(field) + " must not be empty");
    }
    return token;
}

QByteArray SdpLexer::readRest()
{
    skipBlanks(true);
    const int start = m_pos;
    while (!atLineEnd()) {
        // Only a carriage return without its line feed gets here. Stepping over it first makes the
        // reported offset point at the byte where the line feed was expected.
        if (current() == '\r') {
            advance();
            fail(character('\n'));
        }
        advance();
    }
    return QByteArray(m_data + start, m_pos - start);
}

qint64 SdpLexer::readInteger(const char *field, bool slashEnds, bool digitRequired, qint64 minimum,
                             qint64 maximum)
{
    const QByteArray notNumber = QByteArray(field) + " must be a number";
    skipBlanks(false);
    if (!digitRequired && current() == '*') {
        return Int32Min;
    }
    bool negative = false;
    if (current() == '+' || current() == '-') {
        negative = current() == '-';
        advance();
    }
    // Accumulated negative so that the most negative value fits.
    qint64 value = 0;
    int digits = 0;
    bool overflow = false;
    for (int c = current(); c >= '0' && c <= '9'; c = current()) {
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. With value
        // -922337203685477580, digit 8 gives the limit -922337203685477580 and still fits,
        // reaching Int64Min; digit 9 gives -922337203685477579, and value lies below it. The
        // remaining digits are still consumed, so the error is reported behind the whole number.
        if (value < (Int64Min + digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 - digit;
        }
        ++digits;
        advance();
    }
    const int c = current();
    // What follows the digits must be white space, the end of input or, where allowed, a slash:
    // "90000/2" passes as a clock rate but "0/2" fails as a start time.
    if (digits == 0 || !(c == End || isWhite(c) || (slashEnds && c == '/'))) {
        fail(notNumber);
    }
    if (!negative) {
        // Int64Min has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == Int64Min) {
            overflow = true;
        } else {
            value = -value;
        }
    }
    if (overflow || value < minimum || value > maximum) {
        fail(QByteArray(field) + " is out of range");
    }
    return value;
}

void SdpLexer::finishLine()
{
    // Drops whatever the reader left on the line, then steps over the line feed. Setting
    // m_lineStart lets readKey() skip empty lines before the next key.
    while (current() != End && current() != '\n') {
        advance();
    }
    advance();
    m_lineStart = true;
}

void registerSdpLineReader(char letter, const SdpLineReader &reader)
{
    LineReaders &r = lineReaders();
    QWriteLocker locker(&r.lock);
    // A second registration replaces the first, and an empty reader removes it. Letters that
    // parseSessionDescription() handles itself never reach the registry.
    if (reader) {
        r.readers.insert(letter, reader);
    } else {
        r.readers.remove(letter);
    }
}

namespace {

SessionDescription::Media *lastMedia(SessionDescription &session)
{
    const QList<SessionDescription::Media *> media = session.media();
    return media.isEmpty() ? nullptr : media.last();
}

bool parseVersion(SdpLexer &lexer, SessionDescription &session)
{
    // The "delimiter" is a byte no text carries, so anything after the
    // number but blanks is reported as a missing 0xFF.
    const QByteArray token = lexer.readToken(char(0xFF), "version");
    session.setVersion(token.toULongLong());
    return true;
}

bool parseOrigin(SdpLexer &lexer, SessionDescription &session)
{
    SessionDescription::Origin origin;
    origin.userName = lexer.readToken(' ', "username");
    origin.sessionId = lexer.readToken(' ', "session id");
    origin.sessionVersion = lexer.readToken(' ', "session version");
    origin.netType = lexer.readToken(' ', "net type");
    origin.addressType = lexer.readToken(' ', "address type");
    origin.address = lexer.readToken(' ', "address");
    // Anything behind the sixth field is refused, even a single blank, because readToken() stops
    // on it. The origin is stored only after this check, so a refused line leaves the session's
    // origin as it was.
    if (!lexer.atLineEnd()) {
        return false;
    }
    session.setOrigin(origin);
    return true;
}

bool parseConnection(SdpLexer &lexer, SessionDescription &session)
{
    SessionDescription::Connection connection;
    connection.netType = lexer.readToken(' ', "net type");
    const QByteArray ipType = lexer.readToken(' ', "ip type");
    connection.address = lexer.readToken(' ', "ip");
    if (!lexer.atLineEnd()) {
        return false;
    }
    // Only the exact text "IP6" selects IPv6; every other type is stored as "IP4".
    connection.setAddressType(ipType == "IP6" ? "IP6" : "IP4");
    // Also inside a media section: the media connection is never parsed.
    session.setConnection(connection);
    return true;
}

bool parseTiming(SdpLexer &lexer, SessionDescription &session)
{
    // 64-bit: NTP times on a "t=" line exceed the signed 32-bit range.
    SessionDescription::Timing timing;
    timing.start = lexer.readInteger("start time", false, false, Int64Min, Int64Max);
    timing.stop = lexer.readInteger("stop time", false, false, Int64Min, Int64Max);
    if (!lexer.atLineEnd()) {
        return false;
    }
    session.setTiming(timing);
    return true;
}

bool parseMedia(SdpLexer &lexer, SessionDescription &session)
{
    const QByteArray type = lexer.readToken(' ', "media type");
    // Read as text, not as a number, so a port with a count such as "5000/2" is passed on whole.
    const QByteArray port = lexer.readToken(' ', "media port");
    const QByteArray protocol = lexer.readToken(' ', "media protocol");
    const QByteArray formats = lexer.readRest();
    if (formats.isEmpty()) {
        return false;
    }
    auto media = std::make_unique<SessionDescription::Media>();
    media->setTypePortProtocol(type, port, protocol);
    media->setFormats(formats);
    // The session takes ownership. From here on lastMedia() finds this section, so the attribute
    // lines that follow apply to it.
    session.addMedia(std::move(media));
    return true;
}

bool parseRtpmap(SdpLexer &lexer, SessionDescription &session)
{
    SessionDescription::Rtpmap rtpmap;
    rtpmap.payloadType = lexer.readToken(' ', "payload");
    rtpmap.encodingName = lexer.readToken('/', "encoding name");
    // For "97 L16/44100/2" the payload type is 97, the name L16 and the clock rate 44100; the 2 is
    // checked as a number and then discarded. Without a slash the clock rate keeps its initial
    // value.
    if (lexer.current() == '/') {
        lexer.advance();
        rtpmap.clockRate = int(lexer.readInteger("rtpmap clock rate", true, true, Int32Min, Int32Max));
        if (lexer.current() == '/') {
            lexer.advance();
            lexer.readInteger("unknow", true, true, Int32Min, Int32Max); // encoding parameters
        }
    }
    if (!lexer.atLineEnd()) {
        return false;
    }
    // Dropped, without error, before the first media section.
    session.addRtpmap(session.mediaCount() - 1, rtpmap);
    return true;
}

bool parseAttribute(SdpLexer &lexer, SessionDescription &session)
{
    const int start = lexer.offset();
    for (int c = lexer.current(); c != SdpLexer::End && !isWhite(c) && c != ':'; c = lexer.current()) {
        lexer.advance();
    }
    const QByteArray name(lexer.data() + start, lexer.offset() - start);
    if (lexer.current() == ':') {
        lexer.advance();
        // Only the form with a colon is taken as a mapping; a bare "rtpmap" falls through to the
        // plain attributes below. For "fmtp:96 x=1" the name is fmtp and the value "96 x=1".
        if (name == "rtpmap") {
            return parseRtpmap(lexer, session);
        }
        session.addAttribute({QByteArray(), name, lexer.readRest()});
        return true;
    }
    // Without a colon nothing but blanks may follow the name, so "recvonly x" fails the line.
    if (!lexer.readRest().isEmpty()) {
        return false;
    }
    // A direction belongs to the latest media section; before the first one it is dropped without
    // error. Other bare names, "inactive" among them, are stored as attributes without a value.
    if (name == "sendonly" || name == "recvonly" || name == "sendrecv") {
        if (SessionDescription::Media *media = lastMedia(session)) {
            media->setDirection(name);
        }
        return true;
    }
    session.addAttribute({QByteArray(), name, QByteArray()});
    return true;
}

bool parseOther(char letter, SdpLexer &lexer, SessionDescription &session, const SdpParseOptions &options)
{
    // Tested first, so this option also bypasses registered readers, whereas
    // ignoreUnregisteredLines matters only for letters that have none.
    if (options.skipUnknownLines) {
        return true;
    }
    if (const SdpLineReader reader = registeredReader(letter)) {
        return reader(lexer, session);
    }
    if (!options.ignoreUnregisteredLines) {
        session.setOtherLine(letter, lexer.readRest());
    }
    return true;
}

} // namespace

bool parseSessionDescription(SdpLexer &lexer, SessionDescription &session, const SdpParseOptions &options)
{
    char letter = 0;
    while (lexer.readKey(&letter)) {
        bool ok = true;
        switch (letter) {
        case 'v':
            ok = parseVersion(lexer, session);
            break;
        case 'o':
            ok = parseOrigin(lexer, session);
            break;
        case 's':
            session.setSessionName(lexer.readRest());
            break;
        case 'c':
            ok = parseConnection(lexer, session);
            break;
        case 't':
            ok = parseTiming(lexer, session);
            break;
        case 'm':
            ok = parseMedia(lexer, session);
            break;
        case 'a':
            ok = parseAttribute(lexer, session);
            break;
        default:
            ok = parseOther(letter, lexer, session, options);
            break;
        }
        if (!ok) {
            // Without the offset prefix; the exception still carries both.
            throw ParseException("Failed to parse field " + std::string(1, letter), lexer.offset(),
                                 lexer.line());
        }
        // Needed after every line, since a reader may stop early: a skipped unknown line has not
        // been read beyond its key.
        lexer.finishLine();
    }
    return true;
}
