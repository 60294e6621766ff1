/*
 * Opens a path without waiting, judges the descriptor it got rather than the name, and only then
 * hands that descriptor to a QFile. read() builds on open() and turns its outcome into a Contents,
 * while notAFile() looks at the name afresh and shares just the wording of kindOf(). No state is
 * kept between calls.
 */
#include "StoredFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoredFile {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO (named pipe)");
    }
    if (S_ISCHR(mode)) {
        return QStringLiteral("a character device");
    }
    if (S_ISBLK(mode)) {
        return QStringLiteral("a block device");
    }
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("no file of a known kind");
}

} // namespace

bool open(QFile &file, const QString &path, QString *error, bool *exists)
{
    error->clear();
    if (exists) {
        *exists = false;
    }
    // Not waited on: a FIFO opens at once without a writer, a terminal
    // without its carrier. No controlling terminal is taken either.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because later calls may change errno before strerror() gets to it.
        const int why = errno;
        // ENOTDIR (a part of the path is no folder) counts as absent too: *error stays empty and
        // *exists false.
        if (why == ENOENT || why == ENOTDIR) {
            return false;
        }
        if (exists) {
            *exists = true;
        }
        *error = QString::fromLocal8Bit(std::strerror(why));
        return false;
    }
    if (exists) {
        *exists = true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("it is %1, not a file").arg(kindOf(st.st_mode));
        ::close(fd);
        return false;
    }
    // A regular file reads as it always does (the flag means nothing to
    // it), but the descriptor goes on as an ordinary one.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    file.setFileName(path);
    // Once this succeeds the QFile owns fd and closes it; until then each way out has to close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

Contents read(const QString &path)
{
    Contents contents;
    QFile file;
    if (!open(file, path, &contents.error, &contents.exists)) {
        return contents;
    }
    contents.text = file.readAll();
    // readAll() returns an empty array for an empty file and for a failed read alike; only error()
    // tells them apart. What was read before a failure is dropped, so text never holds part of a
    // file.
    contents.read = file.error() == QFileDevice::NoError;
    if (!contents.read) {
        contents.error = file.errorString();
        contents.text.clear();
    }
    return contents;
}

QString notAFile(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        return QString();
    }
    return kindOf(st.st_mode);
}

} // namespace StoredFile
