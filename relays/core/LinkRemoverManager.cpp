/*
 * Keeps the relays in two families, video and MAVLink, each held as a pointer list, a QVariant
 * twin of that list and a list model that are changed together. A creation, edit or removal is
 * first written to the store as the list would look afterwards, and the lists in memory follow
 * once the write has succeeded. Writing goes through one path: the store settles the entries, the
 * secret sync places their secrets, the file is written, and the sync is told of the success.
 * Later online changes reach the manager by signal and move a relay within its family. With an
 * empty scope ID nothing is loaded or written, and changes live in memory alone.
 */
#include "LinkRemoverManager.h"

#include "LinkTypes.h"
#include "MavlinkRemoverConfiguration.h"
#include "RelaySecretSync.h"
#include "RelaysLogging.h"
#include "RemoverConfigurationListModel.h"
#include "TransmissionProtocol.h"
#include "VELKLinkDataStruct.h"
#include "VideoRemoverConfiguration.h"

// Members are initialised in the order the header declares them, so m_store has to stay declared
// ahead of m_secrets, which is given the store's file path here.
LinkRemoverManager::LinkRemoverManager(const QString &dataDirectory, QObject *parent,
                                       RelaySecretStore *secretStore)
    : QObject(parent), m_videoModel(new RemoverConfigurationListModel(this)),
      m_mavlinkModel(new RemoverConfigurationListModel(this)),
      m_store(std::make_unique<RelayStore>(dataDirectory)),
      m_secrets(new RelaySecretSync(secretStore ? secretStore : new KeychainRelaySecretStore,
                                    m_store->filePath(), this))
{
    qRegisterMetaType<RemoverConfiguration *>();
    connect(m_secrets, &RelaySecretSync::secretsLoaded, this, &LinkRemoverManager::secretsLoaded);
    connect(m_secrets, &RelaySecretSync::storeFailed, this, &LinkRemoverManager::storeFailed);
    connect(m_secrets, &RelaySecretSync::saveNeeded, this, &LinkRemoverManager::saveAgain);

    // Stored as a QObject pointer so that a reader of the property, QML included, gets an object
    // whose properties it can use without knowing the class.
    const auto protocol = [this](const char *text, LinkConfiguration::LinkType type) {
        return QVariant::fromValue<QObject *>(
            new TransmissionProtocol(QString::fromLatin1(text), type, this));
    };
    // TCP for video is TypeTCPVideo, while the MAVLink list below offers TypeTCP under the same
    // text. createConfiguration() refuses TypeTCP for video, so the two must not be swapped.
    m_videoProtocols = {
        protocol("UDP", LinkConfiguration::TypeUDP), protocol("TCP", LinkConfiguration::TypeTCPVideo),
        protocol("RTSP", LinkConfiguration::TypeRTSP), protocol("RTMP", LinkConfiguration::TypeRTMP)};
    m_mavlinkProtocols = {protocol("UDP", LinkConfiguration::TypeUDP),
                          protocol("TCP", LinkConfiguration::TypeTCP)};
}

LinkRemoverManager::~LinkRemoverManager() = default;

void LinkRemoverManager::setSecretStoreAnswerTimeout(int ms)
{
    m_secrets->setAnswerTimeout(ms);
}

// ---- making relays ------------------------------------------------------------------------

RemoverConfiguration *LinkRemoverManager::createRemoverConfiguration(int removerType, int linkType,
                                                                     QObject *parent)
{
    // Checked before the link configuration is made, so that no early return leaves one behind
    // without a relay. It also means that the else branch below can stand for MAVLink alone.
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

// The relay made here is a child of the manager but is neither listed nor stored until
// endCreateConfiguration() accepts it. The check for video on TypeTCP sits here and not in
// createRemoverConfiguration(), because load() uses that one and must still accept such relays.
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

// Editing works on a second relay object built from the first, with the same parent. The copy is
// not put in the lists, so findEqual() does not meet it, and the original keeps its settings until
// endConfigurationEditing() copies them back. The answer is null for a relay of neither kind.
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

// Deletion waits for the event loop, so code still running on the object when this is called can
// finish.
void LinkRemoverManager::cancelConfigurationEditing(RemoverConfiguration *config)
{
    if (config) {
        config->deleteLater();
    }
}

// Compares within one kind, so a video relay never clashes with a MAVLink one. `except` is matched
// by pointer and keeps a relay from being found equal to itself.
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

// An empty text from settingsError() means that the settings are valid. A failure is told twice:
// the exact reason goes out through errorOccurred(), and the caller turns false into
// ConfigStatusInvalidArguments. A relay without a link configuration fails too.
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

// On every answer but ConfigStatusOK both objects stay as they were, so the caller can correct
// `editing` and call again, or hand it to cancelConfigurationEditing(). After ConfigStatusOK
// `editing` is due for deletion and must not be used again.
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
    // `config` is left out of the search: saving an edit that changed nothing would otherwise be
    // refused as a duplicate of itself.
    if (findEqual(editing, config)) {
        return ConfigStatusAlreadyExists;
    }
    // Stored first: a store that cannot be written leaves the relay as it
    // was, and the editor open with the user's input.
    if (const ConfigurationOperationStatus stored = writeStore(relaysToWrite(config, editing));
        stored != ConfigStatusOK) {
        return stored;
    }
    config->copyFrom(editing);
    m_store->forget(config);
    editing->deleteLater();
    return ConfigStatusOK;
}

// Takes a relay from createConfiguration() into the lists. When it is refused it stays unlisted
// and is not deleted, so the caller can change it and try again.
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
    // Kept so that a failed write can undo the default below. A relay with no description and
    // device ID "A1" is stored as "A1"; if the write fails the description is empty again, and a
    // retry with device ID "B2" gets "B2" and not the stale "A1".
    const QString description = config->description();
    if (description.isEmpty()) {
        config->setDescription(QString::fromUtf8(config->deviceID()));
    }
    if (const ConfigurationOperationStatus stored = writeStore(relaysToWrite(nullptr, nullptr, config));
        stored != ConfigStatusOK) {
        config->setDescription(description);
        return stored;
    }
    // relaysToWrite() has already placed the relay where add() puts it now, so the file and the
    // lists agree on the order.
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
    case ConfigStatusStoreReadOnly:
        return tr("转发项未能保存：转发配置文件是只读的");
    }
    // Reached for a value outside the enum; the cases above cover all its members.
    return {};
}

// ---- the lists ----------------------------------------------------------------------------

void LinkRemoverManager::add(RemoverConfiguration *config, bool notify)
{
    const bool video = config->removerType() == RemoverConfiguration::TypeVideo;
    // A relay of neither kind is dropped without a signal, as there is no list for it.
    if (!video && config->removerType() != RemoverConfiguration::TypeMavlink) {
        return;
    }
    QList<RemoverConfiguration *> &list = video ? m_videoRemovers : m_mavlinkRemovers;
    QVariantList &variants = video ? m_videoRemoverConfigurations : m_mavlinkRemoverConfigurations;
    RemoverConfigurationListModel *model = video ? m_videoModel : m_mavlinkModel;
    connect(config, &RemoverConfiguration::onlineChanged, this,
            video ? &LinkRemoverManager::videoRemoverOnlineChanged
                  : &LinkRemoverManager::mavlinkRemoverOnlineChanged);
    // Putting online relays in front and others at the end keeps all online ones first without
    // sorting. With A online and B offline, a new online C gives C, A, B, and a new offline C
    // gives A, B, C. Both lists must get the same move, since takeOut() and onlineChanged() use
    // one index for both.
    if (config->online()) {
        list.prepend(config);
        variants.prepend(QVariant::fromValue(config));
    } else {
        list.append(config);
        variants.append(QVariant::fromValue(config));
    }
    // load() passes false, as it adds its relays between the model's beginBatch() and endBatch().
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

// There is no return value to carry a failure, so it is reported through storeFailed() and the
// relay stays listed and running.
void LinkRemoverManager::removeConfiguration(RemoverConfiguration *configuration)
{
    if (!configuration) {
        return;
    }
    // Stored first: a relay whose removal cannot be stored stays listed
    // (it would be back at the next start).
    switch (writeStore(relaysToWrite(nullptr, nullptr, nullptr, configuration))) {
    case ConfigStatusOK:
        break;
    case ConfigStatusStoreReadOnly:
        emit storeFailed(tr("转发项未能删除：转发配置文件是只读的"));
        return;
    default:
        emit storeFailed(tr("转发项未能删除：转发配置文件无法写入"));
        return;
    }
    // Taken out before it is released, so that no list still holds the pointer once deletion is
    // scheduled.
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
    // The changed signal is sent just when the relay was listed; an unlisted one leaves both lists
    // alone.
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

// Ends the manager's dealings with a relay and sees to its deletion. It does not touch the lists:
// the caller takes the relay out, before (removeConfiguration) or after (clear).
void LinkRemoverManager::release(RemoverConfiguration *config)
{
    // Cut first, because closing can still raise errors or online changes, and these must not
    // reach the manager for a relay it has given up.
    disconnect(config, nullptr, this, nullptr);
    m_store->forget(config);
    m_secrets->forget(config);
    const RemoverConfiguration::Status status = config->status();
    if (status != RemoverConfiguration::OpeningStatus && status != RemoverConfiguration::OpenedStatus) {
        config->deleteLater();
        return;
    }
    // Closed first, deleted then. A relay whose link never came up reaches
    // Closed without resourceCloseSuccess: it is deleted on that too.
    connect(config, &RemoverConfiguration::resourceCloseSuccess, config, &QObject::deleteLater);
    // The relay is also the context object of the connection, so the lambda cannot run after the
    // relay is gone. More than one of these paths may call deleteLater() for the same relay; Qt
    // deletes the object once.
    connect(config, &RemoverConfiguration::statusChanged, config, [config](RemoverConfiguration::Status s) {
        if (s == RemoverConfiguration::ClosedStatus) {
            config->deleteLater();
        }
    });
    config->setStatus(RemoverConfiguration::ClosingStatus);
    // Covers a relay that is already closed when setStatus() returns, whatever signals it sent on
    // the way.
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

QVariantList LinkRemoverManager::relaysChangedByQuality(const QByteArray &deviceID, int quality,
                                                        RemoverConfiguration *except) const
{
    // The bounds are inclusive and rely on the enum's order from Auto to FHD. Any code outside
    // them counts as no quality, both for the quality asked for and for what a relay reports.
    const auto isReal = [](int q) {
        return q >= VELKLinkDataStruct::VideoQualityAuto && q <= VELKLinkDataStruct::VideoQualityFHD;
    };
    QVariantList changed;
    if (deviceID.isEmpty() || !isReal(quality)) {
        return changed;
    }
    // A relay must pass four tests to be looked at: a video relay, not `except`, the same device,
    // and opening or open.
    for (RemoverConfiguration *config : m_videoRemovers) {
        auto *video = qobject_cast<VideoRemoverConfiguration *>(config);
        if (!video || video == except || video->deviceID() != deviceID ||
            (video->status() != RemoverConfiguration::OpeningStatus &&
             video->status() != RemoverConfiguration::OpenedStatus)) {
            continue;
        }
        // What the camera said it sends; before it said so, what the relay
        // asked for.
        const int running =
            isReal(video->videoQuality()) ? video->videoQuality() : video->preparedVideoQuality();
        // Say Auto is asked for. A relay whose camera reported FHD is returned. One with no real
        // reported quality that had prepared Auto is not, since nothing would change for it.
        if (running != quality) {
            changed.append(QVariant::fromValue<QObject *>(video));
        }
    }
    return changed;
}

// Does not go through writeStore(), so emptying the lists does not store an empty set of relays
// for the scope.
void LinkRemoverManager::clear()
{
    // The loop may run over the member list itself: release() leaves the lists alone, and its
    // deleteLater() keeps the pointers valid until control is back in the event loop.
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
    m_secrets->clear();
    emit videoRemoverConfigurationsChanged();
    emit mavlinkRemoverConfigurationsChanged();
}

// Neither empties nor loads the lists. Until clear() has run they still hold the former scope's
// relays, and a save in between would write those under the new ID.
void LinkRemoverManager::setSettingsScopeID(QString settingsScopeID)
{
    m_settingsScopeID = settingsScopeID;
    m_secrets->setScope(settingsScopeID);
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
    // The relay comes from sender(), so the slot has an effect only when a relay's signal calls
    // it.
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

// Moves one relay to the place add() would give it. With A and B online and C offline, B going
// offline gives A, C, B; if C comes online instead, the order is C, A, B. The new order is not
// written here; the next write takes it along.
void LinkRemoverManager::onlineChanged(RemoverConfiguration *config, bool online)
{
    const bool video = config->removerType() == RemoverConfiguration::TypeVideo;
    QList<RemoverConfiguration *> &list = video ? m_videoRemovers : m_mavlinkRemovers;
    QVariantList &variants = video ? m_videoRemoverConfigurations : m_mavlinkRemoverConfigurations;
    (video ? m_videoModel : m_mavlinkModel)->updateOnlineStatus(config->deviceID(), online);
    // The model is updated by device ID before this test, so that happens even when the relay
    // itself is not listed.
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

void LinkRemoverManager::load()
{
    if (m_settingsScopeID.isEmpty()) {
        qCInfo(lcRelaysManager) << "No user: no relays to load";
        return;
    }
    // Both models stay in a batch until the last relay is added, so each beginBatch() needs its
    // endBatch() below. The relays are added to what is already listed, with no check for
    // duplicates: a second load() without clear() would list them twice.
    m_videoModel->beginBatch();
    m_mavlinkModel->beginBatch();
    const RelayStore::Loaded loaded = m_store->load(m_settingsScopeID, [this](int removerType, int linkType) {
        return createRemoverConfiguration(removerType, linkType, this);
    });
    for (const RelayStore::LoadedRelay &entry : loaded.relays) {
        add(entry.relay, false);
    }
    m_videoModel->endBatch();
    m_mavlinkModel->endBatch();
    // Called after the relays are in the lists, so that a save which the secret sync asks for
    // finds them there.
    m_secrets->loaded(loaded);
}

// Also true when no user is set, since writeStore() counts having nothing to keep as success.
bool LinkRemoverManager::save()
{
    return writeStore(relaysToWrite()) == ConfigStatusOK;
}

// Runs on the secret sync's saveNeeded() signal. No user action is waiting for an answer, so a
// failure goes out as a signal, with a text about saving in general.
void LinkRemoverManager::saveAgain()
{
    switch (writeStore(relaysToWrite())) {
    case ConfigStatusOK:
        break;
    case ConfigStatusStoreReadOnly:
        emit storeFailed(tr("转发配置未能保存：转发配置文件是只读的"));
        break;
    default:
        emit storeFailed(tr("转发配置未能保存：转发配置文件无法写入"));
        break;
    }
}

// Builds the list as it will be after a change, without making the change, so that a failed write
// needs no undoing in the lists. With no arguments it gives the relays as listed.
QList<RelayStore::Entry> LinkRemoverManager::relaysToWrite(RemoverConfiguration *replaced,
                                                           RemoverConfiguration *with,
                                                           RemoverConfiguration *added,
                                                           RemoverConfiguration *removed) const
{
    QList<RelayStore::Entry> out;
    for (const bool video : {true, false}) {
        // A copy, so that inserting `added` below leaves the member list as it is.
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
            // `relay` says which listed relay the entry belongs to, and `values` whose settings
            // are written for it. With video relays V1 and V2 and MAVLink relay M1, editing V2
            // through the copy E gives V1 with V1, V2 with E, M1 with M1.
            RelayStore::Entry entry;
            entry.relay = relay;
            entry.values = relay == replaced ? with : relay;
            out.append(entry);
        }
    }
    return out;
}

LinkRemoverManager::ConfigurationOperationStatus
LinkRemoverManager::writeStore(const QList<RelayStore::Entry> &relays)
{
    if (m_settingsScopeID.isEmpty()) {
        // Nobody signed in (no store group to write): nothing to keep.
        qCWarning(lcRelaysManager) << "No user: relays are not stored";
        return ConfigStatusOK;
    }
    // The order matters: secrets are placed for the entries the store has settled on, and the same
    // entries go to both place() and write().
    const QList<RelayStore::Entry> entries = m_store->entriesToWrite(relays);
    const RelaySecretSync::Placement secrets = m_secrets->place(entries);
    bool secretsWereInSecretStore = false;
    switch (m_store->write(m_settingsScopeID, entries, secrets.entries, secrets.inSecretStore,
                           &secretsWereInSecretStore)) {
    case RelayStore::WriteResult::Written:
        break;
    case RelayStore::WriteResult::ReadOnly:
        return ConfigStatusStoreReadOnly;
    case RelayStore::WriteResult::Failed:
        return ConfigStatusStoreFailed;
    }
    // Reached after a successful write alone. On a failure the secret sync is not told that the
    // placement took effect. The flag passed along was filled in by write().
    m_secrets->written(secrets, secretsWereInSecretStore);
    return ConfigStatusOK;
}
