#pragma once
// The signed-in user's relays: made for the editor, accepted when no equal
// relay exists, removed, listed (video and MAVLink, online relays first, as
// lists and as list models), and kept in the relay store.
//
// The store (RelayStore, which draws the file's layout and keeps what it
// cannot read) is written after every accepted creation, edit and removal,
// video relays first, then MAVLink relays, in one piece; when it cannot be
// written the change is refused (create and edit answer
// ConfigStatusStoreFailed, or ConfigStatusStoreReadOnly when its owner made
// the file read-only; a removal leaves the relay in place and says so
// through storeFailed), so that what is listed is what is stored. Secrets
// of link settings go to the desktop's secret store where one answers
// (RelaySecretSync, with the secret store the manager is given).
//
// When the signed-in user changes, the application calls
// setSettingsScopeID(cid), clear() and load().
//
// GUI thread; the relays are its children.
#include "LinkConfiguration.h"
#include "RelaySecretStore.h"
#include "RelayStore.h"
#include "RemoverConfiguration.h"

#include <QList>
#include <QObject>
#include <QVariant>
#include <QVariantList>

#include <memory>

class RelaySecretSync;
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
        ConfigStatusStoreFailed = 3,
        // The relay store is read-only for its owner: nothing was changed.
        ConfigStatusStoreReadOnly = 4
    };
    Q_ENUM(ConfigurationOperationStatus)

    // dataDirectory: the program's data folder (made when missing, readable
    // by its owner only). secretStore: where secrets go; null for the
    // desktop's (KeychainRelaySecretStore). Taken over.
    explicit LinkRemoverManager(const QString &dataDirectory, QObject *parent = nullptr,
                                RelaySecretStore *secretStore = nullptr);
    ~LinkRemoverManager() override;

    // How long the secret store may leave a request unanswered before its
    // secrets go to the owner-only store file meanwhile (ms, 5000 unless
    // set).
    void setSecretStoreAnswerTimeout(int ms);

    static QString storeFileName() { return RelayStore::fileName(); }
    QString storeFilePath() const { return m_store->filePath(); }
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
    // The video relays of the device that asking its video for `quality`
    // (a camera quality code) would change: those running (opening or
    // open) at another quality. The device's video reaches all its relays
    // as one stream at one quality, the last one asked for, so a quality
    // chosen on one relay is taken by every running relay of the device;
    // "no quality" only lets one relay go and changes nobody else.
    // `except` (the relay the quality is chosen on) is left out.
    Q_INVOKABLE QVariantList relaysChangedByQuality(const QByteArray &deviceID, int quality,
                                                    RemoverConfiguration *except = nullptr) const;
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
    // store refused or cannot take yet, a secret store that does not answer.
    // A text for the user.
    void storeFailed(QString errorMessage);

public slots:
    void setSettingsScopeID(QString settingsScopeID);
    void removerErrorOccurred(QString error);
    void mavlinkRemoverOnlineChanged(bool online);
    void videoRemoverOnlineChanged(bool online);

private:
    // The relays as listed, with change applied: written in place of one
    // relay (an edit), added as add() would add it, or left out.
    QList<RelayStore::Entry> relaysToWrite(RemoverConfiguration *replaced = nullptr,
                                           RemoverConfiguration *with = nullptr,
                                           RemoverConfiguration *added = nullptr,
                                           RemoverConfiguration *removed = nullptr) const;
    // ConfigStatusOK, or why the store stays as it was.
    ConfigurationOperationStatus writeStore(const QList<RelayStore::Entry> &relays);
    // A save no caller waits for; a failure is said through storeFailed.
    void saveAgain();
    void takeOut(RemoverConfiguration *config);
    void add(RemoverConfiguration *config, bool notify);
    void release(RemoverConfiguration *config);
    RemoverConfiguration *findEqual(RemoverConfiguration *config, RemoverConfiguration *except) const;
    bool checkSettings(RemoverConfiguration *config);
    void onlineChanged(RemoverConfiguration *config, bool online);

    QList<RemoverConfiguration *> m_videoRemovers;
    QVariantList m_videoRemoverConfigurations;
    QList<RemoverConfiguration *> m_mavlinkRemovers;
    QVariantList m_mavlinkRemoverConfigurations;
    QString m_settingsScopeID;
    QVariantList m_videoProtocols;
    QVariantList m_mavlinkProtocols;
    RemoverConfigurationListModel *m_videoModel = nullptr;
    RemoverConfigurationListModel *m_mavlinkModel = nullptr;

    std::unique_ptr<RelayStore> m_store;
    RelaySecretSync *m_secrets = nullptr;
};
