#include "RelaySecretSync.h"

#include "LinkConfiguration.h"
#include "RelaysLogging.h"
#include "RemoverConfiguration.h"

#include <QDataStream>

namespace {

constexpr quint8 SecretsVersion = 1;

QByteArray packSecrets(const QMap<QString, QByteArray> &secrets)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_5_15);
    s << SecretsVersion << secrets;
    return out;
}

bool unpackSecrets(const QByteArray &data, QMap<QString, QByteArray> *secrets)
{
    QDataStream s(data);
    s.setVersion(QDataStream::Qt_5_15);
    quint8 version = 0;
    s >> version;
    if (version != SecretsVersion) {
        return false;
    }
    s >> *secrets;
    return s.status() == QDataStream::Ok;
}

} // namespace

RelaySecretSync::RelaySecretSync(RelaySecretStore *secretStore, const QString &storeFilePath, QObject *parent)
    : QObject(parent), m_secretStore(secretStore), m_storeFilePath(storeFilePath)
{
    m_secretStore->setParent(this);
    connect(m_secretStore, &RelaySecretStore::readFinished, this, &RelaySecretSync::onSecretsRead);
    connect(m_secretStore, &RelaySecretStore::writeFinished, this, &RelaySecretSync::onSecretsWritten);
}

RelaySecretSync::~RelaySecretSync() = default;

void RelaySecretSync::setScope(const QString &scope)
{
    m_scope = scope;
}

QString RelaySecretSync::secretKey() const
{
    return QStringLiteral("RemoverManager/") + m_scope;
}

void RelaySecretSync::loaded(const RelayStore::Loaded &loaded)
{
    m_fileSecrets.clear();
    m_loadedEntries.clear();
    m_secretsRead.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    m_secretsUnread = loaded.secretsInSecretStore;
    bool secretsInFile = false;
    for (const RelayStore::LoadedRelay &entry : loaded.relays) {
        if (m_secretsUnread) {
            m_loadedEntries.insert(entry.secretsEntry, entry.relay);
        }
        LinkConfiguration *link = entry.relay->linkConfiguration();
        for (const QString &name : link->secretNames()) {
            const QByteArray value = link->secret(name);
            if (!value.isEmpty()) {
                m_fileSecrets[entry.relay].insert(name, value);
                secretsInFile = true;
            }
        }
    }

    if (m_secretsUnread) {
        // Secrets found in the file too (kept there while the secret store
        // could not be written): into the secret store once it has answered.
        m_saveAfterSecrets = secretsInFile;
        m_secretsLoadKey = secretKey();
        m_secretStore->read(m_secretsLoadKey);
        return;
    }
    if (m_backend != Backend::StoreFile && secretsInFile) {
        // Secrets of a run without a secret store: into the secret store if
        // one answers now (the save falls back to the file if none does).
        emit saveNeeded();
    }
    emit secretsLoaded();
}

RelaySecretSync::Placement RelaySecretSync::place(const QList<RelayStore::Entry> &entries) const
{
    Placement placement;
    placement.toSecretStore = m_backend != Backend::StoreFile;

    // The secrets of each entry: known ones (for the secret store, or the
    // file), what the file held of them, and the entry's name in the secret
    // store's entry for those not read yet. While any are unread, that
    // entry is neither written nor removed: it still holds them.
    struct EntrySecrets
    {
        QMap<QString, QByteArray> known;
        QMap<QString, QByteArray> inFile;
        QString unreadEntry;
    };
    QList<EntrySecrets> entrySecrets;
    for (const RelayStore::Entry &entry : entries) {
        EntrySecrets secrets;
        if (entry.relay) {
            bool unread = false;
            if (LinkConfiguration *link = entry.values->linkConfiguration()) {
                for (const QString &name : link->secretNames()) {
                    const QByteArray value = link->secret(name);
                    if (value.isEmpty()) {
                        unread = true;
                    } else {
                        secrets.known.insert(name, value);
                    }
                }
            }
            if (unread && m_secretsUnread) {
                secrets.unreadEntry = m_loadedEntries.key(entry.relay);
            }
            secrets.inFile = m_fileSecrets.value(entry.relay);
        } else {
            // An entry kept as it stood: the secrets the secret store gave
            // for it, if it has answered.
            secrets.known = m_secretsRead.value(entry.stored->secretsEntry);
            if (m_secretsUnread) {
                secrets.unreadEntry = entry.stored->secretsEntry;
            }
        }
        placement.leftUnread = placement.leftUnread || !secrets.unreadEntry.isEmpty();
        entrySecrets.append(secrets);
    }
    const bool toSecretStoreNow = placement.toSecretStore && !placement.leftUnread;

    for (int n = 0; n < entrySecrets.size(); ++n) {
        const EntrySecrets &secrets = entrySecrets.at(n);
        RelayStore::EntrySecrets place;
        for (auto it = secrets.known.cbegin(); it != secrets.known.cend(); ++it) {
            if (toSecretStoreNow) {
                placement.secretStoreEntry.insert(RelayStore::entryName(n) + QLatin1Char('/') + it.key(),
                                                  it.value());
                place.outOfFile.append(it.key());
            } else if (!placement.toSecretStore) {
                // No secret store answers: the owner-only file holds them
                // (those of entries kept as they stood, read from the secret
                // store before, too).
                place.toFile.insert(it.key(), it.value());
            } else if (secrets.inFile.value(it.key()) != it.value()) {
                // A secret store exists but cannot be written yet: never
                // into the clear, and the file keeps what it held.
                placement.notKept = true;
                if (secrets.inFile.contains(it.key())) {
                    place.toFile.insert(it.key(), secrets.inFile.value(it.key()));
                } else {
                    place.outOfFile.append(it.key());
                }
            }
        }
        place.secretsEntry = secrets.unreadEntry;
        placement.entries.append(place);
    }
    placement.inSecretStore =
        (toSecretStoreNow && !placement.secretStoreEntry.isEmpty()) || placement.leftUnread;
    return placement;
}

void RelaySecretSync::written(const Placement &placement, bool secretsWereInSecretStore)
{
    if (placement.leftUnread) {
        // Written again once the secret store has answered.
        m_saveAfterSecrets = true;
        if (placement.notKept) {
            m_secretsWaiting = true;
            if (m_secretsLoadKey.isEmpty()) {
                emit storeFailed(tr("转发项的密码未能保存：系统密钥库无法读取"));
            }
        }
        return;
    }
    if (!placement.toSecretStore) {
        return;
    }
    // The file holds none now.
    m_fileSecrets.clear();
    if (!placement.secretStoreEntry.isEmpty()) {
        m_secretStore->write(secretKey(), packSecrets(placement.secretStoreEntry));
    } else if (secretsWereInSecretStore) {
        m_secretStore->remove(secretKey());
    }
}

void RelaySecretSync::forget(RemoverConfiguration *relay)
{
    m_fileSecrets.remove(relay);
}

void RelaySecretSync::clear()
{
    m_secretsRead.clear();
    m_secretsUnread = false;
    m_loadedEntries.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
}

void RelaySecretSync::saveAfterSecrets()
{
    if (!m_saveAfterSecrets && !m_secretsWaiting) {
        return;
    }
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    emit saveNeeded();
}

void RelaySecretSync::secretStoreUnavailable()
{
    if (m_backend == Backend::StoreFile) {
        return;
    }
    m_backend = Backend::StoreFile;
    qCInfo(lcRelaysManager).noquote() << "No secret store answers: relay passwords are kept in"
                                      << m_storeFilePath << ", readable by its owner only";
}

void RelaySecretSync::onSecretsWritten(QString key, RelaySecretStore::Result result)
{
    switch (result) {
    case RelaySecretStore::Ok:
        m_backend = Backend::SecretStore;
        break;
    case RelaySecretStore::Unavailable:
        secretStoreUnavailable();
        // Written without its secrets: again, with them.
        if (key == secretKey()) {
            emit saveNeeded();
        }
        break;
    case RelaySecretStore::Refused:
        // A secret store exists and refused: never fall back to the clear.
        m_backend = Backend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords; they are not kept";
        emit storeFailed(tr("转发项的密码未能保存：系统密钥库拒绝了请求"));
        break;
    case RelaySecretStore::NotFound:
        break;
    }
}

void RelaySecretSync::onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result)
{
    if (key != m_secretsLoadKey) {
        return;
    }
    m_secretsLoadKey.clear();
    if (key != secretKey()) {
        return; // the scope changed meanwhile
    }
    switch (result) {
    case RelaySecretStore::Ok: {
        m_backend = Backend::SecretStore;
        QMap<QString, QByteArray> secrets;
        if (!unpackSecrets(data, &secrets)) {
            // Still unread: kept as it is.
            qCWarning(lcRelaysManager) << "The relay passwords in the secret store are unreadable; they are "
                                          "kept there as they are";
            break;
        }
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
            const int slash = it.key().indexOf(QLatin1Char('/'));
            if (slash <= 0) {
                continue;
            }
            const QString entry = it.key().left(slash);
            const QString name = it.key().mid(slash + 1);
            // A secret set meanwhile (typed in the editor, or found in the
            // file, which the secret store could not take then) is newer.
            RemoverConfiguration *relay = m_loadedEntries.value(entry);
            LinkConfiguration *link = relay ? relay->linkConfiguration() : nullptr;
            if (link && link->secret(name).isEmpty()) {
                link->setSecret(name, it.value());
            }
            m_secretsRead[entry].insert(name, it.value());
        }
        m_secretsUnread = false;
        break;
    }
    case RelaySecretStore::NotFound:
        m_secretsUnread = false;
        break;
    case RelaySecretStore::Unavailable:
        secretStoreUnavailable();
        qCWarning(lcRelaysManager) << "The relay passwords kept in the secret store cannot be read now; they "
                                      "are kept there";
        break;
    case RelaySecretStore::Refused:
        m_backend = Backend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords; they are kept there";
        break;
    }
    if (!m_secretsUnread) {
        m_loadedEntries.clear();
    }
    emit secretsLoaded();
    if (!m_secretsUnread || m_backend == Backend::StoreFile) {
        // Everything known now, or secrets that waited for the secret store
        // may go to the file now that none answers.
        saveAfterSecrets();
    } else if (m_secretsWaiting) {
        m_secretsWaiting = false;
        emit storeFailed(tr("转发项的密码未能保存：系统密钥库无法读取"));
    }
}
