#include "RestartApp.h"

#include "Application.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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
    if (start) {
        if (!start(program, arguments)) {
            qCWarning(lcRestart).noquote() << "Could not start" << program << "again";
        }
        return;
    }
    _pending = Run{program, arguments};
    qCInfo(lcRestart) << "Starts again once the streams are closed and the user signed out";
}

bool RestartApp::replaceProcess()
{
    if (!_pending) {
        return false;
    }
    const Run run = *_pending;
    _pending.reset();
    // What this run left open (a relay's listening socket, a file of a
    // library) must not live on in the new run, where it would hold the
    // relay's port against the relay started again.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int fd = entry.toInt(&number);
        if (number && fd > STDERR_FILENO) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    std::vector<QByteArray> strings;
    strings.push_back(QFile::encodeName(run.program));
    for (const QString &argument : run.arguments) {
        strings.push_back(argument.toLocal8Bit());
    }
    std::vector<char *> argv;
    for (QByteArray &s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(strings.front().constData(), argv.data());
    // The Application is gone: its log with it.
    std::fprintf(stderr, "KestrowTransmission: could not start %s again\n", strings.front().constData());
    return false;
}
