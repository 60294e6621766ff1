#pragma once
// A connected TCP pair on loopback for the socket-writing tests: the
// client, and the server's end of it.
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

struct ConnectedPair
{
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> accepted;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost)) {
            return false;
        }
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(10000) || !server.waitForNewConnection(10000)) {
            return false;
        }
        accepted.reset(server.nextPendingConnection());
        return accepted != nullptr;
    }
};
