#pragma once
// A relay's local TCP server as a link: while connected it owns a TCPServer
// (on a pool thread) listening on the configured address and port; every
// client receives what the relay writes, and what clients send comes back
// as byteReceived. Each client gets a TCPConnectionInformation for the
// connection table. The link lives in the GUI thread.
//
//   _connect()      -> a new TCPServer; connected() once it listens,
//                      errorOccurred() and disconnected() if it cannot (a
//                      port in use)
//   _writeBytes(b)  -> broadcast to every client (dropped while no server;
//                      the framers' "update_format" marker is never sent);
//                      what is written in one pass of the GUI thread's
//                      event loop (a burst of device messages) reaches the
//                      server together, waking its thread once
//                      (tcpio::PassBatcher)
//   directWriter()  -> the same from any thread, straight into the running
//                      server (a device stream sequenced in the cloud
//                      library's thread, the link's stream thread, is
//                      written to the clients from there and wakes no other
//                      thread on its way: see StreamFanOut)
//   _disconnect()   -> the server closes its clients; disconnected()
//   setDirectReceiver(r, gone) -> what clients send reaches r in the
//                      server's thread as it arrives, besides byteReceived
//                      here; while gone() says why it cannot reach its
//                      destination, the server hands nothing on (see
//                      TCPServerConfiguration::setNoWayOn)
//
// The clients come and go in the table (connectionInformations()) as the
// server reports them (one that left goes as soon as it has, while what it
// sent may still be read and go on); connectionsChanged, which the interface rebuilds its
// view on, comes at most once per connectionsChangedInterval(): at once
// after a quiet spell, then once at the end of the interval for whatever
// came within it. A burst of connections costs the GUI thread a few
// rebuilds a second, not one per client.
//
// Subclasses: the MAVLink TCP server (roles and permission chain) and the
// video TCP link (MPEG-TS), through createConnectionInformation() and
// setupServer().
#include "LinkInterface.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QVariantList>

class TCPConn;
class TCPConnectionInformation;
class TCPServer;
class TCPServerConfiguration;
class TcpLinkConfiguration;
class QTimer;
namespace tcpio {
class PassBatcher;
}

class TCPLink : public LinkInterface
{
    Q_OBJECT
    Q_PROPERTY(QVariantList connections READ connections NOTIFY connectionsChanged)
public:
    // Shortest time between two connectionsChanged (ms).
    static constexpr int DefaultConnectionsChangedInterval = 250;

    explicit TCPLink(SharedLinkConfigurationPointer configuration);
    // Closes the server when one is left.
    ~TCPLink() override;

    // The clients' information objects, in the map's order.
    QVariantList connections() const;
    // In the order the clients came, as the connection window lists them.
    QList<TCPConnectionInformation *> connectionInformations() const;
    TCPConnectionInformation *informationOf(TCPConn *connection) const
    {
        return m_connections.value(connection);
    }
    // The running server; null while none runs.
    TCPServer *server() const { return m_server; }

    std::shared_ptr<LinkWriter> directWriter() override;
    bool setDirectReceiver(DirectReceiver receiver, ReceiverGone gone = {}) override;
    // Tests shorten it.
    void setConnectionsChangedInterval(int ms) { m_connectionsChangedInterval = ms; }
    int connectionsChangedInterval() const { return m_connectionsChangedInterval; }
    void reservedHook() override;
    void reconnect() override;
    bool isConnected() const override;

signals:
    void connectionsChanged(QVariantList connections);
    void connectionAdded(TCPConn *s);
    void connectionRemoved(TCPConn *s);

public slots:
    void _connect() override;
    void _disconnect() override;
    void _writeBytes(QByteArray data) override;

    void onServerClosed();
    void onServerStart();
    void onServerStartError(QAbstractSocket::SocketError err, QString errmsg);
    void onConnectionAdded(TCPConn *s, QString remoteAddr, quint16 remotePort);
    void onConnectionRemoved(TCPConn *s);
    void onMessageReceived(TCPConn *s, QVariant message);
    void onRequestCloseConnection();
    void onconnectionBytesWritten(TCPConn *s, qint64 written);

protected:
    // The information object of a new client: a child of the link with host
    // address, port and creation time set.
    virtual TCPConnectionInformation *createConnectionInformation(TCPConn *connection, QString address,
                                                                  quint16 port);
    // After the server is made, before it starts; nothing here.
    virtual void setupServer(TCPServer *server, TCPServerConfiguration *configuration);

    TcpLinkConfiguration *tcpConfiguration() const { return m_tcpConfiguration; }
    // The client whose information object is `information`; null when none.
    TCPConn *connectionOf(QObject *information) const;

private:
    QString listenText() const;
    // Drops the entries of the clients of a server that has closed: their
    // own removal reports go with the server.
    void forgetClientsOf(TCPServer *server);
    void sendWrites();
    // m_server and the direct writer's view of it, together.
    void setServer(TCPServer *server);
    // connectionsChanged now, or at the end of the running interval.
    void reportConnections();
    void onConnectionsInterval();
    class ServerWriter;
    class ServerReader;

    TcpLinkConfiguration *m_tcpConfiguration = nullptr;
    TCPServer *m_server = nullptr;
    std::shared_ptr<ServerWriter> m_writer;
    // Shared with the functor each server calls in its own thread.
    const std::shared_ptr<ServerReader> m_reader;
    int m_connectionsChangedInterval = DefaultConnectionsChangedInterval;
    // Runs for an interval after each connectionsChanged.
    QTimer *m_connectionsTimer = nullptr;
    bool m_connectionsPending = false; // a change came within the interval
    // Written since the last sendWrites(), which runs at the end of the
    // event loop's pass.
    QVector<QByteArray> m_writes;
    tcpio::PassBatcher *m_pass = nullptr;
    // Servers asked to close whose closed() has not come yet. The link
    // deletes every server it made: on closed(), on a failed start, or in
    // its destructor.
    QSet<TCPServer *> m_closing;
    QMap<TCPConn *, TCPConnectionInformation *> m_connections;
    // The clients in the order they came (the map's order is their
    // addresses').
    QVector<TCPConn *> m_arrivals;
    QHash<TCPConn *, TCPServer *> m_serverOf;
};
