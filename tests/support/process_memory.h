#pragma once
// The resident memory of this process, for tests and benchmarks that check
// that a load leaves the program's memory as it found it.
#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace kestrow_test {

// Bytes of this process in memory now (0 when /proc cannot be read).
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Whether residentBytes() follows what the program holds: under
// AddressSanitizer freed blocks stay resident in its quarantine (256 MiB).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentBytesFollowTheProgram = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool residentBytesFollowTheProgram = false;
#else
constexpr bool residentBytesFollowTheProgram = true;
#endif
#else
constexpr bool residentBytesFollowTheProgram = true;
#endif

} // namespace kestrow_test
