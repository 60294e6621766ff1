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
// store is written after every accepted creation, edit and removal. The file
// is readable by its owner only. Secrets of link settings (a GB28181
// password) go to the desktop's secret store under "RemoverManager/{scope}"
// where one answers (the scope's group then says so with
// "RemoverConfiguration/secretsInSecretStore"), and stay in the file where
// none does.
//
// When the signed-in user changes, the application calls
// setSettingsScopeID(cid), clear() and load().
//
// GUI thread; the relays are its children.
#include "LinkConfiguration.h"
#include "RelaySecretStore.h"
#include "RemoverConfiguration.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <memory>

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
        ConfigStatusInvalidArguments = 2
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
    // The relays of the current scope, into the store.
    void save();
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
    // for it): the relays of the scope carry their secrets.
    void secretsLoaded();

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

    std::unique_ptr<QSettings> openStore();
    void add(RemoverConfiguration *config, bool notify);
    void release(RemoverConfiguration *config);
    RemoverConfiguration *findEqual(RemoverConfiguration *config, RemoverConfiguration *except) const;
    bool checkSettings(RemoverConfiguration *config);
    void onlineChanged(RemoverConfiguration *config, bool online);
    QString secretKey() const;
    void onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result);
    void onSecretsWritten(QString key, RelaySecretStore::Result result);
    void secretStoreUnavailable();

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
    // The relays of the last load by entry, for secrets that arrive later.
    QString m_secretsLoadKey;
    QHash<QString, QPointer<RemoverConfiguration>> m_loadedEntries;
};
