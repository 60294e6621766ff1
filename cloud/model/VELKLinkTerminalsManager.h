#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

class VELKLinkUser;
class VELKLinkTerminal;

// Keeps the user's terminals in step with the cloud: count and list pages,
// detail, cameras, online state, SD card, IMEI, qualities; binding,
// unbinding and remarks. Creates and updates the terminal objects through
// the user model (personal list) and the teams; every refresh interval
// (5000 ms) re-queries the online state and the cameras of every terminal.
//
// A reply reaches every terminal object that holds its CID. Replies are
// applied only while the user is signed in, so that answers still in flight
// at sign-out do not bring the previous account's terminals back.
class VELKCLOUD_EXPORT VELKLinkTerminalsManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultRefreshInterval = 5000;

    VELKLinkTerminalsManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~VELKLinkTerminalsManager() override;

    Q_INVOKABLE void queryTrmlInfo(bool isQueryTeamDeviceInfo = false, QByteArray teamCID = QByteArray());
    Q_INVOKABLE ushort bindingTrml(QByteArray trmlCID, uchar bindingType, QByteArray teamCID = QByteArray());
    Q_INVOKABLE ushort disbindingTrml(QByteArray trmlCID, QByteArray teamCID = QByteArray());
    Q_INVOKABLE ushort modifyTrmlRemark(QByteArray trmlCID, QString remark);
    Q_INVOKABLE void querySDCardInfo(QByteArray trmlCID);
    Q_INVOKABLE void queryIMEIInfo(QByteArray trmlCID);
    Q_INVOKABLE void setVideoQuality(QByteArray trmlCID, uchar channel, bool transport, uchar quality);
    Q_INVOKABLE void queryTrmlOnlineStatus(QByteArray trmlCID);
    Q_INVOKABLE void queryTrmlCameraInfo(QByteArray trmlCID, int cameraChannel);
    Q_INVOKABLE void queryTrmlRecordingInfo(QByteArray trmlCID, uchar cameraChannel);
    Q_INVOKABLE void queryTrmlVideoQualityInfo(QByteArray trmlCID, uchar cameraChannel);

    // The refresh period; tests shorten it. Applies from the next start.
    void setRefreshInterval(int ms);
    int refreshInterval() const { return refreshTimer.interval(); }
    bool isRefreshActive() const { return refreshTimer.isActive(); }

signals:
    void invokeSendTcpMessage(QByteArray msg);
    void bindingTrmlResultChanged(bool success, QString info, QString teamCID, QString trmlCID);
    void disbindingTrmlResultChanged(bool success, QString info, QString trmlCID, QString teamCID);
    void modifyTrmlResultChanged(bool success, QString info, QString trmlCID);
    void querySDCardInfoResultChanged(bool success, QString info);
    void accessTrmlRoleGetResultChanged(bool success, QString info, QString teamCID, QString trmlCID,
                                        QString trmlPilotCID, QString trmlManagerCID);

private:
    using Handler = void (VELKLinkTerminalsManager::*)(const QByteArray &);
    void handleTcpMessage(QByteArray frame);
    void refreshInfo();
    // Detail and online state of a terminal just listed or bound.
    void queryNewTerminal(const QByteArray &trmlCID);

    void msgHandling_0x8085(const QByteArray &frame);
    void msgHandling_0x80A2(const QByteArray &frame);
    void msgHandling_0x80A4(const QByteArray &frame);
    void msgHandling_0x80A5(const QByteArray &frame);
    void msgHandling_0x80B1(const QByteArray &frame);
    void msgHandling_0x80B3(const QByteArray &frame);
    void msgHandling_0x80B4(const QByteArray &frame);
    void msgHandling_0x80B8(const QByteArray &frame);
    void msgHandling_0x80B6(const QByteArray &frame);
    void msgHandling_0x80B7(const QByteArray &frame);
    void msgHandling_0x80B9(const QByteArray &frame);
    void msgHandling_0x80BB(const QByteArray &frame);
    void msgHandling_0x80BC(const QByteArray &frame);

    VELKLinkUser *user = nullptr;
    QTimer refreshTimer;
    QMap<quint16, Handler> handlers;
};
