#pragma once

#include "VELKLinkDataStruct.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "SignInTokenStore.h"

class ShellHost;

// The sign-in controller's fixed times; tests shorten them.
struct LoginTimings
{
    int autoLoginDelay = 3000;    // ms from a usable link to sending the token
    int autoLoginTimeout = 10000; // ms an automatic sign-in may take
    int loginTimeout = 15000;     // ms a sign-in may take
    int errorClearDelay = 3000;   // ms an error text stays
    SignInTokenTimings tokenStore; // the token store's own, when it is made here
};

// Signing in to the cloud (QML singleton "LoginController"): checks what the
// login view sends, starts the sign-in through the library's user manager
// with a time-out, keeps the sign-in token for automatic sign-in and signs
// in with it when the cloud link becomes usable, remembers the account and
// opens the main window on success, and signs out by restarting.
//
//   idle --userLogin / startAutoLogin--> signing in (logining)
//        --success--> signed in (logined; final for the run)
//        --failure or time-out--> idle with an error text
//   signed in --a refused sign-in (the library's after a reconnection)-->
//        session ended: automatic sign-in off, sessionRefused; the program
//        tells the user and starts again
//
// The token is a secret: it lives in SignInTokenStore, is sent as the bytes
// the cloud gave, and is removed when automatic sign-in is switched off or
// the user signs out. Without a stored token there is no automatic sign-in.
// A secret store that does not answer or is locked says nothing of the
// token: automatic sign-in stays on and waits for it (the sign-in view and
// the main window say so), and signs in once the token is read.
// GUI thread; the library's token arrives queued from its TCP thread.
class LoginController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString accountErrString READ accountErrString NOTIFY accountErrStringChanged)
    Q_PROPERTY(QString passwordErrString READ passwordErrString NOTIFY passwordErrStringChanged)
    Q_PROPERTY(QString loginErrString READ loginErrString NOTIFY loginErrStringChanged)
    Q_PROPERTY(bool logining READ logining NOTIFY loginingChanged)
    Q_PROPERTY(bool logined READ logined NOTIFY loginedChanged)
    Q_PROPERTY(QString account READ account NOTIFY accountChanged)
    Q_PROPERTY(
        bool autoLoginEnable READ autoLoginEnable WRITE setAutoLoginEnable NOTIFY autoLoginEnableChanged)
    // What the password field shows while automatic sign-in is on; never a
    // password (it cannot pass the password rule).
    Q_PROPERTY(QString autoLoginPlaceholder READ autoLoginPlaceholder CONSTANT)
    // For the user while automatic sign-in is on but its token could not be
    // kept (the next start will not sign in by itself), or waits for the
    // secret store; empty otherwise.
    Q_PROPERTY(QString tokenNotice READ tokenNotice NOTIFY tokenNoticeChanged)
public:
    using Timings = LoginTimings;

    // host: the shell's services (never null); the token store is made here
    // unless one is given (it then stays the caller's).
    explicit LoginController(ShellHost *host, QObject *parent = nullptr, const Timings &timings = Timings(),
                             SignInTokenStore *tokenStore = nullptr);
    ~LoginController() override;

    QString accountErrString() const { return _accountErrString; }
    QString passwordErrString() const { return _passwordErrString; }
    QString loginErrString() const { return _loginErrString; }
    bool logining() const { return _logining; }
    bool logined() const { return _logined; }
    QString account() const { return _account; }
    bool autoLoginEnable() const { return _autoLoginEnable; }
    static QString autoLoginPlaceholder() { return QStringLiteral("********"); }
    QString tokenNotice() const { return _tokenNotice; }

    // The user's switch (the window's, --remember, signing out): writes
    // "General/autoLogin" and announces it (always). Off removes the stored
    // token; on stores the token of this run, if there is one, once the
    // switch is written (a switch the file did not take is said in
    // tokenNotice: the next start would not use the token). What the token
    // store says later (a secret store that answers late, "empty") never
    // undoes it.
    void setAutoLoginEnable(bool enable);
    // The cloud link became usable: with automatic sign-in on, the token is
    // sent after the delay; not once signed in (after a reconnection the
    // library signs in again by itself).
    void startAutoLogin();
    QByteArray token() const { return _token; }
    // True once the stored token has been read.
    bool tokenLoaded() const { return _tokenLoaded; }
    // True while the token store cannot say what it holds (its secret store
    // does not answer or is locked) and has not said it yet: the token is
    // not known, and is not missing either.
    bool tokenUnknown() const;
    SignInTokenStore *tokenStore() const { return _tokenStore; }

    Q_INVOKABLE void userLogin(QString account, QString password,
                               VELKLinkDataStruct::VELKLinkEnumLoginType type);
    Q_INVOKABLE void userLogin(QString account, QString password);
    // Switches automatic sign-in off and, once the token is removed, restarts.
    Q_INVOKABLE void logOut();
    // The language changed: the texts of its own that last (the sign-in
    // error, the token notice) are made again in it, and each one shown
    // already is announced by retranslated(), not as new.
    void retranslate();

signals:
    void accountErrStringChanged();
    void passwordErrStringChanged();
    void loginErrStringChanged();
    void needToLogin(QString account, QString password,
                     VELKLinkDataStruct::VELKLinkEnumLoginType type = VELKLinkDataStruct::LoginTypeNormal,
                     uint virificationCode = 0);
    void loginingChanged();
    void loginedChanged();
    void autoLoginEnableChanged();
    void accountChanged();
    void stopSendQueryDeviceInfo();
    void tokenLoadedChanged();
    void tokenUnknownChanged();
    // The cloud refused a sign-in once the user was signed in (the library's
    // own after a reconnection): the session has ended. Automatic sign-in is
    // off and the token removed already; reason is the library's text.
    void sessionRefused(QString reason);
    void tokenNoticeChanged();
    // A text of this controller that may be on screen, previous, reads
    // current in the language chosen now.
    void retranslated(QString previous, QString current);
    // A state this controller told no longer holds: previous, what
    // automatic sign-in waited for (loginErrString) or the token notice, is
    // followed by current, told next, which takes its place where previous is
    // still shown.
    void loginErrSuperseded(QString previous, QString current);
    void tokenNoticeSuperseded(QString previous, QString current);

public slots:
    void loginFailed(QString errString);
    void loginSuccessfully();
    void loginResultChanged(bool success, QString errString);
    void loginTimeout();
    void clearInfo();
    void needToLoginUser(QString account, QString password, VELKLinkDataStruct::VELKLinkEnumLoginType type,
                         uint virificationCode);

private:
    void setAccountError(const QString &text);
    void setPasswordError(const QString &text);
    void setLoginError(const QString &text);
    // One of its own texts, made again in a new language.
    void setOwnLoginError(std::function<QString()> text);
    QString tokenNoticeText() const;
    void setLogining(bool logining);
    void applyAutoLogin(bool enable);
    void tokenChanged(const QByteArray &token);
    void storedTokenLoaded(const QByteArray &token);
    void tokenStored(bool kept);
    void tokenStoreWaitingChanged();
    void waitForToken();
    // Says what automatic sign-in waits for, in place of what it waited for.
    void showWaitingText();
    void updateTokenNotice();
    QString waitingText(SignInTokenStore::Waiting why) const;
    void sendToken();
    void startTokenSignIn();
    void autoLoginTimedOut();
    void cancelAutoLogin();
    void endRefusedSession(const QString &reason);

    ShellHost *_host = nullptr;
    QString _accountErrString = QStringLiteral(" ");
    QString _passwordErrString = QStringLiteral(" ");
    QString _loginErrString = QStringLiteral(" ");
    // Makes _loginErrString when it is one of the controller's own texts.
    std::function<QString()> _loginErrText;
    bool _logining = false;
    QTimer _autoLoginTimer;
    bool _logined = false;
    bool _autoLoginEnable = false;
    bool _tokenSent = false;
    QString _accountBeingSignedIn;
    QString _account;
    QTimer _errorClearTimer;
    QByteArray _token;
    QTimer _autoLoginTimeoutTimer;
    QTimer _loginTimeoutTimer;

    SignInTokenStore *_tokenStore = nullptr;
    bool _tokenLoaded = false;
    bool _sendWhenLoaded = false;
    bool _restartWhenRemoved = false;
    bool _sessionEnded = false;
    QString _tokenNotice;
    // The switch as the file took it: false when its last write failed.
    bool _autoLoginKept = true;
    // The user set the switch in this run: no answer of the token store
    // turns it off.
    bool _switchedThisRun = false;
    // The last token stored did not reach a place the next start finds.
    bool _tokenNotKept = false;
    bool _tokenUnknown = false;
    // loginErrString says that automatic sign-in waits for the secret store.
    bool _waitingTextShown = false;
};
