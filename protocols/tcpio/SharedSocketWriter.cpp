/*
 * Writes pieces of bytes to a socket through a duplicate of its descriptor, without blocking and
 * under one mutex. write() sends at once while the backlog is empty; what the system does not take
 * waits there, and later pieces queue behind it so that the order holds. The owner, told by the
 * backlog hook, calls flush() until it returns true. The hooks run with the mutex held, so they
 * must be short. A failed send sticks: later writes are refused.
 */
#include "SharedSocketWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QVector>

#include <algorithm>

namespace tcpio {

namespace {
// Pieces handed to the system per call (Linux takes up to 1024).
constexpr int MaxPiecesPerSend = 64;
} // namespace

SharedSocketWriter::SharedSocketWriter(qintptr descriptor, qint64 maxPending) : m_maxPending(maxPending)
{
    if (descriptor >= 0) {
        m_fd = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    }
    // Status flags belong to the open socket, not the descriptor: O_NONBLOCK applies to the
    // original one as well.
    if (m_fd >= 0) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    } else {
        m_failed = true;
        m_error = errno;
    }
}

SharedSocketWriter::~SharedSocketWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void SharedSocketWriter::setHooks(Hooks hooks)
{
    QMutexLocker lock(&m_mutex);
    m_hooks = std::move(hooks);
}

// True does not mean sent: it is also returned when pieces were dropped or when this call's own
// send failed.
bool SharedSocketWriter::write(const QByteArray *pieces, int count)
{
    QMutexLocker lock(&m_mutex);
    if (!m_writing || m_failed || m_fd < 0) {
        return false;
    }
    if (m_backlog.isEmpty()) {
        endDrops();
        send(pieces, count, true);
        return true;
    }
    // Behind what waits; each piece whole or not at all.
    for (int i = 0; i < count; ++i) {
        const qint64 n = pieces[i].size();
        // With a limit of 100 and 90 waiting, a piece of 20 is dropped but a following one of 10
        // still fits, so one call can open and end a run of drops.
        if (m_pending + n > m_maxPending) {
            if (m_droppedInRun == 0 && m_hooks.dropping) {
                m_hooks.dropping(m_pending);
            }
            m_droppedInRun += n;
            m_droppedTotal.fetch_add(n);
            continue;
        }
        endDrops();
        m_backlog.append(pieces[i]);
        m_pending += n;
    }
    return true;
}

void SharedSocketWriter::endDrops()
{
    if (m_droppedInRun) {
        if (m_hooks.resumed) {
            m_hooks.resumed(m_droppedInRun);
        }
        m_droppedInRun = 0;
    }
}

// Needs the mutex held and the backlog empty: the rest is appended as its new content and
// m_sentOfFirst is overwritten.
void SharedSocketWriter::send(const QByteArray *pieces, int count, bool announce)
{
    int next = 0;
    qint64 into = 0;
    qint64 sent = 0;
    while (next < count) {
        iovec parts[MaxPiecesPerSend];
        int n = 0;
        qint64 offered = 0;
        for (int i = next; i < count && n < MaxPiecesPerSend; ++i) {
            const qint64 skip = i == next ? into : 0;
            if (pieces[i].size() <= skip) {
                continue;
            }
            parts[n].iov_base = const_cast<char *>(pieces[i].constData() + skip);
            parts[n].iov_len = size_t(pieces[i].size() - skip);
            offered += qint64(parts[n].iov_len);
            ++n;
        }
        if (n == 0) {
            break;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(n);
        const ssize_t taken = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (taken < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // The peer is gone (reset, broken pipe): the reading side
                // sees it too and closes the connection.
                m_failed = true;
                m_error = errno;
                break;
            }
        }
        qint64 left = taken > 0 ? qint64(taken) : 0;
        sent += left;
        // Of pieces of 10 and 20 bytes with 15 taken, next becomes 1 and into 5; the second piece
        // is then queued whole, with m_sentOfFirst 5 and m_pending 15.
        while (next < count && left >= pieces[next].size() - into) {
            left -= pieces[next].size() - into;
            into = 0;
            ++next;
        }
        into += left;
        if (taken < offered) {
            break;
        }
    }
    if (sent && m_hooks.sent) {
        m_hooks.sent(sent);
    }
    if (m_failed || next == count) {
        return;
    }
    for (int i = next; i < count; ++i) {
        m_backlog.append(pieces[i]);
        m_pending += pieces[i].size();
    }
    m_sentOfFirst = into;
    m_pending -= into;
    if (announce && m_hooks.backlog) {
        m_hooks.backlog();
    }
}

bool SharedSocketWriter::flush()
{
    QMutexLocker lock(&m_mutex);
    if (m_fd < 0 || m_failed || m_backlog.isEmpty()) {
        return true;
    }
    QVector<QByteArray> waiting(m_backlog.begin(), m_backlog.end());
    waiting.first() = waiting.first().mid(int(m_sentOfFirst));
    m_backlog.clear();
    m_sentOfFirst = 0;
    m_pending = 0;
    // What waits now is what waited before: the owner watches already.
    send(waiting.constData(), waiting.size(), false);
    // True after a failure too: nothing is left to wait for.
    return m_backlog.isEmpty() || m_failed;
}

qint64 SharedSocketWriter::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending;
}

// flush() does not look at m_writing, so what already waits can still go out.
void SharedSocketWriter::stopWriting()
{
    QMutexLocker lock(&m_mutex);
    m_writing = false;
}

// Nothing can be sent after SHUT_WR, so a backlog has to be flushed before this.
void SharedSocketWriter::shutdownSending()
{
    QMutexLocker lock(&m_mutex);
    m_writing = false;
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_WR);
    }
}

// shutdown() ends the connection for the original descriptor too; closing only the duplicate would
// leave it open.
void SharedSocketWriter::close()
{
    QMutexLocker lock(&m_mutex);
    m_writing = false;
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
    }
    m_backlog.clear();
    m_pending = 0;
}

qintptr SharedSocketWriter::descriptor() const
{
    QMutexLocker lock(&m_mutex);
    return m_fd;
}

int SharedSocketWriter::error() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

bool SharedSocketWriter::failed() const
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}

} // namespace tcpio
