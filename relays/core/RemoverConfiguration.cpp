/*
 * Holds one relay's settings and runs the link that carries it. Setting the status drives the
 * lifecycle: changeStatus() announces the change, then onStatusChanged() calls start() or stop(),
 * and the link's connected and disconnected signals come back through handlers that first check
 * the link's serial. The relay tracks its link in m_link while the shared link configuration also
 * points to one; the two differ while a stopped link is still going down, which start() has to
 * sort out. Settings travel separately, through load(), save(), copyFrom() and the cloning
 * constructor.
 */
#include "RemoverConfiguration.h"

#include "LinkInterface.h"
#include "RelaysLogging.h"
#include "SettingsGroup.h"
#include "VELKLinkTerminal.h"

#include <QSettings>

namespace {

// Existing files hold these keys, so a renamed deviceId would make load() refuse entries saved
// earlier.
const QString DeviceIdKey = QStringLiteral("deviceId");
const QString NameKey = QStringLiteral("name");
const QString DescriptionKey = QStringLiteral("description");
// What every saved relay carries as its name: the device's remark replaces
// it once the cloud model reports it. Intended; the name is not stored.
const QString StoredName = QStringLiteral("<unknow>");

// Relies on OpeningStatus being the lowest value of the enum and ErrorStatus the highest; a status
// added outside that range would be refused by both setters.
bool validStatus(int status)
{
    return status >= RemoverConfiguration::OpeningStatus && status <= RemoverConfiguration::ErrorStatus;
}

// The transitions setStatus() accepts. An open relay cannot go straight to closed: Opened to
// Closed is refused, while Opened to Closing to Closed passes. An error can come from any status,
// and is left by opening again or by closing.
bool allowed(int from, int to)
{
    using R = RemoverConfiguration;
    switch (to) {
    case R::OpeningStatus:
        return from == R::ClosedStatus || from == R::ErrorStatus;
    case R::OpenedStatus:
        return from == R::OpeningStatus;
    case R::ClosingStatus:
        return from == R::OpenedStatus || from == R::OpeningStatus || from == R::ErrorStatus;
    case R::ClosedStatus:
        return from == R::ClosingStatus || from == R::OpeningStatus;
    case R::ErrorStatus:
        return true;
    default:
        return false;
    }
}

} // namespace

RemoverConfiguration::RemoverConfiguration(QObject *parent) : QObject(parent)
{
    // Registration lets queued connections and QVariant carry these types; repeating it for each
    // relay does no harm.
    qRegisterMetaType<RemoverConfiguration *>();
    qRegisterMetaType<RemoverConfiguration::Status>();
    qRegisterMetaType<RemoverConfiguration::RemoverType>();
    qRegisterMetaType<RemoverConfiguration::TransmissionState>();
}

// Clones the link configuration rather than sharing it, so edits to the copy leave the original's
// settings alone. Name, online flag, status and transmission state are not taken over, so the copy
// does not pass for a running relay.
RemoverConfiguration::RemoverConfiguration(RemoverConfiguration *other, QObject *parent)
    : RemoverConfiguration(parent)
{
    if (!other) {
        return;
    }
    m_removerType = other->m_removerType;
    m_deviceID = other->m_deviceID;
    m_linkType = other->m_linkType;
    m_description = other->m_description;
    setLinkConfiguration(LinkConfiguration::cloneLinkConfiguration(other->linkConfiguration()));
}

RemoverConfiguration::~RemoverConfiguration()
{
    if (!m_link) {
        return;
    }
    LinkInterface *link = m_link;
    // Detached before the disconnect is requested, so that no signal of the link calls into a
    // relay that is being destroyed.
    detachLink();
    if (m_linkConfiguration && m_linkConfiguration->link() == link) {
        m_linkConfiguration->setLink(nullptr);
    }
    if (link->isConnected()) {
        // Deleted by itself once down: a link may need its own time to go
        // down cleanly (an unregistration, a server closing its clients).
        connect(link, &LinkInterface::disconnected, link, &QObject::deleteLater);
        link->requestDisconnect();
    } else {
        // A link that is not up may never report disconnected, so its deletion does not wait for
        // that signal.
        link->requestDisconnect();
        link->deleteLater();
    }
}

// The link as the configuration knows it: null once stop() has begun closing a connected link,
// even though m_link still holds it.
LinkInterface *RemoverConfiguration::remoteLink() const
{
    return m_linkConfiguration ? m_linkConfiguration->link() : nullptr;
}

// ---- setters ----------------------------------------------------------------------------

void RemoverConfiguration::setRemoverType(RemoverType removerType)
{
    if (m_removerType != removerType) {
        m_removerType = removerType;
        emit removerTypeChanged(removerType);
    }
}

void RemoverConfiguration::setDeviceID(QByteArray deviceID)
{
    if (m_deviceID != deviceID) {
        m_deviceID = deviceID;
        emit deviceIDChanged(deviceID);
    }
}

void RemoverConfiguration::setLinkConfiguration(LinkConfiguration *linkConfiguration)
{
    setSharedLinkConfiguration(LinkConfiguration::share(linkConfiguration));
}

// Replaces the configuration and lets the link type follow it. With a null configuration the link
// type keeps its last value. Signals go out after the members are set, so listeners read the new
// state.
void RemoverConfiguration::setSharedLinkConfiguration(SharedLinkConfigurationPointer config)
{
    if (config == m_linkConfiguration) {
        return;
    }
    // Without this the previous configuration, which others may still share, would go on reporting
    // its link changes through this relay.
    disconnect(m_linkChangedConnection);
    if (config) {
        m_linkChangedConnection = connect(config.data(), &LinkConfiguration::linkChanged, this,
                                          &RemoverConfiguration::remoteChanged);
    }
    m_linkConfiguration = config;
    if (config) {
        setLinkType(config->type());
    }
    emit linkConfigurationChanged(config.data());
    emit sharedLinkConfigurationChanged(config);
}

void RemoverConfiguration::setLinkType(LinkConfiguration::LinkType linkType)
{
    if (m_linkType != linkType) {
        m_linkType = linkType;
        emit linkTypeChanged(linkType);
    }
}

void RemoverConfiguration::setName(QString name)
{
    if (m_name != name) {
        m_name = name;
        emit nameChanged(name);
    }
}

// A remark of blanks only counts as missing and gives the CID; any other remark is taken
// untrimmed, so " Gate " keeps its spaces. The terminal must not be null.
void RemoverConfiguration::setNameFromDevice(const VELKLinkTerminal *terminal)
{
    const QString remark = terminal->remark();
    setName(remark.trimmed().isEmpty() ? terminal->cid() : remark);
}

void RemoverConfiguration::setDescription(QString description)
{
    if (m_description != description) {
        m_description = description;
        emit descriptionChanged(description);
    }
}

void RemoverConfiguration::setOnline(bool online)
{
    if (m_online != online) {
        m_online = online;
        emit onlineChanged(online);
    }
}

void RemoverConfiguration::setTransmiting(bool transmiting)
{
    if (m_transmiting != transmiting) {
        m_transmiting = transmiting;
        emit transmitingChanged(transmiting);
    }
}

// Refused changes are dropped silently, so a caller that needs to know must read the status
// afterwards.
void RemoverConfiguration::setStatus(Status status)
{
    if (!validStatus(status) || status == m_status || !allowed(m_status, status)) {
        return;
    }
    changeStatus(status);
}

// Skips the transition table but not the range check. stop() needs this to get from Opened to
// Closed directly when there is no connected link to wait for.
void RemoverConfiguration::setStatusRaw(Status status)
{
    if (!validStatus(status) || status == m_status) {
        return;
    }
    changeStatus(status);
}

void RemoverConfiguration::changeStatus(Status status)
{
    m_status = status;
    // Everyone hears of the change before the relay reacts to it: the
    // reaction may change the status again (a failed start closes), and
    // listeners must get the changes in the order they happen. A listener
    // that changed the status meanwhile has the last word.
    emit statusChanged(status);
    if (m_status == status) {
        onStatusChanged(status);
    }
}

// Common end of the three transmission setters. Bits outside BidirectioTranmissionState are masked
// off, and the transmitting flag is true only when all of its bits are set, so one direction alone
// leaves it false. The state is stored before either signal goes out.
void RemoverConfiguration::storeTransmissionState(int state)
{
    state &= BidirectioTranmissionState;
    if (state == m_transmissionState) {
        return;
    }
    m_transmissionState = state;
    setTransmiting(state == BidirectioTranmissionState);
    emit transmissionStateChanged(TransmissionState(state));
}

void RemoverConfiguration::setTransmissionState(TransmissionState state)
{
    storeTransmissionState(state);
}

void RemoverConfiguration::addTransmissionState(TransmissionState bits)
{
    storeTransmissionState(m_transmissionState | bits);
}

void RemoverConfiguration::removeTransmissionState(TransmissionState bits)
{
    storeTransmissionState(m_transmissionState & ~int(bits));
}

// ---- comparing, copying, storing ----------------------------------------------------------

bool RemoverConfiguration::equal(RemoverConfiguration *other)
{
    if (!other) {
        return false;
    }
    if (other == this) {
        return true;
    }
    // Name and description do not count. Two different relays that both lack a link configuration
    // are not equal.
    return m_removerType == other->m_removerType && m_linkType == other->m_linkType &&
           m_deviceID == other->m_deviceID && m_linkConfiguration && other->m_linkConfiguration &&
           m_linkConfiguration->equal(other->m_linkConfiguration.data());
}

// Copies the link settings into the existing configuration object instead of replacing it, so
// whoever shares that object sees the new values. Name and status stay as they are.
void RemoverConfiguration::copyFrom(RemoverConfiguration *other)
{
    if (!other) {
        return;
    }
    setRemoverType(other->removerType());
    setDeviceID(other->deviceID());
    setLinkType(other->linkType());
    setDescription(other->description());
    if (m_linkConfiguration && other->m_linkConfiguration) {
        m_linkConfiguration->copyFrom(other->m_linkConfiguration.data());
    }
}

void RemoverConfiguration::applyLinkSettings()
{
    if (m_linkConfiguration) {
        m_linkConfiguration->applyLinkSettings();
    }
}

QString RemoverConfiguration::linkGroupName()
{
    return QStringLiteral("Link");
}

QString RemoverConfiguration::metaGroupName()
{
    return QStringLiteral("Meta");
}

bool RemoverConfiguration::loadExtra(QSettings *)
{
    return true;
}

bool RemoverConfiguration::saveExtra(QSettings *)
{
    return true;
}

// The relay type and link type are not read here: the caller must have made the relay with a
// matching link configuration. On failure, whatever was read before stays set; a bad link section
// still leaves device ID, name and description.
bool RemoverConfiguration::load(QSettings *settings, QString group)
{
    if (!m_linkConfiguration) {
        return false;
    }
    // Every group entered here is left on every way out, so that the store
    // goes on reading the next entry where it expects to be.
    SettingsGroup entry(settings, group);
    {
        SettingsGroup meta(settings, metaGroupName());
        const QByteArray deviceID = settings->value(DeviceIdKey).toByteArray();
        if (deviceID.isEmpty()) {
            return false;
        }
        setDeviceID(deviceID);
        setName(settings->value(NameKey).toString());
        setDescription(settings->value(DescriptionKey).toString());
        // Called with the Meta group still entered, so a subclass reads its keys beside deviceId.
        if (!loadExtra(settings)) {
            return false;
        }
    }
    SettingsGroup link(settings, linkGroupName());
    return m_linkConfiguration->load(settings, QString());
}

// Mirrors load(). A false result can come after some keys were already set, so the caller must not
// take it to mean that nothing was written.
bool RemoverConfiguration::save(QSettings *settings, QString group)
{
    if (!m_linkConfiguration) {
        return false;
    }
    SettingsGroup entry(settings, group);
    {
        SettingsGroup meta(settings, metaGroupName());
        settings->setValue(DeviceIdKey, m_deviceID);
        settings->setValue(NameKey, StoredName);
        settings->setValue(DescriptionKey, m_description);
        if (!saveExtra(settings)) {
            return false;
        }
    }
    SettingsGroup link(settings, linkGroupName());
    return m_linkConfiguration->save(settings, QString());
}

// ---- lifecycle ----------------------------------------------------------------------------

bool RemoverConfiguration::start()
{
    if (!m_linkConfiguration) {
        emit errorOccurred(tr("远程配置参数不存在."));
        return false;
    }
    // Settings that cannot work (a UDP peer that is no address, a stored
    // port that is none) would give a relay that shows itself open while
    // everything it sends is lost, or a server on a port nobody knows.
    QString settingsError = m_linkConfiguration->storeError();
    if (settingsError.isEmpty()) {
        settingsError = m_linkConfiguration->settingsError();
    }
    if (!settingsError.isEmpty()) {
        emit errorOccurred(settingsError);
        return false;
    }
    // A link of ours whose connect request failed is still attached, and is used again here on the
    // next start.
    LinkInterface *link = m_linkConfiguration->link();
    if (link && link != m_link) {
        // A link this relay did not make (set on the configuration by
        // someone else): not ours to run.
        qCWarning(lcRelaysRemover) << "Relay of" << m_deviceID
                                   << "found a link it did not make; making its own";
        m_linkConfiguration->setLink(nullptr);
        link = nullptr;
    }
    if (!link) {
        if (m_link) {
            // Still going down from an earlier run: let it finish alone.
            discardLink();
        }
        link = LinkInterface::createConnectedLink(m_linkConfiguration);
        if (!link) {
            emit errorOccurred(tr("无法创建远程无法连接"));
            return false;
        }
        // Attached before the connection is requested, so that a link that comes up or fails at
        // once is still heard.
        attachLink(link);
        m_linkConfiguration->setLink(link);
    }
    // Set before connecting, and on each start, since a reused link may have been given an earlier
    // thread.
    link->setStreamThread(streamThread());
    if (link->isConnected() || link->requestConnect()) {
        return true;
    }
    emit errorOccurred(tr("连接到远程服务器失败"));
    return false;
}

// A connected link closes asynchronously: m_link is kept so that its disconnected signal is still
// heard, while the configuration lets go of it at once, so a start in the meantime makes a new
// link. Without a connected link the relay is closed before this returns.
bool RemoverConfiguration::stop()
{
    LinkInterface *link = m_link;
    if (link && link->isConnected()) {
        if (m_linkConfiguration && m_linkConfiguration->link() == link) {
            m_linkConfiguration->setLink(nullptr);
        }
        // Closed follows when the link reports disconnected.
        return link->requestDisconnect();
    }
    if (link) {
        // Still coming up (or failed to): it goes with the relay's stop, and
        // should it report connected after all, nothing listens.
        discardLink();
    }
    if (m_status != ClosedStatus) {
        setStatusRaw(ClosedStatus);
    }
    return true;
}

void RemoverConfiguration::onStatusChanged(Status status)
{
    switch (status) {
    case OpeningStatus:
        // start() has already emitted its error, and a listener may have answered by setting
        // ErrorStatus; that status then stands. Only a relay still opening or closing falls back
        // to closed.
        if (!start() && (m_status == OpeningStatus || m_status == ClosingStatus)) {
            setStatusRaw(ClosedStatus);
        }
        break;
    case ClosingStatus:
        stop();
        break;
    default:
        break;
    }
}

void RemoverConfiguration::remoteLinkErrorOccurred(QAbstractSocket::SocketError, QString errorString)
{
    emit errorOccurred(errorString);
}

void RemoverConfiguration::remoteChanged(LinkInterface *link)
{
    emit remoteLinkChanged(link);
}

// Slot form of onLinkConnected(): the link is taken from sender(), so a direct call, which has no
// sender, does nothing.
void RemoverConfiguration::remoteConnected()
{
    auto *link = qobject_cast<LinkInterface *>(sender());
    if (link && link == m_link) {
        onLinkConnected(link, m_linkSerial);
    }
}

void RemoverConfiguration::remoteDisconnected()
{
    auto *link = qobject_cast<LinkInterface *>(sender());
    if (link && link == m_link) {
        onLinkDisconnected(link, m_linkSerial);
    }
}

void RemoverConfiguration::attachLink(LinkInterface *link)
{
    m_link = link;
    m_linkSerial = link->serial();
    // Captured by value, because a call already queued can still arrive after the relay has
    // disconnected from the link. By then m_linkSerial is 0 or belongs to a newer link, and the
    // call is dropped; a pointer alone would not do, as a new link may get the old one's address.
    const quint64 serial = m_linkSerial;
    connect(link, &LinkInterface::errorOccurred, this,
            [this, serial](QAbstractSocket::SocketError error, QString text) {
                if (serial == m_linkSerial && m_link) {
                    remoteLinkErrorOccurred(error, text);
                }
            });
    connect(link, &LinkInterface::connected, this, [this, link, serial] { onLinkConnected(link, serial); });
    connect(link, &LinkInterface::disconnected, this,
            [this, link, serial] { onLinkDisconnected(link, serial); });
}

// Only lets go of the link; ending and deleting it is left to the caller, who must keep the
// pointer beforehand.
void RemoverConfiguration::detachLink()
{
    if (m_link) {
        disconnect(m_link, nullptr, this, nullptr);
    }
    m_link = nullptr;
    m_linkSerial = 0;
}

// Lets go of the link and ends it without waiting for its disconnected signal, which this relay
// will no longer hear. Does nothing when no link is attached.
void RemoverConfiguration::discardLink()
{
    LinkInterface *link = m_link;
    if (!link) {
        return;
    }
    detachLink();
    if (m_linkConfiguration && m_linkConfiguration->link() == link) {
        m_linkConfiguration->setLink(nullptr);
    }
    // Both go to the link's thread in this order: _disconnect abandons what
    // the link was doing, then the link is deleted.
    link->requestDisconnect();
    link->deleteLater();
}

void RemoverConfiguration::onLinkConnected(LinkInterface *link, quint64 serial)
{
    if (!m_link || serial != m_linkSerial) {
        return; // a link this relay has let go of
    }
    // Only an opening relay takes the connection. While Opened or Closing the signal is ignored
    // and the link stays attached, so that its disconnect is still handled.
    if (m_status != OpeningStatus) {
        if (m_status == ClosedStatus || m_status == ErrorStatus) {
            // Came up when nobody waits for it any more.
            qCInfo(lcRelaysRemover) << "Link of relay" << m_deviceID << "came up after the relay stopped";
            discardLink();
        }
        return;
    }
    remoteLinkConnected(link);
    emit linkConnected(link);
}

// remoteLinkDisconnected() runs while the link is still attached. linkDisconnected goes out last,
// when neither the relay nor its configuration holds the link, so a listener that starts the relay
// again gets a new one.
void RemoverConfiguration::onLinkDisconnected(LinkInterface *link, quint64 serial)
{
    if (!m_link || serial != m_linkSerial) {
        return;
    }
    remoteLinkDisconnected(link);
    // After a quick restart the configuration may already point to another link, which must not be
    // cleared.
    if (m_linkConfiguration && m_linkConfiguration->link() == link) {
        m_linkConfiguration->setLink(nullptr);
    }
    detachLink();
    link->deleteLater();
    emit linkDisconnected(link);
}
