#include "PeerAnswers.h"

// The kernel's own tcp_info: glibc's lacks the byte counts.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace tcpio {

namespace {

// The connection's figures; `needed`: the size up to the last field read
// (a system older than the field gives less).
bool infoOf(qintptr descriptor, tcp_info *info, size_t needed)
{
    socklen_t size = sizeof *info;
    return descriptor >= 0 && ::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, info, &size) == 0 &&
           size >= needed;
}

constexpr size_t UpToBytesAcked = offsetof(tcp_info, tcpi_bytes_acked) + sizeof(tcp_info::tcpi_bytes_acked);

} // namespace

WrittenMark markWritten(qintptr descriptor)
{
    WrittenMark mark;
    tcp_info info{};
    // Written and not acknowledged yet, sent or not.
    int queued = 0;
    if (infoOf(descriptor, &info, UpToBytesAcked) && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0 &&
        queued >= 0) {
        mark.end = info.tcpi_bytes_acked + quint64(queued);
        mark.valid = true;
    }
    return mark;
}

bool acknowledgedPast(qintptr descriptor, const WrittenMark &mark)
{
    tcp_info info{};
    return mark.valid && infoOf(descriptor, &info, UpToBytesAcked) && info.tcpi_bytes_acked > mark.end;
}

qint64 msSinceSent(qintptr descriptor)
{
    tcp_info info{};
    constexpr size_t upToLastSent = offsetof(tcp_info, tcpi_last_data_sent) + sizeof info.tcpi_last_data_sent;
    return infoOf(descriptor, &info, upToLastSent) ? qint64(info.tcpi_last_data_sent) : -1;
}

} // namespace tcpio
