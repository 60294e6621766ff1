// Signing in against the cloud simulator: the library's refusal texts, the
// time-out and a late answer, success with the remembered account and the
// main window, the placeholder password, registration and password recovery
// with codes sent by e-mail and to a mobile number (read back from the
// simulator's control channel) followed by a sign-in, and the remembered
// accounts after each. The in-app log watches all of it: no password ever
// appears in it.
#include "AccountManager.h"
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "LoginController.h"
#include "RegisterAndFindBackPasswordController.h"
#include "ShellPeer.h"
#include "ShellTestSupport.h"
#include "stretched_wait.h"

#include "qt_printers.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace shellpeer;

namespace {

QStringList remembered()
{
    AccountModel model;
    model.load();
    return model.accounts();
}

class SignInPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qInstallMessageHandler(appMessageHandler);
        log = new AppMessageManager;
    }
    static void TearDownTestSuite()
    {
        qInstallMessageHandler(nullptr);
        // Nothing the shell or the library logged holds a password.
        QCoreApplication::processEvents();
        const QStringList secrets{PilotPassword,
                                  BobPassword,
                                  QStringLiteral("New-pass12"),
                                  QStringLiteral("Mobile-pass3"),
                                  QStringLiteral("Reset-pass4"),
                                  QStringLiteral("Reset-pass5")};
        for (const QVariant &v : log->msgList()) {
            const QString text = qobject_cast<AppMessage *>(v.value<QObject *>())->text();
            for (const QString &secret : secrets) {
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
            }
        }
        delete log;
    }

    void SetUp() override
    {
        ASSERT_TRUE(simulator().isRunning());
        ASSERT_EVENTUALLY(linkUsable(), WaitMs);
        host.connected = [] { return linkUsable(); };
        // A fresh settings file, as on a first start; the accounts are
        // loaded as the program does at start-up.
        QFile::remove(AppSettings::settingsFilePath());
        host.accounts.load();
    }
    std::unique_ptr<LoginController> makeLogin(int loginTimeout = 5000)
    {
        auto login = std::make_unique<LoginController>(&host, nullptr, fastLoginTimings(loginTimeout));
        // No secret store here: the token is the file's, or (none there)
        // not known.
        EXPECT_TRUE(
            kestrow_test::waitFor([&] { return login->tokenLoaded() || login->tokenUnknown(); }, WaitMs));
        return login;
    }

    static AppMessageManager *log;
    FakeShellHost host;
};
AppMessageManager *SignInPeerTest::log = nullptr;

TEST_F(SignInPeerTest, RefusalsShowTheLibrarysText)
{
    auto login = makeLogin();
    struct Row
    {
        QString account;
        QString password;
    };
    const Row rows[] = {
        {Pilot, QStringLiteral("Wrong-pass1")},
        {PilotPhone, QStringLiteral("Wrong-pass1")},
        {QStringLiteral("nobody@example.com"), PilotPassword},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.account.toStdString());
        QSignalSpy logining(login.get(), &LoginController::loginingChanged);
        login->userLogin(row.account, row.password);
        EXPECT_TRUE(login->logining());
        ASSERT_EVENTUALLY(!login->logining(), WaitMs);
        EXPECT_EQ(login->loginErrString(), QStringLiteral("登录失败，账号或密码错误"));
        EXPECT_FALSE(login->logined());
        ASSERT_EVENTUALLY(login->loginErrString() == QStringLiteral(" "), WaitMs);
    }
    EXPECT_EQ(host.mainWindowShown, 0);
    EXPECT_TRUE(remembered().isEmpty());
}

TEST_F(SignInPeerTest, TimeOutThenTheLateAnswerCounts)
{
    auto login = makeLogin(500);
    // The cloud keeps the answer until the time-out has been told. An
    // answer only sent later than the time limit is not sure to come after
    // it: a busy machine may take the answer and the time-out in one turn
    // of its event loop, and the answer, there when the program looks, is
    // told as the answer.
    CloudSimulator &sim = simulator();
    sim.command(QStringLiteral("script"),
                {{QStringLiteral("request"), 0x0092}, {QStringLiteral("hold"), true}});
    const int since = sim.status().value(QStringLiteral("lastSeq")).toInt();
    login->userLogin(PilotPhone, PilotPassword);
    ASSERT_EVENTUALLY(login->loginErrString() == QStringLiteral("服务器响应超时,请稍后重试"), WaitMs);
    EXPECT_FALSE(login->logining());
    EXPECT_FALSE(login->logined());
    const auto signInReceived = [&] {
        for (const QJsonValue &frame : sim.receivedFrames(since)) {
            if (frame.toObject().value(QStringLiteral("id")).toInt() == 0x0092) {
                return true;
            }
        }
        return false;
    };
    ASSERT_EVENTUALLY(signInReceived(), WaitMs) << "the sign-in never reached the cloud";
    EXPECT_EQ(sim.command(QStringLiteral("script"), {{QStringLiteral("release"), 0x0092}})
                  .value(QStringLiteral("answered"))
                  .toInt(),
              1);
    // The answer comes after the time-out and still signs in.
    ASSERT_EVENTUALLY(login->logined(), WaitMs);
    EXPECT_EQ(host.mainWindowShown, 1);
    EXPECT_EQ(remembered(), QStringList{PilotPhone});
    EXPECT_EQ(AppSettings::account(), PilotPhone);
    signOut();
}

TEST_F(SignInPeerTest, SignInRemembersTheAccountsMostRecentFirst)
{
    for (const QString &account : {Bob, Pilot, Bob}) {
        SCOPED_TRACE(account.toStdString());
        auto login = makeLogin();
        host.accounts.load();
        login->userLogin(account, account == Bob ? BobPassword : PilotPassword);
        ASSERT_EVENTUALLY(login->logined(), WaitMs);
        EXPECT_EQ(login->loginErrString(), QStringLiteral(" "));
        signOut();
    }
    EXPECT_EQ(host.mainWindowShown, 3);
    EXPECT_EQ(remembered(), (QStringList{Bob, Pilot}));
    // The next start shows the last account that passed the checks.
    auto next = makeLogin();
    EXPECT_EQ(next->account(), Bob);
}

// The next start offers the account that signed in last: not one that was
// refused after it, nor one an automatic sign-in (which names no account)
// followed. Registration and recovery: below.
TEST_F(SignInPeerTest, TheNextStartOffersTheAccountThatSignedInLast)
{
    {
        auto login = makeLogin();
        login->userLogin(Bob, BobPassword);
        ASSERT_EVENTUALLY(login->logined(), WaitMs);
        signOut();
    }
    {
        auto login = makeLogin();
        EXPECT_EQ(login->account(), Bob);
        login->userLogin(Pilot, QStringLiteral("Wrong-pass1"));
        ASSERT_EVENTUALLY(!login->logining(), WaitMs);
        EXPECT_FALSE(login->logined());
    }
    EXPECT_EQ(makeLogin()->account(), Bob) << "a refused account is offered";

    // Bob's token kept for automatic sign-in; a refused attempt of another
    // account, then the token signs in.
    AppSettings::setAutoLogin(true);
    ASSERT_TRUE(AppSettings::setToken(simulator().issueToken(Bob)));
    {
        auto login = makeLogin();
        ASSERT_TRUE(login->autoLoginEnable());
        QSignalSpy refused(login.get(), &LoginController::stopSendQueryDeviceInfo);
        login->userLogin(Pilot, QStringLiteral("Wrong-pass1"));
        ASSERT_TRUE(refused.wait(WaitMs));
        login->startAutoLogin();
        ASSERT_EVENTUALLY(login->logined(), WaitMs);
        login->setAutoLoginEnable(false); // no token left behind
        signOut();
    }
    EXPECT_EQ(makeLogin()->account(), Bob) << "the refused account is offered after the token's sign-in";
    EXPECT_EQ(remembered(), QStringList{Bob});
}

TEST_F(SignInPeerTest, PlaceholderIsNeverSentAsAPassword)
{
    // No token in the file, and no secret store answers: the token is not
    // known, and automatic sign-in stays on.
    AppSettings::setAutoLogin(true);
    auto login = makeLogin();
    EXPECT_TRUE(login->autoLoginEnable());
    EXPECT_TRUE(login->tokenUnknown());
    const int since = simulator().status().value(QStringLiteral("lastSeq")).toInt();
    login->userLogin(Pilot, LoginController::autoLoginPlaceholder());
    EXPECT_FALSE(login->logining());
    EXPECT_EQ(login->passwordErrString(),
              QStringLiteral("密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间"));
    QTest::qWait(300);
    for (const QJsonValue &frame : simulator().receivedFrames(since)) {
        EXPECT_NE(frame.toObject().value(QStringLiteral("id")).toInt(), 0x0092) << "a sign-in left";
    }
}

using Window = RegisterAndFindBackPasswordController;

// Asks for a code and returns the one the simulator issued; -1 on failure.
qint64 requestCode(RegisterAndFindBackPasswordController &controller, const QString &account,
                   Window::LoginWindowType type, const QString &expectedText)
{
    QSignalSpy answered(&controller, &Window::accountErrorChanged);
    controller.requestVerification(account, type);
    EXPECT_FALSE(controller.enableRequestVerificationCode());
    if (!answered.wait(WaitMs)) {
        ADD_FAILURE() << "no answer to the code request";
        return -1;
    }
    EXPECT_EQ(controller.accountError(), expectedText);
    return simulator().lastVerificationCode(account);
}

TEST_F(SignInPeerTest, RegistrationByEmailAndMobileThenSignIn)
{
    struct Row
    {
        QString account;
        QString password;
        QString sentText;
    };
    const Row rows[] = {
        {QStringLiteral("new@example.com"), QStringLiteral("New-pass12"),
         QStringLiteral("申请验证码成功，验证码已发送至电子邮箱")},
        {QStringLiteral("13712345678"), QStringLiteral("Mobile-pass3"),
         QStringLiteral("申请验证码成功，验证码已发送至手机")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.account.toStdString());
        auto login = makeLogin();
        RegisterAndFindBackPasswordController registration(&host, login.get());
        const qint64 code = requestCode(registration, row.account, Window::Register, row.sentText);
        ASSERT_GT(code, 0);
        EXPECT_FALSE(registration.enableRequestVerificationCode()) << "the count-down runs";

        // A wrong code first, then the right one.
        registration.registerAccount(row.account, row.password,
                                     QStringLiteral("%1").arg((code + 1) % 1000000, 6, 10, QLatin1Char('0')),
                                     Window::Register);
        ASSERT_EVENTUALLY(registration.registerError() == QStringLiteral("注册验证码不匹配"), WaitMs);
        QSignalSpy done(&registration, &Window::successfully);
        registration.registerAccount(QStringLiteral(" ") + row.account + QStringLiteral(" "), row.password,
                                     QStringLiteral("%1").arg(code, 6, 10, QLatin1Char('0')),
                                     Window::Register);
        ASSERT_TRUE(done.wait(WaitMs));
        ASSERT_EVENTUALLY(login->logined(), WaitMs);
        EXPECT_EQ(host.mainWindowShown, 1);
        signOut();

        // The next start offers the new account, which signs in with its
        // password.
        auto again = makeLogin();
        EXPECT_EQ(again->account(), row.account);
        again->userLogin(row.account, row.password);
        ASSERT_EVENTUALLY(again->logined(), WaitMs);
        signOut();
        host.mainWindowShown = 0;
    }
    EXPECT_EQ(remembered(), (QStringList{QStringLiteral("13712345678"), QStringLiteral("new@example.com")}));

    // An account that exists cannot be registered again.
    auto login = makeLogin();
    RegisterAndFindBackPasswordController registration(&host, login.get());
    requestCode(registration, Pilot, Window::Register, QStringLiteral("邮箱地址已被注册"));
    EXPECT_TRUE(registration.enableRequestVerificationCode()) << "a refusal ends the count-down";
}

TEST_F(SignInPeerTest, PasswordRecoveryByMobileAndEmailThenSignIn)
{
    struct Row
    {
        QString account;
        QString oldPassword;
        QString newPassword;
        QString sentText;
    };
    const Row rows[] = {
        {PilotPhone, PilotPassword, QStringLiteral("Reset-pass4"),
         QStringLiteral("申请验证码成功，验证码已发送至手机")},
        {Bob, BobPassword, QStringLiteral("Reset-pass5"),
         QStringLiteral("申请验证码成功，验证码已发送至电子邮箱")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.account.toStdString());
        auto login = makeLogin();
        RegisterAndFindBackPasswordController recovery(&host, login.get());
        const qint64 code = requestCode(recovery, row.account, Window::FindBackPassword, row.sentText);
        ASSERT_GT(code, 0);
        QSignalSpy done(&recovery, &Window::successfully);
        recovery.registerAccount(row.account, row.newPassword,
                                 QStringLiteral("%1").arg(code, 6, 10, QLatin1Char('0')),
                                 Window::FindBackPassword);
        ASSERT_TRUE(done.wait(WaitMs));
        ASSERT_EVENTUALLY(login->logined(), WaitMs);
        signOut();

        // The next start offers the account; its old password is refused.
        auto old = makeLogin();
        EXPECT_EQ(old->account(), row.account);
        old->userLogin(row.account, row.oldPassword);
        ASSERT_EVENTUALLY(old->loginErrString() == QStringLiteral("登录失败，账号或密码错误"), WaitMs);
        old.reset();
        auto fresh = makeLogin();
        fresh->userLogin(row.account, row.newPassword);
        ASSERT_EVENTUALLY(fresh->logined(), WaitMs);
        signOut();
    }
    EXPECT_EQ(remembered(), (QStringList{Bob, PilotPhone}));

    // Recovery of an account that does not exist is refused at the code.
    auto login = makeLogin();
    RegisterAndFindBackPasswordController recovery(&host, login.get());
    requestCode(recovery, QStringLiteral("13600000000"), Window::FindBackPassword,
                QStringLiteral("手机号码未注册"));
    requestCode(recovery, QStringLiteral("nobody@example.com"), Window::FindBackPassword,
                QStringLiteral("邮箱地址未注册"));
    EXPECT_TRUE(recovery.enableRequestVerificationCode());
}

} // namespace
