#include "QuitSignals.h"

#include "Application.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSignals, "App.Signals")

namespace {

// Names the socket pair a run hands on to the run that replaces it:
// "<write end>,<read end>".
constexpr const char *EarlierRunSignalsVariable = "KESTROW_EARLIER_RUN_SIGNALS";

int signalPair[2] = {-1, -1};

void onSignal(int number)
{
    // Only async-signal-safe work here.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
}

sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

bool isSocket(int fd)
{
    struct stat status = {};
    return fd > STDERR_FILENO && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// The earlier run's pair, when this run replaced one: what came for it and
// was not read yet is this run's to read.
bool adoptEarlierRunsPair()
{
    const char *named = std::getenv(EarlierRunSignalsVariable);
    if (!named) {
        return false;
    }
    int write = -1;
    int read = -1;
    const bool parsed = std::sscanf(named, "%d,%d", &write, &read) == 2;
    ::unsetenv(EarlierRunSignalsVariable);
    // Only sockets this process holds from its start: anything else named
    // there is left alone.
    if (!parsed || write == read || !isSocket(write) || !isSocket(read)) {
        return false;
    }
    for (const int fd : {write, read}) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    signalPair[0] = write;
    signalPair[1] = read;
    return true;
}

} // namespace

void catchQuitSignals()
{
    if (signalPair[0] < 0 && !adoptEarlierRunsPair() &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // An earlier run that replaced itself blocked them: one that came since
    // is delivered now, into the pair.
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void handleQuitSignals(Application *app)
{
    catchQuitSignals();
    if (signalPair[1] < 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char byte = 0;
        if (::read(signalPair[1], &byte, 1) != 1) {
            return;
        }
        const char *name = byte == SIGINT ? "SIGINT" : "SIGTERM";
        if (app->isExiting()) {
            app->endSooner(QString::fromLatin1(name));
            return;
        }
        qCInfo(lcSignals).noquote() << name << ": shutting down";
        app->beforeExit();
    });
}

QList<int> keepQuitSignalsForNextRun()
{
    // Blocked first: from here on a signal is either in the pair (taken by
    // another thread of this process) or pending for this thread, whose
    // signal mask and pending signals the new process image keeps.
    const sigset_t set = quitSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (signalPair[0] < 0) {
        return {};
    }
    for (const int fd : signalPair) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    }
    const QByteArray named = QByteArray::number(signalPair[0]) + ',' + QByteArray::number(signalPair[1]);
    ::setenv(EarlierRunSignalsVariable, named.constData(), 1);
    return {signalPair[0], signalPair[1]};
}

bool quitSignalWaiting()
{
    char byte = 0;
    if (signalPair[1] >= 0 && ::recv(signalPair[1], &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
        return true;
    }
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 &&
           (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1);
}
