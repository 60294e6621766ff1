// The controllers' own checks and timers, with the cloud link not usable
// (the facade points at a closed port, so nothing reaches a server): input
// errors and their texts, time-outs, count-downs, the library's answers as
// signals, and the small QML-facing objects.
#include "AccountManager.h"
#include "AppSettings.h"
#include "ApplicationVersion.h"
#include "Configuration.h"
#include "DeviceManagerController.h"
#include "HandSecretStore.h"
#include "I18n.h"
#include "LoginController.h"
#include "RegisterAndFindBackPasswordController.h"
#include "ShellTestSupport.h"
#include "SignInTokenStore.h"
#include "TransmitSettingsController.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"

#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QDir>
#include <QProcess>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

VELKLinkUser *user()
{
    return closedCloudUser();
}

VELKLinkUserManager *users()
{
    return user()->velkLinkUserManagerInstance();
}

LoginController::Timings fastLogin()
{
    return fastLoginTimings(300, 300);
}

class LoginControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        user();
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        host.connected = [this] { return connected; };
    }
    std::unique_ptr<LoginController> make()
    {
        auto login = std::make_unique<LoginController>(&host, nullptr, fastLogin());
        // No secret store here: the token is the file's, or (none there)
        // not known.
        EXPECT_TRUE(
            kestrow_test::waitFor([&] { return login->tokenLoaded() || login->tokenUnknown(); }, 5000));
        return login;
    }

    bool connected = true;
    FakeShellHost host;
};

TEST_F(LoginControllerTest, InputErrorsNeverReachTheLibrary)
{
    auto login = make();
    EXPECT_EQ(login->accountErrString(), QStringLiteral(" "));
    EXPECT_EQ(login->passwordErrString(), QStringLiteral(" "));
    EXPECT_EQ(login->loginErrString(), QStringLiteral(" "));
    QSignalSpy asked(login.get(), &LoginController::needToLogin);
    struct Row
    {
        bool connected;
        const char *account;
        const char *password;
        const char *accountError;
        const char *passwordError;
    };
    const Row rows[] = {
        {false, "13800000001", "Alice-pass1", "服务器连接中", " "},
        {true, "12345", "Alice-pass1", "账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱", " "},
        {true, "alice@example", "Alice-pass1", "账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱", " "},
        {true, "13800000001", "abcdefgh", " ",
         "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"},
        {true, "alice@example.cn", "Alice-pass-longer-than-16", " ",
         "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"},
        // The placeholder is not a password, and without a token it signs nothing in.
        {true, "alice@example.cn", "********", " ",
         "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.account);
        connected = row.connected;
        login->userLogin(QString::fromUtf8(row.account), QString::fromUtf8(row.password));
        EXPECT_EQ(login->accountErrString(), QString::fromUtf8(row.accountError));
        EXPECT_EQ(login->passwordErrString(), QString::fromUtf8(row.passwordError));
        EXPECT_FALSE(login->logining());
        // Cleared after the delay: all three back to a single blank.
        ASSERT_EVENTUALLY(login->accountErrString() == QStringLiteral(" ") &&
                              login->passwordErrString() == QStringLiteral(" "),
                          2000);
    }
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(user()->userStatus(), int(VELKLinkUser::UserStatusOffLine));
    EXPECT_EQ(AppSettings::account(), QString())
        << "no attempt that failed its checks is kept for the next start";
}

TEST_F(LoginControllerTest, TimeOutThenALateAnswer)
{
    auto login = make();
    QSignalSpy asked(login.get(), &LoginController::needToLogin);
    login->userLogin(QStringLiteral("alice@example.cn"), QStringLiteral("Alice-pass1"));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("alice@example.cn"));
    EXPECT_EQ(asked.at(0).at(2).value<VELKLinkDataStruct::VELKLinkEnumLoginType>(),
              VELKLinkDataStruct::LoginTypeNormal);
    EXPECT_EQ(asked.at(0).at(3).toUInt(), 0u);
    EXPECT_TRUE(login->logining());
    EXPECT_EQ(user()->userStatus(), int(VELKLinkUser::UserStatusIsLoggingIn)) << "the library was asked";
    EXPECT_EQ(AppSettings::account(), QString()) << "kept for the next start once it has signed in";

    ASSERT_EVENTUALLY(!login->logining(), 3000);
    EXPECT_EQ(login->loginErrString(), QStringLiteral("服务器响应超时,请稍后重试"));
    QTest::qWait(2 * fastLogin().errorClearDelay);
    EXPECT_EQ(login->loginErrString(), QStringLiteral("服务器响应超时,请稍后重试"))
        << "the time-out text stays";

    QSignalSpy stop(login.get(), &LoginController::stopSendQueryDeviceInfo);
    emit users()->loginResultChanged(false, QStringLiteral("登录失败，账号或密码错误"));
    EXPECT_EQ(login->loginErrString(), QStringLiteral("登录失败，账号或密码错误"));
    EXPECT_EQ(stop.count(), 1);
    ASSERT_EVENTUALLY(login->loginErrString() == QStringLiteral(" "), 2000);
    EXPECT_EQ(host.mainWindowShown, 0);
    EXPECT_EQ(AppSettings::account(), QString()) << "a refused account is offered next time";
}

TEST_F(LoginControllerTest, SuccessIsFinalForTheRun)
{
    auto login = make();
    login->userLogin(QStringLiteral("13800000001"), QStringLiteral("Alice-pass1"));
    QSignalSpy logined(login.get(), &LoginController::loginedChanged);
    emit users()->loginResultChanged(true, QStringLiteral("登录成功"));
    EXPECT_TRUE(login->logined());
    EXPECT_FALSE(login->logining());
    EXPECT_EQ(host.mainWindowShown, 1);
    EXPECT_EQ(host.accounts.rememberAccounts()->accounts(), QStringList{QStringLiteral("13800000001")});
    EXPECT_EQ(AppSettings::account(), QStringLiteral("13800000001")) << "offered at the next start";
    EXPECT_EQ(login->account(), QString()) << "the property keeps the account of the start";
    emit users()->loginResultChanged(true, QStringLiteral("断线重新登录成功"));
    EXPECT_EQ(host.mainWindowShown, 1);
    EXPECT_EQ(logined.count(), 1);
    QTest::qWait(2 * fastLogin().loginTimeout);
    EXPECT_EQ(login->loginErrString(), QStringLiteral(" ")) << "no time-out after the answer";
}

TEST_F(LoginControllerTest, AutomaticSignInNeedsItsSwitchAndAToken)
{
    {
        auto login = make();
        EXPECT_FALSE(login->autoLoginEnable());
        login->startAutoLogin();
        EXPECT_FALSE(login->logining());
    }
    // Switched on, no token in the file, and no secret store answers (none
    // here): the token is not known, not missing. Automatic sign-in stays
    // on, waits for it and says so; nothing is sent (the old default "1"
    // least of all).
    AppSettings::setAutoLogin(true);
    auto login = make();
    EXPECT_TRUE(login->tokenUnknown());
    EXPECT_TRUE(login->autoLoginEnable());
    EXPECT_TRUE(AppSettings::autoLogin());
    QSignalSpy asked(login.get(), &LoginController::needToLogin);
    login->startAutoLogin();
    ASSERT_EVENTUALLY(!login->logining(), 3000);
    EXPECT_EQ(login->loginErrString(), QStringLiteral("系统密钥库不可用：自动登录等待其恢复"));
    EXPECT_EQ(login->tokenNotice(), QStringLiteral("系统密钥库不可用：自动登录等待其恢复"));
    EXPECT_TRUE(login->token().isEmpty());
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(AppSettings::autoLogin());
}

// The secret store answers after its time: automatic sign-in waits for a
// store taken as unavailable, and says so; its late answer says that it is
// locked. That reason is said in place of the other, which no longer holds
// (the superseding signal comes first, so that a toast that shows the old
// text puts the new one there), in the sign-in error and in the token
// notice alike.
TEST_F(LoginControllerTest, AReasonToWaitThatNoLongerHoldsIsReplacedByTheOneThatDoes)
{
    AppSettings::setAutoLogin(true);
    auto *keyring = new HandSecretStore;
    SignInTokenStore::Timings timings;
    timings.answerTimeout = 50;
    timings.retryInterval = 3600000;
    SignInTokenStore store(keyring, nullptr, timings);
    LoginController login(&host, nullptr, fastLogin(), &store);
    const QString unavailable = QStringLiteral("系统密钥库不可用：自动登录等待其恢复");
    const QString locked = QStringLiteral("系统密钥库已锁定：自动登录等待其解锁");
    login.startAutoLogin();
    ASSERT_EVENTUALLY(!login.logining(), 3000);
    ASSERT_EQ(store.waiting(), SignInTokenStore::Waiting::Unavailable);
    ASSERT_EQ(login.loginErrString(), unavailable);
    ASSERT_EQ(login.tokenNotice(), unavailable);

    QStringList said;
    QObject::connect(&login, &LoginController::loginErrSuperseded,
                     [&](const QString &previous, const QString &current) {
                         said << QStringLiteral("error %1 superseded by %2").arg(previous, current);
                     });
    QObject::connect(&login, &LoginController::tokenNoticeSuperseded,
                     [&](const QString &previous, const QString &current) {
                         said << QStringLiteral("notice %1 superseded by %2").arg(previous, current);
                     });
    QObject::connect(&login, &LoginController::loginErrStringChanged,
                     [&] { said << QStringLiteral("error %1").arg(login.loginErrString()); });
    QObject::connect(&login, &LoginController::tokenNoticeChanged,
                     [&] { said << QStringLiteral("notice %1").arg(login.tokenNotice()); });
    emit keyring->readFinished(SignInTokenStore::keyName(), {}, DesktopSecretStore::Locked,
                               QStringLiteral("the entry is locked"));
    EXPECT_EQ(store.waiting(), SignInTokenStore::Waiting::Locked);
    EXPECT_EQ(said, (QStringList{QStringLiteral("error %1 superseded by %2").arg(unavailable, locked),
                                 QStringLiteral("error ") + locked,
                                 QStringLiteral("notice %1 superseded by %2").arg(unavailable, locked),
                                 QStringLiteral("notice ") + locked}));
    EXPECT_TRUE(login.tokenUnknown());
    EXPECT_TRUE(login.autoLoginEnable());

    // The same reason again: nothing to replace.
    said.clear();
    login.startAutoLogin();
    ASSERT_EVENTUALLY(!login.logining(), 3000);
    EXPECT_EQ(said, QStringList{QStringLiteral("error ") + locked});
}

TEST_F(LoginControllerTest, StoredTokenWithoutAnAnswerTimesOut)
{
    AppSettings::setAutoLogin(true);
    AppSettings::setToken(QByteArray::fromHex("a11ce0000000000000000000000000000000a11c"));
    AppSettings::setAccount(QStringLiteral("alice@example.com"));
    auto login = make();
    ASSERT_TRUE(login->autoLoginEnable());
    EXPECT_EQ(login->token(), QByteArray::fromHex("a11ce0000000000000000000000000000000a11c"));
    EXPECT_EQ(login->account(), QStringLiteral("alice@example.com"));
    QSignalSpy asked(login.get(), &LoginController::needToLogin);
    login->startAutoLogin();
    EXPECT_TRUE(login->logining());
    ASSERT_EVENTUALLY(!login->logining(), 3000);
    EXPECT_EQ(login->loginErrString(), QStringLiteral("自动登录超时，请手动登录"));

    // The button with the placeholder signs in with the token, not with it
    // as a password; another account typed with it does not.
    login->userLogin(QStringLiteral("alice@example.com"), LoginController::autoLoginPlaceholder());
    EXPECT_TRUE(login->logining());
    EXPECT_EQ(asked.count(), 0);
    ASSERT_EVENTUALLY(!login->logining(), 3000);
    login->userLogin(QStringLiteral("bob@example.com"), LoginController::autoLoginPlaceholder());
    EXPECT_FALSE(login->logining());
    EXPECT_EQ(login->passwordErrString(),
              QStringLiteral("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"));
    EXPECT_EQ(asked.count(), 0);
}

TEST_F(LoginControllerTest, SigningOutRemovesTheTokenThenRestarts)
{
    AppSettings::setAutoLogin(true);
    AppSettings::setToken(QByteArray("token-bytes-\x01\xfe", 14));
    auto login = make();
    ASSERT_TRUE(login->autoLoginEnable());
    login->logOut();
    EXPECT_FALSE(login->autoLoginEnable());
    EXPECT_FALSE(AppSettings::autoLogin());
    ASSERT_EVENTUALLY(host.restarts == 1, 5000);
    EXPECT_FALSE(AppSettings::hasToken());
}

TEST_F(LoginControllerTest, SwitchingOffRemovesTheTokenSwitchingOnKeepsTheRunsToken)
{
    AppSettings::setAutoLogin(true);
    AppSettings::setToken(QByteArray("stored"));
    auto login = make();
    login->setAutoLoginEnable(false);
    ASSERT_EVENTUALLY(!AppSettings::hasToken(), 5000);
    login->setAutoLoginEnable(true);
    ASSERT_EVENTUALLY(AppSettings::hasToken(), 5000);
    EXPECT_EQ(AppSettings::token(), QByteArray("stored"));
    EXPECT_EQ(host.restarts, 0);
}

// The library signs in again by itself after a reconnection (with the token
// of the last sign-in): the controller adds no sign-in of its own while
// signed in (nor its time-out).
TEST_F(LoginControllerTest, NoSecondSignInAfterAReconnection)
{
    AppSettings::setAutoLogin(true);
    AppSettings::setToken(QByteArray("stored"));
    auto login = make();
    login->startAutoLogin();
    ASSERT_TRUE(login->logining()) << "at start-up the stored token signs in";
    emit users()->loginResultChanged(true, QStringLiteral("断线重新登录成功"));
    ASSERT_TRUE(login->logined());
    ASSERT_FALSE(login->logining());

    QSignalSpy logining(login.get(), &LoginController::loginingChanged);
    login->startAutoLogin();
    EXPECT_FALSE(login->logining());
    EXPECT_EQ(logining.count(), 0);
}

// A sign-in refused once signed in (the library's after a reconnection,
// with a token that has expired): the session has ended. As signing out,
// automatic sign-in goes off and the token goes; the program is told why.
TEST_F(LoginControllerTest, ARefusalOnceSignedInEndsTheSession)
{
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic sign-in on" : "automatic sign-in off");
        AppSettings::setAutoLogin(automatic);
        AppSettings::setToken(QByteArray("stored"));
        auto login = make();
        QSignalSpy refused(login.get(), &LoginController::sessionRefused);
        emit users()->loginResultChanged(false, QStringLiteral("登录失败，账号或密码错误"));
        EXPECT_EQ(refused.count(), 0) << "not signed in yet: the sign-in form shows it";
        emit users()->loginResultChanged(true, QStringLiteral("登录成功"));
        ASSERT_TRUE(login->logined());

        QtLogCapture warnings(QtWarningMsg);
        emit users()->loginResultChanged(false, QStringLiteral("断线重新登录失败"));
        ASSERT_EQ(refused.count(), 1);
        EXPECT_EQ(refused.first().first().toString(), QStringLiteral("断线重新登录失败"));
        EXPECT_FALSE(login->autoLoginEnable());
        EXPECT_FALSE(AppSettings::autoLogin());
        ASSERT_EVENTUALLY(!AppSettings::hasToken(), 5000);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.messages().first().contains(QStringLiteral("断线重新登录失败")))
            << warnings.messages().first().toStdString();
        // Said once: a second refusal while the program is ending adds nothing.
        emit users()->loginResultChanged(false, QStringLiteral("断线重新登录失败"));
        EXPECT_EQ(refused.count(), 1);
        EXPECT_EQ(host.restarts, 0) << "the program restarts once the user has read why";
    }
}

// Automatic sign-in switched on where the settings file cannot be written
// (no secret store here: the token would go to the file): the switch's
// failed write is a warning that names the key, the file and why, and the
// user is told that the next start will not sign in by itself; the token,
// of no use to a start that reads the switch off, is not written anywhere.
// Nothing that stands in the file's place changes its mode. Once the file
// can be written, switching automatic sign-in off and on again keeps the
// token and the notice goes.
TEST_F(LoginControllerTest, AnAutomaticSignInThatCannotBeWrittenIsSaidAndChangesNoMode)
{
    const QString path = AppSettings::settingsFilePath();
    const auto chattr = [&path](const char *flag) {
        QProcess run;
        run.start(QStringLiteral("chattr"), {QString::fromLatin1(flag), path});
        return kestrow_test::waitForFinished(run, 10000) && run.exitStatus() == QProcess::NormalExit &&
               run.exitCode() == 0;
    };
    const struct
    {
        const char *what;
        std::function<QString()> block; // empty: done; else why the row cannot run here
        std::function<void()> unblock;
    } rows[] = {
        {"a folder in the file's place",
         [&] { return QDir().mkpath(path) ? QString() : QStringLiteral("no folder could be made"); },
         [&] { QDir(path).removeRecursively(); }},
        {"an immutable file",
         [&] {
             AppSettings::setAutoLogin(false);
             return chattr("+i") ? QString() : QStringLiteral("chattr +i is not allowed here");
         },
         [&] {
             chattr("-i");
             QFile::remove(path);
         }},
        {"a read-only file",
         [&] {
             AppSettings::setAutoLogin(false);
             QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
             return ::geteuid() == 0 ? QStringLiteral("root writes a read-only file") : QString();
         },
         [&] { QFile::remove(path); }},
    };
    const QByteArray token = "fresh-token-bytes-01";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(AppSettings::dataDirectoryPath()));
        const QString cannot = row.block();
        auto unblock = qScopeGuard(row.unblock);
        if (!cannot.isEmpty()) {
            std::printf("[  SKIPPED ] row \"%s\": %s\n", row.what, qPrintable(cannot));
            continue;
        }
        const QFileDevice::Permissions mode = QFile::permissions(path);
        auto login = make();
        QSignalSpy notice(login.get(), &LoginController::tokenNoticeChanged);
        QtLogCapture warnings(QtWarningMsg);
        login->setAutoLoginEnable(true);
        emit VELKCloud::instance()->tcpClientInstance()->auTokenChanged(token);
        ASSERT_TRUE(notice.count() > 0 || notice.wait(5000));
        EXPECT_EQ(login->tokenNotice(), QStringLiteral("自动登录未能保存：下次启动时需要重新登录"));
        ASSERT_EVENTUALLY(!login->tokenStore()->busy(), 5000);
        ASSERT_EQ(warnings.size(), 1) << warnings.messages().join('\n').toStdString();
        const QString warning = warnings.messages().first();
        EXPECT_TRUE(warning.contains(QStringLiteral("General/autoLogin is not kept")))
            << warning.toStdString();
        EXPECT_TRUE(warning.contains(path)) << warning.toStdString();
        EXPECT_FALSE(warning.contains(QString::fromLatin1(token)));
        EXPECT_FALSE(AppSettings::hasToken());
        EXPECT_EQ(QFile::permissions(path), mode);
        EXPECT_TRUE(login->autoLoginEnable()) << "the switch stays as the user set it";

        // The way cleared: off and on again, the token is kept.
        row.unblock();
        unblock.dismiss();
        login->setAutoLoginEnable(false);
        EXPECT_EQ(login->tokenNotice(), QString());
        login->setAutoLoginEnable(true);
        ASSERT_EVENTUALLY(AppSettings::token() == token, 5000);
        QCoreApplication::processEvents();
        EXPECT_EQ(login->tokenNotice(), QString());
    }
}

// The token the library hands over while the stored one is still being
// read (a slow secret store) is the newer one: a stale stored token that
// loads after it, with automatic sign-in off, goes, and the fresh one stays
// for the switch.
TEST_F(LoginControllerTest, AFreshTokenOutlivesAStaleStoredOne)
{
    AppSettings::setToken(QByteArray("stale"));
    auto login = std::make_unique<LoginController>(&host, nullptr, fastLogin());
    ASSERT_FALSE(login->tokenLoaded()) << "the store answers later";
    QSignalSpy loaded(login.get(), &LoginController::tokenLoadedChanged);
    emit VELKCloud::instance()->tcpClientInstance()->auTokenChanged(QByteArray("fresh"));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(login->token(), QByteArray("fresh"));
    ASSERT_EVENTUALLY(!AppSettings::hasToken(), 5000);
    login->setAutoLoginEnable(true);
    ASSERT_EVENTUALLY(AppSettings::hasToken(), 5000);
    EXPECT_EQ(AppSettings::token(), QByteArray("fresh"));
}

// The settings of a user who signed in with automatic sign-in on (the token
// in the file: no secret store here), cut short at every length, met by the
// settings accesses of a start in their order: the viewer count written,
// the language applied and written, the sign-in controller reading the
// switch and the token (and removing a token whose switch is gone), the
// remembered accounts, the team refresh settings written back. Each damaged
// file is kept aside once, as it was; none of the program's rewrites made
// from it (which may still hold the token without its switch) is copied.
TEST_F(LoginControllerTest, ADamagedSettingsFileIsKeptAsideOnceAtTheFirstStart)
{
    const QByteArray token = "Tk7Qm2ZpX9aLr4NcV8bw";
    QByteArray whole;
    {
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(AppSettings::setAccount(QStringLiteral("alice@example.com")));
        ASSERT_TRUE(AppSettings::setAutoLogin(true));
        ASSERT_TRUE(AppSettings::setToken(token));
        ASSERT_TRUE(AppSettings::setLanguage(QStringLiteral("English")));
        AccountModel accounts;
        accounts.add(QStringLiteral("alice@example.com"));
        Configuration configuration;
        configuration.load(AppSettings::open().get());
        ASSERT_TRUE(AppSettings::change(QStringLiteral("the team settings"),
                                        [&](QSettings &settings) { configuration.save(&settings); }));
    }
    {
        QFile file(AppSettings::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    const int tokenLineEnd = whole.indexOf('\n', whole.indexOf("auToken=")) + 1;
    ASSERT_TRUE(whole.mid(tokenLineEnd).startsWith("autoLogin=")) << whole.constData();
    const QDir folder(AppSettings::dataDirectoryPath());
    const auto copies = [&folder] {
        return folder.entryList({QStringLiteral("KestrowTransmission.ini.*")}, QDir::Files, QDir::Name);
    };
    int damaged = 0;
    for (int length = 1; length < whole.size(); ++length) {
        QDir(AppSettings::dataDirectoryPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(AppSettings::dataDirectoryPath()));
        const QByteArray cut = whole.left(length);
        {
            QFile file(AppSettings::settingsFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(cut);
        }
        QtLogCapture warnings(QtWarningMsg);
        {
            AppSettings::setWindowsCount(1);
            I18n i18n;
            auto login = make();
            ASSERT_EVENTUALLY(!login->tokenStore()->busy(), 5000);
            AccountManager accounts;
            accounts.load();
            Configuration configuration;
            configuration.load(AppSettings::open().get());
            AppSettings::change(QStringLiteral("the team settings"),
                                [&](QSettings &settings) { configuration.save(&settings); });
        }
        const bool lineCut = cut.at(length - 1) != '\n';
        const bool tokenAlone = length == tokenLineEnd;
        const QStringList kept = copies();
        if (!lineCut && !tokenAlone) {
            EXPECT_TRUE(kept.isEmpty()) << "cut at " << length << ": " << kept.join(' ').toStdString();
            continue;
        }
        ++damaged;
        ASSERT_EQ(kept.size(), 1) << "cut at " << length << ": " << kept.join(' ').toStdString();
        QFile copy(folder.filePath(kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), cut) << "cut at " << length;
        EXPECT_EQ(warnings.messages().filter(QStringLiteral("cannot be read whole")).size(), 1)
            << "cut at " << length << ":\n"
            << warnings.messages().join('\n').toStdString();
    }
    EXPECT_GT(damaged, whole.count('\n'));
}

// ---- registration and password recovery ------------------------------------------

class RegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        user();
        host.connected = [this] { return connected; };
        RegisterAndFindBackPasswordController::Timings t;
        t.countdownTick = 5;
        t.responseTimeout = 300;
        controller = std::make_unique<RegisterAndFindBackPasswordController>(&host, nullptr, nullptr, t);
    }
    bool connected = true;
    FakeShellHost host;
    std::unique_ptr<RegisterAndFindBackPasswordController> controller;
};

TEST_F(RegistrationTest, CodeRequestsByAccountKind)
{
    using W = RegisterAndFindBackPasswordController;
    struct Row
    {
        const char *account;
        W::LoginWindowType window;
        const char *error; // null: requested
        int type;
    };
    const Row rows[] = {
        {"   ", W::Register, "账号不能为空", 0},
        {"  alice@example.cn  ", W::Register, nullptr, 129},
        {"alice@example.cn", W::FindBackPassword, nullptr, 132},
        {"alice@example", W::Register, "邮箱地址格式不正确", 0},
        {"1380000000a", W::Register, "邮箱地址格式不正确", 0},
        {"1380000000", W::Register, "手机号码长度有误（只支持中国大陆手机号码）", 0},
        {"12000000001", W::Register, "手机号码格式不正确", 0},
        {"13800000001", W::Register, nullptr, 1},
        {"13800000001", W::LoginWindowType(7), nullptr, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.account);
        QSignalSpy requested(controller.get(), &W::requestVerificationCode);
        controller->requestVerification(QString::fromUtf8(row.account), row.window);
        if (row.error) {
            EXPECT_EQ(controller->accountError(), QString::fromUtf8(row.error));
            EXPECT_EQ(requested.count(), 0);
            EXPECT_TRUE(controller->enableRequestVerificationCode());
            continue;
        }
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.at(0).at(0).toString(), QString::fromUtf8(row.account).trimmed());
        EXPECT_EQ(requested.at(0).at(1).toInt(), row.type);
        EXPECT_FALSE(controller->enableRequestVerificationCode());
        // The cloud refuses: asking again is allowed at once.
        emit users()->applyCaptchaResultChanged(false, QStringLiteral("手机号码已被注册"));
        EXPECT_TRUE(controller->enableRequestVerificationCode());
        EXPECT_EQ(controller->applyVerificationCodeBtText(), QStringLiteral("申请验证码"));
        EXPECT_EQ(controller->accountError(), QStringLiteral("手机号码已被注册"));
    }
}

TEST_F(RegistrationTest, CountdownOfSixtySeconds)
{
    QStringList texts;
    QObject::connect(controller.get(),
                     &RegisterAndFindBackPasswordController::applyVerificationCodeBtTextChanged,
                     [&] { texts.append(controller->applyVerificationCodeBtText()); });
    controller->requestVerification(QStringLiteral("13800000001"),
                                    RegisterAndFindBackPasswordController::Register);
    // A code was sent: the confirmation shows under the account, the count goes on.
    emit users()->applyCaptchaResultChanged(true, QStringLiteral("申请验证码成功，验证码已发送至手机"));
    EXPECT_FALSE(controller->enableRequestVerificationCode());
    EXPECT_EQ(controller->accountError(), QStringLiteral("申请验证码成功，验证码已发送至手机"));
    ASSERT_EVENTUALLY(controller->enableRequestVerificationCode(), 5000);
    ASSERT_EQ(texts.size(), 60);
    EXPECT_EQ(texts.at(0), QStringLiteral("59s"));
    EXPECT_EQ(texts.at(1), QStringLiteral("58s"));
    EXPECT_EQ(texts.at(58), QStringLiteral("1s"));
    EXPECT_EQ(texts.at(59), QStringLiteral("申请验证码"));
    EXPECT_EQ(controller->accountError(), QString());
    EXPECT_EQ(controller->registerError(), QString());
}

TEST_F(RegistrationTest, RegisteringChecksThenSignsInWithTheCode)
{
    using W = RegisterAndFindBackPasswordController;
    QSignalSpy login(controller.get(), &W::login);
    connected = false;
    controller->registerAccount(QStringLiteral("alice@example.cn"), QStringLiteral("Alice-pass1"),
                                QStringLiteral("123456"), W::Register);
    EXPECT_EQ(controller->registerError(), QStringLiteral("服务器连接中"));
    connected = true;
    controller->registerAccount(QStringLiteral("alice"), QStringLiteral("Alice-pass1"),
                                QStringLiteral("123456"), W::Register);
    EXPECT_EQ(controller->accountError(),
              QStringLiteral("账号格式错误,必须为手机号码（仅支持中国大陆）或邮箱"));
    controller->registerAccount(QStringLiteral("alice@example.cn"), QStringLiteral("alicepass"),
                                QStringLiteral("123456"), W::Register);
    EXPECT_EQ(controller->passwordError(),
              QStringLiteral("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"));
    for (const char *code : {"12345", "1234567", "12a456"}) {
        controller->registerAccount(QStringLiteral("alice@example.cn"), QStringLiteral("Alice-pass1"),
                                    QString::fromLatin1(code), W::Register);
        EXPECT_EQ(controller->verificationError(), QStringLiteral("验证码格式错误")) << code;
    }
    EXPECT_EQ(login.count(), 0);

    controller->registerAccount(QStringLiteral(" alice@example.cn "), QStringLiteral("Alice-pass1"),
                                QStringLiteral("012345"), W::Register);
    controller->registerAccount(QStringLiteral("13800000001"), QStringLiteral("Alice-pass1"),
                                QStringLiteral("654321"), W::FindBackPassword);
    ASSERT_EQ(login.count(), 2);
    EXPECT_EQ(login.at(0).at(0).toString(), QStringLiteral("alice@example.cn"));
    EXPECT_EQ(login.at(0).at(2).toInt(), int(VELKLinkDataStruct::LoginTypeRegister));
    EXPECT_EQ(login.at(0).at(3).toUInt(), 12345u) << "the code as a number";
    EXPECT_EQ(login.at(1).at(2).toInt(), int(VELKLinkDataStruct::LoginTypeResetPassword));
    EXPECT_EQ(login.at(1).at(3).toUInt(), 654321u);

    ASSERT_EVENTUALLY(controller->registerError() == QStringLiteral("服务器响应超时,请稍后重试"), 3000);
    QSignalSpy done(controller.get(), &W::successfully);
    emit users()->loginResultChanged(false, QStringLiteral("注册验证码不匹配"));
    EXPECT_EQ(controller->registerError(), QStringLiteral("注册验证码不匹配"));
    emit users()->loginResultChanged(true, QStringLiteral("注册登录成功"));
    EXPECT_EQ(done.count(), 1);

    controller->clearErrorString();
    EXPECT_EQ(controller->accountError(), QString());
    EXPECT_EQ(controller->passwordError(), QString());
    EXPECT_EQ(controller->verificationError(), QString());
    EXPECT_EQ(controller->registerError(), QString());
    EXPECT_EQ(controller->registerTitle(), QStringLiteral("注册账号"));
    EXPECT_EQ(controller->findbackPasswordTitle(), QStringLiteral("找回密码"));
}

// ---- device binding console, transmit settings, version ----------------------------

TEST(DeviceManagerControllerTest, InputErrorsAndTheCountdown)
{
    user();
    DeviceManagerController::Timings t;
    t.countdownTick = 5;
    t.clearDelay = 2000;
    DeviceManagerController console(t, nullptr);
    QStringList shown;
    QObject::connect(&console, &DeviceManagerController::infoStringChanged,
                     [&] { shown.append(console.infoString()); });

    console.bindingConsole(QString(), 1, QString());
    EXPECT_EQ(console.infoString(), QStringLiteral("请输入CID"));
    console.bindingConsole(QStringLiteral("T-DEMO-FREE-00000001"), 2, QStringLiteral("short"));
    EXPECT_EQ(console.infoString(), QStringLiteral("团队ID长度错误(20位)"));
    console.bindingConsole(QStringLiteral("T-DEMO-FREE-00000001"), 3, QString());
    EXPECT_EQ(console.infoString(), QStringLiteral("绑定类型不支持"));
    EXPECT_TRUE(console.bindBtEnable()) << "no request left";

    shown.clear();
    console.bindingConsole(QStringLiteral("T-DEMO-FREE-00000001"), 1, QString());
    EXPECT_FALSE(console.bindBtEnable());
    ASSERT_EVENTUALLY(console.bindBtEnable(), 5000);
    ASSERT_GE(shown.size(), 20);
    EXPECT_EQ(shown.first(), QStringLiteral("19s"));
    EXPECT_EQ(shown.at(18), QStringLiteral("1s"));
    EXPECT_EQ(console.infoString(), QStringLiteral("操作超时"));
    console.clearInfoString();
    EXPECT_EQ(console.infoString(), QString());
}

// The console leaves its ownership to whoever makes it. A record made in
// its constructor was replaced by the QML engine's own when a document made
// the console, and lost with every console made (144 bytes each).
TEST(DeviceManagerControllerTest, MakesNoOwnershipRecordOfItsOwn)
{
    user();
    DeviceManagerController console(nullptr);
    EXPECT_EQ(QQmlEngine::objectOwnership(&console), QQmlEngine::CppOwnership);
}

TEST(TransmitSettingsControllerTest, ProtocolsByType)
{
    TransmitSettingsController settings;
    QSignalSpy changed(&settings, &TransmitSettingsController::transmitProtocolsChanged);
    EXPECT_EQ(settings.transmitType(), TransmitSettingsController::DataTransmit);
    EXPECT_EQ(settings.transmitProtocols(), QStringList{QStringLiteral("UDP")});
    settings.setTransmitType(TransmitSettingsController::VideoTransmit);
    settings.setTransmitType(TransmitSettingsController::VideoTransmit);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(settings.transmitProtocols(), QStringList{QStringLiteral("UDP-RTP")});

    ApplicationVersion version;
    EXPECT_EQ(version.version(), 1);
    EXPECT_EQ(version.versionString(), QStringLiteral("2.2.0"));
}

} // namespace
