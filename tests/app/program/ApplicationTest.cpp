// The Application as the program builds it: the order in which start-up
// builds the long-lived objects, every QML type and singleton as a QML
// document sees it, the link and user changes it follows, and each way the
// program ends (one process per ending; see ApplicationTestMain.cpp).
#include "ApplicationTestSupport.h"

#include "AccountManager.h"
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "AppStartWin.h"
#include "AsyncTask.h"
#include "CameraController.h"
#include "CloudTransmissionWatchers.h"
#include "Configuration.h"
#include "DeviceController.h"
#include "Http2File.h"
#include "I18n.h"
#include "LinkRemoverManager.h"
#include "NetworkInterfaceManager.h"
#include "PersonalCenterController.h"
#include "RenderEnvironment.h"
#include "TeamController.h"
#include "TimeUtils.h"
#include "TransmitSettingsController.h"
#include "UpdateManager.h"
#include "VELKCloud.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VELKResponser.h"
#include "Validator.h"
#include "VideoViewManager.h"
#include "VideoWindowsManager.h"
#include "ViewCollectorFactory.h"

#include "qt_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

using apptest::app;

namespace {

constexpr int LongWaitMs = 60000;

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

bool inAppLogHas(const QString &text)
{
    for (const QVariant &entry : apptest::app->appMessageManager()->msgList()) {
        if (auto *message = entry.value<AppMessage *>(); message && message->text().contains(text)) {
            return true;
        }
    }
    return false;
}

// ---- Start-up ---------------------------------------------------------------------------------------

TEST(Startup, BuildsEveryLongLivedObjectInOrder)
{
    // The cloud library's threads start with its facade, before anything
    // that uses the library; the log exists before the sign-in controller;
    // the types are registered before the device protocols and any window.
    const QStringList expected{
        "QQmlApplicationEngine",
        "VELKCloud",
        "LinkRemoverManager",
        "MavlinkTransmissionWatcher",
        "VideoTransmissionWatcher",
        "TransmitSettingsController",
        "VideoWindowsManager",
        "AccountManager",
        "Configuration",
        "VideoViewManager",
        "QMLPromiseAsyncTaskController",
        "NetworkInterfaceManager",
        "UpdateManager",
        "ASServices",
        "VELKJSResponserHelper",
        "I18n",
        "AppStartWin",
        "AppMessageManager",
        "LoginController",
        "RegisterAndFindBackPasswordController",
        "QmlTypes",
        "DeviceProtocols",
        "CloudDeviceVideoH265Framer",
        "DeviceVideoH264Framer",
        "SplashShown",
        "LoginWindow",
    };
    EXPECT_EQ(apptest::startupTrace, expected);

    EXPECT_EQ(Application::instance(), app);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(app->engine()->importPathList().contains(QStringLiteral("qrc:/qml")));
    // The splash was shown and went with the first window.
    EXPECT_FALSE(app->splashWindow()->isVisible());
    ASSERT_EQ(app->engine()->rootObjects().size(), 1);
    EXPECT_EQ(app->engine()->rootObjects().first()->objectName(), QStringLiteral("signInStatusWindow"));
}

// One QML document per row: the type as a document of its own imports it.
struct QmlRow
{
    const char *module;
    const char *name;
};

QObject *createDocument(QQmlEngine &engine, const QByteArray &source, QString *errors = nullptr)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/registration-test.qml")));
    QObject *object = component.create();
    if (errors) {
        *errors = component.errorString();
    }
    return object;
}

TEST(Startup, EverySingletonResolvesToTheProgramsObject)
{
    VELKLinkUser *u = user();
    ViewCollectorFactory *views = ViewCollectorFactory::instance();
    struct Row
    {
        QmlRow type;
        QObject *expected;
    };
    const Row rows[] = {
        {{"VELK", "VELKCloud"}, VELKCloud::instance()},
        {{"VELK.Link", "VELKLinkUser"}, u},
        {{"VELK.Link", "VELKLinkUserManager"}, u->velkLinkUserManagerInstance()},
        {{"VELK.Link", "VELKLinkDataTransmissionManager"}, u->velkLinkDataTransmissionManagerInstance()},
        {{"VELK.Link", "VELKLinkDevicesManager"}, u->velkLinkDevicesManagerInstance()},
        {{"VELK.Link", "VELKLinkTeamsManager"}, u->velkLinkTeamsManagerInstance()},
        {{"VELK.Link", "VELKLinkMessageManager"}, u->velkLinkMessageManagerInstance()},
        {{"VELK.Kestrow.Remover", "LinkRemoverManager"}, app->linkRemoverManager()},
        {{"PX.Controllers", "TransmitController"}, app->transmitSettingsController()},
        {{"PX.Controllers", "LoginController"}, app->loginController()},
        {{"PX.Managers", "DataTransmissionWatcher"}, nullptr},
        {{"PX.Managers", "MessageManager"}, app->appMessageManager()},
        {{"PX.Managers", "VideoWindowsManager"}, app->videoWindowsManager()},
        {{"PX.Locale", "I18n"}, app->i18n()},
        {{"PXApplication", "PXApplication"}, app},
        {{"PX.Environment", "RenderEnvironment"}, RenderEnvironment::instance()},
        {{"VELK.Utils", "TimeUtils"}, TimeUtils::instance()},
        {{"VELK.Utils", "Validator"}, Validator::instance()},
        {{"View.Controller", "PersonalCenterController"}, views->personalCenterController()},
        {{"View.Controller", "DeviceController"}, views->deviceController()},
        {{"View.Controller", "TeamController"}, views->teamController()},
        {{"View.Controller", "CameraController"}, views->cameraController()},
        {{"VELK.Async", "VELKJSResponserHelper"}, app->responserHelper()},
        {{"VELK.Async", "QMLPromiseAsyncTaskController"}, app->promiseController()},
        {{"VELK.Account", "AccountManager"}, app->accountManager()},
        {{"VELK.Config", "Configuration"}, app->configuration()},
        {{"VELK.Video", "VideoViewManager"}, app->videoViewManager()},
        {{"VELK.Network", "NetworkInterfaceManager"}, app->networkInterfaceManager()},
    };
    QQmlEngine engine;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.type.module) + " " + row.type.name);
        ASSERT_TRUE(row.expected || qstrcmp(row.type.name, "DataTransmissionWatcher") == 0);
        const QByteArray source = QByteArray("import QtQml 2.15\nimport ") + row.type.module +
                                  " 1.0\nQtObject { property var value: " + row.type.name + " }";
        QString errors;
        std::unique_ptr<QObject> root(createDocument(engine, source, &errors));
        ASSERT_TRUE(root) << errors.toStdString();
        EXPECT_EQ(root->property("value").value<QObject *>(), row.expected);
    }
    // The update manager is the application's.
    std::unique_ptr<QObject> update(createDocument(
        engine, "import QtQml 2.15\nimport PXApplication 1.0\nQtObject { property var value: "
                "PXApplication.updateManager }"));
    ASSERT_TRUE(update);
    ASSERT_TRUE(app->updateManager());
    EXPECT_EQ(update->property("value").value<QObject *>(), static_cast<QObject *>(app->updateManager()));
    // A document reaches what the login view reads before it is shown.
    std::unique_ptr<QObject> root(createDocument(
        engine, "import QtQml 2.15\nimport PX.Managers 1.0\nQtObject { property string latest: "
                "MessageManager.latestMsg }"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->property("latest").toString(), app->appMessageManager()->latestMsg());
}

TEST(Startup, EveryTypeResolvesAsItsKindAllows)
{
    struct Row
    {
        QmlRow type;
        const char *reason; // null: creatable
    };
    const char *const library = "Can not be instanced!";
    const char *const component = "Uncreatable the Component!";
    const char *const promise = "register for QMLPromiseAsyncTaskController";
    const Row rows[] = {
        {{"VELK.Controls", "VELKLinkDataStruct"}, library},
        {{"VELK.Controls", "VELKLinkDevice"}, library},
        {{"VELK.Controls", "VELKLinkTeam"}, library},
        {{"VELK.Controls", "VELKLinkTeamMember"}, library},
        {{"VELK.Controls", "VELKLinkMessage"}, library},
        {{"VELK.Controls", "VELKLinkEditionControl"}, nullptr},
        {{"VELK.Kestrow.Remover", "RemoverConfiguration"}, "RemoverConfiguration Instance"},
        {{"VELK.Kestrow.Remover", "LinkConfiguration"}, "LinkConfiguration Instance"},
        {{"VELK.Kestrow.Remover", "TransmissionProtocol"}, "TransmissionProtocol Instance"},
        {{"VELK.Kestrow.Remover", "LinkInterface"}, "LinkInterface Instance"},
        {{"VELK.Kestrow.Remover", "RemoverConfigurationListModel"}, component},
        {{"PX.Controls", "PXMsg"}, nullptr},
        {{"PX.Controls", "ApplicationVersion"}, nullptr},
        {{"PX.Controllers", "DeviceManagerController"}, nullptr},
        {{"PX.Controllers", "UpdateController"}, component},
        {{"PX.Managers", "UpdateManager"}, "Uncreatable the Component(UpdateManager)!"},
        {{"PX.Controllers", "RegisterAndFindBackPasswordController"}, component},
        {{"VELK.Async", "VELKResponser"}, component},
        {{"VELK.Async", "VELKResponseSuccess"}, component},
        {{"VELK.Async", "VELKResponseError"}, component},
        {{"VELK.Async", "VELKJSResponser"}, component},
        {{"VELK.Account", "AccountModel"}, component},
        {{"VELK.Config", "TeamConfiguration"}, "register for configuration"},
        {{"VELK.Video", "VideoViewSource"}, "register for VideoViewManager"},
        {{"VELK.Async", "AsyncResult"}, promise},
        {{"VELK.Async", "AsyncError"}, promise},
        {{"VELK.Async", "AsyncTask"}, promise},
    };
    QQmlEngine engine;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.type.module) + " " + row.type.name);
        // The name is a type: a property of it can be declared.
        QString errors;
        std::unique_ptr<QObject> declared(createDocument(
            engine, QByteArray("import QtQml 2.15\nimport ") + row.type.module + " 1.0\nQtObject { property " +
                        row.type.name + " value: null }",
            &errors));
        EXPECT_TRUE(declared) << errors.toStdString();
        // And an instance is made, or refused with the type's reason.
        std::unique_ptr<QObject> made(createDocument(
            engine, QByteArray("import ") + row.type.module + " 1.0\n" + row.type.name + " {}", &errors));
        if (row.reason) {
            EXPECT_FALSE(made);
            EXPECT_TRUE(errors.contains(QLatin1String(row.reason))) << errors.toStdString();
        } else {
            EXPECT_TRUE(made) << errors.toStdString();
        }
    }
    // A singleton cannot be made in QML; its name is the program's object.
    std::unique_ptr<QObject> made(createDocument(engine, "import PX.Controllers 1.0\nLoginController {}"));
    EXPECT_FALSE(made);
    for (const char *metaType : {"RTPPacket", "RTPDecoder::Metadata"}) {
        EXPECT_NE(QMetaType::type(metaType), QMetaType::UnknownType) << metaType;
    }
}

TEST(Startup, SingletonsOutliveEveryEngine)
{
    QList<QPointer<QObject>> seen;
    {
        QQmlEngine engine;
        std::unique_ptr<QObject> root(createDocument(
            engine, "import QtQml 2.15\nimport PX.Controllers 1.0\nimport PX.Managers 1.0\nimport "
                    "PXApplication 1.0\nimport View.Controller 1.0\nimport VELK.Async 1.0\n"
                    "QtObject { property var all: [LoginController, MessageManager, PXApplication, "
                    "PersonalCenterController, DeviceController, TeamController, CameraController, "
                    "VELKJSResponserHelper] }"));
        ASSERT_TRUE(root);
        for (const QVariant &v : root->property("all").toList()) {
            seen << v.value<QObject *>();
        }
        root.reset();
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(seen.size(), 8);
    for (const QPointer<QObject> &object : seen) {
        EXPECT_FALSE(object.isNull());
    }
    // The collection is made once.
    EXPECT_EQ(ViewCollectorFactory::instance(), ViewCollectorFactory::instance(nullptr));
}

TEST(Startup, ClosesToTrayOnlyWhereATrayExists)
{
    EXPECT_TRUE(app->isFirstExit());
    QSignalSpy changed(app, &Application::exitToTrayChanged);
    struct Row
    {
        bool exitToTray;
        bool tray;
        bool closesToTray;
    };
    for (const Row &row : {Row{false, false, false}, Row{false, true, false}, Row{true, false, false},
                           Row{true, true, true}}) {
        SCOPED_TRACE(std::to_string(row.exitToTray) + " tray " + std::to_string(row.tray));
        apptest::trayAvailable = row.tray;
        app->setExitToTray(row.exitToTray);
        EXPECT_EQ(app->exitToTray(), row.exitToTray);
        EXPECT_EQ(app->property("closesToTray").toBool(), row.closesToTray);
    }
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(app->isFirstExit());
    app->setExitToTray(false);
    apptest::trayAvailable = false;
}

TEST(Startup, FollowsTheCloudLinksState)
{
    // The library's own reports come queued; these calls are the program's
    // reaction alone.
    app->onConnectivityStateChanged(0);
    QSignalSpy connected(app, &Application::serverConnectedChanged);
    QSignalSpy state(app, &Application::tcpConnectivityStateChanged);
    struct Step
    {
        int state;
        bool connected;
    };
    for (const Step &step : {Step{1, false}, Step{3, true}, Step{2, true}, Step{3, true}, Step{3, true},
                             Step{4, false}, Step{2, false}, Step{5, false}}) {
        app->onConnectivityStateChanged(step.state);
        EXPECT_EQ(app->serverConnected(), step.connected) << step.state;
        EXPECT_EQ(app->tcpConnectivityState(), step.state);
    }
    EXPECT_EQ(connected.count(), 2);
    EXPECT_EQ(state.count(), 7); // the second 3 in a row is no change
    app->onConnectivityStateChanged(VELKCloud::instance()->tcpConnectivityState());
}

TEST(Startup, ChangedUserMovesTheRelaysToTheirStore)
{
    LinkRemoverManager *relays = app->linkRemoverManager();
    struct Step
    {
        const char *cid;
        const char *scope;
    };
    for (const Step &step : {Step{"U-PILOT-000000000001", "U-PILOT-000000000001"},
                             Step{"", "U-PILOT-000000000001"}, Step{"U-PILOT-000000000001", "U-PILOT-000000000001"},
                             Step{"U-BOB-00000000000002", "U-BOB-00000000000002"}}) {
        user()->setUserCID(QString::fromLatin1(step.cid));
        EXPECT_EQ(relays->settingsScopeID(), QString::fromLatin1(step.scope)) << step.cid;
    }
}

TEST(Startup, RemovesLeftOverInstallers)
{
    const QDir folder(apptest::temporaryFolder);
    struct Row
    {
        const char *name;
        bool removed;
    };
    const Row rows[] = {{"KestrowTransmission-2.2.1.exe", true},
                        {"KestrowTransmission-.exe", true},
                        {"KestrowTransmission.exe", false},
                        {"KestrowTransmission-2.2.1.exe.part", false},
                        {"Other-2.2.1.exe", false},
                        {"notes.txt", false}};
    for (const Row &row : rows) {
        QFile file(folder.filePath(QString::fromLatin1(row.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // And what the update check downloaded into its own folder.
    ASSERT_TRUE(QDir().mkpath(Http2File::downloadDirectoryPath()));
    const QString package = Http2File::downloadDirectoryPath() + QStringLiteral("/kestrow_2.2.1_amd64.deb");
    {
        QFile file(package);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    app->removeDownloadedInstallers();
    for (const Row &row : rows) {
        EXPECT_EQ(folder.exists(QString::fromLatin1(row.name)), !row.removed) << row.name;
    }
    EXPECT_FALSE(QFileInfo::exists(package));
}

TEST(Startup, VideoManagerWindowCallsAreCounted)
{
    QSignalSpy calls(app, &Application::signalVideoManagerWin);
    for (int i = 0; i < 2000; ++i) {
        app->showVideoManagerWin();
    }
    ASSERT_EQ(calls.count(), 2000);
    EXPECT_TRUE(calls.first().first().toBool());
    for (int i = 1; i < calls.count(); ++i) {
        ASSERT_FALSE(calls.at(i).first().toBool()) << i;
    }
    // No such window among the resources: nothing more is loaded.
    EXPECT_EQ(app->engine()->rootObjects().size(), 1);
}

TEST(Startup, StandInWindowSaysWhetherSignedIn)
{
    auto *window = qobject_cast<QQuickWindow *>(app->engine()->rootObjects().first());
    ASSERT_TRUE(window);
    const auto status = [window] { return window->property("status").toString(); };
    const auto translated = [](const char *text) {
        return QCoreApplication::translate("SignInStatusWindow", text);
    };
    EXPECT_EQ(status(), translated("未登录"));
    app->loginController()->loginSuccessfully();
    EXPECT_EQ(status(), translated("已登录"));
    // No main window among the resources: the stand-in stays the one window.
    EXPECT_EQ(app->engine()->rootObjects().size(), 1);

    // Pictures of the window in both languages, for a look.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "pictures need a display (" << QGuiApplication::platformName().toStdString() << ")";
    }
    const QString folder = QStringLiteral(KESTROW_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    for (const auto language : {I18n::CHINESE, I18n::ENGLISH}) {
        app->i18n()->setLanguage(language);
        ASSERT_EVENTUALLY(window->isExposed(), LongWaitMs);
        QCoreApplication::processEvents();
        const QImage picture = window->grabWindow();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(QStringLiteral("%1/signin-status-%2.png")
                                     .arg(folder, language == I18n::CHINESE ? QStringLiteral("zh_CN")
                                                                            : QStringLiteral("en_US"))));
    }
}

// ---- Endings (one process each) ---------------------------------------------------------------------

TEST(Shutdown, NothingOpenSignsOutAndQuitsAtOnce)
{
    user()->setUserStatus(VELKLinkUser::UserStatusOnLine);
    app->beforeExit();
    EXPECT_EQ(app->engine(), nullptr);
    // The guard (KESTROW_TEST_EXIT_GUARD) is longer than this wait.
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(0));
    EXPECT_EQ(user()->userStatus(), int(VELKLinkUser::UserStatusOffLine));
    EXPECT_FALSE(inAppLogHas(QString::fromLatin1(Application::ExitGuardWarning)));
    EXPECT_TRUE(apptest::startedProcesses.isEmpty());
}

TEST(Shutdown, GuardEndsAWaitForStreamsThatNeverClose)
{
    // A MAVLink stream the cloud (that never answers) is asked to open, and
    // then to close.
    MavlinkTransmissionWatcher *watcher = app->mavlinkTransmissionWatcher();
    watcher->watch(WatchRequest(QByteArray(20, 'T'), 0, WatchRequest::MavlinkData, WatchRequest::Start, 0));
    ASSERT_EVENTUALLY(watcher->hasRecords(), LongWaitMs);
    user()->setUserStatus(VELKLinkUser::UserStatusOnLine);
    QSignalSpy closed(watcher, &TransmissionWatcher::closed);

    app->beforeExit();
    EXPECT_FALSE(app->exitCode());
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(0));
    EXPECT_EQ(closed.count(), 0);
    // The log takes lines from any thread and shows them at its next turn.
    ASSERT_EVENTUALLY(inAppLogHas(QString::fromLatin1(Application::ExitGuardWarning)), LongWaitMs);
    EXPECT_EQ(user()->userStatus(), int(VELKLinkUser::UserStatusOffLine));
}

TEST(Shutdown, ServerOfflineEndsWithMinusOne)
{
    user()->setUserStatus(VELKLinkUser::UserStatusOnLine);
    emit VELKCloud::instance()->tcpLinkStateChanged(false);
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(-1));
    EXPECT_FALSE(app->serverConnected());
    // Nothing else: nobody signs out, no stream is closed.
    EXPECT_EQ(user()->userStatus(), int(VELKLinkUser::UserStatusOnLine));
    EXPECT_FALSE(app->mavlinkTransmissionWatcher()->isClosing());
    EXPECT_NE(app->engine(), nullptr);
}

// Closes the next modal box (after handing it to `look`) from a timer.
void closeNextModalBox(const std::function<void(QMessageBox *)> &look)
{
    auto *poll = new QTimer(app);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        look(box);
        box->done(QMessageBox::Ok);
    });
    poll->start(20);
}

TEST(Shutdown, SignedInElsewhereTellsTheUserRestartsAndQuitsAtOnce)
{
    AppSettings::setAutoLogin(true);
    QString title;
    QString text;
    int startedWhileShown = -1;
    closeNextModalBox([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        startedWhileShown = apptest::startedProcesses.size();
    });
    user()->setUserStatus(VELKLinkUser::UserStatusOnLine);
    user()->setUserStatus(VELKLinkUser::UserStatusRepeatLogin);
    // Automatic sign-in goes off at once: the next start shows the sign-in view.
    EXPECT_FALSE(AppSettings::autoLogin());

    // The guard (KESTROW_TEST_EXIT_GUARD) is longer than this wait: nothing
    // can be closed over links that are shut down, so nothing is waited for.
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(0));
    EXPECT_EQ(title, QCoreApplication::translate("Application", "账号重复登录"));
    EXPECT_EQ(text, QCoreApplication::translate("Application", "账号重复登录,关闭本窗口后程序将回到登录界面！"));
    EXPECT_EQ(startedWhileShown, 0);
    ASSERT_EQ(apptest::startedProcesses.size(), 1);
    EXPECT_EQ(apptest::startedProcesses.first().first, QCoreApplication::applicationFilePath());
    EXPECT_EQ(apptest::startedProcesses.first().second,
              (QStringList{QStringLiteral("--cloud-port"), QStringLiteral("9")}));
    EXPECT_FALSE(inAppLogHas(QString::fromLatin1(Application::ExitGuardWarning)));
    // The library's links are shut down.
    ASSERT_EVENTUALLY(VELKCloud::instance()->tcpConnectivityState() == 5, LongWaitMs);
}

TEST(Shutdown, SignOutRestartsAtTheSignInView)
{
    AppSettings::setAutoLogin(true);
    app->loginController()->logOut();
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(0));
    EXPECT_FALSE(AppSettings::autoLogin());
    ASSERT_EQ(apptest::startedProcesses.size(), 1);
    EXPECT_EQ(apptest::startedProcesses.first().first, QCoreApplication::applicationFilePath());
    EXPECT_EQ(app->engine(), nullptr);
}

} // namespace
