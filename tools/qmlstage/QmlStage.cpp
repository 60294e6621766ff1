/*
 * Sets up a process to show the program's QML without the application object: environment first,
 * then cloud settings, language and registered types, then the engines. start() creates the I18n
 * object before it calls registerTypes() and setLanguage(), since both use it. One host object,
 * shared by the login controller and the type table, follows the cloud link through a signal
 * connection. A language change, whether it comes from setLanguage() or from I18n, ends in
 * retranslate(), which goes through the engines given to attach(). The private display and the
 * temporary home belong to the process, so they can be set up before the QmlStage object exists.
 */
#include "QmlStage.h"

#include "AccountManager.h"
#include "AppMessageManager.h"
#include "AppResources.h"
#include "AppSettings.h"
#include "AsyncTask.h"
#include "CloudSimulator.h"
#include "Configuration.h"
#include "GB28181LinkTypes.h"
#include "I18n.h"
#include "LinkRemoverManager.h"
#include "LoginController.h"
#include "NetworkInterfaceManager.h"
#include "PrivateDisplay.h"
#include "ProgramQmlTypes.h"
#include "QmlResources.h"
#include "RtmpLinkTypes.h"
#include "RtspLinkTypes.h"
#include "ShellHost.h"
#include "TcpLinkTypes.h"
#include "VideoTcpLinkTypes.h"
#include "TransmitSettingsController.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKResponser.h"
#include "VideoViewManager.h"
#include "VideoWindowsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>

#include <cstdlib>

namespace {

// The shell as the request controllers see it: the cloud link's state and
// the remembered accounts; nothing opens a window or restarts here.
class StageHost : public ShellHost
{
public:
    bool serverConnected() const override { return tcpConnectivityState() == VELKLinkClientTcp::Exchanged; }
    int tcpConnectivityState() const override { return VELKCloud::instance()->tcpConnectivityState(); }
    quint64 tcpLinkDrops() const override { return drops; }
    AccountManager *accountManager() const override { return accounts; }
    void showMainWindow() override {}
    void restart() override {}

    // Null until registerTypes() fills it in.
    AccountManager *accounts = nullptr;
    // Counted as the link reports its states.
    quint64 drops = 0;
    // The state before the current one, which tells a lost link from an attempt that never got as
    // far as Exchanged.
    int lastState = VELKLinkClientTcp::Idle;
};

// Answers every text with its source: the program as it reads without a
// catalogue. Installed last, it is asked first.
class SourceTexts : public QTranslator
{
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QString::fromUtf8(sourceText);
    }
    // A QTranslator with no catalogue loaded reports itself empty, and Qt then sends no
    // language-change event when it is installed.
    bool isEmpty() const override { return false; }
};

StageHost *stageHost()
{
    // The initialiser runs once, so the signal is connected once however often stageHost() is
    // called; a second connection would count each drop twice.
    static StageHost *host = [] {
        static StageHost made;
        QObject::connect(VELKCloud::instance(), &VELKCloud::tcpConnectivityStateChanged, VELKCloud::instance(),
                         [](int state) {
                             // Only the step out of Exchanged counts: Exchanged to Idle adds one,
                             // and further states without a link add nothing until Exchanged has
                             // been reached again.
                             if (made.lastState == VELKLinkClientTcp::Exchanged && state != made.lastState) {
                                 ++made.drops;
                             }
                             made.lastState = state;
                         });
        return &made;
    }();
    return host;
}

template<typename T>
void registerObject(const char *uri, const char *name, T *object)
{
    // One slot per type T, because the callback below captures nothing and can reach the object
    // only through a static. A second call with the same T would replace the object for both
    // registrations.
    static T *held = nullptr;
    held = object;
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine *, QJSEngine *) -> QObject * {
        // QML would otherwise take the returned object as its own and delete it with the engine,
        // while the other engines still use it.
        QQmlEngine::setObjectOwnership(held, QQmlEngine::CppOwnership);
        return held;
    });
}

} // namespace

QmlStage *QmlStage::instance()
{
    static QmlStage *stage = new QmlStage;
    return stage;
}

QmlStage::QmlStage() = default;
// Defined here, where CloudSimulator is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
QmlStage::~QmlStage() = default;

namespace {

// At file level because an atexit handler takes no arguments and has to find the server by itself.
privatedisplay::Server privateServer;

void stopPrivateDisplay()
{
    privatedisplay::stop(privateServer);
}

} // namespace

bool QmlStage::startPrivateDisplay()
{
    // A repeated call keeps the running server and does not register the exit handler again.
    if (privateServer.pid > 0) {
        return true;
    }
    if (qEnvironmentVariableIsSet("KESTROW_SHARED_DISPLAY")) {
        return false;
    }
    QString why;
    privateServer = privatedisplay::start(QSize(1920, 1080), &why);
    if (privateServer.pid <= 0) {
        return false;
    }
    std::atexit(stopPrivateDisplay);
    // Display number 99 becomes ":99". This has to happen before the application object connects
    // to a display.
    qputenv("DISPLAY", ":" + QByteArray::number(privateServer.display));
    // With this still set, Qt could choose Wayland and open the windows on the desktop's display
    // instead of the private one.
    qunsetenv("WAYLAND_DISPLAY");
    return true;
}

void QmlStage::prepareProcess()
{
    // Static, so the folder lasts until the process exits and is then removed; a second call uses
    // the same folder.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow-qml-home-XXXXXX"));
    if (!home.isValid()) {
        qFatal("cannot create a temporary HOME");
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    // Set explicitly because values inherited from the user's session would take precedence over
    // the new HOME.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    // The request controllers keep no token here: no secret store.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrow-no-bus");
}

bool QmlStage::start(const Options &options)
{
    if (_started) {
        return true;
    }
    _started = true;
    // Frameless windows draw their shadows in a transparent margin, as the
    // program's windows do.
    QQuickWindow::setDefaultAlphaBuffer(true);
    initAppResources();
    initQmlResources();
    _fontFamily = installApplicationFont();
    if (_fontFamily.isEmpty()) {
        _error = QStringLiteral("the application font could not be added");
        return false;
    }

    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ8FE6MQ8JG4B8IB5FYO");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = config.udpPort = 9; // closed: no cloud
    if (options.cloud) {
        _simulator = std::make_unique<CloudSimulator>();
        if (!_simulator->start()) {
            _error = QStringLiteral("cloud simulator: ") + _simulator->errorString();
            return false;
        }
        // The simulator's ports replace the closed one, so they are read after its start() and
        // before the configuration is handed over.
        config.tcpPort = _simulator->tcpPort();
        config.udpPort = _simulator->udpPort();
        VELKCloud::LinkTimings timings;
        timings.heartbeatInterval = 1000;
        timings.tcpRetryStep = 100;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
    }
    VELKCloud::setGlobalConfig(config);
    // Passes on every state change of the link, so cloudReadyChanged can also fire when cloudReady
    // stays false.
    connect(VELKCloud::instance(), &VELKCloud::tcpConnectivityStateChanged, this, &QmlStage::cloudReadyChanged);

    // Any language but "en_US" is stored as Chinese, the empty one included; an unknown one is
    // turned down only by setLanguage() below.
    AppSettings::setLanguage(options.language == QLatin1String("en_US") ? QStringLiteral("English")
                                                                         : QStringLiteral("Chinese"));
    _i18n = new I18n(this);
    connect(_i18n, &I18n::languageChanged, this, &QmlStage::retranslate);
    registerTypes();
    if (!setLanguage(options.language)) {
        _error = QStringLiteral("unknown language ") + options.language;
        return false;
    }
    return true;
}

// The program's own type table (registerProgramQmlTypes) over real objects
// of the program's classes, made here as the Application makes them; only
// the application object itself is missing (PXApplication reads null).
void QmlStage::registerTypes()
{
    registerTcpLinkTypes();
    registerVideoTcpLinkTypes();
    registerRtmpLinkTypes();
    registerGB28181LinkTypes();
    registerRtspLinkTypes();

    auto *accounts = new AccountManager(this);
    // The host gets its accounts before it is handed to the login controller.
    stageHost()->accounts = accounts;

    ProgramQmlObjects objects;
    objects.shellHost = stageHost();
    objects.linkRemoverManager = new LinkRemoverManager(AppSettings::dataDirectoryPath(), this);
    // Kept for setRelayStoreWritable(), which swaps this file for a folder.
    _relayStorePath = objects.linkRemoverManager->storeFilePath();
    objects.transmitSettings = new TransmitSettingsController(this);
    objects.loginController = new LoginController(stageHost(), this);
    objects.appMessageManager = new AppMessageManager(this);
    objects.videoWindowsManager = new VideoWindowsManager(this);
    objects.i18n = _i18n;
    objects.responserHelper = new VELKJSResponserHelper(this);
    objects.accountManager = accounts;
    objects.configuration = new Configuration(this);
    objects.videoViewManager = new VideoViewManager(8, this);
    objects.promiseController = new QMLPromiseAsyncTaskController(this);
    objects.networkInterfaceManager = new NetworkInterfaceManager(this);
    registerProgramQmlTypes(objects);

    registerObject<QmlStage>("Kestrow.Stage", "Stage", this);
}

void QmlStage::attach(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qml"));
    // Held by QPointer, so an engine may be destroyed without being detached; its entry then reads
    // null and retranslate() skips it.
    _engines.append(engine);
}

bool QmlStage::setLanguage(const QString &language)
{
    if (language.isEmpty()) {
        if (!_sourceTexts) {
            _sourceTexts = std::make_unique<SourceTexts>();
            QCoreApplication::installTranslator(_sourceTexts.get());
        }
    } else if (language == QLatin1String("zh_CN") || language == QLatin1String("en_US")) {
        // As long as the source texts are installed they answer before any catalogue, so they must
        // go before a real language can show. They are removed from the application first, then
        // deleted.
        if (_sourceTexts) {
            QCoreApplication::removeTranslator(_sourceTexts.get());
            _sourceTexts.reset();
        }
        _i18n->setLanguage(language == QLatin1String("zh_CN") ? I18n::CHINESE : I18n::ENGLISH);
    } else {
        return false;
    }
    // The signal needs a real change: _language starts empty, so a first call with "" emits
    // nothing.
    if (_language != language) {
        _language = language;
        emit languageChanged();
    }
    // Needed even when I18n reports no change, for instance on going from "" back to the language
    // it already had.
    retranslate();
    return true;
}

qint64 QmlStage::lastVerificationCode(const QString &account)
{
    return _simulator ? _simulator->lastVerificationCode(account) : -1;
}

QVariantMap QmlStage::cloudCommand(const QString &name, const QVariantMap &arguments)
{
    return _simulator ? _simulator->command(name, QJsonObject::fromVariantMap(arguments)).toVariantMap()
                      : QVariantMap();
}

bool QmlStage::setRelayStoreWritable(bool writable)
{
    const QString aside = _relayStorePath + QStringLiteral(".aside");
    if (!writable) {
        // Already blocked: going on would move the folder itself to the .aside name.
        if (QFileInfo(_relayStorePath).isDir()) {
            return true;
        }
        if (QFile::exists(_relayStorePath) && !QFile::rename(_relayStorePath, aside)) {
            return false;
        }
        // A folder under the store's name cannot be opened as a file for writing. With no store
        // yet, nothing is set aside and only the folder is made.
        return QDir().mkpath(_relayStorePath);
    }
    if (!QFileInfo(_relayStorePath).isDir()) {
        return true;
    }
    // The folder goes first, since QFile::rename does not overwrite. rmdir removes only an empty
    // folder, so anything put inside makes this return false and leaves the kept file aside.
    return QDir().rmdir(_relayStorePath) && (!QFile::exists(aside) || QFile::rename(aside, _relayStorePath));
}

QObject *QmlStage::newTask()
{
    auto *task = new AsyncTask;
    // An object without a parent returned from an invokable method would belong to the JavaScript
    // engine, which could collect it while C++ still uses it.
    QQmlEngine::setObjectOwnership(task, QQmlEngine::CppOwnership);
    return task;
}

void QmlStage::finishTask(QObject *task, const QString &message, const QVariant &data)
{
    // A null pointer or an object of another type fails the cast and is ignored.
    if (auto *t = qobject_cast<AsyncTask *>(task)) {
        t->setResult(AsyncResult(message, data));
    }
}

void QmlStage::failTask(QObject *task, const QString &message, int code)
{
    if (auto *t = qobject_cast<AsyncTask *>(task)) {
        t->setError(AsyncError(message, code, QVariant()));
    }
}

bool QmlStage::cloudReady() const
{
    return VELKCloud::instance()->tcpConnectivityState() == VELKLinkClientTcp::Exchanged;
}

void QmlStage::retranslate()
{
    for (const QPointer<QQmlEngine> &engine : qAsConst(_engines)) {
        if (engine) {
            engine->retranslate();
        }
    }
}
