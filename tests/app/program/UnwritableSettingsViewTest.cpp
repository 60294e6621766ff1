// The program where its settings file cannot be written (a folder stands in
// its place) and no secret store answers, against the cloud simulator: the
// user signs in with automatic sign-in ticked, and the main window says
// that the next start will not sign in by itself; a choice made on the
// settings page afterwards stands for the run and is said not to be kept.
// The folder keeps its mode. Pictured in both
// languages (ViewsTestMain.cpp writes the sheets).
#include "AppSettings.h"
#include "ApplicationTestSupport.h"
#include "LoginController.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QDir>
#include <QFile>

using namespace viewstest;

namespace {

TEST(UnwritableSettings, AutomaticSignInThatCannotBeKeptIsSaid)
{
    QQuickWindow *login = window(QStringLiteral("loginView"));
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(login->isVisible() && app->serverConnected(), Wait);
    const QString path = AppSettings::settingsFilePath();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    const QFileDevice::Permissions mode = QFile::permissions(path);

    type(login, QStringLiteral("accountField"), QString::fromLatin1(Account));
    type(login, QStringLiteral("passwordField"), QString::fromLatin1(Password));
    QQuickItem *automatic = item(login, QStringLiteral("autoLoginCheckBox"));
    click(automatic);
    ASSERT_EVENTUALLY(automatic->property("checked").toBool(), Wait);
    clickToSignIn(login);

    const auto main = [] { return window(QStringLiteral("mainWindow")); };
    ASSERT_EVENTUALLY(main() && main()->isVisible(), Wait);
    const QString notice = translated("LoginController", "自动登录未能保存：下次启动时需要重新登录");
    ASSERT_EVENTUALLY(toastText(main(), QStringLiteral("errorToast")) == notice, Wait)
        << toastText(main(), QStringLiteral("errorToast")).toStdString();
    EXPECT_TRUE(app->loginController()->autoLoginEnable()) << "the user's choice stands for this run";
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(QFile::permissions(path), mode);

    // Said again in each language: the notice is made when the write fails.
    picture(main(), QStringLiteral("token-not-kept"), {}, [&main] {
        QMetaObject::invokeMethod(find(main(), QStringLiteral("errorToast")), "close");
        app->loginController()->setAutoLoginEnable(false);
        app->loginController()->setAutoLoginEnable(true);
        const QString again = translated("LoginController", "自动登录未能保存：下次启动时需要重新登录");
        ASSERT_EVENTUALLY(toastText(main(), QStringLiteral("errorToast")) == again, Wait);
    });

    // The close button's action chosen on the settings page.
    QQuickWindow *settings = nullptr;
    ASSERT_NO_FATAL_FAILURE(openSettings(main(), 3, &settings));
    QQuickItem *toTray = item(settings, QStringLiteral("exitToTrayButton"));
    QQuickItem *directly = item(settings, QStringLiteral("exitDirectlyButton"));
    ASSERT_TRUE(directly->property("checked").toBool());
    const auto chooseTheTray = [&] {
        QMetaObject::invokeMethod(find(main(), QStringLiteral("errorToast")), "close");
        // The page may still be settling (it loads when its tab is first
        // shown): a click that lands then is lost.
        const QString notKept = translated("Application", "退出设置未能保存：设置文件无法写入");
        clickUntil(toTray, [&] { return toastText(main(), QStringLiteral("errorToast")) == notKept; });
    };
    ASSERT_NO_FATAL_FAILURE(chooseTheTray());
    EXPECT_TRUE(app->exitToTray()) << "the user's choice stands for this run";
    EXPECT_TRUE(toTray->property("checked").toBool());
    EXPECT_FALSE(directly->property("checked").toBool());
    picture(main(), QStringLiteral("setting-not-kept"), {}, chooseTheTray);
    settings->hide();
}

} // namespace
