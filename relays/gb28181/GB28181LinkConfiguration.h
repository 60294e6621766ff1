#pragma once
// The GB28181 link's settings (link type TypeGB28181): the platform to
// register with, the device's SIP identities, the catalogue entry of the
// camera channel, and the local network interface to speak from.
//
// Relay-store keys, in the order written: "host" (text, required), "port"
// (int, required), "username", "password", "serviceID" (bytes),
// "deviceName" (text), "deviceID", "channelID" (bytes), "networkInterface"
// (text: the interface's hardware address). The password is the
// configuration's one secret: the relay store keeps it in the desktop's
// secret store where one answers.
//
// The configuration follows the relayed cloud device (deviceID) in the
// signed-in user's model: its online state and its remark (the catalogue
// name) are taken over whenever they change and whenever the user's device
// list changes.
//
// Threads: written in the GUI thread only; the link reads what it needs
// from its own thread through snapshot(), taken under a lock as one piece.
#include "LinkConfiguration.h"

#include <QByteArray>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>

class VELKLinkTerminal;

class GB28181LinkConfiguration : public LinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(QByteArray channelID READ channelID WRITE setChannelID NOTIFY channelIDChanged)
    Q_PROPERTY(QByteArray deviceID READ deviceID WRITE setDeviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(QByteArray username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QByteArray password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QByteArray serverID READ serverID WRITE setServerID NOTIFY serverIDChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost NOTIFY remoteHostChanged)
    Q_PROPERTY(quint16 remotePort READ remotePort WRITE setRemotePort NOTIFY remotePortChanged)
    Q_PROPERTY(QString networkInterfaceName READ networkHumanReadableName WRITE setNetworkHumanReadableName
                   NOTIFY networkHumanReadableNameChanged)
    Q_PROPERTY(bool online READ online WRITE setOnline NOTIFY onlineChanged)
public:
    // What the link reads when it connects and when it answers a query.
    struct Snapshot
    {
        QString remoteHost;
        quint16 remotePort = 0;
        QByteArray username;
        QByteArray password;
        QByteArray serverID;
        QString deviceName;
        bool online = false;
        QByteArray channelID;
        QString networkInterfaceName; // the system name; empty: none chosen
    };

    GB28181LinkConfiguration();
    // Copies the platform, identities and catalogue settings; the interface
    // is looked up again by other's hardware address; online starts false
    // until the device is bound.
    GB28181LinkConfiguration(const GB28181LinkConfiguration &other);
    ~GB28181LinkConfiguration() override;

    quint16 remotePort() const { return m_remotePort; }
    QString remoteHost() const { return m_remoteHost; }
    QByteArray username() const { return m_username; }
    QByteArray password() const { return m_password; }
    QByteArray serverID() const { return m_serverID; }
    QString deviceName() const { return m_deviceName; }
    bool online() const { return m_online; }
    QByteArray deviceID() const { return m_deviceID; }
    QByteArray channelID() const { return m_channelID; }
    QString networkHardwareAddress() const { return m_networkHardwareAddress; }
    QString networkInterfaceName() const { return m_networkInterfaceName; }
    QString networkHumanReadableName() const { return m_networkHumanReadableName; }
    // The cloud device found for deviceID, null when none.
    VELKLinkTerminal *boundDevice() const;

    // Any thread.
    Snapshot snapshot() const;

    // Takes the interface whose hardware address is that text: its system
    // and human-readable names; an interface that is not present leaves them.
    void setNetworkHardwareAddress(const QString &hardwareAddress);

    bool load(QSettings *settings, QString group) override;
    bool save(QSettings *settings, QString group) override;
    void copyFrom(LinkConfiguration *other) override;
    void applyLinkSettings() override;
    // Same platform address (tolerant, sameHost), port, user name, server
    // id, channel id and device id; password, name and interface are not
    // compared.
    bool equal(LinkConfiguration *other) override;
    ConfigurationHook *hook() override;
    QStringList secretNames() const override;
    QByteArray secret(const QString &name) const override;
    void setSecret(const QString &name, const QByteArray &value) override;

signals:
    void remotePortChanged(quint16 remotePort);
    void remoteHostChanged(QString remoteHost);
    void usernameChanged(QByteArray username);
    void passwordChanged(QByteArray password);
    void serverIDChanged(QByteArray serverID);
    void deviceNameChanged(QString deviceName);
    void onlineChanged(bool online);
    void deviceIDChanged(QByteArray deviceID);
    void networkHumanReadableNameChanged(QString networkInterfaceName);
    void channelIDChanged(QByteArray channelID);

public slots:
    void setUsername(QByteArray username);
    void setPassword(QByteArray password);
    void setServerID(QByteArray serverID);
    void setRemotePort(quint16 remotePort);
    void setRemoteHost(QString remoteHost);
    void setDeviceName(QString deviceName);
    void setOnline(bool online);
    void setDeviceID(QByteArray deviceID);
    // Takes the interface of that human-readable name (its hardware address
    // and system name); a name no interface has changes nothing.
    void setNetworkHumanReadableName(QString networkInterfaceName);
    void setChannelID(QByteArray channelID);
    void onDeviceIDChanged(QByteArray deviceID);
    void onOnlineChanged();
    void onDevicesChanged();
    void onDeviceNameChanged();

private:
    void setUpBinding();
    void bindDevice();
    // Runs a change of the fields under the snapshot lock.
    template<typename F> void locked(F f)
    {
        QWriteLocker locker(&m_lock);
        f();
    }
    // Stores a changed value under the lock; false when it is the same.
    template<typename T> bool assign(T &member, const T &value)
    {
        if (member == value)
            return false;
        locked([&] { member = value; });
        return true;
    }

    quint16 m_remotePort = 0;
    QString m_remoteHost;
    QByteArray m_username;
    QByteArray m_password;
    QByteArray m_serverID;
    QString m_deviceName;
    bool m_online = false;
    QByteArray m_deviceID;
    QPointer<VELKLinkTerminal> m_device;
    QString m_networkHardwareAddress;
    QString m_networkInterfaceName;
    QString m_networkHumanReadableName;
    QByteArray m_channelID;
    mutable QReadWriteLock m_lock;
};
