#include "QmlStage.h"

#include "AccountManager.h"
#include "AppResources.h"
#include "AppSettings.h"
#include "AsyncTask.h"
#include "CloudSimulator.h"
#include "I18n.h"
#include "PersonalCenterController.h"
#include "QmlResources.h"
#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkClientTcp.h"
#include "VELKResponser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>

namespace {

// The shell as the request controllers see it: the cloud link's state and
// the remembered accounts; nothing opens a window or restarts here.
class StageHost : public ShellHost
{
public:
    bool serverConnected() const override { return tcpConnectivityState() == VELKLinkClientTcp::Exchanged; }
    int tcpConnectivityState() const override { return VELKCloud::instance()->tcpConnectivityState(); }
    AccountManager *accountManager() const override { return accounts; }
    void showMainWindow() override {}
    void restart() override {}

    AccountManager *accounts = nullptr;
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
    bool isEmpty() const override { return false; }
};

StageHost *stageHost()
{
    static StageHost host;
    return &host;
}

template<typename T>
void registerObject(const char *uri, const char *name, T *object)
{
    static T *held = nullptr;
    held = object;
    qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine *, QJSEngine *) -> QObject * {
        QQmlEngine::setObjectOwnership(held, QQmlEngine::CppOwnership);
        return held;
    });
}

QObject *nothing(QQmlEngine *, QJSEngine *)
{
    return nullptr;
}

} // namespace

QmlStage *QmlStage::instance()
{
    static QmlStage *stage = new QmlStage;
    return stage;
}

QmlStage::QmlStage() = default;
QmlStage::~QmlStage() = default;

void QmlStage::prepareProcess()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow-qml-home-XXXXXX"));
    if (!home.isValid()) {
        qFatal("cannot create a temporary HOME");
    }
    qputenv("HOME", QFile::encodeName(home.path()));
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
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = config.udpPort = 9; // closed: no cloud
    if (options.cloud) {
        _simulator = std::make_unique<CloudSimulator>();
        if (!_simulator->start()) {
            _error = QStringLiteral("cloud simulator: ") + _simulator->errorString();
            return false;
        }
        config.tcpPort = _simulator->tcpPort();
        config.udpPort = _simulator->udpPort();
        VELKCloud::LinkTimings timings;
        timings.heartbeatInterval = 1000;
        timings.tcpRetryStep = 100;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
    }
    VELKCloud::setGlobalConfig(config);
    connect(VELKCloud::instance(), &VELKCloud::tcpConnectivityStateChanged, this, &QmlStage::cloudReadyChanged);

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

void QmlStage::registerTypes()
{
    auto *accounts = new AccountManager(this);
    stageHost()->accounts = accounts;

    registerResponserQmlTypes(new VELKJSResponserHelper(this));
    registerAsyncTaskQmlTypes(new QMLPromiseAsyncTaskController(this));
    registerObject<I18n>("PX.Locale", "I18n", _i18n);
    registerObject<AccountManager>("VELK.Account", "AccountManager", accounts);
    registerObject<PersonalCenterController>("View.Controller", "PersonalCenterController",
                                             new PersonalCenterController(stageHost(), this));
    // The application object is the program's own; here there is none.
    qmlRegisterSingletonType<QObject>("PXApplication", 1, 0, "PXApplication", &nothing);
    registerObject<QmlStage>("Kestrow.Stage", "Stage", this);
}

void QmlStage::attach(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qml"));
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
        if (_sourceTexts) {
            QCoreApplication::removeTranslator(_sourceTexts.get());
            _sourceTexts.reset();
        }
        _i18n->setLanguage(language == QLatin1String("zh_CN") ? I18n::CHINESE : I18n::ENGLISH);
    } else {
        return false;
    }
    if (_language != language) {
        _language = language;
        emit languageChanged();
    }
    retranslate();
    return true;
}

qint64 QmlStage::lastVerificationCode(const QString &account)
{
    return _simulator ? _simulator->lastVerificationCode(account) : -1;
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
