#pragma once
// The relay store's secrets (a GB28181 password) and the desktop's secret
// store: where each entry's secrets go at a write, and the secrets read back
// after a load.
//
// Secrets go to the secret store under "RemoverManager/{scope}" where one
// answers (the scope's group then says so with
// "RemoverConfiguration/secretsInSecretStore"), and stay in the store file
// where none does. Secrets kept in the secret store that have not been read
// (the read is still on its way, was refused, or no secret store answers
// now) are never overwritten or removed: a write meanwhile keeps the flag
// and has each entry name its secrets' place in the secret store
// ("Remover{i}/secretsEntry", when that differs from the entry's own name),
// and the store is written again once the read has answered. A password
// that has nowhere to go then (a secret store exists but cannot be written
// yet) is never written into the clear.
//
// The secret store's entry of a scope:
//
//     u8 version (1) | QMap<QString "Remover{i}/{name}", QByteArray value>
//
// in QDataStream's Qt 5.15 form.
//
// GUI thread.
#include "RelaySecretStore.h"
#include "RelayStore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class RemoverConfiguration;

class RelaySecretSync : public QObject
{
    Q_OBJECT
public:
    // Where the secrets of one write go.
    struct Placement
    {
        // By entry, in the order written: what the file holds of them.
        QList<RelayStore::EntrySecrets> entries;
        // The scope's group says its secrets are in the secret store.
        bool inSecretStore = false;

        // For written(): the secret store's entry after the write, and what
        // could not be placed yet.
        QMap<QString, QByteArray> secretStoreEntry;
        bool toSecretStore = false;
        bool leftUnread = false;
        bool notKept = false;
    };

    // secretStore: taken over. storeFilePath: named in the log when the
    // secrets stay there.
    RelaySecretSync(RelaySecretStore *secretStore, const QString &storeFilePath, QObject *parent = nullptr);
    ~RelaySecretSync() override;

    // The scope the secret store's entry is named after.
    void setScope(const QString &scope);

    // After a load (its relays listed): notes the secrets the file held, and
    // asks the secret store for the scope's when the group says they are
    // there; secretsLoaded() once they are known.
    void loaded(const RelayStore::Loaded &loaded);
    // Where the secrets of these entries (RelayStore::entriesToWrite()) go.
    Placement place(const QList<RelayStore::Entry> &entries) const;
    // After the store was written with placement: the secret store is
    // written, or the store is to be written again once it has answered.
    void written(const Placement &placement, bool secretsWereInSecretStore);

    // The relay has gone.
    void forget(RemoverConfiguration *relay);
    // Drops what the last load noted.
    void clear();

signals:
    // The secret store has answered a load: the relays of the scope carry
    // the secrets it gave.
    void secretsLoaded();
    // Secrets that could not be kept. A text for the user.
    void storeFailed(QString errorMessage);
    // The store is to be written again: its secrets may go where they could
    // not go before.
    void saveNeeded();

private:
    enum class Backend
    {
        Undecided,
        SecretStore,
        StoreFile
    };

    QString secretKey() const;
    void onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result);
    void onSecretsWritten(QString key, RelaySecretStore::Result result);
    void secretStoreUnavailable();
    void saveAfterSecrets();

    RelaySecretStore *m_secretStore = nullptr;
    QString m_storeFilePath;
    QString m_scope;
    Backend m_backend = Backend::Undecided;

    // The secret store holds secrets of the scope that have not been read;
    // the relays of the last load by their name in its entry, for the
    // secrets that arrive later.
    bool m_secretsUnread = false;
    QString m_secretsLoadKey;
    QHash<QString, QPointer<RemoverConfiguration>> m_loadedEntries;
    // The secret store's entry as read, by entry and secret name: entries
    // kept as they stood take their secrets from it.
    QHash<QString, QMap<QString, QByteArray>> m_secretsRead;
    // Secrets the load found in the file, by relay: while the secret store
    // cannot be written they stay there, and no other secret goes there.
    QHash<RemoverConfiguration *, QMap<QString, QByteArray>> m_fileSecrets;
    // Saves made while the secrets were unread, secrets found in the file,
    // secrets that could not be written yet: the store is saved again once
    // the secret store has answered.
    bool m_saveAfterSecrets = false;
    bool m_secretsWaiting = false;
};
