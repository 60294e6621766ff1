#include "IniFileWriter.h"

#include "IniScan.h"
#include "IniScreen.h"
#include "ScreenedCopies.h"
#include "StoredFile.h"
#include "UnreadableCopies.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

Q_LOGGING_CATEGORY(lcIniFile, "IniFile")

namespace {

// Flags of QFile::permissions() that say what this process may do
// (everything, for root), no part of a file's mode.
constexpr QFileDevice::Permissions ProcessFlags =
    QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

} // namespace

IniFileWriter::IniFileWriter(const QString &path, UnreadableCopies::Naming naming)
    : m_path(path), m_naming(naming), m_scratch(ScreenedCopies::templateIn(QFileInfo(path).path(), path))
{
    // Whatever stands there and is no file (a FIFO, a device, a folder) is
    // not read, and no change is written over it.
    const StoredFile::Contents stored = StoredFile::read(path);
    if (stored.exists && !stored.read) {
        m_error = QStringLiteral("%1 cannot be read: %2").arg(path, stored.error);
    }
    m_original = stored.text;
    // QSettings decodes what it parses: it never sees a value in a form the
    // program never writes (it may ask for any amount of memory), nor two
    // lines of one key (which one it reads depends on what was asked first).
    const IniScreen::Screened screened = IniScreen::screen(m_original);
    m_screenedOut = screened.why();
    parseScratch(screened.text);
    const IniScan::Scan scanned = IniScan::scan(m_screened);
    // Values QSettings cannot decode are kept as the file held them (see
    // commit()), so only what it leaves out or rewrites makes a copy.
    m_readWhole = m_settings->status() != QSettings::FormatError && scanned.lostLines == 0 &&
                  !scanned.cutShort && scanned.controlKeys.isEmpty() && !screened.changed();
    takeRawValues(scanned.atForms);
}

IniFileWriter::IniFileWriter(IniFileCache &cache, UnreadableCopies::Naming naming)
    : m_path(cache.path()), m_naming(naming),
      m_scratch(ScreenedCopies::templateIn(QFileInfo(cache.path()).path(), cache.path())), m_cache(&cache)
{
    cache.current();
    QByteArray screened;
    QHash<QString, QByteArray> raw;
    {
        const IniFileCache::Held &held = *cache.m_held;
        const IniScreen::Reading &reading = held.reading;
        if (!reading.error.isEmpty()) {
            // What the program read in its place is nothing: a change made
            // from it would be written over what the file holds (or over
            // what stands there and is no file).
            m_error = QStringLiteral("%1 was not read: %2").arg(m_path, reading.error);
        } else if (!reading.read && QFileInfo::exists(m_path)) {
            m_error = QStringLiteral("%1 cannot be read").arg(m_path);
        }
        m_original = reading.text;
        m_screenedOut = reading.screened.why();
        m_readWhole = held.readWhole;
        screened = held.copyText;
        raw = held.rawValues;
    }
    if (!m_error.isEmpty()) {
        parseScratch(QByteArray());
        return;
    }
    // The reading's own settings, when nobody else holds them: QSettings
    // finds the copy it parsed as it left it, and parses nothing again.
    m_taken = cache.take();
    if (m_taken && !putBack(*m_taken)) {
        cache.m_held = std::move(m_taken);
    }
    if (m_taken) {
        m_screened = screened;
        m_scratchPath = m_taken->copyPath;
        m_keyCount = m_taken->keyCount;
        m_settings = std::move(m_taken->reading.settings);
        while (!m_settings->group().isEmpty()) {
            m_settings->endGroup();
        }
    } else {
        parseScratch(screened);
    }
    takeRawValues(raw);
}

IniFileWriter::~IniFileWriter()
{
    // Whatever QSettings still has to write goes to the copy, which goes
    // after it.
    m_settings.reset();
    removeCopy();
}

void IniFileWriter::removeCopy()
{
    // Taken away while still held: nobody takes it for one left behind
    // meanwhile.
    if (!m_putBack.isEmpty()) {
        QFile::remove(std::exchange(m_putBack, QString()));
    } else if (m_scratch.isOpen() || QFileInfo::exists(m_scratch.fileName())) {
        m_scratch.remove();
    }
    m_copyHold = ScreenedCopies::Hold();
}

bool IniFileWriter::putBack(const IniFileCache::Held &held)
{
    // The copy as QSettings read it, of the same size and time. A file that
    // stands at its name (of another's making, since the copy went) is not
    // written through.
    QFile copy(held.copyPath);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    m_putBack = held.copyPath;
    // Held while it stands (a start takes away the copies nobody holds).
    m_copyHold = ScreenedCopies::Hold(copy.handle(), held.copyPath);
    const bool whole = m_copyHold.held() &&
                       copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       copy.write(held.copyText) == held.copyText.size() && copy.flush() &&
                       copy.setFileTime(held.copyTime, QFileDevice::FileModificationTime);
    copy.close();
    if (!whole || QFileInfo(held.copyPath).lastModified() != held.copyTime) {
        removeCopy();
        return false;
    }
    return true;
}

void IniFileWriter::parseScratch(const QByteArray &screened)
{
    m_screened = screened;
    // The scratch copy is made for the owner only: the file may hold what
    // nobody else may read.
    // It is held before it has a name (QTemporaryFile names its unnamed file
    // when asked for the name), and as long as it stands.
    if (m_error.isEmpty() && (!m_scratch.open() || !ScreenedCopies::hold(m_scratch.handle()) ||
                              m_scratch.write(m_screened) != m_screened.size() || !m_scratch.flush() ||
                              !ScreenedCopies::names(m_scratch.handle(), m_scratch.fileName()))) {
        m_error =
            QStringLiteral("no scratch copy of %1 can be written: %2").arg(m_path, m_scratch.errorString());
    }
    // Nothing of a scratch copy that could not be written whole is read (a
    // cut could end an item just after a ")"), nor of a file that was not
    // read; whatever is written into it goes with it.
    if (!m_error.isEmpty() && !m_scratch.isOpen()) {
        m_scratch.open();
    }
    if (!m_error.isEmpty() && m_scratch.isOpen() && !m_scratch.resize(0)) {
        m_scratch.remove();
    }
    m_scratchPath = m_scratch.fileName();
    m_settings = std::make_unique<QSettings>(m_scratchPath, QSettings::IniFormat);
    // Every section now: a group removed is removed whole, also where its
    // keys stand in sections of their own ("[U\R\E0]").
    m_keyCount = m_settings->allKeys().size();
}

void IniFileWriter::takeRawValues(const QHash<QString, QByteArray> &raw)
{
    m_raw = raw;
    // A key without a name ("=..." at the top) QSettings reads, and writes
    // back as it read it, but no value can be given to it by name.
    m_raw.remove(QString());
    for (auto it = m_raw.cbegin(); it != m_raw.cend(); ++it) {
        m_read.insert(it.key(), m_settings->value(it.key()));
    }
}

QByteArray IniFileWriter::rawValue(const QString &key) const
{
    return m_raw.value(IniScan::normalizedKey(key));
}

QHash<QString, QByteArray> IniFileWriter::rawValues(const QByteArray &text)
{
    return IniScan::scan(text).atForms;
}

QString IniFileWriter::unreadableValues(const QByteArray &text, const QSettings &read)
{
    return IniScan::unreadableValues(IniScan::scan(text), read);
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
    return IniScan::isPlainByteArray(rawValue);
}

void IniFileWriter::setsOnly(const QStringList &keys)
{
    if (m_keyCount < 0) {
        return;
    }
    QSet<QString> set;
    for (const QString &key : keys) {
        set.insert(IniScan::normalizedKey(key));
    }
    m_expectedKeys = m_keyCount;
    for (const QString &key : qAsConst(set)) {
        if (!m_settings->contains(key)) {
            ++m_expectedKeys;
        }
    }
}

void IniFileWriter::removeGroup(const QString &group)
{
    m_settings->remove(group);
    const QString prefix = IniScan::normalizedKey(group) + QLatin1Char('/');
    for (auto it = m_raw.begin(); it != m_raw.end();) {
        it = it.key().startsWith(prefix) ? m_raw.erase(it) : std::next(it);
    }
}

void IniFileWriter::setRawValue(const QString &key, const QByteArray &text)
{
    m_setRaw.insert(IniScan::normalizedKey(key), text);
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
    // still holds the value QSettings read from them. QSettings writes the
    // value it read; the text goes in its place afterwards.
    QHash<QString, QByteArray> keep = m_setRaw;
    for (auto it = m_raw.cbegin(); it != m_raw.cend(); ++it) {
        if (!keep.contains(it.key()) && m_settings->contains(it.key()) &&
            m_settings->value(it.key()) == m_read.value(it.key())) {
            keep.insert(it.key(), it.value());
        }
    }
    m_settings->sync();
    // Written: the request QSettings posted itself at the change would have
    // it look at the copy again once it is gone (and find nothing).
    QCoreApplication::removePostedEvents(m_settings.get(), QEvent::UpdateRequest);
    // QSettings put the copy it wrote in the place of the one held: that
    // one is held now, until it has been read back and is taken away.
    m_copyHold = ScreenedCopies::Hold(m_scratchPath);
    QFile scratch(m_scratchPath);
    if (m_settings->status() == QSettings::AccessError || !m_copyHold.held() ||
        !scratch.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the scratch copy of %1 cannot be written").arg(m_path);
        return false;
    }
    const QByteArray written = scratch.readAll();
    const QDateTime writtenTime = QFileInfo(m_scratchPath).lastModified();
    scratch.close();
    // Its text is all that is needed of it.
    removeCopy();
    // QSettings reports a write that a full disk cut short as done: what it
    // wrote holds one line per key, the last one ended. (Left as the file
    // was, when there was nothing to write, it holds at least a line per
    // key; a write cut where the file ended does not.)
    QSet<QString> kept;
    for (auto it = keep.cbegin(); it != keep.cend(); ++it) {
        kept.insert(it.key());
    }
    // What QSettings writes has one line for each key and never a line end
    // within one (it escapes them): a key line is one with a "=". Anything
    // else (the text left as it was) is walked as QSettings reads it.
    const bool rewritten = written != m_screened;
    const bool counted = rewritten && m_expectedKeys >= 0;
    const IniScan::Scan scanned = counted && kept.isEmpty() ? IniScan::Scan() : IniScan::scan(written, kept);
    int keyLines = scanned.keyLines;
    bool cutShort = scanned.cutShort;
    if (counted && kept.isEmpty()) {
        keyLines = 0;
        for (int at = 0; at < written.size();) {
            int end = written.indexOf('\n', at);
            if (end < 0) {
                end = written.size();
            }
            keyLines += std::memchr(written.constData() + at, '=', size_t(end - at)) != nullptr ? 1 : 0;
            at = end + 1;
        }
        cutShort = !written.isEmpty() && !written.endsWith('\n');
    }
    const int keys = counted ? m_expectedKeys : m_settings->allKeys().size();
    if (keyLines < keys || (rewritten && (cutShort || keyLines != keys))) {
        m_error = QStringLiteral("the scratch copy of %1 was written short").arg(m_path);
        return false;
    }
    // The kept texts in place of what QSettings wrote of them, from the end
    // of the text backwards (the places before stay where they are).
    QVector<QPair<QPair<int, int>, QByteArray>> replaced;
    for (auto it = keep.cbegin(); it != keep.cend(); ++it) {
        const auto at = scanned.values.constFind(it.key());
        if (at == scanned.values.cend()) {
            m_error = QStringLiteral("a kept value of %1 was not written").arg(m_path);
            return false;
        }
        replaced.append({at.value(), it.value()});
    }
    std::sort(replaced.begin(), replaced.end(),
              [](const auto &a, const auto &b) { return a.first.first > b.first.first; });
    QByteArray text = written;
    for (const auto &value : qAsConst(replaced)) {
        text.replace(value.first.first, value.first.second - value.first.first, value.second);
    }
    if (!m_readWhole && !m_original.isEmpty() && !keepUnreadable()) {
        return false;
    }
    // QSaveFile's commit() takes a buffer it could not write out for done
    // (and puts the file it cut short in place): it is flushed first.
    // setPermissions() takes the process's flags for the owner's: left in,
    // a read-only file would come back writable.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(permissions & ~ProcessFlags) ||
        out.write(text) != text.size() || !out.flush() || !out.commit()) {
        m_error = QStringLiteral("%1 cannot be written: %2").arg(m_path, out.errorString());
        return false;
    }
    if (m_cache) {
        // The cache holds the file as written: the settings hold what
        // QSettings wrote, which reads as the file does (a kept text reads
        // as the value QSettings wrote in its place).
        auto held = std::make_shared<IniFileCache::Held>();
        held->status = IniFileCache::statusOf(m_path);
        held->reading.settings = std::move(m_settings);
        held->reading.text = text;
        held->reading.read = true;
        held->reading.screened.text = written;
        held->copyPath = m_scratchPath;
        held->copyText = written;
        held->copyTime = writtenTime;
        held->keyCount = keys;
        // The texts put back; what QSettings wrote itself it writes again
        // the same.
        held->rawValues = keep;
        m_cache->put(std::move(held));
        m_settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    }
    return true;
}
