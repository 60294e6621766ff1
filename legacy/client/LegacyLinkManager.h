/*
 * Declares a list of devices and a manager that offers this list, the connection state and a set
 * of requests to QML. Requests come in through invokable methods and leave as signals, which other
 * objects must connect to for them to have an effect. News about the connection comes back through
 * the public slots. The device pointers are shared and not owned, while the device manager is part
 * of the link manager.
 */
#pragma once

#include "LegacyLinkDevice.h"
#include "LegacyLinkGlobal.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace legacy {

class VELKLinkDeviceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QStringList deviceNames READ deviceNames NOTIFY deviceNamesChanged)
public:
    explicit VELKLinkDeviceManager(QObject *parent = nullptr);

    QVariantList devices() const;
    QStringList deviceNames() const;
    // Returns a copy of the list with the same pointers: a later setDevices() leaves the copy as
    // it was, but its devices may be gone by then.
    QList<VELKLinkDevice *> deviceList() const { return _devices; }
    void setDevices(const QList<VELKLinkDevice *> &devices);
    Q_INVOKABLE QString getCidByRemark(const QString &remark) const;

signals:
    void devicesChanged();
    void deviceNamesChanged();

private:
    // Not owned: a listed device must stay alive until setDevices() has replaced the list.
    QList<VELKLinkDevice *> _devices;
};

// The first-generation link manager. The QML singleton "LinkManager" is
// null: nothing constructs one.
class VELKLinkManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QStringList devicesNames READ devicesNames NOTIFY devicesNamesChanged)
    Q_PROPERTY(QObject *linkGlobal READ linkGlobal CONSTANT)
    Q_PROPERTY(QObject *linkVideoManager READ linkVideoManager CONSTANT)
    Q_PROPERTY(QObject *linkUserManager READ linkUserManager CONSTANT)
    Q_PROPERTY(legacy::VELKLinkDeviceManager *linkDeviceManager READ linkDeviceManager CONSTANT)
    Q_PROPERTY(bool connectedToServer READ connectedToServer NOTIFY connectedToServerFlagChanged)
public:
    // A remark of more than this many bytes is refused.
    static constexpr int RemarkMaximumBytes = 24;

    explicit VELKLinkManager(QObject *parent = nullptr);

    QVariantList devices() const { return _deviceManager.devices(); }
    QStringList devicesNames() const { return _deviceManager.deviceNames(); }
    // This and the next two properties are null and CONSTANT, so QML must test them before it uses
    // a member.
    QObject *linkGlobal() const { return nullptr; }
    QObject *linkVideoManager() const { return nullptr; }
    QObject *linkUserManager() const { return nullptr; }
    // Points at a member, so the caller must not delete it or keep it longer than this manager.
    VELKLinkDeviceManager *linkDeviceManager() { return &_deviceManager; }
    bool connectedToServer() const { return _connected; }

    Q_INVOKABLE void updateDevicesRequest();
    // Refuses (logged) a remark over 24 bytes in UTF-8; else asks the cloud.
    Q_INVOKABLE bool renameDevice(const QString &cid, const QString &name);
    Q_INVOKABLE QString getCIDByIndex(int index) const;
    Q_INVOKABLE QString getDeviceNameByCid(const QString &cid) const;
    Q_INVOKABLE bool getDeviceStatusByCid(const QString &cid) const;
    // The enumeration is written with its namespace because moc records parameter types as they
    // are spelled, and the type is looked up by that name.
    Q_INVOKABLE void changeVideoQuality(QString cid, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    Q_INVOKABLE void videoStatusChangedInVideoPannel(QString cid,
                                                     legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    Q_INVOKABLE void sendTcpMessage(ushort mid, QStringList paraList);
    Q_INVOKABLE void sendTcpMessage(ushort mid);

signals:
    void devicesChanged();
    void stopClient();
    void tcpSendMessageRequest(ushort mid);
    void renameDeviceRequest(QString cid, QString name);
    void devicesNamesChanged();
    void changeVideoQualityRequest(QString cid, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    void changeVideoStatus4WinAndProfile(QString cid, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    // Overloaded, so a connect() by member pointer must choose the signature, for example with
    // qOverload.
    void needToSendTcpMessage(ushort mid, QStringList paraList);
    void needToSendTcpMessage(ushort mid);
    void logOut();
    void connectedToServerFlagChanged();
    void userLoginSucceed();

public slots:
    void stopLink();
    void accountRepeatLogin();
    void succeedConnectServer(bool flag);
    void succeedReconnectServer();
    void restartTcpClient();
    void updateDevices();
    void changeOnlineState(bool online);

private:
    // Held by value: it lives as long as the manager and needs no parent.
    VELKLinkDeviceManager _deviceManager;
    bool _connected = false;
};

} // namespace legacy
