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
