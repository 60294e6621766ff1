#pragma once
// The relay store's secrets (a GB28181 password) and the desktop's secret
// store: where each entry's secrets go at a write, and the secrets read back
// after a load.
//
// Secrets go to the secret store under "RemoverManager/{scope}" where one
// answers (the scope's group then says so with
// "RemoverConfiguration/secretsInSecretStore"), and stay in the store file
// where none does. A secret the file holds leaves it only once the secret
// store has confirmed that it holds that secret under that entry: until
// then (the write on its way, or never answered before the program ends)
// the file keeps it. A secret store that has not answered for a while (the
// answer time-out) counts as none until it answers: the user is told, and
// secrets go to the owner-only file meanwhile. Secrets kept in the secret
// store that have not been read (the read is still on its way, was refused,
// or no secret store answers now) are never overwritten or removed: a write
// meanwhile keeps the flag and has each entry name its secrets' place in
// the secret store ("Remover{i}/secretsEntry", when that differs from the
// entry's own name), and the store is written again once the read has
// answered. A password that has nowhere to go then (a secret store answers
// but cannot be written yet) is never written into the clear.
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
#include <QTimer>

#include <deque>
#include <utility>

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
        // By entry: the relay, or the entry kept as it stood, whose secrets
        // they are; and whether it is a relay.
        QList<std::pair<const void *, bool>> owners;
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
    // How long the secret store may keep a request unanswered before it
    // counts as not answering (ms; 5000 unless set).
    void setAnswerTimeout(int ms);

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
        StoreFile,
        // Asked, and silent past the answer time-out: the file holds the
        // secrets until it answers.
        NotAnswering
    };

    QString secretKey() const;
    void onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result);
    void onSecretsWritten(QString key, RelaySecretStore::Result result);
    void onSecretsRemoved(QString key, RelaySecretStore::Result result);
    void secretStoreUnavailable();
    void saveAfterSecrets();
    // Each request to the secret store, and each answer: the time-out runs
    // while any is unanswered.
    void asked();
    // True when the store answers again after the time-out.
    bool answered(RelaySecretStore::Result result);
    void notAnswering();
    bool confirmed(int entry, const QString &name, const QByteArray &value) const;
    bool fileHoldsSecrets() const;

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
    // What the file holds of the secrets, by relay or by entry kept as it
    // stood (those the load found there, and those written since): they
    // stay there until the secret store has confirmed them, and while it
    // cannot be written no other secret goes there.
    QHash<const void *, QMap<QString, QByteArray>> m_inFile;
    // The secret store's entry of the scope as it last confirmed it (a
    // write or a read that succeeded), and the writes not answered yet.
    QMap<QString, QByteArray> m_confirmed;
    std::deque<std::pair<QString, QMap<QString, QByteArray>>> m_pendingWrites;
    int m_unanswered = 0;
    QTimer m_answerTimer;
    // Saves made while the secrets were unread, secrets found in the file,
    // secrets that could not be written yet: the store is saved again once
    // the secret store has answered.
    bool m_saveAfterSecrets = false;
    bool m_secretsWaiting = false;
};
