/*
 * Turns readiness of a UDP socket into callbacks, one per datagram. The constructor duplicates the
 * descriptor, ties each message slot to its own stretch of one buffer and forwards the notifier's
 * signal as readyRead. The owner answers with read(), which refills the same slots batch after
 * batch and passes pointers into them to the callback. Closing the socket or destroying the reader
 * ends in stop(), and a descriptor of -1 marks the stopped state throughout.
 */
#include "VELKLinkDatagramReader.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QUdpSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

VELKLinkDatagramReader::VELKLinkDatagramReader(QUdpSocket *socket) : QObject(socket)
{
    const int descriptor = socket ? int(socket->socketDescriptor()) : -1;
    if (descriptor < 0) {
        m_errorString = QStringLiteral("the socket is not bound");
        return;
    }
    m_fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        m_errorString = qt_error_string(errno);
        return;
    }
    // Pages of the room that no datagram reaches are never touched, so a
    // socket of small datagrams keeps only a few of them.
    m_buffers.reset(new char[size_t(Batch) * MaxDatagram]);
    m_headers.reset(new mmsghdr[Batch]);
    m_vectors.reset(new iovec[Batch]);
    m_senders.reset(new sockaddr_storage[Batch]);
    for (int i = 0; i < Batch; ++i) {
        // Slot 3, for example, starts at byte 3 * 65536 = 196608 of the 1048576.
        m_vectors[i].iov_base = m_buffers.get() + size_t(i) * MaxDatagram;
        m_vectors[i].iov_len = MaxDatagram;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VELKLinkDatagramReader::readyRead);
    // The duplicate would keep the socket open (and reading) past its close.
    connect(socket, &QIODevice::aboutToClose, this, &VELKLinkDatagramReader::stop);
}

VELKLinkDatagramReader::~VELKLinkDatagramReader()
{
    stop();
}

void VELKLinkDatagramReader::stop()
{
    // Disabled before the close, so the event loop never watches a number the system may hand out
    // again. A second call, from the destructor after aboutToClose, finds -1 and closes nothing.
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool VELKLinkDatagramReader::read(const Take &take)
{
    const QPointer<VELKLinkDatagramReader> alive(this);
    for (int batches = 0; batches < MaxBatchesPerRead && m_fd >= 0; ++batches) {
        for (int i = 0; i < Batch; ++i) {
            msghdr &m = m_headers[i].msg_hdr;
            // Reset for every batch, because the system writes the actual name length and flags
            // back into the header.
            m = msghdr();
            m.msg_name = &m_senders[i];
            m.msg_namelen = sizeof(sockaddr_storage);
            m.msg_iov = &m_vectors[i];
            m.msg_iovlen = 1;
            m_headers[i].msg_len = 0;
        }
        int n;
        do {
            n = ::recvmmsg(m_fd, m_headers.get(), Batch, MSG_DONTWAIT, nullptr);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            m_errorString = qt_error_string(errno);
            return false;
        }
        for (int i = 0; i < n; ++i) {
            // The pointers hold only until the next batch overwrites the slots, so take must copy
            // what it keeps.
            take(
                {static_cast<const char *>(m_vectors[i].iov_base), int(m_headers[i].msg_len), &m_senders[i]});
            // take may have deleted this reader or closed the socket; alive is tested first
            // because m_fd is a member.
            if (!alive || m_fd < 0) {
                return true;
            }
        }
        // Fewer than asked for: the socket held no more when the call returned.
        if (n < Batch) {
            return true;
        }
    }
    return true;
}

QHostAddress VELKLinkDatagramReader::address(const sockaddr_storage &sender, quint16 *port)
{
    quint16 p = 0;
    if (sender.ss_family == AF_INET) {
        p = ntohs(reinterpret_cast<const sockaddr_in &>(sender).sin_port);
    } else if (sender.ss_family == AF_INET6) {
        p = ntohs(reinterpret_cast<const sockaddr_in6 &>(sender).sin6_port);
    }
    if (port) {
        *port = p;
    }
    return QHostAddress(reinterpret_cast<const sockaddr *>(&sender));
}
