/*
 * Holds the settings of a GB28181 link, stores and reloads them, and keeps two of them, the online
 * state and the device name, in step with a cloud device looked up by its device ID. Edits go
 * through setters that compare, store under the lock and then emit, while the link's thread reads
 * a consistent copy through snapshot(). Both constructors, load(), a changed device ID and a
 * changed device list lead to bindDevice(), which moves the signal connections to the device now
 * found. The network interface is saved by hardware address, and its two names are looked up from
 * the interfaces present on the machine.
 */
#include "GB28181LinkConfiguration.h"

#include "GB28181Link.h"
#include "RelayCloud.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include <QNetworkInterface>
#include <QSettings>

namespace {

// These strings are the stored format: renaming one makes values saved earlier unreadable.
// PasswordKey doubles as the name under which secret() and setSecret() know the password.
const QString HostKey = QStringLiteral("host");
const QString PortKey = QStringLiteral("port");
const QString UsernameKey = QStringLiteral("username");
const QString PasswordKey = QStringLiteral("password");
const QString ServerIdKey = QStringLiteral("serviceID");
const QString DeviceNameKey = QStringLiteral("deviceName");
const QString DeviceIdKey = QStringLiteral("deviceID");
const QString ChannelIdKey = QStringLiteral("channelID");
const QString InterfaceKey = QStringLiteral("networkInterface");

// The machine's interfaces in the order the relay forms list them (the
// application's interface list is QNetworkInterface::allInterfaces()).
QNetworkInterface interfaceWith(const std::function<bool(const QNetworkInterface &)> &match)
{
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (match(interface))
            return interface;
    }
    // A default-made interface reports isValid() as false, which is how callers recognise that
    // nothing matched.
    return {};
}

} // namespace

GB28181LinkConfiguration::GB28181LinkConfiguration()
{
    setType(TypeGB28181);
    setUpBinding();
}

GB28181LinkConfiguration::GB28181LinkConfiguration(const GB28181LinkConfiguration &other)
    : LinkConfiguration(other), m_remotePort(other.m_remotePort), m_remoteHost(other.m_remoteHost),
      m_username(other.m_username), m_password(other.m_password), m_serverID(other.m_serverID),
      m_deviceName(other.m_deviceName), m_deviceID(other.m_deviceID), m_channelID(other.m_channelID)
{
    // The new object's address is still empty here, so a non-empty one passes the setter's
    // equality check and is looked up. Were it set in the initialiser list, the setter would
    // return early and the interface names would stay empty.
    setNetworkHardwareAddress(other.m_networkHardwareAddress);
    setType(TypeGB28181);
    // Signal connections and the bound device are not copied, so the copy makes its own. This
    // needs m_deviceID, which the initialiser list has already set.
    setUpBinding();
}

GB28181LinkConfiguration::~GB28181LinkConfiguration() = default;

GB28181LinkConfiguration::Snapshot GB28181LinkConfiguration::snapshot() const
{
    QReadLocker locker(&m_lock);
    // The values are matched to the Snapshot fields by position: a field added or moved there must
    // be added or moved here too.
    return {m_remoteHost, m_remotePort,          m_username, m_password, m_serverID, m_deviceName, m_online,
            m_channelID,  m_networkInterfaceName};
}

// ---- the relayed device ----

VELKLinkTerminal *GB28181LinkConfiguration::boundDevice() const
{
    // The QPointer turns null by itself when the terminal is deleted, so callers must check the
    // result.
    return m_device;
}

void GB28181LinkConfiguration::setUpBinding()
{
    // There may be no user model, in which case list changes are not followed and only the lookup
    // below runs.
    if (VELKLinkUser *user = RelayCloud::userModel()) {
        connect(user, &VELKLinkUser::observableDeviceChanged, this,
                &GB28181LinkConfiguration::onDevicesChanged);
    }
    bindDevice();
}

void GB28181LinkConfiguration::bindDevice()
{
    // Looks the device up afresh on each call, so the same function serves for a new ID, a new
    // list and a device that has gone.
    VELKLinkTerminal *found = RelayCloud::terminal(m_deviceID);
    if (m_device && m_device != found) {
        disconnect(m_device, &VELKLinkTerminal::onlineStatusChanged, this,
                   &GB28181LinkConfiguration::onOnlineChanged);
        disconnect(m_device, &VELKLinkTerminal::remarkChanged, this,
                   &GB28181LinkConfiguration::onDeviceNameChanged);
    }
    // Must be worked out before m_device is overwritten, since afterwards the two would be equal.
    const bool rebound = found && found != m_device;
    m_device = found;
    if (!found) {
        // With no device found the link counts as offline, but the last device name is kept.
        setOnline(false);
        return;
    }
    // Connects only to a newly found device. If the list changes three times and the same device
    // is found, a connection on each pass would run the slots three times per signal.
    if (rebound) {
        connect(found, &VELKLinkTerminal::onlineStatusChanged, this,
                &GB28181LinkConfiguration::onOnlineChanged);
        connect(found, &VELKLinkTerminal::remarkChanged, this,
                &GB28181LinkConfiguration::onDeviceNameChanged);
    }
    // Runs for an unchanged device as well, so each list change also refreshes the state and the
    // name.
    setOnline(found->onlineStatus());
    setDeviceName(found->remark());
}

void GB28181LinkConfiguration::onDevicesChanged()
{
    bindDevice();
}

void GB28181LinkConfiguration::onDeviceIDChanged(QByteArray deviceID)
{
    if (!deviceID.isEmpty())
        bindDevice();
}

void GB28181LinkConfiguration::onOnlineChanged()
{
    // sender() is null when the slot is called directly rather than by a signal, and then nothing
    // changes.
    if (auto *device = qobject_cast<VELKLinkTerminal *>(sender()))
        setOnline(device->onlineStatus());
}

void GB28181LinkConfiguration::onDeviceNameChanged()
{
    if (auto *device = qobject_cast<VELKLinkTerminal *>(sender()))
        setDeviceName(device->remark());
}

// ---- the network interface ----

void GB28181LinkConfiguration::setNetworkHardwareAddress(const QString &hardwareAddress)
{
    if (hardwareAddress == m_networkHardwareAddress)
        return;
    // Stored before the lookup, so the chosen address survives save() even while that interface is
    // absent.
    locked([&] { m_networkHardwareAddress = hardwareAddress; });
    const QNetworkInterface interface =
        interfaceWith([&](const QNetworkInterface &i) { return i.hardwareAddress() == hardwareAddress; });
    if (!interface.isValid())
        return;
    locked([&] { m_networkInterfaceName = interface.name(); });
    if (interface.humanReadableName() != m_networkHumanReadableName) {
        locked([&] { m_networkHumanReadableName = interface.humanReadableName(); });
        emit networkHumanReadableNameChanged(m_networkHumanReadableName);
    }
}

void GB28181LinkConfiguration::setNetworkHumanReadableName(QString networkInterfaceName)
{
    if (networkInterfaceName == m_networkHumanReadableName)
        return;
    const QNetworkInterface interface = interfaceWith(
        [&](const QNetworkInterface &i) { return i.humanReadableName() == networkInterfaceName; });
    // Unlike the setter by hardware address, this one stores nothing until a match is found,
    // because the address itself comes from the interface.
    if (!interface.isValid())
        return;
    locked([&] {
        m_networkHardwareAddress = interface.hardwareAddress();
        m_networkHumanReadableName = interface.humanReadableName();
        m_networkInterfaceName = interface.name();
    });
    emit networkHumanReadableNameChanged(m_networkHumanReadableName);
}

// ---- store ----

bool GB28181LinkConfiguration::load(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    if (!requireKeys(settings, {HostKey, PortKey})) {
        // Each return path must close the group, or the caller's later reads would land inside it.
        settings->endGroup();
        return false;
    }
    bool portRead = false;
    const quint16 port = loadPort(settings, PortKey, &portRead);
    // No change signals: the configuration is being read, not edited. The
    // device is bound at once (the user's device list may be there already)
    // and again at every change of that list.
    locked([&] {
        m_remoteHost = settings->value(HostKey).toString();
        m_remotePort = port;
        m_username = settings->value(UsernameKey).toByteArray();
        m_password = settings->value(PasswordKey).toByteArray();
        m_serverID = settings->value(ServerIdKey).toByteArray();
        // save() writes this as text; toByteArray() turns text into UTF-8, so fromUtf8() restores
        // it and also accepts a value stored as bytes.
        m_deviceName = QString::fromUtf8(settings->value(DeviceNameKey).toByteArray());
        m_deviceID = settings->value(DeviceIdKey).toByteArray();
        m_channelID = settings->value(ChannelIdKey).toByteArray();
    });
    const QString hardwareAddress = settings->value(InterfaceKey).toString();
    settings->endGroup();
    // Called outside locked(): the setter takes the same non-recursive lock and would deadlock
    // inside it.
    setNetworkHardwareAddress(hardwareAddress);
    // Needs the device ID just read. If the device is found, its remark replaces the stored name.
    bindDevice();
    // An unreadable port gives false, though the other fields have been taken over by then.
    return portRead;
}

bool GB28181LinkConfiguration::save(QSettings *settings, QString group)
{
    settings->beginGroup(group);
    settings->setValue(HostKey, m_remoteHost);
    settings->setValue(PortKey, int(m_remotePort));
    settings->setValue(UsernameKey, m_username);
    settings->setValue(PasswordKey, m_password);
    settings->setValue(ServerIdKey, m_serverID);
    settings->setValue(DeviceNameKey, m_deviceName);
    settings->setValue(DeviceIdKey, m_deviceID);
    settings->setValue(ChannelIdKey, m_channelID);
    settings->setValue(InterfaceKey, m_networkHardwareAddress);
    settings->endGroup();
    return true;
}

void GB28181LinkConfiguration::copyFrom(LinkConfiguration *other)
{
    // The base part is copied even when other is of another link type; the fields below are then
    // left alone.
    LinkConfiguration::copyFrom(other);
    auto *gb = qobject_cast<GB28181LinkConfiguration *>(other);
    if (!gb)
        return;
    setRemoteHost(gb->remoteHost());
    setRemotePort(gb->remotePort());
    setUsername(gb->username());
    setPassword(gb->password());
    setServerID(gb->serverID());
    setDeviceName(gb->deviceName());
    // Comes after the name: a changed ID that finds a device overwrites the copied name with that
    // device's remark.
    setDeviceID(gb->deviceID());
    setChannelID(gb->channelID());
    setNetworkHardwareAddress(gb->networkHardwareAddress());
}

void GB28181LinkConfiguration::applyLinkSettings()
{
    // The running link takes no edit while it runs (its reconnect() does nothing).
    reconnectLink();
}

bool GB28181LinkConfiguration::equal(LinkConfiguration *other)
{
    auto *gb = qobject_cast<GB28181LinkConfiguration *>(other);
    // A null or differently typed other fails the cast and compares as unequal.
    return gb && sameHost(gb->m_remoteHost, m_remoteHost) && gb->m_remotePort == m_remotePort &&
           gb->m_username == m_username && gb->m_serverID == m_serverID && gb->m_channelID == m_channelID &&
           gb->m_deviceID == m_deviceID;
}

ConfigurationHook *GB28181LinkConfiguration::hook()
{
    return GB28181ConfigurationHook::instance();
}

QStringList GB28181LinkConfiguration::secretNames() const
{
    return {PasswordKey};
}

QByteArray GB28181LinkConfiguration::secret(const QString &name) const
{
    return name == PasswordKey ? m_password : QByteArray();
}

void GB28181LinkConfiguration::setSecret(const QString &name, const QByteArray &value)
{
    if (name == PasswordKey)
        setPassword(value);
}

// ---- setters ----

void GB28181LinkConfiguration::setUsername(QByteArray username)
{
    // As in the setters below, the signal goes out after assign() has released the lock, so a slot
    // may call snapshot() without blocking. Setting the same value twice emits once.
    if (assign(m_username, username))
        emit usernameChanged(username);
}

void GB28181LinkConfiguration::setPassword(QByteArray password)
{
    if (assign(m_password, password))
        emit passwordChanged(password);
}

void GB28181LinkConfiguration::setServerID(QByteArray serverID)
{
    if (assign(m_serverID, serverID))
        emit serverIDChanged(serverID);
}

void GB28181LinkConfiguration::setRemotePort(quint16 remotePort)
{
    if (assign(m_remotePort, remotePort))
        emit remotePortChanged(remotePort);
}

void GB28181LinkConfiguration::setRemoteHost(QString remoteHost)
{
    if (assign(m_remoteHost, remoteHost))
        emit remoteHostChanged(remoteHost);
}

void GB28181LinkConfiguration::setDeviceName(QString deviceName)
{
    if (assign(m_deviceName, deviceName))
        emit deviceNameChanged(deviceName);
}

void GB28181LinkConfiguration::setOnline(bool online)
{
    if (assign(m_online, online))
        emit onlineChanged(online);
}

void GB28181LinkConfiguration::setChannelID(QByteArray channelID)
{
    if (assign(m_channelID, channelID))
        emit channelIDChanged(channelID);
}

void GB28181LinkConfiguration::setDeviceID(QByteArray deviceID)
{
    if (!assign(m_deviceID, deviceID))
        return;
    // Binding comes before the signal, so listeners to deviceIDChanged already see the new
    // device's online state and name. An empty ID goes through the lookup too.
    bindDevice();
    emit deviceIDChanged(deviceID);
}
