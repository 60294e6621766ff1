// Fuzz target of the MAVLink TCP server's judgement of its clients: up to
// four clients come and go, hand the controller's role about, and send
// frames (whole, split, damaged or garbage) through their own stream
// unpacker into the server's chain [TransmissionController,
// DataPermissionController] with the shipped role policy, as the server
// runs them (see PermissionChainTest.cpp); the device's stream goes out to
// all of them. A policy document of the input's own is read as well.
//
// Input: records of
//   +----+-----+------------------+----------------+
//   | op | arg | length (2 bytes, | bytes (length) |
//   |    |     |  big-endian)     |                |
//   +----+-----+------------------+----------------+
//   op % 8: 0 a client arrives (announced to the server unless arg bit 7)
//           1 client arg leaves
//           2 client arg sends the bytes as read from its socket
//           3 client arg sends a frame made of the bytes (see frameOf), cut
//             into two reads at arg's upper bits
//           4 client arg is handed the controller's role
//           5 client arg is made an observer
//           6 the device's bytes go out to every client
//           7 a policy document: read by a controller of its own and asked
//
// Checked: the roles are the server's rules (the first client while none is
// known controls; a hand-over moves the one controller's role; nobody is
// promoted when the controller leaves), at most one controller; what
// reaches the device comes from a known client whose role the shipped policy
// lets send it, and is exactly the frame as sent, with a good checksum.
#include "ChainDataStreamInterceptor.h"
#include "DataPermissionController.h"
#include "MavlinkTCPStreamUnpacker.h"
#include "RoleMavlinkCommandController.h"
#include "TCPConn.h"
#include "TransmissionController.h"
#include "qt_json_leak.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Method = DataStreamInterceptionMethod;
using MethodPtr = std::shared_ptr<Method>;
using Role = DataPermissionController::Role;

// The shipped policy, written out: what an observer may send.
bool observerMaySend(const mavlink_message_t &m)
{
    uint16_t command = 0;
    if (mavlink_msg_get_command(&m, &command)) {
        return command == 410;
    }
    static const uint32_t messages[] = {0, 1, 2, 4, 20, 21, 37, 43};
    for (uint32_t id : messages) {
        if (m.msgid == id) {
            return true;
        }
    }
    return false;
}

// Exactly one good frame in the bytes.
mavlink_message_t readBack(const QByteArray &bytes)
{
    mavlink_message_t rx{};
    mavlink_status_t status{};
    mavlink_message_t out{};
    int good = 0;
    for (char c : bytes) {
        const mavlink_framing_t r = mavlink_parse_char(&rx, &status, uint8_t(c), &out);
        if (r == MAVLINK_FRAMING_BAD_CRC) {
            std::abort();
        }
        good += r == MAVLINK_FRAMING_OK;
    }
    if (good != 1) {
        std::abort();
    }
    return out;
}

// bytes[0]: bit 0 MAVLink 1, bit 1 signed (MAVLink 2), bit 2 a wrong checksum;
// bytes[1]: the message id, from a table of ids the policy names or not
// (index past it: the byte itself); the rest is the payload.
QByteArray frameOf(const QByteArray &bytes)
{
    static const uint32_t ids[] = {0, 1, 4, 11, 20, 21, 23, 37, 43, 44, 73, 75, 76, 253, 300, 0x12345};
    if (bytes.size() < 2) {
        return bytes;
    }
    const uint8_t form = uint8_t(bytes[0]);
    const uint8_t pick = uint8_t(bytes[1]);
    mavlink_message_t m{};
    m.magic = (form & 1) ? MAVLINK_STX_V1 : MAVLINK_STX_V2;
    m.msgid = pick < sizeof ids / sizeof ids[0] ? ids[pick] : pick;
    if (m.magic == MAVLINK_STX_V1) {
        m.msgid &= 0xFF;
    }
    m.len = uint8_t(std::min(bytes.size() - 2, int(MAVLINK_MAX_PAYLOAD_LEN)));
    std::memcpy(m.payload, bytes.constData() + 2, m.len);
    m.seq = pick;
    m.sysid = 255;
    m.compid = 190;
    mavlink_msg_finalize(&m);
    if ((form & 2) && m.magic == MAVLINK_STX_V2) {
        m.incompat_flags |= MAVLINK_IFLAG_SIGNED;
        std::memset(m.signature, form, sizeof m.signature);
        m.checksum = mavlink_msg_compute_checksum(&m);
    }
    QByteArray frame = MavlinkTCPStreamUnpacker::pack(m);
    if (form & 4) {
        const int checksumByte =
            frame.size() - 1 - ((m.incompat_flags & MAVLINK_IFLAG_SIGNED) ? MAVLINK_SIGNATURE_LEN : 0);
        frame[checksumByte] = char(~frame.at(checksumByte));
    }
    return frame;
}

struct Client
{
    std::unique_ptr<TCPConn> conn{new TCPConn(nullptr)};
    MavlinkTCPStreamUnpacker *unpacker = new MavlinkTCPStreamUnpacker(conn.get());
    bool known = false;                             // announced to the server
    Role role = DataPermissionController::NoneRole; // as the rules give it
};

struct Server
{
    TransmissionController transmission;
    DataPermissionController permission;
    ChainDataStreamInterceptor chain{QList<DataStreamInterceptor *>{&transmission, &permission}};
    std::vector<std::unique_ptr<Client>> clients;

    Client *at(uint8_t arg) { return clients.empty() ? nullptr : clients[arg % clients.size()].get(); }

    bool anyKnown() const
    {
        for (const auto &c : clients) {
            if (c->known) {
                return true;
            }
        }
        return false;
    }

    void arrive(bool announce)
    {
        if (clients.size() >= 4) {
            return;
        }
        clients.push_back(std::make_unique<Client>());
        if (announce) {
            Client &c = *clients.back();
            c.role = anyKnown() ? DataPermissionController::UserRole : DataPermissionController::AdminRole;
            c.known = true;
            transmission.onConnectionAdded(c.conn.get());
            permission.onTcpConnect(c.conn.get());
        }
    }

    void leave(Client *c)
    {
        transmission.onConnectionRemoved(c->conn.get());
        permission.onTcpDisconnect(c->conn.get());
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (it->get() == c) {
                it->release();
                clients.erase(it);
                break;
            }
        }
        delete c;
    }

    void handOver(Client *c, bool admin)
    {
        permission.onRequestUserToAdmin(c->conn.get(), admin);
        if (!c->known) {
            return;
        }
        if (admin) {
            for (auto &other : clients) {
                if (other->known && other->role == DataPermissionController::AdminRole) {
                    other->role = DataPermissionController::UserRole;
                }
            }
        }
        c->role = admin ? DataPermissionController::AdminRole : DataPermissionController::UserRole;
    }

    void send(Client *c, const QByteArray &chunk)
    {
        TCPConn *conn = c->conn.get();
        const Role role = c->role;
        const bool known = c->known;
        auto read = std::make_shared<DefaultDataStreamInterceptionMethod>(
            conn, chunk, Method::Read, [this, conn, role, known](const MethodPtr &m) {
                const mavlink_message_t sent = m->message().value<mavlink_message_t>();
                const QByteArray asSent = MavlinkTCPStreamUnpacker::pack(sent);
                auto judged = std::make_shared<DefaultDataStreamInterceptionMethod>(
                    conn, m->message(), Method::Read, [&](const MethodPtr &j) {
                        if (!known || role == DataPermissionController::NoneRole ||
                            (role == DataPermissionController::UserRole && !observerMaySend(sent))) {
                            std::abort(); // reached the device unallowed
                        }
                        const QByteArray bytes = j->message().toByteArray();
                        if (bytes != asSent) {
                            std::abort();
                        }
                        readBack(bytes);
                    });
                chain.intercept(judged);
            });
        c->unpacker->intercept(read);
    }

    void broadcast(const QByteArray &bytes)
    {
        for (auto &c : clients) {
            const bool known = c->known;
            auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
                c->conn.get(), bytes, Method::Write, [known, &bytes](const MethodPtr &m) {
                    if (!known || m->message().toByteArray() != bytes) {
                        std::abort();
                    }
                });
            chain.intercept(method);
        }
    }

    void checkRoles()
    {
        int admins = 0;
        for (const auto &c : clients) {
            if (!c->known) {
                continue;
            }
            if (permission.roleOf(c->conn.get()) != c->role) {
                std::abort();
            }
            admins += c->role == DataPermissionController::AdminRole;
        }
        if (admins > 1) {
            std::abort();
        }
    }
};

void askPolicy(const QByteArray &document)
{
    JsonRoleMavlinkCommandController policy;
    policy.loadFromContent(document);
    for (const char *role : {"admin", "user", ""}) {
        for (const char *name : {"message", "command"}) {
            for (uint id : {0u, 4u, 400u, 410u, 0xFFFFFFFFu}) {
                for (auto direction : {RoleMavlinkCommandSupport::Send, RoleMavlinkCommandSupport::Recv}) {
                    policy.isAllowed(direction, QString::fromLatin1(role), QString::fromLatin1(name), id);
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Server server;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t op = data[at] % 8;
        const uint8_t arg = data[at + 1];
        const size_t length = std::min<size_t>((size_t(data[at + 2]) << 8) | data[at + 3], size - at - 4);
        const QByteArray bytes(reinterpret_cast<const char *>(data + at + 4), int(length));
        at += 4 + length;
        Client *client = server.at(arg);
        switch (op) {
        case 0:
            server.arrive(!(arg & 0x80));
            break;
        case 1:
            if (client) {
                server.leave(client);
            }
            break;
        case 2:
            if (client) {
                server.send(client, bytes);
            }
            break;
        case 3:
            if (client) {
                const QByteArray frame = frameOf(bytes);
                const int cut = frame.isEmpty() ? 0 : (arg >> 2) % frame.size();
                server.send(client, frame.left(cut));
                server.send(client, frame.mid(cut));
            }
            break;
        case 4:
        case 5:
            if (client) {
                server.handOver(client, op == 4);
            }
            break;
        case 6:
            server.broadcast(bytes);
            break;
        case 7:
            askPolicy(bytes);
            break;
        }
        server.checkRoles();
    }
    return 0;
}
