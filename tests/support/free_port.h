#pragma once
// A loopback port for a server that a test starts later (a simulator, nginx,
// a relay's own server): free now, and taken from below the system's range
// of ephemeral ports, so that the sockets other tests open on port 0 in the
// meantime (at --parallel 16 there are hundreds) cannot be given it before
// the server binds it. A port of the ephemeral range, free when asked, was
// taken in between now and then.
#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testports {

inline bool bindable(int type, quint16 port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// withUdp: free for UDP as well (a cloud simulator serves both on one port).
// 0 when none was found.
inline quint16 freePort(bool withUdp = false)
{
    int ephemeralFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        ephemeralFrom = range.readAll().simplified().split(' ').value(0).toInt();
    }
    const int low = 10000;
    const int high = qMax(low + 1000, ephemeralFrom); // exclusive
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(low, high));
        if (bindable(SOCK_STREAM, port) && (!withUdp || bindable(SOCK_DGRAM, port))) {
            return port;
        }
    }
    return 0;
}

} // namespace testports
