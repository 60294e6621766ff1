// The accept loop of a listening server, against clients on loopback: a run
// of failed tries while descriptors are short is reported once and its end
// once, a taker may close the server and end the loop mid-queue, and a
// crowd in the queue is taken a few at a time, the thread's other work
// between.
#include "AcceptLoop.h"
#include "ListenBacklog.h"
#include "listen_queue.h"
#include "open_files.h"
#include "qt_log_capture.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int WaitMs = 10000;

TEST(AcceptLoop, RunOfFailedTriesIsReportedOnceAndItsEndOnce)
{
    if (const char *why = descriptorShortageUntestable()) {
        GTEST_SKIP() << why;
    }
    constexpr int Clients = 20;
    qRegisterMetaType<QAbstractSocket::SocketError>();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> taken;
    auto *loop = new tcpio::AcceptLoop(server, [&](QTcpSocket *client) { taken.append(client); });
    loop->setRetryInterval(10);
    QSignalSpy failing(loop, &tcpio::AcceptLoop::failing);
    QSignalSpy recovered(loop, &tcpio::AcceptLoop::recovered);
    QSignalSpy tries(loop->findChild<QTimer *>(), &QTimer::timeout);
    {
        DescriptorShortage shortage(server.serverPort(), Clients, 4);
        if (!shortage.ok()) {
            GTEST_SKIP() << "the open-file limit cannot be lowered";
        }
        ASSERT_EVENTUALLY(tries.size() >= 5, WaitMs);
        EXPECT_EQ(failing.size(), 1);
        EXPECT_EQ(failing.at(0).at(0).value<QAbstractSocket::SocketError>(),
                  QAbstractSocket::SocketResourceError);
        EXPECT_EQ(loop->errorString(), qt_error_string(EMFILE));
        EXPECT_TRUE(recovered.isEmpty());
        EXPECT_LT(taken.size(), Clients);

        shortage.restoreLimit();
        ASSERT_EVENTUALLY(taken.size() == Clients, WaitMs);
    }
    EXPECT_EQ(recovered.size(), 1);
    EXPECT_EQ(failing.size(), 1);
    for (QTcpSocket *client : qAsConst(taken)) {
        EXPECT_EQ(client->parent(), &server);
        EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
    }
}

// A taker that needs a descriptor of its own for each client (a writer's
// duplicate of its socket) while descriptors run out: one count of them in
// two leaves the last one for a client whose taker then has none. With
// the spare asked for, a client is taken only with it; the others wait in
// the queue until there are descriptors again.
class AcceptLoopSpare : public testing::TestWithParam<int>
{
};

TEST_P(AcceptLoopSpare, ClientIsTakenOnlyWithTheDescriptorItsTakerNeeds)
{
    if (const char *why = descriptorShortageUntestable()) {
        GTEST_SKIP() << why;
    }
    constexpr int Clients = 12;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::vector<int> duplicates;
    int unserved = 0;
    QList<QTcpSocket *> taken;
    auto *loop = new tcpio::AcceptLoop(server, [&](QTcpSocket *client) {
        taken.append(client);
        const int fd = ::dup(int(client->socketDescriptor()));
        if (fd < 0) {
            ++unserved;
        } else {
            duplicates.push_back(fd);
        }
    });
    loop->setRetryInterval(10);
    loop->setSpareDescriptors(1);
    QSignalSpy failing(loop, &tcpio::AcceptLoop::failing);
    {
        DescriptorShortage shortage(server.serverPort(), Clients, GetParam());
        if (!shortage.ok()) {
            GTEST_SKIP() << "the open-file limit cannot be lowered";
        }
        ASSERT_EVENTUALLY(!failing.isEmpty(), WaitMs) << taken.size() << " taken";
        EXPECT_LT(taken.size(), Clients);
        shortage.restoreLimit();
        ASSERT_EVENTUALLY(taken.size() == Clients, WaitMs) << taken.size() << " taken";
    }
    EXPECT_EQ(unserved, 0) << "clients taken without the descriptor their taker needs";
    EXPECT_EQ(failing.size(), 1);
    for (int fd : duplicates) {
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(SparesLeft, AcceptLoopSpare, testing::Values(4, 5, 6, 7));

TEST(AcceptLoop, TakerMayCloseTheServerAndEndTheLoopWhileClientsWait)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int taken = 0;
    tcpio::AcceptLoop *loop = nullptr;
    loop = new tcpio::AcceptLoop(server, [&](QTcpSocket *) {
        ++taken;
        delete loop;
        server.close();
    });
    QtLogCapture warnings(QtWarningMsg);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(listenqueue::startConnect(server.serverPort()));
        ASSERT_GE(clients.back(), 0);
    }
    // All three wait in the queue before the loop gets to them.
    ASSERT_EVENTUALLY(listenqueue::completedConnects(clients) == 3, WaitMs);
    ASSERT_EVENTUALLY(taken == 1, WaitMs);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(QLatin1Char('\n')).toStdString();
    for (int fd : clients) {
        ::close(fd);
    }
}

// While the room function says no, clients stay in the listen queue (the
// loop says so once per run); room made, they are taken in the order they
// came, as far as the room goes.
TEST(AcceptLoop, ClientsWaitInTheQueueWhileThereIsNoRoom)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int room = 0;
    std::vector<quint16> taken;
    auto *loop = new tcpio::AcceptLoop(server, [&](QTcpSocket *client) {
        taken.push_back(client->peerPort());
        client->deleteLater();
        --room;
    });
    loop->setRoom([&] { return room > 0; });
    QSignalSpy noRoom(loop, &tcpio::AcceptLoop::noRoom);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(listenqueue::startConnect(server.serverPort()));
        ASSERT_GE(clients.back(), 0);
    }
    ASSERT_EVENTUALLY(listenqueue::completedConnects(clients) == 3, WaitMs);
    ASSERT_TRUE(noRoom.wait(WaitMs));
    EXPECT_TRUE(loop->waitingForRoom());
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(noRoom.size(), 1) << "the loop looks again only when room is made";

    room = 2;
    loop->roomMade();
    ASSERT_EVENTUALLY(taken.size() == 2, WaitMs);
    ASSERT_EVENTUALLY(noRoom.size() == 2, WaitMs) << "the third waits on";
    room = 1;
    loop->roomMade();
    ASSERT_EVENTUALLY(taken.size() == 3, WaitMs);
    std::vector<quint16> order;
    for (int fd : clients) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size);
        order.push_back(ntohs(local.sin_port));
    }
    EXPECT_EQ(taken, order) << "in the order they came";
    delete loop;
    for (int fd : clients) {
        ::close(fd);
    }
}

TEST(AcceptLoop, CrowdInTheQueueIsTakenAFewAtATimeWithTheThreadsOtherWorkBetween)
{
    constexpr int Clients = 4 * tcpio::AcceptLoop::MaxPerPass;
    struct : QTcpServer
    {
        using QTcpServer::addPendingConnection;
    } server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(tcpio::widenListenBacklog(server)) << "Qt's queue of 50 drops some";
    std::vector<int> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(listenqueue::startConnect(server.serverPort()));
        ASSERT_GE(clients.back(), 0);
    }
    // All of them wait in the queue before the loop exists.
    ASSERT_EVENTUALLY(listenqueue::completedConnects(clients) == Clients, WaitMs);
    int taken = 0;
    int takenWhenOtherWorkRan = -1;
    // Qt's own accepting would take every client it finds at once: the
    // loop's taker hands clients on as a QTcpServer subclass does, through
    // the server's pending connections, which switches it on.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            s->deleteLater();
        }
    });
    auto *loop = new tcpio::AcceptLoop(server, [&](QTcpSocket *client) {
        server.addPendingConnection(client);
        emit server.newConnection();
        if (++taken == 1) {
            // Work the thread is given while it takes the first client.
            QMetaObject::invokeMethod(
                &server, [&] { takenWhenOtherWorkRan = taken; }, Qt::QueuedConnection);
        }
    });
    ASSERT_EVENTUALLY(taken == Clients, WaitMs) << taken << " taken";
    EXPECT_GE(takenWhenOtherWorkRan, 1);
    EXPECT_LT(takenWhenOtherWorkRan, Clients) << "the whole crowd was taken before anything else ran";
    delete loop;
    for (int fd : clients) {
        ::close(fd);
    }
}

} // namespace
