#include "VELKLinkDeviceIdentity.h"
#include "VELKLinkPlatform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>
#include <QtEndian>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex identifierMutex;
quint64 cachedIdentifier = 0; // guarded by identifierMutex

QMutex sourcesMutex;
std::optional<VELKLinkDeviceIdentity::Sources> injectedSources; // guarded by sourcesMutex

VELKLinkDeviceIdentity::Sources currentSources()
{
    QMutexLocker locker(&sourcesMutex);
    return injectedSources ? *injectedSources : VELKLinkDeviceIdentity::systemSources();
}

// The identifier the file at path holds; 0 when there is none. *notAFile:
// what stands there is no regular file once links are followed (a FIFO, a
// device, a folder): it is not read, and no identifier may be written over
// it. The name is opened without waiting (a FIFO opens at once without a
// writer) and what was opened is then looked at, so that nothing can come
// in between.
quint64 readIdentifierFile(const QString &path, QString *notAFile)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        *notAFile = S_ISFIFO(st.st_mode)                         ? QStringLiteral("a FIFO (named pipe)")
                    : S_ISDIR(st.st_mode)                        ? QStringLiteral("a folder")
                    : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? QStringLiteral("a device")
                                                                 : QStringLiteral("no file");
        ::close(fd);
        return 0;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    const QByteArray bytes = file.read(8);
    if (bytes.size() != 8) {
        return 0;
    }
    return qFromLittleEndian<quint64>(bytes.constData());
}

// Written whole or not at all: through a file beside it that replaces it
// only once all 8 bytes are written, so a full disk or a crash never
// leaves a cut file behind. A file that stands there keeps its mode.
void writeIdentifierFile(const QString &path, quint64 identifier, const QLoggingCategory &category)
{
    QDir().mkpath(VELKLinkDeviceIdentity::dataFolderPath());
    const QFileInfo existing(path);
    // The mode bits as they stand: the "user" flags say what this process
    // may do (everything, for root), not what the file allows.
    constexpr QFileDevice::Permissions userFlags =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    const QFileDevice::Permissions mode = existing.permissions() & ~userFlags;
    QSaveFile file(path);
    char bytes[8];
    qToLittleEndian(identifier, bytes);
    // Flushed before the commit, which takes bytes it could not write out
    // for done (and puts the empty file in place).
    if (!file.open(QIODevice::WriteOnly) || (existing.exists() && !file.setPermissions(mode)) ||
        file.write(bytes, sizeof bytes) != qint64(sizeof bytes) || !file.flush() || !file.commit()) {
        qCWarning(category).noquote()
            << QStringLiteral("The device identifier cannot be kept in %1 (%2): it serves this run, and the "
                              "next start draws a new one")
                   .arg(path, file.errorString());
    }
}

} // namespace

VELKLinkDeviceIdentity::Sources VELKLinkDeviceIdentity::systemSources()
{
    Sources sources;
    sources.random = [] { return QRandomGenerator::system()->generate64(); };
    sources.processorSignature = &VELKLinkPlatform::processorSignature;
    sources.processorIdCommandOutput = &VELKLinkPlatform::processorIdCommandOutput;
    sources.machineUniqueId = &QSysInfo::machineUniqueId;
    sources.currentMSecsSinceEpoch = &QDateTime::currentMSecsSinceEpoch;
    return sources;
}

void VELKLinkDeviceIdentity::setSources(const Sources &sources)
{
    QMutexLocker locker(&sourcesMutex);
    injectedSources = sources;
}

void VELKLinkDeviceIdentity::resetSources()
{
    QMutexLocker locker(&sourcesMutex);
    injectedSources.reset();
}

void VELKLinkDeviceIdentity::forgetCachedIdentifier()
{
    QMutexLocker locker(&identifierMutex);
    cachedIdentifier = 0;
}

QString VELKLinkDeviceIdentity::dataFolderPath()
{
    // Under the home folder on every system: a runtime folder would be
    // cleared at logout and the identity would change with every session.
    return QDir::homePath() + QStringLiteral("/AppData/Local/VELK/KestrowTransmission/Data");
}

QString VELKLinkDeviceIdentity::identifierFilePath()
{
    return dataFolderPath() + QStringLiteral("/uid");
}

quint64 VELKLinkDeviceIdentity::storedIdentifier()
{
    return storedIdentifier(*QLoggingCategory::defaultCategory());
}

quint64 VELKLinkDeviceIdentity::storedIdentifier(const QLoggingCategory &category)
{
    QMutexLocker locker(&identifierMutex);
    if (cachedIdentifier != 0) {
        return cachedIdentifier;
    }
    const QString path = identifierFilePath();
    QString notAFile;
    const quint64 fromFile = readIdentifierFile(path, &notAFile);
    if (fromFile != 0) {
        cachedIdentifier = fromFile;
        return fromFile;
    }
    const Sources sources = currentSources();
    const quint64 drawn = sources.random();
    if (notAFile.isEmpty()) {
        writeIdentifierFile(path, drawn, category);
    } else {
        // Like a file that cannot be written: the identifier serves this
        // run, and what stands there stays.
        qCWarning(category).noquote()
            << QStringLiteral("The device identifier file %1 is %2, not a file: it is not read and stays as "
                              "it is; an identifier drawn now serves this run")
                   .arg(path, notAFile);
    }
    if (drawn != 0) {
        cachedIdentifier = drawn;
        return drawn;
    }
    // A zero draw stays in the file (and is replaced on the next call); this
    // call answers with a second draw that is neither cached nor written.
    return sources.random();
}

quint64 VELKLinkDeviceIdentity::machineIdentifierValue(const QByteArray &machineId)
{
    quint32 low = 0;
    for (const char c : machineId) {
        if (c == 0) {
            break;
        }
        low = low * 131u + quint32(qint32(qint8(c)));
    }
    const quint32 high = qHash(machineId, 0);
    return (quint64(high) << 32) | low;
}

quint64 VELKLinkDeviceIdentity::deviceId(Fallbacks fallbacks, const QLoggingCategory &category)
{
    const Sources sources = currentSources();
    const qint64 startedAt = sources.currentMSecsSinceEpoch();

    const quint64 stored = storedIdentifier(category);
    if (stored != 0) {
        return stored;
    }
    if (fallbacks == Fallbacks::All) {
        const quint64 signature = sources.processorSignature();
        if (signature != 0) {
            return signature;
        }
    }
    if (const std::optional<quint64> processorId =
            VELKLinkPlatform::parseProcessorIdOutput(sources.processorIdCommandOutput())) {
        return *processorId;
    }
    if (fallbacks == Fallbacks::All) {
        const quint64 machine = machineIdentifierValue(sources.machineUniqueId());
        if (machine != 0) {
            return machine;
        }
    }
    qCWarning(category)
        << "Can not get the serial number of cpu, the device id will be same as current timestamp.";
    return quint64(startedAt);
}
