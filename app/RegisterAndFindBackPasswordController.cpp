/*
 * Checks the registration and recovery forms' input, passes what holds up to the library's user
 * manager as signals, and turns its two result signals into error texts or successfully(). One
 * response timer serves both the code request and the sign-in, so an answer to either stops it.
 * The countdown timer runs apart from it and decides when another code may be asked for, unless a
 * refusal ends it early.
 */
#include "RegisterAndFindBackPasswordController.h"

#include "LoginController.h"
#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "Validator.h"

#include <QRegularExpression>

RegisterAndFindBackPasswordController::RegisterAndFindBackPasswordController(ShellHost *host,
                                                                             LoginController *signIn,
                                                                             QObject *parent,
                                                                             const Timings &timings)
    : QObject(parent), _host(host), _requestCodeText(tr("申请验证码"))
{
    Q_CHECK_PTR(host);
    // Registered under the unqualified name, the spelling the invokable methods use for their
    // parameters.
    qRegisterMetaType<LoginWindowType>("LoginWindowType");
    _responseTimer.setInterval(timings.responseTimeout);
    _countdownTimer.setInterval(timings.countdownTick);
    connect(&_responseTimer, &QTimer::timeout, this,
            &RegisterAndFindBackPasswordController::responseTimedOut);
    connect(&_countdownTimer, &QTimer::timeout, this, &RegisterAndFindBackPasswordController::countdownTick);

    VELKLinkUserManager *users = VELKCloud::instance()->velkLinkUserInstance()->velkLinkUserManagerInstance();
    connect(this, &RegisterAndFindBackPasswordController::requestVerificationCode, users,
            &VELKLinkUserManager::applyVerificationCode);
    connect(users, &VELKLinkUserManager::applyCaptchaResultChanged, this,
            &RegisterAndFindBackPasswordController::applyCaptchaResultChanged);
    if (signIn) {
        // The signal carries the type as a plain int, so the lambda casts it back to the library's
        // enum. With signIn as the context object, the connection goes when signIn is destroyed,
        // and the captured pointer is not used after that.
        connect(this, &RegisterAndFindBackPasswordController::login, signIn,
                [signIn](const QString &account, const QString &password, int type, uint code) {
                    signIn->needToLoginUser(account, password,
                                            VELKLinkDataStruct::VELKLinkEnumLoginType(type), code);
                });
    } else {
        connect(this, &RegisterAndFindBackPasswordController::login, users, &VELKLinkUserManager::login);
    }
    // The result is taken from the user manager in both cases, also when the request went through
    // signIn.
    connect(users, &VELKLinkUserManager::loginResultChanged, this,
            &RegisterAndFindBackPasswordController::loginResultChanged);
}

void RegisterAndFindBackPasswordController::setRegisterError(const QString &registerError)
{
    _registerError = registerError;
    emit registerErrorChanged();
}

QString RegisterAndFindBackPasswordController::applyVerificationCodeBtText() const
{
    return _countdownText.isEmpty() ? tr("申请验证码") : _countdownText;
}

void RegisterAndFindBackPasswordController::requestVerification(QString account, LoginWindowType wType)
{
    account = account.trimmed();
    if (account.isEmpty()) {
        setAccountError(tr("账号不能为空"));
        return;
    }
    const bool recovery = wType != Register;
    int type;
    static const QRegularExpression notDigit(QStringLiteral("\\D"));
    // One character that is not a digit makes the account an e-mail address: "138-0013-8000" gets
    // the e-mail error, not the mobile one.
    if (account.contains(QLatin1Char('@')) || account.contains(notDigit)) {
        if (!Validator::isEmail(account)) {
            setAccountError(tr("邮箱地址格式不正确"));
            return;
        }
        type = recovery ? VELKLinkDataStruct::CaptchaTypeEmailAddressChangePassword
                        : VELKLinkDataStruct::CaptchaTypeEmailAddressRegister;
    } else {
        // Tested apart from the format so that a wrong count gets its own text: ten digits stop
        // here, eleven go on to isPhoneNumber().
        if (account.length() != 11) {
            setAccountError(tr("手机号码长度有误（只支持中国大陆手机号码）"));
            return;
        }
        if (!Validator::isPhoneNumber(account)) {
            setAccountError(tr("手机号码格式不正确"));
            return;
        }
        type = recovery ? VELKLinkDataStruct::CaptchaTypePhoneNumberChangePassword
                        : VELKLinkDataStruct::CaptchaTypePhoneNumberRegister;
    }
    // Set before the request goes out: a directly connected slot could bring a refusal back inside
    // the emit, and endCountdown() must then find the timers running and have the last word on the
    // flag.
    _enableRequestVerificationCode = false;
    _responseTimer.start();
    _countdownTimer.start();
    emit requestVerificationCode(account, type);
    emit enableRequestVerificationCodeChanged();
}

void RegisterAndFindBackPasswordController::registerAccount(QString account, QString password, QString code,
                                                            LoginWindowType type)
{
    // The checks stop at the first failure, and none of them clears a text set earlier;
    // clearErrorString() does that.
    if (!_host->serverConnected()) {
        setRegisterError(tr("服务器连接中"));
        return;
    }
    account = account.trimmed();
    if (!Validator::isEmail(account) && !Validator::isPhoneNumber(account)) {
        // This text has an ASCII comma after its first clause, unlike the
        // sign-in controller's.
        setAccountError(tr("账号格式错误,必须为手机号码（仅支持中国大陆）或邮箱"));
        return;
    }
    if (!Validator::passwordComplexEnough(password.toLatin1())) {
        _passwordError = tr("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间");
        emit passwordErrorChanged();
        return;
    }
    if (!Validator::isCaptcha(code)) {
        _verificationError = tr("验证码格式错误");
        emit verificationErrorChanged();
        return;
    }
    _responseTimer.start();
    // The code travels as a number: "012345" goes out as 12345. toUInt() gives 0 for text that is
    // no number, so the format check has to come first.
    emit login(account, password,
               type != Register ? VELKLinkDataStruct::LoginTypeResetPassword
                                : VELKLinkDataStruct::LoginTypeRegister,
               code.toUInt());
}

void RegisterAndFindBackPasswordController::clearErrorString()
{
    _accountError.clear();
    _passwordError.clear();
    _verificationError.clear();
    _registerError.clear();
    emit accountErrorChanged();
    emit passwordErrorChanged();
    emit verificationErrorChanged();
    emit registerErrorChanged();
}

void RegisterAndFindBackPasswordController::applyCaptchaResultChanged(bool success, QString info)
{
    // After a success the countdown goes on, and the button stays disabled until it runs out.
    if (!success) {
        // A refusal lets the user ask again at once.
        endCountdown();
        emit enableRequestVerificationCodeChanged();
        emit applyVerificationCodeBtTextChanged();
    }
    _responseTimer.stop();
    // Also the confirmation that a code was sent shows under the account.
    setAccountError(info);
}

void RegisterAndFindBackPasswordController::loginResultChanged(bool success, QString errString)
{
    // Stopped for either outcome, or the timeout text would later appear on top of it.
    _responseTimer.stop();
    if (success) {
        emit successfully();
    } else {
        setRegisterError(errString);
    }
}

void RegisterAndFindBackPasswordController::setAccountError(const QString &text)
{
    _accountError = text;
    emit accountErrorChanged();
}

void RegisterAndFindBackPasswordController::countdownTick()
{
    // Sixty ticks lead from 60 to 0, where endCountdown() sets 60 again, so the unsigned counter
    // does not wrap. The first tick shows "59s"; until then the button keeps its normal text.
    --_secondsLeft;
    _countdownText = QStringLiteral("%1s").arg(_secondsLeft);
    if (_secondsLeft == 0) {
        endCountdown();
        emit enableRequestVerificationCodeChanged();
        // The end of the countdown also wipes both texts, among them the confirmation that a code
        // was sent.
        setAccountError(QString());
        setRegisterError(QString());
    }
    emit applyVerificationCodeBtTextChanged();
}

// Emits nothing itself: both callers send the changed signals for the flag and the button text
// afterwards. Resetting the count here lets the next request start from 60 even when a refusal
// came at, say, 45.
void RegisterAndFindBackPasswordController::endCountdown()
{
    _secondsLeft = CountdownSeconds;
    _countdownTimer.stop();
    _countdownText.clear();
    _enableRequestVerificationCode = true;
}

void RegisterAndFindBackPasswordController::responseTimedOut()
{
    // The timer repeats, so without the stop the text would be set again at every interval.
    _responseTimer.stop();
    // The countdown keeps running.
    setRegisterError(tr("服务器响应超时,请稍后重试"));
}
