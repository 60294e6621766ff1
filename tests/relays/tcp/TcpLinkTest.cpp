// The TCP link and its configuration: byte counts as texts, the copied URL's
// host, the store keys, and a running link against clients on loopback
// (counters, closing one client, a port in use, stopping while it comes up).
#include "TCPLink.h"
#include "LinkTypes.h"
#include "TCPConn.h"
#include "TCPConnectionInformation.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "brokermessage.h"
#include "listen_queue.h"
#include "qt_wait.h"
#include "queued_spy.h"
#include "tcp_server_port.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// An upper bound for each wait, not a delay: a wait ends as soon as its condition holds, so the
// large value costs time only when a test fails.
constexpr int WaitMs = 10000;

// Sets just the two fields that the rows of the URL test vary, the address and its DNS
// eligibility.
QNetworkAddressEntry entry(const char *ip, QNetworkAddressEntry::DnsEligibilityStatus dns)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QString::fromLatin1(ip)));
    e.setDnsEligibility(dns);
    return e;
}

// The interfaces are handed to urlHost() as plain data, so the result does not depend on the
// adapters of the machine that runs the test.
TEST(TcpLinkConfiguration, UrlHostOfTheServer)
{
    using I = TcpLinkConfiguration::UrlInterface;
    const auto Eligible = QNetworkAddressEntry::DnsEligible;
    const auto Unknown = QNetworkAddressEntry::DnsEligibilityUnknown;
    const auto Ineligible = QNetworkAddressEntry::DnsIneligible;
    // The braces give, in order, whether the interface is up, its type, its hardware address and
    // its addresses.
    const I lan{true, QNetworkInterface::Ethernet, "3C:52:82:11:22:33", {entry("192.168.1.20", Eligible)}};
    const I wifi{true, QNetworkInterface::Wifi, "F0:18:98:44:55:66", {entry("10.0.0.7", Eligible)}};
    // The address is marked eligible, so eligibility cannot be what excludes this interface.
    const I loopback{true, QNetworkInterface::Loopback, "00:00:00:00:00:00", {entry("127.0.0.1", Eligible)}};
    const I down{false, QNetworkInterface::Ethernet, "3C:52:82:00:00:01", {entry("192.168.9.9", Eligible)}};
    // The first octet, 02, has the locally administered bit (0x02) set; 3C and F0 above do not.
    // Everything else looks like a real adapter, so the hardware address alone has to exclude it.
    const I local{true, QNetworkInterface::Ethernet, "02:42:AC:11:00:02", {entry("172.17.0.2", Eligible)}};
    const I vmware{true, QNetworkInterface::Ethernet, "00:50:56:C0:00:08", {entry("192.168.56.1", Eligible)}};
    // The prefix is written with a lower-case "3e", so the comparison has to accept that spelling
    // too.
    const I xen{true, QNetworkInterface::Ethernet, "00:16:3e:00:00:01", {entry("10.1.1.1", Eligible)}};
    // An ordinary hardware address, so that the interface type is what excludes it.
    const I virt{true, QNetworkInterface::Virtual, "3C:52:82:00:00:02", {entry("10.2.2.2", Eligible)}};
    // Linux reports no eligibility: the first IPv4 address that is neither
    // loopback nor link-local stands in.
    const I linux{true,
                  QNetworkInterface::Ethernet,
                  "3C:52:82:77:88:99",
                  {entry("fe80::1", Unknown), entry("169.254.3.3", Unknown), entry("192.168.1.30", Unknown)}};
    // This address would do if its eligibility were unknown. The empty host expected for it shows
    // that the fallback does not extend to addresses reported as ineligible.
    const I ineligible{
        true, QNetworkInterface::Ethernet, "3C:52:82:77:88:98", {entry("192.168.1.31", Ineligible)}};

    // Since the last usable adapter wins, the rows about skipping put the real adapter first: with
    // {lan, down, loopback, virt}, failing to skip any of the later three would give its address
    // instead of 192.168.1.20. The last two rows offer an adapter with a different address and
    // still expect the configured one, because interfaces matter only for 0.0.0.0.
    const struct
    {
        const char *what;
        QString remoteHost;
        QList<I> interfaces;
        // Empty when no interface offers a usable address.
        QString host;
    } rows[] = {
        {"the only real adapter", "0.0.0.0", {loopback, lan}, "192.168.1.20"},
        {"the last real adapter wins", "0.0.0.0", {lan, wifi}, "10.0.0.7"},
        {"down, loopback and virtual are skipped", "0.0.0.0", {lan, down, loopback, virt}, "192.168.1.20"},
        {"local, VMware and Xen hardware addresses are skipped",
         "0.0.0.0",
         {wifi, local, vmware, xen},
         "10.0.0.7"},
        {"eligibility unknown", "0.0.0.0", {linux}, "192.168.1.30"},
        {"ineligible", "0.0.0.0", {ineligible}, ""},
        {"nothing usable", "0.0.0.0", {loopback, virt}, ""},
        {"loopback", "127.0.0.1", {lan}, "127.0.0.1"},
        {"an address as written", "192.168.1.20", {wifi}, "192.168.1.20"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(TcpLinkConfiguration::urlHost(row.remoteHost, row.interfaces), row.host) << row.what;
    }
}

TEST(TcpLinkConfiguration, StoreKeysCopiesAndEquality)
{
    // The store is a file in a temporary directory, so the test neither reads nor changes the
    // settings of the user who runs it.
    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    TcpLinkConfiguration c;
    EXPECT_EQ(c.type(), LinkConfiguration::TypeTCP);
    EXPECT_EQ(c.remoteHost(), QStringLiteral("127.0.0.1")) << "loopback until the user chooses otherwise";
    c.setRemoteHost("127.0.0.1");
    c.setLocalPort(5760);
    // Counts calls, so that a copied factory can be recognised as the one set here and not merely
    // as some factory.
    int factoryCalls = 0;
    c.setConnectionInterceptorFactory([&factoryCalls](TCPConn *) {
        ++factoryCalls;
        return nullptr;
    });
    c.setServerInterceptorFactory([](TCPServer *) { return nullptr; });
    ASSERT_TRUE(c.save(&settings, "Remover0/Link"));
    // Reading the keys directly pins their names. A round trip through save() and load() would
    // still pass if both were renamed together, while existing stores could no longer be read.
    EXPECT_EQ(settings.value("Remover0/Link/host").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.value("Remover0/Link/port").toInt(), 5760);

    TcpLinkConfiguration loaded;
    ASSERT_TRUE(loaded.load(&settings, "Remover0/Link"));
    EXPECT_EQ(loaded.remoteHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(loaded.localPort(), 5760);
    EXPECT_TRUE(loaded.equal(&c));
    // With the host still there, a missing port alone has to make load() fail.
    settings.remove("Remover0/Link/port");
    EXPECT_FALSE(TcpLinkConfiguration().load(&settings, "Remover0/Link"));
    // A group left open would be put in front of every key used later on the same QSettings
    // object.
    EXPECT_TRUE(settings.group().isEmpty()) << "a failed load leaves the group";

    TcpLinkConfiguration mapped;
    mapped.setRemoteHost("::ffff:127.0.0.1");
    mapped.setLocalPort(5760);
    EXPECT_TRUE(mapped.equal(&c));
    mapped.setLocalPort(5761);
    EXPECT_FALSE(mapped.equal(&c));

    TcpLinkConfiguration copy(c);
    EXPECT_EQ(copy.localPort(), 5760);
    ASSERT_TRUE(copy.connectionInterceptorFactory());
    // The null connection is harmless here because the lambda ignores its argument; the call is
    // made for the count.
    copy.connectionInterceptorFactory()(nullptr);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_FALSE(copy.serverInterceptorFactory()) << "the server interceptor factory is not copied";

    TcpLinkConfiguration edited;
    // Unlike the copy constructor, copyFrom() changes an object that others may already be
    // watching, so the new port has to be announced, and once.
    QSignalSpy portChanged(&edited, &TcpLinkConfiguration::localPortChanged);
    edited.copyFrom(&c);
    EXPECT_EQ(portChanged.size(), 1);
    EXPECT_TRUE(edited.connectionInterceptorFactory());
    EXPECT_FALSE(edited.serverInterceptorFactory());

    EXPECT_TRUE(c.settingsError().isEmpty());
    edited.setRemoteHost("localhost");
    EXPECT_FALSE(edited.settingsError().isEmpty()) << "the server listens on an address, not a name";
    // Parsed as QHostAddress, "localhost" and "example" both give the null address, so comparing
    // parsed addresses alone would call these two configurations equal.
    TcpLinkConfiguration otherName(edited);
    otherName.setRemoteHost("example");
    EXPECT_FALSE(otherName.equal(&edited)) << "two hosts that are no address are not one";
}

// A stored port that is none would have the server listen wherever the
// system puts it, or on another port than the card shows.
TEST(TcpLinkConfiguration, AStoredPortThatIsNoPortIsNotTaken)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("store.ini"), QSettings::IniFormat);
    // Both ends of the range are covered: 65535 is the last port taken and 65536 the first
    // refused. Narrowing to 16 bits without a range check would turn 99999 into 34463, a valid
    // port that nobody stored.
    const struct
    {
        const char *port; // null: none stored
        // Zero means that load() has to refuse the entry; the port then stays 0 and storeError()
        // has a text.
        quint16 taken;
    } rows[] = {
        {"5760", 5760}, {"65535", 65535}, {"99999", 0}, {"65536", 0}, {"0", 0}, {"-1", 0}, {"abc", 0}, {nullptr, 0},
    };
    for (const auto &row : rows) {
        // Clears what the previous row stored; otherwise the last row, which stores no port, would
        // find the one before it.
        settings.remove("Link");
        settings.setValue("Link/host", "127.0.0.1");
        if (row.port) {
            settings.setValue("Link/port", row.port);
        }
        // A new object for each row, so that a port taken from an earlier row cannot hide a failed
        // load.
        TcpLinkConfiguration c;
        EXPECT_EQ(c.load(&settings, "Link"), row.taken != 0) << (row.port ? row.port : "none");
        EXPECT_EQ(c.localPort(), row.taken) << (row.port ? row.port : "none");
        EXPECT_EQ(c.storeError().isEmpty(), row.taken != 0) << (row.port ? row.port : "none");
        EXPECT_TRUE(settings.group().isEmpty());
    }
}

TEST(TcpLinkConfiguration, CopyingTheUrlWithoutAClipboardIsAFailure)
{
    TcpLinkConfiguration c;
    c.setRemoteHost("127.0.0.1");
    c.setLocalPort(5760);
    QSignalSpy message(&c, &TcpLinkConfiguration::message);
    c.copyURLToClipBoard(); // a QCoreApplication has no clipboard
    ASSERT_EQ(message.size(), 1);
    // The signal carries a flag, true here for the failure, and then the text.
    EXPECT_TRUE(message.at(0).at(0).toBool());
    EXPECT_EQ(message.at(0).at(1).toString(), QStringLiteral("failed to open clipboard"));
}

// A link on loopback port 0 with its signals recorded.
struct Link
{
    // Members are destroyed in reverse order: the spies first, then the link, then this reference
    // to its configuration.
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<TCPLink> link;
    std::unique_ptr<QueuedSpy> connected, disconnected, errors, received;

    // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
    // running server. The spies are attached before a test calls requestConnect(), so no signal of
    // the start can be missed.
    explicit Link(quint16 port = 0)
    {
        auto *c = new TcpLinkConfiguration;
        c->setRemoteHost("127.0.0.1");
        c->setLocalPort(port);
        configuration = LinkConfiguration::share(c);
        link = std::make_unique<TCPLink>(configuration);
        connected = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::connected);
        disconnected = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::disconnected);
        errors = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::errorOccurred);
        received = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::byteReceived);
    }
    // Needs a running server: server() is null before a connect, after a failed one and after a
    // stop. The question goes to the server's thread, so it must not be asked while that thread is
    // held busy.
    quint16 port() const { return relaytest::listeningPort(link->server()); }
    // A successful wait means that the system completed the handshake, not that the server has
    // accepted the client. Tests therefore also wait for connections() to reach the expected size
    // before they rely on the client.
    std::unique_ptr<QTcpSocket> client()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(socket->waitForConnected(WaitMs));
        return socket;
    }
};

TEST(TcpLink, CountsWhatEachClientSentAndReceivedAndClosesOneOnRequest)
{
    Link l;
    ASSERT_TRUE(l.link->requestConnect());
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    EXPECT_TRUE(l.link->isConnected());
    auto a = l.client();
    auto b = l.client();
    ASSERT_EVENTUALLY(l.link->connections().size() == 2, WaitMs);

    // 1500 / 1024 is 1.46, which is shown as "1.5 KB" below.
    a->write(QByteArray(1500, 'a'));
    // At least one and not exactly one, because TCP may deliver the bytes in several pieces. For
    // the same reason the counter is waited for further down.
    ASSERT_EVENTUALLY(l.received->size() >= 1, WaitMs);
    TCPConnectionInformation *infoA = nullptr;
    TCPConnectionInformation *infoB = nullptr;
    // The local port of a client's socket is the port the server sees as its peer, which tells the
    // two clients apart. If neither entry matched a, infoA would stay null and the check after the
    // loop would fail.
    for (TCPConnectionInformation *i : l.link->connectionInformations()) {
        (i->port() == a->localPort() ? infoA : infoB) = i;
    }
    ASSERT_TRUE(infoA && infoB);
    EXPECT_EQ(infoA->hostAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(infoA->createdAt().isValid());
    ASSERT_EVENTUALLY(infoA->recvBytes() == QStringLiteral("1.5 KB"), WaitMs);

    // A write on the link goes to each connected client; 1024 bytes are exactly "1 KB". Client b
    // has sent nothing, so its received count has to stay at zero.
    l.link->writeByteArray(QByteArray(1024, 'x'));
    ASSERT_EVENTUALLY(infoB->sentBytes() == QStringLiteral("1 KB"), WaitMs);
    EXPECT_EQ(b->readAll().size(), 1024);
    EXPECT_EQ(infoB->recvBytes(), QStringLiteral("0 Byte"));

    QSignalSpy removed(l.link.get(), &TCPLink::connectionRemoved);
    infoA->close();
    ASSERT_EVENTUALLY(a->state() == QAbstractSocket::UnconnectedState, WaitMs);
    ASSERT_EVENTUALLY(removed.size() == 1, WaitMs);
    ASSERT_EQ(l.link->connections().size(), 1);
    // The same object as before: removing one client must leave the entries of the others in
    // place, since pointers to them may still be held.
    EXPECT_EQ(l.link->connections().at(0).value<TCPConnectionInformation *>(), infoB);
    EXPECT_EQ(b->state(), QAbstractSocket::ConnectedState);

    ASSERT_TRUE(l.link->requestDisconnect());
    ASSERT_EVENTUALLY(l.disconnected->size() == 1, WaitMs);
    EXPECT_FALSE(l.link->isConnected());
    ASSERT_EVENTUALLY(b->state() == QAbstractSocket::UnconnectedState, WaitMs);
    EXPECT_TRUE(l.link->connections().isEmpty()) << "a closed server leaves no client in the table";
}

// The connection window lists the clients in the order they came, also
// when one that came later takes the memory of one that left (the table is
// keyed by connection).
TEST(TcpLink, ClientsAreListedInTheOrderTheyCame)
{
    Link l;
    ASSERT_TRUE(l.link->requestConnect());
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Reads the ports in the order in which the table lists them, so the comparison at the end
    // checks order as well as content.
    const auto ports = [&] {
        QList<quint16> listed;
        for (const QVariant &v : l.link->connections()) {
            listed << v.value<TCPConnectionInformation *>()->port();
        }
        return listed;
    };
    QList<quint16> expected;
    // Waits until the client is listed before the next one connects; without that the order of
    // arrival would not be defined. A failed ASSERT leaves just this lambda, which is why the
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto come = [&] {
        clients.push_back(l.client());
        expected << clients.back()->localPort();
        ASSERT_EVENTUALLY(ports().size() == expected.size(), WaitMs);
    };
    for (int i = 0; i < 6; ++i) {
        ASSERT_NO_FATAL_FAILURE(come());
    }
    // The sockets that leave stay in the vector, so index 3 still means the fourth client after
    // the second has gone. Clients 0, 2, 4 and 5 remain, and the four that come next have to be
    // listed behind them.
    for (const int leaving : {1, 3}) {
        expected.removeOne(clients[leaving]->localPort());
        clients[leaving]->disconnectFromHost();
        ASSERT_EVENTUALLY(ports().size() == expected.size(), WaitMs);
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_NO_FATAL_FAILURE(come());
    }
    EXPECT_EQ(ports(), expected);
}

TEST(TcpLink, WritesOfOnePassReachTheClientsInOrderAlsoWhenTheLinkStopsRightAfter)
{
    // Writes made in one pass of the link's thread go to the server
    // together; a stop in the same pass must not lose them.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "then stopped" : "kept running");
        Link l;
        l.link->requestConnect();
        ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
        auto a = l.client();
        ASSERT_EVENTUALLY(l.link->connections().size() == 1, WaitMs);
        QByteArray expected;
        // Each chunk has its own letter and length, from 197 bytes of 'a' (code 97) to 201 of 'e',
        // 995 in total, so a lost, repeated or swapped chunk shows in the comparison.
        for (char c = 'a'; c <= 'e'; ++c) {
            const QByteArray chunk(100 + c, c);
            l.link->writeByteArray(chunk);
            expected += chunk;
        }
        // The event loop does not run between the writes and this request, so the chunks are still
        // waiting to be handed over when the stop is asked for.
        if (stop) {
            l.link->requestDisconnect();
        }
        QByteArray got;
        // Each check of the condition appends what has arrived since the last one. Using >= ends
        // the wait on surplus bytes too, and the comparison after it then reports them.
        ASSERT_EVENTUALLY((got += a->readAll()).size() >= expected.size(), WaitMs);
        EXPECT_EQ(got, expected);
        if (stop) {
            ASSERT_EVENTUALLY(a->state() == QAbstractSocket::UnconnectedState, WaitMs);
        }
    }
}

TEST(TcpLink, DirectWriterReachesTheClientsInOrderFromAnotherThreadAndOutlivesItsServer)
{
    Link l;
    const std::shared_ptr<LinkWriter> writer = l.link->directWriter();
    ASSERT_TRUE(writer);
    writer->write("before the server"); // dropped: no server runs yet
    l.link->requestConnect();
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    auto a = l.client();
    ASSERT_EVENTUALLY(l.link->connections().size() == 1, WaitMs);

    // Holds neither the write made before the server ran nor the marker sent after number 250, so
    // either of them reaching the client fails the comparison.
    QByteArray expected;
    for (int i = 0; i < 500; ++i) {
        expected += QByteArray::number(i) + ';';
    }
    // Joined at once, so the link's thread is blocked here and all 500 writes are made without its
    // event loop running.
    std::thread([writer] {
        for (int i = 0; i < 500; ++i) {
            writer->write(QByteArray::number(i) + ';');
            if (i == 250) {
                writer->write(koq::broker::updateFormatMarker()); // never stream bytes
            }
        }
    }).join();
    QByteArray got;
    ASSERT_EVENTUALLY((got += a->readAll()).size() >= expected.size(), WaitMs);
    EXPECT_EQ(got, expected);

    // A writer in another thread keeps writing while the link stops and is
    // deleted: its writes end up nowhere, and nothing is touched that is gone.
    std::atomic<bool> stop{false};
    std::thread writing([writer, &stop] {
        while (!stop) {
            writer->write("x");
        }
    });
    l.link->requestDisconnect();
    ASSERT_EVENTUALLY(l.disconnected->size() == 1, WaitMs);
    // The other thread is still writing at this point. The shared pointer keeps the writer itself
    // alive, so the writes have a valid object to go to after the link is gone.
    l.link.reset();
    stop = true;
    writing.join();
    writer->write("after the link");
    ASSERT_EVENTUALLY(a->state() == QAbstractSocket::UnconnectedState, WaitMs);
}

// A stream that arrives in a thread of its own (the cloud library's UDP link
// thread) is written to the clients from there, with no other thread woken;
// the server and its clients (accepting, reading, judging) live in a pool
// thread, which whatever the clients do keeps out of the stream's thread.
// Never the GUI thread, which carries no per-client work.
TEST(TcpLink, StreamThreadWritesToTheClientsWhichLiveInAPoolThread)
{
    QThread stream;
    stream.start();
    // Has no parent, because an object with a parent cannot be moved to another thread. Its
    // purpose is to give invokeMethod() a context in the stream's thread.
    auto *inStream = new QObject;
    inStream->moveToThread(&stream);
    // Declared outside the block so that it can still be asked, after the link is gone, whether
    // the server has been deleted.
    QPointer<TCPServer> server;
    {
        Link l;
        l.link->setStreamThread(&stream);
        l.link->requestConnect();
        ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
        server = l.link->server();
        EXPECT_NE(server->thread(), &stream);
        EXPECT_NE(server->thread(), QThread::currentThread());
        auto a = l.client();
        ASSERT_EVENTUALLY(l.link->connections().size() == 1, WaitMs);
        EXPECT_EQ(l.link->connectionInformations().at(0)->connection()->thread(), server->thread());

        const std::shared_ptr<LinkWriter> writer = l.link->directWriter();
        // The server's thread held busy: the stream does not wait for it.
        listenqueue::Storm busy;
        ASSERT_TRUE(busy.holdBusy(server, WaitMs));
        // The context object lives in another thread, so the call is queued and runs there while
        // this thread goes on.
        QMetaObject::invokeMethod(inStream, [writer] {
            for (int i = 0; i < 3; ++i) {
                writer->write(QByteArray::number(i) + ';');
            }
        });
        QByteArray got;
        // The server's thread is still held here, so these six bytes can reach the client only if
        // the stream's thread writes them itself.
        ASSERT_EVENTUALLY((got += a->readAll()).size() >= 6, WaitMs);
        EXPECT_EQ(got, QByteArray("0;1;2;"));
        // Has to come before the disconnect, which needs the server's thread to run again.
        busy.release();
        l.link->requestDisconnect();
        ASSERT_EVENTUALLY(l.disconnected->size() == 1, WaitMs);
    }
    ASSERT_EVENTUALLY(!server, WaitMs) << "deleted in its thread";
    // Deletion in the stream's thread: the event is posted before quit(), and a QThread still
    // handles deferred deletions as it finishes.
    inStream->deleteLater();
    stream.quit();
    stream.wait();

    Link gui;
    // The test's own thread, where the application object lives, plays the GUI thread here.
    gui.link->setStreamThread(QThread::currentThread());
    gui.link->requestConnect();
    ASSERT_EVENTUALLY(gui.connected->size() == 1, WaitMs);
    EXPECT_NE(gui.link->server()->thread(), QThread::currentThread()) << "a pool thread instead";
}

TEST(TcpLink, ClientsComingAndGoingInABurstReachTheTableAtMostOncePerInterval)
{
    // The interface rebuilds its table on every connectionsChanged: a burst
    // of clients must cost it a few rebuilds a second, not two per client.
    constexpr int Interval = 200;
    constexpr int Clients = 150;
    Link l;
    l.link->setConnectionsChangedInterval(Interval);
    QSignalSpy changes(l.link.get(), &TCPLink::connectionsChanged);
    QSignalSpy added(l.link.get(), &TCPLink::connectionAdded);
    QSignalSpy removed(l.link.get(), &TCPLink::connectionRemoved);
    l.link->requestConnect();
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    // Asked for once in this thread and passed by value, so that the storm thread never touches
    // the link.
    const quint16 port = l.port();

    // A client after a quiet spell is listed at once.
    auto first = l.client();
    ASSERT_EVENTUALLY(changes.size() == 1, WaitMs);
    EXPECT_EQ(changes.at(0).at(0).toList().size(), 1);

    QElapsedTimer burst;
    burst.start();
    std::atomic<bool> done{false};
    // The blocking socket calls run in a thread of their own, leaving this one free to receive the
    // link's signals.
    std::thread storm([port, &done] {
        for (int i = 0; i < Clients; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(WaitMs)) {
                s.abort();
            }
        }
        done = true;
    });
    // All of the storm's clients have to be accepted and removed again; one that failed to connect
    // would keep the count short and fail the test.
    ASSERT_EVENTUALLY(done && removed.size() == Clients, WaitMs);
    storm.join();
    EXPECT_EQ(added.size(), Clients + 1) << "every client is still in the table while it is there";
    // The last report lists what the table holds: the first client alone.
    ASSERT_EVENTUALLY(changes.last().at(0).toList().size() == 1, WaitMs);
    EXPECT_EQ(changes.last().at(0).toList().at(0).value<TCPConnectionInformation *>()->port(),
              first->localPort());
    // One report for the first client, one at the start of the burst and one for each full
    // interval: a burst of 1000 ms allows 2 + 1000 / 200 = 7 reports for its 300 changes.
    // Measuring the elapsed time keeps the bound valid on a slow machine.
    EXPECT_LE(changes.size(), 2 + burst.elapsed() / Interval)
        << "reports for " << 2 * Clients << " changes in " << burst.elapsed() << " ms";
}

TEST(TcpLink, DirectReceiverTakesWhatClientsSendInTheServersThreadWhileTheLinksThreadIsBusy)
{
    Link l;
    // Guards the bytes and the thread pointer, which the receiver writes in the server's thread
    // and the test reads in its own.
    std::mutex mutex;
    std::condition_variable arrived;
    QByteArray got;
    QThread *thread = nullptr;
    ASSERT_TRUE(l.link->setDirectReceiver([&](const QByteArray &bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        got += bytes;
        thread = QThread::currentThread();
        arrived.notify_all();
    }));
    l.link->requestConnect();
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    auto a = l.client();
    ASSERT_EVENTUALLY(l.link->connections().size() == 1, WaitMs);

    // From here to the wait's end this thread, the link's, does not return
    // to its event loop, as when the interface is busy.
    a->write("command");
    // Hands the bytes to the system without running the event loop; a plain write() would leave
    // them in the socket's buffer until the loop ran.
    ASSERT_TRUE(a->waitForBytesWritten(WaitMs));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Compares the whole text, since "command" may arrive in more than one piece. The wait
        // blocks without handling events, so the receiver cannot depend on this thread.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return got == "command"; }))
            << "received: " << got.constData();
        EXPECT_EQ(thread, l.link->server()->thread());
    }
    EXPECT_TRUE(l.received->isEmpty()) << "byteReceived waits for the link's thread";
    ASSERT_EVENTUALLY(l.received->size() == 1, WaitMs);
    EXPECT_EQ(l.received->at(0).at(0).toByteArray(), QByteArray("command"));

    // Taken away, it hears nothing more; byteReceived goes on.
    l.link->setDirectReceiver(nullptr);
    a->write("later");
    // Waiting for the second byteReceived shows that "later" did arrive, so the unchanged text
    // below means that the receiver was not called for it.
    ASSERT_EVENTUALLY(l.received->size() == 2, WaitMs);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(got, QByteArray("command"));
}

TEST(TcpLink, PortInUseIsAnErrorAndTheLinkIsDown)
{
    // Holds the port for the whole first half of the test, so that the link's attempt to listen
    // has to fail.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    Link l(taken.serverPort());
    l.link->requestConnect();
    // Said as down after the error, as every link that cannot come up says
    // it: its relay stops waiting.
    ASSERT_EVENTUALLY(l.disconnected->size() == 1, WaitMs);
    ASSERT_EQ(l.errors->size(), 1);
    EXPECT_EQ(l.errors->at(0).at(0).value<QAbstractSocket::SocketError>(),
              QAbstractSocket::AddressInUseError);
    EXPECT_TRUE(l.connected->isEmpty());
    EXPECT_FALSE(l.link->isConnected());
    EXPECT_EQ(l.link->server(), nullptr);

    // A later connect makes a new server. Whatever the failed one might
    // still have said would have come before.
    taken.close();
    // Uses the same configuration and therefore the same port, which is free now that the other
    // listener has closed.
    l.link->requestConnect();
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    EXPECT_EQ(l.disconnected->size(), 1) << "the failed server says nothing more";
    EXPECT_EQ(l.errors->size(), 1);
}

TEST(TcpLink, StoppedWhileComingUpItNeverConnects)
{
    Link l;
    l.link->requestConnect();
    // Follows in the same pass of the link's thread, so no report that the server is listening can
    // be handled in between. The link still says that it is down, so whoever waits for it is not
    // left waiting.
    l.link->requestDisconnect();
    ASSERT_EVENTUALLY(l.disconnected->size() == 1, WaitMs);
    EXPECT_TRUE(l.connected->isEmpty());
    EXPECT_FALSE(l.link->isConnected());
    EXPECT_EQ(l.link->server(), nullptr);
}

TEST(TcpLink, DeletedWhileClientsAreConnectedItClosesThem)
{
    Link l;
    l.link->requestConnect();
    ASSERT_EVENTUALLY(l.connected->size() == 1, WaitMs);
    auto a = l.client();
    ASSERT_EVENTUALLY(l.link->connections().size() == 1, WaitMs);
    // No requestDisconnect() first: the destructor alone has to see to it that the clients are
    // closed.
    l.link.reset();
    ASSERT_EVENTUALLY(a->state() == QAbstractSocket::UnconnectedState, WaitMs);
}

TEST(TcpLink, WritesWithoutAServerAreDropped)
{
    Link l;
    // Neither starts a server nor fails: without one the bytes have nowhere to go.
    l.link->writeByteArray("nobody");
    EXPECT_EQ(l.link->server(), nullptr);
}

TEST(TcpLinkTypes, TypeTwoIsTheMavlinkTcpServer)
{
    registerTcpLinkTypes();
    // A plain TCP configuration carries no interceptor factory, which shows that the one found
    // below comes from relay type 2 and not from the link type.
    std::unique_ptr<LinkConfiguration> plain(
        LinkConfiguration::createLinkConfiguration(LinkConfiguration::TypeTCP));
    ASSERT_TRUE(qobject_cast<TcpLinkConfiguration *>(plain.get()));
    EXPECT_FALSE(static_cast<TcpLinkConfiguration *>(plain.get())->connectionInterceptorFactory());

    auto mavlink = LinkConfiguration::share(LinkTypes::createConfigurationFor(2, LinkConfiguration::TypeTCP));
    // Borrowed from the shared pointer, so it is valid only as long as mavlink is.
    auto *tcp = qobject_cast<TcpLinkConfiguration *>(mavlink.data());
    ASSERT_TRUE(tcp);
    EXPECT_TRUE(tcp->connectionInterceptorFactory()) << "a MAVLink relay's stations get an unpacker";

    // A clone that lost the factory would still be a valid TCP configuration, but its connections
    // would get no unpacker.
    std::unique_ptr<LinkConfiguration> clone(LinkConfiguration::cloneLinkConfiguration(tcp));
    ASSERT_TRUE(qobject_cast<TcpLinkConfiguration *>(clone.get()));
    EXPECT_TRUE(static_cast<TcpLinkConfiguration *>(clone.get())->connectionInterceptorFactory());

    std::unique_ptr<LinkInterface> link(LinkInterface::createConnectedLink(mavlink));
    // Checked by name through the meta object, so the test does not need the declaration of the
    // class.
    EXPECT_STREQ(link->metaObject()->className(), "MavlinkTCPServer");
}

} // namespace
