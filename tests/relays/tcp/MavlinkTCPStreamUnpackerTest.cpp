// The per-connection MAVLink unpacker: chunks in, one mavlink_message_t per
// frame out through the same method; packing back into bytes.
#include "MavlinkTCPStreamUnpacker.h"
#include "mavlink_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace mavtest;
using Method = DataStreamInterceptionMethod;
using MethodPtr = std::shared_ptr<Method>;

QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

Bytes bytesOf(const QByteArray &q)
{
    return Bytes(q.begin(), q.end());
}

// One connection's read side: a method per chunk, as the connection makes them.
struct Connection
{
    MavlinkTCPStreamUnpacker unpacker;
    std::vector<mavlink_message_t> messages;
    std::vector<const Method *> methods; // the method each message came through

    bool read(const QVariant &chunk, int flags = Method::Read)
    {
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, chunk, flags, [this](const MethodPtr &m) {
                methods.push_back(m.get());
                messages.push_back(m->message().value<mavlink_message_t>());
            });
        return unpacker.intercept(method);
    }
    bool read(const Bytes &chunk) { return read(QVariant(qbytes(chunk))); }
};

TEST(MavlinkTCPStreamUnpacker, FrameSplitOverThreeChunksIsPassedOnOnceAtTheEnd)
{
    Connection c;
    EXPECT_TRUE(c.read(Bytes(kHeartbeatV2.begin(), kHeartbeatV2.begin() + 4)));
    EXPECT_TRUE(c.read(Bytes(kHeartbeatV2.begin() + 4, kHeartbeatV2.end() - 1)));
    EXPECT_TRUE(c.messages.empty());
    EXPECT_TRUE(c.read(Bytes(kHeartbeatV2.end() - 1, kHeartbeatV2.end())));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].msgid, 0u);
    EXPECT_EQ(c.messages[0].seq, 7);
}

TEST(MavlinkTCPStreamUnpacker, FramesOfOneChunkComeInOrderThroughTheSameMethod)
{
    Connection c;
    c.read(cat({kStatusText, hex("55"), kHeartbeatV1, kCommandLong410}));
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_EQ(c.messages[0].msgid, 253u);
    EXPECT_EQ(c.messages[1].msgid, 0u);
    EXPECT_EQ(c.messages[2].msgid, 76u);
    EXPECT_EQ(c.methods[0], c.methods[1]);
    EXPECT_EQ(c.methods[1], c.methods[2]);
}

TEST(MavlinkTCPStreamUnpacker, BadChecksumEndingIn0xFDStartsTheNextFrameAcrossChunks)
{
    Bytes broken = kStatusText;
    broken.back() = 0xFD;
    Connection c;
    c.read(broken);
    c.read(Bytes(kHeartbeatV2.begin() + 1, kHeartbeatV2.end()));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].msgid, 0u);
}

// A controller's COMMAND_LONG (MAVLink 2, trimmed as its sender would).
Bytes commandLong(uint8_t seq, uint16_t command = 400)
{
    mavlink_message_t m{};
    m.magic = MAVLINK_STX_V2;
    m.msgid = MAVLINK_MSG_ID_COMMAND_LONG;
    m.len = 33;
    m.seq = seq;
    m.sysid = 255;
    m.compid = 190;
    m.payload[0] = 0x3F; // param1 1.0f, so the payload is never trimmed to nothing
    m.payload[3] = 0x80;
    m.payload[28] = uint8_t(command);
    m.payload[29] = uint8_t(command >> 8);
    m.payload[30] = 1; // target 1/1
    m.payload[31] = 1;
    mavlink_msg_finalize(&m);
    return toBytes(m);
}

Bytes commands(uint8_t first, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const Bytes c = commandLong(uint8_t(first + i));
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A MAVLink 1 HEARTBEAT with a length the message never has, its checksum
// right for what it holds.
Bytes heartbeatV1OfLength(uint8_t len)
{
    return craftV1(MAVLINK_MSG_ID_HEARTBEAT, Bytes(len, 0x11), 50);
}

struct ResyncCase
{
    const char *name;
    Bytes input;
    std::vector<std::pair<uint32_t, uint8_t>> messages; // message id, sequence
};

std::vector<std::pair<uint32_t, uint8_t>> commandIds(uint8_t first, int count)
{
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(MAVLINK_MSG_ID_COMMAND_LONG, uint8_t(first + i));
    }
    return out;
}

// A false start costs only its start byte: reading resumes at the byte after
// it, whatever the reads the stream came in.
TEST(MavlinkTCPStreamUnpacker, FalseStartsCostOnlyTheirStartByte)
{
    Bytes truncated = commandLong(7);
    truncated.resize(20);
    Bytes badCrc = commandLong(7);
    badCrc.back() ^= 0x01;
    Bytes statusEndingInFD = kStatusText;
    statusEndingInFD.back() = 0xFD;
    Bytes signedBadCrc = kHeartbeatSigned;
    signedBadCrc[19] ^= 0x01;
    for (size_t i = 21; i < signedBadCrc.size(); ++i) {
        signedBadCrc[i] = (i % 2) ? 0xFD : 0xFE;
    }
    // A MAVLink 2 frame of an id outside the table: any length may be true,
    // so the frame inside it shows it false.
    const Bytes unknownIdStart = hex("fd 00 00 00 05 01 01 29 23 00");
    Bytes strayBeforeEach;
    for (int i = 0; i < 100; ++i) {
        strayBeforeEach = cat({strayBeforeEach, hex("fe"), commandLong(uint8_t(200 + i))});
    }
    const auto hb = [](uint8_t seq) { return std::make_pair(uint32_t(MAVLINK_MSG_ID_HEARTBEAT), seq); };
    const auto then = [](std::vector<std::pair<uint32_t, uint8_t>> a,
                         const std::vector<std::pair<uint32_t, uint8_t>> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    const ResyncCase cases[] = {
        // 0xFE read as a MAVLink 1 start: length 0xFD, the id the command's
        // sequence: 0 is HEARTBEAT, which is never that long.
        {"stray 0xFE before a command", cat({hex("fe"), commands(0, 6)}), commandIds(0, 6)},
        // Id 3 is not in the table: no length is impossible for it.
        {"stray 0xFE, its id unknown", cat({hex("fe"), commands(3, 6)}), commandIds(3, 6)},
        // Id 110 (FILE_TRANSFER_PROTOCOL) is 254 bytes long, never 253.
        {"stray 0xFE, its id a long message", cat({hex("fe"), commands(110, 6)}), commandIds(110, 6)},
        {"stray 0xFD before a command", cat({hex("fd"), commands(0, 6)}), commandIds(0, 6)},
        {"stray 0xFE before MAVLink 1", cat({hex("fe"), kHeartbeatV1, kHeartbeatV1}), {hb(7), hb(7)}},
        {"stray 0xFD before MAVLink 1", cat({hex("fd"), kHeartbeatV1}), {hb(7)}},
        {"start bytes in garbage", cat({hex("00 11 fe 03 fd"), kHeartbeatV2, kHeartbeatV2}), {hb(7), hb(7)}},
        // One of these starts a MAVLink 2 frame of an unknown id whose
        // length (254) only its checksum can disprove, 266 bytes on: the
        // commands behind it wait for those bytes, and none is lost.
        {"run of start bytes", cat({hex("fe fd fe fe fd fd fe 00 fd 01 fe"), commands(20, 8)}),
         commandIds(20, 8)},
        {"stray 0xFE before every command", strayBeforeEach, commandIds(200, 100)},
        {"frame cut short", cat({truncated, commands(8, 6)}), commandIds(8, 6)},
        {"bad checksum", cat({badCrc, commands(8, 2)}), commandIds(8, 2)},
        {"bad checksum ending in 0xFD starts the next frame",
         cat({statusEndingInFD, Bytes(kHeartbeatV2.begin() + 1, kHeartbeatV2.end())}),
         {hb(7)}},
        {"signed, bad checksum, start bytes in the signature", cat({signedBadCrc, kHeartbeatV1}), {hb(7)}},
        {"unknown id with a whole frame inside", cat({unknownIdStart, commands(30, 3)}), commandIds(30, 3)},
        {"MAVLink 1 longer than its message", cat({heartbeatV1OfLength(10), kHeartbeatV1}), {hb(7)}},
        {"MAVLink 1 shorter than its message", cat({heartbeatV1OfLength(8), kHeartbeatV1}), {hb(7)}},
        // A later generation of the dialect may have added extension fields.
        {"MAVLink 2 longer than the table's",
         cat({craftV2(MAVLINK_MSG_ID_HEARTBEAT, hex("040000000203810403 0102"), 50), kHeartbeatV1}),
         {{MAVLINK_MSG_ID_HEARTBEAT, 42}, hb(7)}},
        {"good frames only",
         cat({kHeartbeatV2, kCommandLong410, kHeartbeatSigned, kStatusText, kHeartbeatV1}),
         then({hb(7), {76, 3}, hb(8), {253, 9}}, {hb(7)})},
    };
    for (const ResyncCase &c : cases) {
        for (size_t read : {size_t(0), size_t(1), size_t(3), size_t(64)}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + (read ? std::to_string(read) : "all"));
            Connection conn;
            const size_t step = read ? read : c.input.size();
            for (size_t at = 0; at < c.input.size(); at += step) {
                conn.read(Bytes(c.input.begin() + long(at),
                                c.input.begin() + long(std::min(at + step, c.input.size()))));
            }
            std::vector<std::pair<uint32_t, uint8_t>> got;
            for (const mavlink_message_t &m : conn.messages) {
                got.emplace_back(m.msgid, m.seq);
            }
            EXPECT_EQ(got, c.messages);
        }
    }
}

// A station writes one command at a time: after a stray start byte, each
// command is passed on as soon as its own last byte is read, whatever its
// sequence number makes of the false header.
TEST(MavlinkTCPStreamUnpacker, CommandAfterAStrayStartByteIsNotHeldBack)
{
    for (uint8_t stray : {uint8_t(0xFE), uint8_t(0xFD)}) {
        for (int seq = 0; seq < 256; ++seq) {
            SCOPED_TRACE(testing::Message()
                         << "stray " << std::hex << int(stray) << std::dec << ", sequence " << seq);
            Connection c;
            c.read(Bytes{stray});
            for (int i = 0; i < 6; ++i) {
                c.read(commandLong(uint8_t(seq + i)));
                ASSERT_EQ(c.messages.size(), size_t(i + 1)) << "command " << i;
                EXPECT_EQ(c.messages.back().seq, uint8_t(seq + i));
            }
        }
    }
}

// Every other byte a start byte whose frame only its checksum disproves, 263
// bytes on: read again after each, such a stream would cost hundreds of
// reads per byte. The second looks are paid from a budget that ordinary
// traffic fills again.
TEST(MavlinkTCPStreamUnpacker, FalseStartsAreReadAgainWithinABudget)
{
    Connection c;
    Bytes noise;
    for (int i = 0; i < 64 * 1024; ++i) {
        noise.push_back(0xFE);
        noise.push_back(0xFF);
    }
    c.read(noise);
    EXPECT_TRUE(c.messages.empty());
    c.read(Bytes(300, 0)); // what the noise left begun ends here
    c.read(commands(0, 100));
    ASSERT_EQ(c.messages.size(), 100u);
    c.read(cat({hex("fe"), commands(100, 6)}));
    ASSERT_EQ(c.messages.size(), 106u) << "a stray byte costs nothing again";
    EXPECT_EQ(c.messages.back().seq, 105);
}

TEST(MavlinkTCPStreamUnpacker, OtherTrafficPassesUnchanged)
{
    Connection c;
    mavlink_message_t parsed{};
    parsed.msgid = 42;
    // A read that is not bytes: passed on as it is, reported as not handled.
    EXPECT_FALSE(c.read(QVariant::fromValue(parsed)));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].msgid, 42u);
    // Writes to the client are not parsed.
    int writes = 0;
    auto write = std::make_shared<DefaultDataStreamInterceptionMethod>(
        nullptr, qbytes(kHeartbeatV2), Method::Write, [&writes](const MethodPtr &m) {
            ++writes;
            EXPECT_EQ(m->message().toByteArray(), qbytes(kHeartbeatV2));
        });
    EXPECT_TRUE(c.unpacker.intercept(write));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(c.messages.size(), 1u);
}

TEST(MavlinkTCPStreamUnpacker, PackGivesBackTheReceivedFrame)
{
    // An untrimmed MAVLink 2 COMMAND_LONG: its zero tail is covered by the
    // checksum, so it must travel on as it came.
    Bytes untrimmed = craftV2(76, Bytes(33, 0), -1);
    untrimmed[10 + 28] = 0x90;
    untrimmed[10 + 29] = 0x01;
    const uint16_t crc = referenceCrc(untrimmed, 1, 43, 152);
    untrimmed[43] = uint8_t(crc);
    untrimmed[44] = uint8_t(crc >> 8);

    for (const Bytes &frame : {kHeartbeatV1, kHeartbeatV2, kHeartbeatSigned, kCommandLong410, untrimmed}) {
        Connection c;
        c.read(frame);
        ASSERT_EQ(c.messages.size(), 1u);
        EXPECT_EQ(bytesOf(MavlinkTCPStreamUnpacker::pack(c.messages[0])), frame);
    }
}

TEST(MavlinkTCPStreamUnpacker, MessagesTravelInQVariantByTypeName)
{
    Connection c; // constructing an unpacker registers the type
    EXPECT_NE(QMetaType::type("mavlink_message_t"), int(QMetaType::UnknownType));
}

} // namespace
