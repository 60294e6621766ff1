#pragma once
// Reading a session description (RFC 4566 text) into SessionDescription.
//
//   SdpLexer lexer(body.constData(), body.size());
//   SessionDescription sdp;
//   try {
//       parseSessionDescription(lexer, sdp, SdpParseOptions());
//   } catch (const ParseException &e) {
//       // e.what(), e.offset(), e.line()
//   }
//
// Malformed input throws ParseException; nothing is rolled back, so the
// caller discards the half-filled description. Parsing stops, successfully,
// at the end of the input or at a line that has no letter ("=x").
#include <QByteArray>

#include <exception>
#include <functional>
#include <string>

class SessionDescription;

class ParseException : public std::exception
{
public:
    ParseException(std::string message, int offset, int line)
        : m_message(std::move(message)), m_offset(offset), m_line(line)
    {
    }

    const char *what() const noexcept override { return m_message.c_str(); }
    // Byte offset in the input at which the error was found.
    int offset() const { return m_offset; }
    // Zero-based line number (the message counts from 1).
    int line() const { return m_line; }

private:
    std::string m_message;
    int m_offset;
    int m_line;
};

// A cursor over one input buffer. A line ends at "\n" or "\r\n"; a lone "\r"
// is not a line end. The read operations are the tokens of the SDP grammar
// and throw ParseException with "offset: <byte>, line: <n>, reason: <text>".
class SdpLexer
{
public:
    static constexpr int End = -1;

    SdpLexer(const char *data, int size);

    // The current byte (0-255), or End.
    int current() const { return m_pos < m_size ? int(uchar(m_data[m_pos])) : End; }
    int offset() const { return m_pos; }
    int nextOffset() const { return m_pos < m_size ? m_pos + 1 : m_size; }
    int line() const { return m_line; }
    bool atLineStart() const { return m_lineStart; }
    const char *data() const { return m_data; }
    int size() const { return m_size; }

    // True at "\n", at "\r\n" and at the end of the input.
    bool atLineEnd() const;

    // The line's letter. Skips blanks, "\r" and empty lines first; the
    // letter may be followed by blanks, then "=" (consumed) or the line end.
    // False when the input ends or the line starts with "=" (no key).
    bool readKey(char *letter);
    // Bytes up to white space or `delimiter` (not consumed); blanks before
    // the delimiter are skipped when it is not white space itself. Throws
    // when the token is empty or not followed by the delimiter or a line end.
    QByteArray readToken(char delimiter, const char *field);
    // The rest of the line without its end and leading blanks; may be empty.
    QByteArray readRest();
    // A decimal number with optional sign, ended by white space, the line
    // end or (slashEnds) "/". "*" gives INT32_MIN and is not consumed unless
    // digitRequired. Values outside [minimum, maximum] throw.
    qint64 readInteger(const char *field, bool slashEnds, bool digitRequired, qint64 minimum, qint64 maximum);
    // Skips to the line end, consumes it and marks the start of a line.
    void finishLine();
    // Moves one byte on (nothing at the end).
    void advance();

    [[noreturn]] void fail(const QByteArray &reason) const;

private:
    void skipBlanks(bool alsoCarriageReturn);

    const char *m_data;
    int m_size;
    int m_pos = 0;
    int m_line = 0;
    bool m_lineStart = true;
};

struct SdpParseOptions
{
    bool skipUnknownLines = false;        // unknown letters are neither looked up nor stored
    bool ignoreUnregisteredLines = false; // unknown letters without a reader are not stored
};

// A reader for the lines of one letter that the parser does not know; it
// reads from the lexer positioned after "<letter>=" and answers false to
// fail the line.
using SdpLineReader = std::function<bool(SdpLexer &lexer, SessionDescription &session)>;

// Registers (or, with an empty reader, removes) the process-wide reader of
// a letter. Thread-safe.
void registerSdpLineReader(char letter, const SdpLineReader &reader);

// Fills `session` from the lexer's buffer; see the top of this file.
bool parseSessionDescription(SdpLexer &lexer, SessionDescription &session, const SdpParseOptions &options);
