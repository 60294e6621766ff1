#include "LinkRemoverManager.h"

#include "LinkTypes.h"
#include "MavlinkRemoverConfiguration.h"
#include "RelaysLogging.h"
#include "RemoverConfigurationListModel.h"
#include "TransmissionProtocol.h"
#include "VideoRemoverConfiguration.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

const QString GroupName = QStringLiteral("RemoverConfiguration");
const QString CountKey = GroupName + QStringLiteral("/count");
const QString SecretsFlagKey = GroupName + QStringLiteral("/secretsInSecretStore");
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString entryName(int i)
{
    return QStringLiteral("Remover%1").arg(i);
}

QString entryKey(int i)
{
    return GroupName + QLatin1Char('/') + entryName(i);
}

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
      m_mavlinkModel(new RemoverConfigurationListModel(this)), m_dataDirectory(dataDirectory),
      m_storeFilePath(dataDirectory + QLatin1Char('/') + storeFileName()),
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
    if (removerType == RemoverConfiguration::TypeVideo && linkType == LinkConfiguration::TypeTCP) {
        // Link type 2 is the MAVLink TCP server: it would take the raw video
        // packets as MAVLink. The editor never offers it.
        qCWarning(lcRelaysManager) << "A video relay cannot use link type" << linkType;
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
    config->copyFrom(editing);
    save();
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
    if (config->description().isEmpty()) {
        config->setDescription(QString::fromUtf8(config->deviceID()));
    }
    add(config, true);
    save();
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
    release(configuration);
    save();
}

void LinkRemoverManager::release(RemoverConfiguration *config)
{
    disconnect(config, nullptr, this, nullptr);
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
    m_loadedEntries.clear();
    emit videoRemoverConfigurationsChanged();
    emit mavlinkRemoverConfigurationsChanged();
}

void LinkRemoverManager::setSettingsScopeID(QString settingsScopeID)
{
    m_settingsScopeID = settingsScopeID;
}

void LinkRemoverManager::removerErrorOccurred(QString error)
{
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

std::unique_ptr<QSettings> LinkRemoverManager::openStore()
{
    QDir dir(m_dataDirectory);
    if (!dir.exists() && QDir().mkpath(m_dataDirectory)) {
        QFile::setPermissions(m_dataDirectory, OwnerOnly | QFileDevice::ExeOwner);
    }
    // Made owner-only before anything is written into it: the file may hold
    // link secrets when no secret store answers.
    QFile file(m_storeFilePath);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.close();
    }
    file.setPermissions(OwnerOnly);
    return std::make_unique<QSettings>(m_storeFilePath, QSettings::IniFormat);
}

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
    std::unique_ptr<QSettings> settings = openStore();
    m_videoModel->beginBatch();
    m_mavlinkModel->beginBatch();
    m_loadedEntries.clear();
    bool secretsInFile = false;
    bool secretsInStore = false;
    settings->beginGroup(m_settingsScopeID);
    if (!settings->contains(CountKey)) {
        qCInfo(lcRelaysManager) << "Remover Configuration not remover is loaded";
    } else {
        secretsInStore = settings->value(SecretsFlagKey).toBool();
        const int count = settings->value(CountKey).toInt();
        for (int i = 0; i < count; ++i) {
            const QString key = entryKey(i);
            const QString typeKey = key + QStringLiteral("/type");
            const QString linkTypeKey = key + QStringLiteral("/linkType");
            if (!settings->contains(typeKey) || !settings->contains(linkTypeKey)) {
                continue;
            }
            const int type = settings->value(typeKey).toInt();
            const int linkType = settings->value(linkTypeKey).toInt();
            if (type > RemoverConfiguration::TypeMavlink || linkType > LinkConfiguration::TypeRTMP) {
                continue;
            }
            RemoverConfiguration *relay = createRemoverConfiguration(type, linkType, this);
            if (!relay) {
                continue;
            }
            // Added whatever its own load made of it: an entry with
            // incomplete keys keeps what could be read.
            if (!relay->load(settings.get(), key)) {
                qCInfo(lcRelaysManager) << "Relay entry" << i << "of" << m_settingsScopeID << "is incomplete";
            }
            add(relay, false);
            m_loadedEntries.insert(entryName(i), relay);
            if (LinkConfiguration *link = relay->linkConfiguration()) {
                for (const QString &name : link->secretNames()) {
                    secretsInFile = secretsInFile || !link->secret(name).isEmpty();
                }
            }
        }
    }
    settings->endGroup();
    m_videoModel->endBatch();
    m_mavlinkModel->endBatch();

    if (m_secretBackend != SecretBackend::StoreFile && secretsInStore) {
        m_secretsLoadKey = secretKey();
        m_secretStore->read(m_secretsLoadKey);
    } else {
        if (m_secretBackend != SecretBackend::StoreFile && secretsInFile) {
            // Secrets of a run without a secret store: into the store if one
            // answers now (the save falls back to the file if none does).
            save();
        }
        emit secretsLoaded();
    }
}

void LinkRemoverManager::save()
{
    if (m_settingsScopeID.isEmpty()) {
        qCWarning(lcRelaysManager) << "No user: relays are not stored";
        return;
    }
    const bool toSecretStore = m_secretBackend != SecretBackend::StoreFile;
    std::unique_ptr<QSettings> settings = openStore();
    settings->beginGroup(m_settingsScopeID);
    const bool hadSecretsInStore = settings->value(SecretsFlagKey).toBool();
    settings->remove(GroupName);
    QMap<QString, QByteArray> secrets;
    int n = 0;
    for (const QList<RemoverConfiguration *> *list : {&m_videoRemovers, &m_mavlinkRemovers}) {
        for (RemoverConfiguration *relay : *list) {
            if (!relay) {
                continue;
            }
            const QString key = entryKey(n);
            settings->setValue(key + QStringLiteral("/type"), int(relay->removerType()));
            settings->setValue(key + QStringLiteral("/linkType"), int(relay->linkType()));
            relay->save(settings.get(), key);
            if (LinkConfiguration *link = relay->linkConfiguration()) {
                for (const QString &name : link->secretNames()) {
                    const QByteArray value = link->secret(name);
                    if (value.isEmpty()) {
                        continue;
                    }
                    secrets.insert(entryName(n) + QLatin1Char('/') + name, value);
                    if (toSecretStore) {
                        settings->remove(key + QLatin1Char('/') + relay->linkGroupName() + QLatin1Char('/') +
                                         name);
                    }
                }
            }
            ++n;
        }
    }
    settings->setValue(CountKey, n);
    if (toSecretStore && !secrets.isEmpty()) {
        settings->setValue(SecretsFlagKey, true);
    }
    settings->endGroup();
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        qCWarning(lcRelaysManager) << "The relay store" << m_storeFilePath << "could not be written";
    }
    QFile::setPermissions(m_storeFilePath, OwnerOnly);

    if (!toSecretStore) {
        return;
    }
    if (!secrets.isEmpty()) {
        m_secretStore->write(secretKey(), packSecrets(secrets));
    } else if (hadSecretsInStore) {
        m_secretStore->remove(secretKey());
    }
}

void LinkRemoverManager::secretStoreUnavailable()
{
    if (m_secretBackend == SecretBackend::StoreFile) {
        return;
    }
    m_secretBackend = SecretBackend::StoreFile;
    qCInfo(lcRelaysManager).noquote() << "No secret store answers: relay passwords are kept in"
                                      << m_storeFilePath << ", readable by its owner only";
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
        if (key == secretKey()) {
            save();
        }
        break;
    case RelaySecretStore::Refused:
        // A secret store exists and refused: never fall back to the clear.
        m_secretBackend = SecretBackend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords; they are not kept";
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
            qCWarning(lcRelaysManager) << "The relay passwords in the secret store are unreadable";
            break;
        }
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
            const int slash = it.key().indexOf(QLatin1Char('/'));
            RemoverConfiguration *relay = m_loadedEntries.value(it.key().left(slash));
            LinkConfiguration *link = relay ? relay->linkConfiguration() : nullptr;
            if (link && slash > 0) {
                link->setSecret(it.key().mid(slash + 1), it.value());
            }
        }
        break;
    }
    case RelaySecretStore::Unavailable:
        secretStoreUnavailable();
        qCWarning(lcRelaysManager) << "The relay passwords kept in the secret store cannot be read now";
        break;
    case RelaySecretStore::Refused:
        m_secretBackend = SecretBackend::SecretStore;
        qCWarning(lcRelaysManager) << "The secret store refused the relay passwords";
        break;
    case RelaySecretStore::NotFound:
        break;
    }
    emit secretsLoaded();
}
