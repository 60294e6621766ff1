/*
 * Raises the process's soft limit of open files as far as its hard limit lets it and reports the
 * outcome in an OpenFileLimit.
 */
#include "OpenFileLimit.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

// Shares its category name with start-up logging, so a filter rule for that name governs these
// lines too.
Q_LOGGING_CATEGORY(lcOpenFiles, "App.Startup")

namespace {

// What setrlimit takes for an unlimited hard limit: no more than the
// kernel's ceiling of descriptors per process.
rlim_t systemCeiling(rlim_t hard)
{
    if (hard != RLIM_INFINITY) {
        return hard;
    }
    // The fallback below also covers a file that opens but holds no positive number.
    QFile ceiling(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    const rlim_t value = ceiling.open(QIODevice::ReadOnly) ? ceiling.readAll().trimmed().toULongLong(&ok) : 0;
    return ok && value > 0 ? value : 1048576;
}

} // namespace

OpenFileLimit raiseOpenFileLimit()
{
    OpenFileLimit result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcOpenFiles).noquote() << "Cannot read the limit of open files:" << result.error;
        return result;
    }
    result.before = result.now = limit.rlim_cur;
    const rlim_t target = systemCeiling(limit.rlim_max);
    // With soft and hard both 4096 nothing is left to do; an unlimited soft limit goes on and is
    // set to the target.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) {
        return result;
    }
    // The copy keeps rlim_max, so only the soft limit changes.
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcOpenFiles).noquote() << "Cannot raise the limit of open files from" << limit.rlim_cur
                                         << "to" << target << ":" << result.error;
        // Here now still equals before, the limit in force.
        return result;
    }
    result.now = target;
    qCInfo(lcOpenFiles).noquote() << "Limit of open files raised from" << limit.rlim_cur << "to" << target;
    return result;
}
