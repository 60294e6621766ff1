#include "AcceptLoop.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace tcpio {

namespace {

// The client's own failure, not the listener's: Linux passes on the new
// socket's pending network error from accept (accept(2)), and the queue
// may hold more clients.
bool clientFailed(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

QAbstractSocket::SocketError kindOf(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    default:
        return QAbstractSocket::UnknownSocketError;
    }
}

} // namespace

AcceptLoop::AcceptLoop(QTcpServer &server, Take take)
    : QObject(&server), m_server(server), m_descriptor(server.socketDescriptor()), m_take(std::move(take))
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(RetryMs);
    if (!server.isListening() || m_descriptor < 0) {
        return;
    }
    server.pauseAccepting();
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AcceptLoop::acceptAll);
    connect(m_retry, &QTimer::timeout, m_notifier, [this] { m_notifier->setEnabled(!m_waitingForRoom); });
}

void AcceptLoop::roomMade()
{
    if (!std::exchange(m_waitingForRoom, false) || !m_notifier) {
        return;
    }
    // After a failure the retry timer switches it on.
    if (!m_retry->isActive()) {
        m_notifier->setEnabled(true);
    }
}

void AcceptLoop::setRetryInterval(int ms)
{
    m_retry->setInterval(ms);
}

void AcceptLoop::acceptAll()
{
    // A server closed under the loop would leave it watching a descriptor
    // that may be someone else's by now.
    if (!m_server.isListening() || m_server.socketDescriptor() != m_descriptor) {
        m_notifier->setEnabled(false);
        return;
    }
    // The notifier stays on: clients left in the queue wake the next pass.
    std::vector<int> spares;
    const auto releaseSpares = [&spares] {
        for (int fd : spares) {
            ::close(fd);
        }
        spares.clear();
    };
    for (int tries = 0; tries < MaxPerPass; ++tries) {
        if (m_room && !m_room()) {
            // Left in the queue, where the system holds them (and what they
            // send), if any waits.
            pollfd listener{int(m_descriptor), POLLIN, 0};
            if (::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN)) {
                m_waitingForRoom = true;
                m_notifier->setEnabled(false);
                emit noRoom();
            }
            return;
        }
        if (!holdSpares(spares)) {
            const int error = errno;
            releaseSpares();
            // Short only if a client waits for them.
            pollfd listener{int(m_descriptor), POLLIN, 0};
            if (::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN)) {
                fail(error);
            }
            return;
        }
        const int fd = ::accept4(int(m_descriptor), nullptr, nullptr, SOCK_CLOEXEC);
        const int error = errno;
        // Free again for the taker.
        releaseSpares();
        if (fd < 0) {
            if (error == EINTR || clientFailed(error)) {
                continue;
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                fail(error);
            }
            return;
        }
        if (m_admit && !m_admit()) {
            ::close(fd);
            continue;
        }
        auto *client = new QTcpSocket(&m_server);
        if (!client->setSocketDescriptor(fd)) {
            ::close(fd);
            delete client;
            continue;
        }
        if (std::exchange(m_failing, false)) {
            emit recovered();
        }
        // The taker may close the server, or delete this loop (and with it
        // the function it runs: a copy runs).
        const QPointer<AcceptLoop> alive(this);
        const Take take = m_take;
        take(client);
        if (!alive || !m_server.isListening()) {
            return;
        }
        // A taker that hands the client on through Qt's queue of pending
        // connections (addPendingConnection, then nextPendingConnection)
        // has switched Qt's own accepting back on: off again.
        m_server.pauseAccepting();
    }
}

bool AcceptLoop::holdSpares(std::vector<int> &held)
{
    while (int(held.size()) < m_spare) {
        const int fd = ::fcntl(int(m_descriptor), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        held.push_back(fd);
    }
    return true;
}

void AcceptLoop::fail(int error)
{
    m_notifier->setEnabled(false);
    m_retry->start();
    m_errorString = qt_error_string(error);
    if (!std::exchange(m_failing, true)) {
        emit failing(kindOf(error));
    }
}

} // namespace tcpio
