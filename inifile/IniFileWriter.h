#pragma once
// One change of an INI file made through QSettings, written in one piece and
// without losing what QSettings cannot read back.
//
// QSettings reads the whole file and, at every write, writes every value
// back from what it read. A value it cannot decode (a damaged
// "@Variant(...)" reads as nothing, or as an empty text) is then written as
// "@Invalid()" or as an empty text, wherever in the file it stands, and a
// line it cannot read at all (a file cut short in the middle of a line) is
// left out. The writer makes the change in a scratch copy of the file and
// writes the result over the file only when all of it could be written:
//   - a value in one of QSettings' "@" forms keeps its text as the file
//     held it, unless the change gave its key another value or removed it
//     (removeGroup(), or setRawValue() to move the text to another key);
//   - QSettings never reads what IniScreen leaves out (a value in a form
//     the program never writes, all but the last line of a key written
//     twice): it is not written back;
//   - a file that QSettings could not read whole (a line it left out, a
//     last line cut short, a control character it never writes as it is,
//     or anything IniScreen left out) is first kept beside it, as
//     "<file>.unreadable-<yyyyMMdd-hhmmss>" (or, with Naming::Numbered,
//     "<file>.unreadable", ".1" ... unless one of these holds it already),
//     and a new copy is named in the log;
//   - when anything cannot be written, the file stays as it was and
//     commit() says why.
//
//     IniFileWriter writer(path);
//     writer.removeGroup("U-ALICE/RemoverConfiguration");
//     writer.settings()->setValue("U-ALICE/RemoverConfiguration/count", 0);
//     if (!writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
//         report(writer.errorString());
//
// A value whose text goes on over the next line (an open quote, an escaped
// line end) is left to QSettings. Not for files that another thread or
// process writes at the same time.
//
// Made over an IniFileCache, the change is made in the settings of the
// reading the cache holds (the file is then not read or parsed again), and
// the cache holds the file as written once commit() has written it.
#include "IniFileCache.h"
#include "ScreenedCopies.h"
#include "UnreadableCopies.h"

#include <QByteArray>
#include <QFileDevice>
#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include <memory>

namespace IniScreen {
struct Screened;
}

class IniFileWriter
{
public:
    // Reads the file (a missing one is empty), screened (IniScreen), into
    // the scratch copy. naming: how a copy of a file that cannot be read
    // whole is named.
    explicit IniFileWriter(const QString &path,
                           UnreadableCopies::Naming naming = UnreadableCopies::Naming::Stamped);
    // The file of cache, as cache reads it now. A reading that QSettings was
    // given nothing of (IniScreen::Reading::error) is written over by no
    // change: commit() fails, and says so.
    IniFileWriter(IniFileCache &cache, UnreadableCopies::Naming naming);
    ~IniFileWriter();
    IniFileWriter(const IniFileWriter &) = delete;
    IniFileWriter &operator=(const IniFileWriter &) = delete;

    // The settings of the scratch copy, in which the change is made.
    QSettings *settings() const { return m_settings.get(); }
    // Whether QSettings could read the file whole: no line left out, the
    // last line not cut short, no control character in a line, nothing
    // screened out.
    bool readWhole() const { return m_readWhole; }

    // The text of the value of key ("group/key", as QSettings names it) as
    // the file held it, when it is one of QSettings' "@" forms; null
    // otherwise.
    QByteArray rawValue(const QString &key) const;
    // The same texts of an INI text (one IniScreen has screened), by key.
    static QHash<QString, QByteArray> rawValues(const QByteArray &text);
    // What of an INI file's text QSettings does not read as it was written,
    // though it reports no error: values in one of its "@" forms that it
    // cannot decode (one left unclosed, as a file cut short inside
    // "@ByteArray(..." leaves it, reads as the text it is), and a last line
    // cut short (no line end after it, or a quote left open), and lines
    // with a control character QSettings escapes in all it writes (a zero
    // byte at the start of a key makes another key of it). Names the keys,
    // never their values (the file may hold secrets); empty when there is
    // nothing of the kind. read: QSettings' reading of the same text.
    static QString unreadableValues(const QByteArray &text, const QSettings &read);
    // Why QSettings' reading of a file is not the whole of it: lines it
    // cannot parse, else what unreadableValues() names, and what IniScreen
    // left out; empty when it read the whole file. For the reason a copy of
    // the file is kept with, joined by "; ". screened: the file's text as
    // IniScreen screened it; read: QSettings' reading of screened.text.
    static QStringList notReadWhole(const IniScreen::Screened &screened, const QSettings &read);
    // Whether that text is one QSettings reads and writes back unchanged
    // (a plain "@ByteArray(...)"); false for a key without a raw value.
    static bool isPlainByteArray(const QByteArray &rawValue);

    // Says that the change sets these keys (full keys, "U/R/count") and
    // does nothing else; before the change is made. The count of keys after
    // it is then known, and QSettings is not asked for it (which costs a
    // walk over all of them) to tell a write it cut short.
    void setsOnly(const QStringList &keys);

    // Removes group (a full key) with all its keys; their texts are not
    // kept, so the group can be written anew.
    void removeGroup(const QString &group);
    // Writes key with this text, as taken from rawValue() (of a key that
    // moved). The key must be written with some value in settings() too.
    void setRawValue(const QString &key, const QByteArray &text);

    // Writes the changed file over the file, with permissions (the mode's
    // owner, group and other bits; QFile::permissions() of the file keeps
    // its mode); false when any part could not be written (the file then
    // stays as it was).
    bool commit(QFileDevice::Permissions permissions);
    QString errorString() const { return m_error; }

private:
    bool keepUnreadable();
    // QSettings over a scratch copy of screened, parsed whole.
    void parseScratch(const QByteArray &screened);
    // The copy a held reading's settings were parsed from, set up again.
    bool putBack(const IniFileCache::Held &held);
    // Takes the copy QSettings writes (put back, or the scratch copy) away.
    void removeCopy();
    void takeRawValues(const QHash<QString, QByteArray> &raw);

    QString m_path;
    UnreadableCopies::Naming m_naming;
    QByteArray m_original;
    // What QSettings was given of it, and why that is not all of it.
    QByteArray m_screened;
    QString m_screenedOut;
    QTemporaryFile m_scratch;
    // The file QSettings writes: the scratch copy, or the copy put back.
    QString m_scratchPath;
    QString m_putBack;
    // The hold of the copy put back, and of the one QSettings wrote in its
    // place (the scratch copy is held through m_scratch until then).
    ScreenedCopies::Hold m_copyHold;
    IniFileCache *m_cache = nullptr;
    // The cache's reading, taken while the change is made in its settings.
    std::shared_ptr<IniFileCache::Held> m_taken;
    std::unique_ptr<QSettings> m_settings;
    bool m_readWhole = true;
    // Keys with a value in an "@" form: its text, and the value QSettings
    // read from it.
    QHash<QString, QByteArray> m_raw;
    QHash<QString, QVariant> m_read;
    QHash<QString, QByteArray> m_setRaw;
    // How many keys QSettings holds before the change, and after it when
    // setsOnly() said so (-1: unknown).
    int m_keyCount = -1;
    int m_expectedKeys = -1;
    QString m_error;
};
