#include "NetworkInterfaceWatcher.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {
Q_LOGGING_CATEGORY(lcInterfaces, "App.NetworkInterfaces")
}

NetworkInterfaceWatcher::NetworkInterfaceWatcher(QObject *parent) : QObject(parent) {}

NetworkInterfaceWatcher::~NetworkInterfaceWatcher()
{
#ifdef Q_OS_LINUX
    delete m_notifier;
    if (m_socket >= 0) {
        ::close(m_socket);
    }
#endif
}

bool NetworkInterfaceWatcher::start()
{
    if (m_socket >= 0) {
        return true;
    }
#ifdef Q_OS_LINUX
    // Tried again and again while it fails: said once.
    const auto failed = [this](const char *step) {
        if (!m_failureReported) {
            m_failureReported = true;
            qCWarning(lcInterfaces).noquote().nospace()
                << "Cannot watch the network interfaces (" << step << "): " << std::strerror(errno);
        }
        return false;
    };
    const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (s < 0) {
        return failed("socket");
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
        failed("bind");
        ::close(s);
        return false;
    }
    if (m_failureReported) {
        m_failureReported = false;
        qCInfo(lcInterfaces) << "Watching the network interfaces again";
    }
    m_socket = s;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetworkInterfaceWatcher::onReadable);
    return true;
#else
    return false;
#endif
}

void NetworkInterfaceWatcher::onReadable()
{
#ifdef Q_OS_LINUX
    // The messages only say that something changed; the list is read anew
    // whatever they hold. Only the kernel's count (another process may not
    // send to the group without privileges, but it costs nothing to look).
    bool fromKernel = false;
    char buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t length = sizeof(sender);
        const ssize_t n =
            ::recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&sender), &length);
        if (n < 0) {
            // ENOBUFS: the kernel had more to say than the socket held;
            // something changed all the same.
            fromKernel = fromKernel || errno == ENOBUFS;
            if (errno == EINTR || errno == ENOBUFS) {
                continue;
            }
            break;
        }
        fromKernel = fromKernel || sender.nl_pid == 0;
    }
    if (fromKernel) {
        emit changed();
    }
#endif
}
