// KestrowTransmission: display scaling, the in-app log, the limit of open
// files, the cloud library's configuration (the settings file with the
// command line over it, see ProgramOptions.h), then the Application, which
// builds the program and runs until it is ended in order.
#include "AppMessageManager.h"
#include "AppSettings.h"
#include "Application.h"
#include "LoginController.h"
#include "OpenFileLimit.h"
#include "PrimaryScreen.h"
#include "ProgramOptions.h"
#include "QuitSignals.h"
#include "RestartApp.h"
#include "VELKCloud.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

QStringList commandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Takes KESTROW_PASSWORD out of the environment: the value's bytes are
// overwritten where they lie (the environment the process started with is
// what /proc/<pid>/environ shows, and unsetenv leaves it there) and the
// variable removed, so that neither other processes nor a program started
// again see it.
QByteArray takePasswordFromEnvironment()
{
    static const char name[] = "KESTROW_PASSWORD";
    char *value = std::getenv(name);
    if (!value) {
        return {};
    }
    const QByteArray password(value);
    std::memset(value, 0, std::strlen(value));
    ::unsetenv(name);
    return password;
}

// The account's password for the console sign-in: KESTROW_PASSWORD (taken
// out of the environment at start), or one line of standard input (without
// echo on a terminal).
QString readPassword(const QByteArray &fromEnvironment)
{
    if (!fromEnvironment.isEmpty()) {
        return QString::fromUtf8(fromEnvironment);
    }
    QTextStream err(stderr);
    termios saved = {};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        err << "Password: " << Qt::flush;
    }
    const QString password = QTextStream(stdin).readLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << Qt::endl;
    }
    return password;
}

// Signs in with the account given on the command line once the cloud link
// is usable and the token store has answered (so that --remember is not
// undone by an empty store), or has said that nobody knows what it holds:
// a secret store that does not answer is given up within its answer
// time-out (5 s), and one that is locked at once.
void signInFromConsole(Application &app, const QString &account, const QString &password, bool remember)
{
    LoginController *login = app.loginController();
    auto tried = std::make_shared<bool>(false);
    auto attempt = [&app, login, account, password, remember, tried] {
        if (*tried || (!login->tokenLoaded() && !login->tokenUnknown()) || !app.serverConnected()) {
            return;
        }
        *tried = true;
        if (remember) {
            login->setAutoLoginEnable(true);
        }
        // Straight to the sign-in with its time-out: the cloud judges the
        // password (the sign-in view's rules are for passwords typed there;
        // the simulator's demo passwords do not follow them).
        AppSettings::setAccount(account);
        login->needToLoginUser(account, password, VELKLinkDataStruct::LoginTypeNormal, 0);
    };
    QObject::connect(login, &LoginController::tokenLoadedChanged, &app, attempt);
    QObject::connect(login, &LoginController::tokenUnknownChanged, &app, attempt);
    QObject::connect(&app, &Application::serverConnectedChanged, &app, attempt);
    attempt();
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything opens a descriptor of its own.
    RestartApp::instance()->adoptEarlierRun();
    // Out of the environment whether a console sign-in uses it or not.
    const QByteArray environmentPassword = takePasswordFromEnvironment();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // Without a window system Qt Quick draws in software (there is no
    // OpenGL context to be had).
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    // Qt's QML disk cache reads back a compiled document that a full disk
    // cut short without checking it, and the engine then crashes at every
    // start until the file goes. The documents are compiled at each start
    // instead (tens of milliseconds): no file of Qt's can end a start.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    const QString scale = PrimaryScreen::scaleFactorText(PrimaryScreen::width());
    if (!scale.isEmpty()) {
        qputenv("QT_SCALE_FACTOR", scale.toLatin1());
    }

    // Before the settings file is first read (for the cloud's endpoint):
    // what that reading finds (a file kept aside as damaged, a FIFO in its
    // place) is for the in-app log as much as anything logged later.
    qInstallMessageHandler(appMessageHandler);

    const QStringList arguments = commandLine(argc, argv);
    const ProgramOptions options = ProgramOptions::read(arguments);
    if (options.help) {
        QCoreApplication helpOnly(argc, argv);
        std::fputs(qPrintable(ProgramOptions::helpText()), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "KestrowTransmission: %s\n", qPrintable(options.error));
        return 2;
    }
    const QString password = options.account.isEmpty() ? QString() : readPassword(environmentPassword);

    catchQuitSignals();
    raiseOpenFileLimit();
    options.configureCloud();

    ApplicationSetup setup;
    setup.restartArguments = options.restartArguments;
    int code = 0;
    {
        Application app(argc, argv, setup);
        handleQuitSignals(&app);
        if (!options.account.isEmpty()) {
            signInFromConsole(app, options.account, password, options.remember);
        }
        code = app.exec();
        // After a sign-out: the new run takes this process over, the splash
        // still on the screen; unless a request to end came once the event
        // loop had ended (nothing reads the signals now), which ends the
        // program instead. One that comes later still is the new run's.
        if (RestartApp::instance()->restartPending()) {
            app.endRun();
            const QList<int> signalPair = keepQuitSignalsForNextRun();
            if (quitSignalWaiting()) {
                RestartApp::instance()->cancel();
                code = 1;
            } else {
                RestartApp::instance()->replaceProcess(signalPair);
            }
        }
    }
    return code;
}
