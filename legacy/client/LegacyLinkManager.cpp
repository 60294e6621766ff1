/*
 * Keeps the device list and the connection flag for the user interface and turns requests into
 * signals; nothing here sends to the network itself. The link manager contains a device manager,
 * which holds the list and whose change signals it passes on as its own. Lookups scan the list
 * from its start and return the first match or a fixed fallback. The slots that report the
 * connection state end in succeedConnectServer(), which stores the flag before announcing it.
 */
#include "LegacyLinkManager.h"

#include <QLoggingCategory>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcManager, "Link.Manager")
}

VELKLinkDeviceManager::VELKLinkDeviceManager(QObject *parent) : QObject(parent) {}

QVariantList VELKLinkDeviceManager::devices() const
{
    QVariantList list;
    for (VELKLinkDevice *device : _devices) {
        // Wraps the pointer, not a copy, so QML works on the listed object itself.
        list << QVariant::fromValue(device);
    }
    return list;
}

QStringList VELKLinkDeviceManager::deviceNames() const
{
    QStringList names;
    for (VELKLinkDevice *device : _devices) {
        names << device->deviceRemark();
    }
    return names;
}

void VELKLinkDeviceManager::setDevices(const QList<VELKLinkDevice *> &devices)
{
    // Stored before both signals, so that slots read the new list. The former devices are neither
    // deleted nor reparented here; that stays with whoever made them.
    _devices = devices;
    emit devicesChanged();
    emit deviceNamesChanged();
}

QString VELKLinkDeviceManager::getCidByRemark(const QString &remark) const
{
    for (VELKLinkDevice *device : _devices) {
        // Remarks need not be unique: with two equal ones the earlier device wins.
        if (device->deviceRemark() == remark) {
            return device->deviceCID();
        }
    }
    return QString();
}

VELKLinkManager::VELKLinkManager(QObject *parent) : QObject(parent)
{
    connect(&_deviceManager, &VELKLinkDeviceManager::devicesChanged, this, &VELKLinkManager::devicesChanged);
    connect(&_deviceManager, &VELKLinkDeviceManager::deviceNamesChanged, this,
            &VELKLinkManager::devicesNamesChanged);
}

void VELKLinkManager::updateDevicesRequest()
{
    updateDevices();
}

bool VELKLinkManager::renameDevice(const QString &cid, const QString &name)
{
    // Counts UTF-8 bytes, not characters: eight Chinese characters of three bytes make 24 and
    // pass, nine make 27 and are refused.
    if (name.toUtf8().size() > RemarkMaximumBytes) {
        qCWarning(lcManager).noquote() << QStringLiteral("修改终端描述失败，描述太长（超过24字节）");
        return false;
    }
    emit renameDeviceRequest(cid, name);
    // True means that the request was emitted, not that the device has its new name.
    return true;
}

QString VELKLinkManager::getCIDByIndex(int index) const
{
    const QList<VELKLinkDevice *> devices = _deviceManager.deviceList();
    // Tested before the range check, which would otherwise turn -1 into an empty string. With
    // three devices, 0 to 2 are valid and 3 gives the empty string.
    if (index == -1) {
        return QStringLiteral("Have no device");
    }
    if (index < 0 || index >= devices.size()) {
        return QString();
    }
    return devices.at(index)->deviceCID();
}

QString VELKLinkManager::getDeviceNameByCid(const QString &cid) const
{
    for (VELKLinkDevice *device : _deviceManager.deviceList()) {
        if (device->deviceCID() == cid) {
            return device->deviceRemark();
        }
    }
    return QStringLiteral("ERROR");
}

bool VELKLinkManager::getDeviceStatusByCid(const QString &cid) const
{
    for (VELKLinkDevice *device : _deviceManager.deviceList()) {
        if (device->deviceCID() == cid) {
            return device->deviceStatus();
        }
    }
    // An unknown cid looks the same as a device whose status is false.
    return false;
}

void VELKLinkManager::changeVideoQuality(QString cid, VELKLinkGlobal::LinkEnumVideoQuality quality)
{
    emit changeVideoQualityRequest(cid, quality);
}

void VELKLinkManager::videoStatusChangedInVideoPannel(QString cid,
                                                      VELKLinkGlobal::LinkEnumVideoQuality quality)
{
    emit changeVideoStatus4WinAndProfile(cid, quality);
}

void VELKLinkManager::sendTcpMessage(ushort mid, QStringList paraList)
{
    emit needToSendTcpMessage(mid, paraList);
}

void VELKLinkManager::sendTcpMessage(ushort mid)
{
    emit needToSendTcpMessage(mid);
}

void VELKLinkManager::stopLink()
{
    emit stopClient();
}

void VELKLinkManager::accountRepeatLogin()
{
    qCWarning(lcManager) << "The account signed in elsewhere";
    emit logOut();
}

void VELKLinkManager::succeedConnectServer(bool flag)
{
    _connected = flag;
    emit connectedToServerFlagChanged();
}

void VELKLinkManager::succeedReconnectServer()
{
    succeedConnectServer(true);
}

void VELKLinkManager::restartTcpClient()
{
    succeedConnectServer(false);
}

void VELKLinkManager::updateDevices()
{
    // Announces the list again without changing it, so that bindings read it anew.
    emit devicesChanged();
    emit devicesNamesChanged();
}

void VELKLinkManager::changeOnlineState(bool online)
{
    succeedConnectServer(online);
}

} // namespace legacy
