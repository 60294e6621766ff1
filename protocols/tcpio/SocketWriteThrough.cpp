/*
 * Sends bytes straight to the system with a non-blocking call while the QTcpSocket is connected
 * and has nothing buffered, then leaves the remainder to the socket. The check on the buffer keeps
 * the order: bytes sent past a non-empty one would overtake it. A failed call counts as zero bytes
 * taken, so everything still unsent goes through QTcpSocket::write().
 */
#include "SocketWriteThrough.h"

#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>

namespace tcpio {

namespace {
// Pieces handed to the system per call (Linux takes up to 1024).
constexpr int MaxPiecesPerSend = 256;

bool canSendNow(QTcpSocket *socket)
{
    return socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState;
}
} // namespace

qint64 writeThrough(QTcpSocket *socket, const char *data, qint64 size)
{
    if (!socket || size <= 0) {
        return 0;
    }
    qint64 sent = 0;
    if (canSendNow(socket)) {
        const ssize_t n = ::send(int(socket->socketDescriptor()), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = n > 0 ? qint64(n) : 0;
    }
    if (sent < size) {
        socket->write(data + sent, size - sent);
    }
    return sent;
}

qint64 writeThrough(QTcpSocket *socket, const QByteArray *pieces, int count)
{
    if (!socket || count <= 0) {
        return 0;
    }
    if (count == 1) {
        return writeThrough(socket, pieces[0].constData(), pieces[0].size());
    }
    qint64 sent = 0;
    int next = 0;   // first piece not wholly taken
    qint64 into = 0; // bytes of it taken
    if (canSendNow(socket)) {
        iovec parts[MaxPiecesPerSend];
        while (next < count) {
            const int n = std::min(count - next, MaxPiecesPerSend);
            qint64 offered = 0;
            for (int i = 0; i < n; ++i) {
                parts[i].iov_base = const_cast<char *>(pieces[next + i].constData());
                parts[i].iov_len = size_t(pieces[next + i].size());
                offered += pieces[next + i].size();
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(n);
            const ssize_t taken = ::sendmsg(int(socket->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            qint64 left = taken > 0 ? qint64(taken) : 0;
            sent += left;
            // With pieces of 100, 50 and 200 bytes and 120 taken, the first piece is passed, left
            // drops to 20, and the second stays next with into = 20. Empty pieces are passed even
            // when left is 0.
            while (next < count && left >= pieces[next].size()) {
                left -= pieces[next].size();
                ++next;
            }
            into = left;
            // A short count means there is no more room now, and -1 ends the loop here too.
            if (taken < offered) {
                break;
            }
        }
    }
    // Only the first unfinished piece can be partly sent, so into returns to 0 for those after it.
    for (; next < count; ++next, into = 0) {
        if (pieces[next].size() > into) {
            socket->write(pieces[next].constData() + into, pieces[next].size() - into);
        }
    }
    return sent;
}

} // namespace tcpio
