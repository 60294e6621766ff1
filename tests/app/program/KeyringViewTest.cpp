// The program started beside a keyring whose collection is locked, the
// token of an earlier sign-in in it (scenario keyring-locked), against the
// cloud simulator: the sign-in window says that automatic sign-in waits for
// the keyring to be unlocked, and automatic sign-in stays on; signed in by
// hand meanwhile, the main window says the same (the cloud's new token
// waits for the keyring, never in the clear). Pictured in both languages
// (ViewsTestMain.cpp writes the sheets). Scenario keyring-locked-late: the
// keyring answers after the program's answer time; the toast says that it
// is unavailable, then, once it answers, that it is locked, in the same
// place: what no longer holds is not read beside it.
#include "AppSettings.h"
#include "ApplicationTestSupport.h"
#include "I18n.h"
#include "LoginController.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QSignalSpy>

#include <csignal>

using namespace viewstest;

namespace {

TEST(KeyringLocked, AutomaticSignInWaitsForTheKeyringAndSaysSo)
{
    if (!keyringMissing.isEmpty()) {
        GTEST_SKIP() << "no keyring for this run: " << keyringMissing.toStdString();
    }
    LoginController *controller = app->loginController();
    const auto locked = [] { return translated("LoginController", "系统密钥库已锁定：自动登录等待其解锁"); };
    QQuickWindow *login = window(QStringLiteral("loginView"));
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(login->isVisible() && app->serverConnected(), Wait);
    if (keyringStopped) {
        const QString unavailable = translated("LoginController", "系统密钥库不可用：自动登录等待其恢复");
        ASSERT_EVENTUALLY(toastText(login) == unavailable, Wait) << toastText(login).toStdString();
        ASSERT_EQ(::kill(keyringStopped, SIGCONT), 0);
    }
    // Said when the automatic sign-in would have gone out.
    ASSERT_EVENTUALLY(toastText(login) == locked(), Wait) << toastText(login).toStdString();
    EXPECT_TRUE(controller->tokenUnknown());
    EXPECT_TRUE(controller->autoLoginEnable());
    EXPECT_TRUE(AppSettings::autoLogin());
    EXPECT_TRUE(item(login, QStringLiteral("autoLoginCheckBox"))->property("checked").toBool());
    // The language changed while the text is shown: the toast reads in the
    // new one, and nothing is said again.
    {
        // Said again once the automatic sign-in is over (a click meanwhile
        // would do nothing, as the busy form shows).
        controller->startAutoLogin();
        ASSERT_EVENTUALLY(!controller->logining() && toastText(login) == locked(), Wait)
            << toastText(login).toStdString();
        QSignalSpy said(controller, &LoginController::loginErrStringChanged);
        QSignalSpy retranslated(controller, &LoginController::retranslated);
        const QString chinese = locked();
        app->i18n()->setLanguage(I18n::ENGLISH);
        const QString english = locked();
        ASSERT_NE(english, chinese) << "no English translation loaded";
        EXPECT_EQ(controller->loginErrString(), english);
        // The error and the notice (the same text while the keyring is locked).
        ASSERT_FALSE(retranslated.isEmpty());
        for (const QList<QVariant> &each : qAsConst(retranslated)) {
            EXPECT_EQ(each.at(0).toString(), chinese);
            EXPECT_EQ(each.at(1).toString(), english);
        }
        EXPECT_EQ(said.size(), 0);
        // Shown for three seconds: open still, unless the machine took that long.
        if (find(login, QStringLiteral("toast"))->property("opened").toBool()) {
            EXPECT_EQ(toastText(login), english);
        }
        app->i18n()->setLanguage(I18n::CHINESE);
        EXPECT_EQ(controller->loginErrString(), chinese);
    }
    picture(login, QStringLiteral("keyring-locked-sign-in"), {}, [&] {
        controller->startAutoLogin();
        ASSERT_EVENTUALLY(!controller->logining() && toastText(login) == locked(), Wait)
            << toastText(login).toStdString();
    });

    // Signed in by hand meanwhile.
    type(login, QStringLiteral("accountField"), QString::fromLatin1(Account));
    type(login, QStringLiteral("passwordField"), QString::fromLatin1(Password));
    clickToSignIn(login);
    const auto main = [] { return window(QStringLiteral("mainWindow")); };
    ASSERT_EVENTUALLY(main() && main()->isVisible(), Wait);
    ASSERT_EVENTUALLY(toastText(main(), QStringLiteral("errorToast")) == locked(), Wait)
        << toastText(main(), QStringLiteral("errorToast")).toStdString();
    {
        // The notice after a change of language: in the new one, not said again.
        QSignalSpy said(controller, &LoginController::tokenNoticeChanged);
        const QString chinese = controller->tokenNotice();
        app->i18n()->setLanguage(I18n::ENGLISH);
        EXPECT_EQ(controller->tokenNotice(), locked());
        EXPECT_NE(controller->tokenNotice(), chinese);
        EXPECT_EQ(said.size(), 0);
        if (find(main(), QStringLiteral("errorToast"))->property("opened").toBool()) {
            EXPECT_EQ(toastText(main(), QStringLiteral("errorToast")), locked());
        }
        app->i18n()->setLanguage(I18n::CHINESE);
        EXPECT_EQ(controller->tokenNotice(), chinese);
    }
    ASSERT_EVENTUALLY(!controller->token().isEmpty() && !controller->tokenStore()->busy(), Wait);
    EXPECT_EQ(controller->tokenStore()->waiting(), SignInTokenStore::Waiting::Locked);
    EXPECT_FALSE(AppSettings::hasToken()) << "never in the clear";
    EXPECT_TRUE(AppSettings::autoLogin());
    picture(main(), QStringLiteral("keyring-locked"), {}, [&] {
        QMetaObject::invokeMethod(find(main(), QStringLiteral("errorToast")), "close");
        controller->setAutoLoginEnable(false);
        controller->setAutoLoginEnable(true);
        ASSERT_EVENTUALLY(toastText(main(), QStringLiteral("errorToast")) == locked(), Wait);
    });
}

} // namespace
