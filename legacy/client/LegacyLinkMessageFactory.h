#pragma once

#include "LegacyLinkDevice.h"
#include "LegacyLinkGlobal.h"
#include "LegacyLinkMessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace legacy {

// Turns received first-generation frames into signals: each message id has
// its handler in a table, an unknown id is logged and dropped.
class VELKLinkMessageFactory : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkMessageFactory(QObject *parent = nullptr);
    // Hands one frame to its handler; false (logged) for an unknown id.
    bool dispatch(const v1::VELKLinkMessage &message);

signals:
    void serverIsOnline();
    void keyExchangedSuccessfully();
    void updateDelayed(qlonglong ms);
    void loginFailed(QString errString);
    void loginSuccessfully();
    void updateDevice(legacy::VELKLinkDevice *dev);

protected:
    using Handler = std::function<void(const v1::VELKLinkMessage &)>;
    QHash<quint16, Handler> handlers;
};

class VELKLinkMessageFactoryTcp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    static constexpr quint16 LoginRequest = 0x0092;
    static constexpr quint16 TokenLoginRequest = 0x0093;
    static constexpr quint16 RenameDeviceRequest = 0x00A5;
    static constexpr quint16 AfterLoginRequest = 0x00B2;
    static constexpr quint16 ChangeVideoQualityRequest = 0x00C6;
    static constexpr quint16 LoginAnswer = 0x8092;
    static constexpr quint16 KeyExchangeRefusal = 0x8011;

    explicit VELKLinkMessageFactoryTcp(QObject *parent = nullptr);

signals:
    void auTokenChanged(QByteArray token);
    void pleaseUdpLogin(QByteArray exToken, QByteArray auToken);
    void devicesChanged();
    void needToSendMessage(ushort mid);
    void accountRepeatLogined();
    void videoQualityChanged(QByteArray consoleID, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality,
                             int channle);
    void videoQualityChanged(QByteArray consoleID, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    void applyVerificationCodeResultChanged(legacy::VELKLinkGlobal::LinkEnumApplyVerificationCodeResult type,
                                            QString info);
    void bindingConsoleSuccessfully();
    void bindingConsoleFailed(QString errInfo);
    void disbindingConsoleSuccessfully(QByteArray cid);
    void disbindingConsoleFailed(QByteArray cid, QString errInfo);
    void userInformationChanged(QString nickname, QString phoneNumber, QString emailAddress);
    void consoleOnlineStatusChanged(QByteArray cid, bool isOnline);
    void consoleOnlineStatusChanged(QByteArray cid);
    void changeBindingInfoResultChanged(uchar result, QString info);
    void signal4TipsInVideoError(QString errorInfo);
    void fail2ChangedVideoQuality(QString cid, QString text);
};

class VELKLinkMessageFactoryUdp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    static constexpr quint16 HeartbeatAnswer = 0x8010;

    explicit VELKLinkMessageFactoryUdp(QObject *parent = nullptr);

    // Payload sizes the link carries: MAVLink 8 to 280 bytes, video at most
    // 1400 bytes; others are dropped with a warning.
    static bool mavlinkPayloadAccepted(int size);
    static bool videoPayloadAccepted(int size);

signals:
    void deviceStatusChanged(QByteArray cid, bool isOnline);
    void deviceStatusChanged(QByteArray cid);
    void newMavlinkData(QByteArray cid, QByteArray data);
    void newVideoData(QByteArray cid, QByteArray data, int channel);
    void newVideoData(QByteArray cid, QByteArray data);
    void signal4DataTransmitFlag(QSet<QByteArray> deviced, bool flag);
    void signal4NoVideo(QSet<QByteArray> deviceId);
};

} // namespace legacy
