#include "RestartApp.h"

#include "Application.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QX11Info>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
    if (!alreadyEnding) {
        // Up before the windows close: it stays until the new run shows its
        // own.
        app->showSplash();
    }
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

void RestartApp::cancel()
{
    if (_pending) {
        _pending.reset();
        qCInfo(lcRestart) << "The program is ending: not started again";
    }
}

bool RestartApp::replaceProcess(const QList<int> &keepOpen)
{
    if (!_pending) {
        return false;
    }
    const Run run = *_pending;
    _pending.reset();
    // The X connection goes on into the new run, which closes it once it
    // shows a window of its own.
    const int windows = windowSystemConnection();
    if (windows > STDERR_FILENO) {
        // libxcb opens its socket close-on-exec.
        ::fcntl(windows, F_SETFD, ::fcntl(windows, F_GETFD) & ~FD_CLOEXEC);
        ::setenv(EarlierRunVariable, QByteArray::number(windows).constData(), 1);
    }
    // What this run left open (a relay's listening socket, a file of a
    // library) must not live on in the new run, where it would hold the
    // relay's port against the relay started again.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int fd = entry.toInt(&number);
        if (number && fd > STDERR_FILENO && fd != windows && !keepOpen.contains(fd)) {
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
    // The Application has ended its run: its log with it.
    std::fprintf(stderr, "KestrowTransmission: could not start %s again\n", strings.front().constData());
    ::unsetenv(EarlierRunVariable);
    return false;
}

int RestartApp::windowSystemConnection()
{
    if (!QX11Info::isPlatformX11()) {
        return -1;
    }
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection || xcb_connection_has_error(connection)) {
        return -1;
    }
    // What Qt has asked of the server (the closed windows destroyed) is
    // sent before the process image goes.
    xcb_flush(connection);
    return xcb_get_file_descriptor(connection);
}

void RestartApp::adoptEarlierRun()
{
    const QByteArray named = qgetenv(EarlierRunVariable);
    if (named.isNull()) {
        return;
    }
    // Not for what this run starts (an installer, a restart of its own).
    ::unsetenv(EarlierRunVariable);
    bool number = false;
    const int fd = named.toInt(&number);
    struct stat status = {};
    // Only a socket this process holds from its start: anything else named
    // there is not the earlier run's connection and is left alone.
    if (number && fd > STDERR_FILENO && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        _earlierRun = fd;
    }
}

void RestartApp::releaseEarlierRun()
{
    if (_earlierRun >= 0) {
        ::close(_earlierRun);
        _earlierRun = -1;
    }
}
