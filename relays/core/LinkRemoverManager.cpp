#include "LinkRemoverManager.h"

#include "LinkTypes.h"
#include "MavlinkRemoverConfiguration.h"
#include "RelaysLogging.h"
#include "RemoverConfigurationListModel.h"
#include "TransmissionProtocol.h"
#include "VideoRemoverConfiguration.h"

#include <QDataStream>

namespace {

// The secrets of one scope as one secret-store entry:
//
//     u8 version (1) | QMap<QString "Remover{i}/{name}", QByteArray value>
//
// in QDataStream's Qt 5.15 form.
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

LinkRemoverManager::LinkRemoverManager(const QString &dataDirectory, QObject *parent,
                                       RelaySecretStore *secretStore)
    : QObject(parent), m_videoModel(new RemoverConfigurationListModel(this)),
      m_mavlinkModel(new RemoverConfigurationListModel(this)),
      m_store(std::make_unique<RelayStore>(dataDirectory)),
      m_secretStore(secretStore ? secretStore : new KeychainRelaySecretStore)
{
    qRegisterMetaType<RemoverConfiguration *>();
    m_secretStore->setParent(this);
    connect(m_secretStore, &RelaySecretStore::readFinished, this, &LinkRemoverManager::onSecretsRead);
    connect(m_secretStore, &RelaySecretStore::writeFinished, this, &LinkRemoverManager::onSecretsWritten);

    const auto protocol = [this](const char *text, LinkConfiguration::LinkType type) {
        return QVariant::fromValue<QObject *>(
            new TransmissionProtocol(QString::fromLatin1(text), type, this));
    };
    m_videoProtocols = {
        protocol("UDP", LinkConfiguration::TypeUDP), protocol("TCP", LinkConfiguration::TypeTCPVideo),
        protocol("RTSP", LinkConfiguration::TypeRTSP), protocol("RTMP", LinkConfiguration::TypeRTMP)};
    m_mavlinkProtocols = {protocol("UDP", LinkConfiguration::TypeUDP),
                          protocol("TCP", LinkConfiguration::TypeTCP)};
}

LinkRemoverManager::~LinkRemoverManager() = default;

// ---- making relays ------------------------------------------------------------------------

RemoverConfiguration *LinkRemoverManager::createRemoverConfiguration(int removerType, int linkType,
                                                                     QObject *parent)
{
    if (removerType != RemoverConfiguration::TypeVideo && removerType != RemoverConfiguration::TypeMavlink) {
        return nullptr;
    }
    LinkConfiguration *link = LinkTypes::createConfigurationFor(removerType, linkType);
    if (!link) {
        return nullptr;
    }
    RemoverConfiguration *relay = nullptr;
    if (removerType == RemoverConfiguration::TypeVideo) {
        relay = new CloudDeviceVideoRemoverConfiguration(parent);
    } else {
        relay = new CloudDeviceMavlinkRemoverConfiguration(parent);
    }
    relay->setLinkConfiguration(link);
    return relay;
}

RemoverConfiguration *LinkRemoverManager::createConfiguration(int removerType, int linkType)
{
    if (removerType == RemoverConfiguration::TypeVideo && linkType == LinkConfiguration::TypeTCP) {
        // Link type 2 is the MAVLink TCP server, which sends the raw video
        // packets as they come: the editor never offers it for new relays.
        // Video relays on it come only from the relay store, and load.
        qCWarning(lcRelaysManager) << "A new video relay cannot use link type" << linkType;
        return nullptr;
    }
    return createRemoverConfiguration(removerType, linkType, this);
}

RemoverConfiguration *LinkRemoverManager::startConfigurationEditing(RemoverConfiguration *config)
{
    if (!config) {
        qCWarning(lcRelaysManager) << "RemoverManager: startConfigurationEditing called with null config";
        return nullptr;
    }
    switch (config->removerType()) {
    case RemoverConfiguration::TypeVideo:
        return new CloudDeviceVideoRemoverConfiguration(config, config->parent());
    case RemoverConfiguration::TypeMavlink:
        return new CloudDeviceMavlinkRemoverConfiguration(config, config->parent());
    default:
        return nullptr;
    }
}

void LinkRemoverManager::cancelConfigurationEditing(RemoverConfiguration *config)
{
    if (config) {
        config->deleteLater();
    }
}

RemoverConfiguration *LinkRemoverManager::findEqual(RemoverConfiguration *config,
                                                    RemoverConfiguration *except) const
{
    const QList<RemoverConfiguration *> &kind =
        config->removerType() == RemoverConfiguration::TypeVideo ? m_videoRemovers : m_mavlinkRemovers;
    for (RemoverConfiguration *other : kind) {
        if (other && other != except && other->equal(config)) {
            return other;
        }
    }
    return nullptr;
}

bool LinkRemoverManager::checkSettings(RemoverConfiguration *config)
{
    LinkConfiguration *link = config->linkConfiguration();
    const QString error = link ? link->settingsError() : tr("Invalid configuration arguments");
    if (error.isEmpty()) {
        return true;
    }
    emit errorOccurred(error);
    return false;
}

LinkRemoverManager::ConfigurationOperationStatus
LinkRemoverManager::endConfigurationEditing(RemoverConfiguration *config, RemoverConfiguration *editing)
{
    if (!config || !editing) {
        qCWarning(lcRelaysManager) << "RemoverManager: endConfigurationEditing arguments must not be null";
        return ConfigStatusInvalidArguments;
    }
    if (!checkSettings(editing)) {
        return ConfigStatusInvalidArguments;
    }
    if (findEqual(editing, config)) {
        return ConfigStatusAlreadyExists;
    }
    // Stored first: a store that cannot be written leaves the relay as it
    // was, and the editor open with the user's input.
    if (!writeStore(relaysToWrite(config, editing))) {
        return ConfigStatusStoreFailed;
    }
    config->copyFrom(editing);
    m_store->forget(config);
    editing->deleteLater();
    return ConfigStatusOK;
}

LinkRemoverManager::ConfigurationOperationStatus
LinkRemoverManager::endCreateConfiguration(RemoverConfiguration *config)
{
    if (!config) {
        qCWarning(lcRelaysManager) << "RemoverManager: endCreateConfiguration called with null config";
        return ConfigStatusInvalidArguments;
    }
    if (!checkSettings(config)) {
        return ConfigStatusInvalidArguments;
    }
    if (findEqual(config, config)) {
        return ConfigStatusAlreadyExists;
    }
    const QString description = config->description();
    if (description.isEmpty()) {
        config->setDescription(QString::fromUtf8(config->deviceID()));
    }
    if (!writeStore(relaysToWrite(nullptr, nullptr, config))) {
        config->setDescription(description);
        return ConfigStatusStoreFailed;
    }
    add(config, true);
    return ConfigStatusOK;
}

QString LinkRemoverManager::configurationOperationStatusToString(ConfigurationOperationStatus status)
{
    switch (status) {
    case ConfigStatusOK:
        return tr("ok");
    case ConfigStatusAlreadyExists:
        return tr("Remover configuration already exists");
    case ConfigStatusInvalidArguments:
        return tr("Invalid configuration arguments");
    case ConfigStatusStoreFailed:
        return tr("转发项未能保存：转发配置文件无法写入");
    }
    return {};
}

// ---- the lists ----------------------------------------------------------------------------

void LinkRemoverManager::add(RemoverConfiguration *config, bool notify)
{
    const bool video = config->removerType() == RemoverConfiguration::TypeVideo;
    if (!video && config->removerType() != RemoverConfiguration::TypeMavlink) {
        return;
    }
    QList<RemoverConfiguration *> &list = video ? m_videoRemovers : m_mavlinkRemovers;
    QVariantList &variants = video ? m_videoRemoverConfigurations : m_mavlinkRemoverConfigurations;
    RemoverConfigurationListModel *model = video ? m_videoModel : m_mavlinkModel;
    connect(config, &RemoverConfiguration::onlineChanged, this,
            video ? &LinkRemoverManager::videoRemoverOnlineChanged
                  : &LinkRemoverManager::mavlinkRemoverOnlineChanged);
    if (config->online()) {
        list.prepend(config);
        variants.prepend(QVariant::fromValue(config));
    } else {
        list.append(config);
        variants.append(QVariant::fromValue(config));
    }
    if (notify) {
        model->add(config);
    } else {
        model->addNotNotify(config);
    }
    if (video) {
        emit videoRemoverConfigurationsChanged();
    } else {
        emit mavlinkRemoverConfigurationsChanged();
    }
    connect(config, &RemoverConfiguration::errorOccurred, this, &LinkRemoverManager::removerErrorOccurred);
}

void LinkRemoverManager::removeConfiguration(RemoverConfiguration *configuration)
{
    if (!configuration) {
        return;
    }
    // Stored first: a relay whose removal cannot be stored stays listed
    // (it would be back at the next start).
    if (!writeStore(relaysToWrite(nullptr, nullptr, nullptr, configuration))) {
        emit storeFailed(tr("转发项未能删除：转发配置文件无法写入"));
        return;
    }
    takeOut(configuration);
    release(configuration);
}

void LinkRemoverManager::takeOut(RemoverConfiguration *configuration)
{
    const bool video = configuration->removerType() == RemoverConfiguration::TypeVideo;
    QList<RemoverConfiguration *> &list = video ? m_videoRemovers : m_mavlinkRemovers;
    QVariantList &variants = video ? m_videoRemoverConfigurations : m_mavlinkRemoverConfigurations;
    (video ? m_videoModel : m_mavlinkModel)->remove(configuration);
    // The list and its QVariant twin hold the same relays in the same order.
    const int index = list.indexOf(configuration);
    if (index >= 0) {
        list.removeAt(index);
        variants.removeAt(index);
        if (video) {
            emit videoRemoverConfigurationsChanged();
        } else {
            emit mavlinkRemoverConfigurationsChanged();
        }
    }
}

void LinkRemoverManager::release(RemoverConfiguration *config)
{
    disconnect(config, nullptr, this, nullptr);
    m_store->forget(config);
    m_fileSecrets.remove(config);
    const RemoverConfiguration::Status status = config->status();
    if (status != RemoverConfiguration::OpeningStatus && status != RemoverConfiguration::OpenedStatus) {
        config->deleteLater();
        return;
    }
    // Closed first, deleted then. A relay whose link never came up reaches
    // Closed without resourceCloseSuccess: it is deleted on that too.
    connect(config, &RemoverConfiguration::resourceCloseSuccess, config, &QObject::deleteLater);
    connect(config, &RemoverConfiguration::statusChanged, config, [config](RemoverConfiguration::Status s) {
        if (s == RemoverConfiguration::ClosedStatus) {
            config->deleteLater();
        }
    });
    config->setStatus(RemoverConfiguration::ClosingStatus);
    if (config->status() == RemoverConfiguration::ClosedStatus) {
        config->deleteLater();
    }
}

void LinkRemoverManager::retranslate()
{
    for (RemoverConfiguration *config : qAsConst(m_videoRemovers)) {
        if (auto *video = qobject_cast<CloudDeviceVideoRemoverConfiguration *>(config)) {
            video->retranslate();
        }
    }
}

void LinkRemoverManager::clear()
{
    for (RemoverConfiguration *config : qAsConst(m_videoRemovers)) {
        release(config);
    }
    for (RemoverConfiguration *config : qAsConst(m_mavlinkRemovers)) {
        release(config);
    }
    m_videoRemovers.clear();
    m_videoRemoverConfigurations.clear();
    m_mavlinkRemovers.clear();
    m_mavlinkRemoverConfigurations.clear();
    m_videoModel->clear();
    m_mavlinkModel->clear();
    m_store->clear();
    m_secretsRead.clear();
    m_secretsUnread = false;
    m_loadedEntries.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    emit videoRemoverConfigurationsChanged();
    emit mavlinkRemoverConfigurationsChanged();
}

void LinkRemoverManager::setSettingsScopeID(QString settingsScopeID)
{
    m_settingsScopeID = settingsScopeID;
}

void LinkRemoverManager::removerErrorOccurred(QString error)
{
    // The window shows it for a moment; the log keeps which relay it was.
    const auto *relay = qobject_cast<RemoverConfiguration *>(sender());
    qCWarning(lcRelaysRemover).noquote()
        << QStringLiteral("Relay \"%1\": %2").arg(relay ? relay->description() : QString(), error);
    emit errorOccurred(error);
}

void LinkRemoverManager::videoRemoverOnlineChanged(bool online)
{
    if (auto *config = qobject_cast<RemoverConfiguration *>(sender())) {
        onlineChanged(config, online);
    }
}

void LinkRemoverManager::mavlinkRemoverOnlineChanged(bool online)
{
    if (auto *config = qobject_cast<RemoverConfiguration *>(sender())) {
        onlineChanged(config, online);
    }
}

void LinkRemoverManager::onlineChanged(RemoverConfiguration *config, bool online)
{
    const bool video = config->removerType() == RemoverConfiguration::TypeVideo;
    QList<RemoverConfiguration *> &list = video ? m_videoRemovers : m_mavlinkRemovers;
    QVariantList &variants = video ? m_videoRemoverConfigurations : m_mavlinkRemoverConfigurations;
    (video ? m_videoModel : m_mavlinkModel)->updateOnlineStatus(config->deviceID(), online);
    const int index = list.indexOf(config);
    if (index < 0) {
        return;
    }
    list.removeAt(index);
    variants.removeAt(index);
    if (online) {
        list.prepend(config);
        variants.prepend(QVariant::fromValue(config));
    } else {
        list.append(config);
        variants.append(QVariant::fromValue(config));
    }
    if (video) {
        emit videoRemoverConfigurationsChanged();
    } else {
        emit mavlinkRemoverConfigurationsChanged();
    }
}

// ---- the store ----------------------------------------------------------------------------

QString LinkRemoverManager::secretKey() const
{
    return QStringLiteral("RemoverManager/") + m_settingsScopeID;
}

void LinkRemoverManager::load()
{
    if (m_settingsScopeID.isEmpty()) {
        qCInfo(lcRelaysManager) << "No user: no relays to load";
        return;
    }
    m_videoModel->beginBatch();
    m_mavlinkModel->beginBatch();
    m_fileSecrets.clear();
    m_loadedEntries.clear();
    m_secretsRead.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    const RelayStore::Loaded loaded = m_store->load(m_settingsScopeID, [this](int removerType, int linkType) {
        return createRemoverConfiguration(removerType, linkType, this);
    });
    m_secretsUnread = loaded.secretsInSecretStore;
    bool secretsInFile = false;
    for (const RelayStore::LoadedRelay &entry : loaded.relays) {
        RemoverConfiguration *relay = entry.relay;
        add(relay, false);
        if (m_secretsUnread) {
            m_loadedEntries.insert(entry.secretsEntry, relay);
        }
        LinkConfiguration *link = relay->linkConfiguration();
        for (const QString &name : link->secretNames()) {
            const QByteArray value = link->secret(name);
            if (!value.isEmpty()) {
                m_fileSecrets[relay].insert(name, value);
                secretsInFile = true;
            }
        }
    }
    m_videoModel->endBatch();
    m_mavlinkModel->endBatch();

    if (m_secretsUnread) {
        // Secrets found in the file too (kept there while the secret store
        // could not be written): into the secret store once it has answered.
        m_saveAfterSecrets = secretsInFile;
        m_secretsLoadKey = secretKey();
        m_secretStore->read(m_secretsLoadKey);
        return;
    }
    if (m_secretBackend != SecretBackend::StoreFile && secretsInFile && !save()) {
        // Secrets of a run without a secret store: into the store if one
        // answers now (the save falls back to the file if none does).
        emit storeFailed(tr("转发配置未能保存：转发配置文件无法写入"));
    }
    emit secretsLoaded();
}

bool LinkRemoverManager::save()
{
    return writeStore(relaysToWrite());
}

QList<RelayStore::Entry> LinkRemoverManager::relaysToWrite(RemoverConfiguration *replaced,
                                                           RemoverConfiguration *with,
                                                           RemoverConfiguration *added,
                                                           RemoverConfiguration *removed) const
{
    QList<RelayStore::Entry> out;
    for (const bool video : {true, false}) {
        QList<RemoverConfiguration *> relays = video ? m_videoRemovers : m_mavlinkRemovers;
        // Where add() puts it.
        if (added && (added->removerType() == RemoverConfiguration::TypeVideo) == video) {
            if (added->online()) {
                relays.prepend(added);
            } else {
                relays.append(added);
            }
        }
        for (RemoverConfiguration *relay : qAsConst(relays)) {
            if (!relay || relay == removed) {
                continue;
            }
            RelayStore::Entry entry;
            entry.relay = relay;
            entry.values = relay == replaced ? with : relay;
            out.append(entry);
        }
    }
    return out;
}

bool LinkRemoverManager::writeStore(const QList<RelayStore::Entry> &relays)
{
    if (m_settingsScopeID.isEmpty()) {
        // Nobody signed in (no store group to write): nothing to keep.
        qCWarning(lcRelaysManager) << "No user: relays are not stored";
        return true;
    }
    const bool toSecretStore = m_secretBackend != SecretBackend::StoreFile;
    const QList<RelayStore::Entry> entries = m_store->entriesToWrite(relays);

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
    bool secretsLeftUnread = false;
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
        secretsLeftUnread = secretsLeftUnread || !secrets.unreadEntry.isEmpty();
        entrySecrets.append(secrets);
    }
    const bool toSecretStoreNow = toSecretStore && !secretsLeftUnread;

    QList<RelayStore::EntrySecrets> placed;
    QMap<QString, QByteArray> storeSecrets;
    bool secretsNotKept = false;
    for (int n = 0; n < entrySecrets.size(); ++n) {
        const EntrySecrets &secrets = entrySecrets.at(n);
        RelayStore::EntrySecrets place;
        for (auto it = secrets.known.cbegin(); it != secrets.known.cend(); ++it) {
            if (toSecretStoreNow) {
                storeSecrets.insert(RelayStore::entryName(n) + QLatin1Char('/') + it.key(), it.value());
                place.outOfFile.append(it.key());
            } else if (!toSecretStore) {
                // No secret store answers: the owner-only file holds them
                // (those of entries kept as they stood, read from the secret
                // store before, too).
                place.toFile.insert(it.key(), it.value());
            } else if (secrets.inFile.value(it.key()) != it.value()) {
                // A secret store exists but cannot be written yet: never
                // into the clear, and the file keeps what it held.
                secretsNotKept = true;
                if (secrets.inFile.contains(it.key())) {
                    place.toFile.insert(it.key(), secrets.inFile.value(it.key()));
                } else {
                    place.outOfFile.append(it.key());
                }
            }
        }
        place.secretsEntry = secrets.unreadEntry;
        placed.append(place);
    }

    bool hadSecretsInStore = false;
    if (!m_store->write(m_settingsScopeID, entries, placed,
                        (toSecretStoreNow && !storeSecrets.isEmpty()) || secretsLeftUnread,
                        &hadSecretsInStore)) {
        return false;
    }

    if (secretsLeftUnread) {
        // Written again once the secret store has answered.
        m_saveAfterSecrets = true;
        if (secretsNotKept) {
            m_secretsWaiting = true;
            if (m_secretsLoadKey.isEmpty()) {
                emit storeFailed(tr("转发项的密码未能保存：系统密钥库无法读取"));
            }
        }
        return true;
    }
    if (!toSecretStore) {
        return true;
    }
    // The file holds none now.
    m_fileSecrets.clear();
    if (!storeSecrets.isEmpty()) {
        m_secretStore->write(secretKey(), packSecrets(storeSecrets));
    } else if (hadSecretsInStore) {
        m_secretStore->remove(secretKey());
    }
    return true;
}

void LinkRemoverManager::saveAfterSecrets()
{
    if (!m_saveAfterSecrets && !m_secretsWaiting) {
        return;
    }
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    if (!save()) {
        emit storeFailed(tr("转发配置未能保存：转发配置文件无法写入"));
    }
}

void LinkRemoverManager::secretStoreUnavailable()
{
    if (m_secretBackend == SecretBackend::StoreFile) {
        return;
    }
    m_secretBackend = SecretBackend::StoreFile;
    qCInfo(lcRelaysManager).noquote() << "No secret store answers: relay passwords are kept in"
                                      << m_store->filePath() << ", readable by its owner only";
}

void LinkRemoverManager::onSecretsWritten(QString key, RelaySecretStore::Result result)
{
    switch (result) {
    case RelaySecretStore::Ok:
        m_secretBackend = SecretBackend::SecretStore;
        break;
    case RelaySecretStore::Unavailable:
        secretStoreUnavailable();
        // Written without its secrets: again, with them.
        if (key == secretKey() && !save()) {
            emit storeFailed(tr("转发配置未能保存：转发配置文件无法写入"));
        }
        break;
    case RelaySecretStore::Refused:
        // A secret store exists and refused: never fall back to the clear.
        m_secretBackend = SecretBackend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords; they are not kept";
        emit storeFailed(tr("转发项的密码未能保存：系统密钥库拒绝了请求"));
        break;
    case RelaySecretStore::NotFound:
        break;
    }
}

void LinkRemoverManager::onSecretsRead(QString key, QByteArray data, RelaySecretStore::Result result)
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
        m_secretBackend = SecretBackend::SecretStore;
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
        m_secretBackend = SecretBackend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords; they are kept there";
        break;
    }
    if (!m_secretsUnread) {
        m_loadedEntries.clear();
    }
    emit secretsLoaded();
    if (!m_secretsUnread || m_secretBackend == SecretBackend::StoreFile) {
        // Everything known now, or secrets that waited for the secret store
        // may go to the file now that none answers.
        saveAfterSecrets();
    } else if (m_secretsWaiting) {
        m_secretsWaiting = false;
        emit storeFailed(tr("转发项的密码未能保存：系统密钥库无法读取"));
    }
}
