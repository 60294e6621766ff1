#pragma once
// Waits whose limits count the time the machine let this test run: a limit
// that passes unmet is stretched by how much longer this process and those
// it started waited for a CPU than they ran (cpu_stretch.h). On an idle
// machine it is the limit as written; a condition that never comes still
// fails at the stretched limit.
#include "cpu_stretch.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <climits>

namespace kestrow_test {

// ms of waiting, stretched as the machine's load asks, counted from `clock`;
// how much of it is left (0 once past).
inline qint64 stretchedLeft(const QElapsedTimer &clock, qint64 ms, CpuStretch &stretch)
{
    stretch.sample();
    return std::max<qint64>(0, qint64(double(ms) * stretch.stretch()) - clock.elapsed());
}

// QTest::qWaitFor with a stretched limit: the event loop runs meanwhile.
template<typename Condition> bool waitFor(Condition condition, qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    if (QTest::qWaitFor(condition, int(std::min<qint64>(ms, INT_MAX)))) {
        return true;
    }
    CpuStretch stretch;
    for (qint64 left = stretchedLeft(clock, ms, stretch); left > 0;
         left = stretchedLeft(clock, ms, stretch)) {
        if (QTest::qWaitFor(condition, int(std::min<qint64>(left, 1000)))) {
            return true;
        }
    }
    return bool(condition());
}

// QProcess::waitForFinished with a stretched limit (the process's own wait
// for a CPU counts, being this one's child).
inline bool waitForFinished(QProcess &process, qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    if (process.waitForFinished(int(std::min<qint64>(ms, INT_MAX)))) {
        return true;
    }
    CpuStretch stretch;
    for (qint64 left = stretchedLeft(clock, ms, stretch); left > 0;
         left = stretchedLeft(clock, ms, stretch)) {
        if (process.state() == QProcess::NotRunning ||
            process.waitForFinished(int(std::min<qint64>(left, 1000)))) {
            return true;
        }
    }
    return process.state() == QProcess::NotRunning;
}

} // namespace kestrow_test
