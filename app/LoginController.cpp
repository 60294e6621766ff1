#include "LoginController.h"

#include "AccountManager.h"
#include "AppSettings.h"
#include "ShellHost.h"
#include "SignInTokenStore.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "Validator.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcLogin, "App.Login")

namespace {

VELKLinkUserManager *userManager()
{
    return VELKCloud::instance()->velkLinkUserInstance()->velkLinkUserManagerInstance();
}

} // namespace

LoginController::LoginController(ShellHost *host, QObject *parent, const Timings &timings,
                                 SignInTokenStore *tokenStore)
    : QObject(parent), _host(host), _tokenStore(tokenStore ? tokenStore
                                        : new SignInTokenStore(this, QStringLiteral("KestrowTransmission"),
                                                               timings.tokenStore))
{
    Q_CHECK_PTR(host);
    qRegisterMetaType<VELKLinkDataStruct::VELKLinkEnumLoginType>();
    _autoLoginTimer.setInterval(timings.autoLoginDelay);
    _errorClearTimer.setInterval(timings.errorClearDelay);
    _autoLoginTimeoutTimer.setInterval(timings.autoLoginTimeout);
    _loginTimeoutTimer.setInterval(timings.loginTimeout);

    connect(&_errorClearTimer, &QTimer::timeout, this, &LoginController::clearInfo);
    connect(&_loginTimeoutTimer, &QTimer::timeout, this, &LoginController::loginTimeout);
    connect(this, &LoginController::needToLogin, this, &LoginController::needToLoginUser);
    VELKCloud *cloud = VELKCloud::instance();
    connect(userManager(), &VELKLinkUserManager::loginResultChanged, this,
            &LoginController::loginResultChanged);
    connect(cloud->tcpClientInstance(), &VELKLinkClientTcp::auTokenChanged, this,
            &LoginController::tokenChanged);
    connect(&_autoLoginTimer, &QTimer::timeout, this, &LoginController::sendToken);
    connect(&_autoLoginTimeoutTimer, &QTimer::timeout, this, &LoginController::autoLoginTimedOut);
    connect(_tokenStore, &SignInTokenStore::loaded, this, &LoginController::storedTokenLoaded);
    connect(_tokenStore, &SignInTokenStore::stored, this, &LoginController::tokenStored);
    connect(_tokenStore, &SignInTokenStore::waitingChanged, this, &LoginController::tokenStoreWaitingChanged);
    connect(_tokenStore, &SignInTokenStore::removed, this, [this] {
        if (_restartWhenRemoved) {
            _restartWhenRemoved = false;
            _host->restart();
        }
    });

    _autoLoginEnable = AppSettings::autoLogin();
    emit autoLoginEnableChanged();
    _tokenStore->load();
    _account = AppSettings::account();
    emit accountChanged();
}

LoginController::~LoginController() = default;

void LoginController::setAutoLoginEnable(bool enable)
{
    _switchedThisRun = true;
    applyAutoLogin(enable);
}

void LoginController::applyAutoLogin(bool enable)
{
    // A write that fails is logged by the settings file, naming the key.
    _autoLoginKept = AppSettings::setAutoLogin(enable);
    _autoLoginEnable = enable;
    emit autoLoginEnableChanged();
    if (!enable) {
        _tokenNotKept = false;
        _tokenStore->remove();
    } else if (_autoLoginKept && !_token.isEmpty()) {
        _tokenStore->store(_token);
    }
    updateTokenNotice();
}

void LoginController::startAutoLogin()
{
    // Signed in, the link came back: the library signs in again by itself
    // with the token of the last sign-in. A second sign-in would rotate the
    // token, bind UDP and reopen the streams once more.
    if (!_autoLoginEnable || _logined) {
        return;
    }
    // The token names no account: the account of an earlier attempt that
    // ended (refused, say) is not the one signing in now.
    if (!_logining) {
        _accountBeingSignedIn.clear();
    }
    setLogining(true);
    _autoLoginTimer.start();
    _autoLoginTimeoutTimer.start();
}

void LoginController::userLogin(QString account, QString password,
                                VELKLinkDataStruct::VELKLinkEnumLoginType type)
{
    if (!_host->serverConnected()) {
        setAccountError(tr("服务器连接中"));
        _errorClearTimer.start();
        return;
    }
    if (!Validator::isPhoneNumber(account) && !Validator::isEmail(account)) {
        setAccountError(tr("账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱"));
        _errorClearTimer.start();
        return;
    }
    // The placeholder stands for the stored token of the stored account: it
    // signs in with the token, and is never sent as a password.
    if (_autoLoginEnable && password == autoLoginPlaceholder() && account == _account && _tokenLoaded &&
        !_token.isEmpty()) {
        _accountBeingSignedIn = account;
        startTokenSignIn();
        return;
    }
    if (!Validator::passwordComplexEnough(password.toLatin1())) {
        setPasswordError(tr("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"));
        _errorClearTimer.start();
        return;
    }
    emit needToLogin(account, password, type, 0);
}

void LoginController::userLogin(QString account, QString password)
{
    userLogin(account, password, VELKLinkDataStruct::LoginTypeNormal);
}

void LoginController::logOut()
{
    _restartWhenRemoved = true;
    setAutoLoginEnable(false);
}

void LoginController::needToLoginUser(QString account, QString password,
                                      VELKLinkDataStruct::VELKLinkEnumLoginType type, uint virificationCode)
{
    _accountBeingSignedIn = account;
    // Signed in by hand: an automatic sign-in that waited for its token
    // does not follow.
    _sendWhenLoaded = false;
    setLogining(true);
    _loginTimeoutTimer.start();
    userManager()->login(account, password, type, virificationCode);
}

void LoginController::loginResultChanged(bool success, QString errString)
{
    _loginTimeoutTimer.stop();
    if (success) {
        loginSuccessfully();
    } else {
        loginFailed(errString);
    }
}

void LoginController::loginSuccessfully()
{
    // Signed in is final for the run: a later success (a reconnection's
    // token sign-in) changes nothing.
    if (_logined) {
        return;
    }
    setLogining(false);
    _logined = true;
    emit loginedChanged();
    // The next start offers the account that signed in last, by the sign-in
    // view, registration or recovery alike (the token's own sign-in at the
    // start names none: the stored one stays). The property keeps the
    // account of the start.
    if (!_accountBeingSignedIn.isEmpty()) {
        AppSettings::setAccount(_accountBeingSignedIn);
    }
    _host->accountManager()->rememberAccounts()->add(_accountBeingSignedIn);
    _host->showMainWindow();
    _autoLoginTimeoutTimer.stop();
}

void LoginController::loginFailed(QString errString)
{
    setLoginError(errString);
    _errorClearTimer.start();
    setLogining(false);
    _autoLoginTimeoutTimer.stop();
    emit stopSendQueryDeviceInfo();
    if (_logined) {
        endRefusedSession(errString);
    }
}

void LoginController::endRefusedSession(const QString &reason)
{
    // Once: the program is ending by then.
    if (_sessionEnded) {
        return;
    }
    _sessionEnded = true;
    qCWarning(lcLogin).noquote() << "The cloud refused to sign in again, the session has ended:" << reason;
    // As signing out: the refused token is no use for the next start.
    setAutoLoginEnable(false);
    emit sessionRefused(reason);
}

void LoginController::loginTimeout()
{
    _loginTimeoutTimer.stop();
    // Not cleared by the timer: it stays until the next error or sign-in.
    setOwnLoginError([this] { return tr("服务器响应超时,请稍后重试"); });
    setLogining(false);
}

void LoginController::clearInfo()
{
    _errorClearTimer.stop();
    _accountErrString = _passwordErrString = _loginErrString = QStringLiteral(" ");
    _loginErrText = nullptr;
    emit accountErrStringChanged();
    emit passwordErrStringChanged();
    emit loginErrStringChanged();
}

void LoginController::setAccountError(const QString &text)
{
    _accountErrString = text;
    emit accountErrStringChanged();
}

void LoginController::setPasswordError(const QString &text)
{
    _passwordErrString = text;
    emit passwordErrStringChanged();
}

void LoginController::setLoginError(const QString &text)
{
    _loginErrText = nullptr;
    _loginErrString = text;
    emit loginErrStringChanged();
}

void LoginController::setOwnLoginError(std::function<QString()> text)
{
    _loginErrString = text();
    _loginErrText = std::move(text);
    emit loginErrStringChanged();
}

void LoginController::retranslate()
{
    if (_loginErrText) {
        const QString previous = std::exchange(_loginErrString, _loginErrText());
        if (previous != _loginErrString) {
            emit retranslated(previous, _loginErrString);
        }
    }
    // The notice itself has not changed: it is not said again.
    const QString notice = tokenNoticeText();
    if (!_tokenNotice.isEmpty() && notice != _tokenNotice) {
        emit retranslated(std::exchange(_tokenNotice, notice), notice);
    }
}

void LoginController::setLogining(bool logining)
{
    _logining = logining;
    emit loginingChanged();
}

void LoginController::tokenChanged(const QByteArray &token)
{
    // Not while the switch is not in the file: the next start would not use
    // the token.
    if (_autoLoginEnable && _autoLoginKept) {
        _tokenStore->store(token);
    }
    _token = token;
}

bool LoginController::tokenUnknown() const
{
    return !_tokenLoaded && _tokenStore->waiting() != SignInTokenStore::Waiting::No;
}

void LoginController::storedTokenLoaded(const QByteArray &token)
{
    _tokenLoaded = true;
    // A token the library handed over meanwhile is the newer one.
    const bool handedOver = !_token.isEmpty();
    if (!handedOver) {
        _token = token;
    }
    if (!_autoLoginEnable) {
        // Left over: a sign-out, or automatic sign-in switched off, whose
        // removal the secret store could not make then (it did not answer,
        // or was not there): not kept. Only the user's switch, a sign-out
        // or a session the cloud ended turns automatic sign-in off, never
        // a secret store that did not answer. The token of this run stays
        // for the switch.
        if (!token.isEmpty()) {
            if (!handedOver) {
                _token.clear();
            }
            qCInfo(lcLogin) << "A sign-in token is stored while automatic sign-in is off (a removal that "
                               "could not be made then): it is removed";
            _tokenStore->remove();
        }
    } else if (_token.isEmpty()) {
        // An answered "none". Automatic sign-in switched on in this run (the
        // window, --remember) keeps the token the cloud hands out next.
        if (_switchedThisRun) {
            qCInfo(lcLogin) << "No stored sign-in token: automatic sign-in, switched on in this run, keeps the "
                               "next one";
        } else {
            qCInfo(lcLogin) << "No stored sign-in token: automatic sign-in is off";
            applyAutoLogin(false);
        }
    }
    if (_tokenUnknown) {
        _tokenUnknown = false;
        emit tokenUnknownChanged();
    }
    if (_waitingTextShown) {
        _waitingTextShown = false;
        if (_loginErrString == waitingText(SignInTokenStore::Waiting::Locked) ||
            _loginErrString == waitingText(SignInTokenStore::Waiting::Unavailable)) {
            setLoginError(QStringLiteral(" "));
        }
    }
    emit tokenLoadedChanged();
    updateTokenNotice();
    if (_sendWhenLoaded) {
        _sendWhenLoaded = false;
        if (_logining) {
            sendToken();
        } else if (_autoLoginEnable && !_logined && _host->serverConnected()) {
            // It waited for the secret store, its time-out stopped.
            startTokenSignIn();
        }
    }
}

void LoginController::tokenStored(bool kept)
{
    // The store has logged why; the user learns what it means for them.
    _tokenNotKept = !kept;
    updateTokenNotice();
}

void LoginController::tokenStoreWaitingChanged()
{
    const bool unknown = tokenUnknown();
    if (unknown != _tokenUnknown) {
        _tokenUnknown = unknown;
        emit tokenUnknownChanged();
    }
    if (unknown && _autoLoginEnable && !_logined) {
        if (_sendWhenLoaded) {
            waitForToken();
        } else {
            showWaitingText();
        }
    }
    updateTokenNotice();
}

QString LoginController::waitingText(SignInTokenStore::Waiting why) const
{
    return why == SignInTokenStore::Waiting::Locked ? tr("系统密钥库已锁定：自动登录等待其解锁")
                                                    : tr("系统密钥库不可用：自动登录等待其恢复");
}

void LoginController::waitForToken()
{
    // No time-out while the secret store is waited for: the sign-in is sent
    // once the token is read (storedTokenLoaded()).
    _autoLoginTimer.stop();
    _autoLoginTimeoutTimer.stop();
    if (_logining) {
        setLogining(false);
    }
    showWaitingText();
}

void LoginController::showWaitingText()
{
    const SignInTokenStore::Waiting why = _tokenStore->waiting();
    const QString text = waitingText(why);
    // The secret store that did not answer in time answered since, locked
    // (or the other way round): the earlier reason is no longer true.
    if (_waitingTextShown && _loginErrString != text &&
        (_loginErrString == waitingText(SignInTokenStore::Waiting::Locked) ||
         _loginErrString == waitingText(SignInTokenStore::Waiting::Unavailable))) {
        emit loginErrSuperseded(_loginErrString, text);
    }
    setOwnLoginError([this, why] { return waitingText(why); });
    _waitingTextShown = true;
}

void LoginController::updateTokenNotice()
{
    const QString notice = tokenNoticeText();
    if (notice == _tokenNotice) {
        return;
    }
    // Each notice is a state of the token's keeping: the next one replaces it.
    const QString previous = std::exchange(_tokenNotice, notice);
    if (!previous.isEmpty() && !notice.isEmpty()) {
        emit tokenNoticeSuperseded(previous, notice);
    }
    emit tokenNoticeChanged();
}

QString LoginController::tokenNoticeText() const
{
    const SignInTokenStore::Waiting waiting = _tokenStore->waiting();
    QString notice;
    if (!_autoLoginEnable) {
        notice.clear();
    } else if (!_autoLoginKept) {
        notice = tr("自动登录未能保存：下次启动时需要重新登录");
    } else if (waiting == SignInTokenStore::Waiting::Locked ||
               (waiting != SignInTokenStore::Waiting::No && _tokenUnknown && _token.isEmpty())) {
        notice = waitingText(waiting);
    } else if (_tokenNotKept) {
        notice = tr("自动登录未能保存：下次启动时需要重新登录");
    } else if (waiting == SignInTokenStore::Waiting::Unavailable) {
        notice = tr("系统密钥库不可用：自动登录的凭据暂存于仅本用户可读的设置文件中");
    }
    return notice;
}

void LoginController::startTokenSignIn()
{
    setLogining(true);
    _autoLoginTimeoutTimer.start();
    sendToken();
}

void LoginController::sendToken()
{
    _autoLoginTimer.stop();
    if (!_tokenLoaded) {
        _sendWhenLoaded = true;
        if (tokenUnknown()) {
            waitForToken();
        }
        return;
    }
    if (!_autoLoginEnable || _token.isEmpty()) {
        cancelAutoLogin();
        return;
    }
    VELKLinkTcpMessage0x0093 request;
    // The request writes its text as Latin-1: every byte of the token goes
    // out as the cloud gave it.
    request.token = QString::fromLatin1(_token.constData(), _token.size());
    VELKCloud::instance()->sendTcpMsg(request.toBigEndianArray());
    _tokenSent = true;
}

void LoginController::autoLoginTimedOut()
{
    setLogining(false);
    _autoLoginTimeoutTimer.stop();
    setOwnLoginError([this] { return tr("自动登录超时，请手动登录"); });
}

void LoginController::cancelAutoLogin()
{
    _autoLoginTimer.stop();
    _autoLoginTimeoutTimer.stop();
    _sendWhenLoaded = false;
    if (_logining) {
        setLogining(false);
    }
}
