/*
 * Sends nickname changes, account bindings and verification code requests through the library's
 * user manager, and turns the reply frames into results on a VELKResponser. Input that fails a
 * check gets a responser made as failed, and nothing is sent. Otherwise request() is given the id
 * of the expected reply, a lambda that sends, a handler that parses the frame, and the timeout.
 * The overloads without a timeout pass DefaultTimeout. In each handler the top bit (0x80) of the
 * result byte means success.
 */
#include "PersonalCenterController.h"

#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "Validator.h"

namespace {

constexpr quint16 CaptchaReply = 0x8099;
// These two are not awaited as replies: they are compared with the request id carried inside the
// general response.
constexpr quint16 BindAccountRequest = 0x00A6;
constexpr quint16 UnbindAccountRequest = 0x00A7;

VELKLinkUserManager *users()
{
    return VELKCloud::instance()->velkLinkUserInstance()->velkLinkUserManagerInstance();
}

// The range covers exactly the values of the mail table in wireCaptchaType(). Every other number,
// known or not, counts as a mobile type.
bool isEmailCaptchaType(int type)
{
    return type >= 129 && type <= 132;
}

} // namespace

PersonalCenterController::PersonalCenterController(ShellHost *host, QObject *parent)
    : Controller(host, parent)
{
}

// The type indexes the tables directly, so the CaptchaType values must run from 0 to 3 in the
// order of the columns; a new one needs an entry in both tables and the upper bound moved. Index 2
// gives 1 for a mobile number and 129 for e-mail.
int PersonalCenterController::wireCaptchaType(int type, bool email)
{
    //                       Bind  Unbind  Register  ChangePassword
    static const int mobile[] = {2, 3, 1, 4};
    static const int mail[] = {130, 131, 129, 132};
    // Guards the table access; a value outside the range, such as 130, which is already a wire
    // type, passes through unchanged.
    if (type < CaptchaTypeBind || type > CaptchaTypeChangePassword) {
        return type;
    }
    return email ? mail[type] : mobile[type];
}

// ---- nickname ------------------------------------------------------------------------------

VELKResponser *PersonalCenterController::modifyNickname(QString nickname)
{
    return modifyNickname(nickname, DefaultTimeout);
}

VELKResponser *PersonalCenterController::modifyNickname(QString nickname, int timeout)
{
    // The cloud takes 1 to 24 bytes of UTF-8, and the library sends the
    // nickname trimmed (an empty one would go out as the word "empty").
    if (nickname.trimmed().isEmpty()) {
        return VELKResponser::createFailed(tr("昵称不能为空"), nullptr);
    }
    if (!Validator::isNickname(nickname)) {
        return VELKResponser::createFailed(
            tr("昵称长度超过限制,最长为%1").arg(int(VELKLinkDataStruct::NicknameMaxLen)), nullptr);
    }
    // The lambda holds its own copy of the nickname, so it does not depend on this call's
    // arguments still being there when it runs.
    return request(
        GeneralResponse, [=] { return users()->modifyNickname(nickname); },
        &PersonalCenterController::onNicknameReply, timeout);
}

// Only the top bit is looked at: 0x80 and 0x81 both succeed, 0x01 fails, and the remaining bits do
// not alter the text shown.
void PersonalCenterController::onNicknameReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8081 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    if (reply.outputParameters().result & 0x80) {
        responser->responseSuccess(tr("修改用户信息成功"));
    } else {
        responser->responseError(tr("修改用户信息失败"));
    }
}

// ---- binding a mobile number or e-mail address ---------------------------------------------

VELKResponser *PersonalCenterController::bindingAccount(QString account, quint32 captcha)
{
    return bindingAccount(account, captcha, DefaultTimeout);
}

VELKResponser *PersonalCenterController::bindingAccount(QString account, quint32 captcha, int timeout)
{
    // Binding and unbinding share one path, told apart by the flag. The account's format is not
    // checked on this way in; the e-mail and mobile variants below do that before they come here.
    return changeBinding(account, captcha, true, timeout);
}

VELKResponser *PersonalCenterController::unbindingAccount(QString account, quint32 captch)
{
    return unbindingAccount(account, captch, DefaultTimeout);
}

VELKResponser *PersonalCenterController::unbindingAccount(QString account, quint32 captch, int timeout)
{
    return changeBinding(account, captch, false, timeout);
}

VELKResponser *PersonalCenterController::bindingEmail(QString email, quint32 captcha)
{
    return bindingEmail(email, captcha, DefaultTimeout);
}

VELKResponser *PersonalCenterController::bindingEmail(QString email, quint32 captcha, int timeout)
{
    // The format is checked before anything is sent, so a mistyped address costs neither a request
    // nor the wait for its answer.
    return Validator::isEmail(email) ? bindingAccount(email, captcha, timeout) : refusedEmail();
}

VELKResponser *PersonalCenterController::bindingMobile(QString mobile, quint32 captcha)
{
    return bindingMobile(mobile, captcha, DefaultTimeout);
}

VELKResponser *PersonalCenterController::bindingMobile(QString mobile, quint32 captcha, int timeout)
{
    return Validator::isPhoneNumber(mobile) ? bindingAccount(mobile, captcha, timeout) : refusedMobile();
}

VELKResponser *PersonalCenterController::unbindingEmail(QString email, quint32 captch)
{
    return unbindingEmail(email, captch, DefaultTimeout);
}

VELKResponser *PersonalCenterController::unbindingEmail(QString email, quint32 captch, int timeout)
{
    return Validator::isEmail(email) ? unbindingAccount(email, captch, timeout) : refusedEmail();
}

VELKResponser *PersonalCenterController::unbindingMobile(QString mobile, quint32 captch)
{
    return unbindingMobile(mobile, captch, DefaultTimeout);
}

VELKResponser *PersonalCenterController::unbindingMobile(QString mobile, quint32 captch, int timeout)
{
    return Validator::isPhoneNumber(mobile) ? unbindingAccount(mobile, captch, timeout) : refusedMobile();
}

VELKResponser *PersonalCenterController::refusedEmail()
{
    return VELKResponser::createFailed(tr("邮箱格式错误，请重新输入"), this);
}

VELKResponser *PersonalCenterController::refusedMobile()
{
    return VELKResponser::createFailed(tr("手机号码格式错误，请重新输入"), this);
}

// The general response names the request it answers: one that names
// another request under the same serial is not this request's answer.
//
// A change asked again after the time of the first ran out (the same code
// typed again) is refused by the cloud once the first has used the code up:
// both are of one intent, so that the first one's success, when it comes,
// is the answer of both.
VELKResponser *PersonalCenterController::changeBinding(const QString &account, quint32 captcha, bool bind,
                                                       int timeout)
{
    // Has to follow the same flag as the call that sends: the handler accepts only a response
    // naming this id.
    const quint16 requestId = bind ? BindAccountRequest : UnbindAccountRequest;
    // The prefix keeps a bind and an unbind of one account apart, and trimming makes " abc " and
    // "abc" the same intent, "bind abc". The code is not part of it, so a repeat with another code
    // shares the intent as well.
    const QByteArray intent = QByteArray(bind ? "bind " : "unbind ") + account.trimmed().toUtf8();
    // account is a reference here, but capturing by value copies the string itself, so the lambda
    // outlives the caller's argument.
    return request(
        GeneralResponse, [=] { return users()->changeBindingInfo(account, captcha, bind); },
        [requestId](VELKResponser *responser, const QByteArray &frame) {
            const VELKLinkTcpMessage0x8081 reply(frame);
            if (!reply.isValid()) {
                respondError(responser, ParseFailed);
                return;
            }
            const auto output = reply.outputParameters();
            // A bind (0x00A6) that receives a response naming 0x00A7 ends with MatchError,
            // whatever its result byte says.
            if (output.requestId != requestId) {
                respondError(responser, MatchError);
                return;
            }
            // The text is derived from the whole result byte for success and failure alike; the
            // empty QVariant means there is no data to hand over.
            responser->response((output.result & 0x80) != 0,
                                VELKLinkCommonInterface::universalResponseDescription(output.result),
                                QVariant());
        },
        timeout, intent);
}

// ---- verification codes --------------------------------------------------------------------

VELKResponser *PersonalCenterController::requestCaptcha(QString account, int type)
{
    return requestCaptcha(account, type, DefaultTimeout);
}

VELKResponser *PersonalCenterController::requestCaptcha(QString account, int type, int timeout)
{
    // Here type is already a wire value and decides which format the account must have: 130 with a
    // phone number is refused with the e-mail text, 2 with an e-mail address with the mobile one.
    if (isEmailCaptchaType(type) ? !Validator::isEmail(account) : !Validator::isPhoneNumber(account)) {
        return isEmailCaptchaType(type) ? refusedEmail() : refusedMobile();
    }
    return sendCaptchaRequest(account, type, timeout);
}

VELKResponser *PersonalCenterController::requestAccountCaptcha(QString account, int type)
{
    return requestAccountCaptcha(account, type, DefaultTimeout);
}

VELKResponser *PersonalCenterController::requestAccountCaptcha(QString account, int type, int timeout)
{
    // The account decides between e-mail and mobile here, and type is the CaptchaType to
    // translate. The same type thus goes out as 130 or 2 at index 0, depending on what was typed.
    // An account of neither form returns before wireType is read.
    int wireType;
    if (Validator::isEmail(account)) {
        wireType = wireCaptchaType(type, true);
    } else if (Validator::isPhoneNumber(account)) {
        wireType = wireCaptchaType(type, false);
    } else {
        return VELKResponser::createFailed(tr("账号格式错误，请重新输入"), this);
    }
    return sendCaptchaRequest(account, wireType, timeout);
}

VELKResponser *PersonalCenterController::sendCaptchaRequest(const QString &account, int wireType, int timeout)
{
    // Without a server connection the caller gets the Connecting error at once instead of waiting
    // for the timeout. Both ways of asking for a code pass through here, so the check stands in
    // one place.
    if (!shellHost()->serverConnected()) {
        return VELKResponser::createFailed(responserErrorText(Connecting), this);
    }
    return request(
        CaptchaReply, [=] { return users()->applyVerificationCode(account, wireType); },
        &PersonalCenterController::onCaptchaReply, timeout);
}

void PersonalCenterController::onCaptchaReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8099 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    // The byte is kept whole: the top bit gives the outcome, and applyCaptchaDescription()
    // receives all of it to choose the text.
    const quint8 result = reply.outputParameters().result;
    responser->response((result & 0x80) != 0, VELKLinkCommonInterface::applyCaptchaDescription(result),
                        QVariant());
}
