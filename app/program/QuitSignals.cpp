#include "QuitSignals.h"

#include "Application.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSignals, "App.Signals")

namespace {

int signalPair[2] = {-1, -1};

void onSignal(int number)
{
    // Only async-signal-safe work here.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
}

} // namespace

void catchQuitSignals()
{
    if (signalPair[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
            qCWarning(lcSignals) << name << "again: ending now";
            QCoreApplication::exit(1);
            return;
        }
        qCInfo(lcSignals).noquote() << name << ": shutting down";
        app->beforeExit();
    });
}
