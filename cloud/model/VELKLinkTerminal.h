#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include "VELKLinkCamera.h"

// The flight controller of a terminal; it carries no data of its own.
class VELKCLOUD_EXPORT VELKLinkFlightController : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkFlightController(QObject *parent = nullptr);
    ~VELKLinkFlightController() override;

signals:
    void flightControllerDataChanged(QByteArray data);
};

// One field device of the account: identity, remark, brand and model, online
// state, SD card figures, IMEI, team roles and one camera per channel. Written
// by the managers through the setters; sends and parses nothing. Lives in the
// GUI thread.
//
// When the library takes a terminal out of the model (unbinding, sign-out) it
// emits unbundled() and then deletes the object with deleteLater(): a holder
// keeps it in a QPointer, which turns null once the event loop runs.
class VELKCLOUD_EXPORT VELKLinkTerminal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool onlineStatus READ onlineStatus NOTIFY onlineStatusChanged)
    Q_PROPERTY(QString cid READ cid NOTIFY cidChanged)
    Q_PROPERTY(QString brand READ brand NOTIFY brandChanged)
    Q_PROPERTY(QString model READ model NOTIFY modelChanged)
    Q_PROPERTY(QString remark READ remark WRITE setRemark NOTIFY remarkChanged)
    Q_PROPERTY(qulonglong sdCardCapacity READ sdCardCapacity NOTIFY sdCardCapacityChanged)
    Q_PROPERTY(qulonglong sdCardRemaining READ sdCardRemaining NOTIFY sdCardRemainingChanged)
    Q_PROPERTY(qulonglong imei READ imei NOTIFY imeiChanged)
    Q_PROPERTY(uchar numOfChannel READ numOfChannel WRITE setNumOfChannel NOTIFY numOfChannelChanged)
    Q_PROPERTY(QString sdCardCapacityStr READ sdCardCapacityStr NOTIFY sdCardCapacityStrChanged)
    Q_PROPERTY(QString sdCardRemainingStr READ sdCardRemainingStr NOTIFY sdCardRemainingStrChanged)
    // Constant for QML although cameras arrive later: listen to camerasChanged().
    Q_PROPERTY(QVariantList cameras READ cameras CONSTANT)
    Q_PROPERTY(QVariant filghtController READ filghtController CONSTANT)
    Q_PROPERTY(QString managerCID READ managerCID NOTIFY managerCIDChanged)
    Q_PROPERTY(QString managerNickname READ managerNickname NOTIFY managerNickmaneChanged)
    Q_PROPERTY(QString trmlPilotCID READ trmlPilotCID NOTIFY trmlPilotCIDChanged)
    Q_PROPERTY(QString trmlPilotNickname READ trmlPilotNickname NOTIFY trmlPilotNicknameChanged)
    Q_PROPERTY(QString ownerCID READ ownerCID NOTIFY ownerCIDChanged)
    Q_PROPERTY(QString ownerNickname READ ownerNickname NOTIFY ownerNicknameChanged)
public:
    explicit VELKLinkTerminal(QObject *parent = nullptr);
    ~VELKLinkTerminal() override;

    bool onlineStatus() const { return _onlineStatus; }
    QString cid() const { return _cid; }
    QString brand() const { return _brand; }
    QString model() const { return _model; }
    QString remark() const { return _remark; }
    qulonglong sdCardCapacity() const { return _sdCardCapacity; }
    qulonglong sdCardRemaining() const { return _sdCardRemaining; }
    qulonglong imei() const { return _imei; }
    uchar numOfChannel() const { return _numOfChannel; }
    QString sdCardCapacityStr() const { return _sdCardCapacityStr; }
    QString sdCardRemainingStr() const { return _sdCardRemainingStr; }
    QVariantList cameras() const { return _cameras; }
    QVariant filghtController() const;
    QString managerCID() const { return _managerCID; }
    QString managerNickname() const { return _managerNickname; }
    QString trmlPilotCID() const { return _trmlPilotCID; }
    QString trmlPilotNickname() const { return _trmlPilotNickname; }
    QString ownerCID() const { return _ownerCID; }
    QString ownerNickname() const { return _ownerNickname; }

    void setCID(QString cid);
    void setBrand(QString brand);
    void setModel(QString model);
    void setRemark(QString remark);
    void setOnlineStatus(bool onlineStatus);
    void setNumOfChannel(uchar numOfChannel);
    void setSDCardCapacity(quint64 capacity);
    void setSDCardRemaining(quint64 remaining);
    void setImei(quint64 imei);
    void setManagerCID(QString cid);
    void setManagerNickname(QString nickname);
    void setTrmlPilotCID(QString cid);
    void setTrmlPilotNickname(QString nickname);
    void setOwnerCID(QString cid);
    void setOwnerNickname(QString nickname);

    // Creates the camera of a channel, or updates the one there.
    void addCameras(uchar channel, uchar state, QList<int> supportedVideoQuality,
                    QList<int> supportedRecordingQuality);
    VELKLinkCamera *cameraByChannel(uchar channel) const;

    // Display text of a byte count: "0 Byte", "1.5 KB", "1 MB", "32 GB".
    static QString sizeToCapString(quint64 size);

signals:
    void mavlinkDataChanged(QString cid, QByteArray mavlinkData);
    void videoDataChanged(QString cid, uchar channel, QByteArray videoData);
    // The library took this terminal out of the model; it is deleted later.
    void unbundled();
    void sdCardCapacityChanged();
    void sdCardRemainingChanged();
    void cidChanged();
    void onlineStatusChanged();
    void brandChanged();
    void modelChanged();
    void remarkChanged();
    void trmlPilotNicknameChanged();
    void managerCIDChanged();
    void managerNickmaneChanged();
    void imeiChanged();
    void trmlPilotCIDChanged(QByteArray oldCID, QByteArray newCID);
    void ownerCIDChanged();
    void ownerNicknameChanged();
    void camerasChanged();
    void numOfChannelChanged(uchar numOfChannel);
    void sdCardCapacityStrChanged(QString sdCardCapacityStr);
    void sdCardRemainingStrChanged(QString sdCardRemainingStr);

private:
    bool _onlineStatus = false;
    QString _cid;
    QString _brand;
    QString _model;
    QString _remark;
    QVariantList _cameras;
    quint64 _sdCardCapacity = 0;
    quint64 _sdCardRemaining = 0;
    quint64 _imei = 0;
    QString _managerCID;
    QString _managerNickname;
    QString _trmlPilotCID;
    QString _trmlPilotNickname;
    QString _ownerCID;
    QString _ownerNickname;
    VELKLinkFlightController *_flightController = nullptr;
    uchar _numOfChannel = 0;
    QString _sdCardCapacityStr;
    QString _sdCardRemainingStr;
};

Q_DECLARE_METATYPE(VELKLinkCamera *)
Q_DECLARE_METATYPE(VELKLinkFlightController *)
Q_DECLARE_METATYPE(VELKLinkTerminal *)
