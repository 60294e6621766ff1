#include "PrivateDisplay.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace privatedisplay {

namespace {

// One Xvfb started, waited for up to waitMs; its error output, if it ended
// without a display, in *why.
Server startOnce(const QByteArray &program, const QSize &size, int waitMs, QString *why)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe for Xvfb's display number");
        return {};
    }
    // What Xvfb says on its way out, for *why.
    char errorsPath[] = "/tmp/kestrow-xvfb-XXXXXX";
    const int errors = ::mkstemp(errorsPath);
    if (errors >= 0) {
        ::unlink(errorsPath);
    }
    // Everything the child needs is made before the fork.
    const QByteArray fd = QByteArray::number(fds[1]);
    const QByteArray screen = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "x24";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (errors >= 0) {
            ::close(errors);
        }
        *why = QStringLiteral("fork failed");
        return {};
    }
    if (child == 0) {
        // The server goes with the calling process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::fcntl(fds[1], F_SETFD, 0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (errors >= 0) {
            ::dup2(errors, STDERR_FILENO);
        }
        // -noreset: a client that connects just as the last one leaves
        // would be refused while the server resets.
        ::execl(program.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", screen.constData(),
                "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    Server server;
    server.pid = child;
    // The server writes its display number once it takes connections.
    QByteArray number;
    pollfd wait{fds[0], POLLIN, 0};
    while (!number.endsWith('\n')) {
        const int ready = ::poll(&wait, 1, waitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[16];
        const ssize_t n = ready > 0 ? ::read(fds[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            break;
        }
        number.append(buffer, int(n));
    }
    ::close(fds[0]);
    bool ok = false;
    server.display = number.trimmed().toInt(&ok);
    if (!ok) {
        int status = 0;
        const bool ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            stop(server);
        }
        QByteArray said;
        if (errors >= 0) {
            char buffer[512];
            const ssize_t n = ::pread(errors, buffer, sizeof buffer, 0);
            said = QByteArray(buffer, n > 0 ? int(n) : 0).simplified();
        }
        *why = ended ? QStringLiteral("Xvfb ended at its start (status %1): %2").arg(status).arg(QString::fromLocal8Bit(said))
                     : QStringLiteral("Xvfb took no connections within %1 ms").arg(waitMs);
        if (errors >= 0) {
            ::close(errors);
        }
        return {};
    }
    if (errors >= 0) {
        ::close(errors);
    }
    return server;
}

} // namespace

Server start(const QSize &size, QString *why)
{
    const QByteArray program = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    if (program.isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed (scripts/install-deps installs it)");
        return {};
    }
    // A machine busy enough may keep a start from its display for long, or
    // a display number another server took meanwhile end it: tried again,
    // each time for longer.
    QStringList tries;
    for (const int waitMs : {20000, 30000, 40000}) {
        QString failed;
        const Server server = startOnce(program, size, waitMs, &failed);
        if (server.pid > 0) {
            return server;
        }
        tries << failed;
    }
    *why = QStringLiteral("Xvfb did not start: ") + tries.join(QStringLiteral("; "));
    return {};
}

void stop(Server &server)
{
    if (server.pid > 0) {
        ::kill(pid_t(server.pid), SIGTERM);
        ::waitpid(pid_t(server.pid), nullptr, 0);
    }
    server = Server();
}

} // namespace privatedisplay
