// The program's views as the user meets them, against the cloud simulator:
// the sign-in window with each of its error texts, registration and
// password recovery with codes from the simulator, automatic sign-in with
// the stored token, the main window with its menu and settings pages, an
// invitation answered from the inbox, the language switched at run time,
// the log cleared, the update dialogs against a local HTTP server, and
// closing without a tray. Each window and state is pictured in both
// languages (ViewsTestMain.cpp writes the sheets).
//
// The tests of a group run in order in one process: the program signs in
// once per run.
#include "AccountManager.h"
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "ApplicationTestSupport.h"
#include "LoginController.h"
#include "RegisterAndFindBackPasswordController.h"
#include "UpdateManager.h"
#include "UpdateServer.h"
#include "VELKCloud.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkTeam.h"
#include "VELKLinkUser.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <atomic>
#include <memory>

using namespace viewstest;

namespace {

// The lines of the in-app log that mention `text`.
QStringList logLines(const QString &text)
{
    QStringList lines;
    for (const QVariant &entry : app->appMessageManager()->msgList()) {
        if (auto *message = entry.value<AppMessage *>(); message && message->text().contains(text)) {
            lines << message->text();
        }
    }
    return lines;
}

QQuickWindow *loginView()
{
    return window(QStringLiteral("loginView"));
}

QQuickWindow *mainWindow()
{
    return window(QStringLiteral("mainWindow"));
}

bool linkUsable()
{
    return app->serverConnected();
}

// The update server with a version document (and its package) newer than
// the program.
struct Updates
{
    QTemporaryDir folder;
    UpdateServer server;
    QByteArray package = QByteArray(300000, 'k');

    bool start(QString *why)
    {
        if (!folder.isValid() || !server.start(folder.path(), why)) {
            return false;
        }
        QFile file(folder.path() + QStringLiteral("/kestrow-99.0.0.deb"));
        file.open(QIODevice::WriteOnly);
        file.write(package);
        file.close();
        const QJsonObject document{
            {QStringLiteral("version"), QStringLiteral("99.0.0")},
            {QStringLiteral("url"), server.url(QStringLiteral("kestrow-99.0.0.deb"))},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
            {QStringLiteral("ch-content"),
             QJsonArray{QStringLiteral("1. 新的视频转发"), QStringLiteral("2. 更快的登录")}},
            {QStringLiteral("en-content"),
             QJsonArray{QStringLiteral("1. New video relays"), QStringLiteral("2. Faster sign-in")}}};
        QFile doc(folder.path() + QStringLiteral("/update.json"));
        doc.open(QIODevice::WriteOnly);
        doc.write(QJsonDocument(document).toJson());
        doc.close();
        AppSettings::setUpdateUrl(server.url(QStringLiteral("update.json")));
        return true;
    }
};

Updates *updates = nullptr;
QStringList offeredPackages;

// ---- Signing in by hand ------------------------------------------------------------------------------

TEST(Manual, SignInViewAtStart)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(login->isVisible() && login->isExposed(), Wait);
    EXPECT_EQ(login->size(), QSize(375, 520));
    EXPECT_FALSE(app->loginController()->autoLoginEnable());
    // Automatic sign-in is off: the password field is empty.
    EXPECT_EQ(find(login, QStringLiteral("passwordField"))->property("text").toString(), QString());
    ASSERT_EVENTUALLY(linkUsable(), Wait);
    picture(login, QStringLiteral("login"));

    clickTitleIcon(item(login, QStringLiteral("titleBar")));
    QObject *menu = find(login, QStringLiteral("menuPopup"));
    ASSERT_TRUE(menu);
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);
    picture(login, QStringLiteral("login-menu"));
    QMetaObject::invokeMethod(menu, "close");
}

// An account too long for the field: once the user moves on, the field
// shows its start, ending in "…"; so do the rows of remembered accounts.
TEST(Manual, LongAccountsEndInAnEllipsis)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    const QString longest = QStringLiteral("nina.long-named.newbie@example.com");
    AccountModel *remembered = app->accountManager()->rememberAccounts();
    ASSERT_TRUE(remembered);
    remembered->add(longest);
    remembered->add(QString::fromLatin1(Account));
    QObject *account = find(login, QStringLiteral("accountField"));
    QQuickItem *field = item(account, QStringLiteral("field"));
    ASSERT_TRUE(field);
    QQuickItem *password = item(item(login, QStringLiteral("passwordField")), QStringLiteral("field"));
    QQuickItem *elided = item(field, QStringLiteral("elidedText"));
    ASSERT_TRUE(elided);
    // Typed, then on to the password (again after each change of language,
    // which gives the field the account signed in last).
    const auto typed = [&] {
        field->forceActiveFocus();
        field->setProperty("text", longest);
        password->forceActiveFocus();
        ASSERT_EVENTUALLY(!field->hasActiveFocus() && elided->isVisible(), Wait);
    };
    typed();
    picture(login, QStringLiteral("login-long-account"), {}, typed);

    QObject *history = find(account, QStringLiteral("accountsPopup"));
    const auto opened = [&] {
        typed();
        clickUntil(item(field, QStringLiteral("extendCell")),
                   [history] { return history->property("opened").toBool(); });
    };
    picture(login, QStringLiteral("login-account-history"), {}, opened);
    QMetaObject::invokeMethod(history, "close");
    field->setProperty("text", QString());
    remembered->remove(remembered->indexOf(longest));
    remembered->remove(remembered->indexOf(QString::fromLatin1(Account)));
}

TEST(Manual, EachSignInFailureShowsItsText)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(linkUsable(), Wait);
    struct Case
    {
        const char *what;
        QString account;
        QString password;
        std::function<QString()> expected;
        bool picture;
    };
    const std::vector<Case> cases = {
        {"empty account", QString(), QStringLiteral("Whatever1"),
         [] { return translated("LoginController", "账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱"); },
         true},
        {"malformed account", QStringLiteral("carol@"), QStringLiteral("Whatever1"),
         [] { return translated("LoginController", "账号格式错误，必须为手机号码（仅支持中国大陆）或邮箱"); },
         false},
        {"password against the rule", QString::fromLatin1(Account), QStringLiteral("weak"),
         [] {
             return translated("LoginController",
                               "密码至少包含数字、字母大写、字母小写三种，且长度在8-16位之间");
         },
         true},
        {"wrong password", QString::fromLatin1(Account), QStringLiteral("Wrong-Pass9"),
         [] { return app->loginController()->loginErrString().trimmed(); }, true},
        {"unknown account", QStringLiteral("nobody@example.com"), QStringLiteral("Nobody-Pass1"),
         [] { return app->loginController()->loginErrString().trimmed(); }, false},
    };
    for (const Case &c : cases) {
        const auto attempt = [&] {
            app->loginController()->clearInfo();
            QMetaObject::invokeMethod(find(login, QStringLiteral("toast")), "close");
            type(login, QStringLiteral("accountField"), c.account);
            type(login, QStringLiteral("passwordField"), c.password);
            QQuickItem *button = item(login, QStringLiteral("loginButton"));
            ASSERT_EVENTUALLY(button->isEnabled(), Wait) << c.what;
            click(button);
            ASSERT_EVENTUALLY(!toastText(login).isEmpty() && !app->loginController()->logining(), Wait)
                << c.what;
        };
        const int before = received(0x0092);
        attempt();
        // Only what passes the form's rules reaches the cloud.
        EXPECT_EQ(received(0x0092) - before,
                  c.account.contains(QStringLiteral("@example.com")) && c.password.size() >= 8 ? 1 : 0)
            << c.what;
        const QString expected = c.expected();
        EXPECT_FALSE(expected.isEmpty()) << c.what;
        EXPECT_EQ(toastText(login), expected) << c.what;
        // The inputs stay as typed.
        EXPECT_EQ(find(login, QStringLiteral("accountField"))->property("text").toString(), c.account)
            << c.what;
        if (c.picture) {
            picture(login,
                    QStringLiteral("login-error-%1").arg(QString::fromLatin1(c.what).replace(' ', '-')), {},
                    attempt);
        }
        QMetaObject::invokeMethod(find(login, QStringLiteral("toast")), "close");
    }

    // A cloud that answers too late: the time-out text. The cloud keeps the
    // sign-in unanswered rather than answering it merely later than the
    // time limit: a busy machine may take such an answer and the time-out
    // in one turn of its event loop, and then tells the answer.
    app->loginController()->clearInfo();
    sim->command(QStringLiteral("script"),
                 {{QStringLiteral("request"), 0x0092}, {QStringLiteral("hold"), true}});
    const int signIns = received(0x0092);
    type(login, QStringLiteral("accountField"), QString::fromLatin1(Account));
    type(login, QStringLiteral("passwordField"), QStringLiteral("Wrong-Pass9"));
    click(item(login, QStringLiteral("loginButton")));
    ASSERT_EVENTUALLY(app->loginController()->logining(), Wait);
    // While signing in, the inputs wait.
    EXPECT_FALSE(item(login, QStringLiteral("loginButton"))->isEnabled());
    EXPECT_FALSE(item(login, QStringLiteral("accountField"))->isEnabled());
    EXPECT_TRUE(item(login, QStringLiteral("registerButton"))->isEnabled());
    picture(login, QStringLiteral("login-signing-in"));
    ASSERT_EVENTUALLY(!toastText(login).isEmpty() && !app->loginController()->logining(), Wait);
    EXPECT_EQ(toastText(login), translated("LoginController", "服务器响应超时,请稍后重试"));
    QMetaObject::invokeMethod(find(login, QStringLiteral("toast")), "close");
    // It never answers: the connection goes below.
    ASSERT_EVENTUALLY(received(0x0092) == signIns + 1, Wait) << "the sign-in never reached the cloud";
    sim->command(QStringLiteral("script"), {{QStringLiteral("clear"), true}});

    // No usable link: the connection text.
    app->loginController()->clearInfo();
    ASSERT_TRUE(sim->setFaults({{QStringLiteral("exchange_tcp"), QStringLiteral("refuse")}}));
    sim->dropConnections();
    ASSERT_EVENTUALLY(!linkUsable(), Wait);
    const auto offline = [login] {
        app->loginController()->clearInfo();
        QMetaObject::invokeMethod(find(login, QStringLiteral("toast")), "close");
        click(item(login, QStringLiteral("loginButton")));
        ASSERT_EVENTUALLY(!toastText(login).isEmpty(), Wait);
    };
    offline();
    EXPECT_EQ(toastText(login), translated("LoginController", "服务器连接中"));
    picture(login, QStringLiteral("login-error-no-connection"), {}, offline);
    QMetaObject::invokeMethod(find(login, QStringLiteral("toast")), "close");
    ASSERT_TRUE(sim->resetFaults());
    ASSERT_EVENTUALLY(linkUsable(), Wait);
}

TEST(Manual, RegistrationAndRecoveryStandInForTheSignInView)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    click(item(login, QStringLiteral("registerButton")));
    QQuickWindow *registration = window(QStringLiteral("registerView"));
    ASSERT_TRUE(registration);
    ASSERT_EVENTUALLY(registration->isVisible() && !login->isVisible(), Wait);
    picture(registration, QStringLiteral("register"));

    // Submit waits for account, password and code.
    QQuickItem *submit = item(registration, QStringLiteral("submitButton"));
    type(registration, QStringLiteral("accountField"), QStringLiteral("dave@example.com"));
    type(registration, QStringLiteral("passwordField"), QStringLiteral("Dave-Pass4"));
    EXPECT_FALSE(submit->isEnabled());
    type(registration, QStringLiteral("captchaField"), QStringLiteral("123456"));
    ASSERT_EVENTUALLY(submit->isEnabled(), Wait);

    // Without the agreement nothing is sent.
    const int signIns = received(0x0092);
    const auto noAgreement = [registration, submit] {
        QMetaObject::invokeMethod(find(registration, QStringLiteral("errorToast")), "close");
        click(submit);
        ASSERT_EVENTUALLY(!toastText(registration, QStringLiteral("errorToast")).isEmpty(), Wait);
    };
    noAgreement();
    EXPECT_EQ(toastText(registration, QStringLiteral("errorToast")), translated("Form", "请勾选隐私条例"));
    picture(registration, QStringLiteral("register-no-agreement"), {}, noAgreement);
    EXPECT_EQ(received(0x0092), signIns);
    QMetaObject::invokeMethod(find(registration, QStringLiteral("errorToast")), "close");

    // A weak password turns the rule red when the field is left.
    QQuickItem *password = item(registration, QStringLiteral("passwordField"));
    type(registration, QStringLiteral("passwordField"), QStringLiteral("weak"));
    password->setProperty("textFocus", true);
    item(registration, QStringLiteral("accountField"))->setProperty("textFocus", true);
    QQuickItem *rule = item(registration, QStringLiteral("passwordRule"));
    ASSERT_EVENTUALLY(rule->isVisible(), Wait);
    EXPECT_EQ(rule->property("color").value<QColor>(), QColor(QStringLiteral("#F5222D")));
    picture(registration, QStringLiteral("register-weak-password"));
    type(registration, QStringLiteral("passwordField"), QStringLiteral("Dave-Pass4"));
    password->setProperty("textFocus", true);
    item(registration, QStringLiteral("accountField"))->setProperty("textFocus", true);
    ASSERT_EVENTUALLY(!rule->isVisible(), Wait);

    // The agreement's texts. Their document (made with the window, opened
    // now) leaves nothing in the user's log: no QML warning of its own.
    click(item(registration, QStringLiteral("agreementText")));
    QObject *policy = find(registration, QStringLiteral("privacyPolicy"));
    ASSERT_TRUE(policy);
    ASSERT_EVENTUALLY(policy->property("opened").toBool(), Wait);
    QQuickItem *legal = item(registration, QStringLiteral("legalText"));
    ASSERT_EVENTUALLY(legal->isVisible() && legal->width() > 0 && legal->height() > 0, Wait);
    const QString document = QStringLiteral("PrivacyPolicy.qml");
    EXPECT_EQ(logLines(document), QStringList());
    // The text wraps inside the window.
    EXPECT_LE(legal->mapToScene(QPointF(legal->width(), 0)).x(), registration->width());
    EXPECT_GT(legal->property("lineCount").toInt(), 10);
    picture(registration, QStringLiteral("register-privacy-policy"), {QStringLiteral("legalText")});
    click(item(registration, QStringLiteral("okButton")));
    ASSERT_EVENTUALLY(!policy->property("opened").toBool(), Wait);

    // Back: the sign-in window returns, the registration window is gone.
    click(item(registration, QStringLiteral("backLink")));
    ASSERT_EVENTUALLY(login->isVisible() && !window(QStringLiteral("registerView")), Wait);

    click(item(login, QStringLiteral("forgotPasswordButton")));
    QQuickWindow *recovery = window(QStringLiteral("forgotPasswordView"));
    ASSERT_TRUE(recovery);
    ASSERT_EVENTUALLY(recovery->isVisible() && !login->isVisible(), Wait);
    picture(recovery, QStringLiteral("recovery"));
    clickTitleIcon(item(recovery, QStringLiteral("titleBar")));
    // The recovery window hides and stays for a later visit.
    ASSERT_EVENTUALLY(login->isVisible() && !recovery->isVisible(), Wait);
    EXPECT_FALSE(app->isExiting());
}

TEST(Manual, AboutWindowFromTheMenu)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    QObject *menu = find(login, QStringLiteral("menuPopup"));
    QMetaObject::invokeMethod(menu, "selected", Q_ARG(int, 1), Q_ARG(QString, QString()));
    QQuickWindow *about = window(QStringLiteral("loginAboutAppView"));
    ASSERT_TRUE(about);
    ASSERT_EVENTUALLY(about->isVisible(), Wait);
    picture(about, QStringLiteral("login-about"), {QStringLiteral("contactLabel")});
    about->hide();
}

TEST(Manual, SigningInOpensTheMainWindow)
{
    // The update server has a newer version for the main window's check.
    updates = new Updates;
    QString why;
    ASSERT_TRUE(updates->start(&why)) << why.toStdString();
    app->updateManager()->setPackageOpener([](const QString &path) {
        offeredPackages << path;
        return true;
    });

    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(linkUsable(), Wait);
    type(login, QStringLiteral("accountField"), QString::fromLatin1(Account));
    type(login, QStringLiteral("passwordField"), QString::fromLatin1(Password));
    clickToSignIn(login);
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    // The sign-in window closed, and the windows it made went with it.
    ASSERT_EVENTUALLY(!loginView() || !loginView()->isVisible(), Wait);
    ASSERT_EVENTUALLY(
        !window(QStringLiteral("loginAboutAppView")) && !window(QStringLiteral("forgotPasswordView")), Wait);
    EXPECT_EQ(mainWindow()->width(), 375);
    // The account is remembered for the next sign-in.
    EXPECT_EQ(AppSettings::account(), QString::fromLatin1(Account));
    // The sign-in notice the run command waits for stays on the terminal:
    // the header's log line shows it to nobody in English.
    const QString notice = QStringLiteral("Signed in");
    for (const QVariant &entry : app->appMessageManager()->msgList()) {
        EXPECT_NE(entry.value<QObject *>()->property("msg").toString(), notice);
    }
    EXPECT_NE(item(mainWindow(), QStringLiteral("latestLog"))->property("text").toString(), notice);
}

TEST(Manual, MainWindowAnnouncesTheNewerVersionOnce)
{
    QQuickWindow *main = mainWindow();
    ASSERT_TRUE(main);
    QObject *dialog = find(main, QStringLiteral("autoNewVersionDialogContainer"));
    ASSERT_EVENTUALLY((dialog = find(main, QStringLiteral("autoNewVersionDialogContainer"))) &&
                          dialog->property("opened").toBool(),
                      Wait);
    EXPECT_EQ(app->updateManager()->newVersion(), QStringLiteral("99.0.0"));
    picture(main, QStringLiteral("main-auto-new-version"),
            {QStringLiteral("latestLog"), QStringLiteral("nickname")});
    EXPECT_FALSE(app->updateManager()->nextTimeUpdate());
    click(item(main, QStringLiteral("nextTimeButton")));
    ASSERT_EVENTUALLY(!dialog->property("opened").toBool(), Wait);
    // "Next time" leaves the marks on: chip and dots.
    EXPECT_TRUE(app->updateManager()->nextTimeUpdate());
    EXPECT_TRUE(item(main, QStringLiteral("updateChip"))->isVisible());
    EXPECT_TRUE(item(main, QStringLiteral("menuDot"))->isVisible());
    picture(main, QStringLiteral("main-update-chip"),
            {QStringLiteral("latestLog"), QStringLiteral("nickname")});

    // The chip opens the About page's dialog and clears the mark.
    click(item(main, QStringLiteral("updateChip")));
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(settings);
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    EXPECT_EQ(settings->property("currentTabIndex").toInt(), 4);
    EXPECT_FALSE(app->updateManager()->nextTimeUpdate());
    QObject *about = nullptr;
    ASSERT_EVENTUALLY((about = find(settings, QStringLiteral("newVersionDialogContainer"))) &&
                          about->property("opened").toBool(),
                      Wait);
    picture(settings, QStringLiteral("about-new-version"));

    // Update: the package is fetched, checked and offered; nothing runs.
    click(item(settings, QStringLiteral("acceptButton")));
    QQuickItem *state = item(settings, QStringLiteral("downloadState"));
    ASSERT_EVENTUALLY(state->isVisible() && offeredPackages.size() == 1, Wait);
    ASSERT_EVENTUALLY(state->property("text").toString() == translated("NewVersionDialogBody", "下载完成"),
                      Wait);
    EXPECT_FALSE(item(settings, QStringLiteral("acceptButton"))->isVisible());
    QFile offered(offeredPackages.first());
    ASSERT_TRUE(offered.open(QIODevice::ReadOnly));
    EXPECT_EQ(offered.readAll(), updates->package);
    EXPECT_FALSE(app->isExiting());
    picture(settings, QStringLiteral("about-downloaded"));
    click(item(settings, QStringLiteral("bottomLink")));
    ASSERT_EVENTUALLY(!about->property("opened").toBool(), Wait);
    settings->hide();
}

TEST(Manual, MainWindowAndItsPages)
{
    QQuickWindow *main = mainWindow();
    ASSERT_TRUE(main);
    const QStringList userData{QStringLiteral("latestLog"), QStringLiteral("nickname")};
    ASSERT_EVENTUALLY(
        item(main, QStringLiteral("nickname"))->property("text").toString() == QStringLiteral("Carol"), Wait);
    EXPECT_EQ(item(main, QStringLiteral("email"))->property("text").toString(), QString::fromLatin1(Account));
    // No unread message: no badge.
    EXPECT_FALSE(item(main, QStringLiteral("unreadBadge"))->isVisible());
    picture(main, QStringLiteral("main"), userData);

    clickTitleIcon(item(main, QStringLiteral("titleBar")));
    QObject *menu = find(main, QStringLiteral("menuPopup"));
    ASSERT_EVENTUALLY(menu->property("opened").toBool(), Wait);
    picture(main, QStringLiteral("main-menu"), userData);

    // Rows 0 to 5 open the settings window on their tab.
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(settings);
    const char *pages[] = {"team", "devices", "profile", "settings", "about", "log"};
    for (int row = 0; row <= 5; ++row) {
        QMetaObject::invokeMethod(menu, "selected", Q_ARG(int, row), Q_ARG(QString, QString()));
        ASSERT_EVENTUALLY(settings->isVisible(), Wait);
        EXPECT_EQ(settings->property("currentTabIndex").toInt(), row);
        EXPECT_FALSE(menu->property("opened").toBool());
        picture(settings, QStringLiteral("settings-%1").arg(QLatin1String(pages[row])),
                {QStringLiteral("logArea"), QStringLiteral("contactLabel")});
        settings->hide();
    }
    // The newest log line opens the log.
    click(item(main, QStringLiteral("latestLogRow")));
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    EXPECT_EQ(settings->property("currentTabIndex").toInt(), 5);
    settings->hide();
}

TEST(Manual, InvitationArrivesAndIsAnsweredFromTheInbox)
{
    QQuickWindow *main = mainWindow();
    ASSERT_TRUE(main);
    QQuickItem *badge = item(main, QStringLiteral("unreadBadge"));
    EXPECT_FALSE(badge->isVisible());
    const QJsonObject invited = sim->command(QStringLiteral("team_invite"),
                                             {{QStringLiteral("team"), QStringLiteral("Survey")},
                                              {QStringLiteral("inviter"), QString::fromLatin1(Inviter)},
                                              {QStringLiteral("invitee"), QString::fromLatin1(Account)}});
    ASSERT_TRUE(invited.value(QStringLiteral("ok")).toBool())
        << QJsonDocument(invited).toJson().toStdString();
    ASSERT_EVENTUALLY(badge->isVisible(), Wait);
    EXPECT_EQ(badge->property("text").toString(), QStringLiteral("1"));
    picture(main, QStringLiteral("main-unread"), {QStringLiteral("latestLog"), QStringLiteral("nickname")});

    const int marks = received(0x00E2);
    click(item(main, QStringLiteral("inboxButton")));
    QQuickWindow *inbox = window(QStringLiteral("notificationView"));
    ASSERT_TRUE(inbox);
    ASSERT_EVENTUALLY(inbox->isVisible(), Wait);
    // Showing the inbox marks everything read.
    ASSERT_EVENTUALLY(received(0x00E2) == marks + 1, Wait);
    ASSERT_EVENTUALLY(!badge->isVisible(), Wait);
    QQuickItem *list = item(inbox, QStringLiteral("messageList"));
    ASSERT_EVENTUALLY(list->property("count").toInt() >= 1, Wait);
    EXPECT_FALSE(item(inbox, QStringLiteral("emptyLabel"))->isVisible());
    picture(inbox, QStringLiteral("inbox"), {QStringLiteral("content"), QStringLiteral("title")});
    // The title at the left stands clear of the window's border.
    QQuickItem *title = item(inbox, QStringLiteral("titleLabel"));
    ASSERT_TRUE(title);
    EXPECT_GE(title->mapToScene(QPointF(title->property("leftPadding").toReal(), 0)).x(), 16.0);

    click(item(inbox, QStringLiteral("detailsButton")));
    // The detail dialog goes once it closes: hold its button weakly.
    QPointer<QQuickItem> accept;
    ASSERT_EVENTUALLY((accept = item(inbox, QStringLiteral("acceptButton"))) && accept->isVisible(), Wait);
    EXPECT_EQ(accept->property("text").toString(), translated("DetailPanel", "同意加入"));
    EXPECT_EQ(item(inbox, QStringLiteral("rejectButton"))->property("text").toString(),
              translated("DetailPanel", "拒绝加入"));
    picture(inbox, QStringLiteral("inbox-invitation"), {QStringLiteral("content"), QStringLiteral("title")});
    click(accept);
    // The cloud took the answer: the account is a member now.
    ASSERT_EVENTUALLY(QJsonDocument(sim->command(QStringLiteral("teams"))).toJson().contains(Account), Wait);
    ASSERT_EVENTUALLY(!accept || !accept->isVisible(), Wait);

    // A device nobody named, bound to the team, and made the account's to
    // fly: the notice of the new pilot names the device by its CID, in the
    // list and in its details, as its card does (not as "").
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    VELKLinkTeam *survey = nullptr;
    ASSERT_EVENTUALLY(([&] {
                          for (VELKLinkTeam *team : user->velkLinkTeams()) {
                              if (team->name() == QLatin1String("Survey") && !team->ownerCID().isEmpty()) {
                                  survey = team;
                              }
                          }
                          return survey != nullptr;
                      }()),
                      Wait);
    const QString unnamed = QStringLiteral("T-VIEWS-UNNAMED-0001");
    const QJsonObject bound = sim->command(QStringLiteral("team_device"),
                                           {{QStringLiteral("team"), QStringLiteral("Survey")},
                                            {QStringLiteral("cid"), unnamed},
                                            {QStringLiteral("operator"), QString::fromLatin1(Inviter)}});
    ASSERT_TRUE(bound.value(QStringLiteral("ok")).toBool()) << QJsonDocument(bound).toJson().toStdString();
    ASSERT_TRUE(
        sim->command(QStringLiteral("team_role"), {{QStringLiteral("team"), QStringLiteral("Survey")},
                                                   {QStringLiteral("cid"), unnamed},
                                                   {QStringLiteral("role"), QStringLiteral("pilot")},
                                                   {QStringLiteral("member"), QString::fromLatin1(Account)}})
            .value(QStringLiteral("ok"))
            .toBool());
    const QJsonObject pushed = sim->command(
        QStringLiteral("inbox_push"),
        {{QStringLiteral("account"), QString::fromLatin1(Account)},
         {QStringLiteral("type"), int(VELKLinkDataStruct::MessageTypeNoticeTeamAccessTrmlModified)},
         {QStringLiteral("fields"),
          QJsonObject{{QStringLiteral("teamCID"), survey->cid()},
                      {QStringLiteral("teamName"), QStringLiteral("Survey")},
                      {QStringLiteral("operatorCID"), survey->ownerCID()},
                      {QStringLiteral("operatorNickname"), QStringLiteral("Bob")},
                      {QStringLiteral("terminalCID"), unnamed},
                      {QStringLiteral("terminalRemark"), QString()},
                      {QStringLiteral("role"), int(VELKLinkDataStruct::TeamTrmlAccessRolePilot)},
                      {QStringLiteral("oldMemberCID"), survey->ownerCID()},
                      {QStringLiteral("oldMemberNickname"), QStringLiteral("Bob")},
                      {QStringLiteral("newMemberCID"), user->userCID()},
                      {QStringLiteral("newMemberNickname"), user->nickname()}}}});
    ASSERT_TRUE(pushed.value(QStringLiteral("ok")).toBool()) << QJsonDocument(pushed).toJson().toStdString();
    QQuickItem *notice = nullptr;
    const auto noticeNamingTheDevice = [&] {
        for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
            QQuickItem *content = item(row, QStringLiteral("content"));
            if (row->objectName() == QLatin1String("notice") && content &&
                content->property("text").toString().contains(unnamed)) {
                notice = row;
                return true;
            }
        }
        return false;
    };
    ASSERT_EVENTUALLY(noticeNamingTheDevice(), Wait);
    EXPECT_FALSE(
        item(notice, QStringLiteral("content"))->property("text").toString().contains(QLatin1String("\"\"")));
    // The toast of the joining still shows: its text was made once, in
    // Chinese, and stays so in the English picture.
    picture(inbox, QStringLiteral("inbox-device-without-name"),
            {QStringLiteral("content"), QStringLiteral("title"), QStringLiteral("snakebarText")});
    click(item(notice, QStringLiteral("detailsButton")));
    QPointer<QQuickItem> detail;
    ASSERT_EVENTUALLY((detail = item(inbox, QStringLiteral("detail"))) && shown(detail), Wait);
    EXPECT_TRUE(item(detail, QStringLiteral("content"))->property("text").toString().contains(unnamed));
    picture(inbox, QStringLiteral("inbox-device-without-name-details"),
            {QStringLiteral("content"), QStringLiteral("title"), QStringLiteral("snakebarText")});
    QPointer<QQuickItem> close = item(inbox, QStringLiteral("acceptButton"));
    ASSERT_TRUE(close);
    click(close);
    ASSERT_EVENTUALLY(!close || !close->isVisible(), Wait);
    inbox->hide();
}

TEST(Manual, LanguageSwitchesAtRunTimeFromTheSettingsPage)
{
    QQuickWindow *main = mainWindow();
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(main && settings);
    QObject *menu = find(main, QStringLiteral("menuPopup"));
    QMetaObject::invokeMethod(menu, "selected", Q_ARG(int, 3), Q_ARG(QString, QString()));
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    // A click sent before the window is on screen is lost.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, Wait));
    QQuickItem *combo = item(settings, QStringLiteral("languageComboBox"));
    ASSERT_TRUE(combo);
    const QStringList languages = app->i18n()->supportedLanguage();
    const int english = languages.indexOf(QStringLiteral("English"));
    ASSERT_GE(english, 0) << languages.join(',').toStdString();
    // The box opens on a click and takes the entry clicked. A click that
    // lands while the list of the last choice is still closing is lost.
    const auto pick = [&](int index) {
        QQuickItem *list = nullptr;
        ASSERT_NO_FATAL_FAILURE(clickUntil(combo, [&] {
            return (list = item(settings, QStringLiteral("comboList"))) && list->isVisible() &&
                   list->property("count").toInt() == languages.size();
        }));
        QQuickItem *entry = nullptr;
        ASSERT_EVENTUALLY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, entry),
                                                    Q_ARG(int, index)) &&
                              entry && entry->width() > 0,
                          Wait);
        ASSERT_NO_FATAL_FAILURE(clickUntil(entry, [&] { return !list->isVisible(); }));
    };
    // The list as the user sees it open.
    QQuickItem *list = nullptr;
    ASSERT_NO_FATAL_FAILURE(clickUntil(combo, [&] {
        return (list = item(settings, QStringLiteral("comboList"))) && list->isVisible();
    }));
    // Each language is listed by its own name ("简体中文" in English too).
    picture(settings, QStringLiteral("settings-language-list"), {QStringLiteral("comboList")});
    ASSERT_NO_FATAL_FAILURE(pressUntil(settings, Qt::Key_Escape, [&] { return !list->isVisible(); }));
    // The current language again writes nothing.
    QSignalSpy changes(app->i18n(), &I18n::languageChanged);
    pick(app->i18n()->currentLanguageIndex());
    EXPECT_EQ(changes.count(), 0);

    // Each change of language leaves the windows as they were: the main
    // window and the settings, signed in; the sign-in window does not come
    // back.
    const auto stillSignedIn = [&](const char *when) {
        QStringList shown;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible() && qobject_cast<QQuickWindow *>(w)) {
                shown << w->objectName();
            }
        }
        shown.sort();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("contextMenuView"), QStringLiteral("mainWindow")}))
            << when;
        EXPECT_TRUE(app->loginController()->logined()) << when;
        EXPECT_TRUE(restarts.isEmpty()) << when;
        EXPECT_FALSE(app->isExiting()) << when;
    };
    pick(english);
    ASSERT_EVENTUALLY(app->i18n()->language() == I18n::ENGLISH, Wait);
    stillSignedIn("English chosen");
    const QStringList skip{QStringLiteral("latestLog"), QStringLiteral("nickname"),
                           QStringLiteral("logArea")};
    EXPECT_EQ(chinese(visibleTexts(main, skip)), QStringList());
    EXPECT_EQ(chinese(visibleTexts(settings, skip)), QStringList());
    EXPECT_EQ(settings->property("title").toString(), QStringLiteral("Settings"));
    pick(1 - english);
    ASSERT_EVENTUALLY(app->i18n()->language() == I18n::CHINESE, Wait);
    stillSignedIn("Chinese chosen again");
    settings->hide();
}

TEST(Manual, LogIsClearedAfterAsking)
{
    QQuickWindow *main = mainWindow();
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(main && settings);
    qWarning("<b>not bold</b> <img src=\"http://127.0.0.1:9/x.png\">");
    ASSERT_EVENTUALLY(app->appMessageManager()->latestMsg().contains(QStringLiteral("not bold")), Wait);
    click(item(main, QStringLiteral("latestLogRow")));
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    QQuickItem *area = nullptr;
    ASSERT_EVENTUALLY((area = item(settings, QStringLiteral("logArea"))) && area->isVisible(), Wait);
    // What was logged shows as typed, never as markup.
    ASSERT_EVENTUALLY(area->property("length").toInt() > 0, Wait);
    QString shown;
    QMetaObject::invokeMethod(area, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                              Q_ARG(int, area->property("length").toInt()));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>not bold</b>"))) << shown.toStdString();

    // Lines with what looks like placeholders ("%2" in an address) show as
    // logged, at the log's size, and the lines around them too.
    const QStringList logged{QStringLiteral("GET /a%3Ab%2Fc"), QStringLiteral("100% of %1 done")};
    for (const QString &line : logged) {
        qWarning().noquote() << line;
    }
    ASSERT_EVENTUALLY(app->appMessageManager()->latestMsg() == logged.last(), Wait);
    QTextDocument *document = area->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    ASSERT_TRUE(document);
    for (const QString &line : logged + QStringList{QStringLiteral("<b>not bold</b>")}) {
        QTextCursor found;
        ASSERT_EVENTUALLY(!(found = document->find(line)).isNull(), Wait)
            << line.toStdString() << " in:\n"
            << document->toPlainText().toStdString();
        EXPECT_EQ(found.charFormat().font().pixelSize(), 14) << line.toStdString();
    }

    click(item(settings, QStringLiteral("clearButton")));
    QObject *confirm = find(settings, QStringLiteral("clearConfirmDialog"));
    ASSERT_EVENTUALLY(confirm->property("opened").toBool(), Wait);
    EXPECT_FALSE(item(settings, QStringLiteral("clearButton"))->isEnabled());
    picture(settings, QStringLiteral("log-clear"), {QStringLiteral("logArea")});
    // "No" keeps the log.
    click(item(confirm, QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!confirm->property("opened").toBool(), Wait);
    EXPECT_FALSE(app->appMessageManager()->msgList().isEmpty());
    EXPECT_TRUE(item(settings, QStringLiteral("clearButton"))->isEnabled());

    click(item(settings, QStringLiteral("clearButton")));
    ASSERT_EVENTUALLY(confirm->property("opened").toBool(), Wait);
    click(item(confirm, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!confirm->property("opened").toBool(), Wait);
    ASSERT_EVENTUALLY(app->appMessageManager()->msgList().isEmpty(), Wait);
    ASSERT_EVENTUALLY(area->property("length").toInt() == 0, Wait);
    picture(settings, QStringLiteral("log-empty"));
    settings->hide();
}

TEST(Manual, AboutPageSaysWhenTheVersionIsTheLatest)
{
    QQuickWindow *main = mainWindow();
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(main && settings);
    // The server's version is the program's own now.
    QFile doc(updates->folder.path() + QStringLiteral("/update.json"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("0.0.1")},
                                        {QStringLiteral("url"), QStringLiteral("none.deb")}})
                  .toJson());
    doc.close();
    QMetaObject::invokeMethod(find(main, QStringLiteral("menuPopup")), "selected", Q_ARG(int, 4),
                              Q_ARG(QString, QString()));
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    click(item(settings, QStringLiteral("checkForUpdatesButton")));
    QObject *latest = nullptr;
    ASSERT_EVENTUALLY((latest = find(settings, QStringLiteral("latestVersionDialog"))) &&
                          latest->property("opened").toBool(),
                      Wait);
    picture(settings, QStringLiteral("about-latest"), {QStringLiteral("contactLabel")});
    click(item(latest, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!latest->property("opened").toBool(), Wait);
    settings->hide();
}

TEST(Manual, ClosingWithoutATrayEndsTheProgram)
{
    QQuickWindow *main = mainWindow();
    QQuickWindow *settings = window(QStringLiteral("contextMenuView"));
    ASSERT_TRUE(main && settings);
    // The user chose the tray, but the desktop has none: closing quits.
    QMetaObject::invokeMethod(find(main, QStringLiteral("menuPopup")), "selected", Q_ARG(int, 3),
                              Q_ARG(QString, QString()));
    ASSERT_EVENTUALLY(settings->isVisible(), Wait);
    click(item(settings, QStringLiteral("exitToTrayButton")));
    ASSERT_EVENTUALLY(app->exitToTray(), Wait);
    EXPECT_FALSE(app->closesToTray());
    settings->hide();
    main->close();
    ASSERT_EVENTUALLY(app->isExiting(), Wait);
    delete updates;
    updates = nullptr;
}

// ---- Automatic sign-in ---------------------------------------------------------------------------------

TEST(Automatic, SignsInWithTheStoredTokenAndNeverSendsThePlaceholder)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    // The password field stands for the stored token; the box is checked.
    EXPECT_EQ(find(login, QStringLiteral("passwordField"))->property("text").toString(),
              app->loginController()->autoLoginPlaceholder());
    EXPECT_TRUE(find(login, QStringLiteral("autoLoginCheckBox"))->property("checked").toBool());
    EXPECT_EQ(find(login, QStringLiteral("accountField"))->property("text").toString(),
              QString::fromLatin1(TokenAccount));
    if (login->isVisible()) {
        picture(login, QStringLiteral("login-automatic"));
    }
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    ASSERT_EVENTUALLY(!loginView() || !loginView()->isVisible(), Wait);
    // Signed in with the token (0x0093); no password sign-in was sent.
    EXPECT_GE(received(0x0093), 1);
    EXPECT_EQ(received(0x0092), 0);
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("nickname"))->property("text").toString() ==
                          QStringLiteral("Alice"),
                      Wait);
}

// The TCP frames of `messageId` the simulator received after event `since`.
int receivedOnTcp(int messageId, int since)
{
    int count = 0;
    for (const QJsonValue &frame : sim->receivedFrames(since)) {
        const QJsonObject f = frame.toObject();
        count += f.value(QStringLiteral("link")).toString() == QLatin1String("tcp") &&
                         f.value(QStringLiteral("id")).toInt() == messageId
                     ? 1
                     : 0;
    }
    return count;
}

// The newest event number of the simulator.
int lastEvent()
{
    const QJsonArray frames = sim->receivedFrames();
    return frames.isEmpty() ? 0 : frames.last().toObject().value(QStringLiteral("seq")).toInt();
}

// Whether the simulator signed a session in after event `since`.
bool signedInSince(int since)
{
    const QJsonObject answer =
        sim->command(QStringLiteral("events"),
                     {{QStringLiteral("since"), since}, {QStringLiteral("kind"), QStringLiteral("session")}});
    for (const QJsonValue &event : answer.value(QStringLiteral("events")).toArray()) {
        if (event.toObject().value(QStringLiteral("what")).toString() == QLatin1String("signed_in")) {
            return true;
        }
    }
    return false;
}

// The link drops and comes back while signed in: the library signs in again
// with its token, once; the program adds no sign-in of its own and shows no
// sign-in text.
TEST(Automatic, AReconnectionSignsInOnce)
{
    ASSERT_TRUE(mainWindow() && mainWindow()->isVisible());
    LoginController *login = app->loginController();
    ASSERT_TRUE(login->logined());
    const int since = lastEvent();
    sim->dropConnections();
    ASSERT_EVENTUALLY(signedInSince(since) && linkUsable(), Wait);
    ASSERT_EVENTUALLY(!login->logining(), Wait);
    EXPECT_EQ(receivedOnTcp(0x0093, since), 1);
    EXPECT_EQ(receivedOnTcp(0x0092, since), 0);
    EXPECT_EQ(login->loginErrString().trimmed(), QString());
    EXPECT_TRUE(mainWindow()->isVisible());
    EXPECT_TRUE(restarts.isEmpty());
}

// The link comes back but the cloud refuses the token (it expired
// meanwhile): the session ends as signing out ends it (automatic sign-in
// off, the token gone, the program started again at the sign-in view) after
// a notice that says why. The last test of the run: the program ends.
TEST(Automatic, ARefusedSignInAfterAReconnectionEndsTheSession)
{
    ASSERT_TRUE(mainWindow() && mainWindow()->isVisible());
    ASSERT_TRUE(app->loginController()->logined());
    ASSERT_TRUE(AppSettings::autoLogin());
    ASSERT_TRUE(restarts.isEmpty());
    QString title;
    QString text;
    int restartsWhileShown = -1;
    apptest::closeNextModalBox([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        restartsWhileShown = restarts.size();
        // The notice as the user sees it (a widget: no contact sheet).
        QDir().mkpath(QStringLiteral(KESTROW_BINARY_DIR "/screenshots/views"));
        box->grab().save(
            QStringLiteral(KESTROW_BINARY_DIR "/screenshots/views/notice-session-refused-zh_CN.png"));
    });
    const QJsonObject expired = sim->command(
        QStringLiteral("expire_tokens"), {{QStringLiteral("account"), QString::fromLatin1(TokenAccount)}});
    ASSERT_TRUE(expired.value(QStringLiteral("ok")).toBool())
        << QJsonDocument(expired).toJson().toStdString();
    const int since = lastEvent();
    sim->dropConnections();

    ASSERT_EVENTUALLY(!restarts.isEmpty(), Wait);
    EXPECT_EQ(restarts.size(), 1);
    EXPECT_EQ(restarts.first().second, app->restartArguments());
    EXPECT_EQ(restartsWhileShown, 0) << "the notice comes first";
    EXPECT_EQ(title, translated("Application", "登录已失效"));
    EXPECT_TRUE(text.contains(app->loginController()->loginErrString().trimmed())) << text.toStdString();
    EXPECT_FALSE(app->loginController()->loginErrString().trimmed().isEmpty());
    EXPECT_FALSE(AppSettings::autoLogin());
    EXPECT_TRUE(AppSettings::token().isEmpty());
    EXPECT_FALSE(logLines(QStringLiteral("refused to sign in again")).isEmpty());
    // Only the library's sign-in with its token was tried.
    EXPECT_EQ(receivedOnTcp(0x0093, since), 1);
    ASSERT_EVENTUALLY(app->isExiting(), Wait);
}

// ---- Registration and recovery (a process each) -------------------------------------------------------

// Fills the form of `view` for `account` with a code the simulator issues.
void fillWithCode(QQuickWindow *view, const QString &account, const QString &password)
{
    type(view, QStringLiteral("accountField"), account);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // A click takes when the button starts its countdown. One that lands
    // while the window is still being placed on a busy machine is repeated.
    QQuickItem *button = item(view, QStringLiteral("captchaButton"));
    ASSERT_TRUE(button);
    for (int attempt = 0; attempt < 3 && button->isEnabled(); ++attempt) {
        click(button);
        QTest::qWaitFor([button] { return !button->isEnabled(); }, 3000);
    }
    qint64 code = -1;
    ASSERT_EVENTUALLY((code = sim->lastVerificationCode(account)) >= 0 ||
                          !toastText(view, QStringLiteral("errorToast")).isEmpty(),
                      Wait);
    ASSERT_GE(code, 0) << "the code request failed: "
                       << toastText(view, QStringLiteral("errorToast")).toStdString();
    ASSERT_EVENTUALLY(!toastText(view, QStringLiteral("successToast")).isEmpty(), Wait);
    type(view, QStringLiteral("captchaField"), QString::number(code).rightJustified(6, '0'));
    type(view, QStringLiteral("passwordField"), password);
}

// Clicks `submit` of the registration or recovery window `standIn`, which
// signs in: the window stays on the screen (idle, the sign-in window not
// back in its place) until the main window has drawn, and goes then.
// `whileSigningIn` runs once the sign-in has started.
void expectHandOverToTheMainWindow(QQuickWindow *standIn, QQuickItem *submit,
                                   const std::function<void()> &whileSigningIn = {})
{
    ASSERT_TRUE(standIn && submit);
    const QPointer<QQuickWindow> watched = standIn;
    QObject watching; // its connections end with it
    // The main window's frames, counted where they are drawn and before the
    // application hears of them.
    const auto mainFrames = std::make_shared<std::atomic<int>>(0);
    int framesWhenGone = -1;
    bool mainMade = false;
    bool idleWhenMainMade = false;
    bool signInViewShown = false;
    QObject::connect(app->engine(), &QQmlApplicationEngine::objectCreated, &watching, [&](QObject *object) {
        auto *made = qobject_cast<QQuickWindow *>(object);
        if (made && made->objectName() == QLatin1String("mainWindow")) {
            mainMade = true;
            idleWhenMainMade = watched && watched->isVisible() && !submit->isEnabled();
            QObject::connect(
                made, &QQuickWindow::frameSwapped, made, [mainFrames] { ++*mainFrames; },
                Qt::DirectConnection);
        }
    });
    const auto gone = [&] {
        if (framesWhenGone < 0) {
            framesWhenGone = *mainFrames;
        }
    };
    QObject::connect(standIn, &QWindow::visibleChanged, &watching, [&](bool visible) {
        if (!visible) {
            gone();
        }
    });
    QObject::connect(standIn, &QObject::destroyed, &watching, gone);
    if (QQuickWindow *signInView = loginView()) {
        QObject::connect(signInView, &QWindow::visibleChanged, &watching,
                         [&](bool visible) { signInViewShown |= visible; });
    }
    click(submit);
    if (whileSigningIn) {
        ASSERT_EVENTUALLY(app->loginController()->logining(), Wait);
        whileSigningIn();
    }
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible(), Wait);
    ASSERT_EVENTUALLY(!watched || !watched->isVisible(), Wait);
    EXPECT_TRUE(mainMade);
    EXPECT_TRUE(idleWhenMainMade) << "signed in, the window shows and takes nothing more";
    EXPECT_GE(framesWhenGone, 1) << "the window went before the main window had drawn: the screen was empty";
    EXPECT_FALSE(signInViewShown) << "the sign-in window came back meanwhile";
    // The window and the sign-in window that made it are gone for good.
    ASSERT_EVENTUALLY(!watched && !loginView(), Wait);
}

TEST(Register, NewAccountSignsInAtOnce)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(linkUsable(), Wait);
    click(item(login, QStringLiteral("registerButton")));
    QQuickWindow *registration = window(QStringLiteral("registerView"));
    ASSERT_TRUE(registration);
    ASSERT_EVENTUALLY(registration->isVisible(), Wait);
    fillWithCode(registration, QStringLiteral("dave@example.com"), QStringLiteral("Dave-Pass4"));
    // The code's message stays in the language of its request.
    picture(registration, QStringLiteral("register-code-sent"),
            {QStringLiteral("captchaButton"), QStringLiteral("snakebarText")});
    click(item(registration, QStringLiteral("agreementCheckBox")));
    // The cloud answers after the sign-in's time-out (the late answer still
    // signs in): time to picture the window while it waits, idle. It keeps
    // the sign-in until the time-out has been told; an answer merely sent
    // later than the time limit may meet the time-out in one turn of a busy
    // machine's event loop, and signs in before the window is pictured.
    sim->command(QStringLiteral("script"),
                 {{QStringLiteral("request"), 0x0092}, {QStringLiteral("hold"), true}});
    const int signIns = received(0x0092);
    const auto signingIn = [registration, signIns] {
        EXPECT_FALSE(item(registration, QStringLiteral("submitButton"))->isEnabled());
        EXPECT_FALSE(item(registration, QStringLiteral("backLink"))->isEnabled());
        EXPECT_FALSE(item(registration, QStringLiteral("accountField"))->isEnabled());
        picture(registration, QStringLiteral("register-signing-in"),
                {QStringLiteral("captchaButton"), QStringLiteral("snakebarText")});
        ASSERT_EVENTUALLY(!app->loginController()->logining(), Wait) << "the sign-in's time-out is not told";
        ASSERT_EVENTUALLY(received(0x0092) == signIns + 1, Wait) << "the sign-in never reached the cloud";
        EXPECT_EQ(sim->command(QStringLiteral("script"), {{QStringLiteral("release"), 0x0092}})
                      .value(QStringLiteral("answered"))
                      .toInt(),
                  1);
    };
    ASSERT_NO_FATAL_FAILURE(expectHandOverToTheMainWindow(
        registration, item(registration, QStringLiteral("submitButton")), signingIn));
    // The next start offers the new account.
    EXPECT_EQ(AppSettings::account(), QStringLiteral("dave@example.com"));
    // A new account has no nickname yet: the header names it by its
    // address (once: not again on the address line).
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("nickname"))->property("text").toString() ==
                          QStringLiteral("dave@example.com"),
                      Wait);
    EXPECT_EQ(item(mainWindow(), QStringLiteral("email"))->property("text").toString(), QString());
}

TEST(Recover, NewPasswordSignsInAtOnce)
{
    QQuickWindow *login = loginView();
    ASSERT_TRUE(login);
    ASSERT_EVENTUALLY(linkUsable(), Wait);
    click(item(login, QStringLiteral("forgotPasswordButton")));
    QQuickWindow *recovery = window(QStringLiteral("forgotPasswordView"));
    ASSERT_TRUE(recovery);
    ASSERT_EVENTUALLY(recovery->isVisible(), Wait);
    fillWithCode(recovery, QString::fromLatin1(Account), QStringLiteral("Carol-Pass9"));
    picture(recovery, QStringLiteral("recovery-code-sent"),
            {QStringLiteral("captchaButton"), QStringLiteral("snakebarText")});
    ASSERT_NO_FATAL_FAILURE(
        expectHandOverToTheMainWindow(recovery, item(recovery, QStringLiteral("submitButton"))));
    EXPECT_EQ(AppSettings::account(), QString::fromLatin1(Account));
    ASSERT_EVENTUALLY(item(mainWindow(), QStringLiteral("nickname"))->property("text").toString() ==
                          QStringLiteral("Carol"),
                      Wait);
}

} // namespace
