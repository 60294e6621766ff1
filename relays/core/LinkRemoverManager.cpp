#include "LinkRemoverManager.h"

#include "IniEntries.h"
#include "IniFileWriter.h"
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
const QString CountName = QStringLiteral("count");
const QString SecretsFlagName = QStringLiteral("secretsInSecretStore");
const QString CountKey = GroupName + QLatin1Char('/') + CountName;
const QString SecretsFlagKey = GroupName + QLatin1Char('/') + SecretsFlagName;
const QString EntryPrefix = QStringLiteral("Remover");
// In an entry, while the scope's secrets in the secret store are unread:
// the entry's name there, when it differs from the entry's own.
const QString SecretsEntryName = QStringLiteral("secretsEntry");
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString entryName(int i)
{
    return EntryPrefix + QString::number(i);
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
    m_storedAsRead.remove(config);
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
    m_storedAsRead.remove(config);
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
    m_unreadEntries.clear();
    m_entriesBeyondCount.clear();
    m_strayKeys = {};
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

void LinkRemoverManager::prepareStoreFile()
{
    QDir dir(m_dataDirectory);
    if (!dir.exists() && QDir().mkpath(m_dataDirectory)) {
        QFile::setPermissions(m_dataDirectory, OwnerOnly | QFileDevice::ExeOwner);
    }
}

std::unique_ptr<QSettings> LinkRemoverManager::openStore()
{
    prepareStoreFile();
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

LinkRemoverManager::StoredEntry LinkRemoverManager::readEntry(QSettings *settings, const QString &key,
                                                              const QStringList &subKeys,
                                                              const QHash<QString, QByteArray> &rawValues) const
{
    StoredEntry entry;
    const QString fullKey = m_settingsScopeID + QLatin1Char('/') + key + QLatin1Char('/');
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

void LinkRemoverManager::writeEntry(IniFileWriter *writer, const QString &key, const StoredEntry &entry) const
{
    const QString fullKey = m_settingsScopeID + QLatin1Char('/') + key + QLatin1Char('/');
    for (const auto &value : entry.values) {
        writer->settings()->setValue(key + QLatin1Char('/') + value.first, value.second);
        const auto raw = entry.rawValues.constFind(value.first);
        if (raw != entry.rawValues.cend()) {
            writer->setRawValue(fullKey + value.first, raw.value());
        }
    }
}

void LinkRemoverManager::load()
{
    if (m_settingsScopeID.isEmpty()) {
        qCInfo(lcRelaysManager) << "No user: no relays to load";
        return;
    }
    std::unique_ptr<QSettings> settings = openStore();
    if (settings->status() != QSettings::NoError) {
        qCWarning(lcRelaysManager) << "The relay store" << m_storeFilePath
                                   << "cannot be read whole:" << settings->status();
    }
    // The texts of values QSettings reads other than as they stand (a
    // damaged "@Variant"), for the entries kept as they are.
    const QHash<QString, QByteArray> rawValues = IniFileWriter::rawValues(m_storeFilePath);
    m_videoModel->beginBatch();
    m_mavlinkModel->beginBatch();
    m_unreadEntries.clear();
    m_entriesBeyondCount.clear();
    m_storedAsRead.clear();
    m_fileSecrets.clear();
    m_loadedEntries.clear();
    m_saveAfterSecrets = false;
    m_secretsWaiting = false;
    const QString scope = m_settingsScopeID;
    settings->beginGroup(scope);
    m_secretsUnread = settings->value(SecretsFlagKey).toBool();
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
    m_strayKeys = readEntry(settings.get(), GroupName, strays, rawValues);
    if (!settings->contains(CountKey) && entries.isEmpty()) {
        qCInfo(lcRelaysManager) << "Remover Configuration not remover is loaded";
    } else if (!counted) {
        const QString found = settings->contains(CountKey)
                                  ? QStringLiteral("no number of entries (\"%1\") as the relay count")
                                        .arg(settings->value(CountKey).toString())
                                  : QStringLiteral("no relay count");
        qCWarning(lcRelaysManager).noquote()
            << "The relay store" << m_storeFilePath << "holds" << found << "for" << scope
            << "(a file cut short loses it first): the" << entries.size() << "entries present are read";
    }

    bool secretsInFile = false;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const int i = it.key();
        const QString key = entryKey(i);
        StoredEntry stored = readEntry(settings.get(), key, it.value(), rawValues);
        if (m_secretsUnread) {
            stored.secretsEntry = settings->value(key + QLatin1Char('/') + SecretsEntryName, entryName(i)).toString();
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
            why = QStringLiteral("its link type \"%1\" is no number").arg(settings->value(linkTypeKey).toString());
        } else if (type < RemoverConfiguration::TypeVideo || type > RemoverConfiguration::TypeMavlink) {
            why = QStringLiteral("its type %1 is no kind of relay").arg(type);
        } else if (linkType < LinkConfiguration::TypeUDP || linkType > LinkConfiguration::TypeRTMP) {
            why = QStringLiteral("its link type %1 is none").arg(linkType);
        } else if (!(relay = createRemoverConfiguration(type, linkType, this))) {
            why = QStringLiteral("no link of type %1 is known").arg(linkType);
        }
        if (!relay) {
            qCWarning(lcRelaysManager).noquote() << "Relay entry" << entryName(i) << "of" << scope
                                                 << "is not loaded and is kept as it stands:" << why;
            m_unreadEntries.append(stored);
            continue;
        }
        // Added whatever its own load made of it: an entry with incomplete
        // keys keeps what could be read, and its entry stays as it stands
        // until the relay is edited. So does an entry with a value in a form
        // the store never writes (a damaged "@Variant").
        const bool loaded = relay->load(settings.get(), key);
        QStringList damaged;
        for (auto raw = stored.rawValues.cbegin(); raw != stored.rawValues.cend(); ++raw) {
            if (!IniFileWriter::isPlainByteArray(raw.value())) {
                damaged.append(raw.key());
            }
        }
        if (!loaded || !damaged.isEmpty()) {
            const QString linkError = relay->linkConfiguration()->storeError();
            why = !damaged.isEmpty()     ? QStringLiteral("damaged values at ") + damaged.join(QStringLiteral(", "))
                  : !linkError.isEmpty() ? linkError
                                         : QStringLiteral("keys are missing");
            qCWarning(lcRelaysManager).noquote()
                << "Relay entry" << entryName(i) << "of" << scope
                << "was not read whole; it stands as it is until the relay is edited:" << why;
            m_storedAsRead.insert(relay, stored);
        }
        add(relay, false);
        if (m_secretsUnread) {
            m_loadedEntries.insert(stored.secretsEntry, relay);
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
    settings->endGroup();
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

QList<LinkRemoverManager::Written> LinkRemoverManager::relaysToWrite(RemoverConfiguration *replaced,
                                                                    RemoverConfiguration *with,
                                                                    RemoverConfiguration *added,
                                                                    RemoverConfiguration *removed) const
{
    QList<Written> out;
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
            Written written;
            written.relay = relay;
            written.values = relay == replaced ? with : relay;
            const auto stored = m_storedAsRead.constFind(relay);
            if (relay != replaced && stored != m_storedAsRead.cend()) {
                written.stored = &stored.value();
            }
            out.append(written);
        }
    }
    return out;
}

bool LinkRemoverManager::writeStore(const QList<Written> &relays)
{
    if (m_settingsScopeID.isEmpty()) {
        // Nobody signed in (no store group to write): nothing to keep.
        qCWarning(lcRelaysManager) << "No user: relays are not stored";
        return true;
    }
    const bool toSecretStore = m_secretBackend != SecretBackend::StoreFile;

    // The secrets of each entry: known ones (for the secret store, or the
    // file), and the entry's name in the secret store's entry for those not
    // read yet. While any are unread, that entry is neither written nor
    // removed: it still holds them.
    struct EntrySecrets
    {
        QMap<QString, QByteArray> known;
        QString unreadEntry;
    };
    QList<EntrySecrets> relaySecrets;
    bool secretsLeftUnread = false;
    for (const Written &written : relays) {
        EntrySecrets secrets;
        bool unread = false;
        if (LinkConfiguration *link = written.values->linkConfiguration()) {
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
            secrets.unreadEntry = m_loadedEntries.key(written.relay);
        }
        secretsLeftUnread = secretsLeftUnread || !secrets.unreadEntry.isEmpty();
        relaySecrets.append(secrets);
    }
    for (const QList<StoredEntry> *kept : {&m_unreadEntries, &m_entriesBeyondCount}) {
        for (const StoredEntry &entry : *kept) {
            secretsLeftUnread = secretsLeftUnread || (m_secretsUnread && !entry.secretsEntry.isEmpty());
        }
    }
    const bool toSecretStoreNow = toSecretStore && !secretsLeftUnread;

    prepareStoreFile();
    IniFileWriter writer(m_storeFilePath);
    QSettings *settings = writer.settings();
    const bool hadSecretsInStore = settings->value(m_settingsScopeID + QLatin1Char('/') + SecretsFlagKey).toBool();
    writer.removeGroup(m_settingsScopeID + QLatin1Char('/') + GroupName);
    settings->beginGroup(m_settingsScopeID);

    QMap<QString, QByteArray> storeSecrets;
    bool secretsNotKept = false;
    const auto writeSecrets = [&](int n, const QString &linkGroup, const QMap<QString, QByteArray> &known,
                                  const QMap<QString, QByteArray> &inFile, const QString &unreadEntry) {
        const QString key = entryKey(n);
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            const QString fileKey = key + QLatin1Char('/') + linkGroup + QLatin1Char('/') + it.key();
            if (toSecretStoreNow) {
                storeSecrets.insert(entryName(n) + QLatin1Char('/') + it.key(), it.value());
                settings->remove(fileKey);
            } else if (!toSecretStore) {
                // No secret store answers: the owner-only file holds them
                // (those of entries kept as they stood, read from the secret
                // store before, too).
                settings->setValue(fileKey, it.value());
            } else if (inFile.value(it.key()) != it.value()) {
                // A secret store exists but cannot be written yet: never
                // into the clear, and the file keeps what it held.
                secretsNotKept = true;
                if (inFile.contains(it.key())) {
                    settings->setValue(fileKey, inFile.value(it.key()));
                } else {
                    settings->remove(fileKey);
                }
            }
        }
        if (!unreadEntry.isEmpty() && unreadEntry != entryName(n)) {
            settings->setValue(key + QLatin1Char('/') + SecretsEntryName, unreadEntry);
        }
    };

    int n = 0;
    for (int r = 0; r < relays.size(); ++r, ++n) {
        const Written &written = relays.at(r);
        const QString key = entryKey(n);
        if (written.stored) {
            writeEntry(&writer, key, *written.stored);
        } else {
            settings->setValue(key + QStringLiteral("/type"), int(written.values->removerType()));
            settings->setValue(key + QStringLiteral("/linkType"), int(written.values->linkType()));
            written.values->save(settings, key);
        }
        writeSecrets(n, written.values->linkGroupName(), relaySecrets.at(r).known,
                     m_fileSecrets.value(written.relay), relaySecrets.at(r).unreadEntry);
    }
    const auto writeKept = [&](const StoredEntry &entry, int at) {
        writeEntry(&writer, entryKey(at), entry);
        // Its secrets' place in the file is the link group of every relay.
        writeSecrets(at, QStringLiteral("Link"), entry.secrets, {}, m_secretsUnread ? entry.secretsEntry : QString());
    };
    for (const StoredEntry &entry : qAsConst(m_unreadEntries)) {
        writeKept(entry, n++);
    }
    // Entries found beyond the count (one that a cut left short, or that a
    // save before a lost count wrote below them) go within it: left beyond,
    // every later save would hide them again.
    for (const StoredEntry &entry : qAsConst(m_entriesBeyondCount)) {
        writeKept(entry, n++);
    }
    settings->setValue(CountKey, n);
    writeEntry(&writer, GroupName, m_strayKeys);
    if ((toSecretStoreNow && !storeSecrets.isEmpty()) || secretsLeftUnread) {
        settings->setValue(SecretsFlagKey, true);
    }
    settings->endGroup();
    if (!writer.commit(OwnerOnly)) {
        qCWarning(lcRelaysManager).noquote()
            << "The relay store could not be written, and stays as it was:" << writer.errorString();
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
            for (QList<StoredEntry> *kept : {&m_unreadEntries, &m_entriesBeyondCount}) {
                for (StoredEntry &stored : *kept) {
                    if (stored.secretsEntry == entry) {
                        stored.secrets.insert(name, it.value());
                    }
                }
            }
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
        for (QList<StoredEntry> *kept : {&m_unreadEntries, &m_entriesBeyondCount}) {
            for (StoredEntry &stored : *kept) {
                stored.secretsEntry.clear();
            }
        }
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
