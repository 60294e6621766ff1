#pragma once
// The datagrams of a bound QUdpSocket, read in batches: one system call
// (recvmmsg) takes up to Batch datagrams, where QUdpSocket asks the system
// three times for each (whether one is pending, its size, then the
// datagram). A read takes at most MaxBatchesPerRead batches: whoever floods
// the socket cannot keep its thread from its other work (timers, queued
// calls); the rest waits for the next pass of the thread's event loop.
//
// The reader watches a descriptor of its own for the socket (a duplicate:
// a second notifier on the socket's own descriptor would share its entry
// in Qt's event dispatcher). Qt's own read notifier of the socket goes quiet
// by itself once its readyRead is left unread (at the second datagram), so
// connect nothing to readyRead. The reader stops when the socket closes.
//
//   auto *reader = new VELKLinkDatagramReader(socket); // after bind()
//   QObject::connect(reader, &VELKLinkDatagramReader::readyRead, this, [=] {
//       reader->read([](const VELKLinkDatagramReader::Datagram &d) { ... });
//   });
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <netinet/in.h>

class QSocketNotifier;
class QUdpSocket;
struct iovec;
struct mmsghdr;

class VELKLinkDatagramReader : public QObject
{
    Q_OBJECT
public:
    // Datagrams taken by one system call.
    static constexpr int Batch = 16;
    // Batches taken by one read(), at most.
    static constexpr int MaxBatchesPerRead = 4;
    // Room for one datagram: the largest UDP payload (65507 bytes over IPv4,
    // 65527 over IPv6) fits, so no datagram is ever cut.
    static constexpr int MaxDatagram = 65536;

    struct Datagram
    {
        const char *data;
        int size;
        // The sender as the system gave it (IPv4 senders of a dual-stack
        // socket as IPv4-mapped IPv6 addresses).
        const sockaddr_storage *sender;
    };
    using Take = std::function<void(const Datagram &)>;

    // For a bound socket, in its thread; becomes a child of the socket.
    explicit VELKLinkDatagramReader(QUdpSocket *socket);
    ~VELKLinkDatagramReader() override;

    // Hands the datagrams the socket holds now to take, oldest first, at
    // most MaxBatchesPerRead * Batch of them (readyRead comes again for the
    // rest); stops when the socket closes meanwhile (what it had read is
    // dropped with it, as the socket's own buffer is). False when a read
    // failed (errorString() says why).
    bool read(const Take &take);
    // Whether the reader reads: it has its descriptor and the socket is open.
    bool isActive() const { return m_fd >= 0; }
    QString errorString() const { return m_errorString; }

    // The sender's address and port as Qt sees them.
    static QHostAddress address(const sockaddr_storage &sender, quint16 *port);

signals:
    // Datagrams are waiting: call read().
    void readyRead();

private:
    void stop();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<char[]> m_buffers;
    std::unique_ptr<mmsghdr[]> m_headers;
    std::unique_ptr<iovec[]> m_vectors;
    std::unique_ptr<sockaddr_storage[]> m_senders;
    QString m_errorString;
};
