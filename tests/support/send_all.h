#pragma once
// Writes all of a buffer to a connected socket, however the system splits
// it: false (errno set) when the socket cannot take it, a peer that has gone
// included (no SIGPIPE).
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace kestrow_test {

inline bool sendAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t sent = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        done += size_t(sent);
    }
    return true;
}

// Any container of bytes: QByteArray, std::vector<uint8_t>.
template <class Bytes>
bool sendAll(int fd, const Bytes &bytes)
{
    return sendAll(fd, bytes.data(), size_t(bytes.size()));
}

} // namespace kestrow_test
