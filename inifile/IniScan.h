#pragma once
// What the checked writer and the held readings of an INI file need to know
// of its text beyond what QSettings tells: which values are in one of
// QSettings' "@" forms (and their texts as the file holds them), whether
// QSettings reads the text whole, and where a key's value stands. For
// IniFileWriter and IniFileCache; the lines are found as IniScreen finds
// them, that is as QSettings does.
#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

namespace IniScan {

struct Scan
{
    // The values in an "@" form, by key: their texts, without the blank
    // space around them.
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
    // Of each key asked for: [first, second) of the text, its value as it
    // stands after the "=" of the key's last line.
    QHash<QString, QPair<int, int>> values;
};

// The scan of text; locate: the keys (as QSettings names them) whose
// values are to be found.
Scan scan(const QByteArray &text, const QSet<QString> &locate = {});

// QSettings' form of a key: no empty parts.
QString normalizedKey(const QString &key);

// Whether QSettings reads a value in an "@" form as what was written, given
// what it read from it.
bool readAsWritten(const QByteArray &text, const QVariant &read);

// What QSettings reads of the text other than as it was written, though it
// reports no error (IniFileWriter::unreadableValues()), from its scan.
QString unreadableValues(const Scan &scanned, const QSettings &read);

// Whether a text that begins with an "@" form is a plain "@ByteArray(...)".
bool isPlainByteArray(const QByteArray &rawValue);

} // namespace IniScan
