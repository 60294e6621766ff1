#pragma once
// Datagrams the system dropped at this process's own UDP sockets (their
// receive buffers full), summed over them: the "drops" column of
// /proc/net/udp and /proc/net/udp6 for the sockets among this process's
// descriptors. -1 where the system does not say.
#include "process_sockets.h"

namespace kestrow_test {

inline qint64 ownUdpDrops()
{
    qint64 drops = 0;
    const bool said = forEachUdpSocket(
        socketInodes(), [&](const QList<QByteArray> &cols) { drops += cols[12].toLongLong(); });
    return said ? drops : -1;
}

} // namespace kestrow_test
