#pragma once
// Counts the system calls one thread makes, by name, between start() and
// stop(): the kernel's tracepoints syscalls:sys_enter_<name>, read through
// perf_event_open. A test that checks how many calls a piece of work costs
// (a count, not a time) uses it; where the kernel has no tracepoints or
// does not let this process read them (tracefs not mounted, not root,
// perf_event_paranoid), available() is false and why() says so, for a
// GTEST_SKIP.
//
//   testsyscalls::Counter receives(tid, {"recvmsg", "recvfrom", "recvmmsg"});
//   if (!receives.available()) GTEST_SKIP() << receives.why();
//   receives.start(); ... receives.stop();
//   EXPECT_LE(receives.count(), datagrams);
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testsyscalls {

class Counter
{
public:
    Counter(pid_t tid, std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            const QString path = QStringLiteral("/sys/kernel/tracing/events/syscalls/sys_enter_%1/id")
                                     .arg(QLatin1String(name));
            QFile idFile(path);
            if (!idFile.open(QIODevice::ReadOnly)) {
                m_why = QStringLiteral("cannot read %1 (tracefs not mounted, or not allowed): %2")
                            .arg(path, idFile.errorString());
                close();
                return;
            }
            perf_event_attr attr{};
            attr.type = PERF_TYPE_TRACEPOINT;
            attr.size = sizeof attr;
            attr.config = idFile.readAll().trimmed().toULongLong();
            attr.disabled = 1;
            const long fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0UL);
            if (fd < 0) {
                m_why = QStringLiteral("perf_event_open for sys_enter_%1 refused: %2")
                            .arg(QLatin1String(name), QString::fromLocal8Bit(std::strerror(errno)));
                close();
                return;
            }
            m_fds.push_back(int(fd));
        }
    }
    ~Counter() { close(); }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;

    bool available() const { return !m_fds.empty(); }
    QString why() const { return m_why; }

    void start()
    {
        for (int fd : m_fds) {
            ::ioctl(fd, PERF_EVENT_IOC_RESET, 0);
            ::ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    void stop()
    {
        for (int fd : m_fds) {
            ::ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        }
    }
    // The calls of all the names counted while started; -1 when unavailable.
    long long count() const
    {
        if (m_fds.empty()) {
            return -1;
        }
        long long total = 0;
        for (int fd : m_fds) {
            unsigned long long value = 0;
            if (::read(fd, &value, sizeof value) != ssize_t(sizeof value)) {
                return -1;
            }
            total += (long long)value;
        }
        return total;
    }

private:
    void close()
    {
        for (int fd : m_fds) {
            ::close(fd);
        }
        m_fds.clear();
    }

    std::vector<int> m_fds;
    QString m_why;
};

} // namespace testsyscalls
