#pragma once
// Many clients connecting at once to a server whose thread is held busy: the
// handshakes the system completes are those its listen queue holds.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace listenqueue {

// Starts a connect to 127.0.0.1:port without waiting; -1 when the socket
// cannot be made or the connect fails at once (errno says why).
inline int startConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// How many of the connects have completed their handshake.
inline int completedConnects(const std::vector<int> &fds)
{
    std::vector<pollfd> polls;
    for (int fd : fds) {
        polls.push_back({fd, POLLOUT, 0});
    }
    ::poll(polls.data(), polls.size(), 0);
    int n = 0;
    for (const pollfd &p : polls) {
        int error = 0;
        socklen_t size = sizeof error;
        n += (p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
             error == 0;
    }
    return n;
}

} // namespace listenqueue
