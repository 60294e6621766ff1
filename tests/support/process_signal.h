#pragma once
// Sends a signal to the program a QProcess runs, only while it runs: the id
// of a process that has ended is 0, and kill(0, ...) would signal the test's
// whole process group, the test runner and every test beside it included.
#include <QProcess>

#include <signal.h>

inline bool signalProcess(QProcess &process, int number)
{
    const qint64 pid = process.processId();
    if (process.state() != QProcess::Running || pid <= 0) {
        return false;
    }
    return ::kill(pid_t(pid), number) == 0;
}
