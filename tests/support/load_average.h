#pragma once
// The machine's load averages over 1, 5 and 15 minutes, as uptime gives
// them, for the figures a test reports ("?" where the system does not say).
#include <QFile>
#include <QString>

namespace kestrow_test {

inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

} // namespace kestrow_test
