// main of the Application tests: the process's one Application, built the
// way the program builds it, with a cloud that never answers (a closed
// loopback port), a fresh HOME and TMPDIR, and the restart's process start
// recorded instead of run. The start-up's trace (category "App.Startup") is
// kept; every other message goes to the in-app log as in the program.
//
// Scenarios that end the event loop run in a process each (CMake runs this
// program once per filter). KESTROW_TEST_EXIT_GUARD sets the shutdown guard
// in ms (default 1500). KESTROW_TEST_OWN_DISPLAY: the process starts an
// Xvfb of its own and uses the desktop's real tray check (the tray test runs
// a tray host there, which no other test must see). The settings file's
// writes are watched from before the start (its folder is there already).
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "ApplicationTestSupport.h"
#include "QmlStage.h"
#include "VELKCloud.h"
#include "test_outcome.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace apptest {

Application *app = nullptr;
QStringList startupTrace;
bool trayAvailable = false;
QList<QPair<QString, QStringList>> startedProcesses;
QString temporaryFolder;
QString privateDisplay;
int settingsFileWritesAtWindow = -1;
QString settingsWatchError;

} // namespace apptest

namespace {

QMutex traceMutex;

// The settings file's writes: a watch on its folder (made before the start,
// which then finds it) for a file made (QSaveFile links a new one in), put
// in its place, or written in place (made so, a new file counts twice).
int settingsWatch = -1;
int settingsWrites = 0;

void watchSettingsFile()
{
    const QString folder = AppSettings::dataDirectoryPath();
    settingsWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!QDir().mkpath(folder) || settingsWatch < 0 ||
        inotify_add_watch(settingsWatch, QFile::encodeName(folder).constData(),
                          IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        apptest::settingsWatchError = folder + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    }
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && context.category && qstrcmp(context.category, "App.Startup") == 0) {
        QMutexLocker lock(&traceMutex);
        apptest::startupTrace << text;
        if (text == QLatin1String("LoginWindow")) {
            apptest::settingsFileWritesAtWindow = apptest::settingsFileWrites();
        }
        return;
    }
    appMessageHandler(type, context, text);
}

} // namespace

int apptest::settingsFileWrites()
{
    if (!settingsWatchError.isEmpty()) {
        return -1;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(AppSettings::settingsFilePath()).fileName());
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(settingsWatch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0 && name == event->name) {
                ++settingsWrites;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    return settingsWrites;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_OWN_DISPLAY") && QmlStage::startPrivateDisplay()) {
        apptest::privateDisplay = qEnvironmentVariable("DISPLAY");
        qunsetenv("QT_QPA_PLATFORM");
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow-app-test-XXXXXX"));
    apptest::temporaryFolder = apptest::useFreshHome(home);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without a window system Qt Quick draws in software, as in the program.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    // The start-up trace is debug output of its own category.
    qputenv("QT_LOGGING_RULES", "App.Startup.debug=true");

    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = config.udpPort = 9; // discard: nothing listens
    VELKCloud::setGlobalConfig(config);
    qInstallMessageHandler(handler);
    watchSettingsFile();

    ApplicationSetup setup;
    bool guardOk = false;
    const int guard = qEnvironmentVariableIntValue("KESTROW_TEST_EXIT_GUARD", &guardOk);
    setup.exitGuard = guardOk ? guard : 1500;
    setup.restartArguments = QStringList{QStringLiteral("--cloud-port"), QStringLiteral("9")};
    setup.startProcess = [](const QString &program, const QStringList &arguments) {
        apptest::startedProcesses.append({program, arguments});
        return true;
    };
    if (apptest::privateDisplay.isEmpty()) {
        setup.systemTrayAvailable = [] { return apptest::trayAvailable; };
    }

    int result = 0;
    {
        Application application(argc, argv, setup);
        apptest::app = &application;
        ::testing::InitGoogleTest(&argc, argv);
        result = testoutcome::runAllTests();
    }
    // (A display of the process's own ends after this, with the process.)
    return result;
}
