/*
 * Calls listen() again on a descriptor that already listens, which resizes its queue in place.
 */
#include "ListenBacklog.h"

#include <QTcpServer>

#include <sys/socket.h>

namespace tcpio {

bool widenListenBacklog(const QTcpServer &server)
{
    const qintptr fd = server.socketDescriptor();
    return server.isListening() && fd >= 0 && ::listen(int(fd), SOMAXCONN) == 0;
}

} // namespace tcpio
