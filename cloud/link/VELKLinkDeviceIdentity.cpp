#include "VELKLinkDeviceIdentity.h"
#include "VELKLinkPlatform.h"

#include "StoredFile.h"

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

// What the identifier file holds: its identifier (0 when none counts: the
// file is absent, shorter than 8 bytes or holds 0), or why what stands at
// its name could not be read (notRead). Opened as every stored file is
// (StoredFile): nothing at the name is waited on (a FIFO), and what is no
// regular file once links are followed, or cannot be opened (no permission
// to read, a loop of links), is refused, never taken for an absent file.
struct StoredIdentifier
{
    quint64 value = 0;
    QString notRead;
};

StoredIdentifier readIdentifierFile(const QString &path)
{
    StoredIdentifier stored;
    QFile file;
    if (!StoredFile::open(file, path, &stored.notRead)) {
        return stored;
    }
    const QByteArray bytes = file.read(8);
    if (file.error() != QFileDevice::NoError) {
        stored.notRead = file.errorString();
        return stored;
    }
    if (bytes.size() == 8) {
        stored.value = qFromLittleEndian<quint64>(bytes.constData());
    }
    return stored;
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
    const StoredIdentifier stored = readIdentifierFile(path);
    if (stored.value != 0) {
        cachedIdentifier = stored.value;
        return stored.value;
    }
    const Sources sources = currentSources();
    const quint64 drawn = sources.random();
    if (stored.notRead.isEmpty()) {
        writeIdentifierFile(path, drawn, category);
    } else {
        // What could not be read may hold the identifier the cloud knows
        // this computer by: it stays for its owner to mend, and, like a
        // file that cannot be written, the identifier drawn serves this
        // run alone.
        qCWarning(category).noquote()
            << QStringLiteral("The device identifier file %1 cannot be read: %2. It is not written over and "
                              "stays as it is; an identifier drawn now serves this run, and the next start "
                              "draws a new one while it stays")
                   .arg(path, stored.notRead);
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
