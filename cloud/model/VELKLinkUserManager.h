#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class VELKLinkUser;

// Account operations of the signed-in user: sign-in and sign-out,
// verification codes, password, nickname and account binding changes, and
// the user-information query. Sends through the facade, handles the replies
// that concern the account, moves the user status and fills the user's
// profile. Answers are matched by message id only; there are no time-outs.
class VELKCLOUD_EXPORT VELKLinkUserManager : public QObject
{
    Q_OBJECT
public:
    VELKLinkUserManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~VELKLinkUserManager() override;

    // The account is sent trimmed; the password exactly as typed.
    Q_INVOKABLE void login(QString account, QString password, int type, uint captcha);
    Q_INVOKABLE void logout();
    Q_INVOKABLE void queryUserInformation();
    // These return the serial of the request they sent.
    Q_INVOKABLE ushort applyVerificationCode(QString account, int type);
    Q_INVOKABLE ushort modifyNickname(QString newNickname);
    Q_INVOKABLE ushort changeBindingInfo(QString newInfo, uint captcha, bool isBinding);
    Q_INVOKABLE ushort changeUserPassword(QString oldPassword, QString newPassword);

signals:
    void loginResultChanged(bool success, QString info);
    void applyCaptchaResultChanged(bool success, QString info);
    void modifyUserInfoResultChanged(bool success, QString info);
    void modifyUserPasswordResultChanged(bool success, QString info);
    void modifyUserBindingInfoResultChanged(bool success, QString info);
    void disbindUserInformationResultChanged(bool success, QString info);
    void recvTcpMessage(ushort messageID, ushort serialNumber, QByteArray data);
    void invokeSendTcpMessage(QByteArray msg);

private:
    using Handler = void (VELKLinkUserManager::*)(const QByteArray &);
    void handleTcpMessage(QByteArray frame);
    void msgHandling_0x8081(const QByteArray &frame);
    void msgHandling_0x8086(const QByteArray &frame);
    void msgHandling_0x8092(const QByteArray &frame);
    void msgHandling_0x8099(const QByteArray &frame);
    void msgHandling_0x80B0(const QByteArray &frame);

    VELKLinkUser *user = nullptr;
    QHash<quint16, Handler> handlers;
};
