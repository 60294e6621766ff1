#pragma once
// The port a relay's TCP server listens on. The server lives on an I/O
// thread, so it is asked there.
#include "TCPServer.h"

#include <QMetaObject>

namespace relaytest {

inline quint16 listeningPort(TCPServer *server)
{
    quint16 port = 0;
    QMetaObject::invokeMethod(
        server, [server] { return server->serverPort(); }, Qt::BlockingQueuedConnection, &port);
    return port;
}

} // namespace relaytest
