#pragma once
// The listen queue of a QTcpServer sized for the servers' use.
//
// Qt 5 listens with a fixed backlog of 50. Clients that connect while the
// queue is full have their handshake dropped by the system: 200 ground
// stations or players starting together, or a burst that comes while the
// server's thread is busy, leave some waiting seconds for a retry and some
// never served. Linux lets a listening socket's queue be set again; the
// system's maximum (SOMAXCONN, which the system cuts to its own setting
// net.core.somaxconn) keeps every such client.
//
//     if (server->listen(address, port) && !tcpio::widenListenBacklog(*server))
//         qWarning() << "listen queue left at Qt's 50";
#include <QtGlobal>

class QTcpServer;

namespace tcpio {

// For a server that listens: the listen queue becomes SOMAXCONN long.
// False (the queue as it was) when the server does not listen or the system
// refuses; errno says why.
bool widenListenBacklog(const QTcpServer &server);

} // namespace tcpio
