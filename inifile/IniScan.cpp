#include "IniScan.h"

#include "IniScreen.h"

#include <QSettings>

#include <algorithm>

namespace IniScan {

namespace {

QByteArray unquoted(const QByteArray &text)
{
    return text.size() >= 2 && text.startsWith('"') && text.endsWith('"') ? text.mid(1, text.size() - 2)
                                                                          : text;
}

// QSettings' "@" forms ("@Variant(...)", "@ByteArray(...)", "@Invalid()"
// ...); "@@" is a plain text that begins with "@".
bool atForm(const QByteArray &text)
{
    const QByteArray bare = unquoted(text);
    return bare.startsWith('@') && !bare.startsWith("@@");
}

// A control character that QSettings escapes in every key and value it
// writes. A tab is read as a blank; a carriage return ends a line.
bool foreignControl(const char *from, const char *to)
{
    return std::any_of(from, to, [](char ch) {
        const uchar c = uchar(ch);
        return c < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
}

// A key to name in the log: its control characters shown as "\xHH".
QString printableKey(const QString &key)
{
    QString out;
    for (const QChar ch : key) {
        if (ch.unicode() < 0x20) {
            out += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

// What QByteArray::trimmed() takes away.
bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Scan scan(const QByteArray &file, const QSet<QString> &locate)
{
    Scan out;
    const auto noteControl = [&out](const QString &key) {
        const QString named = printableKey(key);
        if (!out.controlKeys.contains(named)) {
            out.controlKeys.append(named);
        }
    };
    // The lines as QSettings cuts them (a "\r" alone ends one, as it does
    // for QSettings): a value's text found elsewhere than QSettings reads
    // it would be written back where it does not belong. A key is made
    // only where it is needed: most lines hold a plain value.
    const char *const data = file.constData();
    // The keys asked for, and those of the forms found, as the walker's
    // bytes: a line's key is made only when it is one of them.
    const auto bytesOf = [](const QString &key) {
        return QByteArray(reinterpret_cast<const char *>(key.utf16()), key.size() * 2);
    };
    QSet<QByteArray> located;
    for (const QString &key : locate) {
        located.insert(bytesOf(key));
    }
    QSet<QByteArray> formKeys;
    IniScreen::LineWalker walk(file);
    bool any = false;
    while (walk.next()) {
        const IniScreen::IniLine &line = walk.line();
        any = true;
        const bool control = foreignControl(data + line.start, data + line.end);
        if (line.section) {
            if (control) {
                noteControl(QLatin1Char('[') + line.key + QLatin1Char(']'));
            }
            continue;
        }
        if (line.equals < 0) {
            ++out.lostLines;
            continue;
        }
        ++out.keyLines;
        if (control) {
            noteControl(walk.key());
        }
        if (!located.isEmpty() && located.contains(walk.keyBytes())) {
            out.values.insert(walk.key(), {line.equals + 1, line.end});
        }
        // The value's text without the blank space around it; only one that
        // begins with "@" (or with a quote) can be a form.
        int from = line.equals + 1;
        int to = line.end;
        while (from < to && space(data[from])) {
            ++from;
        }
        while (to > from && space(data[to - 1])) {
            --to;
        }
        const bool candidate = from < to && (data[from] == '@' || data[from] == '"');
        // A value over more lines is left to QSettings, and so is one that
        // ends in an escape (written back as it stood, it would take the
        // line after it). The last line of a key is the one QSettings takes.
        bool kept = false;
        if (candidate) {
            const QByteArray text = file.mid(from, to - from);
            int backslashes = 0;
            while (backslashes < text.size() && text.at(text.size() - 1 - backslashes) == '\\') {
                ++backslashes;
            }
            const char *const valueEnd = data + line.end;
            const bool oneLine = std::find_if(data + line.equals + 1, valueEnd,
                                              [](char c) { return c == '\n' || c == '\r'; }) == valueEnd;
            if (atForm(text) && oneLine && backslashes % 2 == 0) {
                out.atForms.insert(walk.key(), text);
                formKeys.insert(walk.keyBytes());
                kept = true;
            }
        }
        if (!kept && !formKeys.isEmpty() && formKeys.contains(walk.keyBytes())) {
            out.atForms.remove(walk.key());
        }
    }
    // QSettings ends every line it writes: none after the last one (the
    // file ends inside it, or inside a value that goes on) is a file cut
    // short. The walker stays on the last line.
    if (any) {
        const IniScreen::IniLine &last = walk.line();
        const char *const end = data + file.size();
        out.cutShort =
            std::find_if(data + last.end, end, [](char c) { return c == '\n' || c == '\r'; }) == end;
        if (out.cutShort && !last.section && last.equals >= 0) {
            out.cutKey = walk.key();
        }
    }
    return out;
}

QString normalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// It decodes only the forms it writes, whole: any other text that begins
// with "@" (a form left open, as a file cut short inside "@ByteArray(..."
// leaves it) it takes as a plain text, and writes back as that text
// ("@@ByteArray(..."); a "@Variant(...)" whose bytes do not decode reads as
// nothing.
bool readAsWritten(const QByteArray &text, const QVariant &read)
{
    const QByteArray bare = unquoted(text);
    if (bare == "@Invalid()") {
        return true;
    }
    if (!bare.endsWith(')')) {
        return false;
    }
    if (bare.startsWith("@ByteArray(") || bare.startsWith("@String(")) {
        return true;
    }
    if (bare.startsWith("@Variant(") || bare.startsWith("@DateTime(")) {
        return read.isValid();
    }
    if (bare.startsWith("@Rect(") || bare.startsWith("@Size(") || bare.startsWith("@Point(")) {
        return read.userType() != QMetaType::QString; // its numbers did not parse
    }
    return false;
}

QString unreadableValues(const Scan &scanned, const QSettings &read)
{
    QStringList keys;
    for (auto it = scanned.atForms.cbegin(); it != scanned.atForms.cend(); ++it) {
        if (!readAsWritten(it.value(), read.value(it.key()))) {
            keys.append(it.key());
        }
    }
    keys.sort();
    QStringList parts;
    if (!keys.isEmpty()) {
        parts.append(QStringLiteral("values it cannot decode at %1").arg(keys.join(QStringLiteral(", "))));
    }
    if (!scanned.controlKeys.isEmpty()) {
        QStringList named = scanned.controlKeys;
        named.sort();
        parts.append(QStringLiteral("control characters at %1").arg(named.join(QStringLiteral(", "))));
    }
    if (scanned.cutShort) {
        parts.append(scanned.cutKey.isEmpty()
                         ? QStringLiteral("its last line cut short")
                         : QStringLiteral("its last line cut short, at %1").arg(scanned.cutKey));
    }
    return parts.join(QStringLiteral("; "));
}

bool isPlainByteArray(const QByteArray &rawValue)
{
    const QByteArray bare = unquoted(rawValue);
    return bare.startsWith("@ByteArray(") && bare.endsWith(')');
}

} // namespace IniScan
