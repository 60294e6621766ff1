/*
 * Keeps a device's values behind setters that write the field first and emit the change signal
 * after, so a slot that reads the property back gets the new value. The filling constructor takes
 * the same path instead of copying the struct whole.
 */
#include "LegacyLinkDevice.h"

namespace legacy {

VELKLinkDevice::VELKLinkDevice(QObject *parent) : QObject(parent) {}

VELKLinkDevice::VELKLinkDevice(const VELKLinkDeviceInformation &information, QObject *parent)
    : QObject(parent)
{
    // Nothing can be connected to this object yet, so the signals of these five calls reach no
    // slot.
    setDeviceBrand(information.brand);
    setDeviceType(information.type);
    setDeviceRemark(information.remark);
    setDeviceCID(information.cid);
    setDeviceStatus(information.status);
}

void VELKLinkDevice::setDeviceBrand(const QString &brand)
{
    _information.brand = brand;
    emit deviceBrandChanged();
}

void VELKLinkDevice::setDeviceType(const QString &type)
{
    _information.type = type;
    emit deviceTypeChanged();
}

void VELKLinkDevice::setDeviceRemark(const QString &remark)
{
    _information.remark = remark;
    emit deviceRemarkChanged(remark);
}

void VELKLinkDevice::setDeviceCID(const QString &cid)
{
    _information.cid = cid;
    emit deviceCIDChanged();
}

void VELKLinkDevice::setDeviceStatus(bool status)
{
    _information.status = status;
    emit deviceStatusChanged();
}

} // namespace legacy
