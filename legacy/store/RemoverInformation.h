/*
 * Holds the settings and the live state of one relay row for QML bindings and for Remover.
 * Settings such as ip, port and channel are written from outside; the device name, online state
 * and camera qualities have no setter, since they are copied from the objects found through cid
 * and channel. Changes reach bound documents through the notify signals. Device and camera are
 * watched, not owned.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"

class VELKLinkUser;

// One relay row of the earlier relay store (QML type "PXRemoverInfo" of
// "PX.Controls"). It follows its device's name and online state and its
// camera's qualities; only documents that no window loads make one.
class RemoverInformation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(RemoverType type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(uint id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString protocol READ protocol WRITE setProtocol NOTIFY protocolChanged)
    Q_PROPERTY(QString ip READ ip WRITE setIp NOTIFY ipChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(QString cid READ cid WRITE setCid NOTIFY cidChanged)
    Q_PROPERTY(bool enable READ enable WRITE setEnable NOTIFY enableChanged)
    Q_PROPERTY(uchar channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(bool deviceIsOnline READ deviceIsOnline NOTIFY deviceIsOnlineChanged)
    Q_PROPERTY(bool transmitFlag READ transmitFlag WRITE setTransmitFlag NOTIFY transmitFlagChanged)
    Q_PROPERTY(QString videoStatus READ videoStatus WRITE setVideoStatus NOTIFY videoStatusChanged)
    Q_PROPERTY(
        QList<int> supportedVideoQuality READ supportedVideoQuality NOTIFY supportedVideoQualityChanged)
    Q_PROPERTY(QStringList supportedVideoQualityNames READ supportedVideoQualityNames NOTIFY
                   supportedVideoQualityChanged)
    Q_PROPERTY(bool cameraConnected READ cameraConnected NOTIFY cameraConnectedChanged)
    Q_PROPERTY(int videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
public:
    // The row only stores this value; none of its own steps depends on it.
    enum RemoverType
    {
        DataTransmitType,
        VideoTransmitType
    };
    Q_ENUM(RemoverType)

    // Device look-ups go through `user` (the signed-in user model); without
    // one the row never finds its device.
    explicit RemoverInformation(QObject *parent = nullptr);
    // A null user given here is kept, and the look-ups then go on failing; the other constructor
    // instead takes the user model from VELKCloud at the first look-up.
    RemoverInformation(VELKLinkUser *user, QObject *parent = nullptr);

    RemoverType type() const { return _type; }
    uint id() const { return _id; }
    QString protocol() const { return _protocol; }
    // While this is empty, Remover matches no incoming datagram to the row.
    QString ip() const { return _ip; }
    // Kept as text: Remover compares it with the sender's port in plain decimal, so "014550" does
    // not match port 14550. For sending it is converted to a number, and text that is no valid
    // port becomes 0.
    QString port() const { return _port; }
    QString note() const { return _note; }
    QString cid() const { return _cid; }
    bool enable() const { return _enable; }
    uchar channel() const { return _channel; }
    // Empty until a device is found, and "Destroyed!" once the followed device object is gone.
    QString deviceName() const { return _deviceName; }
    bool deviceIsOnline() const { return _deviceIsOnline; }
    bool transmitFlag() const { return _transmitFlag; }
    QString videoStatus() const { return _videoStatus; }
    QList<int> supportedVideoQuality() const { return _supportedVideoQuality; }
    QStringList supportedVideoQualityNames() const;
    // True means that a camera object exists for the channel; it says nothing about the device
    // being online or video running.
    bool cameraConnected() const { return _camera != nullptr; }
    int videoQuality() const { return _videoQuality; }

    void setType(RemoverType type);
    void setId(uint id);
    void setProtocol(const QString &protocol);
    void setIp(const QString &ip);
    void setPort(const QString &port);
    void setNote(const QString &note);
    // Looks the device up; when it is not there yet, again every second.
    void setCid(const QString &cid);
    void setEnable(bool enable);
    void setChannel(uchar channel);
    void setTransmitFlag(bool flag);
    void setVideoStatus(const QString &status);
    void setVideoQuality(int quality);

    // The interval of the repeated device look-up (1000 ms).
    int lookupInterval() const { return _lookup.interval(); }
    // A look-up timer that is already running restarts with the new interval.
    void setLookupInterval(int ms) { _lookup.setInterval(ms); }

signals:
    void typeChanged();
    void idChanged();
    void protocolChanged();
    void ipChanged();
    void portChanged();
    void noteChanged();
    void cidChanged();
    void enableChanged();
    void channelChanged();
    void deviceNameChanged();
    void deviceIsOnlineChanged();
    void transmitFlagChanged();
    void videoStatusChanged();
    void supportedVideoQualityChanged();
    // Emitted whenever the camera is looked up again, even if the answer stays the same.
    void cameraConnectedChanged();
    void videoQualityChanged();

private:
    // False leaves the followed device and camera as they were; setCid and the timer use the
    // result to start or stop the repetition.
    bool findDevice();
    // Needs a non-null device, which findDevice has checked.
    void followDevice(VELKLinkTerminal *device);
    void followCamera();
    void deviceDestroyed();

    // Neither owned nor guarded, so the user model must outlive the row.
    VELKLinkUser *_user = nullptr;
    // Tells a user not asked for yet from one that is known to be null.
    bool _userGiven = false;
    QTimer _lookup;
    // Both pointers turn null by themselves when their object is destroyed, which the null checks
    // in followDevice and followCamera rely on.
    QPointer<VELKLinkTerminal> _device;
    QPointer<VELKLinkCamera> _camera;
    RemoverType _type = DataTransmitType;
    uint _id = 0;
    QString _protocol;
    QString _ip;
    QString _port;
    QString _note;
    QString _cid;
    bool _enable = false;
    // A row whose channel is never set follows the camera that the device returns for channel 0.
    uchar _channel = 0;
    QString _deviceName;
    bool _deviceIsOnline = false;
    bool _transmitFlag = false;
    // Starts as a text translated in the constructor, so a later change of language does not alter
    // it.
    QString _videoStatus;
    QList<int> _supportedVideoQuality;
    int _videoQuality = 0;
};
