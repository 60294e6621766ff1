#include "IniScreen.h"

#include "ScreenedCopies.h"
#include "StoredFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

namespace IniScreen {

namespace {

// QSettings' reading of an INI text, as far as this screen needs it: where
// each line lies, which key it names and what its value's items read as.
// Written after what QSettings does with every byte it is given, odd ones
// included (a lone "\r" ends a line, an escape without digits adds
// nothing, a hex escape of any length keeps its last 16 bits), because a
// value the screen reads otherwise than QSettings may be one QSettings
// decodes into what this screen is here to keep from it.

bool lineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct Line
{
    int start = 0;
    int length = 0;
    // The first "=" outside quotes; -1 when there is none.
    int equals = -1;
};

// The next line from *pos. A line ends at a line end outside quotes, or at
// a ";" outside quotes (a comment, which the next line skips); an escaped
// line end goes on; a ";" that begins a line is a comment up to the line's
// end. Blank space before a line is no part of it.
bool nextLine(const QByteArray &data, int *pos, Line *line)
{
    const int size = data.size();
    bool inQuotes = false;
    line->equals = -1;
    int start = *pos;
    while (start < size && lineSpace(data.at(start))) {
        ++start;
    }
    int i = start;
    bool ended = false;
    while (i < size && !ended) {
        const char ch = data.at(i++);
        switch (ch) {
        case '=':
            if (!inQuotes && line->equals < 0) {
                line->equals = i - 1;
            }
            break;
        case '\n':
        case '\r':
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
            break;
        case '\\':
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n')) {
                        ++i;
                    }
                }
            }
            break;
        case '"':
            inQuotes = !inQuotes;
            break;
        case ';':
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r') {
                    ++i;
                }
                while (i < size && lineSpace(data.at(i))) {
                    ++i;
                }
                start = i;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
            break;
        default:
            break;
        }
    }
    *pos = i;
    line->start = start;
    line->length = i - start;
    return line->length > 0;
}

// A key as QSettings reads it from the file, appended to out: "\\" is "/",
// "%XX" and "%UXXXX" stand for a character (any text toInt() takes in base
// 16).
void appendUnescapedKey(QString &out, const QByteArray &bytes, int from, int to)
{
    int i = from;
    while (i < to) {
        const char ch = bytes.at(i);
        if (ch == '\\') {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            int j = i + 1;
            while (j < to && bytes.at(j) != '%' && bytes.at(j) != '\\') {
                ++j;
            }
            out += QLatin1String(bytes.constData() + i, j - i);
            i = j;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (bytes.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        if (first + digits > to) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        const int code = bytes.mid(first, digits).toInt(&ok, 16);
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(ushort(code));
        i = first + digits;
    }
}

QString unescapedKey(const QByteArray &bytes, int from, int to)
{
    QString out;
    appendUnescapedKey(out, bytes, from, to);
    return out;
}

// A name as its UTF-16 units (every name has its own, unlike UTF-8, which
// has none for a lone surrogate), and back.
QByteArray utf16Bytes(const QString &name)
{
    return QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
}

QString fromUtf16Bytes(const char *bytes, int size)
{
    return QString(reinterpret_cast<const QChar *>(bytes), size / 2);
}

// QSettings' name of a key: no empty parts.
QString normalizedKey(const QString &key)
{
    if (!key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
        !key.contains(QLatin1String("//"))) {
        return key;
    }
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Blanks at the end of an item go, but not those an escape made, nor
// those within quotes.
void chopBlanks(QString &item, int limit)
{
    while (item.size() > limit && (item.endsWith(QLatin1Char(' ')) || item.endsWith(QLatin1Char('\t')))) {
        item.chop(1);
    }
}

// The items of a value (data[from, to)) as QSettings reads them: one, or
// those of a list ("a, b": a "," outside quotes), each unescaped.
QStringList valueItems(const QByteArray &data, int from, int to)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList items;
    QString item;
    bool list = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    int chopLimit = 0;
    // Where the item's blanks may be chopped: at the end of the value
    // (false when it ends inside an escape).
    bool chopAtEnd = true;
    const auto skipBlanks = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t')) {
            ++i;
        }
        chopLimit = item.size();
    };
    skipBlanks();
    while (i < to) {
        const char ch = data.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= to) {
                chopAtEnd = false;
                break;
            }
            const char code = data.at(i++);
            bool known = false;
            for (const auto &escape : escapes) {
                if (code == escape[0]) {
                    item += QLatin1Char(escape[1]);
                    known = true;
                    break;
                }
            }
            if (known) {
                chopLimit = item.size();
                continue;
            }
            if (code == 'x' || (code >= '0' && code <= '7')) {
                const bool hex = code == 'x';
                if (hex && (i >= to || hexDigit(data.at(i)) < 0)) {
                    // "\x" without a digit adds nothing.
                    if (i >= to) {
                        chopAtEnd = false;
                        break;
                    }
                    chopLimit = item.size();
                    continue;
                }
                ushort value = hex ? 0 : ushort(code - '0');
                for (;;) {
                    if (i >= to) {
                        break;
                    }
                    const char digit = data.at(i);
                    const int n = hex ? hexDigit(digit) : (digit >= '0' && digit <= '7' ? digit - '0' : -1);
                    if (n < 0) {
                        break;
                    }
                    value = ushort((value << (hex ? 4 : 3)) + n);
                    ++i;
                }
                item += QChar(value);
                if (i >= to) {
                    chopAtEnd = false;
                    break;
                }
                chopLimit = item.size();
                continue;
            }
            if (code == '\n' || code == '\r') {
                if (i < to) {
                    const char next = data.at(i);
                    if ((next == '\n' || next == '\r') && next != code) {
                        ++i;
                    }
                }
            }
            // Any other escaped character is left out.
            chopLimit = item.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
            }
            continue;
        }
        if (ch == ',' && !inQuotes) {
            if (!quoted) {
                chopBlanks(item, chopLimit);
            }
            list = true;
            items.append(item);
            item.clear();
            quoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        int j = i + 1;
        while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',') {
            ++j;
        }
        item += QString::fromLatin1(data.constData() + i, j - i);
        i = j;
    }
    if (chopAtEnd && !quoted) {
        chopBlanks(item, chopLimit);
    }
    if (list) {
        items.append(item);
        return items;
    }
    return {item};
}

// An item QSettings decodes from one of its "@" forms into something else
// than a text or bytes (or a closed form it does not know, which the
// program would have written as "@@...").
bool foreignItem(const QString &item)
{
    return item.startsWith(QLatin1Char('@')) && !item.startsWith(QLatin1String("@@")) &&
           item.endsWith(QLatin1Char(')')) && !item.startsWith(QLatin1String("@ByteArray(")) &&
           !item.startsWith(QLatin1String("@String("));
}

// What QSettings writes for an empty list of texts, or for no value (an
// invalid QVariant), and reads back as no value (toStringList() of which
// is the empty list): one of the program's own forms, as a whole value.
// As an item of a list it would stand for an item of no value, which the
// program never writes.
const QLatin1String InvalidForm("@Invalid()");

bool foreignItems(const QByteArray &data, int from, int to)
{
    // An item begins with "@" only where the text holds one, or an escape
    // that makes one: most values are plain and need not be taken apart.
    const char *const begin = data.constData() + from;
    const char *const end = data.constData() + to;
    if (std::find_if(begin, end, [](char c) { return c == '@' || c == '\\'; }) == end) {
        return false;
    }
    const QStringList items = valueItems(data, from, to);
    if (items.size() == 1 && items.first() == InvalidForm) {
        return false;
    }
    return std::any_of(items.cbegin(), items.cend(), foreignItem);
}

QString joined(QStringList keys)
{
    keys.removeDuplicates();
    keys.sort();
    return keys.join(QStringLiteral(", "));
}

} // namespace

QString Screened::why() const
{
    QStringList parts;
    if (!foreignValues.isEmpty()) {
        parts.append(
            QStringLiteral("values in a form the program never writes at %1").arg(joined(foreignValues)));
    }
    if (!repeatedKeys.isEmpty()) {
        parts.append(QStringLiteral("keys written more than once at %1").arg(joined(repeatedKeys)));
    }
    if (!foreignKeys.isEmpty()) {
        parts.append(QStringLiteral("keys in a form the program never writes: %1").arg(joined(foreignKeys)));
    }
    return parts.join(QStringLiteral("; "));
}

bool foreignValue(const QByteArray &value)
{
    return foreignItems(value, 0, value.size());
}

LineWalker::LineWalker(const QByteArray &text) : m_text(text), m_pos(text.startsWith("\xef\xbb\xbf") ? 3 : 0)
{
    m_keyBytes.reserve(256);
}

bool LineWalker::next()
{
    Line line;
    if (!nextLine(m_text, &m_pos, &line)) {
        return false;
    }
    m_line = IniLine();
    m_keyTaken = false;
    m_line.start = line.start;
    m_line.end = line.start + line.length;
    if (m_text.at(line.start) == '[') {
        // The name ends at the first "]" of the line (looked for within it:
        // a search on from each "[" to the end of the text would make a
        // file of unclosed "[" lines cost the square of its size), else at
        // the line's end.
        const char *const from = m_text.constData() + line.start;
        const void *const close = std::memchr(from, ']', size_t(line.length));
        const int nameEnd = close ? int(static_cast<const char *>(close) - m_text.constData()) : m_line.end;
        const QByteArray name = m_text.mid(line.start + 1, nameEnd - line.start - 1).trimmed();
        m_line.section = true;
        m_line.key = unescapedKey(name, 0, name.size());
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            m_section.clear();
        } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
            m_section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
        } else {
            m_section = m_line.key + QLatin1Char('/');
        }
        m_sectionBytes = utf16Bytes(m_section);
        m_plainSection = m_section.isEmpty() ||
                         (m_section.size() > 1 && normalizedKey(m_section.chopped(1)) + QLatin1Char('/') == m_section);
        return true;
    }
    m_line.equals = line.equals;
    return true;
}

void LineWalker::takeKey()
{
    if (m_keyTaken) {
        return;
    }
    m_keyTaken = true;
    const int start = m_line.start;
    int keyEnd = m_line.equals;
    while (keyEnd > start && (m_text.at(keyEnd - 1) == ' ' || m_text.at(keyEnd - 1) == '\t')) {
        --keyEnd;
    }
    const char *const from = m_text.constData() + start;
    const char *const to = m_text.constData() + keyEnd;
    const bool plain = m_plainSection && from < to && std::all_of(from, to, [](char c) {
                           return c >= ' ' && c <= '~' && c != '%' && c != '\\' && c != '/';
                       });
    if (plain) {
        m_keyBytes.resize(m_sectionBytes.size() + int(to - from) * 2);
        std::memcpy(m_keyBytes.data(), m_sectionBytes.constData(), size_t(m_sectionBytes.size()));
        auto *units = reinterpret_cast<ushort *>(m_keyBytes.data() + m_sectionBytes.size());
        for (const char *c = from; c < to; ++c) {
            *units++ = ushort(uchar(*c));
        }
        m_line.oddKey = false;
        return;
    }
    QString name;
    name.reserve(m_section.size() + keyEnd - start);
    name += m_section;
    appendUnescapedKey(name, m_text, start, keyEnd);
    m_line.key = normalizedKey(name);
    m_line.oddKey = m_line.key.isEmpty() || m_line.key != name;
    m_keyBytes = utf16Bytes(m_line.key);
}

const QByteArray &LineWalker::keyBytes()
{
    takeKey();
    return m_keyBytes;
}

QString LineWalker::key()
{
    takeKey();
    if (m_line.key.isNull()) {
        m_line.key = fromUtf16Bytes(m_keyBytes.constData(), m_keyBytes.size());
    }
    return m_line.key;
}

bool LineWalker::oddKey()
{
    takeKey();
    return m_line.oddKey;
}

QVector<IniLine> lines(const QByteArray &text)
{
    QVector<IniLine> out;
    out.reserve(text.count('\n') + 1);
    LineWalker walk(text);
    while (walk.next()) {
        if (!walk.line().section && walk.line().equals >= 0) {
            walk.key();
        }
        out.append(walk.line());
    }
    return out;
}

namespace {

// A set of keys that stand in one buffer (store): a file's keys, as many
// as it has lines, without one allocation for each.
class KeySet
{
public:
    KeySet(const QByteArray &store, int expected) : m_store(store)
    {
        int size = 16;
        while (size < expected * 2) {
            size *= 2;
        }
        m_slots.fill(Slot(), size);
    }
    // Adds the key at store[offset, offset + length); false when it was
    // there already.
    bool insert(int offset, int length)
    {
        const char *const key = m_store.constData() + offset;
        const uint hash = qHashBits(key, size_t(length));
        const int mask = m_slots.size() - 1;
        for (int i = int(hash & uint(mask));; i = (i + 1) & mask) {
            Slot &slot = m_slots[i];
            if (slot.length < 0) {
                slot = {hash, offset, length};
                return true;
            }
            if (slot.hash == hash && slot.length == length &&
                std::memcmp(m_store.constData() + slot.offset, key, size_t(length)) == 0) {
                return false;
            }
        }
    }

private:
    struct Slot
    {
        uint hash = 0;
        int offset = 0;
        int length = -1;
    };
    const QByteArray &m_store;
    // At most half full: one slot for each key line, twice over.
    QVector<Slot> m_slots;
};

} // namespace

Screened screen(const QByteArray &text)
{
    // Key lines, with the place of their key among keys (UTF-8).
    struct KeyLine
    {
        int start;
        int end;
        int valueFrom;
        int keyFrom;
        int keyLength;
        QString key; // where it had to be made
    };
    QVector<KeyLine> lines;
    lines.reserve(text.count('\n') + 1);
    QByteArray keys;
    Screened out;
    QVector<QPair<int, int>> leftOut;
    LineWalker walk(text);
    while (walk.next()) {
        const IniLine &line = walk.line();
        if (line.section || line.equals < 0) {
            continue;
        }
        if (walk.oddKey()) {
            // As the file spells it, that it can be found.
            int keyEnd = line.equals;
            while (keyEnd > line.start && (text.at(keyEnd - 1) == ' ' || text.at(keyEnd - 1) == '\t')) {
                --keyEnd;
            }
            QString spelled;
            for (const char ch : text.mid(line.start, keyEnd - line.start)) {
                spelled += uchar(ch) < 0x20 ? QStringLiteral("\\x%1").arg(uchar(ch), 2, 16, QLatin1Char('0'))
                                            : QString(QLatin1Char(ch));
            }
            out.foreignKeys.append(QLatin1Char('"') + spelled + QLatin1Char('"'));
            leftOut.append({line.start, line.end});
            continue;
        }
        const QByteArray &key = walk.keyBytes();
        lines.append({line.start, line.end, line.equals + 1, keys.size(), key.size(), line.key});
        keys.append(key);
    }

    // The last line of each key counts: from the end, the first line of a
    // key is its last. Names are made of the few lines that are left out.
    KeySet seen(keys, lines.size());
    const auto name = [&keys](const KeyLine &l) {
        return l.key.isNull() ? fromUtf16Bytes(keys.constData() + l.keyFrom, l.keyLength) : l.key;
    };
    for (int n = lines.size() - 1; n >= 0; --n) {
        const KeyLine &l = lines.at(n);
        if (!seen.insert(l.keyFrom, l.keyLength)) {
            out.repeatedKeys.append(name(l));
            leftOut.append({l.start, l.end});
        } else if (foreignItems(text, l.valueFrom, l.end)) {
            out.foreignValues.append(name(l));
            leftOut.append({l.start, l.end});
        }
    }
    out.foreignValues.removeDuplicates();
    out.foreignValues.sort();
    out.repeatedKeys.removeDuplicates();
    out.repeatedKeys.sort();
    out.foreignKeys.removeDuplicates();
    out.foreignKeys.sort();
    if (leftOut.isEmpty()) {
        out.text = text;
        return out;
    }
    // The bytes of each line go; its line end stays (an empty line).
    std::sort(leftOut.begin(), leftOut.end());
    int from = 0;
    for (const auto &range : qAsConst(leftOut)) {
        out.text += text.mid(from, range.first - from);
        from = range.second;
    }
    out.text += text.mid(from);
    return out;
}

std::unique_ptr<QTemporaryFile> copyFor(const QString &path, const QByteArray &text, QString *error)
{
    QStringList failures;
    for (const QString &folder : {QFileInfo(path).path(), QDir::tempPath()}) {
        auto copy = std::make_unique<QTemporaryFile>(ScreenedCopies::templateIn(folder, path));
        // Held before it has a name (QTemporaryFile writes an unnamed file
        // and names it when asked for the name): a start that finds it
        // under its name knows that a running program reads it.
        QString why;
        if (!copy->open()) {
            why = copy->errorString();
        } else if (!ScreenedCopies::hold(copy->handle())) {
            why = QStringLiteral("it could not be held");
        } else if (copy->write(text) != text.size() || !copy->flush()) {
            why =
                copy->error() == QFileDevice::NoError ? QStringLiteral("written short") : copy->errorString();
        } else if (!ScreenedCopies::names(copy->handle(), copy->fileName())) {
            why = QStringLiteral("its name was taken away");
        } else {
            return copy;
        }
        failures.append(QStringLiteral("in %1: %2").arg(folder, why));
        if (copy->isOpen() && !copy->resize(0)) {
            copy->remove();
        }
    }
    *error =
        QStringLiteral("no copy of it could be written whole (%1)").arg(failures.join(QStringLiteral("; ")));
    return nullptr;
}

Reading read(const QString &path, Parse parse)
{
    Reading reading;
    const StoredFile::Contents stored = StoredFile::read(path);
    reading.read = stored.read;
    reading.text = stored.text;
    reading.screened = screen(reading.text);
    std::unique_ptr<QTemporaryFile> copy;
    QString copyError;
    if (stored.exists && !stored.read) {
        // Nor is QSettings given what stands there (it would wait on a
        // FIFO as long as nobody writes into it).
        reading.error = stored.error;
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    } else if (parse == Parse::Copy && reading.text.isEmpty()) {
        // Nothing to read.
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    } else if (!reading.screened.changed() && parse == Parse::FileWhenWhole) {
        reading.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    } else if ((copy = copyFor(path, reading.screened.text, &copyError))) {
        reading.settings = std::make_unique<QSettings>(copy->fileName(), QSettings::IniFormat);
        if (parse == Parse::FileWhenWhole) {
            // For this reading, gone with the settings.
            copy.release()->setParent(reading.settings.get());
        }
    } else if (!reading.screened.changed()) {
        // No copy: the file itself, which holds nothing QSettings must not
        // parse, and was a file a moment ago.
        reading.settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    } else {
        // Nothing, rather than the file with what QSettings must not parse.
        reading.error = QStringLiteral("it holds what Qt must not be given, and ") + copyError;
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    }
    // QSettings has read the copy's bytes as it was made (it parses them as
    // they are asked for): a copy for reading only goes now, before the
    // parse, which takes long for a large file.
    copy.reset();
    // Every section now, so that a key reads the same whatever was asked
    // before it, and the status covers the whole file.
    reading.settings->allKeys();
    return reading;
}

} // namespace IniScreen
