#pragma once
// Many clients connecting at once to a server whose thread is held busy: the
// handshakes the system completes are those its listen queue holds.
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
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

// Holds the thread of a server busy and starts connects to it meanwhile; at
// its end lets the thread go and closes the connects.
class Storm
{
public:
    Storm() = default;
    Storm(const Storm &) = delete;
    Storm &operator=(const Storm &) = delete;
    ~Storm()
    {
        release();
        for (int fd : m_fds) {
            ::close(fd);
        }
    }

    // False when the server's thread did not take the hold within ms.
    bool holdBusy(QObject *server, int ms)
    {
        QMetaObject::invokeMethod(server, [this] {
            m_busy.release();
            m_release.acquire();
            m_done.release();
        });
        m_held = m_busy.tryAcquire(1, ms);
        return m_held;
    }

    // Starts n connects to 127.0.0.1:port; false when one could not be
    // started (errno says why).
    bool connect(quint16 port, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int fd = startConnect(port);
            if (fd < 0) {
                return false;
            }
            m_fds.push_back(fd);
        }
        return true;
    }

    int completed() const { return completedConnects(m_fds); }
    const std::vector<int> &fds() const { return m_fds; }

    // Lets the server's thread go on, and waits until it has.
    void release()
    {
        if (m_held) {
            m_held = false;
            m_release.release();
            m_done.acquire();
        }
    }

private:
    QSemaphore m_busy, m_release, m_done;
    bool m_held = false;
    std::vector<int> m_fds;
};

} // namespace listenqueue
