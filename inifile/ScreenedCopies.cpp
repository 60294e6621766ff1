#include "ScreenedCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScreenedCopies {

namespace {

const QLatin1String Marker(".screened-");
// QTemporaryFile's "XXXXXX": letters and digits.
constexpr int UniqueLength = 6;

bool uniquePart(const QString &text)
{
    if (text.size() != UniqueLength) {
        return false;
    }
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) {
            return false;
        }
    }
    return true;
}

const QDateTime LoadedAt = QDateTime::currentDateTimeUtc();

// The regular file of this user at path, opened without following a link
// and without waiting; -1 for anything else.
int openOwn(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The hold taken, strictly: where the file system keeps no locks nothing
// is known to be free.
bool taken(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// Someone holds the file at path (a running program's copy, or QSettings'
// lock file while it writes).
bool heldElsewhere(const QString &path)
{
    const int fd = openOwn(path);
    if (fd < 0) {
        return false;
    }
    const bool held = !taken(fd) && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Takes the file at path away when nobody holds it and it was last written
// before writtenBefore: held while it is looked at and unlinked, so nobody
// takes it meanwhile.
bool removeUnheld(const QString &path, const QDateTime &writtenBefore)
{
    const int fd = openOwn(path);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    const bool old =
        ::fstat(fd, &st) == 0 &&
        qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 < writtenBefore.toMSecsSinceEpoch();
    const bool removed =
        old && taken(fd) && names(fd, path) && ::unlink(QFile::encodeName(path).constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

QString templateIn(const QString &folder, const QString &path)
{
    return folder + QLatin1Char('/') + QFileInfo(path).fileName() + Marker + QStringLiteral("XXXXXX");
}

bool hold(int fd)
{
    // A file system that keeps no locks (ENOLCK, EOPNOTSUPP) holds nothing
    // for anyone: no start takes such a copy away either.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool names(int fd, const QString &path)
{
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

Hold::Hold(const QString &path)
{
    take(openOwn(path), path);
}

Hold::Hold(int fd, const QString &path)
{
    take(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, path);
}

void Hold::take(int fd, const QString &path)
{
    if (fd < 0) {
        return;
    }
    if (!hold(fd) || !names(fd, path)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

Hold::~Hold()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Hold::Hold(Hold &&other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

Hold &Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

QDateTime programStart()
{
    return LoadedAt;
}

Removed removeAbandoned(const QString &path, const QDateTime &writtenBefore)
{
    Removed removed;
    const QString prefix = QFileInfo(path).fileName() + Marker;
    QStringList folders;
    QSet<QString> seen;
    for (const QString &folder : {QFileInfo(path).absolutePath(), QDir::tempPath()}) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && !seen.contains(canonical)) {
            seen.insert(canonical);
            folders.append(folder);
        }
    }
    for (const QString &folder : qAsConst(folders)) {
        const QDir dir(folder);
        const QStringList entries =
            dir.entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
        QSet<QString> copies;
        for (const QString &entry : entries) {
            if (uniquePart(entry.mid(prefix.size()))) {
                copies.insert(entry);
            }
        }
        for (const QString &copy : qAsConst(copies)) {
            const QString copyPath = dir.filePath(copy);
            // A running program's write: QSettings holds the lock file while
            // the copy it writes is the one it put in place.
            if (heldElsewhere(copyPath + QStringLiteral(".lock")) || !removeUnheld(copyPath, writtenBefore)) {
                continue;
            }
            removed.copies.append(copyPath);
            // Its lock files, and the file its save was writing.
            for (const QString &entry : entries) {
                if (entry.startsWith(copy + QLatin1Char('.')) &&
                    removeUnheld(dir.filePath(entry), writtenBefore)) {
                    removed.lockFiles.append(dir.filePath(entry));
                }
            }
        }
        // Lock files whose copy has gone.
        for (const QString &entry : entries) {
            const QString copy = entry.left(prefix.size() + UniqueLength);
            const QString rest = entry.mid(copy.size());
            if (!uniquePart(copy.mid(prefix.size())) || copies.contains(copy) ||
                (rest != QLatin1String(".lock") && rest != QLatin1String(".lock.rmlock"))) {
                continue;
            }
            if (removeUnheld(dir.filePath(entry), writtenBefore)) {
                removed.lockFiles.append(dir.filePath(entry));
            }
        }
    }
    return removed;
}

} // namespace ScreenedCopies
