#include "RestartApp.h"

#include "Application.h"

#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcRestart, "App.Restart")

RestartApp *RestartApp::instance()
{
    static RestartApp *const restarter = new RestartApp;
    return restarter;
}

void RestartApp::restart(bool)
{
    Application *app = Application::instance();
    if (!app) {
        return;
    }
    const bool alreadyEnding = app->isExiting();
    app->closeAllQMLWindow();
    app->beforeExit();
    if (alreadyEnding) {
        qCInfo(lcRestart) << "The program is ending: not started again";
        return;
    }
    // The program's own file, not its first argument: that may be a relative
    // path or the name a launcher gave it.
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments = app->restartArguments();
    const auto &start = app->setup().startProcess;
    qint64 pid = 0;
    const bool started =
        start ? start(program, arguments) : QProcess::startDetached(program, arguments, QString(), &pid);
    if (!started) {
        qCWarning(lcRestart).noquote() << "Could not start" << program << "again";
    } else if (pid > 0) {
        qCInfo(lcRestart).noquote() << "Started again as process" << pid;
    }
}
