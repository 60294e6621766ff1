// The MAVLink TCP server's judgement of its clients' traffic, without
// sockets: each client's bytes go through its own stream unpacker, then the
// server's chain [TransmissionController, DataPermissionController] with the
// shipped role policy, as the server runs them. Frames are node-mavlink's
// (tools/mavlink-peer); what reaches the device must be the frames as sent,
// with checksums that verify.
#include "ChainDataStreamInterceptor.h"
#include "DataPermissionController.h"
#include "MavlinkTCPStreamUnpacker.h"
#include "TCPConn.h"
#include "TransmissionController.h"
#include "mavlink_test_util.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using namespace mavtest;
using Method = DataStreamInterceptionMethod;
using MethodPtr = std::shared_ptr<Method>;

// node-mavlink 2.3.0, from a ground station 255/190 to 1/1 (MAVLink 2 frames
// trimmed by the sender).
const Bytes kCommandLong400 =
    hex("fd20000001ffbe4c00000000000000000000000000000000000000000000000000000000000090010101675c");
// The same command in MAVLink 1 framing. Forwarded frames are compared byte for byte, so a server
// that re-encoded this one as MAVLink 2 would fail its row even though the command itself arrived
// intact.
const Bytes kCommandLong400V1 =
    hex("fe2103ffbe4c0000000000000000000000000000000000000000000000000000000090010101001699");
const Bytes kCommandInt400 =
    hex("fd20000004ffbe4b00000000000000000000000000000000000000000000000000000000000090010101c80d");
// Command 410 is allowed to an observer while 400 is not. Having both commands as COMMAND_LONG and
// COMMAND_INT shows that the command id inside the payload is judged, not just the message id.
const Bytes kCommandInt410 =
    hex("fd20000005ffbe4b0000000000000000000000000000000000000000000000000000000000009a0101018e0b");
const Bytes kMissionItemInt =
    hex("fd23000006ffbe49000000000000000000000000000000000000c084c612802b5c48000048420000"
        "100001010306dc");
const Bytes kParamRequestList = hex("fd02000007ffbe15000001016a29");
const Bytes kSetMode = hex("fd06000008ffbe0b0000040000000101aeb8");
// A sender that does not trim: COMMAND_LONG 410 with all 33 payload bytes.
const Bytes kCommandLong410Untrimmed = [] {
    // The full COMMAND_LONG payload is seven floats (28 bytes), a 16-bit command and three single
    // bytes, 33 in total. The command sits at offset 28, low byte first: 0x9a, 0x01 reads as
    // 0x019a = 410. Byte 32 stays zero, and it is that trailing zero which a trimming sender would
    // leave out.
    Bytes payload(33, 0);
    payload[28] = 0x9a;
    payload[29] = 0x01;
    payload[30] = 1;
    payload[31] = 1;
    return craftV2(MAVLINK_MSG_ID_COMMAND_LONG, payload, 152);
}();

// The length is passed explicitly because frames are full of zero bytes, which would end a C
// string. The constructor copies, so the result does not depend on b staying alive.
QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

Bytes bytesOf(const QByteArray &q)
{
    return Bytes(q.begin(), q.end());
}

// The server side of the MAVLink TCP server, run synchronously.
struct Server
{
    TransmissionController transmission;
    DataPermissionController permission;
    // The chain holds plain pointers to the two controllers above, so they must be declared before
    // it: members are built in this order and destroyed in reverse. The list order is also the
    // order of judgement, connection switches first and role policy second.
    ChainDataStreamInterceptor chain{QList<DataStreamInterceptor *>{&transmission, &permission}};

    struct Client
    {
        // Must stay above unpacker, whose initializer already uses conn.
        std::unique_ptr<TCPConn> conn{new TCPConn(nullptr)};
        MavlinkTCPStreamUnpacker *unpacker = new MavlinkTCPStreamUnpacker(conn.get());
        QList<QByteArray> received; // what the server wrote to it
    };
    // Held by pointer so that the references connect() returns stay valid when the vector grows;
    // tests keep the first client's reference while connecting the second.
    std::vector<std::unique_ptr<Client>> clients;
    QList<QByteArray> toDevice; // messageReceived of the server

    // Both controllers have to hear of a client before its traffic passes, and the order of the
    // calls decides the roles: the first client announced becomes the controller. With announce
    // false the client is still in clients, so broadcast() offers it data too.
    Client &connect(bool announce = true)
    {
        clients.push_back(std::make_unique<Client>());
        Client &c = *clients.back();
        if (announce) {
            transmission.onConnectionAdded(c.conn.get());
            permission.onTcpConnect(c.conn.get());
        }
        return c;
    }
    void disconnect(Client &c)
    {
        transmission.onConnectionRemoved(c.conn.get());
        permission.onTcpDisconnect(c.conn.get());
    }

    // The connection's read side, then the server's.
    void send(Client &c, const Bytes &bytes) { send(c, QVariant(qbytes(bytes))); }
    // Runs in two stages. The unpacker turns the chunk into messages and calls the outer callback
    // for each complete one; that callback hands the message to the chain, whose last step appends
    // the bytes to toDevice. Tests look at toDevice right after this returns, so they depend on
    // nothing here being queued.
    void send(Client &c, const QVariant &chunk)
    {
        TCPConn *conn = c.conn.get();
        auto read = std::make_shared<DefaultDataStreamInterceptionMethod>(
            conn, chunk, Method::Read, [this, conn](const MethodPtr &m) {
                // One chunk can hold several frames, so each message gets a method of its own.
                // Refusing one then leaves the others in the chunk unaffected.
                auto judged = std::make_shared<DefaultDataStreamInterceptionMethod>(
                    conn, m->message(), Method::Read,
                    [this](const MethodPtr &j) { toDevice.append(j->message().toByteArray()); });
                chain.intercept(judged);
            });
        c.unpacker->intercept(read);
    }

    // The server writing the device's bytes to every client.
    void broadcast(const QByteArray &bytes)
    {
        // The bytes go straight to the chain without an unpacker, which is why tests can broadcast
        // plain text such as "device". Each client has its own method, so a closed switch on one
        // does not hold back the rest.
        for (auto &c : clients) {
            Client *client = c.get();
            auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
                client->conn.get(), bytes, Method::Write,
                [client](const MethodPtr &m) { client->received.append(m->message().toByteArray()); });
            chain.intercept(method);
        }
    }
};

// Each forwarded frame is exactly what was sent, and verifies.
void expectForwardedAsSent(const QList<QByteArray> &toDevice, const Bytes &sent)
{
    // Guards first() below against an empty list. A failed ASSERT leaves just this helper, not the
    // test that called it.
    ASSERT_EQ(toDevice.size(), 1);
    const Bytes forwarded = bytesOf(toDevice.first());
    // Equality of the whole frame also covers header, sequence number, trimming and any signature.
    // The parser then checks the checksum independently, so a wrong constant would show up as
    // well.
    EXPECT_EQ(forwarded, sent);
    Parser p;
    p.feed(forwarded);
    EXPECT_EQ(p.badCrc, 0);
    EXPECT_EQ(p.messages.size(), 1u);
}

struct Row
{
    const char *what;
    bool controller; // sent by the first client (else by the second)
    // Points at one of the constants above, so the same frame can be sent in both roles and the
    // role is the sole difference between two rows.
    const Bytes *frame;
    bool reachesDevice;
};

TEST(PermissionChain, RolesAndPolicyDecideWhatReachesTheDevice)
{
    const Row rows[] = {
        {"controller COMMAND_LONG 400 (arm)", true, &kCommandLong400, true},
        {"controller COMMAND_LONG 400 as MAVLink 1", true, &kCommandLong400V1, true},
        {"controller COMMAND_INT 400", true, &kCommandInt400, true},
        {"controller MISSION_ITEM_INT", true, &kMissionItemInt, true},
        {"controller SET_MODE", true, &kSetMode, true},
        {"observer COMMAND_LONG 410 (get home position)", false, &kCommandLong410, true},
        {"observer COMMAND_LONG 410 untrimmed", false, &kCommandLong410Untrimmed, true},
        {"observer COMMAND_INT 410", false, &kCommandInt410, true},
        {"observer COMMAND_LONG 400", false, &kCommandLong400, false},
        {"observer COMMAND_LONG 400 as MAVLink 1", false, &kCommandLong400V1, false},
        {"observer COMMAND_INT 400", false, &kCommandInt400, false},
        {"observer HEARTBEAT", false, &kHeartbeatV2, true},
        {"observer HEARTBEAT MAVLink 1", false, &kHeartbeatV1, true},
        {"observer signed HEARTBEAT", false, &kHeartbeatSigned, true},
        {"observer PARAM_REQUEST_LIST", false, &kParamRequestList, true},
        {"observer MISSION_ITEM_INT", false, &kMissionItemInt, false},
        {"observer SET_MODE", false, &kSetMode, false},
        {"observer STATUSTEXT", false, &kStatusText, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new server per row keeps toDevice and the roles free of earlier rows. Both clients are
        // connected before anything is sent, so the second is an observer beside a present
        // controller.
        Server server;
        Server::Client &first = server.connect();
        Server::Client &second = server.connect();
        server.send(row.controller ? first : second, *row.frame);
        if (row.reachesDevice) {
            expectForwardedAsSent(server.toDevice, *row.frame);
        } else {
            EXPECT_TRUE(server.toDevice.isEmpty());
        }
    }
}

TEST(PermissionChain, ClientNotYetKnownCanNeitherSendNorReceive)
{
    Server server;
    Server::Client &early = server.connect(false);
    server.send(early, kHeartbeatV2);
    // The client is in the list and is offered the bytes, but without an announcement it has no
    // writable status, so the chain must drop them.
    server.broadcast(qbytes(kHeartbeatV2));
    EXPECT_TRUE(server.toDevice.isEmpty());
    EXPECT_TRUE(early.received.isEmpty());

    // Once announced it is the first client known: the controller.
    server.transmission.onConnectionAdded(early.conn.get());
    server.permission.onTcpConnect(early.conn.get());
    // A command that is refused to observers, so its arrival proves the controller role and not
    // merely that the client is known. The count of 1 also shows that the heartbeat sent earlier
    // was dropped, not kept for later.
    server.send(early, kCommandLong400);
    EXPECT_EQ(server.toDevice.size(), 1);
}

TEST(PermissionChain, SwitchesActOnOneClientAndOneDirection)
{
    Server server;
    Server::Client &a = server.connect();
    Server::Client &b = server.connect();

    server.transmission.removeConnectionStreamStatus(a.conn.get(), TransmissionController::Readable);
    // Heartbeats pass in either role, so when one is missing here the switch is the cause and not
    // the policy.
    server.send(a, kHeartbeatV2);
    server.send(b, kHeartbeatV2);
    EXPECT_EQ(server.toDevice.size(), 1) << "a's heartbeat is dropped, b's passes";
    server.broadcast("device");
    EXPECT_EQ(a.received, QList<QByteArray>{"device"}) << "a still receives the stream";

    server.transmission.removeConnectionStreamStatus(b.conn.get(), TransmissionController::Writable);
    // Dropped for b rather than held back: after the switch is opened again, b's list goes from
    // "device" to "third" without "second".
    server.broadcast("second");
    EXPECT_EQ(b.received, QList<QByteArray>{"device"});
    server.send(b, kHeartbeatV2);
    EXPECT_EQ(server.toDevice.size(), 2) << "b still reaches the device";

    server.transmission.addConnectionStreamStatus(b.conn.get(), TransmissionController::Writable);
    server.broadcast("third");
    EXPECT_EQ(b.received, (QList<QByteArray>{"device", "third"})) << "resumes with the next message";
}

TEST(PermissionChain, ReadThatIsNotAMavlinkMessageIsNotForwarded)
{
    // Only a connection without unpacker could hand the chain raw bytes;
    // bytes that were never judged must not reach the device.
    Server server;
    Server::Client &controller = server.connect();
    // The controller sends a command it is allowed to send, so the role cannot be the reason for
    // refusal. What differs is the message type: raw bytes in place of the unpacked message the
    // chain expects.
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        controller.conn.get(), qbytes(kCommandLong400), Method::Read,
        [&server](const MethodPtr &m) { server.toDevice.append(m->message().toByteArray()); });
    server.chain.intercept(method);
    EXPECT_TRUE(server.toDevice.isEmpty());
}

TEST(PermissionChain, ManyFramesInOneChunkAreJudgedOneByOne)
{
    Server server;
    server.connect();
    Server::Client &observer = server.connect();
    // Six pieces, three results: the heartbeat, 410 and the parameter request pass; 400 and the
    // mission item are refused; the two stray bytes belong to no frame. Neither a refusal nor the
    // stray bytes may stop the frames behind them, and the order must hold.
    server.send(observer, cat({kHeartbeatV2, kCommandLong400, hex("00ff"), kCommandLong410, kMissionItemInt,
                               kParamRequestList}));
    ASSERT_EQ(server.toDevice.size(), 3);
    EXPECT_EQ(bytesOf(server.toDevice[0]), kHeartbeatV2);
    EXPECT_EQ(bytesOf(server.toDevice[1]), kCommandLong410);
    EXPECT_EQ(bytesOf(server.toDevice[2]), kParamRequestList);
}

TEST(PermissionChain, ChangedMessageIsForwardedWithAChecksumForWhatIsSent)
{
    // The controller chain never changes a message today; one that does
    // (here: the target system) must still send a frame that verifies.
    Server server;
    Server::Client &controller = server.connect();
    struct Retarget : DataStreamInterceptor
    {
        bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override
        {
            // value() returns a copy, so the edit takes effect only through setMessage(). The copy
            // still carries the checksum of the original payload, which no longer fits once byte
            // 30 has changed from 1 to 7.
            auto m = method->message().value<mavlink_message_t>();
            m.payload[30] = 7;
            method->setMessage(QVariant::fromValue(m));
            method->next();
            return true;
        }
    } retarget;
    // The change comes before the permission controller, so what that controller passes on has to
    // be built from the changed message and not from the frame as received.
    ChainDataStreamInterceptor chain(QList<DataStreamInterceptor *>{&retarget, &server.permission});
    QList<QByteArray> out;
    auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
        controller.conn.get(), QVariant(), Method::Read, [&chain, &out, &controller](const MethodPtr &m) {
            auto judged = std::make_shared<DefaultDataStreamInterceptionMethod>(
                controller.conn.get(), m->message(), Method::Read,
                [&out](const MethodPtr &j) { out.append(j->message().toByteArray()); });
            chain.intercept(judged);
        });
    // Set after construction, but it must happen before intercept(), since the unpacker reads its
    // chunk from the method.
    method->setMessage(qbytes(kCommandLong400));
    controller.unpacker->intercept(method);
    ASSERT_EQ(out.size(), 1);
    Parser p;
    p.feed(bytesOf(out.first()));
    EXPECT_EQ(p.badCrc, 0);
    ASSERT_EQ(p.messages.size(), 1u);
    // Together with the checksum test this rules out both shortcuts: sending the original bytes
    // would give 1 here, and sending the old checksum would count as a bad one.
    EXPECT_EQ(p.messages[0].payload[30], 7);
}

TEST(PermissionController, FirstClientIsControllerAndNobodyIsPromotedWhenItLeaves)
{
    DataPermissionController permission;
    QSignalSpy changed(&permission, &DataPermissionController::userRoleChanged);
    TCPConn a(nullptr), b(nullptr), c(nullptr);
    permission.onTcpConnect(&a);
    permission.onTcpConnect(&b);
    EXPECT_EQ(permission.roleOf(&a), DataPermissionController::AdminRole);
    EXPECT_EQ(permission.roleOf(&b), DataPermissionController::UserRole);
    EXPECT_EQ(changed.size(), 2);

    permission.onTcpDisconnect(&a);
    // The controller has left but b is still there, so c joins as a plain user. The role goes to a
    // client that finds no other known, not to one that finds no controller.
    permission.onTcpConnect(&c);
    EXPECT_EQ(permission.roleOf(&b), DataPermissionController::UserRole);
    EXPECT_EQ(permission.roleOf(&c), DataPermissionController::UserRole) << "b is still known";

    permission.onTcpDisconnect(&b);
    permission.onTcpDisconnect(&c);
    permission.onTcpConnect(&a);
    EXPECT_EQ(permission.roleOf(&a), DataPermissionController::AdminRole) << "first of an empty server";
}

TEST(PermissionController, HandingTheRole)
{
    DataPermissionController permission;
    TCPConn a(nullptr), b(nullptr), gone(nullptr);
    permission.onTcpConnect(&a);
    permission.onTcpConnect(&b);
    // Created after both connects, which emit the signal themselves, so the counts below cover the
    // handover alone.
    QSignalSpy changed(&permission, &DataPermissionController::userRoleChanged);

    permission.onRequestUserToAdmin(&a, true);
    EXPECT_EQ(changed.size(), 0) << "the controller already is one";

    permission.onRequestUserToAdmin(&gone, true);
    EXPECT_EQ(changed.size(), 0) << "a client that is not known changes nothing";
    EXPECT_EQ(permission.roleOf(&a), DataPermissionController::AdminRole);

    // Emits the signal instead of calling the slot, which also tests that the two are connected
    // and that the request is handled before emit returns.
    emit permission.__requestsetUserToAdmin(&b, true);
    ASSERT_EQ(changed.size(), 2);
    // The old controller is demoted before the new one is promoted, so a listener following the
    // signals never sees two controllers.
    EXPECT_EQ(changed.at(0).at(0).value<TCPConn *>(), &a);
    EXPECT_EQ(changed.at(0).at(1).value<DataPermissionController::Role>(),
              DataPermissionController::UserRole);
    EXPECT_EQ(changed.at(1).at(0).value<TCPConn *>(), &b);
    EXPECT_EQ(changed.at(1).at(1).value<DataPermissionController::Role>(),
              DataPermissionController::AdminRole);

    // Taking the role from b does not give it back to a. One role changes, so one more signal
    // makes three.
    permission.onRequestUserToAdmin(&b, false);
    EXPECT_EQ(permission.roleOf(&a), DataPermissionController::UserRole);
    EXPECT_EQ(permission.roleOf(&b), DataPermissionController::UserRole) << "nobody is controller";
    EXPECT_EQ(changed.size(), 3);
}

TEST(TransmissionController, StatusBits)
{
    TransmissionController t;
    TCPConn a(nullptr), unknown(nullptr);
    EXPECT_FALSE(t.hasStatus(&unknown, TransmissionController::Readable));
    // None asks for no bits, so the answer is true even for a connection that was never added.
    EXPECT_TRUE(t.hasStatus(&unknown, TransmissionController::None));
    t.onConnectionAdded(&a);
    EXPECT_TRUE(t.hasStatus(&a, TransmissionController::ReadWrite));
    t.removeConnectionStreamStatus(&a, TransmissionController::Writable);
    EXPECT_TRUE(t.hasStatus(&a, TransmissionController::Readable));
    // A combined status needs both bits: with Writable removed, Readable alone does not satisfy
    // ReadWrite.
    EXPECT_FALSE(t.hasStatus(&a, TransmissionController::ReadWrite));
    // Setting replaces the whole status instead of adding to it, so Readable, still present until
    // here, is gone afterwards.
    t.setConnectionStreamStatus(&a, TransmissionController::Writable);
    EXPECT_FALSE(t.hasStatus(&a, TransmissionController::Readable));
    t.onConnectionRemoved(&a);
    EXPECT_FALSE(t.hasStatus(&a, TransmissionController::Writable));
    t.removeConnectionStreamStatus(&unknown, TransmissionController::Readable);
    EXPECT_TRUE(t.hasStatus(&unknown, TransmissionController::None));
}

} // namespace
