#pragma once

#include "LoginController.h"
#include "ProgramShutdown.h"
#include "RestoredWindows.h"
#include "ShellHost.h"
#include "SystemTray.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class AccountManager;
class AppMessageManager;
class AppStartWin;
class Configuration;
class I18n;
class LinkRemoverManager;
class MavlinkTransmissionWatcher;
class NetworkInterfaceManager;
class QMLPromiseAsyncTaskController;
class QQmlApplicationEngine;
class QQuickWindow;
class RegisterAndFindBackPasswordController;
class TransmitSettingsController;
class UpdateManager;
class TransmissionWatcher;
class VELKJSResponserHelper;
class VELKLinkVideoManager;
class VideoManager;
class VideoTransmissionWatcher;
class VideoViewManager;
class VideoWindowsManager;

// What the program may choose at start (main) and what tests shorten or
// replace. The defaults are the program's.
struct ApplicationSetup
{
    int exitGuard = 30000;  // ms beforeExit waits for the watchers to close the streams
    int signOutWait = 1000; // ms the sign-out may take to leave once the streams are closed
    LoginTimings loginTimings;
    // The arguments a restarted program gets (without the program itself);
    // unset: those of this run.
    std::optional<QStringList> restartArguments;
    // Starts the restarted program at once; unset: the program replaces
    // itself once this run has ended (RestartApp::replaceProcess in main).
    std::function<bool(const QString &program, const QStringList &arguments)> startProcess;
    // Whether the desktop shows tray icons; unset:
    // QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> systemTrayAvailable;
};

// The program: builds every long-lived object in a fixed order (the cloud
// library's threads start with the first of them), wires the library's
// signals, registers the QML types, shows the splash and then the sign-in
// view, follows the cloud link, and ends the program in order (beforeExit).
// QML singleton "PXApplication"; every other part reaches the long-lived
// objects through instance() and the accessors. GUI thread.
//
// Its parts, each in a file of its own: how the program ends and starts
// again (ProgramShutdown, RestartApp), whether closing the main window goes
// to the tray (SystemTray), windows brought back from minimised
// (RestoredWindows), the legal texts (LegalTexts) and the QML type table
// (ProgramQmlTypes).
class Application : public QApplication, public ShellHost
{
    Q_OBJECT
    Q_PROPERTY(RegisterAndFindBackPasswordController *registerAndFindBackPasswordController READ
                   registerAndFindBackPasswordController CONSTANT)
    Q_PROPERTY(UpdateManager *updateManager READ updateManager CONSTANT)
    // The legal texts in the current language (LegalTexts).
    Q_PROPERTY(QString privateProtocol READ privateProtocol CONSTANT)
    Q_PROPERTY(QString usingProtocol READ usingProtocol CONSTANT)
    Q_PROPERTY(bool serverConnected READ serverConnected WRITE setServerConnected NOTIFY serverConnectedChanged)
    Q_PROPERTY(bool isFirstExit READ isFirstExit CONSTANT)
    Q_PROPERTY(bool exitToTray READ exitToTray WRITE setExitToTray NOTIFY exitToTrayChanged)
    Q_PROPERTY(int tcpConnectivityState READ tcpConnectivityState WRITE setTcpConnectivityState NOTIFY
                   tcpConnectivityStateChanged)
    // Whether closing the main window hides it in the tray, and whether the
    // desktop shows tray icons at all (SystemTray); both follow a tray that
    // starts or ends while the program runs.
    Q_PROPERTY(bool closesToTray READ closesToTray NOTIFY closesToTrayChanged)
    Q_PROPERTY(bool systemTrayAvailable READ systemTrayAvailable NOTIFY systemTrayChanged)
public:
    // The documents the program shows; a view that is not among the
    // resources yet is replaced by the stand-in window, which says whether
    // the user is signed in.
    static constexpr const char *LoginViewUrl = "qrc:/qml/Kestrow/Views/LoginView/LoginView.qml";
    static constexpr const char *MainWindowUrl = "qrc:/qml/Kestrow/Views/mainwindow/MainWindow.qml";
    static constexpr const char *VideoManagerWindowUrl = "qrc:/ui/mainwindow/VideoManagerWindow.qml";
    static constexpr const char *StandInWindowUrl = "qrc:/program/SignInStatusWindow.qml";

    Application(int &argc, char **argv, const ApplicationSetup &setup = ApplicationSetup());
    ~Application() override;

    // The application, or null before its in-app log exists (start-up).
    static Application *instance();
    static QString settingsFilePath();
    static QString dataDirectoryPath();

    QQmlApplicationEngine *engine() const { return _engine; }
    LoginController *loginController() const { return _loginController; }
    I18n *i18n() const { return _i18n; }
    LinkRemoverManager *linkRemoverManager() const { return _linkRemoverManager; }
    MavlinkTransmissionWatcher *mavlinkTransmissionWatcher() const { return _mavlinkTransmissionWatcher; }
    VideoTransmissionWatcher *videoTransmissionWatcher() const { return _videoTransmissionWatcher; }
    AccountManager *accountManager() const override { return _accountManager; }
    VideoViewManager *videoViewManager() const { return _videoViewManager; }
    NetworkInterfaceManager *networkInterfaceManager() const { return _networkInterfaceManager; }
    TransmitSettingsController *transmitSettingsController() const { return _transmitSettings; }
    VideoWindowsManager *videoWindowsManager() const { return _videoWindowsManager; }
    VideoManager *videoManager() const { return _videoManager; }
    VELKLinkVideoManager *linkVideoManager() const { return _linkVideoManager; }
    AppMessageManager *appMessageManager() const { return _appMessageManager; }
    VELKJSResponserHelper *responserHelper() const { return _responserHelper; }
    Configuration *configuration() const { return _configuration; }
    QMLPromiseAsyncTaskController *promiseController() const { return _promiseController; }
    AppStartWin *splashWindow() const { return _splash; }
    RegisterAndFindBackPasswordController *registerAndFindBackPasswordController() const
    {
        return _registerController;
    }
    UpdateManager *updateManager() const { return _updateManager; }
    const ApplicationSetup &setup() const { return _setup; }

    QString currentUserCID() const;
    QString privateProtocol() const;
    QString usingProtocol() const;
    bool serverConnected() const override { return _serverConnected; }
    bool isFirstExit() const;
    bool exitToTray() const;
    void setExitToTray(bool exitToTray);
    bool systemTrayAvailable() const;
    bool closesToTray() const;
    int tcpConnectivityState() const override { return _tcpConnectivityState; }
    quint64 tcpLinkDrops() const override { return _tcpLinkDrops; }

    // ShellHost: the main window after a sign-in; signing out restarts.
    void showMainWindow() override;
    void restart() override;

    // The sign-in view; the splash goes once it has drawn.
    void showLoginWindow();
    // The splash, centred on the first screen, drawn before this returns.
    void showSplash();
    // Ends what this run holds, in the order the destructor does (the
    // destructor runs it): whatever the ending still waited for, the engine
    // with its windows, the viewers, the watchers, the relays. The
    // application object, its log and the splash stay. Before the process
    // replaces itself (RestartApp).
    void endRun();
    // Removes packages an earlier update check left behind.
    void removeDownloadedInstallers();
    // How the legal texts are read (LegalTexts::readFile).
    static QString readTextFile(const QString &path);
    // The QML type table; run once by the constructor.
    void registerTypes();
    // What a restarted program is given (see ApplicationSetup).
    QStringList restartArguments() const;

    // True once beforeExit has begun (or the program is quitting otherwise).
    bool isExiting() const { return _shutdown.isExiting(); }
    // The code the event loop was told to end with, once it was.
    std::optional<int> exitCode() const { return _shutdown.exitCode(); }

    Q_INVOKABLE void beforeExit();
    // A request to end once the ending runs (a signal again): it ends
    // sooner (ProgramShutdown::endSooner); `what` names the request.
    void endSooner(const QString &what) { _shutdown.endSooner(what); }
    Q_INVOKABLE void closeAllQMLWindow();
    Q_INVOKABLE void showVideoManagerWin();

signals:
    void exitToTrayChanged();
    void signalVideoManagerWin(bool firstClick);
    // Declared; nothing emits these two.
    void signalVideoResultChanged(QString errorInfo);
    void signalVideoChangedFailed(QString cid, QString text);
    void transmissionVideoSignal(QByteArray cid, QByteArray data, int channel);
    void serverConnectedChanged(bool serverConnected);
    void tcpConnectivityStateChanged(int tcpConnectivityState);
    // The desktop's tray started or ended (X11: the tray selection's owner).
    void systemTrayChanged();
    void closesToTrayChanged();
    // A choice of the user the settings file did not take (logged): a text
    // for the main window to show.
    void settingNotKept(QString message);

public slots:
    void setServerConnected(bool serverConnected);
    // Bound to the library's tcpLinkStateChanged: false means the server was
    // declared offline, and the program ends with -1.
    void launchWindows(bool ready);
    void languageChanged();
    void deviceChanged();
    void tramissionVideoData(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat, QByteArray videoData);
    void onConnectivityStateChanged(int state);
    void setTcpConnectivityState(int tcpConnectivityState);
    void onUserCIDChanged();
    // The account signed in elsewhere.
    void onRepeatLogin();
    // The cloud refused a sign-in once the user was signed in.
    void onSessionRefused(const QString &reason);

private:
    void trace(const char *what);
    void followSystemTray();
    void connectUserSignals();
    void connectLinkSignals();
    // The window the document made (null when it did not load or is no
    // window).
    QQuickWindow *loadWindow(const char *url);
    // The cloud ended the session: tells the user (title, text) and starts
    // the program again at the sign-in view.
    void endCloudSession(const QString &title, const QString &text);
    // The sign-in window has drawn (or will not): the splash, and the
    // earlier run's, go.
    void splashDone();

    QQmlApplicationEngine *_engine = nullptr;
    // The engine beforeExit let go of, while its deferred delete is pending:
    // if the event loop ends first, the destructor frees it before the rest.
    QPointer<QQmlApplicationEngine> _closingEngine;
    LoginController *_loginController = nullptr;
    AppMessageManager *_appMessageManager = nullptr;
    I18n *_i18n = nullptr;
    VELKJSResponserHelper *_responserHelper = nullptr;
    LinkRemoverManager *_linkRemoverManager = nullptr;
    MavlinkTransmissionWatcher *_mavlinkTransmissionWatcher = nullptr;
    VideoTransmissionWatcher *_videoTransmissionWatcher = nullptr;
    TransmitSettingsController *_transmitSettings = nullptr;
    VideoWindowsManager *_videoWindowsManager = nullptr;
    // The earlier viewer pipeline's managers (no parent: they live as long
    // as the process; the video manager in the cloud video data thread).
    VELKLinkVideoManager *_linkVideoManager = nullptr;
    VideoManager *_videoManager = nullptr;
    AppStartWin *_splash = nullptr;
    // The sign-in view while it is the window that stands for the program:
    // it closes and is destroyed once the main window has drawn.
    QPointer<QQuickWindow> _signInWindow;
    int _videoManagerWinCount = 0;
    bool _started = false;
    AccountManager *_accountManager = nullptr;
    Configuration *_configuration = nullptr;
    VideoViewManager *_videoViewManager = nullptr;
    QMLPromiseAsyncTaskController *_promiseController = nullptr;
    NetworkInterfaceManager *_networkInterfaceManager = nullptr;
    QTimer _repeatLoginTimer;
    RegisterAndFindBackPasswordController *_registerController = nullptr;
    UpdateManager *_updateManager = nullptr;
    bool _serverConnected = false;
    int _tcpConnectivityState = 0;
    quint64 _tcpLinkDrops = 0;
    QString _currentUserCID;

    ApplicationSetup _setup;
    SystemTray _tray;
    ProgramShutdown _shutdown;
    RestoredWindows _restoredWindows;
};
