#pragma once
// CPU time of each thread of a process (this one by default), read from
// /proc/<pid>/task, for benchmarks that say which thread spent what.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <map>

namespace benchsupport {

struct ThreadTimes
{
    QString name;
    qint64 ticks = 0;    // user and system time, in clock ticks
    qint64 runNs = 0;    // time on a CPU, in ns (schedstat): a tick is 10 ms,
                         // a tenth of what a quiet thread spends in 2 s
    qint64 switches = 0; // voluntary: the thread slept and was woken
};

// By thread id; pid 0 is this process.
inline std::map<int, ThreadTimes> threadTimes(qint64 pid = 0)
{
    std::map<int, ThreadTimes> out;
    const QDir tasks(pid > 0 ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // pid (comm) state ... utime(14) stime(15): fields after the last ')'.
        const int close = line.lastIndexOf(')');
        const int open = line.indexOf('(');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13) {
            continue;
        }
        qint64 switches = 0;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &l : status.readAll().split('\n')) {
                if (l.startsWith("voluntary_ctxt_switches:")) {
                    switches = l.mid(24).trimmed().toLongLong();
                }
            }
        }
        qint64 runNs = 0;
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            runNs = schedstat.readAll().split(' ').value(0).toLongLong();
        }
        out[tid.toInt()] = {QString::fromLatin1(line.mid(open + 1, close - open - 1)),
                            fields.at(11).toLongLong() + fields.at(12).toLongLong(), runNs, switches};
    }
    return out;
}

} // namespace benchsupport
