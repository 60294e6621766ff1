#pragma once

#include "Controller.h"

#include <QString>

class VELKResponser;

// QML singleton "PersonalCenterController" of "View.Controller": changes the
// signed-in user's nickname, binds or unbinds a mobile number or e-mail
// address with a verification code, and asks the cloud for verification
// codes (also for the registration and recovery forms). Each method returns
// a VELKResponser; the overloads without a timeout wait 15 s. GUI thread.
class PersonalCenterController : public Controller
{
    Q_OBJECT
public:
    // What a verification code is for; requestAccountCaptcha maps it to the
    // wire's type for the kind of account given.
    enum CaptchaType
    {
        CaptchaTypeBind = 0,           // e-mail 130, mobile 2
        CaptchaTypeUnbind = 1,         // e-mail 131, mobile 3
        CaptchaTypeRegister = 2,       // e-mail 129, mobile 1
        CaptchaTypeChangePassword = 3, // e-mail 132, mobile 4
    };
    Q_ENUM(CaptchaType)

    explicit PersonalCenterController(ShellHost *host, QObject *parent = nullptr);

    // The nickname is trimmed and must be 1 to 24 bytes of UTF-8.
    Q_INVOKABLE VELKResponser *modifyNickname(QString nickname);
    Q_INVOKABLE VELKResponser *modifyNickname(QString nickname, int timeout);
    Q_INVOKABLE VELKResponser *bindingAccount(QString account, quint32 captcha);
    Q_INVOKABLE VELKResponser *bindingAccount(QString account, quint32 captcha, int timeout);
    Q_INVOKABLE VELKResponser *unbindingAccount(QString account, quint32 captch);
    Q_INVOKABLE VELKResponser *unbindingAccount(QString account, quint32 captch, int timeout);
    // type: the wire's captcha type (1-4 mobile, 129-132 e-mail).
    Q_INVOKABLE VELKResponser *requestCaptcha(QString account, int type);
    Q_INVOKABLE VELKResponser *requestCaptcha(QString account, int type, int timeout);
    // type: a CaptchaType; the account decides mobile or e-mail.
    Q_INVOKABLE VELKResponser *requestAccountCaptcha(QString account, int type);
    Q_INVOKABLE VELKResponser *requestAccountCaptcha(QString account, int type, int timeout);
    Q_INVOKABLE VELKResponser *bindingEmail(QString email, quint32 captcha);
    Q_INVOKABLE VELKResponser *bindingEmail(QString email, quint32 captcha, int timeout);
    Q_INVOKABLE VELKResponser *bindingMobile(QString mobile, quint32 captcha);
    Q_INVOKABLE VELKResponser *bindingMobile(QString mobile, quint32 captcha, int timeout);
    Q_INVOKABLE VELKResponser *unbindingEmail(QString email, quint32 captch);
    Q_INVOKABLE VELKResponser *unbindingEmail(QString email, quint32 captch, int timeout);
    Q_INVOKABLE VELKResponser *unbindingMobile(QString mobile, quint32 captch);
    Q_INVOKABLE VELKResponser *unbindingMobile(QString mobile, quint32 captch, int timeout);

    // The wire's captcha type for a CaptchaType and an account kind; a value
    // outside the enumeration is returned unchanged.
    static int wireCaptchaType(int type, bool email);

private:
    VELKResponser *changeBinding(const QString &account, quint32 captcha, bool bind, int timeout);
    VELKResponser *refusedEmail();
    VELKResponser *refusedMobile();
    VELKResponser *sendCaptchaRequest(const QString &account, int wireType, int timeout);
    static void onNicknameReply(VELKResponser *responser, const QByteArray &frame);
    static void onCaptchaReply(VELKResponser *responser, const QByteArray &frame);
};
