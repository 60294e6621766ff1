// The program where its settings file cannot be written (a folder stands in
// its place) and no secret store answers, against the cloud simulator: the
// user signs in with automatic sign-in ticked, and the main window says
// that the next start will not sign in by itself. The folder keeps its
// mode. Pictured in both languages (ViewsTestMain.cpp writes the sheets).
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
    click(item(login, QStringLiteral("loginButton")));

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
}

} // namespace
