#include "IniFileCache.h"

#include "IniScan.h"
#include "StoredFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <ctime>

#include <sys/stat.h>

bool IniFileCache::Status::operator==(const Status &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

IniFileCache::IniFileCache(const QString &path) : m_path(path) {}

IniFileCache::~IniFileCache() = default;

IniFileCache::Status IniFileCache::statusOf(const QString &path)
{
    Status status;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return status;
    }
    status.exists = true;
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    status.size = qint64(st.st_size);
    status.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    status.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return status;
}

qint64 IniFileCache::nowNs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool IniFileCache::settledAt(const Status &status, qint64 readAtNs)
{
    // The file system stamps a change with a clock that may lag the wall
    // clock by a tick, and some keep whole seconds (two, on FAT): a change
    // after readAtNs carries a later time than the last one only once that
    // one lies well before it.
    const qint64 last = qMax(status.modifiedNs, status.changedNs);
    return !status.exists || last + qint64(RacySeconds) * 1000000000 < readAtNs;
}

namespace {

// The whole text of the file, or false (also for anything that stands in
// its place and is no file: StoredFile.h).
bool readText(const QString &path, QByteArray *text)
{
    StoredFile::Contents stored = StoredFile::read(path);
    *text = std::move(stored.text);
    return stored.read;
}

} // namespace

std::shared_ptr<const IniScreen::Reading> IniFileCache::current(bool *fresh)
{
    if (fresh) {
        *fresh = false;
    }
    if (m_held) {
        const Status now = statusOf(m_path);
        if (now == m_held->status) {
            if (m_held->settled) {
                return {m_held, &m_held->reading};
            }
            const qint64 lookedAt = nowNs();
            QByteArray text;
            const bool read = readText(m_path, &text);
            if (read == m_held->reading.read && (!read || text == m_held->reading.text)) {
                m_held->settled = settledAt(now, lookedAt);
                return {m_held, &m_held->reading};
            }
        }
    }
    m_held = readAnew();
    const QByteArray &text = m_held->reading.text;
    // A text QSettings could be given nothing of is fresh again once it can.
    const bool failed = !m_held->reading.error.isEmpty();
    if (fresh) {
        *fresh = !m_hasGiven || text != m_given || failed != m_givenFailed;
    }
    m_given = text;
    m_givenFailed = failed;
    m_hasGiven = true;
    return {m_held, &m_held->reading};
}

QStringList IniFileCache::notReadWhole() const
{
    return m_held ? m_held->notReadWhole : QStringList();
}

std::shared_ptr<IniFileCache::Held> IniFileCache::readAnew()
{
    ++m_readings;
    auto held = std::make_shared<Held>();
    IniScreen::Reading &reading = held->reading;
    // The status before and after: a text written while it was read (in
    // place, by another program) is compared again at the next look.
    const Status before = statusOf(m_path);
    const qint64 readAt = nowNs();
    const StoredFile::Contents stored = StoredFile::read(m_path);
    reading.read = stored.read;
    reading.text = stored.text;
    held->status = statusOf(m_path);
    held->settled = before == held->status && settledAt(held->status, readAt);
    reading.screened = IniScreen::screen(reading.text);
    held->copyText = reading.screened.text;

    // QSettings parses a copy of its own (a file of its own name, which
    // QSettings has never read before: it takes a file of the size and time
    // of one it has read for that one).
    QString copyError;
    std::unique_ptr<QTemporaryFile> copy;
    if (stored.exists && !stored.read) {
        // Nor is QSettings given what stands there (it would wait on a
        // FIFO as long as nobody writes into it).
        reading.error = stored.error;
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    } else if (!reading.read || reading.text.isEmpty()) {
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    } else if ((copy = IniScreen::copyFor(m_path, held->copyText, &copyError))) {
        reading.settings = std::make_unique<QSettings>(copy->fileName(), QSettings::IniFormat);
        held->copyPath = copy->fileName();
        held->copyTime = QFileInfo(held->copyPath).lastModified();
    } else if (!reading.screened.changed()) {
        // No copy: the file itself, which holds nothing QSettings must not
        // parse, and was a file a moment ago. A writer then parses it again.
        reading.settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
    } else {
        reading.error = QStringLiteral("it holds what Qt must not be given, and ") + copyError;
        reading.settings = std::make_unique<QSettings>(QString(), QSettings::IniFormat);
    }
    // QSettings has read the copy's bytes as it was made, and parses them
    // as they are asked for: the copy goes now, before the parse (seconds
    // for a file of millions of keys), so that it stands under its name for
    // as short a time as can be. The settings then hold the values and no
    // file.
    copy.reset();
    // Every section now, so that a key reads the same whatever was asked
    // before it, and the status covers the whole file.
    held->keyCount = reading.settings->allKeys().size();

    const IniScan::Scan scanned = IniScan::scan(held->copyText);
    held->rawValues = scanned.atForms;
    // A key without a name ("=..." at the top) QSettings reads, and writes
    // back as it read it, but no value can be given to it by name.
    held->rawValues.remove(QString());
    const bool formatError = reading.settings->status() == QSettings::FormatError;
    held->readWhole = reading.error.isEmpty() && !formatError && scanned.lostLines == 0 &&
                      !scanned.cutShort && scanned.controlKeys.isEmpty() && !reading.screened.changed();
    // A file cut short inside a value is no format error to Qt: an unclosed
    // "@ByteArray(" reads as the text it is.
    held->notReadWhole << (formatError ? QStringLiteral("lines it cannot parse")
                                       : IniScan::unreadableValues(scanned, *reading.settings));
    // A value in a form the program never writes is not read at all.
    if (reading.screened.changed()) {
        held->notReadWhole << reading.screened.why() + QStringLiteral(": left out");
    }
    held->notReadWhole.removeAll(QString());
    return held;
}

std::shared_ptr<IniFileCache::Held> IniFileCache::take()
{
    if (!m_held || m_held.use_count() > 1 || m_held->copyPath.isEmpty()) {
        return nullptr;
    }
    return std::move(m_held);
}

void IniFileCache::put(std::shared_ptr<Held> held)
{
    m_held = std::move(held);
    m_given = m_held->reading.text;
    m_givenFailed = false;
    m_hasGiven = true;
}
