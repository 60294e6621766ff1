#include "Application.h"

#include "ASLinkServices.h"
#include "AccountManager.h"
#include "AppMessageManager.h"
#include "AppResources.h"
#include "AppSettings.h"
#include "AppStartWin.h"
#include "AsyncTask.h"
#include "CloudDeviceVideoH265Framer.h"
#include "CloudTransmissionWatchers.h"
#include "Configuration.h"
#include "DeviceProtocols.h"
#include "DeviceVideoH264Framer.h"
#include "I18n.h"
#include "LegalTexts.h"
#include "LinkRemoverManager.h"
#include "NetworkInterfaceManager.h"
#include "ProgramQmlTypes.h"
#include "ProgramResources.h"
#include "QmlResources.h"
#include "RegisterAndFindBackPasswordController.h"
#include "RestartApp.h"
#include "RtmpLinkTypes.h"
#include "GB28181LinkTypes.h"
#include "RtspLinkTypes.h"
#include "TcpLinkTypes.h"
#include "TransmitSettingsController.h"
#include "UpdateManager.h"
#include "VELKCloud.h"
#include "VELKLinkMessage.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkVideoDataProvider.h"
#include "VELKLinkVideoManager.h"
#include "VELKResponser.h"
#include "VideoManager.h"
#include "VideoTcpLinkTypes.h"
#include "VideoViewManager.h"
#include "VideoWindowsManager.h"
#include "ViewCollectorFactory.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

#include <functional>
#include <memory>

Q_LOGGING_CATEGORY(lcApp, "App.Application")
// One debug line per long-lived object as start-up builds it, in order.
Q_LOGGING_CATEGORY(lcStartup, "App.Startup")

namespace {

Application *theApplication = nullptr;

// Cloud TCP link states (VELKLinkClientTcp::ConnectivityState).
constexpr int StateReady = 2;
constexpr int StateExchanged = 3;
constexpr int UserStatusRepeatLogin = 3;

// Runs `then` once `window` has drawn its first frame: a window that is
// made and shown still leaves the screen empty until then. Also when it
// hides or goes before it drew, and at once for a window that is not shown;
// once in every case (frames may be queued from the render thread already).
void whenDrawn(QObject *context, QQuickWindow *window, const std::function<void()> &then)
{
    if (!window || !window->isVisible()) {
        then();
        return;
    }
    auto pending = std::make_shared<QList<QMetaObject::Connection>>();
    const auto done = [pending, then] {
        if (pending->isEmpty()) {
            return;
        }
        for (const QMetaObject::Connection &c : qAsConst(*pending)) {
            QObject::disconnect(c);
        }
        pending->clear();
        then();
    };
    *pending << QObject::connect(window, &QQuickWindow::frameSwapped, context, done)
             << QObject::connect(window, &QWindow::visibleChanged, context, done)
             << QObject::connect(window, &QObject::destroyed, context, done);
}

} // namespace

Application::Application(int &argc, char **argv, const ApplicationSetup &setup)
    : QApplication(argc, argv), _setup(setup), _tray(setup.systemTrayAvailable), _shutdown(*this)
{
    setApplicationName(QStringLiteral("KestrowTransmission"));
    initAppResources();
    initQmlResources();
    initProgramResources();
    // The frameless windows draw their rounded cards and shadows in a
    // transparent margin: every window gets an alpha channel.
    QQuickWindow::setDefaultAlphaBuffer(true);
    // A window the window manager brought back from minimised is shown
    // normally when the program shows it again (RestoredWindows).
    installEventFilter(&_restoredWindows);

    // 1. The QML engine.
    _engine = new QQmlApplicationEngine(this);
    trace("QQmlApplicationEngine");

    // 2. The earlier viewer pipeline's two managers. The viewer manager's
    // constructor makes the process's first call of the cloud library's
    // facade, which starts its TCP and UDP link threads (the user model its
    // video data thread). Everything after this may use the library.
    _linkVideoManager = new VELKLinkVideoManager();
    trace("VELKLinkVideoManager");
    _videoManager = new VideoManager();
    _videoManager->setEngine(_engine);
    trace("VideoManager");

    // The settings the start writes (the window count, the language, the
    // team refresh settings) go into the file in one change, at step 22:
    // each change rewrites all of it, which over a large file costs about
    // what reading it does.
    AppSettings::holdWrites();

    // 3. to 7. The relays, the watchers, the transmit settings and window
    // count, the remembered accounts and team refresh settings, the viewer
    // slots, the promise controller and the network interface list.
    // The link types beyond UDP, before any relay is loaded.
    registerTcpLinkTypes();
    registerVideoTcpLinkTypes();
    registerRtmpLinkTypes();
    registerGB28181LinkTypes();
    registerRtspLinkTypes();
    _linkRemoverManager = new LinkRemoverManager(AppSettings::dataDirectoryPath(), this);
    trace("LinkRemoverManager");
    _mavlinkTransmissionWatcher = new MavlinkTransmissionWatcher(this);
    trace("MavlinkTransmissionWatcher");
    _videoTransmissionWatcher = new VideoTransmissionWatcher(this);
    trace("VideoTransmissionWatcher");
    _transmitSettings = new TransmitSettingsController();
    trace("TransmitSettingsController");
    _videoWindowsManager = new VideoWindowsManager();
    trace("VideoWindowsManager");
    _accountManager = new AccountManager(this);
    trace("AccountManager");
    _configuration = new Configuration(this);
    trace("Configuration");
    _videoViewManager = new VideoViewManager(8, this);
    trace("VideoViewManager");
    // The grid may not shrink below the viewers playing, and a new grid
    // moves them to the front.
    _videoWindowsManager->setVideoViewManager(_videoViewManager);
    _promiseController = new QMLPromiseAsyncTaskController(this);
    trace("QMLPromiseAsyncTaskController");
    _networkInterfaceManager = new NetworkInterfaceManager(this);
    trace("NetworkInterfaceManager");

    // 8. The repeated-sign-in timer (never started: the user status drives
    // the reaction), the update check and the starting values.
    _updateManager = new UpdateManager(this);
    trace("UpdateManager");
    _serverConnected = false;
    _currentUserCID.clear();

    // 9. The application font (a font that does not load changes nothing).
    installApplicationFont();
    trace("Font");

    // 10. The service channel's two services, in the link threads.
    startASServices();
    trace("ASServices");

    // 11. and 12. QML imports from the resources; closing a window never
    // ends the program, only quit and exit do.
    _engine->addImportPath(QStringLiteral("qrc:/qml"));
    trace("ImportPath");
    setQuitOnLastWindowClosed(false);
    trace("QuitOnLastWindowClosed");
    followSystemTray();

    // 13. to 16.
    _responserHelper = new VELKJSResponserHelper(this);
    trace("VELKJSResponserHelper");
    _i18n = new I18n(this);
    trace("I18n");
    connect(_i18n, &I18n::languageChanged, this, &Application::languageChanged);
    // Choices of the user the settings file did not take: the main window
    // says so.
    connect(_i18n, &I18n::settingNotKept, this, &Application::settingNotKept);
    connect(_updateManager, &UpdateManager::settingNotKept, this, &Application::settingNotKept);
    _updateManager->setI18n(_i18n);
    // A started installer replaces the program: it ends in order.
    _updateManager->setShutdown([this] { beforeExit(); });
    _splash = new AppStartWin();
    trace("AppStartWin");
    connect(_splash, &AppStartWin::close, this, &QCoreApplication::quit);
    _appMessageManager = new AppMessageManager(this);
    trace("AppMessageManager");
    theApplication = this;

    // 17. and 18. Sign-in and registration; the window icon.
    _loginController = new LoginController(this, nullptr, _setup.loginTimings);
    trace("LoginController");
    connect(_loginController, &LoginController::loginedChanged, this, [this] {
        if (_loginController->logined()) {
            terminalNotice(QStringLiteral("Signed in"));
        }
    });
    connect(_loginController, &LoginController::sessionRefused, this, &Application::onSessionRefused);
    _registerController = new RegisterAndFindBackPasswordController(this, _loginController);
    trace("RegisterAndFindBackPasswordController");
    setWindowIcon(QIcon(QStringLiteral(":/images/logo.svg")));
    trace("WindowIcon");

    // 19. The program's and the user model's signals.
    connectUserSignals();
    trace("UserSignals");

    // 20. The QML types (the view controllers are made here).
    registerTypes();
    trace("QmlTypes");

    // 21. The device protocols over the two watchers, and the video framers.
    startDeviceProtocols(_mavlinkTransmissionWatcher, _videoTransmissionWatcher);
    trace("DeviceProtocols");
    CloudDeviceVideoH265Framer::instance();
    trace("CloudDeviceVideoH265Framer");
    DeviceVideoH264Framer::instance();
    trace("DeviceVideoH264Framer");

    // 22. Settings: the remembered accounts, and the team refresh settings
    // read and written back at once (unless the file holds them so already:
    // a write of a large file costs a rewrite of all of it), with the window
    // count and the language set before, in one change.
    _accountManager->load();
    AppSettings::read([this](QSettings &settings) { _configuration->load(&settings); });
    const QString group = QLatin1String(AppSettings::TeamGroup) + QLatin1Char('/');
    const TeamConfiguration *team = _configuration->team();
    if (team && (!AppSettings::holds(group + QLatin1String(AppSettings::TeamRefreshRateKey), team->refreshRate()) ||
                 !AppSettings::holds(group + QLatin1String(AppSettings::TeamRefreshEnabledKey),
                                     team->refreshEnabled()))) {
        AppSettings::change(
            QStringLiteral("the team list refresh (%1)").arg(QLatin1String(AppSettings::TeamGroup)),
            [this](QSettings &settings) { _configuration->save(&settings); },
            {group + QLatin1String(AppSettings::TeamRefreshRateKey),
             group + QLatin1String(AppSettings::TeamRefreshEnabledKey)});
    }
    AppSettings::writeHeld();
    trace("Settings");

    // 23. After a restart in place the earlier run's splash still stands
    // where this one would, drawn (RestartApp).
    if (!RestartApp::instance()->earlierRunShown()) {
        showSplash();
    }
    trace(_splash->isVisible() ? "SplashShown" : "SplashNotShown");

    // 24. and 25. The cloud link's signals, and its state as it is now.
    connectLinkSignals();
    trace("LinkSignals");
    onConnectivityStateChanged(VELKCloud::instance()->tcpConnectivityState());
    trace("ConnectivityState");

    // 26.
    showLoginWindow();
    trace("LoginWindow");
    removeDownloadedInstallers();
    trace("Installers");
}

Application::~Application()
{
    endRun();
}

void Application::endRun()
{
    // The children go in the reverse order of their making while the
    // application object is still whole (the relays close their links, the
    // viewers end their threads); the in-app log goes last, with the
    // object. Objects without a parent (the sign-in and registration
    // controllers, the splash, the transmit settings, the window count) and
    // the library's objects live until the process ends.
    const auto release = [](auto *&object) {
        delete object;
        object = nullptr;
    };
    // First the ending's waits: a relay destroyed below, or a watcher, must
    // not reach an ending that would go on among objects already gone.
    _shutdown.letGo();
    release(_engine);
    delete _closingEngine.data();
    release(_updateManager);
    release(_networkInterfaceManager);
    release(_promiseController);
    release(_videoViewManager);
    release(_configuration);
    release(_accountManager);
    release(_videoTransmissionWatcher);
    release(_mavlinkTransmissionWatcher);
    release(_linkRemoverManager);
    release(_i18n);
    release(_responserHelper);
}

Application *Application::instance()
{
    return theApplication;
}

QString Application::settingsFilePath()
{
    return AppSettings::settingsFilePath();
}

QString Application::dataDirectoryPath()
{
    return AppSettings::dataDirectoryPath();
}

void Application::trace(const char *what)
{
    qCDebug(lcStartup).noquote() << what;
}

void Application::followSystemTray()
{
    connect(this, &Application::exitToTrayChanged, this, &Application::closesToTrayChanged);
    connect(this, &Application::systemTrayChanged, this, &Application::closesToTrayChanged);
    connect(&_tray, &SystemTray::availableChanged, this, &Application::systemTrayChanged);
    _tray.follow();
}

void Application::connectUserSignals()
{
    // 1. The earlier video manager window, loaded on every call.
    connect(
        this, &Application::signalVideoManagerWin, this, [this](bool) { loadWindow(VideoManagerWindowUrl); },
        Qt::DirectConnection);
    VELKLinkUser *user = cloudUser();
    // 2. The account signed in elsewhere.
    connect(
        user, &VELKLinkUser::userStatusChanged, user,
        [this, user] {
            if (user->userStatus() == UserStatusRepeatLogin) {
                onRepeatLogin();
            }
        },
        Qt::DirectConnection);
    // 3. and 4.
    connect(user, &VELKLinkUser::userCIDChanged, this, &Application::onUserCIDChanged);
    connect(&_repeatLoginTimer, &QTimer::timeout, this, &Application::onRepeatLogin);
    // 5. The earlier video pipeline's manager takes (and drops) every
    // packet of the video data thread, in that thread.
    VELKLinkVideoDataProvider *videoData = user->velkLinkVideoDataProviderInstance();
    videoData->moveObjectToThread(_linkVideoManager);
    connect(videoData, &VELKLinkVideoDataProvider::videoDataReceived, _linkVideoManager,
            &VELKLinkVideoManager::videoDataReceived);
}

void Application::connectLinkSignals()
{
    VELKCloud *cloud = VELKCloud::instance();
    connect(cloudUser(), &VELKLinkUser::transportableDeviceChanged, this, &Application::deviceChanged);
    connect(cloud, &VELKCloud::tcpLinkStateChanged, this, &Application::setServerConnected);
    connect(cloud, &VELKCloud::tcpLinkStateChanged, this, &Application::launchWindows);
    connect(cloud, &VELKCloud::tcpConnectivityStateChanged, this, &Application::onConnectivityStateChanged);
}

void Application::registerTypes()
{
    ProgramQmlObjects objects;
    objects.application = this;
    objects.shellHost = this;
    objects.linkRemoverManager = _linkRemoverManager;
    objects.transmitSettings = _transmitSettings;
    objects.loginController = _loginController;
    objects.appMessageManager = _appMessageManager;
    objects.videoWindowsManager = _videoWindowsManager;
    objects.i18n = _i18n;
    objects.responserHelper = _responserHelper;
    objects.accountManager = _accountManager;
    objects.configuration = _configuration;
    objects.videoViewManager = _videoViewManager;
    objects.promiseController = _promiseController;
    objects.networkInterfaceManager = _networkInterfaceManager;
    objects.videoManager = _videoManager;
    objects.linkVideoManager = _linkVideoManager;
    registerProgramQmlTypes(objects);
}

// ---- Windows ----------------------------------------------------------------------------------------

QQuickWindow *Application::loadWindow(const char *url)
{
    if (!_engine) {
        return nullptr;
    }
    const QUrl document(QString::fromLatin1(url));
    if (!QFile::exists(QLatin1Char(':') + document.path())) {
        qCWarning(lcApp).noquote() << "No such view among the resources:" << document.toString();
        return nullptr;
    }
    const int before = _engine->rootObjects().size();
    _engine->load(document);
    const QList<QObject *> roots = _engine->rootObjects();
    // A document that did not load adds no root object.
    return roots.size() > before ? qobject_cast<QQuickWindow *>(roots.last()) : nullptr;
}

void Application::showSplash()
{
    if (const QList<QScreen *> all = screens(); !all.isEmpty()) {
        const QRect area = all.first()->geometry();
        _splash->move(area.x() + (area.width() - _splash->width()) / 2,
                      area.y() + (area.height() - _splash->height()) / 2);
    }
    _splash->show();
    processEvents();
}

void Application::showLoginWindow()
{
    // Until the sign-in view is part of the program, the stand-in window
    // takes its place (and that of the main window).
    const bool haveView = QFile::exists(QLatin1Char(':') + QUrl(QString::fromLatin1(LoginViewUrl)).path());
    QQuickWindow *window = loadWindow(haveView ? LoginViewUrl : StandInWindowUrl);
    _signInWindow = haveView ? window : nullptr;
    // The splash goes once the window has drawn, not once it is made: its
    // first picture takes a moment, in which the screen would be empty.
    whenDrawn(this, window, [this] { splashDone(); });
}

void Application::splashDone()
{
    _splash->hide();
    RestartApp::instance()->releaseEarlierRun();
}

void Application::showMainWindow()
{
    if (!QFile::exists(QLatin1Char(':') + QUrl(QString::fromLatin1(MainWindowUrl)).path())) {
        return; // the stand-in window already says that the user is signed in
    }
    // The sign-in window stays up (its form idle) until the main window has
    // drawn: making the main window and its first picture take seconds on
    // a slow machine, in which the screen would otherwise show nothing of
    // the program and a click would land on whatever lies below. The
    // registration or recovery window that signed in stays with it.
    QPointer<QQuickWindow> signIn = _signInWindow;
    _signInWindow.clear();
    whenDrawn(this, loadWindow(MainWindowUrl), [signIn] {
        if (signIn) {
            // Closed, it takes the windows it made along; then it goes for
            // good. A window that is only hidden from here comes back
            // whenever the engine evaluates its bindings again, as it does
            // for every change of language.
            signIn->close();
            signIn->deleteLater();
        }
    });
}

void Application::showVideoManagerWin()
{
    ++_videoManagerWinCount;
    if (_videoManagerWinCount == 1) {
        emit signalVideoManagerWin(true);
        return;
    }
    emit signalVideoManagerWin(false);
    _videoManagerWinCount = qMin(_videoManagerWinCount, 1000);
}

void Application::closeAllQMLWindow()
{
    if (!_engine) {
        return;
    }
    for (QObject *root : _engine->rootObjects()) {
        QMetaObject::invokeMethod(root, "close");
    }
}

void Application::removeDownloadedInstallers()
{
    // The update check downloads into a folder of its own; installers of
    // the form "<name>-<version>.exe" in the temporary folder are those of
    // earlier versions of the program.
    UpdateManager::removeDownloadedInstallers();
    const QDir temporary(QDir::tempPath());
    const QStringList names = temporary.entryList({applicationName() + QStringLiteral("-*.exe")}, QDir::Files);
    for (const QString &name : names) {
        QFile::remove(temporary.filePath(name));
    }
}

// ---- Properties -------------------------------------------------------------------------------------

QString Application::currentUserCID() const
{
    return cloudUser()->userCID();
}

QString Application::readTextFile(const QString &path)
{
    return LegalTexts::readFile(path);
}

QString Application::privateProtocol() const
{
    return LegalTexts::privacyPolicy(_i18n);
}

QString Application::usingProtocol() const
{
    return LegalTexts::userAgreement(_i18n);
}

bool Application::isFirstExit() const
{
    return AppSettings::isFirstExit();
}

bool Application::exitToTray() const
{
    return AppSettings::exitToTray();
}

void Application::setExitToTray(bool exitToTray)
{
    if (!AppSettings::setExitToTray(exitToTray)) {
        emit settingNotKept(tr("退出设置未能保存：设置文件无法写入"));
    }
    emit exitToTrayChanged();
}

bool Application::systemTrayAvailable() const
{
    return _tray.available();
}

bool Application::closesToTray() const
{
    return _tray.closesToTray();
}

void Application::setServerConnected(bool serverConnected)
{
    if (_serverConnected == serverConnected) {
        return;
    }
    _serverConnected = serverConnected;
    emit serverConnectedChanged(_serverConnected);
}

void Application::setTcpConnectivityState(int tcpConnectivityState)
{
    if (_tcpConnectivityState == tcpConnectivityState) {
        return;
    }
    if (_tcpConnectivityState == StateExchanged) {
        ++_tcpLinkDrops;
    }
    _tcpConnectivityState = tcpConnectivityState;
    emit tcpConnectivityStateChanged(_tcpConnectivityState);
}

// ---- The cloud link and the user --------------------------------------------------------------------

void Application::launchWindows(bool ready)
{
    if (!ready) {
        qCWarning(lcApp) << "The cloud server does not answer: the program ends";
        _shutdown.quitWith(-1);
        return;
    }
    _started = true;
}

void Application::onConnectivityStateChanged(int state)
{
    qCDebug(lcApp) << "Application::onConnectivityStateChanged: " << state;
    if (state == StateExchanged) {
        setServerConnected(true);
        _loginController->startAutoLogin();
        VELKLinkMessageManager *inbox = cloudUser()->velkLinkMessageManagerInstance();
        quint64 since = inbox->lastTimestamp();
        inbox->requestRecieveMessageList(0, &since, 2);
    } else if (state != StateReady) {
        setServerConnected(false);
    }
    setTcpConnectivityState(state);
}

void Application::onUserCIDChanged()
{
    auto *user = qobject_cast<VELKLinkUser *>(sender());
    if (!user || user != cloudUser()) {
        return;
    }
    const QString cid = user->userCID();
    if (cid.isEmpty() || cid == _currentUserCID) {
        return;
    }
    _linkRemoverManager->setSettingsScopeID(cid);
    _linkRemoverManager->clear();
    _linkRemoverManager->load();
    _currentUserCID = cid;
}

void Application::languageChanged()
{
    const QVariantList messages = cloudUser()->filteredMessages();
    for (const QVariant &entry : messages) {
        if (auto *message = entry.value<VELKLinkMessage *>()) {
            message->resetMessageContent();
        }
    }
    _videoViewManager->retranslate();
    _linkRemoverManager->retranslate();
    _loginController->retranslate();
    if (_engine) {
        _engine->retranslate();
    }
}

void Application::deviceChanged() {}

void Application::tramissionVideoData(QByteArray trmlCID, uchar cameraChannel, uchar, QByteArray videoData)
{
    emit transmissionVideoSignal(trmlCID, videoData, cameraChannel);
}

// ---- Shutdown ---------------------------------------------------------------------------------------

void Application::onRepeatLogin()
{
    if (_shutdown.cloudEndedSession()) {
        return;
    }
    qCWarning(lcApp) << "The account signed in elsewhere";
    endCloudSession(tr("账号重复登录"), tr("账号重复登录,关闭本窗口后程序将回到登录界面！"));
}

void Application::onSessionRefused(const QString &reason)
{
    // The sign-in controller has logged why.
    endCloudSession(tr("登录已失效"),
                    tr("云端拒绝了重新登录：%1。关闭本窗口后程序将回到登录界面！").arg(reason));
}

void Application::endCloudSession(const QString &title, const QString &text)
{
    _shutdown.endCloudSession(title, text);
    _repeatLoginTimer.stop();
}

void Application::beforeExit()
{
    if (_engine) {
        _closingEngine = _engine;
        _engine->deleteLater();
        _engine = nullptr;
    }
    _shutdown.closeStreamsAndQuit({_mavlinkTransmissionWatcher, _videoTransmissionWatcher});
}

void Application::restart()
{
    RestartApp::instance()->restart(true);
}

QStringList Application::restartArguments() const
{
    if (_setup.restartArguments) {
        return *_setup.restartArguments;
    }
    return arguments().mid(1);
}
