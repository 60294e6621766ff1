#include "IniFileWriter.h"

#include "IniScreen.h"
#include "UnreadableCopies.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>

#include <iterator>

Q_LOGGING_CATEGORY(lcIniFile, "IniFile")

namespace {

// QSettings' form of a key: no empty parts.
QString normalizedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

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

struct Scan
{
    // The values in an "@" form, by key.
    QHash<QString, QByteArray> atForms;
    // Lines QSettings leaves out: neither a section, a comment nor a key
    // with its value (a file cut short in the middle of a line).
    int lostLines = 0;
    // The file ends inside a line, or inside a value that goes on (a quote
    // left open, an escaped line end). QSettings ends every line it writes:
    // the file was cut short, and the value there may be cut too (a token
    // cut just after a ")" among its bytes still reads as a closed
    // "@ByteArray(...)").
    bool cutShort = false;
    // The key of the value in that last line (empty when it holds none).
    QString cutKey;
    // Lines that hold a key and its value (a value that goes on over more
    // lines counts once).
    int keyLines = 0;
    // Keys (or sections) of lines that hold a control character QSettings
    // never writes as it is (it escapes them): a byte the file took from
    // elsewhere, such as a zero where a key began. QSettings reads it into
    // the key or the value, and writes that back escaped ("%00autoLogin"),
    // so the key the program wrote is gone.
    QStringList controlKeys;
};

// A control character that QSettings escapes in every key and value it
// writes. A tab is read as a blank; a carriage return ends a line.
bool foreignControl(const QByteArray &line)
{
    for (const char ch : line) {
        const uchar c = uchar(ch);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            return true;
        }
    }
    return false;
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

Scan scan(const QByteArray &file)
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
    // it would be written back where it does not belong.
    const QVector<IniScreen::IniLine> lines = IniScreen::lines(file);
    for (const IniScreen::IniLine &line : lines) {
        const bool control = foreignControl(file.mid(line.start, line.end - line.start));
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
            noteControl(line.key);
        }
        const QByteArray value = file.mid(line.equals + 1, line.end - line.equals - 1);
        const QByteArray text = value.trimmed();
        // A value over more lines is left to QSettings, and so is one that
        // ends in an escape (written back as it stood, it would take the
        // line after it). The last line of a key is the one QSettings takes.
        int backslashes = 0;
        while (backslashes < text.size() && text.at(text.size() - 1 - backslashes) == '\\') {
            ++backslashes;
        }
        if (atForm(text) && value.indexOf('\n') < 0 && value.indexOf('\r') < 0 && backslashes % 2 == 0) {
            out.atForms.insert(line.key, text);
        } else {
            out.atForms.remove(line.key);
        }
    }
    // QSettings ends every line it writes: none after the last one (the
    // file ends inside it, or inside a value that goes on) is a file cut
    // short.
    if (!lines.isEmpty()) {
        const IniScreen::IniLine &last = lines.last();
        const QByteArray after = file.mid(last.end);
        out.cutShort = after.indexOf('\n') < 0 && after.indexOf('\r') < 0;
        if (out.cutShort && !last.section && last.equals >= 0) {
            out.cutKey = last.key;
        }
    }
    return out;
}

// Whether QSettings reads a value in an "@" form as what was written, given
// what it read from it. It decodes only the forms it writes, whole: any
// other text that begins with "@" (a form left open, as a file cut short
// inside "@ByteArray(..." leaves it) it takes as a plain text, and writes
// back as that text ("@@ByteArray(..."); a "@Variant(...)" whose bytes do
// not decode reads as nothing.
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

} // namespace

IniFileWriter::IniFileWriter(const QString &path, UnreadableCopies::Naming naming)
    : m_path(path), m_naming(naming), m_scratch(path + QStringLiteral(".XXXXXX"))
{
    QFile file(path);
    if (file.exists() && !file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    }
    m_original = file.isOpen() ? file.readAll() : QByteArray();
    // QSettings decodes what it parses: it never sees a value in a form the
    // program never writes (it may ask for any amount of memory), nor two
    // lines of one key (which one it reads depends on what was asked first).
    const IniScreen::Screened screened = IniScreen::screen(m_original);
    m_screened = screened.text;
    m_screenedOut = screened.why();
    // The scratch copy is made for the owner only: the file may hold what
    // nobody else may read.
    if (m_error.isEmpty() &&
        (!m_scratch.open() || m_scratch.write(m_screened) != m_screened.size() || !m_scratch.flush())) {
        m_error =
            QStringLiteral("no scratch copy of %1 can be written: %2").arg(path, m_scratch.errorString());
    }
    // Nothing of a scratch copy that could not be written whole is read (a
    // cut could end an item just after a ")"); whatever is written into it
    // goes with it.
    if (!m_error.isEmpty() && m_scratch.isOpen() && !m_scratch.resize(0)) {
        m_scratch.remove();
    }
    m_settings = std::make_unique<QSettings>(m_scratch.fileName(), QSettings::IniFormat);
    // Every section now: a group removed is removed whole, also where its
    // keys stand in sections of their own ("[U\R\E0]").
    m_settings->allKeys();
    const Scan scanned = scan(m_screened);
    // Values QSettings cannot decode are kept as the file held them (see
    // commit()), so only what it leaves out or rewrites makes a copy.
    m_readWhole = m_settings->status() != QSettings::FormatError && scanned.lostLines == 0 &&
                  !scanned.cutShort && scanned.controlKeys.isEmpty() && !screened.changed();
    m_raw = scanned.atForms;
    // A key without a name ("=..." at the top) QSettings reads, and writes
    // back as it read it, but no value can be given to it by name.
    m_raw.remove(QString());
    for (auto it = m_raw.cbegin(); it != m_raw.cend(); ++it) {
        m_read.insert(it.key(), m_settings->value(it.key()));
    }
}

IniFileWriter::~IniFileWriter() = default;

QByteArray IniFileWriter::rawValue(const QString &key) const
{
    return m_raw.value(normalizedKey(key));
}

QHash<QString, QByteArray> IniFileWriter::rawValues(const QByteArray &text)
{
    return scan(text).atForms;
}

QString IniFileWriter::unreadableValues(const QByteArray &text, const QSettings &read)
{
    const Scan scanned = scan(text);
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

QStringList IniFileWriter::notReadWhole(const IniScreen::Screened &screened, const QSettings &read)
{
    // A file cut short inside a value is no format error to Qt: an unclosed
    // "@ByteArray(" reads as the text it is.
    QStringList why;
    why << (read.status() == QSettings::FormatError ? QStringLiteral("lines it cannot parse")
                                                    : unreadableValues(screened.text, read));
    // A value in a form the program never writes is not read at all.
    if (screened.changed()) {
        why << screened.why() + QStringLiteral(": left out");
    }
    why.removeAll(QString());
    return why;
}

bool IniFileWriter::isPlainByteArray(const QByteArray &rawValue)
{
    const QByteArray bare = unquoted(rawValue);
    return bare.startsWith("@ByteArray(") && bare.endsWith(')');
}

void IniFileWriter::removeGroup(const QString &group)
{
    m_settings->remove(group);
    const QString prefix = normalizedKey(group) + QLatin1Char('/');
    for (auto it = m_raw.begin(); it != m_raw.end();) {
        it = it.key().startsWith(prefix) ? m_raw.erase(it) : std::next(it);
    }
}

void IniFileWriter::setRawValue(const QString &key, const QByteArray &text)
{
    m_setRaw.insert(normalizedKey(key), text);
}

bool IniFileWriter::keepUnreadable()
{
    const UnreadableCopies::Kept kept = UnreadableCopies::keep(m_path, m_original, m_naming);
    if (kept.path.isEmpty()) {
        m_error = QStringLiteral("%1 cannot be read whole, and no copy of it can be kept: %2")
                      .arg(m_path, kept.error);
        return false;
    }
    if (kept.isNew || m_naming == UnreadableCopies::Naming::Stamped) {
        const QString why =
            m_screenedOut.isEmpty() ? QString() : QStringLiteral(" (%1: left out)").arg(m_screenedOut);
        qCWarning(lcIniFile).noquote()
            << QStringLiteral("%1 cannot be read whole%2; it is kept as it was in %3")
                   .arg(m_path, why, kept.path);
    }
    return true;
}

bool IniFileWriter::commit(QFileDevice::Permissions permissions)
{
    if (!m_error.isEmpty()) {
        return false;
    }
    // Texts that stay: those moved to another key, and those whose key
    // still holds the value QSettings read from them.
    QHash<QString, QByteArray> keep = m_setRaw;
    for (auto it = m_raw.cbegin(); it != m_raw.cend(); ++it) {
        if (!keep.contains(it.key()) && m_settings->contains(it.key()) &&
            m_settings->value(it.key()) == m_read.value(it.key())) {
            keep.insert(it.key(), it.value());
        }
    }
    // QSettings writes a placeholder for each (letters and digits, which it
    // writes as they are), replaced by the text afterwards. Each placeholder
    // is longer than its text, so that the file's size tells QSettings that
    // the file changed after its own write.
    const QByteArray nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    QHash<QByteArray, QByteArray> placeholders;
    int n = 0;
    for (auto it = keep.cbegin(); it != keep.cend(); ++it) {
        QByteArray placeholder = "KeptText" + nonce + 'n' + QByteArray::number(n++) + 'x';
        if (placeholder.size() <= it.value().size()) {
            placeholder.append(it.value().size() + 1 - placeholder.size(), 'x');
        }
        m_settings->setValue(it.key(), QString::fromLatin1(placeholder));
        placeholders.insert(placeholder, it.value());
    }
    m_settings->sync();
    QFile scratch(m_scratch.fileName());
    if (m_settings->status() == QSettings::AccessError || !scratch.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the scratch copy of %1 cannot be written").arg(m_path);
        return false;
    }
    QByteArray text = scratch.readAll();
    // QSettings reports a write that a full disk cut short as done: what it
    // wrote holds one line per key, the last one ended. (Left as the file
    // was, when there was nothing to write, it holds at least a line per
    // key; a write cut where the file ended does not.)
    const Scan written = scan(text);
    const int keys = m_settings->allKeys().size();
    if (written.keyLines < keys || (text != m_screened && (written.cutShort || written.keyLines != keys))) {
        m_error = QStringLiteral("the scratch copy of %1 was written short").arg(m_path);
        return false;
    }
    for (auto it = placeholders.cbegin(); it != placeholders.cend(); ++it) {
        const int at = text.indexOf(it.key());
        if (at < 0) {
            m_error = QStringLiteral("a kept value of %1 was not written").arg(m_path);
            return false;
        }
        text.replace(at, it.key().size(), it.value());
    }
    if (!m_readWhole && !m_original.isEmpty() && !keepUnreadable()) {
        return false;
    }
    // QSaveFile's commit() takes a buffer it could not write out for done
    // (and puts the file it cut short in place): it is flushed first.
    // The "user" flags say what this process may do (everything, for root),
    // and setPermissions() takes them for the owner's: left out, or a
    // read-only file would come back writable.
    constexpr QFileDevice::Permissions processFlags =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(permissions & ~processFlags) ||
        out.write(text) != text.size() || !out.flush() || !out.commit()) {
        m_error = QStringLiteral("%1 cannot be written: %2").arg(m_path, out.errorString());
        return false;
    }
    return true;
}
