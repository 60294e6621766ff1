#pragma once
// CPU time of each thread of this process, read from /proc/self/task, for
// benchmarks that say which thread spent what.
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
    qint64 switches = 0; // voluntary: the thread slept and was woken
};

// By thread id.
inline std::map<int, ThreadTimes> threadTimes()
{
    std::map<int, ThreadTimes> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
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
        out[tid.toInt()] = {QString::fromLatin1(line.mid(open + 1, close - open - 1)),
                            fields.at(11).toLongLong() + fields.at(12).toLongLong(), switches};
    }
    return out;
}

} // namespace benchsupport
