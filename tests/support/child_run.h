#pragma once
// A second run of the test program as a peer of the first: for what must
// happen in another process (the cloud library's facade, a signed-in
// account, is one per process). The parent starts the program again with
// a test filter and an environment variable that tells the child test to
// run; they talk in lines: the parent writes commands to the child's
// standard input, the child answers each with one line that starts with
// "@@ " on its standard output (other output passes to standard error).
//
//   child:   if (!childrun::isChild("MY_CHILD")) SKIP_RUNS_ELSEWHERE("the child of Suite.Parent");
//            say("ready"); childrun::serve([&](const QByteArray &command) { ...; return true; });
//   parent:  childrun::ChildRun peer;
//            ASSERT_TRUE(peer.start("MY_CHILD", "Suite.Child", {{"PORT", "1234"}}));
//            ASSERT_EQ(peer.line(), "ready");  QByteArray answer = peer.ask("do something");
//
// Both sides keep their own event loop running while they wait.
#include "stretched_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace childrun {

inline bool isChild(const char *variable)
{
    return qEnvironmentVariableIsSet(variable);
}

// Child: one answer line for the parent.
inline void say(const QByteArray &text)
{
    const QByteArray line = "@@ " + text + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Child: hands each command line to `handle` until it returns false or the
// parent closes the input.
inline void serve(const std::function<bool(const QByteArray &)> &handle)
{
    QByteArray pending;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 10) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            return; // the parent is gone
        }
        pending.append(buffer, int(n));
        int eol;
        while ((eol = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(eol).trimmed();
            pending.remove(0, eol + 1);
            if (!handle(command)) {
                return;
            }
        }
    }
}

// Parent: the child process.
class ChildRun
{
public:
    ~ChildRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            if (!kestrow_test::waitForFinished(process, 3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    // Starts this program again with only the test `filter` and the
    // variable set (plus `env`).
    bool start(const char *variable, const char *filter, const QMap<QString, QString> &env = {},
               int timeoutMs = 15000)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QString::fromLatin1(variable), QStringLiteral("1"));
        for (auto it = env.begin(); it != env.end(); ++it) {
            e.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(e);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
        return process.waitForStarted(timeoutMs);
    }

    // The child's next answer line (without "@@ "); empty when none came in
    // time or the child ended.
    QByteArray line(int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (process.canReadLine()) {
                const QByteArray l = process.readLine().trimmed();
                if (l.startsWith("@@ ")) {
                    return l.mid(3);
                }
                std::fprintf(stderr, "child: %s\n", l.constData());
            }
            if (process.state() == QProcess::NotRunning) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10); // the parent's side runs on
            process.waitForReadyRead(10);
        }
        return QByteArray();
    }

    QByteArray ask(const QByteArray &command, int timeoutMs = 30000)
    {
        process.write(command + '\n');
        return line(timeoutMs);
    }

    QProcess process;
};

} // namespace childrun
