/*
 * Pairs a plain struct of device values with a QObject that holds one copy of it and offers the
 * values to QML as observable properties. The struct can be filled, copied and thrown away before
 * an object exists, while the object has identity and is passed by pointer. Getters return copies
 * of what the setters last stored.
 */
#pragma once

#include <QObject>
#include <QString>

namespace legacy {

// A device as the first-generation link described it.
struct VELKLinkDeviceInformation
{
    QString brand;
    QString type;
    QString remark;
    QString cid;
    // Without the initialiser this would be indeterminate in a default-made struct; the strings
    // start out null by themselves.
    bool status = false;
};

// One device of the first-generation link (QML type "LinkDevice" of
// "PX.Controls"; no document makes one). Every setter announces its value,
// also an unchanged one.
class VELKLinkDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceBrand READ deviceBrand WRITE setDeviceBrand NOTIFY deviceBrandChanged)
    Q_PROPERTY(QString deviceType READ deviceType WRITE setDeviceType NOTIFY deviceTypeChanged)
    Q_PROPERTY(QString deviceRemark READ deviceRemark WRITE setDeviceRemark NOTIFY deviceRemarkChanged)
    Q_PROPERTY(QString deviceCID READ deviceCID WRITE setDeviceCID NOTIFY deviceCIDChanged)
    Q_PROPERTY(bool deviceStatus READ deviceStatus WRITE setDeviceStatus NOTIFY deviceStatusChanged)
public:
    explicit VELKLinkDevice(QObject *parent = nullptr);
    explicit VELKLinkDevice(const VELKLinkDeviceInformation &information, QObject *parent = nullptr);

    QString deviceBrand() const { return _information.brand; }
    QString deviceType() const { return _information.type; }
    QString deviceRemark() const { return _information.remark; }
    QString deviceCID() const { return _information.cid; }
    bool deviceStatus() const { return _information.status; }

    void setDeviceBrand(const QString &brand);
    void setDeviceType(const QString &type);
    void setDeviceRemark(const QString &remark);
    void setDeviceCID(const QString &cid);
    void setDeviceStatus(bool status);

signals:
    void deviceBrandChanged();
    void deviceTypeChanged();
    // Unlike the other four change signals, this one carries the new value, so a slot need not
    // read the property.
    void deviceRemarkChanged(QString description);
    void deviceCIDChanged();
    void deviceStatusChanged();

private:
    // Written through the setters, so that no change goes unannounced.
    VELKLinkDeviceInformation _information;
};

} // namespace legacy
