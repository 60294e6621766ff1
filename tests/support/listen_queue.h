#pragma once
// Many clients connecting at once to a server whose thread is held busy: the
// handshakes the system completes are those its listen queue holds.
#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
//
// The hold is a call posted to the server's thread. A hold that the thread
// has not taken when holdBusy() gives up, or when release() comes, is
// cancelled: the thread runs the call later and goes straight on, instead of
// waiting for a release that nobody will send. The call shares its state
// with the Storm, so it may also run after the Storm is gone.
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

    // False when the server's thread did not take the hold within ms (the
    // hold is then cancelled).
    bool holdBusy(QObject *server, int ms)
    {
        release();
        auto hold = std::make_shared<Hold>();
        m_hold = hold;
        QMetaObject::invokeMethod(server, [hold] {
            std::unique_lock<std::mutex> lock(hold->mutex);
            if (hold->state == Hold::Cancelled) {
                return;
            }
            hold->state = Hold::Held;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->state == Hold::Released; });
            hold->state = Hold::Done;
            hold->changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(hold->mutex);
        if (hold->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return hold->state == Hold::Held; })) {
            return true;
        }
        hold->state = Hold::Cancelled;
        return false;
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

    // Lets the server's thread go on, and waits until it has; a hold not yet
    // taken is cancelled.
    void release()
    {
        const std::shared_ptr<Hold> hold = std::move(m_hold);
        if (!hold) {
            return;
        }
        std::unique_lock<std::mutex> lock(hold->mutex);
        if (hold->state == Hold::Posted) {
            hold->state = Hold::Cancelled;
        } else if (hold->state == Hold::Held) {
            hold->state = Hold::Released;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->state == Hold::Done; });
        }
    }

private:
    struct Hold
    {
        enum State
        {
            Posted,    // the call waits in the server thread's queue
            Held,      // the thread runs it and waits for the release
            Released,  // the release was given
            Done,      // the thread has gone on
            Cancelled, // given up before the thread took it: it runs through
        };
        std::mutex mutex;
        std::condition_variable changed;
        State state = Posted;
    };

    std::shared_ptr<Hold> m_hold;
    std::vector<int> m_fds;
};

} // namespace listenqueue
