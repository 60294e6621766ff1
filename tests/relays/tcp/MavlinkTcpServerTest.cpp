// The MAVLink TCP server link with ground stations on loopback (plain
// sockets; the node-mavlink stations run in the peer test): roles, the
// switches of the connection table, handing the controller role, and what
// reaches the device; the device's stream written in the link's thread and,
// as the relay writes it, from a stream thread of its own.
#include "MavlinkTCPServer.h"
#include "ChainDataStreamInterceptor.h"
#include "DataPermissionController.h"
#include "LinkInterface.h"
#include "MavlinkConnectionInformation.h"
#include "TCPConn.h"
#include "TCPServer.h"
#include "mavlink_test_util.h"
#include "qt_log_capture.h"
#include "qt_wait.h"
#include "queued_spy.h"
#include "tcp_server_port.h"
#include "send_all.h"
#include "thread_hold_up.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace mavtest;
constexpr int WaitMs = 10000;

QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

// node-mavlink 2.3.0: COMMAND_LONG 400 (arm) from 255/190 to 1/1.
const QByteArray kArm =
    qbytes(hex("fd20000001ffbe4c00000000000000000000000000000000000000000000000000000000000090010101675c"));
const QByteArray kGetHome = qbytes(kCommandLong410);
const QByteArray kHeartbeat = qbytes(kHeartbeatV2);
const QByteArray kTelemetry = qbytes(kStatusText);

// A MAVLink 2 frame of the message, its payload whole and filled with the
// byte (non-zero, so that nothing is trimmed), checksummed as the table says.
QByteArray frameOf(uint32_t msgid, uint8_t fill)
{
    const mavlink_msg_entry_t *entry = mavlink_get_msg_entry(msgid);
    EXPECT_TRUE(entry) << msgid;
    return qbytes(craftV2(msgid, Bytes(entry ? entry->max_len : 0, fill), entry ? entry->crc_extra : 0));
}
constexpr uint32_t ParamSet = 23;
constexpr uint32_t MissionItemInt = 73;

// A ground station's PARAM_SET of system `system` (component 190), its
// value and name the number of the message in a transfer.
QByteArray paramSet(uint8_t system, int number)
{
    return qbytes(paramSetV2(system, uint8_t(number), number));
}

// The number a PARAM_SET of paramSet() carries; -1 for another message.
int numberOf(const QByteArray &frame)
{
    float value = -1;
    if (frame.size() >= 14 && uchar(frame[7]) == ParamSet && frame[8] == 0 && frame[9] == 0) {
        std::memcpy(&value, frame.constData() + 10, sizeof value);
    }
    return int(value);
}

// The message id of a frame that reached the device.
uint32_t idOf(const QByteArray &frame)
{
    return frame.size() > 9
               ? uint32_t(uchar(frame[7])) | uint32_t(uchar(frame[8])) << 8 | uint32_t(uchar(frame[9])) << 16
               : ~0u;
}

struct Station
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    MavlinkConnectionInformation *info = nullptr;
    QByteArray received;

    QByteArray take()
    {
        received += socket->readAll();
        return received;
    }
};

struct Server
{
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<MavlinkTCPServer> link;
    std::unique_ptr<QueuedSpy> toDevice, roles;
    std::vector<std::unique_ptr<Station>> stations;
    int roleChanges = 0;

    // With a stream thread: the device's stream is written there, as the
    // relay writes it from the cloud link's thread.
    QThread *stream = nullptr;
    QObject inStream;
    std::shared_ptr<LinkWriter> writer;

    explicit Server(QThread *streamThread = nullptr) : stream(streamThread)
    {
        auto *c = new MavlinkTcpLinkConfiguration;
        c->setRemoteHost("127.0.0.1");
        c->setLocalPort(0);
        configuration = LinkConfiguration::share(c);
        link = std::make_unique<MavlinkTCPServer>(configuration);
        if (stream) {
            link->setStreamThread(stream);
            inStream.moveToThread(stream);
        }
        toDevice = std::make_unique<QueuedSpy>(link.get(), &LinkInterface::byteReceived);
        QueuedSpy connected(link.get(), &LinkInterface::connected);
        link->requestConnect();
        EXPECT_TRUE(kestrow_test::waitFor([&] { return !connected.isEmpty(); }, WaitMs));
        auto *chain =
            qobject_cast<ChainDataStreamInterceptor *>(link->server()->configuration()->dataInterceptor());
        roles = std::make_unique<QueuedSpy>(chain->findChild<DataPermissionController *>(),
                                            &DataPermissionController::userRoleChanged);
    }
    ~Server()
    {
        // The link's server goes after the link, in the server's thread; its
        // stream writer goes then, in the stream thread, which the test ends
        // next: it must still be there to take it.
        QPointer<TCPServer> server = link->server();
        link.reset();
        EXPECT_TRUE(kestrow_test::waitFor([&] { return server.isNull(); }, WaitMs))
            << "deleted in its thread";
        if (stream) {
            // Back home before it goes (it cannot be deleted in another thread).
            QMetaObject::invokeMethod(
                &inStream, [this] { inStream.moveToThread(QCoreApplication::instance()->thread()); },
                Qt::BlockingQueuedConnection);
        }
    }
    quint16 port() const { return relaytest::listeningPort(link->server()); }
    // How long a station's last message keeps its place (the server's
    // configuration is read in its thread: set there).
    void setPlaceHeldFor(int ms)
    {
        TCPServer *server = link->server();
        QMetaObject::invokeMethod(
            server, [server, ms] { server->configuration()->setPlaceHeldFor(ms); },
            Qt::BlockingQueuedConnection);
    }
    // The device's stream: through the link here, or from the stream thread.
    void write(const QByteArray &bytes)
    {
        if (!stream) {
            link->writeByteArray(bytes);
            return;
        }
        if (!writer) {
            writer = link->directWriter();
        }
        QMetaObject::invokeMethod(
            &inStream, [w = writer, bytes] { w->write(bytes); }, Qt::BlockingQueuedConnection);
    }
    // The stream reaches the station as its writable switch says (the
    // switch travels to the server's thread first).
    static bool streamFollowsSwitch(const Station &station)
    {
        return station.info->connection()->streamOpen() == station.info->writable();
    }
    // A station that the controllers know: its role has been given.
    Station &connect()
    {
        stations.push_back(std::make_unique<Station>());
        Station &s = *stations.back();
        s.socket->connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(s.socket->waitForConnected(WaitMs));
        EXPECT_TRUE(kestrow_test::waitFor([&] { return roles->size() > roleChanges; }, WaitMs));
        roleChanges = roles->size();
        s.info = informationOf(*s.socket);
        EXPECT_TRUE(s.info);
        return s;
    }
    // A client that sends nothing (or what `says`), from `from`, served.
    QTcpSocket &plainClient(const QHostAddress &from = QHostAddress::LocalHost)
    {
        plain.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &c = *plain.back();
        EXPECT_TRUE(c.bind(from));
        c.connectToHost(QHostAddress::LocalHost, port());
        EXPECT_TRUE(c.waitForConnected(WaitMs));
        return c;
    }
    std::vector<std::unique_ptr<QTcpSocket>> plain;
    // The served client whose local end is `address`:`localPort`. The port
    // alone names no client: clients bound to different loopback addresses
    // are given their ports apart, and two of them may well share one.
    MavlinkConnectionInformation *informationOf(const QHostAddress &address, quint16 localPort) const
    {
        for (TCPConnectionInformation *i : link->connectionInformations()) {
            if (i->port() == localPort &&
                QHostAddress(i->hostAddress()).isEqual(address, QHostAddress::TolerantConversion)) {
                return qobject_cast<MavlinkConnectionInformation *>(i);
            }
        }
        return nullptr;
    }
    MavlinkConnectionInformation *informationOf(const QTcpSocket &client) const
    {
        return informationOf(client.localAddress(), client.localPort());
    }
    // The same for a plain socket's descriptor.
    MavlinkConnectionInformation *informationOf(int fd) const
    {
        sockaddr_in me{};
        socklen_t size = sizeof me;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &size) != 0) {
            return nullptr;
        }
        return informationOf(QHostAddress(ntohl(me.sin_addr.s_addr)), ntohs(me.sin_port));
    }
    // What reached the device, each message as one byte array.
    QList<QByteArray> device() const
    {
        QList<QByteArray> out;
        for (int i = 0; i < toDevice->size(); ++i) {
            out.append(toDevice->at(i).at(0).toByteArray());
        }
        return out;
    }
};

// The device's stream from a thread of its own, as the relay writes it.
struct StreamThread
{
    QThread thread;
    StreamThread() { thread.start(); }
    ~StreamThread()
    {
        thread.quit();
        thread.wait();
    }
};

TEST(MavlinkTcpServer, FirstStationControlsLaterOnesObserveAndAllReceiveTheStream)
{
    StreamThread stream;
    for (QThread *from : {static_cast<QThread *>(nullptr), &stream.thread}) {
        SCOPED_TRACE(from ? "stream thread" : "link's thread");
        Server s(from);
        Station &first = s.connect();
        Station &second = s.connect();
        EXPECT_TRUE(first.info->admin());
        EXPECT_EQ(first.info->role(), QStringLiteral("控制者"));
        EXPECT_FALSE(second.info->admin());
        EXPECT_EQ(second.info->role(), QStringLiteral("观察者"));
        EXPECT_EQ(second.info->roleList(), (QStringList{QStringLiteral("控制者"), QStringLiteral("观察者")}));

        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(first) && Server::streamFollowsSwitch(second), WaitMs);
        for (int i = 0; i < 50; ++i) {
            s.write(kTelemetry);
        }
        const QByteArray all = kTelemetry.repeated(50);
        ASSERT_EVENTUALLY(first.take() == all && second.take() == all, WaitMs);
        EXPECT_EQ(s.link->server()->configuration()->heartbeatInterval(), 2000);
        // The server (its stations' reading and judging) is not in the stream's
        // thread.
        EXPECT_NE(s.link->server()->thread(), &stream.thread);
    }
}

TEST(MavlinkTcpServer, WhatAStationSendsAtOnceAfterConnectingReachesTheDevice)
{
    // Ground stations send their heartbeat as soon as they connect, before
    // the program's own thread has heard of the connection: the first
    // station is the controller from its first byte on.
    Server s;
    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, s.port());
    ASSERT_TRUE(station.waitForConnected(WaitMs));
    station.write(kHeartbeat + kArm);
    ASSERT_TRUE(station.waitForBytesWritten(WaitMs));
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    EXPECT_EQ(s.device(), (QList<QByteArray>{kHeartbeat, kArm}));
}

TEST(MavlinkTcpServer, RolePolicyDecidesWhatReachesTheDevice)
{
    Server s;
    Station &controller = s.connect();
    Station &observer = s.connect();
    observer.socket->write(kArm);
    observer.socket->write(kGetHome);
    controller.socket->write(kArm);
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    const QList<QByteArray> device = s.device();
    // Different connections: their order at the device is free.
    EXPECT_TRUE(device.contains(kGetHome));
    EXPECT_TRUE(device.contains(kArm));
    // Sent after its arm on the same connection: had the arm passed, it
    // would be here by now.
    observer.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs);
    EXPECT_EQ(s.device().last(), kHeartbeat);
    EXPECT_EQ(s.device().count(kArm), 1) << "the observer's arm never reached the device";
}

TEST(MavlinkTcpServer, SwitchesStopOneDirectionOfOneStation)
{
    StreamThread stream;
    for (QThread *from : {static_cast<QThread *>(nullptr), &stream.thread}) {
        SCOPED_TRACE(from ? "stream thread" : "link's thread");
        Server s(from);
        Station &a = s.connect();
        Station &b = s.connect();

        a.info->setReadable(false);
        a.socket->write(kHeartbeat);
        b.socket->write(kGetHome);
        ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(a), WaitMs);
        s.write(kTelemetry);
        ASSERT_EVENTUALLY(a.take() == kTelemetry, WaitMs) << "a still receives";

        b.info->setWritable(false);
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(b), WaitMs);
        s.write(kTelemetry);
        ASSERT_EVENTUALLY(a.take() == kTelemetry.repeated(2), WaitMs);
        b.socket->write(kHeartbeat);
        ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs) << "b still reaches the device";
        a.info->setReadable(true);
        b.info->setWritable(true);
        a.socket->write(kHeartbeat);
        ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs) << "a is read again";
        ASSERT_EVENTUALLY(Server::streamFollowsSwitch(b), WaitMs);
        s.write(kHeartbeat);
        ASSERT_EVENTUALLY(b.take().endsWith(kHeartbeat), WaitMs)
            << "b's stream resumes with the next message";
        EXPECT_EQ(b.take(), kTelemetry + kHeartbeat);
    }
}

TEST(MavlinkTcpServer, HandingTheControllerRoleMovesCommandRights)
{
    Server s;
    Station &first = s.connect();
    Station &second = s.connect();

    second.info->setAdmin(true);
    EXPECT_FALSE(second.info->admin()) << "a request: the role changes when the controller says so";
    ASSERT_EVENTUALLY(second.info->admin() && !first.info->admin(), WaitMs);
    EXPECT_EQ(first.info->role(), QStringLiteral("观察者"));
    EXPECT_EQ(second.info->role(), QStringLiteral("控制者"));

    first.socket->write(kArm);
    second.socket->write(kArm);
    ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
    first.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 2, WaitMs);
    EXPECT_EQ(s.device(), (QList<QByteArray>{kArm, kHeartbeat})) << "only the new controller's arm";

    // The controller gives the role up: nobody commands.
    second.info->setProperty("admin", false);
    ASSERT_EVENTUALLY(!second.info->admin(), WaitMs);
    EXPECT_FALSE(first.info->admin());
    second.socket->write(kArm);
    second.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 3, WaitMs);
    EXPECT_EQ(s.device().last(), kHeartbeat);
}

TEST(MavlinkTcpServer, NobodyIsPromotedWhenTheControllerLeaves)
{
    Server s;
    Station &first = s.connect();
    Station &second = s.connect();
    first.socket->disconnectFromHost();
    ASSERT_EVENTUALLY(s.link->connections().size() == 1, WaitMs);
    Station &third = s.connect();
    EXPECT_FALSE(second.info->admin());
    EXPECT_FALSE(third.info->admin());
    second.socket->write(kArm);
    third.socket->write(kArm);
    third.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
    EXPECT_EQ(s.device(), QList<QByteArray>{kHeartbeat});

    // When every station has left, the next one to come is the controller.
    second.socket->disconnectFromHost();
    third.socket->disconnectFromHost();
    ASSERT_EVENTUALLY(s.link->connections().isEmpty(), WaitMs);
    Station &fourth = s.connect();
    EXPECT_TRUE(fourth.info->admin());
}

// The controller writes a transfer that waits for its share, closes, and
// connects again at once (a script run twice): no station is known, so the
// new connection is the controller whatever its old one still holds, and
// what the old one held reaches the device before what the same system
// sends anew.
TEST(MavlinkTcpServer, AControllerThatClosesAndComesBackAtOnceIsControllerAndItsOldMessagesGoFirst)
{
    constexpr int Old = 1500; // held back: more than a second at the station's share
    constexpr int Anew = 300;
    constexpr uint8_t System = 200;
    Server s;
    Station &first = s.connect();
    ASSERT_TRUE(first.info->admin());
    QByteArray transfer;
    for (int i = 0; i < Old; ++i) {
        transfer += paramSet(System, i);
    }
    first.socket->write(transfer);
    ASSERT_TRUE(first.socket->waitForBytesWritten(WaitMs));
    ASSERT_EVENTUALLY(!s.toDevice->isEmpty(), WaitMs);
    first.socket->disconnectFromHost();
    ASSERT_TRUE(first.socket->state() == QAbstractSocket::UnconnectedState ||
                first.socket->waitForDisconnected(WaitMs));

    Station &again = s.connect();
    EXPECT_TRUE(again.info->admin()) << "a station that left is known to nobody";
    EXPECT_EQ(again.info->role(), QStringLiteral("控制者"));
    QByteArray more;
    for (int i = Old; i < Old + Anew; ++i) {
        more += paramSet(System, i);
    }
    again.socket->write(more);
    ASSERT_EVENTUALLY(s.toDevice->size() == Old + Anew, 6 * WaitMs)
        << s.toDevice->size() << " of " << Old + Anew << " reached the device";
    QList<int> numbers;
    for (const QByteArray &frame : s.device()) {
        numbers.append(numberOf(frame));
    }
    for (int i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers.at(i), i) << "the device's message " << i;
    }
}

// A plain socket connected to the server on loopback (blocking); -1 when
// it could not connect.
int plainSocket(quint16 serverPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using kestrow_test::sendAll;

// The name and value a PARAM_SET that reached the device sets.
struct Param
{
    QByteArray name;
    float value = -1;
    int component = -1;
};
Param paramOf(const QByteArray &frame)
{
    // MAVLink 2: 10 bytes of header; the payload: param_value (4),
    // target_system, target_component, param_id (16), param_type.
    Param p;
    if (frame.size() >= 10 + 22 && uchar(frame[7]) == ParamSet && frame[8] == 0 && frame[9] == 0) {
        std::memcpy(&p.value, frame.constData() + 10, sizeof p.value);
        p.name = frame.mid(16, 16);
        p.name.truncate(int(qstrnlen(p.name.constData(), uint(p.name.size()))));
        p.component = uchar(frame[6]);
    }
    return p;
}

// The server's thread held up while one is in scope.
class HoldUp : public kestrow_test::ThreadHoldUp
{
public:
    explicit HoldUp(QObject *inThread) : ThreadHoldUp(inThread, WaitMs) {}
};

// The program held up across a controller's leaving and its coming back:
// its connection spoke first from component 191 (or 190), then, while the
// server's thread stands, it writes 2,000 PARAM_SET in one write (more
// than the server's system takes of a connection that is not read: the
// rest, and the end of a half-close with it, wait at the station), leaves
// with a half-close or a reset (close() with the device's stream unread),
// connects again and writes 1,000 more, setting the last 1,000 parameters
// anew. When the server goes on, the station that came back is the
// controller (its old connection's end is taken in first, also the one
// that waited behind the unread bytes), none of the new messages reaches
// the device before the last of the old, and every parameter set in both
// ends at its new value.
TEST(MavlinkTcpServer, AControllerHeldUpAcrossItsLeavingAndComingBackIsControllerAndItsOldMessagesGoFirst)
{
    constexpr int Old = 2000;
    constexpr int Anew = 1000;
    constexpr int NewValue = 100000;
    constexpr uint8_t System = 200;
    struct Case
    {
        const char *name;
        bool halfClose;
        uint8_t firstComponent;
    };
    const Case cases[] = {
        {"a half-close, first from 191", true, 191},
        {"a reset, first from 191", false, 191},
        {"a half-close, first from 190", true, 190},
        {"a reset, first from 190", false, 190},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        const quint16 port = s.port();
        int first = plainSocket(port);
        ASSERT_GE(first, 0) << std::strerror(errno);
        int back = -1;
        const auto closeBoth = qScopeGuard([&] {
            for (int fd : {first, back}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
        ASSERT_EVENTUALLY(s.informationOf(first) && s.informationOf(first)->admin(),
                          WaitMs);
        uint8_t seq = 0;
        ASSERT_TRUE(sendAll(first, qbytes(paramSetV2(System, seq++, 900000, 900000.f, c.firstComponent))));
        ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
        // The device's stream, left unread: a close() then resets. (It
        // flows to the station once its gate is open.)
        pollfd in{first, POLLIN, 0};
        ASSERT_EVENTUALLY((s.write(kTelemetry), ::poll(&in, 1, 10) > 0), WaitMs)
            << "the device's stream did not come";

        QByteArray transfer, more;
        for (int i = 0; i < Old; ++i) {
            transfer += qbytes(paramSetV2(System, seq++, i, float(i)));
        }
        for (int i = Old - Anew; i < Old; ++i) {
            more += qbytes(paramSetV2(System, seq++, i, float(i + NewValue)));
        }
        {
            HoldUp heldUp(s.link->server());
            ASSERT_TRUE(sendAll(first, transfer)) << std::strerror(errno);
            if (c.halfClose) {
                ::shutdown(first, SHUT_WR);
            } else {
                ::close(std::exchange(first, -1));
            }
            back = plainSocket(port);
            ASSERT_GE(back, 0) << std::strerror(errno);
            ASSERT_TRUE(sendAll(back, more)) << std::strerror(errno);
        }
        ASSERT_EVENTUALLY(s.informationOf(back), WaitMs);
        EXPECT_TRUE(s.informationOf(back)->admin()) << "the station that came back observes";
        // The last of the new comes last.
        const auto lastNewIn = [&] {
            const QList<QByteArray> frames = s.device();
            return !frames.isEmpty() && paramOf(frames.last()).value == float(Old - 1 + NewValue);
        };
        ASSERT_EVENTUALLY(lastNewIn(), 6 * WaitMs) << s.toDevice->size() << " reached the device";
        int oldAfterNew = 0, news = 0, olds = 0;
        QHash<QByteArray, float> values;
        for (const QByteArray &frame : s.device().mid(1)) {
            const Param p = paramOf(frame);
            const bool isNew = p.value >= NewValue;
            news += isNew;
            olds += !isNew;
            oldAfterNew += !isNew && news > 0;
            values.insert(p.name, p.value);
        }
        EXPECT_EQ(oldAfterNew, 0) << "of the old reached the device after the first of the new";
        EXPECT_EQ(news, Anew);
        // A reset drops what the station's system still held; a half-close
        // loses nothing.
        if (c.halfClose) {
            EXPECT_EQ(olds, Old);
        }
        int atOldValue = 0;
        for (int i = Old - Anew; i < Old; ++i) {
            atOldValue += values.value("KST_P" + QByteArray::number(i)) != float(i + NewValue);
        }
        EXPECT_EQ(atOldValue, 0) << "parameters set in both transfers ended at their old values";
    }
}

// A full server makes room for a ground station: clients that never sent a
// MAVLink frame (silent, or sending garbage) give their places first, then
// the one heard from longest ago once its place is no longer held (its last
// frame older than the time a place is held for), taken from the address
// that holds the most places; the controller never gives its place. The
// station that comes gets in, and its command reaches the device.
TEST(MavlinkTcpServer, FullServerMakesRoomForAStationThatComes)
{
    constexpr int Most = MavlinkTCPServer::MaxStations;
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    struct Case
    {
        const char *name;
        int silent;           // clients that never send, from the station's address
        int silentOther;      // clients that never send, from `other`
        QByteArray says;      // what each silent client sends, once connected
        int heard;            // clients that sent a heartbeat, from `other`
        bool controllerHeard; // the first client is the controller and sent a heartbeat
        int placeHeldFor;     // ms
    };
    const Case cases[] = {
        {"32 silent", Most, 0, {}, 0, false, TCPServerConfiguration::DefaultPlaceHeldFor},
        {"40 silent", Most + 8, 0, {}, 0, false, TCPServerConfiguration::DefaultPlaceHeldFor},
        {"32 sending garbage", Most, 0, QByteArray("\xfd\x01garbage", 9), 0, false,
         TCPServerConfiguration::DefaultPlaceHeldFor},
        // Every place taken by a station heard from, none within the time a
        // place is held for; the controller is the one heard from longest
        // ago.
        {"32 heard, none lately", 0, 0, {}, Most - 1, true, 0},
        // Two silent clients of the newcomer's address keep their places:
        // the address that holds the most gives one up.
        {"one address holds the most", 2, Most - 3, {}, 0, true, TCPServerConfiguration::DefaultPlaceHeldFor},
        // Silent clients go, however many places the address of the
        // stations heard lately holds.
        {"the address that holds the most works",
         2,
         0,
         {},
         Most - 3,
         true,
         TCPServerConfiguration::DefaultPlaceHeldFor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Server s;
        s.setPlaceHeldFor(c.placeHeldFor);
        QtLogCapture warnings(QtWarningMsg, false, s.link->server()->thread());
        if (c.controllerHeard) {
            Station &first = s.connect();
            first.socket->write(kHeartbeat);
            ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
            ASSERT_TRUE(first.info->admin());
        }
        for (int i = 0; i < c.silent + c.silentOther; ++i) {
            QTcpSocket &client = s.plainClient(i < c.silent ? QHostAddress(QHostAddress::LocalHost) : other);
            if (!c.says.isEmpty()) {
                client.write(c.says);
                client.flush();
            }
        }
        for (int i = 0; i < c.heard; ++i) {
            QTcpSocket &client = s.plainClient(other);
            client.write(kHeartbeat);
            client.flush();
        }
        const int served = qMin(Most, c.silent + c.silentOther + c.heard + (c.controllerHeard ? 1 : 0));
        ASSERT_EVENTUALLY(s.link->connections().size() == served &&
                              s.toDevice->size() == c.heard + (c.controllerHeard ? 1 : 0),
                          WaitMs);
        const int before = s.toDevice->size();
        // Each client's end as it was (a socket the server closes forgets it).
        std::vector<std::pair<QHostAddress, quint16>> ends;
        for (const auto &p : s.plain) {
            ends.emplace_back(p->localAddress(), p->localPort());
        }

        QTcpSocket station;
        station.connectToHost(QHostAddress::LocalHost, s.port());
        ASSERT_TRUE(station.waitForConnected(WaitMs));
        station.write(kGetHome);
        ASSERT_EVENTUALLY(s.toDevice->size() == before + 1, WaitMs) << "the station's command";
        EXPECT_EQ(s.device().last(), kGetHome);
        EXPECT_EQ(station.state(), QAbstractSocket::ConnectedState);
        ASSERT_EVENTUALLY(s.link->connections().size() == Most, WaitMs);
        EXPECT_TRUE(s.informationOf(station));
        // Why a client was closed is said, once for a run of them.
        EXPECT_EQ(warnings.messages().filter(QStringLiteral("closed to make room")).size(), 1)
            << warnings.messages().join(QLatin1Char('\n')).toStdString();

        if (c.controllerHeard) {
            ASSERT_TRUE(s.stations.front()->info) << "the controller kept its place";
            EXPECT_TRUE(s.stations.front()->info->admin());
            EXPECT_EQ(s.stations.front()->socket->state(), QAbstractSocket::ConnectedState);
        }
        int heardGone = 0;
        for (const auto &[address, port] : ends) {
            const bool served = s.informationOf(address, port) != nullptr;
            if (address == QHostAddress::LocalHost && c.silentOther > 0) {
                EXPECT_TRUE(served) << "a silent client of 127.0.0.1 went";
            }
            // Those of `other` that sent a heartbeat.
            heardGone += address == other && c.silentOther == 0 && !served;
        }
        if (c.heard > 0 && c.placeHeldFor > 0) {
            EXPECT_EQ(heardGone, 0) << "a station heard lately gave its place";
        }
    }
}

// When every place is held by a working station (heard from within the
// time a place is held for), a newcomer closes nobody: it waits in the
// listen queue, connected as far as it can tell, and what it sends waits
// with it. It is served, and its command reaches the device, as soon as a
// station leaves or falls silent; said once, and its end once.
//
// The stations send one heartbeat each: what is looked at while they hold
// their places is looked at within the time a place is held for since the
// first of them was sent, or it proves nothing. *inTime says whether it was;
// when it was not (a machine too busy to set the stations up that soon),
// nothing was checked of it.
void newcomerWaits(bool leaves, int heldForMs, bool *inTime)
{
    constexpr int Most = MavlinkTCPServer::MaxStations;
    *inTime = true;
    Server s;
    s.setPlaceHeldFor(heldForMs);
    QtLogCapture warnings(QtWarningMsg, false, s.link->server()->thread());
    QElapsedTimer sinceFirstHeartbeat;
    sinceFirstHeartbeat.start();
    const auto late = [&] { return sinceFirstHeartbeat.elapsed() >= heldForMs; };
    Station &controller = s.connect();
    controller.socket->write(kHeartbeat);
    for (int i = 1; i < Most; ++i) {
        QTcpSocket &client = s.plainClient(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 8)));
        client.write(kHeartbeat);
        client.flush();
    }
    ASSERT_EVENTUALLY(s.link->connections().size() == Most && s.toDevice->size() == Most, WaitMs);

    // Newcomers, from the address of most stations and from another:
    // none is taken, none closes a station.
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (const char *from : {"127.0.0.2", "127.0.0.20", "127.0.0.20"}) {
        newcomers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &n = *newcomers.back();
        ASSERT_TRUE(n.bind(QHostAddress(QString::fromLatin1(from))));
        n.connectToHost(QHostAddress::LocalHost, s.port());
        ASSERT_TRUE(n.waitForConnected(WaitMs)) << "the system takes it into the listen queue";
        n.write(kGetHome);
        n.flush();
    }
    const auto waiting = [&] {
        return !warnings.messages().filter(QStringLiteral("newcomers wait")).isEmpty();
    };
    ASSERT_EVENTUALLY(waiting() || late(), WaitMs);
    // A station's own message meanwhile still goes.
    controller.socket->write(kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() >= Most + 1 || late(), WaitMs);
    const int connections = s.link->connections().size();
    const int toDevice = s.toDevice->size();
    int taken = 0;
    for (const auto &n : newcomers) {
        taken += s.informationOf(*n) != nullptr;
    }
    const QStringList said = warnings.messages();
    if (late()) {
        *inTime = false;
        return;
    }
    EXPECT_TRUE(waiting());
    EXPECT_EQ(toDevice, Most + 1);
    EXPECT_EQ(connections, Most);
    EXPECT_EQ(taken, 0) << "a newcomer was taken";
    EXPECT_TRUE(said.filter(QStringLiteral("closed to make room")).isEmpty())
        << said.join(QLatin1Char('\n')).toStdString();

    if (leaves) {
        // The first newcomer takes the place the station leaves, its
        // command with it; the others wait on.
        s.plain.front()->disconnectFromHost();
        ASSERT_EVENTUALLY(s.informationOf(*newcomers.front()), WaitMs);
        ASSERT_EVENTUALLY(s.toDevice->size() >= Most + 2, WaitMs);
        const QList<QByteArray> device = s.device();
        const bool nextTaken = s.informationOf(*newcomers[1]) != nullptr;
        if (late()) {
            *inTime = false;
            return;
        }
        EXPECT_EQ(device.size(), Most + 2);
        EXPECT_EQ(device.last(), kGetHome);
        EXPECT_FALSE(nextTaken) << "a newcomer was taken beside the one that took the place left";
    } else {
        // The stations' places are held for that long after their last
        // heartbeat, then given to the newcomers one by one; the
        // controller keeps its own.
        ASSERT_EVENTUALLY(s.toDevice->size() == Most + 1 + int(newcomers.size()), 3 * WaitMs);
        EXPECT_GE(sinceFirstHeartbeat.elapsed(), heldForMs) << "a place was given up before its time";
        for (const auto &n : newcomers) {
            EXPECT_TRUE(s.informationOf(*n));
        }
        EXPECT_TRUE(controller.info && controller.info->admin());
        EXPECT_EQ(controller.socket->state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("newcomers wait")).size(), 1)
        << warnings.messages().join(QLatin1Char('\n')).toStdString();
}

TEST(MavlinkTcpServer, NewcomerWaitsWhileEveryPlaceIsHeldByAWorkingStation)
{
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "a station leaves" : "the stations fall silent");
        // Places held as the program holds them while a station leaves;
        // shortened to see them given up. A machine too slow for the time
        // has the case again with places held twice as long.
        const int first = leaves ? TCPServerConfiguration::DefaultPlaceHeldFor : 1500;
        for (int heldForMs = first;; heldForMs *= 2) {
            ASSERT_LE(heldForMs, 8 * first)
                << "the stations were never set up within the time a place is held for";
            bool inTime = false;
            newcomerWaits(leaves, heldForMs, &inTime);
            if (HasFatalFailure() || inTime) {
                break;
            }
            qInfo() << "the stations took longer to set up than" << heldForMs
                    << "ms, the time a place is held for: again with places held twice as long";
        }
    }
}

// What a controller sends in one write (a parameter or mission transfer)
// reaches the device whole and in order: past the station's share it is
// read later, not dropped.
TEST(MavlinkTcpServer, ControllersBurstReachesTheDeviceWhole)
{
    struct Case
    {
        const char *name;
        uint32_t msgid;
        int count;
    };
    for (const Case &c :
         {Case{"2,000 PARAM_SET", ParamSet, 2000}, Case{"500 MISSION_ITEM_INT", MissionItemInt, 500}}) {
        SCOPED_TRACE(c.name);
        Server s;
        Station &controller = s.connect();
        ASSERT_TRUE(controller.info->admin());
        QByteArray burst;
        for (int i = 0; i < c.count; ++i) {
            burst += frameOf(c.msgid, uint8_t(1 + i % 250));
        }
        controller.socket->write(burst);
        ASSERT_EVENTUALLY(s.toDevice->size() == c.count, 4 * WaitMs)
            << s.toDevice->size() << " of " << c.count << " reached the device";
        const QList<QByteArray> device = s.device();
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(device.at(i), frameOf(c.msgid, uint8_t(1 + i % 250))) << "message " << i;
        }
        EXPECT_EQ(controller.socket->state(), QAbstractSocket::ConnectedState);
    }
}

// Stations within their own shares cannot together send the device more
// than the budget for all, and the controller's messages go first: its
// transfer is through while the observers' floods still wait their turn,
// and every observer's message arrives in the end.
TEST(MavlinkTcpServer, StationsTogetherKeepToTheBudgetForAllWithTheControllersMessagesFirst)
{
    constexpr int Observers = 3;
    constexpr int EachObserver = 2500;
    constexpr int FromController = 1000;
    constexpr int InAll = MavlinkTCPServer::MaxMessagesPerSecondInAll;
    Server s;
    Station &controller = s.connect();
    ASSERT_TRUE(controller.info->admin());
    std::vector<Station *> observers;
    for (int i = 0; i < Observers; ++i) {
        observers.push_back(&s.connect());
    }
    QElapsedTimer since;
    since.start();
    for (Station *o : observers) {
        o->socket->write(kHeartbeat.repeated(EachObserver));
    }
    QByteArray transfer;
    for (int i = 0; i < FromController; ++i) {
        transfer += frameOf(ParamSet, uint8_t(1 + i % 250));
    }
    controller.socket->write(transfer);

    const int total = Observers * EachObserver + FromController;
    qint64 mostOverBudget = 0;
    int controllerDoneAt = -1;
    const auto allArrived = [&] {
        // A loaded machine only makes fewer arrive in the time.
        const qint64 allowed = InAll / 10 + 1 + InAll * since.elapsed() / 1000;
        mostOverBudget = qMax(mostOverBudget, s.toDevice->size() - allowed);
        if (controllerDoneAt < 0) {
            int fromController = 0;
            for (int i = 0; i < s.toDevice->size(); ++i) {
                fromController += idOf(s.toDevice->at(i).at(0).toByteArray()) == ParamSet;
            }
            if (fromController == FromController) {
                controllerDoneAt = s.toDevice->size();
            }
        }
        return s.toDevice->size() == total;
    };
    ASSERT_EVENTUALLY(allArrived(), 12 * WaitMs)
        << s.toDevice->size() << " of " << total << " reached the device";
    EXPECT_LE(mostOverBudget, 0) << "more than the budget for all reached the device";
    ASSERT_GT(controllerDoneAt, 0);
    EXPECT_LT(controllerDoneAt, FromController + Observers * EachObserver / 2)
        << "the controller's transfer waited for the observers' floods";
}

// Only what a station's role may not send is dropped, and the log counts
// every such drop: said once when they begin, summed up when they end (here:
// the station leaves).
TEST(MavlinkTcpServer, RefusedMessagesAreSaidOnceAndCountedWhole)
{
    constexpr int Arms = 50;
    Server s;
    Station &controller = s.connect();
    Station &observer = s.connect();
    ASSERT_TRUE(controller.info->admin());
    QtLogCapture warnings(QtWarningMsg, false, s.link->server()->thread());
    observer.socket->write(kArm.repeated(Arms) + kHeartbeat);
    ASSERT_EVENTUALLY(s.toDevice->size() == 1, WaitMs);
    EXPECT_EQ(s.device(), QList<QByteArray>{kHeartbeat});
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("may not send command 400")).size(), 1)
        << warnings.messages().join(QLatin1Char('\n')).toStdString();
    observer.socket->disconnectFromHost();
    ASSERT_EVENTUALLY(!warnings.messages().filter(QStringLiteral("refused by its role")).isEmpty(), WaitMs);
    const QString summary = warnings.messages().filter(QStringLiteral("refused by its role")).first();
    EXPECT_TRUE(summary.contains(QStringLiteral(": %1 message(s) refused").arg(Arms)))
        << summary.toStdString();
}

} // namespace
