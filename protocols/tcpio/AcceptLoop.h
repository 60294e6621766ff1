#pragma once
// The clients of a listening QTcpServer accepted by a loop of our own, in
// place of Qt's.
//
// Qt 5's loop judges a failed accept by the first error its listening
// socket ever had, which sticks. Most servers empty their listen queue in
// their first second (EAGAIN, a temporary error): from then on a process out
// of descriptors (EMFILE) spins the server's thread on accept without a word
// until some are free. Had the first failure been a real one, every later
// emptied queue reads as that failure: the server stops accepting (for good
// unless resumed) and reports it, once for every client that comes.
//
// This loop accepts on the server's descriptor and reads errno itself. A
// client that failed while it waited in the queue (ECONNABORTED and the
// network errors Linux passes on from the new socket) is passed over. After
// any other failure (descriptors or memory short) the loop waits RetryMs
// and tries again: at once it would fail again and again while the clients
// that hold the descriptors leave. A run of failures is reported once, and
// its end once.
//
// One wake-up of the server's thread takes at most MaxPerPass clients; the
// rest wait in the queue for the thread's next pass, after what else it has
// to do (its clients' traffic, its timers). A crowd of clients connecting
// at once then costs the thread many short turns instead of one long one.
//
//     if (server->listen(address, port)) {
//         m_accepting = new tcpio::AcceptLoop(*server, [this](QTcpSocket *client) { take(client); });
//         connect(m_accepting, &tcpio::AcceptLoop::failing, this, [this](QAbstractSocket::SocketError) {
//             qCWarning(lc) << "cannot accept a client (" << m_accepting->errorString() << "), trying again";
//         });
//     }
//     ...
//     delete m_accepting; // before the server closes: the loop watches its descriptor
//     server->close();
#include <QAbstractSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tcpio {

class AcceptLoop : public QObject
{
    Q_OBJECT
public:
    // Between tries while accepts fail (ms).
    static constexpr int RetryMs = 250;
    // Clients taken per wake-up of the server's thread.
    static constexpr int MaxPerPass = 16;

    // Each accepted client, a socket that is a child of the server (as
    // QTcpServer::nextPendingConnection() hands it).
    using Take = std::function<void(QTcpSocket *client)>;

    // For a server that listens, made in its thread; a child of the server.
    // Qt's own accepting is paused for good, also when the taker passes
    // clients through the server's pending connections (taking one there
    // would switch it on). To be deleted before the server closes
    // (QTcpServer::close() does not tell it).
    AcceptLoop(QTcpServer &server, Take take);

    // Tests shorten the wait between tries.
    void setRetryInterval(int ms);
    // Asked before each client is made a socket: false closes it at once (a
    // server that serves as many as it will), which costs the thread a
    // system call and nothing more. None (the default): every client.
    void setAdmission(std::function<bool()> admit) { m_admit = std::move(admit); }
    // Asked before each client is taken: false leaves it and those behind
    // it in the listen queue, and nothing more is taken until roomMade()
    // (a server whose every place is held by a client it will not close:
    // a newcomer waits there, connected as far as it can tell, and is
    // served as soon as a place is free). None (the default): every client.
    void setRoom(std::function<bool()> room) { m_room = std::move(room); }
    // There may be room again: the clients that wait are looked at.
    void roomMade();
    // Whether clients were left in the queue for want of room.
    bool waitingForRoom() const { return m_waitingForRoom; }
    // Descriptors the taker needs for each client beyond its socket (a
    // duplicate another thread writes through, say). A client is taken
    // only while that many are free as well; else it stays in the queue
    // and the loop tries again as after a failed accept. Taken when they
    // could not be had, the client would be closed at once and lost.
    void setSpareDescriptors(int n) { m_spare = n; }
    // Why the last accept failed; empty before any failure.
    QString errorString() const { return m_errorString; }

signals:
    // The first failed accept since a client was last taken: what kind of
    // failure (SocketResourceError: descriptors or memory short), and
    // errorString() says which.
    void failing(QAbstractSocket::SocketError error);
    // A client was taken after accepts had failed.
    void recovered();
    // Clients were left in the queue: the room function said no.
    void noRoom();

private:
    void acceptAll();
    void fail(int error);
    bool holdSpares(std::vector<int> &held);

    QTcpServer &m_server;
    const qintptr m_descriptor;
    Take m_take;
    std::function<bool()> m_admit;
    std::function<bool()> m_room;
    bool m_waitingForRoom = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_retry = nullptr;
    QString m_errorString;
    int m_spare = 0;
    bool m_failing = false;
};

} // namespace tcpio
