#include "RelayStore.h"

#include "IniEntries.h"
#include "IniFileWriter.h"
#include "IniScreen.h"
#include "LinkConfiguration.h"
#include "RelaysLogging.h"
#include "RemoverConfiguration.h"
#include "ScreenedCopies.h"
#include "StoredFile.h"
#include "UnreadableCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString GroupName = QStringLiteral("RemoverConfiguration");
const QString CountName = QStringLiteral("count");
const QString SecretsFlagName = QStringLiteral("secretsInSecretStore");
const QString CountKey = GroupName + QLatin1Char('/') + CountName;
const QString SecretsFlagKey = GroupName + QLatin1Char('/') + SecretsFlagName;
const QString EntryPrefix = QStringLiteral("Remover");
// In an entry, while the scope's secrets in the secret store are unread:
// the entry's name there, when it differs from the entry's own.
const QString SecretsEntryName = QStringLiteral("secretsEntry");
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions Others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
// What this process may do with a file (everything, for root), not what its
// mode allows: left out of every mode read and written here, or a
// read-only file would come back writable.
constexpr QFileDevice::Permissions ProcessFlags =
    QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

// A mode as ls and chmod write it ("0640").
QString octal(QFileDevice::Permissions mode)
{
    const uint bits = uint(mode);
    const uint unix = ((bits >> 12) & 7u) << 6 | ((bits >> 4) & 7u) << 3 | (bits & 7u);
    return QStringLiteral("0%1").arg(unix, 3, 8, QLatin1Char('0'));
}

QString entryKey(int i)
{
    return GroupName + QLatin1Char('/') + RelayStore::entryName(i);
}

} // namespace

RelayStore::RelayStore(const QString &dataDirectory)
    : m_dataDirectory(dataDirectory), m_filePath(dataDirectory + QLatin1Char('/') + fileName())
{
    // Copies of the store (with the link passwords it may hold) and lock
    // files that a run which did not end left behind, killed while it read
    // or wrote the store; never those of a program that runs.
    const ScreenedCopies::Removed removed = ScreenedCopies::removeAbandoned(m_filePath);
    if (removed.any()) {
        qCInfo(lcRelaysManager).noquote()
            << QStringLiteral("Removed what a run that did not end left of the relay store %1: %2")
                   .arg(m_filePath, (removed.copies + removed.lockFiles).join(QStringLiteral(", ")));
    }
}

RelayStore::~RelayStore() = default;

QString RelayStore::entryName(int i)
{
    return EntryPrefix + QString::number(i);
}

void RelayStore::prepareDirectory()
{
    QDir dir(m_dataDirectory);
    if (!dir.exists() && QDir().mkpath(m_dataDirectory)) {
        QFile::setPermissions(m_dataDirectory, OwnerOnly | QFileDevice::ExeOwner);
    }
}

IniScreen::Reading RelayStore::open()
{
    prepareDirectory();
    // Made its owner's only before anything is written into it: the file
    // may hold link secrets when no secret store answers. A file that stands
    // there keeps its owner's bits (read-only stays read-only). Through the
    // file opened, so that nothing else standing there changes its mode:
    // what is no file (a FIFO, a device, a folder) is neither waited on nor
    // read, and the load says what it is.
    QFile file;
    QString error;
    bool exists = false;
    if (StoredFile::open(file, m_filePath, &error, &exists)) {
        closeToOthers(file);
        file.close();
    } else if (!exists) {
        // Made anew, never opened through a link or over what stands there
        // by now.
        const int fd = ::open(QFile::encodeName(m_filePath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // QSettings reads a copy: it never opens the store by its name, where
    // something else may stand by then.
    return IniScreen::read(m_filePath, IniScreen::Parse::Copy);
}

void RelayStore::keepUnreadable(const QByteArray &text, const QString &why) const
{
    // Once for each damaged text (the next write rewrites the file from
    // what could be read, and keeps no second copy of it).
    const UnreadableCopies::Kept kept =
        UnreadableCopies::keep(m_filePath, text, UnreadableCopies::Naming::Numbered);
    if (kept.path.isEmpty()) {
        qCWarning(lcRelaysManager).noquote()
            << QStringLiteral(
                   "The relay store %1 cannot be read whole (%2), and a copy could not be kept (%3)")
                   .arg(m_filePath, why, kept.error);
        return;
    }
    if (kept.isNew) {
        qCWarning(lcRelaysManager).noquote()
            << QStringLiteral(
                   "The relay store %1 cannot be read whole (%2): what could be read is in use, and "
                   "the file as it was is kept in %3")
                   .arg(m_filePath, why, kept.path);
    }
}

QFileDevice::Permissions RelayStore::closeToOthers(QFileDevice &file) const
{
    const QFileDevice::Permissions mode = file.permissions() & ~ProcessFlags;
    if (!(mode & Others)) {
        return mode;
    }
    // The owner's own bits stay as they are: a store its owner made
    // read-only stays read-only.
    const QFileDevice::Permissions narrowed = mode & ~Others;
    if (file.setPermissions(narrowed)) {
        qCWarning(lcRelaysManager).noquote()
            << QStringLiteral("The relay store %1 was open to other users (mode %2); as it may hold link "
                              "passwords, it is now its owner's only (mode %3)")
                   .arg(m_filePath, octal(mode), octal(narrowed));
        return narrowed;
    }
    qCWarning(lcRelaysManager).noquote()
        << QStringLiteral(
               "The relay store %1 is open to other users (mode %2) and cannot be made its owner's "
               "only: %3")
               .arg(m_filePath, octal(mode), file.errorString());
    return mode;
}

RelayStore::StoredEntry RelayStore::readEntry(QSettings *settings, const QString &scope, const QString &key,
                                              const QStringList &subKeys,
                                              const QHash<QString, QByteArray> &rawValues) const
{
    StoredEntry entry;
    const QString fullKey = scope + QLatin1Char('/') + key + QLatin1Char('/');
    for (const QString &sub : subKeys) {
        if (sub == SecretsEntryName) {
            continue; // each save names it anew
        }
        entry.values.append({sub, settings->value(key + QLatin1Char('/') + sub)});
        const QByteArray raw = rawValues.value(fullKey + sub);
        if (!raw.isNull()) {
            entry.rawValues.insert(sub, raw);
        }
    }
    return entry;
}

void RelayStore::writeEntry(IniFileWriter *writer, const QString &scope, const QString &key,
                            const StoredEntry &entry) const
{
    const QString fullKey = scope + QLatin1Char('/') + key + QLatin1Char('/');
    for (const auto &value : entry.values) {
        writer->settings()->setValue(key + QLatin1Char('/') + value.first, value.second);
        const auto raw = entry.rawValues.constFind(value.first);
        if (raw != entry.rawValues.cend()) {
            writer->setRawValue(fullKey + value.first, raw.value());
        }
    }
}

RelayStore::Loaded RelayStore::load(const QString &scope, const RelayFactory &make)
{
    Loaded loaded;
    const IniScreen::Reading reading = open();
    m_notRead = reading.error;
    if (!m_notRead.isEmpty()) {
        m_unreadEntries.clear();
        m_entriesBeyondCount.clear();
        m_storedAsRead.clear();
        m_strayKeys = {};
        qCWarning(lcRelaysManager).noquote()
            << QStringLiteral("The relay store %1 could not be read: %2. No relay of %3 is loaded, and the "
                              "store is not written: it stays as it is")
                   .arg(m_filePath, m_notRead, scope);
        return loaded;
    }
    QSettings *const settings = reading.settings.get();
    // What QSettings could not read, or was not given (a value in a form
    // the program never writes, a key written twice), stays in a copy.
    const QStringList why = IniFileWriter::notReadWhole(reading.screened, *settings);
    if (!why.isEmpty()) {
        keepUnreadable(reading.text, why.join(QStringLiteral("; ")));
    }
    // The texts of values QSettings reads other than as they stand (one
    // left open, as a file cut short leaves it), for the entries kept as
    // they are.
    const QHash<QString, QByteArray> rawValues = IniFileWriter::rawValues(reading.screened.text);
    m_unreadEntries.clear();
    m_entriesBeyondCount.clear();
    m_storedAsRead.clear();
    settings->beginGroup(scope);
    loaded.secretsInSecretStore = settings->value(SecretsFlagKey).toBool();
    // The count is the group's last key: a store cut short anywhere in the
    // group loses it, or leaves it no number. The entries present then stand
    // for themselves.
    bool counted = false;
    const int count = IniEntries::countBound(settings->value(CountKey), &counted);

    // The group's keys by entry: the entries the file holds, whatever the
    // count says.
    settings->beginGroup(GroupName);
    const QStringList keys = settings->allKeys();
    settings->endGroup();
    QMap<int, QStringList> entries;
    QStringList strays;
    for (const QString &key : keys) {
        const int slash = key.indexOf(QLatin1Char('/'));
        const int n = slash > 0 ? IniEntries::number(key.left(slash), EntryPrefix) : -1;
        if (n >= 0) {
            entries[n].append(key.mid(slash + 1));
        } else if (key != CountName && key != SecretsFlagName) {
            strays.append(key);
        }
    }
    m_strayKeys = readEntry(settings, scope, GroupName, strays, rawValues);
    if (!settings->contains(CountKey) && entries.isEmpty()) {
        qCInfo(lcRelaysManager) << "Remover Configuration not remover is loaded";
    } else if (!counted) {
        const QString found = settings->contains(CountKey)
                                  ? QStringLiteral("no number of entries (\"%1\") as the relay count")
                                        .arg(settings->value(CountKey).toString())
                                  : QStringLiteral("no relay count");
        qCWarning(lcRelaysManager).noquote()
            << "The relay store" << m_filePath << "holds" << found << "for" << scope
            << "(a file cut short loses it first): the" << entries.size() << "entries present are read";
    }

    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const int i = it.key();
        const QString key = entryKey(i);
        StoredEntry stored = readEntry(settings, scope, key, it.value(), rawValues);
        if (loaded.secretsInSecretStore) {
            stored.secretsEntry =
                settings->value(key + QLatin1Char('/') + SecretsEntryName, entryName(i)).toString();
        }
        if (i >= count) {
            qCWarning(lcRelaysManager).noquote()
                << "Relay entry" << entryName(i) << "of" << scope << "lies beyond the count" << count
                << "and is kept as it stands; the next save counts it, and the next load reads it";
            m_entriesBeyondCount.append(stored);
            continue;
        }
        const QString typeKey = key + QStringLiteral("/type");
        const QString linkTypeKey = key + QStringLiteral("/linkType");
        bool typeNumber = false;
        bool linkTypeNumber = false;
        const int type = IniEntries::storedInt(settings->value(typeKey), &typeNumber);
        const int linkType = IniEntries::storedInt(settings->value(linkTypeKey), &linkTypeNumber);
        RemoverConfiguration *relay = nullptr;
        QString why;
        if (!settings->contains(typeKey)) {
            why = QStringLiteral("it has no type");
        } else if (!settings->contains(linkTypeKey)) {
            why = QStringLiteral("it has no link type");
        } else if (!typeNumber) {
            why = QStringLiteral("its type \"%1\" is no number").arg(settings->value(typeKey).toString());
        } else if (!linkTypeNumber) {
            why = QStringLiteral("its link type \"%1\" is no number")
                      .arg(settings->value(linkTypeKey).toString());
        } else if (type < RemoverConfiguration::TypeVideo || type > RemoverConfiguration::TypeMavlink) {
            why = QStringLiteral("its type %1 is no kind of relay").arg(type);
        } else if (linkType < LinkConfiguration::TypeUDP || linkType > LinkConfiguration::TypeRTMP) {
            why = QStringLiteral("its link type %1 is none").arg(linkType);
        } else if (!(relay = make(type, linkType))) {
            why = QStringLiteral("no link of type %1 is known").arg(linkType);
        }
        if (!relay) {
            qCWarning(lcRelaysManager).noquote() << "Relay entry" << entryName(i) << "of" << scope
                                                 << "is not loaded and is kept as it stands:" << why;
            m_unreadEntries.append(stored);
            continue;
        }
        // Listed whatever its own load made of it: an entry with incomplete
        // keys keeps what could be read, and its entry stays as it stands
        // until the relay is edited. So does an entry with a value in a form
        // the store never writes (a damaged "@Variant").
        const bool whole = relay->load(settings, key);
        QStringList damaged;
        for (auto raw = stored.rawValues.cbegin(); raw != stored.rawValues.cend(); ++raw) {
            if (!IniFileWriter::isPlainByteArray(raw.value())) {
                damaged.append(raw.key());
            }
        }
        if (!whole || !damaged.isEmpty()) {
            const QString linkError = relay->linkConfiguration()->storeError();
            why = !damaged.isEmpty()
                      ? QStringLiteral("damaged values at ") + damaged.join(QStringLiteral(", "))
                  : !linkError.isEmpty() ? linkError
                                         : QStringLiteral("keys are missing");
            qCWarning(lcRelaysManager).noquote()
                << "Relay entry" << entryName(i) << "of" << scope
                << "was not read whole; it stands as it is until the relay is edited:" << why;
            m_storedAsRead.insert(relay, stored);
        }
        loaded.relays.append({relay, stored.secretsEntry});
    }
    settings->endGroup();
    return loaded;
}

QList<RelayStore::Entry> RelayStore::entriesToWrite(const QList<Entry> &relays) const
{
    QList<Entry> out;
    for (Entry entry : relays) {
        // Written from its settings once edited: the clone gives them.
        const auto stored = m_storedAsRead.constFind(entry.relay);
        if (entry.values == entry.relay && stored != m_storedAsRead.cend()) {
            entry.stored = &stored.value();
        }
        out.append(entry);
    }
    for (const StoredEntry &kept : m_unreadEntries) {
        out.append({nullptr, nullptr, &kept});
    }
    // Entries found beyond the count (one that a cut left short, or that a
    // save before a lost count wrote below them) go within it: left beyond,
    // every later save would hide them again.
    for (const StoredEntry &kept : m_entriesBeyondCount) {
        out.append({nullptr, nullptr, &kept});
    }
    return out;
}

void RelayStore::writeSecrets(QSettings *settings, int n, const QString &linkGroup,
                              const EntrySecrets &secrets) const
{
    const QString key = entryKey(n);
    const QString linkKey = key + QLatin1Char('/') + linkGroup + QLatin1Char('/');
    for (const QString &name : secrets.outOfFile) {
        settings->remove(linkKey + name);
    }
    for (auto it = secrets.toFile.cbegin(); it != secrets.toFile.cend(); ++it) {
        settings->setValue(linkKey + it.key(), it.value());
    }
    if (!secrets.secretsEntry.isEmpty() && secrets.secretsEntry != entryName(n)) {
        settings->setValue(key + QLatin1Char('/') + SecretsEntryName, secrets.secretsEntry);
    }
}

RelayStore::WriteResult RelayStore::write(const QString &scope, const QList<Entry> &entries,
                                          const QList<EntrySecrets> &secrets, bool secretsInSecretStore,
                                          bool *secretsWereInSecretStore)
{
    *secretsWereInSecretStore = false;
    if (!m_notRead.isEmpty()) {
        qCWarning(lcRelaysManager).noquote()
            << QStringLiteral(
                   "The relay store %1 is not written: it could not be read (%2), and the relays in "
                   "use are not all it holds; it stays as it is")
                   .arg(m_filePath, m_notRead);
        return WriteResult::Failed;
    }
    prepareDirectory();
    // The file is replaced whole, and the new one takes the mode of the one
    // it replaces; one its owner made read-only is not replaced at all.
    QFileDevice::Permissions mode = OwnerOnly;
    QFile existing;
    QString error;
    if (StoredFile::open(existing, m_filePath, &error)) {
        mode = closeToOthers(existing) & ~Others;
        existing.close();
        if (!(mode & QFileDevice::WriteOwner)) {
            qCWarning(lcRelaysManager).noquote()
                << QStringLiteral(
                       "The relay store %1 is read-only (mode %2): it is not written, and stays as it is")
                       .arg(m_filePath, octal(mode));
            return WriteResult::ReadOnly;
        }
    }
    IniFileWriter writer(m_filePath, UnreadableCopies::Naming::Numbered);
    QSettings *settings = writer.settings();
    *secretsWereInSecretStore = settings->value(scope + QLatin1Char('/') + SecretsFlagKey).toBool();
    writer.removeGroup(scope + QLatin1Char('/') + GroupName);
    settings->beginGroup(scope);
    for (int n = 0; n < entries.size(); ++n) {
        const Entry &entry = entries.at(n);
        const QString key = entryKey(n);
        if (entry.stored) {
            writeEntry(&writer, scope, key, *entry.stored);
        } else {
            settings->setValue(key + QStringLiteral("/type"), int(entry.values->removerType()));
            settings->setValue(key + QStringLiteral("/linkType"), int(entry.values->linkType()));
            entry.values->save(settings, key);
        }
        if (n < secrets.size()) {
            // An entry kept as it stood has its secrets where every relay's
            // link keys are.
            writeSecrets(settings, n, entry.values ? entry.values->linkGroupName() : QStringLiteral("Link"),
                         secrets.at(n));
        }
    }
    settings->setValue(CountKey, int(entries.size()));
    writeEntry(&writer, scope, GroupName, m_strayKeys);
    if (secretsInSecretStore) {
        settings->setValue(SecretsFlagKey, true);
    }
    settings->endGroup();
    if (!writer.commit(mode)) {
        qCWarning(lcRelaysManager).noquote()
            << "The relay store could not be written, and stays as it was:" << writer.errorString();
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

void RelayStore::forget(RemoverConfiguration *relay)
{
    m_storedAsRead.remove(relay);
}

void RelayStore::clear()
{
    m_unreadEntries.clear();
    m_entriesBeyondCount.clear();
    m_strayKeys = {};
}
