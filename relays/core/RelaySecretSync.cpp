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
    connect(m_secretStore, &RelaySecretStore::removeFinished, this, &RelaySecretSync::onSecretsRemoved);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(5000);
    connect(&m_answerTimer, &QTimer::timeout, this, &RelaySecretSync::notAnswering);
}

RelaySecretSync::~RelaySecretSync() = default;

void RelaySecretSync::setScope(const QString &scope)
{
    if (scope != m_scope) {
        m_confirmed.clear();
    }
    m_scope = scope;
}

void RelaySecretSync::setAnswerTimeout(int ms)
{
    m_answerTimer.setInterval(ms);
}

QString RelaySecretSync::secretKey() const
{
    return QStringLiteral("RemoverManager/") + m_scope;
}

void RelaySecretSync::asked()
{
    ++m_unanswered;
    if (!m_answerTimer.isActive()) {
        m_answerTimer.start();
    }
}

bool RelaySecretSync::answered(RelaySecretStore::Result result)
{
    if (m_unanswered > 0) {
        --m_unanswered;
    }
    // Measured from the last sign of life.
    if (m_unanswered > 0) {
        m_answerTimer.start();
    } else {
        m_answerTimer.stop();
    }
    if (m_backend != Backend::NotAnswering ||
        (result != RelaySecretStore::Ok && result != RelaySecretStore::NotFound)) {
        return false;
    }
    m_backend = Backend::SecretStore;
    qCInfo(lcRelaysManager) << "The secret store answers again: relay passwords go back into it";
    return true;
}

void RelaySecretSync::notAnswering()
{
    if (m_backend == Backend::StoreFile || m_backend == Backend::NotAnswering) {
        return;
    }
    m_backend = Backend::NotAnswering;
    qCWarning(lcRelaysManager).noquote()
        << QStringLiteral(
               "The secret store has not answered for %1 ms: relay passwords stay in %2, readable by "
               "its owner only, until it does")
               .arg(m_answerTimer.interval())
               .arg(m_storeFilePath);
    emit storeFailed(tr("系统密钥库没有响应：转发项的密码暂存于仅本用户可读的转发配置文件中"));
    // Passwords that were on their way to it go to the file now.
    emit saveNeeded();
}

bool RelaySecretSync::confirmed(int entry, const QString &name, const QByteArray &value) const
{
    const auto it = m_confirmed.constFind(RelayStore::entryName(entry) + QLatin1Char('/') + name);
    return it != m_confirmed.cend() && it.value() == value;
}

bool RelaySecretSync::fileHoldsSecrets() const
{
    for (const auto &secrets : m_inFile) {
        if (!secrets.isEmpty()) {
            return true;
        }
    }
    return false;
}

void RelaySecretSync::loaded(const RelayStore::Loaded &loaded)
{
    m_inFile.clear();
    m_confirmed.clear();
    m_loadedEntries.clear();
    m_secretsRead.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    m_secretsUnread = loaded.secretsInSecretStore;
    bool secretsInFile = false;
    for (const RelayStore::LoadedRelay &entry : loaded.relays) {
        LinkConfiguration *link = entry.relay->linkConfiguration();
        bool unread = false;
        for (const QString &name : link->secretNames()) {
            const QByteArray value = link->secret(name);
            if (!value.isEmpty()) {
                m_inFile[entry.relay].insert(name, value);
                secretsInFile = true;
            } else {
                unread = true;
            }
        }
        // Only a relay a secret of which the file does not hold has its
        // secrets in the secret store's entry, under the name the store
        // gives: every other entry's name stands for nothing there, and
        // must not take that name from it (an entry's own name is the name
        // another's secrets were filed under before the entries moved).
        if (m_secretsUnread && unread && !m_loadedEntries.contains(entry.secretsEntry)) {
            m_loadedEntries.insert(entry.secretsEntry, entry.relay);
        }
    }

    if (m_secretsUnread) {
        // Secrets found in the file too (kept there while the secret store
        // could not be written, or had not confirmed them): into the secret
        // store once it has answered.
        m_saveAfterSecrets = secretsInFile;
        m_secretsLoadKey = secretKey();
        asked();
        m_secretStore->read(m_secretsLoadKey);
        return;
    }
    if (m_backend != Backend::StoreFile && secretsInFile) {
        // Secrets of a run without a secret store: into the secret store if
        // one answers now (the file keeps them until it has confirmed them).
        emit saveNeeded();
    }
    emit secretsLoaded();
}

RelaySecretSync::Placement RelaySecretSync::place(const QList<RelayStore::Entry> &entries) const
{
    Placement placement;
    placement.toSecretStore = m_backend != Backend::StoreFile && m_backend != Backend::NotAnswering;

    // The secrets of each entry: known ones (for the secret store, or the
    // file), what the file holds of them, and the entry's name in the secret
    // store's entry for those not read yet. While any are unread, that
    // entry is neither written nor removed: it still holds them.
    struct EntrySecrets
    {
        QMap<QString, QByteArray> known;
        QMap<QString, QByteArray> inFile;
        QString unreadEntry;
        bool relay = false;
    };
    QList<EntrySecrets> entrySecrets;
    for (const RelayStore::Entry &entry : entries) {
        EntrySecrets secrets;
        const void *owner = entry.relay;
        if (entry.relay) {
            secrets.relay = true;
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
        } else {
            // An entry kept as it stood: the secrets the secret store gave
            // for it, if it has answered.
            owner = entry.stored;
            secrets.known = m_secretsRead.value(entry.stored->secretsEntry);
            if (m_secretsUnread) {
                secrets.unreadEntry = entry.stored->secretsEntry;
            }
        }
        secrets.inFile = m_inFile.value(owner);
        placement.owners.append({owner, secrets.relay});
        placement.leftUnread = placement.leftUnread || !secrets.unreadEntry.isEmpty();
        entrySecrets.append(secrets);
    }
    const bool toSecretStoreNow = placement.toSecretStore && !placement.leftUnread;

    for (int n = 0; n < entrySecrets.size(); ++n) {
        const EntrySecrets &secrets = entrySecrets.at(n);
        RelayStore::EntrySecrets place;
        // Until the secret store has it: what the file holds stays there
        // (an older value too, rather than a new one in the clear); a relay
        // writes its own value otherwise, which must not reach the file.
        const auto keepWhatTheFileHolds = [&](const QString &name) {
            if (secrets.inFile.contains(name)) {
                place.toFile.insert(name, secrets.inFile.value(name));
            } else if (secrets.relay) {
                place.outOfFile.append(name);
            }
        };
        for (auto it = secrets.known.cbegin(); it != secrets.known.cend(); ++it) {
            if (toSecretStoreNow) {
                placement.secretStoreEntry.insert(RelayStore::entryName(n) + QLatin1Char('/') + it.key(),
                                                  it.value());
                if (confirmed(n, it.key(), it.value())) {
                    place.outOfFile.append(it.key());
                } else {
                    keepWhatTheFileHolds(it.key());
                }
            } else if (!placement.toSecretStore) {
                // No secret store answers: the owner-only file holds them
                // (those of entries kept as they stood, read from the secret
                // store before, too).
                place.toFile.insert(it.key(), it.value());
            } else {
                // A secret store answers but cannot be written yet: never
                // into the clear, and the file keeps what it held.
                if (secrets.inFile.value(it.key()) != it.value()) {
                    placement.notKept = true;
                }
                keepWhatTheFileHolds(it.key());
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
    // What the file holds now (of the entries written: a relay removed has
    // none there).
    const QHash<const void *, QMap<QString, QByteArray>> before = m_inFile;
    m_inFile.clear();
    for (int n = 0; n < placement.entries.size() && n < placement.owners.size(); ++n) {
        const RelayStore::EntrySecrets &place = placement.entries.at(n);
        const auto &owner = placement.owners.at(n);
        // A relay's secrets are all placed (an empty one is written empty);
        // an entry kept as it stood keeps the rest of what it held.
        QMap<QString, QByteArray> held =
            owner.second ? QMap<QString, QByteArray>() : before.value(owner.first);
        for (const QString &name : place.outOfFile) {
            held.remove(name);
        }
        for (auto it = place.toFile.cbegin(); it != place.toFile.cend(); ++it) {
            held.insert(it.key(), it.value());
        }
        if (!held.isEmpty()) {
            m_inFile.insert(owner.first, held);
        }
    }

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
    if (!placement.secretStoreEntry.isEmpty()) {
        // Not again what it holds, or is about to.
        const QMap<QString, QByteArray> &latest =
            m_pendingWrites.empty() ? m_confirmed : m_pendingWrites.back().second;
        if (placement.secretStoreEntry == latest &&
            (m_pendingWrites.empty() || m_pendingWrites.back().first == secretKey())) {
            return;
        }
        m_pendingWrites.push_back({secretKey(), placement.secretStoreEntry});
        asked();
        m_secretStore->write(secretKey(), packSecrets(placement.secretStoreEntry));
    } else if (secretsWereInSecretStore) {
        m_confirmed.clear();
        asked();
        m_secretStore->remove(secretKey());
    }
}

void RelaySecretSync::forget(RemoverConfiguration *relay)
{
    m_inFile.remove(relay);
}

void RelaySecretSync::clear()
{
    m_inFile.clear();
    m_confirmed.clear();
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
    QMap<QString, QByteArray> written;
    if (!m_pendingWrites.empty()) {
        written = m_pendingWrites.front().second;
        m_pendingWrites.pop_front();
    }
    const bool back = answered(result);
    switch (result) {
    case RelaySecretStore::Ok:
        m_backend = Backend::SecretStore;
        if (key == secretKey()) {
            m_confirmed = written;
        }
        // The copies the file kept until now can go (and what went there
        // while the secret store was silent goes into it).
        if (fileHoldsSecrets() && (back || key == secretKey())) {
            emit saveNeeded();
        }
        break;
    case RelaySecretStore::Unavailable:
        secretStoreUnavailable();
        // The file kept what it held; the secrets it did not hold go there
        // now.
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

void RelaySecretSync::onSecretsRemoved(QString, RelaySecretStore::Result result)
{
    // What went to the file while the secret store was silent goes into it.
    if (answered(result) && fileHoldsSecrets()) {
        emit saveNeeded();
    }
}

void RelaySecretSync::onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result)
{
    const bool back = answered(result);
    if (key != m_secretsLoadKey) {
        if (back && fileHoldsSecrets()) {
            emit saveNeeded();
        }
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
        // What it holds: the secrets the file has of these can go.
        m_confirmed = secrets;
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
    // What went to the file while the secret store was silent goes into it.
    m_saveAfterSecrets = m_saveAfterSecrets || (back && fileHoldsSecrets());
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
