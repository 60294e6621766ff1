#pragma once
// The one UDP socket of every UDP relay, in one thread of the I/O pool.
//
// The socket is not bound until the first datagram goes out: then the
// system binds it to an ephemeral port on every address, and only from then
// on can peers' datagrams arrive (a peer learns the port from what it
// receives). Every UDP link of the process sends from that port.
//
// Threads: the client, its socket and every UdpLink live in the client's
// pool thread; all socket work happens there.
#include <QHostAddress>
#include <QObject>

class QUdpSocket;

class UdpClient : public QObject
{
    Q_OBJECT
public:
    // The process-wide client, made on the first call (any thread) and
    // placed on a thread of the I/O pool; never deleted.
    static UdpClient *instance();

    // The local port, 0 while the socket is unbound. Any thread.
    quint16 localPort() const { return m_localPort.load(); }

    // The client's thread: sends one datagram at once. A datagram that
    // cannot be sent is lost (logged once per run of failures).
    void sendDatagram(const QHostAddress &address, quint16 port, const QByteArray &data);

    // Asked of the socket once it is bound (the system may double it and
    // caps it at net.core.wmem_max).
    static constexpr int SendBufferSize = 1048576;

signals:
    // A datagram arrived. Emitted only while something is connected to it
    // (the links use datagramReceived).
    void byteReceived(QString host, quint16 port, QByteArray data);
    // A request to send (connected to writeBytes).
    void byteSent(QString host, quint16 port, QByteArray data);
    // A datagram arrived: the sender as an address, for the links in the
    // client's thread.
    void datagramReceived(const QHostAddress &address, quint16 port, const QByteArray &data);

public slots:
    void readBytes();
    void writeBytes(QString host, quint16 port, QByteArray data);

private:
    UdpClient();

    QUdpSocket *m_socket = nullptr;
    std::atomic<quint16> m_localPort{0};
    bool m_sendFailing = false;
};
