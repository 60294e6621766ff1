// The TCP server and its connections against real sockets on loopback: what
// reaches the interceptors, the address a client is reported with, the idle
// check, closing, force-closing, a client that stops reading, how
// broadcasts are gathered into batches with no timer, and accepting again
// after the process ran out of descriptors.
#include "TCPServer.h"
#include "BaseIOEventLoop.h"
#include "BatchQueue.h"
#include "DataStreamInterceptor.h"
#include "StreamFanOut.h"
#include "TCPConn.h"
#include "open_files.h"
#include "qt_log_capture.h"
#include "qt_wait.h"
#include "queued_spy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include "listen_queue.h"
#include "tcp_server_port.h"
#include "send_all.h"
#include "thread_hold_up.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
using MethodPtr = std::shared_ptr<DataStreamInterceptionMethod>;

// Keeps what it sees (any thread), and passes everything on.
class Recorder : public DataStreamInterceptor
{
public:
    bool intercept(MethodPtr method) override
    {
        {
            QMutexLocker lock(&mutex);
            seen.append({method->message().toByteArray(),
                         method->hasFlags(DataStreamInterceptionMethod::Read), QThread::currentThread()});
        }
        method->next();
        return true;
    }
    struct Seen
    {
        QByteArray bytes;
        bool read;
        QThread *thread;
    };
    QList<Seen> snapshot() const
    {
        QMutexLocker lock(&mutex);
        return seen;
    }

private:
    mutable QMutex mutex;
    QList<Seen> seen;
};

// A server on loopback with its signals recorded. It counts the
// connections it made that still exist; going, it deletes the server in the
// server's thread and waits until every one of them is freed too.
struct Server
{
    TCPServerConfiguration *configuration = new TCPServerConfiguration;
    TCPServer *server = nullptr;
    std::unique_ptr<QueuedSpy> added, removed, received, closed;
    std::shared_ptr<std::atomic<int>> liveConnections = std::make_shared<std::atomic<int>>(0);

    explicit Server(const QString &address = QStringLiteral("127.0.0.1"))
    {
        configuration->setAddress(QHostAddress(address));
        configuration->setPort(0);
    }
    ~Server()
    {
        if (!server) {
            delete configuration;
            return;
        }
        // The server hands its configuration back to this thread (where it
        // was made) to be deleted, and the data interceptor with it.
        QPointer<TCPServerConfiguration> guardedConfiguration(configuration);
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        EXPECT_TRUE(
            kestrow_test::waitFor([&] { return *liveConnections == 0 && !guardedConfiguration; }, WaitMs))
            << *liveConnections << " connection(s) of the deleted server left";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool start()
    {
        server = new TCPServer(configuration);
        // In the server's thread, as each connection is made.
        QObject::connect(
            server, &TCPServer::connectionAdded, server,
            [live = liveConnections](TCPConn *conn) {
                ++*live;
                QObject::connect(conn, &QObject::destroyed, [live] { --*live; });
            },
            Qt::DirectConnection);
        added = std::make_unique<QueuedSpy>(server, &TCPServer::connectionAdded);
        removed = std::make_unique<QueuedSpy>(server, &TCPServer::connectionRemoved);
        received = std::make_unique<QueuedSpy>(server, &TCPServer::messageReceived);
        closed = std::make_unique<QueuedSpy>(server, &TCPServer::closed);
        QueuedSpy started(server, &TCPServer::listenStart);
        server->start();
        return kestrow_test::waitFor([&] { return !started.isEmpty(); }, WaitMs);
    }
    quint16 port() const { return relaytest::listeningPort(server); }
    TCPConn *connection(int i) const { return added->pointerAt<TCPConn>(i, 0); }
};

std::unique_ptr<QTcpSocket> connectClient(quint16 port, const QHostAddress &to = QHostAddress::LocalHost)
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(to, port);
    EXPECT_TRUE(client->waitForConnected(WaitMs)) << client->errorString().toStdString();
    return client;
}

// Bytes received by the client until `size` have come (or the wait ends).
QByteArray readAll(QTcpSocket &client, int size)
{
    QByteArray bytes;
    (void)kestrow_test::waitFor(
        [&] {
            bytes += client.readAll();
            return bytes.size() >= size;
        },
        WaitMs);
    return bytes;
}

// A thread of its own for a stream, with an object living there to run
// calls in it.
struct StreamThreadForTest
{
    QThread thread;
    QObject *receiver = new QObject;
    StreamThreadForTest()
    {
        thread.start();
        receiver->moveToThread(&thread);
    }
    ~StreamThreadForTest()
    {
        QMetaObject::invokeMethod(
            receiver, [r = receiver] { delete r; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

TEST(TcpServerConfiguration, ListenAddressOfEveryIPv4InterfaceIsAny)
{
    TCPServerConfiguration c;
    c.setAddress(QHostAddress(QStringLiteral("0.0.0.0")));
    EXPECT_EQ(c.listenAddress(), QHostAddress(QHostAddress::Any));
    c.setAddress(QHostAddress(QStringLiteral("::ffff:0.0.0.0")));
    EXPECT_EQ(c.listenAddress(), QHostAddress(QHostAddress::Any));
    c.setAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(c.listenAddress(), QHostAddress(QStringLiteral("127.0.0.1")));

    int changed = 0;
    QObject::connect(&c, &TCPServerConfiguration::addressChanged, [&changed] { ++changed; });
    c.setAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(changed, 0);
    c.setAddress(QHostAddress(QStringLiteral("::1")));
    EXPECT_EQ(changed, 1);
}

TEST(TcpServer, AddressTextOfAClientHasNoIPv4MappedPrefix)
{
    // A server on every interface ("0.0.0.0" listens dual-stack) sees an
    // IPv4 client from 127.0.0.1 as the IPv6 address ::ffff:127.0.0.1.
    EXPECT_EQ(TCPServer::peerAddressText(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(TCPServer::peerAddressText(QHostAddress(QStringLiteral("127.0.0.1"))),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(TCPServer::peerAddressText(QHostAddress(QStringLiteral("::1"))), QStringLiteral("::1"));
    EXPECT_EQ(TCPServer::peerAddressText(QHostAddress(QStringLiteral("fe80::1"))), QStringLiteral("fe80::1"));
}

TEST(TcpServer, ClientIsReportedWithItsAddressAndPlacedOnAPoolThread)
{
    Server s;
    ASSERT_TRUE(s.start());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(!s.added->isEmpty(), WaitMs);
    EXPECT_EQ(s.added->at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s.added->at(0).at(2).value<quint16>(), client->localPort());

    TCPConn *conn = s.connection(0);
    // The server sits on a pool thread, and its clients with it.
    EXPECT_NE(s.server->thread(), BaseIOEventLoop::instance());
    EXPECT_NE(s.server->thread(), QThread::currentThread());
    EXPECT_EQ(conn->thread(), s.server->thread());
}

// A connection made here over a socket that already holds `size` bytes, so
// that they are there at once when it reads; the bytes sent.
struct Buffered
{
    QTcpServer listener;
    QTcpSocket client;
    QTcpSocket *socket = nullptr;
    QByteArray sent;

    explicit Buffered(int size) : sent(size, Qt::Uninitialized)
    {
        for (int i = 0; i < sent.size(); ++i) {
            sent[i] = char(i * 7);
        }
        if (!listener.listen(QHostAddress::LocalHost, 0)) {
            return;
        }
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!client.waitForConnected(WaitMs) || !listener.waitForNewConnection(WaitMs)) {
            return;
        }
        socket = listener.nextPendingConnection();
        client.write(sent);
        while (client.bytesToWrite() > 0 && client.waitForBytesWritten(WaitMs)) {
        }
        while (socket->bytesAvailable() < sent.size() && socket->waitForReadyRead(WaitMs)) {
        }
    }
};

TEST(TcpServer, BytesArrivingAtOnceReachTheConnectionInChunksOf4096)
{
    Buffered b(10000);
    ASSERT_TRUE(b.socket && b.socket->bytesAvailable() == b.sent.size());
    QTcpSocket *socket = b.socket;
    const QByteArray &sent = b.sent;

    auto *recorder = new Recorder;
    TCPConn conn(socket, recorder);
    QSignalSpy messages(&conn, &TCPConn::messageReceived);
    emit socket->readyRead();

    const auto seen = recorder->snapshot();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].bytes.size(), 4096);
    EXPECT_EQ(seen[1].bytes.size(), 4096);
    EXPECT_EQ(seen[2].bytes.size(), 1808);
    EXPECT_TRUE(seen[0].read);
    EXPECT_EQ(seen[0].bytes + seen[1].bytes + seen[2].bytes, sent);
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.at(2).at(0).toByteArray(), seen[2].bytes);
}

// A client that sends more than a pass reads: the thread's other work
// (here a call queued meanwhile, as the other clients' turns would be) comes
// between the passes, and every byte still arrives, in order.
TEST(TcpServer, ClientThatSendsWithoutPauseIsReadALittleAPass)
{
    Buffered b(100000);
    ASSERT_TRUE(b.socket && b.socket->bytesAvailable() == b.sent.size());
    auto *recorder = new Recorder;
    TCPConn conn(b.socket, recorder);
    int readWhenOtherWorkRan = -1;
    const auto readSoFar = [&] {
        int n = 0;
        for (const Recorder::Seen &seen : recorder->snapshot()) {
            n += seen.bytes.size();
        }
        return n;
    };
    QMetaObject::invokeMethod(
        &conn, [&] { readWhenOtherWorkRan = readSoFar(); }, Qt::QueuedConnection);
    emit b.socket->readyRead();
    EXPECT_EQ(readSoFar(), TCPConn::ReadPassBytes) << "one pass";
    ASSERT_EVENTUALLY(readSoFar() == b.sent.size(), WaitMs);
    EXPECT_GE(readWhenOtherWorkRan, TCPConn::ReadPassBytes);
    EXPECT_LT(readWhenOtherWorkRan, b.sent.size()) << "nothing else ran until the client was read out";
    QByteArray whole;
    for (const Recorder::Seen &seen : recorder->snapshot()) {
        EXPECT_LE(seen.bytes.size(), TCPConn::ReadChunkSize);
        whole += seen.bytes;
    }
    EXPECT_EQ(whole, b.sent);
}

TEST(TcpServer, InterceptorsSeeEveryMessageInTheirOwnThreads)
{
    Server s;
    auto *data = new Recorder;
    // Called in the server's thread (not known before it starts), wherever
    // the recorder lives.
    s.configuration->setDataInterceptor(data);
    std::atomic<Recorder *> perConnection{nullptr};
    s.configuration->setConnectionInterceptorFactory([&perConnection](TCPConn *conn) {
        auto *r = new Recorder;
        r->setParent(conn);
        perConnection = r;
        return r;
    });
    ASSERT_TRUE(s.start());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(!s.added->isEmpty(), WaitMs);
    TCPConn *conn = s.connection(0);

    client->write("hello");
    ASSERT_EVENTUALLY(!s.received->isEmpty(), WaitMs);
    EXPECT_EQ(s.received->pointerAt<TCPConn>(0, 0), conn);
    EXPECT_EQ(s.received->at(0).at(1).toByteArray(), QByteArray("hello"));

    s.server->broadcastMessage("to all");
    EXPECT_EQ(readAll(*client, 6), QByteArray("to all"));

    const auto connSeen = perConnection.load()->snapshot();
    ASSERT_EQ(connSeen.size(), 2);
    EXPECT_EQ(connSeen[0].bytes, QByteArray("hello"));
    EXPECT_TRUE(connSeen[0].read);
    EXPECT_EQ(connSeen[1].bytes, QByteArray("to all"));
    EXPECT_FALSE(connSeen[1].read);
    EXPECT_EQ(connSeen[0].thread, conn->thread());

    const auto dataSeen = data->snapshot();
    ASSERT_EQ(dataSeen.size(), 2);
    EXPECT_TRUE(dataSeen[0].read);
    EXPECT_FALSE(dataSeen[1].read);
    EXPECT_EQ(dataSeen[0].thread, s.server->thread());
}

TEST(TcpServer, SilentClientIsClosedAfterTheIdleTimeoutEvenWhileItReceives)
{
    constexpr int IdleMs = 600;
    constexpr int HeartbeatMs = 50;
    Server s;
    s.configuration->setHeartbeatInterval(HeartbeatMs);
    s.configuration->setIdleTimeout(IdleMs);
    ASSERT_TRUE(s.start());
    // Started before the server can start the silent client's idle time, so
    // that a loaded machine only makes what it measures longer.
    QElapsedTimer since;
    since.start();
    auto silent = connectClient(s.port());
    auto talking = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);

    QSignalSpy silentGone(silent.get(), &QTcpSocket::disconnected);
    while (silentGone.isEmpty() && since.elapsed() < WaitMs) {
        talking->write("x");
        s.server->broadcastMessage("stream");
        silentGone.wait(HeartbeatMs);
    }
    ASSERT_EQ(silentGone.size(), 1);
    EXPECT_GE(since.elapsed(), IdleMs - HeartbeatMs) << "closed before its idle timeout";
    EXPECT_EQ(talking->state(), QAbstractSocket::ConnectedState) << "a client that sends stays";
    ASSERT_EVENTUALLY(s.removed->size() == 1, WaitMs);
}

TEST(TcpServer, ForceCloseClosesThatClientOnlyAndIgnoresOnesItDoesNotKnow)
{
    Server s;
    ASSERT_TRUE(s.start());
    auto a = connectClient(s.port());
    auto b = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);

    TCPConn stranger(nullptr);
    s.server->requestForceClose(&stranger);
    TCPConn *first = s.connection(0);
    QTcpSocket *firstClient = first->port() == a->localPort() ? a.get() : b.get();
    QTcpSocket *other = firstClient == a.get() ? b.get() : a.get();
    s.server->requestForceClose(first);
    ASSERT_EVENTUALLY(s.removed->size() == 1, WaitMs);
    EXPECT_EQ(s.removed->pointerAt<TCPConn>(0, 0), first);
    ASSERT_EVENTUALLY(firstClient->state() == QAbstractSocket::UnconnectedState, WaitMs);
    EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState);
    ASSERT_EVENTUALLY(*s.liveConnections == 1, WaitMs) << ": the closed client's connection is freed";
}

TEST(TcpServer, ClosingTheServerClosesEveryClientAndReportsEachRemoval)
{
    Server s;
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient(s.port()));
    }
    ASSERT_EVENTUALLY(s.added->size() == 3, WaitMs);
    s.server->requestClose();
    ASSERT_EVENTUALLY(!s.closed->isEmpty(), WaitMs);
    for (auto &c : clients) {
        ASSERT_EVENTUALLY(c->state() == QAbstractSocket::UnconnectedState, WaitMs);
    }
    ASSERT_EVENTUALLY(s.removed->size() == 3, WaitMs);
    ASSERT_EVENTUALLY(*s.liveConnections == 0, WaitMs)
        << ": every connection is freed with the server still there";
}

TEST(BatchQueue, ItemsPushedWhileADrainIsOnItsWayGoWithIt)
{
    BatchQueue<int> queue;
    EXPECT_TRUE(queue.push(1));
    EXPECT_FALSE(queue.push(2)) << "a drain is on its way";
    EXPECT_FALSE(queue.pushAll({3, 4}));
    EXPECT_EQ(queue.take(), (QVector<int>{1, 2, 3, 4})) << "in order";
    EXPECT_TRUE(queue.take().isEmpty());
    EXPECT_TRUE(queue.push(5)) << "after a take the next push posts again";
    EXPECT_EQ(queue.take(), QVector<int>{5});
}

// The writes that reached the data interceptor, in order.
QList<QByteArray> writesSeen(const Recorder &data)
{
    QList<QByteArray> writes;
    for (const Recorder::Seen &seen : data.snapshot()) {
        if (!seen.read) {
            writes.append(seen.bytes);
        }
    }
    return writes;
}

// No timer holds a broadcast: one that finds the server's thread idle goes at
// once; those that come while it is busy go together when it gets to them,
// in one write per client; a close sends what is queued.
TEST(TcpServer, BroadcastsGoWhenTheServerGetsToThemTogetherWhenTheyCameTogether)
{
    Server s;
    auto *data = new Recorder;
    s.configuration->setDataInterceptor(data);
    ASSERT_TRUE(s.start());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(!s.added->isEmpty(), WaitMs);

    s.server->broadcastMessage("a");
    EXPECT_EQ(readAll(*client, 1), QByteArray("a"));
    s.server->broadcastMessage("b");
    EXPECT_EQ(readAll(*client, 1), QByteArray("b")) << "one message then another: neither waits";

    listenqueue::Storm busy;
    ASSERT_TRUE(busy.holdBusy(s.server, WaitMs));
    s.server->broadcastMessage("c");
    s.server->broadcastMessages({"d", "e"});
    busy.release();
    EXPECT_EQ(readAll(*client, 3), QByteArray("cde"));

    ASSERT_TRUE(busy.holdBusy(s.server, WaitMs));
    s.server->broadcastMessage("f");
    s.server->requestClose();
    busy.release();
    EXPECT_EQ(readAll(*client, 1), QByteArray("f")) << "a close sends what is queued";
    ASSERT_EVENTUALLY(client->state() == QAbstractSocket::UnconnectedState, WaitMs);
    EXPECT_EQ(writesSeen(*data), (QList<QByteArray>{"a", "b", "cde", "f"})) << "one write per batch";
}

// A stream broadcast in a thread of its own (the cloud link's, for the
// MAVLink relay): written to the clients from there, while the server's
// thread, where they are accepted and read, is busy; with more clients than
// that thread writes to itself, through the server's thread, in order.
struct StreamSide
{
    QThread thread;
    QObject *context = new QObject;

    StreamSide()
    {
        thread.start();
        context->moveToThread(&thread);
    }
    ~StreamSide()
    {
        context->deleteLater();
        thread.quit();
        thread.wait();
    }
    // Runs f in the stream thread and waits for it.
    template<typename F> void run(F f)
    {
        QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
    }
};

QByteArray numbered(int i)
{
    return QByteArray::number(i).rightJustified(4, '0');
}

TEST(TcpServer, StreamThreadWritesToTheClientsItselfWhileTheServersThreadIsBusy)
{
    StreamSide stream;
    Server s;
    s.configuration->setStreamThread(&stream.thread);
    ASSERT_TRUE(s.start());
    EXPECT_NE(s.server->thread(), &stream.thread) << "the clients are read and accepted elsewhere";
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(!s.added->isEmpty(), WaitMs);
    EXPECT_EQ(s.connection(0)->thread(), s.server->thread());

    listenqueue::Storm busy;
    ASSERT_TRUE(busy.holdBusy(s.server, WaitMs));
    TCPServer *server = s.server;
    stream.run([server] {
        server->broadcastMessage("g");
        server->broadcastMessage("h");
        server->broadcastMessages({"i", "j"});
    });
    EXPECT_EQ(readAll(*client, 4), QByteArray("ghij")) << "the stream waited for the server's thread";
    busy.release();
}

TEST(TcpServer, StreamReachesMoreClientsThanTheStreamThreadWritesToThroughTheServerInOrder)
{
    constexpr int Clients = StreamFanOut::DirectClients + 4;
    StreamSide stream;
    Server s;
    s.configuration->setStreamThread(&stream.thread);
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(connectClient(s.port()));
    }
    ASSERT_EVENTUALLY(s.added->size() == Clients, WaitMs);
    TCPServer *server = s.server;
    const auto send = [&](int from, int to) {
        for (int i = from; i < to; i += 10) {
            stream.run([server, i, to] {
                for (int k = i; k < qMin(i + 10, to); ++k) {
                    server->broadcastMessage(numbered(k));
                }
            });
        }
        // The last run has gone on its way: the thread was about to wait
        // before it took this.
        stream.run([] {});
    };
    // Too many for the stream thread: the server's thread writes, and
    // nothing arrives while it is busy.
    listenqueue::Storm busy;
    ASSERT_TRUE(busy.holdBusy(s.server, WaitMs));
    send(0, 50);
    char peek;
    EXPECT_EQ(::recv(int(clients.front()->socketDescriptor()), &peek, 1, MSG_PEEK | MSG_DONTWAIT), -1);
    busy.release();
    // Fewer again: the stream thread writes itself, after what went before.
    for (int i = 0; i < Clients - StreamFanOut::DirectClients; ++i) {
        clients.back()->disconnectFromHost();
        clients.pop_back();
    }
    ASSERT_EVENTUALLY(s.removed->size() == Clients - StreamFanOut::DirectClients, WaitMs);
    send(50, 100);
    QByteArray all;
    for (int i = 0; i < 100; ++i) {
        all += numbered(i);
    }
    for (auto &c : clients) {
        EXPECT_EQ(readAll(*c, all.size()), all);
    }
}

// Cuts what a client sends into one-byte messages.
class Splitter : public DataStreamInterceptor
{
public:
    bool intercept(MethodPtr method) override
    {
        if (method->hasFlags(DataStreamInterceptionMethod::Read)) {
            const QByteArray bytes = method->message().toByteArray();
            for (char c : bytes) {
                method->setMessage(QByteArray(1, c));
                method->next();
            }
        } else {
            method->next();
        }
        return true;
    }
};

// Every client's bytes cut into one-byte messages (Splitter).
void splitIntoBytes(TCPServerConfiguration *configuration)
{
    configuration->setConnectionInterceptorFactory([](TCPConn *conn) {
        auto *splitter = new Splitter;
        splitter->setParent(conn);
        return splitter;
    });
}

// A server of one-byte messages, read perSecond a second, whose messages
// have no way on ("its destination is gone") while `noWay` holds.
void noWayWhile(TCPServerConfiguration *configuration, int perSecond, const std::atomic<bool> &noWay)
{
    configuration->setMaxReceivedPerSecond(perSecond);
    configuration->setNoWayOn(
        [&noWay] { return noWay.load() ? QStringLiteral("its destination is gone") : QString(); });
    splitIntoBytes(configuration);
}

// A flood of `size` bytes: "abc...zabc...".
QByteArray letters(int size)
{
    QByteArray out;
    for (int i = 0; i < size; ++i) {
        out += char('a' + i % 26);
    }
    return out;
}

// How many more of a client's messages went on than its share a second
// allows, elapsedMs after it began (a tenth of the share at once); a loaded
// machine only makes fewer go on in the time.
qint64 overShare(qint64 handedOn, int perSecond, qint64 elapsedMs)
{
    return handedOn - (perSecond / 10 + 1 + perSecond * elapsedMs / 1000);
}

// A client that sends more than its share a second (a tenth of it at once)
// is read as the share allows: everything it sent is handed on, in order,
// never faster than the share, while another client's messages go on at
// once. It is told of once, not for every message that waited.
TEST(TcpServer, ClientOverItsShareIsReadLaterAndLosesNothing)
{
    constexpr int PerSecond = 500;
    constexpr int Flood = 2000;
    Server s;
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    auto flooding = connectClient(s.port());
    auto other = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);
    QtLogCapture told(QtInfoMsg, false, s.server->thread());
    const auto fromClient = [&](const QTcpSocket &client) {
        QByteArray got;
        for (int i = 0; i < s.received->size(); ++i) {
            if (s.received->pointerAt<TCPConn>(i, 0)->port() == client.localPort()) {
                got += s.received->at(i).at(1).toByteArray();
            }
        }
        return got;
    };
    const QByteArray flood = letters(Flood);
    QElapsedTimer since;
    since.start();
    flooding->write(flood);
    ASSERT_EVENTUALLY(fromClient(*flooding).size() >= PerSecond / 10, WaitMs);
    other->write(QByteArray(5, 'o'));
    ASSERT_EVENTUALLY(fromClient(*other) == QByteArray(5, 'o'), WaitMs)
        << "the other client waits for nobody";
    qint64 mostOver = 0;
    const auto allIn = [&] {
        const QByteArray got = fromClient(*flooding);
        mostOver = qMax(mostOver, overShare(got.size(), PerSecond, since.elapsed()));
        return got.size() == Flood;
    };
    ASSERT_EVENTUALLY(allIn(), 4 * WaitMs) << fromClient(*flooding).size() << " of " << Flood;
    EXPECT_EQ(fromClient(*flooding), flood) << "whole and in order";
    EXPECT_LE(mostOver, 0) << "handed on faster than its share";
    EXPECT_EQ(told.messages().filter(QStringLiteral("more than its share")).size(), 1)
        << told.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(flooding->state(), QAbstractSocket::ConnectedState);
}

// Cuts what a client sends into messages of `size` bytes.
class Chunker : public DataStreamInterceptor
{
public:
    explicit Chunker(int size) : m_size(size) {}
    bool intercept(MethodPtr method) override
    {
        if (!method->hasFlags(DataStreamInterceptionMethod::Read)) {
            method->next();
            return true;
        }
        m_pending += method->message().toByteArray();
        while (m_pending.size() >= m_size) {
            method->setMessage(m_pending.left(m_size));
            m_pending.remove(0, m_size);
            method->next();
        }
        return true;
    }

private:
    const int m_size;
    QByteArray m_pending;
};

// What reached messageReceived from the client whose local end is `port`:
// its connection as it was reported added (a connection that left may be
// gone by now, and is not followed).
QByteArray receivedFrom(const Server &s, quint16 port)
{
    TCPConn *conn = nullptr;
    for (int i = 0; i < s.added->size(); ++i) {
        if (s.added->at(i).at(2).value<quint16>() == port) {
            conn = s.added->pointerAt<TCPConn>(i, 0);
        }
    }
    QByteArray got;
    for (int i = 0; conn && i < s.received->size(); ++i) {
        if (s.received->pointerAt<TCPConn>(i, 0) == conn) {
            got += s.received->at(i).at(1).toByteArray();
        }
    }
    return got;
}

enum class Leaving
{
    Closes,      // a graceful close right after its last write
    HalfCloses,  // shuts its sending side down, and still reads
    SendsAndGoes // closes with the server's bytes unread: its system resets
};

struct LeavingCase
{
    const char *name;
    Leaving how;
};

void leave(QTcpSocket &client, Leaving how)
{
    switch (how) {
    case Leaving::Closes:
        client.disconnectFromHost();
        break;
    case Leaving::HalfCloses:
        ::shutdown(int(client.socketDescriptor()), SHUT_WR);
        break;
    case Leaving::SendsAndGoes:
        client.abort();
        break;
    }
}

class ClientThatLeaves : public ::testing::TestWithParam<LeavingCase>
{
};

// A client that sends more than its share and leaves at once: everything
// it sent before it left is handed on, in order, never faster than its
// share, from the server's queue and from the bytes still unread in its
// socket; the log says none was dropped only because none was. A client
// that half-closed sees its end once all of it has been read.
TEST_P(ClientThatLeaves, WhatItSentIsHandedOnInOrderAtItsShare)
{
    constexpr int PerSecond = 500;
    constexpr int Flood = 2000;
    Server s;
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    QtLogCapture said(QtInfoMsg, false, s.server->thread());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
    const quint16 port = client->localPort();
    if (GetParam().how == Leaving::SendsAndGoes) {
        // Bytes of the server's that the client will never read.
        s.server->broadcastMessage("unread");
        ASSERT_TRUE(client->waitForReadyRead(WaitMs));
    }
    const QByteArray flood = letters(Flood);
    QElapsedTimer since;
    since.start();
    client->write(flood);
    ASSERT_TRUE(client->waitForBytesWritten(WaitMs));
    leave(*client, GetParam().how);
    qint64 mostOver = 0;
    const auto allIn = [&] {
        const QByteArray got = receivedFrom(s, port);
        mostOver = qMax(mostOver, overShare(got.size(), PerSecond, since.elapsed()));
        return got.size() == Flood;
    };
    ASSERT_EVENTUALLY(allIn(), 4 * WaitMs) << receivedFrom(s, port).size() << " of " << Flood;
    EXPECT_EQ(receivedFrom(s, port), flood) << "whole and in order";
    EXPECT_LE(mostOver, 0) << "handed on faster than its share";
    ASSERT_EVENTUALLY(s.removed->size() == 1, WaitMs);
    ASSERT_EVENTUALLY(!said.messages().filter(QStringLiteral(" left; ")).isEmpty(), WaitMs);
    const QString summary = said.messages().filter(QStringLiteral(" left; ")).first();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("none was dropped"))) << summary.toStdString();
    EXPECT_TRUE(said.messages().filter(QStringLiteral("dropped")).size() == 1)
        << said.messages().join(QLatin1Char('\n')).toStdString();
    if (GetParam().how == Leaving::HalfCloses) {
        ASSERT_EVENTUALLY(
            client->state() == QAbstractSocket::UnconnectedState || !client->waitForReadyRead(10), WaitMs);
        EXPECT_TRUE(client->state() == QAbstractSocket::UnconnectedState || client->atEnd());
    }
}

const LeavingCase kLeavingCases[] = {
    {"Closes", Leaving::Closes},
    {"HalfCloses", Leaving::HalfCloses},
    {"ClosesWithTheServersBytesUnread", Leaving::SendsAndGoes},
};
INSTANTIATE_TEST_SUITE_P(Ways, ClientThatLeaves, ::testing::ValuesIn(kLeavingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What a client that left may leave waiting is bounded (seconds of its
// share); past that, what goes on is what it sent up to there, in order,
// and the log counts exactly what was dropped.
TEST(TcpServer, ClientThatLeftPastWhatMayWaitLosesItsTailCountedExactly)
{
    constexpr int PerSecond = 1000;
    constexpr int Flood = 3000;
    Server s;
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    s.configuration->setDepartedSeconds(1);
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    QtLogCapture warned(QtWarningMsg, false, s.server->thread());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
    const quint16 port = client->localPort();
    const QByteArray flood = letters(Flood);
    client->write(flood);
    ASSERT_TRUE(client->waitForBytesWritten(WaitMs));
    client->disconnectFromHost();
    ASSERT_EVENTUALLY(!warned.messages().filter(QStringLiteral(" left; ")).isEmpty(), 4 * WaitMs);
    const qint64 dropped = countSaid(warned.messages(), QStringLiteral("were dropped"));
    ASSERT_GT(dropped, 0) << warned.messages().join(QLatin1Char('\n')).toStdString();
    // Said once the last had gone on; it reaches this thread a little later.
    ASSERT_EVENTUALLY(receivedFrom(s, port).size() + dropped == Flood, WaitMs)
        << receivedFrom(s, port).size() << " went on, " << dropped << " said dropped, of " << Flood;
    const QByteArray got = receivedFrom(s, port);
    EXPECT_EQ(got, flood.left(got.size())) << "what went on is what it sent up to the first it lost";
    EXPECT_GE(got.size(), PerSecond) << "a second of its share may wait";
}

// What a client that left cannot send in time (the preferred client takes
// the whole share for all meanwhile) is dropped at its deadline, counted.
TEST(TcpServer, WhatAClientThatLeftCannotSendInTimeIsDroppedCounted)
{
    constexpr int InAll = 20;
    Server s;
    s.configuration->setMaxReceivedPerSecond(InAll);
    s.configuration->setMaxReceivedPerSecondInAll(InAll);
    s.configuration->setDepartedSeconds(1);
    std::atomic<quint16> preferredPort{0};
    s.configuration->setPreferredClient([&](TCPConn *c) { return c->port() == preferredPort.load(); });
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    QtLogCapture warned(QtWarningMsg, false, s.server->thread());
    auto preferred = connectClient(s.port());
    preferredPort = preferred->localPort();
    auto leaving = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);
    const quint16 leavingPort = leaving->localPort();
    // The preferred client's backlog outlasts the other's deadline.
    preferred->write(QByteArray(InAll * 10, 'p'));
    ASSERT_EVENTUALLY(s.received->size() >= 1, WaitMs);
    leaving->write(QByteArray(10, 'l'));
    ASSERT_TRUE(leaving->waitForBytesWritten(WaitMs));
    leaving->disconnectFromHost();
    ASSERT_EVENTUALLY(!warned.messages().filter(QStringLiteral(" left; ")).isEmpty(), 4 * WaitMs);
    const qint64 dropped = countSaid(warned.messages(), QStringLiteral("were dropped"));
    EXPECT_GT(dropped, 0);
    ASSERT_EVENTUALLY(receivedFrom(s, leavingPort).size() + dropped == 10, WaitMs)
        << warned.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(warned.messages().filter(QStringLiteral("ms after it left")).isEmpty())
        << warned.messages().join(QLatin1Char('\n')).toStdString();
}

// A client that closes while the server holds it back (its reading paused,
// its socket's buffer full, so that reading alone would not see its end)
// gives its place up at once: a newcomer to the full server closes nobody,
// and everything the client sent still goes on after it, in order, at its
// share's pace.
TEST(TcpServer, ClientThatClosedWhileHeldBackGivesItsPlaceAtOnceAndItsMessagesGoOn)
{
    // A hundred kilobytes: more than the connection's socket buffers, so
    // that it is held back with its end unread, but all of it in the
    // system's buffers by the time the client closes (TCP sends the end
    // after the bytes).
    constexpr int PerSecond = 25;
    constexpr int Chunk = 1000;
    constexpr int Messages = 100;
    Server s;
    s.configuration->setMaxConnections(2);
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    s.configuration->setDepartedSeconds(Messages / PerSecond);
    s.configuration->setConnectionInterceptorFactory([](TCPConn *conn) {
        auto *chunker = new Chunker(Chunk);
        chunker->setParent(conn);
        return chunker;
    });
    ASSERT_TRUE(s.start());
    QtLogCapture warnings(QtWarningMsg, false, s.server->thread());
    auto leaving = connectClient(s.port());
    auto working = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);
    const quint16 leavingPort = leaving->localPort();
    QByteArray sent;
    for (int i = 0; i < Messages; ++i) {
        sent += QByteArray(Chunk, char('A' + i % 26));
    }
    leaving->write(sent);
    ASSERT_TRUE(leaving->waitForBytesWritten(WaitMs));
    working->write(QByteArray(Chunk, 'w'));
    ASSERT_EVENTUALLY(receivedFrom(s, working->localPort()).size() == Chunk, WaitMs);
    leaving->disconnectFromHost();
    ASSERT_TRUE(leaving->state() == QAbstractSocket::UnconnectedState ||
                leaving->waitForDisconnected(WaitMs));

    auto newcomer = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 3, WaitMs);
    const int goneBefore = receivedFrom(s, leavingPort).size() / Chunk;
    EXPECT_LT(goneBefore, Messages) << "its place was free only once its messages had all gone";
    EXPECT_EQ(working->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(warnings.messages().filter(QStringLiteral("closed to make room")).isEmpty())
        << warnings.messages().join(QLatin1Char('\n')).toStdString();
    ASSERT_EVENTUALLY(receivedFrom(s, leavingPort).size() == sent.size(), 4 * WaitMs)
        << receivedFrom(s, leavingPort).size() / Chunk << " of " << Messages;
    EXPECT_EQ(receivedFrom(s, leavingPort), sent) << "whole and in order";
    s.server->broadcastMessage("all");
    EXPECT_EQ(readAll(*newcomer, 3), QByteArray("all"));
    EXPECT_EQ(readAll(*working, 3), QByteArray("all"));
}

// The connection that reported client `port`'s messages (the last one
// added with that port).
TCPConn *connectionFrom(const Server &s, quint16 port)
{
    TCPConn *conn = nullptr;
    for (int i = 0; i < s.added->size(); ++i) {
        if (s.added->at(i).at(2).value<quint16>() == port) {
            conn = s.added->pointerAt<TCPConn>(i, 0);
        }
    }
    return conn;
}

// Where in the order of everything handed on the client's messages are.
QVector<int> placesOf(const Server &s, quint16 port)
{
    TCPConn *conn = connectionFrom(s, port);
    QVector<int> places;
    for (int i = 0; conn && i < s.received->size(); ++i) {
        if (s.received->pointerAt<TCPConn>(i, 0) == conn) {
            places.append(i);
        }
    }
    return places;
}

// The number before `what` in the line that names the client (its port).
qint64 countSaidOf(const QStringList &lines, quint16 port, const QString &what)
{
    return countSaid(lines.filter(QRegularExpression(QStringLiteral(":%1\\b").arg(port))), what);
}

// Bytes a socket's system has not had acknowledged yet.
int unsentOf(int descriptor)
{
    int n = -1;
    return ::ioctl(descriptor, TIOCOUTQ, &n) == 0 ? n : -1;
}

// The server's thread held up while one is in scope.
class HoldUp : public kestrow_test::ThreadHoldUp
{
public:
    explicit HoldUp(QObject *inThread) : ThreadHoldUp(inThread, WaitMs) {}
};

// How the sender's other client stands to the one that left.
enum class SameSender
{
    ComesBack, // connects once the other has left (a station that closed and connected again)
    // leaves and connects again while the server's thread is held up: the
    // server learns of the end, the newcomer and the tail in one pass
    ComesBackWhileHeldUp,
    ConnectedMeanwhile // was connected all along (two ground stations at the same ids)
};

struct SameSenderCase
{
    const char *name;
    SameSender other;
    Leaving how;
    // The sender of the message the leaving client sent before its tail:
    // 'a', the tail's own, or another ('x': a station that spoke from
    // another component first).
    char before;
};

class ASenderWhoseClientLeft : public ::testing::TestWithParam<SameSenderCase>
{
};

// A client leaves with messages of its sender still waiting (its tail),
// and another client of the same sender sends: through a client that
// connected once the first had left (a ground station that closed and
// connected again), what the sender sends anew goes on after its tail,
// also when the server was held up across the leaving and the coming back
// (the tail then still unread, of a client whose earlier message spoke for
// another sender), whichever way the client left; a client that was
// connected all along (two ground stations at the same MAVLink ids) is not
// held behind the tail, its messages go on at its own share. A message
// speaks for the sender its first byte names here. Another sender that was
// connected all along, from the same host, is not held back either way.
TEST_P(ASenderWhoseClientLeft, IsHandedOnAfterItsTailOnlyThroughAClientThatConnectedSince)
{
    constexpr int PerSecond = 500;
    constexpr int Tail = 1500; // three seconds of its share
    constexpr int Anew = 100;
    const SameSenderCase c = GetParam();
    Server s;
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    s.configuration->setSenderOf([](const QVariant &m) { return int(uchar(m.toByteArray().at(0))); });
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    QtLogCapture said(QtInfoMsg, false, s.server->thread());
    auto leaving = connectClient(s.port());
    auto other = connectClient(s.port());
    std::unique_ptr<QTcpSocket> same;
    if (c.other == SameSender::ConnectedMeanwhile) {
        same = connectClient(s.port());
    }
    ASSERT_EVENTUALLY(s.added->size() == (same ? 3 : 2), WaitMs);
    const quint16 leavingPort = leaving->localPort();
    // Asked of the server's thread: not while it is held up.
    const quint16 serverPort = s.port();
    if (c.how == Leaving::SendsAndGoes) {
        // Bytes of the server's that the client will never read.
        s.server->broadcastMessage("unread");
        ASSERT_TRUE(leaving->waitForReadyRead(WaitMs));
    }
    leaving->write(QByteArray(1, c.before));
    ASSERT_EVENTUALLY(placesOf(s, leavingPort).size() == 1, WaitMs);

    std::unique_ptr<HoldUp> heldUp;
    if (c.other == SameSender::ComesBackWhileHeldUp) {
        heldUp = std::make_unique<HoldUp>(s.server);
    }
    leaving->write(QByteArray(Tail, 'a'));
    ASSERT_TRUE(leaving->waitForBytesWritten(WaitMs));
    // All of it at the server's system before the client goes (a reset
    // would drop what its own system still held).
    ASSERT_EVENTUALLY(unsentOf(int(leaving->socketDescriptor())) == 0, WaitMs);
    leave(*leaving, c.how);
    if (!heldUp) {
        ASSERT_EVENTUALLY(s.removed->size() == 1, WaitMs) << "read to its end";
    }
    if (!same) {
        same = connectClient(serverPort);
    }
    same->write(QByteArray(Anew, 'a'));
    other->write(QByteArray(10, 'b'));
    ASSERT_TRUE(same->waitForBytesWritten(WaitMs));
    ASSERT_TRUE(other->waitForBytesWritten(WaitMs));
    if (heldUp) {
        ASSERT_EVENTUALLY(unsentOf(int(same->socketDescriptor())) == 0, WaitMs);
        heldUp.reset();
    }
    ASSERT_EVENTUALLY(s.added->size() == 3, WaitMs);
    ASSERT_EVENTUALLY(placesOf(s, leavingPort).size() == Tail + 1 &&
                          placesOf(s, same->localPort()).size() == Anew,
                      4 * WaitMs)
        << placesOf(s, leavingPort).size() << " of the tail, " << placesOf(s, same->localPort()).size()
        << " of the other client's";
    const QVector<int> tail = placesOf(s, leavingPort);
    const QVector<int> anew = placesOf(s, same->localPort());
    if (c.other == SameSender::ConnectedMeanwhile) {
        EXPECT_LT(anew.last(), tail.last()) << "a client connected all along waited for the tail";
        EXPECT_TRUE(said.messages().filter(QStringLiteral("waits for what client")).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_LT(tail.last(), anew.first()) << "the new overtook what the sender left";
        // What held it is said, not a share it kept to.
        const QStringList lines = said.messages().filter(QStringLiteral(":%1 ").arg(same->localPort()));
        EXPECT_FALSE(lines.filter(QStringLiteral("waits for what client")).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("more than its share")).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
    }
    ASSERT_EQ(placesOf(s, other->localPort()).size(), 10);
    EXPECT_LT(placesOf(s, other->localPort()).last(), tail.last()) << "another sender was held back";
}

const SameSenderCase kSameSenderCases[] = {
    {"ComesBack", SameSender::ComesBack, Leaving::Closes, 'a'},
    {"ComesBackHavingSpokenForAnotherSender", SameSender::ComesBack, Leaving::Closes, 'x'},
    {"ComesBackWhileHeldUp", SameSender::ComesBackWhileHeldUp, Leaving::Closes, 'a'},
    {"ComesBackWhileHeldUpHavingSpokenForAnotherSender", SameSender::ComesBackWhileHeldUp, Leaving::Closes,
     'x'},
    {"HalfClosesAndComesBackWhileHeldUpHavingSpokenForAnotherSender", SameSender::ComesBackWhileHeldUp,
     Leaving::HalfCloses, 'x'},
    {"ResetsAndComesBackWhileHeldUpHavingSpokenForAnotherSender", SameSender::ComesBackWhileHeldUp,
     Leaving::SendsAndGoes, 'x'},
    {"ConnectedMeanwhile", SameSender::ConnectedMeanwhile, Leaving::Closes, 'a'},
};
INSTANTIATE_TEST_SUITE_P(Clients, ASenderWhoseClientLeft, ::testing::ValuesIn(kSameSenderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain socket connected to the server on loopback (blocking); -1 when
// it could not connect. `port` is told its local port.
int plainClient(quint16 serverPort, quint16 *port = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size);
    if (port) {
        *port = ntohs(local.sin_port);
    }
    return fd;
}

using kestrow_test::sendAll;

// A client held back over its share writes more than the connection's
// buffers hold: the end of a client that then closes or half-closes waits
// at its own system behind what it sent, so that the server cannot know
// of it when a client connects from the same address meanwhile. That one
// may be the first come back: it waits for all the first had sent, read
// or unread, and once the end has come its messages go on after the last
// of them. A client that stays connected is waited for only until it holds
// nothing: then the newcomer is a client of its own, and goes on at its own
// share while the first sends its next backlog (two stations at the same
// ids on one host). A message speaks for the sender its first byte names.
TEST(TcpServer, AClientThatCameWhileAnotherOfItsAddressHeldMessagesWaitsForThemUnlessThatOneStays)
{
    constexpr int PerSecond = 100;
    constexpr int Chunk = 1000;
    constexpr int Backlog = 400; // 400 kB: twice what the server's side of a connection buffers
    constexpr int Anew = 10;
    enum class First
    {
        Closes,
        HalfCloses,
        Stays
    };
    for (const First first : {First::Closes, First::HalfCloses, First::Stays}) {
        SCOPED_TRACE(first == First::Closes       ? "it closes"
                     : first == First::HalfCloses ? "it half-closes"
                                                  : "it stays");
        Server s;
        s.configuration->setMaxReceivedPerSecond(PerSecond);
        s.configuration->setSenderOf([](const QVariant &m) { return int(uchar(m.toByteArray().at(0))); });
        s.configuration->setConnectionInterceptorFactory([](TCPConn *conn) {
            auto *chunker = new Chunker(Chunk);
            chunker->setParent(conn);
            return chunker;
        });
        ASSERT_TRUE(s.start());
        QtLogCapture said(QtInfoMsg, false, s.server->thread());
        quint16 firstPort = 0;
        int fd = plainClient(s.port(), &firstPort);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const auto closeFirst = qScopeGuard([&] {
            if (fd >= 0) {
                ::close(fd);
            }
        });
        ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
        // Returns once its system holds all of it: the server takes it at
        // the first client's share meanwhile.
        ASSERT_TRUE(sendAll(fd, QByteArray(Backlog * Chunk, 'a'))) << std::strerror(errno);
        ASSERT_GT(unsentOf(fd), 0) << "all of it at the server's system: its end would not wait";
        // Its system sends what it holds, and then the end.
        if (first == First::HalfCloses) {
            ::shutdown(fd, SHUT_WR);
        } else if (first == First::Closes) {
            ::close(std::exchange(fd, -1));
        }
        auto newcomer = connectClient(s.port());
        newcomer->write(QByteArray(Anew * Chunk, 'a'));
        ASSERT_TRUE(newcomer->waitForBytesWritten(WaitMs));
        const quint16 newPort = newcomer->localPort();
        ASSERT_EVENTUALLY(placesOf(s, newPort).size() == Anew, 6 * WaitMs)
            << placesOf(s, firstPort).size() << " of the first client's " << Backlog << ", "
            << placesOf(s, newPort).size() << " of the newcomer's";
        const QVector<int> backlog = placesOf(s, firstPort);
        ASSERT_EQ(backlog.size(), Backlog);
        EXPECT_LT(backlog.last(), placesOf(s, newPort).first())
            << "the newcomer overtook what a client of its address held when it came\n"
            << said.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(said.messages().filter(QStringLiteral("of its address held when it came")).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
        if (first != First::Stays) {
            continue;
        }
        // The first stays and sends a backlog again: the newcomer, a client
        // of its own now, does not wait for it.
        ASSERT_TRUE(sendAll(fd, QByteArray(Backlog / 2 * Chunk, 'a'))) << std::strerror(errno);
        ASSERT_EVENTUALLY(placesOf(s, firstPort).size() > Backlog, WaitMs);
        newcomer->write(QByteArray(Anew * Chunk, 'a'));
        ASSERT_EVENTUALLY(placesOf(s, newPort).size() == 2 * Anew, WaitMs);
        EXPECT_LT(placesOf(s, firstPort).size(), Backlog + Backlog / 2)
            << "the newcomer waited for a client that stayed, after it held nothing";
    }
}

// What a client lost is said once: a client whose waiting messages were
// dropped while they could not go on is summed up, its loss with it, when
// its episode is over; closed later, it has nothing more to say. (Before:
// its loss was said again when it was closed, and a reader adding up the
// log counted it twice.)
TEST(TcpServer, WhatAClientLostIsSaidOnce)
{
    constexpr int PerSecond = 100;
    constexpr int Burst = 300;
    std::atomic<bool> noWay{false};
    Server s;
    noWayWhile(s.configuration, PerSecond, noWay);
    ASSERT_TRUE(s.start());
    QtLogCapture said({QtInfoMsg, QtWarningMsg}, false, s.server->thread());
    auto client = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
    const quint16 port = client->localPort();
    client->write(letters(Burst));
    ASSERT_EVENTUALLY(!receivedFrom(s, port).isEmpty(), WaitMs);
    noWay = true;
    ASSERT_EVENTUALLY(!said.messages().filter(QStringLiteral("cannot go on")).isEmpty(), WaitMs);
    noWay = false;
    // Its episode's summary, once nothing of it waited for the quiet time.
    ASSERT_EVENTUALLY(countSaidOf(said.messages(), port, QStringLiteral("were dropped")) > 0, 3 * WaitMs)
        << said.messages().join(QLatin1Char('\n')).toStdString();
    s.server->requestClose();
    ASSERT_EVENTUALLY(!s.closed->isEmpty() && s.removed->size() == 1, WaitMs);
    const QStringList lines = said.messages();
    const QStringList told = lines.filter(QRegularExpression(QStringLiteral(":%1\\b").arg(port)))
                                 .filter(QStringLiteral("were dropped"));
    EXPECT_EQ(told.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const qint64 sent = receivedFrom(s, port).size() + sumSaid(told, QStringLiteral("were dropped")) +
                        sumSaid(lines, QStringLiteral("messages clients sent while theirs could not go on"));
    EXPECT_EQ(sent, Burst) << lines.join(QLatin1Char('\n')).toStdString();
}

// What clients that left may leave waiting together is bounded; within
// it the preferred client's come first: to keep the preferred client's
// tail whole, the others' latest messages are dropped, even when theirs
// came first. Each client's loss is counted exactly.
TEST(TcpServer, ThePreferredClientsTailIsKeptWhenClientsThatLeftFillTheirBound)
{
    constexpr int PerSecond = 1000; // a second of it: 1,000 may wait, of all that left together
    constexpr int Each = 700;
    constexpr int Others = 3;
    Server s;
    s.configuration->setMaxReceivedPerSecond(PerSecond);
    s.configuration->setMaxReceivedPerSecondInAll(PerSecond);
    s.configuration->setDepartedSeconds(1);
    std::atomic<quint16> preferredPort{0};
    s.configuration->setPreferredClient([&](TCPConn *c) { return c->port() == preferredPort.load(); });
    splitIntoBytes(s.configuration);
    ASSERT_TRUE(s.start());
    QtLogCapture said(QtWarningMsg, false, s.server->thread());
    auto preferred = connectClient(s.port());
    preferredPort = preferred->localPort();
    std::vector<std::unique_ptr<QTcpSocket>> others;
    QVector<quint16> otherPorts; // a closed socket forgets its port
    for (int i = 0; i < Others; ++i) {
        others.push_back(connectClient(s.port()));
        otherPorts.append(others.back()->localPort());
    }
    ASSERT_EVENTUALLY(s.added->size() == Others + 1, WaitMs);
    // The others' first, so that they fill what may wait.
    for (auto &o : others) {
        o->write(letters(Each));
        ASSERT_TRUE(o->waitForBytesWritten(WaitMs));
        o->disconnectFromHost();
    }
    ASSERT_EVENTUALLY(s.removed->size() == Others, WaitMs) << "read to their ends";
    preferred->write(letters(Each));
    ASSERT_TRUE(preferred->waitForBytesWritten(WaitMs));
    preferred->disconnectFromHost();

    const auto accounted = [&] {
        if (receivedFrom(s, preferredPort).size() != Each) {
            return false;
        }
        for (quint16 port : otherPorts) {
            const qint64 dropped =
                qMax<qint64>(0, countSaidOf(said.messages(), port, QStringLiteral("were dropped")));
            if (receivedFrom(s, port).size() + dropped != Each) {
                return false;
            }
        }
        return true;
    };
    ASSERT_EVENTUALLY(accounted(), 4 * WaitMs)
        << receivedFrom(s, preferredPort).size() << " of the preferred client's " << Each << "\n"
        << said.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(receivedFrom(s, preferredPort), letters(Each)) << "whole and in order";
    for (quint16 port : otherPorts) {
        const QByteArray got = receivedFrom(s, port);
        EXPECT_EQ(got, letters(Each).left(got.size()))
            << "what went on is what it sent up to the first it lost";
    }
}

// While what clients send cannot go on (its destination is gone), nothing
// is handed on: what waited, of a client here and of one that left, is
// dropped at once, said once and counted with each client; what clients
// send meanwhile is read and dropped, counted for the episode and said when
// it ends. Everything a
// client sent is handed on or counted, also in the summary of the client
// that left (a warning: it does not say that none was dropped).
TEST(TcpServer, WhileClientsMessagesCannotGoOnTheyAreDroppedAndCounted)
{
    constexpr int PerSecond = 100;
    constexpr int Burst = 300;
    constexpr int Meanwhile = 500;
    std::atomic<bool> noWay{false};
    Server s;
    noWayWhile(s.configuration, PerSecond, noWay);
    ASSERT_TRUE(s.start());
    QtLogCapture said(QtWarningMsg, false, s.server->thread());
    auto staying = connectClient(s.port());
    auto leaving = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);
    const quint16 stayingPort = staying->localPort(), leavingPort = leaving->localPort();
    staying->write(letters(Burst));
    leaving->write(letters(Burst));
    ASSERT_TRUE(leaving->waitForBytesWritten(WaitMs));
    leaving->disconnectFromHost();
    ASSERT_EVENTUALLY(s.removed->size() == 1 && !receivedFrom(s, stayingPort).isEmpty(), WaitMs);

    noWay = true;
    ASSERT_EVENTUALLY(!said.messages().filter(QStringLiteral("cannot go on")).isEmpty(), WaitMs);
    // The client that left is summed up at once: nothing of it waits.
    ASSERT_EVENTUALLY(!said.messages().filter(QStringLiteral(":%1 left").arg(leavingPort)).isEmpty(), WaitMs);
    const qint64 leavingDropped = countSaidOf(said.messages(), leavingPort, QStringLiteral("were dropped"));
    // What went on just before reaches this thread a little after the line.
    ASSERT_EVENTUALLY(receivedFrom(s, leavingPort).size() + leavingDropped == Burst, WaitMs)
        << receivedFrom(s, leavingPort).size() << " went on, " << leavingDropped << " said dropped, of "
        << Burst;

    // Once they can go on again, they do.
    noWay = false;
    staying->write("!");
    ASSERT_EVENTUALLY(receivedFrom(s, stayingPort).endsWith('!'), WaitMs);

    // And again not: what the client sends meanwhile is read and dropped,
    // said when the server closes (what it has not read by then is read as
    // the connection closes, and said so).
    noWay = true;
    ASSERT_EVENTUALLY(said.messages().filter(QStringLiteral("cannot go on")).size() == 2, WaitMs);
    staying->write(letters(Meanwhile));
    ASSERT_TRUE(staying->waitForBytesWritten(WaitMs));
    const auto unsent = [&] {
        int n = 0;
        return ::ioctl(int(staying->socketDescriptor()), TIOCOUTQ, &n) == 0 ? n : -1;
    };
    ASSERT_EVENTUALLY(unsent() == 0, WaitMs);
    s.server->requestClose();
    ASSERT_EVENTUALLY(!s.closed->isEmpty() && s.removed->size() == 2, WaitMs);
    const QStringList lines = said.messages();
    const qint64 meanwhile =
        sumSaid(lines, QStringLiteral("messages clients sent while theirs could not go on"));
    const qint64 unread =
        sumSaid(lines, QStringLiteral("messages it sent, read as the connection closed, were dropped"));
    EXPECT_EQ(meanwhile + unread, Meanwhile) << lines.join(QLatin1Char('\n')).toStdString();
    // Each client's summary counts what of it waited.
    const qint64 waited = sumSaid(lines, QStringLiteral("were dropped"));
    EXPECT_GT(countSaidOf(lines, stayingPort, QStringLiteral("were dropped")), 0)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(receivedFrom(s, stayingPort).size() + receivedFrom(s, leavingPort).size() + waited + meanwhile +
                  unread,
              2 * Burst + 1 + Meanwhile)
        << lines.join(QLatin1Char('\n')).toStdString();
}

// A client the server closes while it holds the client back loses what
// waits of it and what it had sent that was not read yet: the close reads
// the client to its own end (it answers the server's end with its own),
// drops and counts it, and both are said; with what went on they make up
// all it sent. A client that keeps its side open is cut after the close
// timeout, what it sent counted the same way.
TEST(TcpServer, WhatAClientClosedByTheServerHadSentIsReadToItsEndAndCounted)
{
    constexpr int PerSecond = 100;
    constexpr int Sent = 40000; // more than one read takes
    constexpr int CloseTimeoutMs = 300;
    for (const bool answersTheEnd : {true, false}) {
        SCOPED_TRACE(answersTheEnd ? "it closes when the server does" : "it keeps its side open");
        Server s;
        s.configuration->setMaxReceivedPerSecond(PerSecond);
        s.configuration->setCloseTimeout(CloseTimeoutMs);
        splitIntoBytes(s.configuration);
        ASSERT_TRUE(s.start());
        QtLogCapture said(QtWarningMsg, false, s.server->thread());
        // A Qt socket answers the end as it sees it; a plain one that nobody
        // reads never does.
        std::unique_ptr<QTcpSocket> client;
        int plain = -1;
        quint16 port = 0;
        if (answersTheEnd) {
            client = connectClient(s.port());
            port = client->localPort();
            client->write(letters(Sent));
            ASSERT_TRUE(client->waitForBytesWritten(WaitMs));
        } else {
            plain = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(s.port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(plain, reinterpret_cast<sockaddr *>(&to), sizeof to), 0)
                << std::strerror(errno);
            sockaddr_in local{};
            socklen_t size = sizeof local;
            ::getsockname(plain, reinterpret_cast<sockaddr *>(&local), &size);
            port = ntohs(local.sin_port);
            const QByteArray bytes = letters(Sent);
            ASSERT_EQ(::send(plain, bytes.constData(), size_t(bytes.size()), 0), Sent);
        }
        ASSERT_EVENTUALLY(s.added->size() == 1 && !receivedFrom(s, port).isEmpty(), WaitMs);
        s.server->requestClose();
        ASSERT_EVENTUALLY(!s.closed->isEmpty() && s.removed->size() == 1, WaitMs);
        const QStringList lines = said.messages();
        const qint64 dropped = qMax<qint64>(0, countSaidOf(lines, port, QStringLiteral("were dropped")));
        const qint64 readOnClose =
            sumSaid(lines, QStringLiteral("messages it sent, read as the connection closed, were dropped"));
        const qint64 unread = sumSaid(lines, QStringLiteral("bytes it sent were never read"));
        EXPECT_GT(dropped, 0) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(receivedFrom(s, port).size() + dropped + readOnClose + unread, Sent)
            << receivedFrom(s, port).size() << " went on, " << dropped << " dropped, " << readOnClose
            << " read as it closed, " << unread << " bytes never read\n"
            << lines.join(QLatin1Char('\n')).toStdString();
        if (plain >= 0) {
            ::close(plain);
        }
    }
}

// A client that never sent a message has nothing to count: closed to make
// room, it goes at once, also when it keeps its side open (a crowd of such
// connections would otherwise hold their descriptors for the close
// timeout each).
TEST(TcpServer, ASilentClientClosedToMakeRoomGoesAtOnceWhateverItsSideDoes)
{
    constexpr int CloseTimeoutMs = 60000; // far beyond the wait below
    Server s;
    s.configuration->setMaxConnections(1);
    s.configuration->setCloseTimeout(CloseTimeoutMs);
    ASSERT_TRUE(s.start());
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << std::strerror(errno);
    ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
    auto newcomer = connectClient(s.port());
    ASSERT_EVENTUALLY(s.removed->size() == 1 && s.added->size() == 2, 2 * WaitMs)
        << "the silent client's connection waits for an end it never sends";
    ::close(silent);
}

// A client whose messages wait is told which bound held them: its own
// share, or the budget for all clients (each within its own share, their
// bursts together over the budget).
TEST(TcpServer, LogSaysWhichBoundHeldAWaitingClient)
{
    struct Case
    {
        const char *name;
        int perClient, inAll;
        int clients, burst;
        const char *said, *notSaid;
    };
    const Case cases[] = {
        {"its own share", 100, 0, 1, 50, "sends more than its share", "budget for all"},
        {"the budget for all", 1000, 100, 4, 20, "waits for the budget for all clients",
         "more than its share"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        s.configuration->setMaxReceivedPerSecond(c.perClient);
        s.configuration->setMaxReceivedPerSecondInAll(c.inAll);
        splitIntoBytes(s.configuration);
        ASSERT_TRUE(s.start());
        QtLogCapture said(QtInfoMsg, false, s.server->thread());
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < c.clients; ++i) {
            clients.push_back(connectClient(s.port()));
        }
        ASSERT_EVENTUALLY(s.added->size() == c.clients, WaitMs);
        for (auto &client : clients) {
            client->write(QByteArray(c.burst, 'm'));
        }
        ASSERT_EVENTUALLY(s.received->size() == c.clients * c.burst, WaitMs);
        EXPECT_FALSE(said.messages().filter(QString::fromLatin1(c.said)).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said.messages().filter(QString::fromLatin1(c.notSaid)).isEmpty())
            << said.messages().join(QLatin1Char('\n')).toStdString();
    }
}

// A full server makes room for a newcomer: the client heard from longest
// ago goes, one that never sent a message before one that did, never the
// preferred one; why is said once for a run of them. A client that leaves
// frees its place at once.
TEST(TcpServer, FullServerClosesTheClientHeardFromLongestAgoForANewcomer)
{
    constexpr int Most = 3;
    Server s;
    s.configuration->setMaxConnections(Most);
    std::atomic<quint16> preferredPort{0};
    s.configuration->setPreferredClient([&](TCPConn *c) { return c->port() == preferredPort.load(); });
    ASSERT_TRUE(s.start());
    QtLogCapture warnings(QtWarningMsg, false, s.server->thread());
    auto preferred = connectClient(s.port());
    preferredPort = preferred->localPort();
    auto heard = connectClient(s.port());
    auto silent = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == Most, WaitMs);
    heard->write("x");
    ASSERT_EVENTUALLY(s.received->size() == 1, WaitMs);
    const auto gone = [](QTcpSocket &c) {
        c.waitForReadyRead(0);
        return c.state() == QAbstractSocket::UnconnectedState;
    };

    // The silent one goes although the preferred one was heard from no
    // more recently; then a newcomer that sent nothing goes before the
    // client that sent something.
    auto first = connectClient(s.port());
    ASSERT_EVENTUALLY(gone(*silent), WaitMs);
    auto second = connectClient(s.port());
    ASSERT_EVENTUALLY(gone(*first), WaitMs);
    ASSERT_EVENTUALLY(s.removed->size() == 2 && s.added->size() == Most + 2, WaitMs);
    EXPECT_EQ(preferred->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(heard->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(second->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("closed to make room")).size(), 1)
        << warnings.messages().join(QLatin1Char('\n')).toStdString();

    // A client that leaves frees its place: the next one closes nobody.
    second->disconnectFromHost();
    ASSERT_EVENTUALLY(s.removed->size() == 3, WaitMs);
    auto later = connectClient(s.port());
    ASSERT_EVENTUALLY(s.added->size() == Most + 3, WaitMs);
    s.server->broadcastMessage("all");
    EXPECT_EQ(readAll(*later, 3), QByteArray("all"));
    EXPECT_EQ(readAll(*heard, 3), QByteArray("all"));
    EXPECT_EQ(s.removed->size(), 3);
}

// A client whose socket could not be given a writer (the process one
// descriptor short) would hold a place and never hear the stream, or be
// closed and lost. It waits in the queue instead, the shortage said, and
// is served with the stream once there are descriptors again.
TEST(TcpServer, ClientOneDescriptorShortWaitsAndIsThenServedWithTheStream)
{
    if (const char *why = descriptorShortageUntestable()) {
        GTEST_SKIP() << why;
    }
    StreamThreadForTest stream;
    Server s;
    s.configuration->setStreamThread(&stream.thread);
    ASSERT_TRUE(s.start());
    const quint16 port = s.port();
    QtLogCapture warnings(QtWarningMsg, false, s.server->thread());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    {
        // One descriptor left: enough for the accept, not for the writer's
        // as well. The rest are filled whatever holes the process's
        // descriptors have.
        OpenFileLimit limit{rlim_t(openDescriptors() + 8)};
        if (!limit.ok()) {
            ::close(fd);
            GTEST_SKIP() << "the open-file limit cannot be lowered";
        }
        std::vector<int> filling;
        for (int f; (f = ::dup(fd)) >= 0;) {
            filling.push_back(f);
        }
        ASSERT_FALSE(filling.empty());
        ::close(filling.back());
        filling.pop_back();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << std::strerror(errno);
        const bool said = kestrow_test::waitFor(
            [&] { return !warnings.messages().filter(QStringLiteral("Too many open files")).isEmpty(); },
            WaitMs);
        const int servedMeanwhile = s.added->size();
        for (int f : filling) {
            ::close(f);
        }
        ASSERT_TRUE(said) << s.added->size() << " served; "
                          << warnings.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(servedMeanwhile, 0) << "served without a writer";
    }
    ASSERT_EVENTUALLY(s.added->size() == 1, WaitMs);
    QMetaObject::invokeMethod(
        stream.receiver, [server = s.server] { server->broadcastMessage("stream"); },
        Qt::BlockingQueuedConnection);
    char got[6];
    size_t n = 0;
    ASSERT_TRUE(kestrow_test::waitFor(
        [&] {
            const ssize_t r = ::recv(fd, got + n, sizeof got - n, MSG_DONTWAIT);
            n += r > 0 ? size_t(r) : 0;
            return n == sizeof got;
        },
        WaitMs));
    EXPECT_EQ(QByteArray(got, 6), QByteArray("stream"));
    EXPECT_TRUE(s.removed->isEmpty());
    ::close(fd);
}

TEST(TcpServer, ListenFailureIsReported)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    Server s;
    s.configuration->setPort(taken.serverPort());
    s.server = new TCPServer(s.configuration);
    QueuedSpy failed(s.server, &TCPServer::listenError);
    s.server->start();
    ASSERT_EVENTUALLY(!failed.isEmpty(), WaitMs);
    EXPECT_EQ(failed.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::AddressInUseError);
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
}

// Unit i of the stream: 1000 bytes, its number in the first four.
QByteArray unit(quint32 i)
{
    QByteArray u(1000, char(i));
    u[0] = char(i >> 24);
    u[1] = char(i >> 16);
    u[2] = char(i >> 8);
    u[3] = char(i);
    return u;
}

TEST(TcpServer, ClientThatStopsReadingLosesWholeWritesAndDoesNotHoldUpTheOthers)
{
    constexpr qint64 Cap = 64 * 1024;
    constexpr quint32 Units = 12000; // 12 MB: more than the system's buffers hold
    Server s;
    s.configuration->setMaxPendingWriteBytes(Cap);
    ASSERT_TRUE(s.start());
    auto reading = connectClient(s.port());
    auto stalled = connectClient(s.port());
    stalled->setReadBufferSize(4096); // takes nothing more from the system
    ASSERT_EVENTUALLY(s.added->size() == 2, WaitMs);
    TCPConn *stalledConn =
        s.connection(0)->port() == stalled->localPort() ? s.connection(0) : s.connection(1);

    // The reading client keeps up: each batch is read before the next.
    QByteArray got;
    for (quint32 i = 0; i < Units; ++i) {
        s.server->broadcastMessage(unit(i));
        if ((i + 1) % 500 == 0) {
            ASSERT_EVENTUALLY((got += reading->readAll()).size() == qsizetype(i + 1) * 1000, WaitMs);
        }
    }
    ASSERT_EQ(got.size(), qsizetype(Units) * 1000) << "the reading client gets everything";
    for (quint32 i = 0; i < Units; i += 997) {
        ASSERT_EQ(got.mid(int(i) * 1000, 1000), unit(i));
    }
    EXPECT_GT(stalledConn->droppedBytes(), 0);
    EXPECT_EQ(stalledConn->droppedBytes() % 1000, 0) << "only whole writes are dropped";

    // When it reads again it finds whole units, in order, with gaps.
    stalled->setReadBufferSize(0);
    // (Its thread may still be working through the last writes, dropping
    // some: every unit is either read here or counted as dropped.)
    QByteArray late;
    ASSERT_EVENTUALLY(
        (late += stalled->readAll()).size() + stalledConn->droppedBytes() == qint64(Units) * 1000, WaitMs);
    quint32 previous = 0;
    for (int at = 0; at < late.size(); at += 1000) {
        const QByteArray u = late.mid(at, 1000);
        const quint32 n = (quint32(uchar(u[0])) << 24) | (quint32(uchar(u[1])) << 16) |
                          (quint32(uchar(u[2])) << 8) | quint32(uchar(u[3]));
        ASSERT_EQ(u, unit(n)) << "at byte " << at;
        ASSERT_TRUE(at == 0 || n > previous);
        previous = n;
    }
}

TEST(TcpServer, CloseOfAClientThatDoesNotReadIsCutAfterTheCloseTimeout)
{
    Server s;
    s.configuration->setMaxPendingWriteBytes(1 << 20);
    s.configuration->setCloseTimeout(300);
    ASSERT_TRUE(s.start());
    auto stalled = connectClient(s.port());
    ASSERT_EVENTUALLY(!s.added->isEmpty(), WaitMs);
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i) { // 12.8 MB, more than the buffers take
        s.server->broadcastMessage(block);
    }
    s.server->requestForceClose(s.connection(0));
    ASSERT_EVENTUALLY(!s.removed->isEmpty(), WaitMs);
}

TEST(TcpServer, TwoHundredClientsConnectingAtOnceAreAllServed)
{
    // The server's thread is busy (a burst of work, as when many clients
    // come together) while 200 clients connect: the system holds them in the
    // listen queue until the server takes them. A queue of Qt's 50 left the
    // rest with their handshake dropped, waiting for retries or never served.
    constexpr int Clients = 200;
    Server s;
    ASSERT_TRUE(s.start());
    const quint16 port = s.port();
    listenqueue::Storm storm;
    ASSERT_TRUE(storm.holdBusy(s.server, WaitMs));
    ASSERT_TRUE(storm.connect(port, Clients)) << std::strerror(errno);
    // Each handshake completes while the server is still busy.
    ASSERT_EVENTUALLY(storm.completed() == Clients, WaitMs) << ": " << storm.completed() << " of " << Clients;

    // Once free, the server takes them all and each receives a broadcast.
    storm.release();
    ASSERT_EVENTUALLY(s.added->size() == Clients, WaitMs);
    s.server->broadcastMessage("hello");
    const std::vector<int> &fds = storm.fds();
    std::vector<QByteArray> got(fds.size());
    const auto served = [&] {
        int n = 0;
        char buffer[16];
        for (size_t i = 0; i < fds.size(); ++i) {
            const ssize_t r = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (r > 0) {
                got[i].append(buffer, int(r));
            }
            n += got[i] == "hello";
        }
        return n;
    };
    ASSERT_EVENTUALLY(served() == Clients, WaitMs) << ": " << served() << " of " << Clients << " served";
}

// As many descriptors left as the server needs for its clients, and one
// more: the last one is never enough for a client and its writer.
class TcpServerShortage : public testing::TestWithParam<int>
{
};

TEST_P(TcpServerShortage, AcceptsAgainOnceDescriptorsAreFreeAfterTheyRanOutAndSaysSoOnce)
{
    if (const char *why = descriptorShortageUntestable()) {
        GTEST_SKIP() << why;
    }
    constexpr int Clients = 40;
    Server s;
    ASSERT_TRUE(s.start());
    const quint16 port = s.port();
    QtLogCapture warnings(QtWarningMsg, false, s.server->thread());
    const auto acceptWarnings = [&] { return warnings.messages().filter(QStringLiteral("accept")); };
    {
        DescriptorShortage shortage(port, Clients, GetParam());
        if (!shortage.ok()) {
            GTEST_SKIP() << "the open-file limit cannot be lowered";
        }
        // The server takes what it can and says that it cannot take the rest.
        ASSERT_EVENTUALLY(!acceptWarnings().isEmpty(), WaitMs) << ": " << s.added->size() << " taken";
        // Descriptors to spare again: those still waiting are taken.
        shortage.restoreLimit();
        ASSERT_EVENTUALLY(s.added->size() == Clients, WaitMs) << ": " << s.added->size() << " taken";
    }
    ASSERT_EVENTUALLY(s.removed->size() == Clients, WaitMs);

    // Later clients are taken with nothing more said: the shortage was one
    // run of failures, however many tries it took.
    for (int i = 1; i <= 3; ++i) {
        auto later = connectClient(port);
        ASSERT_EVENTUALLY(s.added->size() == Clients + i, WaitMs);
    }
    EXPECT_EQ(acceptWarnings().size(), 1) << acceptWarnings().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(SparesLeft, TcpServerShortage, testing::Values(8, 9));

} // namespace
