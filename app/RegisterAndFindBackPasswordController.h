#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class LoginController;
class ShellHost;

// The registration controller's fixed times; tests shorten them.
struct RegistrationTimings
{
    int responseTimeout = 15000; // ms the cloud may take to answer
    int countdownTick = 1000;    // ms per counted second
};

// Registration and password recovery (the registration and recovery views;
// uncreatable QML type): asks the cloud for a verification code by e-mail or
// mobile number, counts 60 seconds down before another may be asked for,
// checks account, password and code, and registers or resets the password by
// signing in with the code. GUI thread.
class RegisterAndFindBackPasswordController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString accountError READ accountError NOTIFY accountErrorChanged)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
    Q_PROPERTY(QString verificationError READ verificationError NOTIFY verificationErrorChanged)
    Q_PROPERTY(QString registerError READ registerError WRITE setRegisterError NOTIFY registerErrorChanged)
    Q_PROPERTY(QString applyVerificationCodeBtText READ applyVerificationCodeBtText NOTIFY
                   applyVerificationCodeBtTextChanged)
    Q_PROPERTY(bool enableRequestVerificationCode READ enableRequestVerificationCode NOTIFY
                   enableRequestVerificationCodeChanged)
    Q_PROPERTY(QString registerTitle READ registerTitle CONSTANT)
    Q_PROPERTY(QString findbackPasswordTitle READ findbackPasswordTitle CONSTANT)
public:
    // 0 registration, any other value password recovery. Also known to QML,
    // so that the views can pass a number; with its own underlying type any
    // number the view passes is a value of it.
    enum LoginWindowType : int
    {
        Register = 0,
        FindBackPassword = 1
    };
    Q_ENUM(LoginWindowType)

    using Timings = RegistrationTimings;
    static constexpr int CountdownSeconds = 60;

    // signIn: the sign-in controller the registration's sign-in goes through
    // (so that the registered account is the one remembered); null sends it
    // to the library's user manager directly.
    RegisterAndFindBackPasswordController(ShellHost *host, LoginController *signIn, QObject *parent = nullptr,
                                          const Timings &timings = Timings());

    QString accountError() const { return _accountError; }
    QString passwordError() const { return _passwordError; }
    QString verificationError() const { return _verificationError; }
    QString registerError() const { return _registerError; }
    void setRegisterError(const QString &registerError);
    QString applyVerificationCodeBtText() const;
    bool enableRequestVerificationCode() const { return _enableRequestVerificationCode; }
    QString registerTitle() const { return tr("注册账号"); }
    QString findbackPasswordTitle() const { return tr("找回密码"); }

    Q_INVOKABLE void requestVerification(QString account, LoginWindowType wType);
    Q_INVOKABLE void registerAccount(QString account, QString password, QString code, LoginWindowType type);
    Q_INVOKABLE void clearErrorString();

signals:
    void accountErrorChanged();
    void passwordErrorChanged();
    void verificationErrorChanged();
    void registerErrorChanged();
    void requestVerificationCode(QString account, int type);
    void enableRequestVerificationCodeChanged();
    void requestCodeTextChanged(); // never emitted
    void applyVerificationCodeBtTextChanged();
    void windowTypeChanged(); // never emitted
    void login(QString account, QString password, int type, uint verificationCode = 0);
    void successfully();

public slots:
    void applyCaptchaResultChanged(bool success, QString info);
    void loginResultChanged(bool success, QString errString);

private:
    void setAccountError(const QString &text);
    void countdownTick();
    void endCountdown();
    void responseTimedOut();

    ShellHost *_host = nullptr;
    QString _accountError;
    QString _passwordError;
    QString _verificationError;
    QString _registerError;
    bool _enableRequestVerificationCode = true;
    QString _requestCodeText;
    QString _countdownText;
    QTimer _responseTimer;
    QTimer _countdownTimer;
    quint8 _secondsLeft = CountdownSeconds;
};

Q_DECLARE_METATYPE(RegisterAndFindBackPasswordController::LoginWindowType)
