#pragma once
// The signed-in user's relays: made for the editor, accepted when no equal
// relay exists, removed, listed (video and MAVLink, online relays first, as
// lists and as list models), and kept in the relay store.
//
// The relay store is one INI file, "RemoverManager.ini" in the program's
// data folder, with a group per user (the scope: the user's CID):
//
//     {scope}/RemoverConfiguration/count              number of entries
//     {scope}/RemoverConfiguration/Remover{i}/type    1 video, 2 MAVLink
//     {scope}/RemoverConfiguration/Remover{i}/linkType
//     .../Remover{i}/Meta/deviceId                    the device CID (bytes)
//     .../Remover{i}/Meta/name                        always "<unknow>"
//     .../Remover{i}/Meta/description
//     .../Remover{i}/Link/{key}                       the link type's keys
//
// Video relays are written first, then MAVLink relays, numbered from 0. The
// store is written after every accepted creation, edit and removal, in one
// piece; when it cannot be written the change is refused (create and edit
// answer ConfigStatusStoreFailed, a removal leaves the relay in place and
// says so through storeFailed), so that what is listed is what is stored.
// The file is readable by its owner only.
//
// What the load cannot read is kept, never written away: an entry it cannot
// turn into a relay (a type or link type that is missing, no number or out
// of range) is logged with its reason and written back as it stood, after
// the relays; a relay whose entry was not read whole (a key missing, a port
// that is none, a damaged value) is listed with what could be read, and its
// entry is written back as it stood until the user edits the relay. The
// loop over the entries is bounded by the entries present, not by the
// stored count. The count is the group's last key, the first a store cut
// short loses: without one (or with one that is no count) every entry
// present is read. Entries numbered at or above a count are not read, and
// the next save writes them within its count, so that the next load reads
// them.
//
// Secrets of link settings (a GB28181 password) go to the desktop's secret
// store under "RemoverManager/{scope}" where one answers (the scope's group
// then says so with "RemoverConfiguration/secretsInSecretStore"), and stay
// in the file where none does. Secrets kept in the secret store that have
// not been read (the read is still on its way, was refused, or no secret
// store answers now) are never overwritten or removed: a save meanwhile
// keeps the flag and has each entry name its secrets' place in the secret
// store ("Remover{i}/secretsEntry", when that differs from the entry's own
// name), and the secret store is written again once the read has answered.
//
// When the signed-in user changes, the application calls
// setSettingsScopeID(cid), clear() and load().
//
// GUI thread; the relays are its children.
#include "LinkConfiguration.h"
#include "RelaySecretStore.h"
#include "RemoverConfiguration.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QVariantList>

#include <memory>

class IniFileWriter;
class QSettings;
class RemoverConfigurationListModel;

class LinkRemoverManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList videoRemoverConfigurations READ videoRemoverConfigurations NOTIFY
                   videoRemoverConfigurationsChanged)
    Q_PROPERTY(QVariantList mavlinkRemoverConfigurations READ mavlinkRemoverConfigurations NOTIFY
                   mavlinkRemoverConfigurationsChanged)
    Q_PROPERTY(
        QVariantList videoSupportedTransmissionProtocol READ videoSupportedTransmissionProtocol CONSTANT)
    Q_PROPERTY(
        QVariantList mavlinkSupportedTransmissionProtocol READ mavlinkSupportedTransmissionProtocol CONSTANT)
    Q_PROPERTY(
        RemoverConfigurationListModel *removerVideoConfigurations READ removerVideoConfigurations CONSTANT)
    Q_PROPERTY(RemoverConfigurationListModel *removerMavlinkConfigurations READ removerMavlinkConfigurations
                   CONSTANT)
public:
    enum ConfigurationOperationStatus
    {
        ConfigStatusOK = 0,
        ConfigStatusAlreadyExists = 1,
        ConfigStatusInvalidArguments = 2,
        // The relay store could not be written: nothing was changed.
        ConfigStatusStoreFailed = 3
    };
    Q_ENUM(ConfigurationOperationStatus)

    // dataDirectory: the program's data folder (made when missing, readable
    // by its owner only). secretStore: where secrets go; null for the
    // desktop's (KeychainRelaySecretStore). Taken over.
    explicit LinkRemoverManager(const QString &dataDirectory, QObject *parent = nullptr,
                                RelaySecretStore *secretStore = nullptr);
    ~LinkRemoverManager() override;

    static QString storeFileName() { return QStringLiteral("RemoverManager.ini"); }
    QString storeFilePath() const { return m_storeFilePath; }
    QString settingsScopeID() const { return m_settingsScopeID; }

    QVariantList videoRemoverConfigurations() const { return m_videoRemoverConfigurations; }
    QVariantList mavlinkRemoverConfigurations() const { return m_mavlinkRemoverConfigurations; }
    QList<RemoverConfiguration *> videoRemovers() const { return m_videoRemovers; }
    QList<RemoverConfiguration *> mavlinkRemovers() const { return m_mavlinkRemovers; }
    QVariantList videoSupportedTransmissionProtocol() const { return m_videoProtocols; }
    QVariantList mavlinkSupportedTransmissionProtocol() const { return m_mavlinkProtocols; }
    RemoverConfigurationListModel *removerVideoConfigurations() const { return m_videoModel; }
    RemoverConfigurationListModel *removerMavlinkConfigurations() const { return m_mavlinkModel; }

    // A relay of the kind with its link configuration: the kind's own class
    // for the link type where it has one (the MAVLink TCP server's). Null
    // for an unknown kind or link type, and for a video relay on link type 2
    // (the MAVLink TCP server, which carries no video).
    static RemoverConfiguration *createRemoverConfiguration(int removerType, int linkType, QObject *parent);

    // The relays of the current scope, from the store (added to the lists).
    void load();
    // The relays of the current scope, into the store; false when the store
    // could not be written (then it stays as it was).
    bool save();
    // Releases every relay (running ones are closed first) and empties the
    // lists and models.
    void clear();
    // The video relays' quality names again, in the language now installed.
    void retranslate();

    Q_INVOKABLE RemoverConfiguration *createConfiguration(int removerType, int linkType);
    Q_INVOKABLE RemoverConfiguration *startConfigurationEditing(RemoverConfiguration *config);
    Q_INVOKABLE void cancelConfigurationEditing(RemoverConfiguration *config);
    Q_INVOKABLE ConfigurationOperationStatus endConfigurationEditing(RemoverConfiguration *config,
                                                                     RemoverConfiguration *editing);
    Q_INVOKABLE ConfigurationOperationStatus endCreateConfiguration(RemoverConfiguration *config);
    Q_INVOKABLE void removeConfiguration(RemoverConfiguration *configuration);
    Q_INVOKABLE QString configurationOperationStatusToString(ConfigurationOperationStatus status);

signals:
    void videoRemoverConfigurationsChanged();
    void mavlinkRemoverConfigurationsChanged();
    void errorOccurred(QString errorMessage);
    // The secret store has answered a load (tests and the editor may wait
    // for it): the relays of the scope carry the secrets it gave.
    void secretsLoaded();
    // The store could not keep a change that no caller's answer reports: a
    // removal, a save after the secret store answered, secrets the secret
    // store refused. A text for the user.
    void storeFailed(QString errorMessage);

public slots:
    void setSettingsScopeID(QString settingsScopeID);
    void removerErrorOccurred(QString error);
    void mavlinkRemoverOnlineChanged(bool online);
    void videoRemoverOnlineChanged(bool online);

private:
    enum class SecretBackend
    {
        Undecided,
        SecretStore,
        StoreFile
    };

    // An entry of the store kept as it stood: keys under its group with the
    // values QSettings read, and the texts of those it would not write back
    // unchanged.
    struct StoredEntry
    {
        QList<QPair<QString, QVariant>> values;
        QHash<QString, QByteArray> rawValues;
        // While the scope's secrets are unread: the entry's name in the
        // secret store's entry. Once read: its secrets by name.
        QString secretsEntry;
        QMap<QString, QByteArray> secrets;
    };
    // What the store is written from: a relay, or an entry kept as it stood
    // (relay null); values: the relay whose settings are written (the edited
    // clone of relay while an edit is being accepted).
    struct Written
    {
        RemoverConfiguration *relay = nullptr;
        RemoverConfiguration *values = nullptr;
        const StoredEntry *stored = nullptr;
    };

    std::unique_ptr<QSettings> openStore();
    void prepareStoreFile();
    StoredEntry readEntry(QSettings *settings, const QString &key, const QStringList &subKeys,
                          const QHash<QString, QByteArray> &rawValues) const;
    void writeEntry(IniFileWriter *writer, const QString &key, const StoredEntry &entry) const;
    // The relays as listed, with change applied: written in place of one
    // relay (an edit), added as add() would add it, or left out.
    QList<Written> relaysToWrite(RemoverConfiguration *replaced = nullptr, RemoverConfiguration *with = nullptr,
                                 RemoverConfiguration *added = nullptr,
                                 RemoverConfiguration *removed = nullptr) const;
    bool writeStore(const QList<Written> &relays);
    void takeOut(RemoverConfiguration *config);
    void add(RemoverConfiguration *config, bool notify);
    void release(RemoverConfiguration *config);
    RemoverConfiguration *findEqual(RemoverConfiguration *config, RemoverConfiguration *except) const;
    bool checkSettings(RemoverConfiguration *config);
    void onlineChanged(RemoverConfiguration *config, bool online);
    QString secretKey() const;
    void onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result);
    void onSecretsWritten(QString key, RelaySecretStore::Result result);
    void secretStoreUnavailable();
    void saveAfterSecrets();

    QList<RemoverConfiguration *> m_videoRemovers;
    QVariantList m_videoRemoverConfigurations;
    QList<RemoverConfiguration *> m_mavlinkRemovers;
    QVariantList m_mavlinkRemoverConfigurations;
    QString m_settingsScopeID;
    QVariantList m_videoProtocols;
    QVariantList m_mavlinkProtocols;
    RemoverConfigurationListModel *m_videoModel = nullptr;
    RemoverConfigurationListModel *m_mavlinkModel = nullptr;

    QString m_dataDirectory;
    QString m_storeFilePath;
    RelaySecretStore *m_secretStore = nullptr;
    SecretBackend m_secretBackend = SecretBackend::Undecided;

    // What the last load of the scope kept as it stood: entries it could
    // not turn into relays (below the count) or did not read (at or above
    // it), keys of
    // the group outside any entry, and the entries of relays not read whole
    // (until the relay is edited).
    QList<StoredEntry> m_unreadEntries;
    QList<StoredEntry> m_entriesBeyondCount;
    StoredEntry m_strayKeys;
    QHash<RemoverConfiguration *, StoredEntry> m_storedAsRead;

    // The secret store holds secrets of the scope that have not been read;
    // the relays of the last load by their name in its entry, for the
    // secrets that arrive later.
    bool m_secretsUnread = false;
    QString m_secretsLoadKey;
    QHash<QString, QPointer<RemoverConfiguration>> m_loadedEntries;
    // Secrets the load found in the file, by relay: while the secret store
    // cannot be written they stay there, and no other secret goes there.
    QHash<RemoverConfiguration *, QMap<QString, QByteArray>> m_fileSecrets;
    // Saves made while the secrets were unread, secrets found in the file,
    // secrets that could not be written yet: the store is saved again once
    // the secret store has answered.
    bool m_saveAfterSecrets = false;
    bool m_secretsWaiting = false;
};
