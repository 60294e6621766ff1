/*
 * Opens a socket, optionally binds it and makes it non-blocking, and reads back the port it got.
 * Once the descriptor exists, each failing step closes it before returning -1, so the caller ends
 * up with either an open descriptor or nothing. Binding to port 0 lets the kernel choose, and
 * socketLocalPort then tells which port that was.
 */
#include "socketbuilder.h"

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSocketBuilder, "Protocols.Sip.SocketBuilder", QtInfoMsg)

namespace {

int nativeFamily(int family)
{
    switch (family) {
    case SocketBuilder::FamilyIPv4:
        return AF_INET;
    case SocketBuilder::FamilyIPv6:
    case AF_INET6:
        return AF_INET6;
    default:
        return -1;
    }
}

} // namespace

int SocketBuilder::create(int family, int protocol, const Parameters &parameters)
{
    const int native = nativeFamily(family);
    if (native < 0)
        return -1;
    // Any protocol but ProtocolUdp gives a stream socket. SOCK_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    const bool datagram = protocol == ProtocolUdp;
    const int fd = ::socket(native, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // disableConnectionReset: an unconnected datagram socket on Linux does not
    // report ICMP port-unreachable to later receives; nothing to switch off.
    if (parameters.bind) {
        int bound = -1;
        if (native == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(parameters.port);
            bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(parameters.port);
            // Without an address the zeroed sin6_addr stays, which is the IPv6 wildcard; inet_pton
            // returns 0 for malformed text, so only 1 passes.
            if (parameters.address && inet_pton(AF_INET6, parameters.address, &a.sin6_addr) != 1) {
                ::close(fd);
                return -1;
            }
            bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        if (bound != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (parameters.nonBlocking) {
        // F_SETFL replaces the status flags, so the current ones are read first and kept.
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

uint16_t SocketBuilder::socketLocalPort(int socket)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    const int result = getsockname(socket, reinterpret_cast<sockaddr *>(&a), &length);
    if (result != 0) {
        qCDebug(lcSocketBuilder) << "SocketBuilder::socketLocalPort: Failed to get socket name, result ="
                                 << result << ", error =" << errno;
        return 0;
    }
    // The port is in network byte order: bytes 0x13 0xC4 become 5060. An unbound socket yields 0,
    // the same as a failure.
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    return 0;
}
