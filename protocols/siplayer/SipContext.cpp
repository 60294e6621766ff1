// The context's own operations: the socket it adopts, its addresses, and
// the event queue the caller drains. The rest of the context's operations
// stand with the part of the engine they drive.
#include "SipEngine.h"

#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace siplayer {

// A failed eventfd is not reported here; adoptSocket checks both descriptors and refuses with
// ErrorNoMemory. No thread runs until a socket is adopted.
Context::Context(const Timings &timings) : d(std::make_unique<Engine>(timings))
{
    initParser();
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Context::~Context()
{
    // The flag is set before the wake so that the woken loop finds it, and the join comes before
    // the closes so that no descriptor goes away under the thread. Without an adopted socket there
    // is no thread to join.
    d->stopping = true;
    if (d->thread.joinable()) {
        d->wake();
        d->thread.join();
    }
    if (d->fd >= 0)
        ::close(d->fd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
    if (d->eventFd >= 0)
        ::close(d->eventFd);
}

// The mutex is recursive, so a thread holding it may go on calling the context's methods. Each
// lock needs its own unlock on the same thread.
void Context::lock()
{
    d->mutex.lock();
}

void Context::unlock()
{
    d->mutex.unlock();
}

// Takes one UDP socket for the life of the context. On success the destructor closes it; on an
// error return it stays the caller's. The port is used as passed, not compared with the one the
// socket is bound to.
int Context::adoptSocket(int transportProtocol, int fd, int localPort)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    if (transportProtocol != IPPROTO_UDP)
        return ErrorUnsupported;
    if (fd < 0 || localPort <= 0 || localPort > 65535)
        return ErrorBadParameter;
    if (d->fd >= 0)
        return ErrorWrongState;
    if (d->wakeFd < 0 || d->eventFd < 0)
        return ErrorNoMemory;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return ErrorBadParameter;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return ErrorBadParameter;
    d->family = local.ss_family;
    d->fd = fd;
    d->localPort = localPort;
    // An address set or guessed beforehand is kept; otherwise the one the socket is bound to is
    // used.
    if (d->localAddress.empty()) {
        Address a;
        memcpy(&a.storage, &local, length);
        a.length = length;
        d->localAddress = a.host();
    }
    // Started last, when the fields above are filled in.
    d->thread = std::thread([this] { d->run(); });
    return 0;
}

void Context::setUserAgent(const std::string &userAgent)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->userAgent = userAgent;
}

void Context::setLocalAddress(const std::string &address)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->localAddress = address;
}

std::string Context::localAddress() const
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    return d->localAddress;
}

int Context::guessLocalAddress(int family, const std::string &host, std::string *address)
{
    if (family != AF_INET && family != AF_INET6)
        return ErrorBadParameter;
    Address toward;
    // The port only completes the address for connect. Lookup and probing run before the lock is
    // taken, so a slow name server does not hold up the engine.
    if (!resolveAddress(host, 5060, family, &toward))
        return ErrorNotFound;
    // A connected datagram socket sends nothing; the system picks the route
    // and with it the local address.
    const int s = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return ErrorTransport;
    Address local;
    local.length = sizeof local.storage;
    const bool ok = ::connect(s, toward.sa(), toward.length) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr *>(&local.storage), &local.length) == 0;
    ::close(s);
    if (!ok)
        return ErrorTransport;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    // Replaces an address set earlier; the out parameter is optional.
    d->localAddress = local.host();
    if (address)
        *address = d->localAddress;
    return 0;
}

int Context::acceptRequestsOnlyFrom(const std::string &host, int port)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    Address a;
    // With a socket adopted the host must resolve in its family, before that in either. The name
    // is resolved once, here, and a failure leaves the previous restriction in place.
    if (!resolveAddress(host, port, d->fd >= 0 ? d->family : AF_UNSPEC, &a))
        return ErrorNotFound;
    d->platform = a;
    d->restricted = true;
    return 0;
}

void Context::acceptRequestsFor(const std::vector<std::string> &users)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->users = users;
}

std::string Context::warningValue(int code, const std::string &text) const
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    return d->warningValue(code, text);
}

// Read without the lock, as the descriptor is set in the constructor and stays until the
// destructor. It remains the context's, so the caller must not close it.
int Context::eventDescriptor() const
{
    return d->eventFd;
}

std::unique_ptr<Event> Context::takeEvent()
{
    // The queue has its own mutex, so draining events does not wait for work done under the
    // engine's lock. popLocked expects it to be held.
    std::lock_guard<std::mutex> g(d->queueMutex);
    return d->popLocked();
}

std::unique_ptr<Event> Context::waitEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(d->queueMutex);
    // The predicate covers spurious wakeups and events queued before the call; after a timeout
    // popLocked runs on an empty queue.
    d->queueCond.wait_for(g, timeout, [this] { return !d->queue.empty(); });
    return d->popLocked();
}

// Feeds in a datagram as if it had come from host and port, processed on the calling thread. Null
// data or an unresolvable host drops it silently.
void Context::handleDatagram(const char *data, size_t size, const std::string &host, int port)
{
    Address source;
    if (!data || !resolveAddress(host, port, AF_UNSPEC, &source))
        return;
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->handleDatagram(data, size, source);
}

void Context::setSendObserver(std::function<void(const std::string &datagram)> observer)
{
    std::lock_guard<std::recursive_mutex> g(d->mutex);
    d->sendObserver = std::move(observer);
}

} // namespace siplayer
