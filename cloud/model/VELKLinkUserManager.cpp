/*
 * Turns account calls into request frames and the replies to them into user state and result
 * signals. Requests leave through invokeSendTcpMessage, which the constructor ties to the relay;
 * frames from the relay enter handleTcpMessage, which passes them with the handlers table to
 * dispatchReply. The handlers share the one user object: the sign-in calls and replies move its
 * status, and the 0x80B0 reply fills its profile while that status is online. A nickname or
 * binding change that succeeds asks for the profile again instead of editing it locally.
 */
#include "VELKLinkUserManager.h"

#include "VELKLinkAccountMessages.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkRelay.h"
#include "VELKLinkReplyDispatch.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkUser.h"

namespace {

// The top bit of a result byte marks success, whatever the other bits say: 0x80 and 0x81 succeed,
// 0x01 fails.
bool succeeded(quint8 result)
{
    return (result & 0x80) != 0;
}

} // namespace

VELKLinkUserManager::VELKLinkUserManager(VELKLinkUser *user, QObject *parent) : QObject(parent)
{
    Q_CHECK_PTR(user);
    // Borrowed, not owned: nothing here deletes it, and later calls use it without a null check,
    // so it must outlive this object.
    this->user = user;
    // The table is the one way to the msgHandling functions: a new reply type needs an entry here
    // as well as its function.
    handlers.insert(0x8081, &VELKLinkUserManager::msgHandling_0x8081);
    handlers.insert(0x8086, &VELKLinkUserManager::msgHandling_0x8086);
    handlers.insert(0x8092, &VELKLinkUserManager::msgHandling_0x8092);
    handlers.insert(0x8099, &VELKLinkUserManager::msgHandling_0x8099);
    handlers.insert(0x80B0, &VELKLinkUserManager::msgHandling_0x80B0);
    VELKLinkRelay *relay = VELKLinkRelay::instance();
    connect(this, &VELKLinkUserManager::invokeSendTcpMessage, relay, &VELKLinkRelay::sendTcpMsg);
    connect(relay, &VELKLinkRelay::tcpMessageReceived, this, &VELKLinkUserManager::handleTcpMessage);
}

VELKLinkUserManager::~VELKLinkUserManager() = default;

void VELKLinkUserManager::login(QString account, QString password, int type, uint captcha)
{
    // The status moves before the request goes out, so a reply finds the sign-in already marked as
    // running.
    user->setUserStatus(VELKLinkUser::UserStatusIsLoggingIn);
    VELKLinkTcpMessage0x0092 request;
    // Keeps the low 8 bits, so type must lie in 0 to 255: 257 would go out as 1.
    request.loginType = quint8(type);
    request.account = account.trimmed();
    request.password = password;
    request.captcha = captcha;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkUserManager::logout()
{
    // Takes effect locally at once, without waiting for an answer; from here on msgHandling_0x80B0
    // drops profile replies.
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    VELKLinkTcpMessage0x0095 request;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkUserManager::queryUserInformation()
{
    VELKLinkTcpMessage0x00B0 request;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

ushort VELKLinkUserManager::applyVerificationCode(QString account, int type)
{
    VELKLinkTcpMessage0x0099 request;
    request.captchaType = quint8(type);
    request.account = account;
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

// Leaves the user's nickname as it is. The outcome comes as a 0x8081 reply naming 0x00A1, and
// success there triggers the query that brings the new name.
ushort VELKLinkUserManager::modifyNickname(QString newNickname)
{
    VELKLinkTcpMessage0x00A1 request;
    request.nickname = newNickname.trimmed();
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

ushort VELKLinkUserManager::changeBindingInfo(QString newInfo, uint captcha, bool isBinding)
{
    // Binding and unbinding are separate requests, so that the shared 0x8081 reply can tell them
    // apart by requestId and report each on its own signal.
    if (isBinding) {
        VELKLinkTcpMessage0x00A6 request;
        request.newInfo = newInfo;
        request.captcha = captcha;
        emit invokeSendTcpMessage(request.toBigEndianArray());
        return request.serialNumber;
    }
    VELKLinkTcpMessage0x00A7 request;
    request.newInfo = newInfo;
    request.captcha = captcha;
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

ushort VELKLinkUserManager::changeUserPassword(QString oldPassword, QString newPassword)
{
    VELKLinkTcpMessage0x00A0 request;
    request.oldPassword = oldPassword;
    request.newPassword = newPassword;
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

void VELKLinkUserManager::handleTcpMessage(QByteArray frame)
{
    // The lambda holds frame by reference, so it may run only during this call; keeping it for
    // later would leave the reference dangling.
    dispatchReply(this, handlers, frame, true, [this, &frame](const VELKLinkMessageBase &header) {
        emit recvTcpMessage(header.messageId, header.serialNumber, frame);
    });
}

// One reply type answers several requests; requestId says which, and so picks the signal. An
// invalid reply is dropped without a signal.
void VELKLinkUserManager::msgHandling_0x8081(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8081 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    const bool success = succeeded(out.result);
    switch (out.requestId) {
    // No query follows, as the password is no part of the profile that 0x80B0 fills.
    case 0x00A0:
        emit modifyUserPasswordResultChanged(
            success, VELKLinkCommonInterface::universalResponseDescription(out.result));
        break;
    case 0x00A1:
        emit modifyUserInfoResultChanged(success, success ? tr("修改用户信息成功") : tr("修改用户信息失败"));
        if (success) {
            // Sent after the result signal: a slot called directly by that signal still sees the
            // old nickname.
            queryUserInformation();
        }
        break;
    case 0x00A6:
        emit modifyUserBindingInfoResultChanged(
            success, VELKLinkCommonInterface::universalResponseDescription(out.result));
        if (success) {
            queryUserInformation();
        }
        break;
    case 0x00A7:
        emit disbindUserInformationResultChanged(
            success, VELKLinkCommonInterface::universalResponseDescription(out.result));
        if (success) {
            queryUserInformation();
        }
        break;
    default:
        break;
    }
}

void VELKLinkUserManager::msgHandling_0x8086(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8086 reply(frame);
    if (reply.isValid()) {
        // The reply's arrival is enough, its content is not looked at. Leaving the online status
        // also stops profile updates.
        user->setUserStatus(VELKLinkUser::UserStatusRepeatLogin);
    }
}

void VELKLinkUserManager::msgHandling_0x8092(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8092 reply(frame);
    if (!reply.isValid()) {
        emit loginResultChanged(false, tr("登录应答有误，请稍后尝试"));
        return;
    }
    const auto out = reply.outputParameters();
    if (succeeded(out.result)) {
        // Set before the status, so that whoever reacts to the user coming online finds the new
        // CID in place.
        user->setUserCID(QString::fromUtf8(out.userCID));
        user->setUserStatus(VELKLinkUser::UserStatusOnLine);
        emit loginResultChanged(true, VELKLinkCommonInterface::loginResultDescription(out.result));
    } else {
        user->setUserStatus(VELKLinkUser::UserStatusOffLine);
        emit loginResultChanged(false, VELKLinkCommonInterface::loginResultDescription(out.result));
    }
}

void VELKLinkUserManager::msgHandling_0x8099(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8099 reply(frame);
    if (reply.isValid()) {
        const quint8 result = reply.outputParameters().result;
        // The same byte serves twice: its top bit as the flag, its whole value to choose the text.
        emit applyCaptchaResultChanged(succeeded(result),
                                       VELKLinkCommonInterface::applyCaptchaDescription(result));
    }
}

void VELKLinkUserManager::msgHandling_0x80B0(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B0 reply(frame);
    // An answer still in flight at sign-out belongs to the account that left.
    if (!reply.isValid() || user->userStatus() != VELKLinkUser::UserStatusOnLine) {
        return;
    }
    const auto out = reply.outputParameters();
    // The fields are written directly, so each change signal is emitted by hand, even for an equal
    // value. A slot called directly by an early signal still sees the old values of the fields
    // below it.
    user->_userCID = out.userCID;
    emit user->userCIDChanged();
    user->_nickname = out.nickname;
    emit user->nicknameChanged();
    user->_emailAddress = out.emailAddress;
    emit user->emailAddressChanged();
    user->_mobileNumber = out.phoneNumber;
    emit user->mobileNumberChanged();
    user->_numberOfCreatedTeam = out.numberOfCreatedTeam;
    emit user->numberOfCreatedTeamChanged();
    user->_numberOfJoinedTeam = out.numberOfJoinedTeam;
    emit user->numberOfJoinedTeamChanged();
    // Comes last, from both counts: 2 created and 3 joined give 5. The cast wraps a sum above
    // 65535.
    user->setNumberOfInitializeTeam(ushort(out.numberOfCreatedTeam + out.numberOfJoinedTeam));
}
