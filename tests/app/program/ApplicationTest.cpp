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
#include "ProgramWindows.h"
#include "RenderEnvironment.h"
#include "TeamController.h"
#include "TimeUtils.h"
#include "TransmitSettingsController.h"
#include "VELKLinkVideoManager.h"
#include "VideoManager.h"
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

#include "qt_printers.h"
#include "qt_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <vector>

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
    // One entry per step of the constructor, in the order the program
    // fixes: the cloud library's threads start with its facade, before
    // anything that uses the library; the log exists before the sign-in
    // controller; the types are registered before the device protocols and
    // any window; the link's signals are connected after the splash shows.
    const QStringList expected{
        "QQmlApplicationEngine",                 // 1.
        "VELKLinkVideoManager",                  // 2.
        "VideoManager",                          //    (the first call of the library's facade)
        "LinkRemoverManager",                    // 3.
        "MavlinkTransmissionWatcher",            // 4.
        "VideoTransmissionWatcher",              //
        "TransmitSettingsController",            // 5.
        "VideoWindowsManager",                   //
        "AccountManager",                        // 6.
        "Configuration",                         //
        "VideoViewManager",                      // 7.
        "QMLPromiseAsyncTaskController",         //
        "NetworkInterfaceManager",               //
        "UpdateManager",                         // 8.
        "Font",                                  // 9.
        "ASServices",                            // 10.
        "ImportPath",                            // 11.
        "QuitOnLastWindowClosed",                // 12.
        "VELKJSResponserHelper",                 // 13.
        "I18n",                                  // 14.
        "AppStartWin",                           // 15.
        "AppMessageManager",                     // 16.
        "LoginController",                       // 17.
        "RegisterAndFindBackPasswordController", //
        "WindowIcon",                            // 18.
        "UserSignals",                           // 19.
        "QmlTypes",                              // 20.
        "DeviceProtocols",                       // 21.
        "CloudDeviceVideoH265Framer",            //
        "DeviceVideoH264Framer",                 //
        "Settings",                              // 22.
        "SplashShown",                           // 23.
        "LinkSignals",                           // 24.
        "ConnectivityState",                     // 25.
        "LoginWindow",                           // 26.
        "Installers",                            //
    };
    EXPECT_EQ(apptest::startupTrace, expected);

    EXPECT_EQ(Application::instance(), app);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(app->engine()->importPathList().contains(QStringLiteral("qrc:/qml")));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    // The splash was shown, and goes once the first window has drawn.
    ASSERT_EQ(app->engine()->rootObjects().size(), 1);
    auto *first = qobject_cast<QQuickWindow *>(app->engine()->rootObjects().first());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), QStringLiteral("loginView"));
    EXPECT_TRUE(app->splashWindow()->isVisible());
    QSignalSpy drawn(first, &QQuickWindow::frameSwapped);
    ASSERT_TRUE(drawn.wait(LongWaitMs));
    ASSERT_EVENTUALLY(!app->splashWindow()->isVisible(), LongWaitMs);
}

// The settings the start sets (the window count, the language it applies,
// the team refresh settings it reads) reach the file in one rewrite of it,
// before the window: each rewrite of a large file costs about what Qt's
// reading of it does. A first start: the file holds none of them.
TEST(Startup, WritesTheSettingsItSetsInOneRewrite)
{
    if (!apptest::settingsWatchError.isEmpty()) {
        GTEST_SKIP() << "no inotify watch to see the settings file's writes: "
                     << apptest::settingsWatchError.toStdString();
    }
    EXPECT_EQ(apptest::settingsFileWritesAtWindow, 1);
    EXPECT_EQ(apptest::settingsFileWrites(), 1) << "none after the window either";
    const QSettings file(AppSettings::settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("General/windowsCount")).toString(), QStringLiteral("1"));
    EXPECT_EQ(file.value(QStringLiteral("General/language")).toString(),
              QLocale::languageToString(I18n::localeOf(app->i18n()->language()).language()));
    EXPECT_EQ(file.value(QStringLiteral("Team/refresh_rate")).toString(), QStringLiteral("5000"));
    EXPECT_EQ(file.value(QStringLiteral("Team/refresh_enabled")).toString(), QStringLiteral("true"));
    EXPECT_EQ(AppSettings::windowsCount(), 1);
}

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

// The program's QML type table in the order of registration. A group is
// one step of it (the library's modules, the relay module's types, the
// view controllers... are steps of several names, in an order of their
// own).
struct QmlRegistration
{
    enum Kind
    {
        Singleton,   // the name is the object `object`
        Creatable,   // a document makes one
        Uncreatable, // a document that makes one fails with `reason`
    };
    int group;
    const char *module;
    const char *name;
    Kind kind;
    QObject *object = nullptr;
    const char *reason = nullptr;
};

std::vector<QmlRegistration> programQmlTable()
{
    using R = QmlRegistration;
    VELKLinkUser *u = user();
    ViewCollectorFactory *views = ViewCollectorFactory::instance();
    const char *const library = "Can not be instanced!";
    const char *const component = "Uncreatable the Component!";
    const char *const promise = "register for QMLPromiseAsyncTaskController";
    return {
        // 1: the meta-type "TimeData" (below)
        {2, "VELK.Controls", "VELKLinkDataStruct", R::Uncreatable, nullptr, library},
        {2, "VELK.Controls", "VELKLinkDevice", R::Uncreatable, nullptr, library},
        {2, "VELK.Controls", "VELKLinkTeam", R::Uncreatable, nullptr, library},
        {2, "VELK.Controls", "VELKLinkTeamMember", R::Uncreatable, nullptr, library},
        {2, "VELK.Controls", "VELKLinkMessage", R::Uncreatable, nullptr, library},
        {2, "VELK.Controls", "VELKLinkEditionControl", R::Creatable},
        {2, "VELK.Link", "VELKLinkUser", R::Singleton, u},
        {2, "VELK.Link", "VELKLinkUserManager", R::Singleton, u->velkLinkUserManagerInstance()},
        {2, "VELK.Link", "VELKLinkDataTransmissionManager", R::Singleton, u->velkLinkDataTransmissionManagerInstance()},
        {2, "VELK.Link", "VELKLinkDevicesManager", R::Singleton, u->velkLinkDevicesManagerInstance()},
        {2, "VELK.Link", "VELKLinkTeamsManager", R::Singleton, u->velkLinkTeamsManagerInstance()},
        {2, "VELK.Link", "VELKLinkMessageManager", R::Singleton, u->velkLinkMessageManagerInstance()},
        {3, "VELK", "VELKCloud", R::Singleton, VELKCloud::instance()},
        {4, "VELK.Kestrow.Remover", "LinkRemoverManager", R::Singleton, app->linkRemoverManager()},
        {5, "VELK.Kestrow.Remover", "RemoverConfiguration", R::Uncreatable, nullptr, "RemoverConfiguration Instance"},
        {5, "VELK.Kestrow.Remover", "LinkConfiguration", R::Uncreatable, nullptr, "LinkConfiguration Instance"},
        {5, "VELK.Kestrow.Remover", "TransmissionProtocol", R::Uncreatable, nullptr, "TransmissionProtocol Instance"},
        {5, "VELK.Kestrow.Remover", "LinkInterface", R::Uncreatable, nullptr, "LinkInterface Instance"},
        {5, "VELK.Kestrow.Remover", "RemoverConfigurationListModel", R::Uncreatable, nullptr, component},
        {6, "PX.Controls", "PXMsg", R::Creatable},
        {7, "PX.Controls", "LinkDevice", R::Creatable},
        {8, "PX.Controls", "PXRemoverInfo", R::Creatable},
        {9, "PX.Controls", "ApplicationVersion", R::Creatable},
        {10, "PX.Controllers", "DeviceManagerController", R::Creatable},
        {11, "PX.Controllers", "UpdateController", R::Uncreatable, nullptr, component},
        {12, "PX.Controllers", "VideoViewerController", R::Uncreatable, nullptr, component},
        {13, "PX.Controllers", "TransmitController", R::Singleton, app->transmitSettingsController()},
        {14, "PX.Controllers", "LoginController", R::Singleton, app->loginController()},
        {15, "PX.Controllers", "RegisterAndFindBackPasswordController", R::Uncreatable, nullptr, component},
        {16, "PX.Managers", "DataTransmissionWatcher", R::Singleton, nullptr},
        {17, "PX.Managers", "LinkVideoManager", R::Singleton, app->linkVideoManager()},
        {18, "PX.Managers", "MessageManager", R::Singleton, app->appMessageManager()},
        {19, "PX.Managers", "LinkManager", R::Singleton, nullptr},
        {20, "PX.Managers", "RemoverManager", R::Singleton, nullptr},
        {21, "PX.Managers", "VideoWindowsManager", R::Singleton, app->videoWindowsManager()},
        {22, "PX.Managers", "VideoManager", R::Singleton, app->videoManager()},
        {23, "PX.Managers", "UpdateManager", R::Uncreatable, nullptr, "Uncreatable the Component(UpdateManager)!"},
        {24, "PX.Locale", "I18n", R::Singleton, app->i18n()},
        {25, "PXApplication", "PXApplication", R::Singleton, app},
        {25, "PXApplication", "ProgramWindows", R::Singleton, ProgramWindows::instance()},
        {26, "PX.Environment", "RenderEnvironment", R::Singleton, RenderEnvironment::instance()},
        {27, "VELK.Utils", "TimeUtils", R::Singleton, TimeUtils::instance()},
        {28, "VELK.Utils", "Validator", R::Singleton, Validator::instance()},
        {29, "View.Controller", "PersonalCenterController", R::Singleton, views->personalCenterController()},
        {29, "View.Controller", "DeviceController", R::Singleton, views->deviceController()},
        {29, "View.Controller", "TeamController", R::Singleton, views->teamController()},
        {29, "View.Controller", "CameraController", R::Singleton, views->cameraController()},
        {29, "View.Controller", "DeviceListModel", R::Creatable},
        // 30: the meta-types "RTPPacket" and "RTPDecoder::Metadata" (below)
        {31, "VELK.Async", "VELKResponser", R::Uncreatable, nullptr, component},
        {31, "VELK.Async", "VELKResponseSuccess", R::Uncreatable, nullptr, component},
        {31, "VELK.Async", "VELKResponseError", R::Uncreatable, nullptr, component},
        {31, "VELK.Async", "VELKJSResponser", R::Uncreatable, nullptr, component},
        {32, "VELK.Async", "VELKJSResponserHelper", R::Singleton, app->responserHelper()},
        {33, "VELK.Account", "AccountManager", R::Singleton, app->accountManager()},
        {34, "VELK.Account", "AccountModel", R::Uncreatable, nullptr, component},
        {35, "VELK.Config", "TeamConfiguration", R::Uncreatable, nullptr, "register for configuration"},
        {36, "VELK.Config", "Configuration", R::Singleton, app->configuration()},
        {37, "VELK.Video", "VideoViewSource", R::Uncreatable, nullptr, "register for VideoViewManager"},
        {38, "VELK.Video", "VideoViewManager", R::Singleton, app->videoViewManager()},
        {39, "VELK.Async", "AsyncResult", R::Uncreatable, nullptr, promise},
        {39, "VELK.Async", "AsyncError", R::Uncreatable, nullptr, promise},
        {39, "VELK.Async", "AsyncTask", R::Uncreatable, nullptr, promise},
        {40, "VELK.Async", "QMLPromiseAsyncTaskController", R::Singleton, app->promiseController()},
        {41, "VELK.Network", "NetworkInterfaceManager", R::Singleton, app->networkInterfaceManager()},
    };
}

std::string describe(const QmlRegistration &row)
{
    return std::to_string(row.group) + " " + row.module + " " + row.name;
}

TEST(Startup, RegistersTheQmlTypeTableInItsOrder)
{
    // Type ids grow with each registration: every name of a step was
    // registered after every name of the steps before it.
    int previousGroup = 0;
    int previousMax = -1;
    int groupMax = -1;
    int groupMin = INT_MAX;
    const auto closeGroup = [&] {
        if (groupMax >= 0) {
            EXPECT_GT(groupMin, previousMax) << "step " << previousGroup << " was registered too early";
            previousMax = groupMax;
        }
        groupMax = -1;
        groupMin = INT_MAX;
    };
    for (const QmlRegistration &row : programQmlTable()) {
        SCOPED_TRACE(describe(row));
        if (row.group != previousGroup) {
            closeGroup();
            previousGroup = row.group;
        }
        const int id = qmlTypeId(row.module, 1, 0, row.name);
        ASSERT_GE(id, 0) << "not registered";
        groupMin = std::min(groupMin, id);
        groupMax = std::max(groupMax, id);
    }
    closeGroup();
    for (const char *metaType : {"TimeData", "RTPPacket", "RTPDecoder::Metadata"}) {
        EXPECT_NE(QMetaType::type(metaType), QMetaType::UnknownType) << metaType;
    }
}

TEST(Startup, EveryTypeAndSingletonResolvesFromADocument)
{
    QQmlEngine engine;
    for (const QmlRegistration &row : programQmlTable()) {
        SCOPED_TRACE(describe(row));
        QString errors;
        const QByteArray import = QByteArray("import QtQml 2.15\nimport ") + row.module + " 1.0\n";
        switch (row.kind) {
        case QmlRegistration::Singleton: {
            // The name is the program's object (null for the idle watcher
            // and the earlier link and relay managers).
            std::unique_ptr<QObject> root(
                createDocument(engine, import + "QtObject { property var value: " + row.name + " }", &errors));
            ASSERT_TRUE(root) << errors.toStdString();
            EXPECT_EQ(root->property("value").value<QObject *>(), row.object);
            EXPECT_TRUE(row.object || qstrcmp(row.name, "DataTransmissionWatcher") == 0
                        || qstrcmp(row.name, "LinkManager") == 0 || qstrcmp(row.name, "RemoverManager") == 0);
            // And a document cannot make another one.
            std::unique_ptr<QObject> made(createDocument(engine, import + row.name + " {}"));
            EXPECT_FALSE(made);
            break;
        }
        case QmlRegistration::Creatable:
        case QmlRegistration::Uncreatable: {
            // The name is a type: a property of it can be declared...
            std::unique_ptr<QObject> declared(createDocument(
                engine, import + "QtObject { property " + row.name + " value: null }", &errors));
            EXPECT_TRUE(declared) << errors.toStdString();
            // ...and an instance is made, or refused with the type's reason.
            std::unique_ptr<QObject> made(createDocument(engine, import + row.name + " {}", &errors));
            if (row.kind == QmlRegistration::Uncreatable) {
                EXPECT_FALSE(made);
                EXPECT_TRUE(errors.contains(QLatin1String(row.reason))) << errors.toStdString();
            } else {
                EXPECT_TRUE(made) << errors.toStdString();
            }
            break;
        }
        }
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
    QSignalSpy closesChanged(app, &Application::closesToTrayChanged);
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
    EXPECT_EQ(closesChanged.count(), 4);
    // A tray that comes or goes is told as well.
    emit app->systemTrayChanged();
    EXPECT_EQ(closesChanged.count(), 5);
    EXPECT_FALSE(app->isFirstExit());
    app->setExitToTray(false);
    apptest::trayAvailable = false;
}

TEST(Startup, FollowsTheCloudLinksState)
{
    // Through the facade's signal as the library emits it (its own reports
    // come queued, so none comes between these).
    VELKCloud *cloud = VELKCloud::instance();
    emit cloud->tcpConnectivityStateChanged(0);
    QSignalSpy connected(app, &Application::serverConnectedChanged);
    QSignalSpy state(app, &Application::tcpConnectivityStateChanged);
    struct Step
    {
        int state;
        bool connected;
    };
    for (const Step &step : {Step{1, false}, Step{3, true}, Step{2, true}, Step{3, true}, Step{3, true},
                             Step{4, false}, Step{2, false}, Step{5, false}}) {
        emit cloud->tcpConnectivityStateChanged(step.state);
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

// The legal texts are the files' whole text; a file that cannot be read
// gives no text (never its error message in place of the text) and a line
// in the log that names it.
TEST(Startup, LegalTextsAreTheFilesOrNothing)
{
    for (const char *path : {":/text/PrivateProtocol.txt", ":/text/UsingProtocol_en.txt"}) {
        QFile file(QString::fromLatin1(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        EXPECT_EQ(Application::readTextFile(QString::fromLatin1(path)), QString::fromUtf8(file.readAll()))
            << path;
    }
    EXPECT_FALSE(app->privateProtocol().isEmpty());
    EXPECT_FALSE(app->usingProtocol().isEmpty());

    const QString missing = apptest::temporaryFolder + QStringLiteral("/no-such-legal-text.txt");
    const QString unreadable = apptest::temporaryFolder + QStringLiteral("/legal-texts"); // a folder
    ASSERT_TRUE(QDir().mkpath(unreadable));
    for (const QString &path : {missing, unreadable, QStringLiteral(":/text/NoSuchText.txt")}) {
        EXPECT_EQ(Application::readTextFile(path), QString()) << path.toStdString();
        ASSERT_EVENTUALLY(inAppLogHas(path), LongWaitMs) << path.toStdString();
    }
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

TEST(Startup, SignInViewGivesWayToTheMainWindow)
{
    // Held weakly: the sign-in window is destroyed once it has given way.
    const QPointer<QQuickWindow> login = qobject_cast<QQuickWindow *>(app->engine()->rootObjects().first());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->objectName(), QStringLiteral("loginView"));
    EXPECT_TRUE(login->isVisible());
    // The main window's frames, counted where they are drawn (the render
    // thread) and before the application hears of them.
    const auto mainFrames = std::make_shared<std::atomic<int>>(0);
    QObject counting;
    QObject::connect(app->engine(), &QQmlApplicationEngine::objectCreated, &counting,
                     [mainFrames](QObject *made) {
                         if (auto *window = qobject_cast<QQuickWindow *>(made)) {
                             QObject::connect(
                                 window, &QQuickWindow::frameSwapped, window, [mainFrames] { ++*mainFrames; },
                                 Qt::DirectConnection);
                         }
                     });
    app->loginController()->loginSuccessfully();
    // The main window is loaded; the sign-in window stays on the screen
    // until the main window has drawn, and closes then.
    ASSERT_EQ(app->engine()->rootObjects().size(), 2);
    auto *main = qobject_cast<QQuickWindow *>(app->engine()->rootObjects().last());
    ASSERT_TRUE(main);
    EXPECT_EQ(main->objectName(), QStringLiteral("mainWindow"));
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(login->isVisible()) << "nothing of the program would be on the screen";
    int framesWhenGone = -1;
    QObject::connect(login, &QWindow::visibleChanged, &counting, [&](bool visible) {
        if (!visible && framesWhenGone < 0) {
            framesWhenGone = *mainFrames;
        }
    });
    ASSERT_EVENTUALLY(!login || !login->isVisible(), LongWaitMs);
    EXPECT_GE(framesWhenGone, 1) << "the sign-in window went before the main window had drawn";

    // Gone for good: the engine evaluates every binding again at a change of
    // language, each way, and nothing brings the sign-in window back.
    for (const auto language : {I18n::ENGLISH, I18n::CHINESE}) {
        app->i18n()->setLanguage(language);
        QCoreApplication::processEvents();
        QStringList shown;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && qobject_cast<QQuickWindow *>(window)) {
                shown << window->objectName();
            }
        }
        EXPECT_EQ(shown, QStringList{QStringLiteral("mainWindow")}) << "language " << language;
    }
    ASSERT_EVENTUALLY(!login, LongWaitMs) << "the sign-in window is only hidden";
    EXPECT_EQ(app->engine()->rootObjects(), QList<QObject *>{main});
    EXPECT_TRUE(app->loginController()->logined());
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
    EXPECT_FALSE(inAppLogHas(QString::fromLatin1(ProgramShutdown::ExitGuardWarning)));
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
    ASSERT_EVENTUALLY(inAppLogHas(QString::fromLatin1(ProgramShutdown::ExitGuardWarning)), LongWaitMs);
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

TEST(Shutdown, SignedInElsewhereTellsTheUserRestartsAndQuitsAtOnce)
{
    AppSettings::setAutoLogin(true);
    QString title;
    QString text;
    int startedWhileShown = -1;
    apptest::closeNextModalBox([&](QMessageBox *box) {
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
    EXPECT_FALSE(inAppLogHas(QString::fromLatin1(ProgramShutdown::ExitGuardWarning)));
    // The library's links are shut down.
    ASSERT_EVENTUALLY(VELKCloud::instance()->tcpConnectivityState() == 5, LongWaitMs);
}

// With a real tray host (trayer) on a display of this process's own: the
// window hides in the tray only while the tray runs, comes back from the
// tray icon, and closing it quits once the tray has gone.
TEST(Tray, ClosingHidesInTheTrayOnlyWhileATrayRuns)
{
    if (apptest::privateDisplay.isEmpty()) {
        // A tray is the whole display's: this test needs one of its own.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            qEnvironmentVariableIsSet("KESTROW_SHARED_DISPLAY") ||
            !qEnvironmentVariableIsSet("KESTROW_TEST_OWN_DISPLAY")) {
            GTEST_SKIP() << "needs a display of its own (KESTROW_TEST_OWN_DISPLAY and Xvfb, package xvfb)";
        }
        FAIL() << "Xvfb is installed but did not start a display of the test's own";
    }
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (trayer.isEmpty() || xdotool.isEmpty()) {
        GTEST_SKIP() << "needs trayer and xdotool (scripts/install-deps installs them)";
    }
    // The tray icon is the main window's.
    app->loginController()->loginSuccessfully();
    ASSERT_EQ(app->engine()->rootObjects().size(), 2);
    auto *window = qobject_cast<QQuickWindow *>(app->engine()->rootObjects().last());
    ASSERT_TRUE(window);
    QObject *icon = window->property("systemTray").value<QObject *>();
    ASSERT_TRUE(icon);
    ASSERT_EVENTUALLY(window->isExposed(), LongWaitMs);

    // The user chose the tray, but there is none: closing would quit.
    app->setExitToTray(true);
    EXPECT_FALSE(app->systemTrayAvailable());
    EXPECT_FALSE(app->closesToTray());
    EXPECT_FALSE(icon->property("visible").toBool());

    // A tray starts: the program hears of it and shows its icon there.
    QSignalSpy closesChanged(app, &Application::closesToTrayChanged);
    QProcess tray;
    tray.setProcessChannelMode(QProcess::ForwardedChannels);
    tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--widthtype"),
                        QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                        QStringLiteral("--height"), QStringLiteral("32")});
    ASSERT_TRUE(tray.waitForStarted(LongWaitMs));
    ASSERT_EVENTUALLY(closesChanged.count() > 0 && app->closesToTray(), LongWaitMs);
    ASSERT_TRUE(icon->property("visible").toBool());
    ASSERT_EVENTUALLY(!icon->property("geometry").toRect().isEmpty(), LongWaitMs);

    // Closing hides the window; the program runs on.
    window->close();
    ASSERT_EVENTUALLY(!window->isVisible(), LongWaitMs);
    // (A close that quits begins the shutdown within the close itself.)
    EXPECT_FALSE(app->isExiting());
    EXPECT_FALSE(app->exitCode());

    // A click on the icon in the tray (an X pointer event) brings it back.
    // The tray may still be placing its icons when the first click comes
    // (a busy machine): like a user, the test clicks again where the icon
    // now is.
    for (int attempt = 0; attempt < 6 && !window->isVisible(); ++attempt) {
        const QPoint centre = icon->property("geometry").toRect().center();
        QProcess click;
        click.start(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                              QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(kestrow_test::waitForFinished(click, LongWaitMs));
        EXPECT_EQ(click.exitCode(), 0) << click.readAllStandardError().toStdString();
        (void)kestrow_test::waitFor([&] { return window->isVisible(); }, 10000);
    }
    ASSERT_TRUE(window->isVisible()) << "six clicks on the tray icon did not bring the window back";

    // The tray ends: closing quits.
    tray.terminate();
    ASSERT_TRUE(kestrow_test::waitForFinished(tray, LongWaitMs));
    closesChanged.clear();
    ASSERT_EVENTUALLY(closesChanged.count() > 0 && !app->systemTrayAvailable(), LongWaitMs);
    EXPECT_FALSE(app->closesToTray());
    EXPECT_FALSE(icon->property("visible").toBool());
    window->close();
    EXPECT_EQ(apptest::waitForExit(LongWaitMs), std::optional<int>(0));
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
