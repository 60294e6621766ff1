// MAVLink core: checksum, frame reader and frame writer, against frames
// written by node-mavlink and frames crafted here with a bitwise CRC of the
// test's own.
#include "mavlink_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace mavtest;

TEST(MavlinkCrc, MatchesTheStandardCheckValueAndTheBitwiseForm)
{
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(mavlink_crc_calculate(check.data(), check.size()), 0x6F91); // CRC-16/MCRF4XX check
    EXPECT_EQ(mavlink_crc_calculate(nullptr, 0), 0xFFFF);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[size_t(i)] = uint8_t(255 - i);
    }
    EXPECT_EQ(mavlink_crc_calculate(all.data(), all.size()), referenceCrc(all, 0, all.size(), -1));
}

TEST(MavlinkFraming, ReadsFramesOfNodeMavlink)
{
    struct Case
    {
        const char *name;
        Bytes frame;
        uint8_t magic;
        uint32_t msgid;
        uint8_t len;
        uint8_t seq;
        uint8_t sysid;
        uint8_t compid;
    } cases[] = {
        {"heartbeat v2", kHeartbeatV2, 0xFD, 0, 9, 7, 1, 1},
        {"heartbeat v1", kHeartbeatV1, 0xFE, 0, 9, 7, 1, 1},
        {"command long, trimmed", kCommandLong410, 0xFD, 76, 32, 3, 255, 190},
        {"statustext, 0xFD in the header", kStatusText, 0xFD, 253, 6, 9, 1, 1},
        {"signed heartbeat", kHeartbeatSigned, 0xFD, 0, 9, 8, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parser p;
        p.feed(c.frame);
        ASSERT_EQ(p.messages.size(), 1u);
        const mavlink_message_t &m = p.messages[0];
        EXPECT_EQ(m.magic, c.magic);
        EXPECT_EQ(m.msgid, c.msgid);
        EXPECT_EQ(m.len, c.len);
        EXPECT_EQ(m.seq, c.seq);
        EXPECT_EQ(m.sysid, c.sysid);
        EXPECT_EQ(m.compid, c.compid);
        const size_t ckAt = (c.magic == 0xFD ? 10u : 6u) + c.len;
        EXPECT_EQ(m.ck[0], c.frame[ckAt]);
        EXPECT_EQ(m.ck[1], c.frame[ckAt + 1]);
        EXPECT_EQ(m.checksum, c.frame[ckAt] | (c.frame[ckAt + 1] << 8));
        EXPECT_EQ(p.status.parse_state, MAVLINK_PARSE_STATE_IDLE);
        EXPECT_EQ(p.status.packet_rx_success_count, 1u);
    }
}

TEST(MavlinkFraming, HeartbeatFields)
{
    Parser p;
    p.feed(kHeartbeatV2);
    ASSERT_EQ(p.messages.size(), 1u);
    const uint8_t *pl = p.messages[0].payload;
    EXPECT_EQ(pl[0] | pl[1] << 8 | pl[2] << 16 | pl[3] << 24, 4); // custom mode
    EXPECT_EQ(pl[4], 2);                                          // type
    EXPECT_EQ(pl[6], 0x81);                                       // base mode
}

TEST(MavlinkFraming, ShortPayloadIsFilledWithZerosAndCommandIsRead)
{
    Parser p;
    p.feed(kCommandLong410);
    ASSERT_EQ(p.messages.size(), 1u);
    const mavlink_message_t &m = p.messages[0];
    EXPECT_EQ(m.len, 32);
    for (size_t i = m.len; i < sizeof m.payload; ++i) {
        ASSERT_EQ(m.payload[i], 0) << i;
    }
    uint16_t command = 0;
    ASSERT_TRUE(mavlink_msg_get_command(&m, &command));
    EXPECT_EQ(command, 410);
}

TEST(MavlinkFraming, SignatureIsKeptUnverified)
{
    Parser p;
    p.feed(kHeartbeatSigned);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].incompat_flags, MAVLINK_IFLAG_SIGNED);
    EXPECT_EQ(0, std::memcmp(p.messages[0].signature, kHeartbeatSigned.data() + 21, 13));

    // Any signature bytes are accepted: there are no keys to check them with.
    Bytes forged = kHeartbeatSigned;
    for (size_t i = 21; i < forged.size(); ++i) {
        forged[i] = 0xAA;
    }
    EXPECT_EQ(Parser().feed(forged).messages.size(), 1u);
}

TEST(MavlinkFraming, DamagedAndForeignInput)
{
    Bytes badCrc = kHeartbeatV2;
    badCrc[badCrc.size() - 2] ^= 0x01;
    Bytes badPayload = kHeartbeatV1;
    badPayload[8] ^= 0x40;
    Bytes signedBadCrc = kHeartbeatSigned;
    signedBadCrc[19] ^= 0x01;
    // The signature then counts as garbage, even with start bytes in it.
    for (size_t i = 21; i < signedBadCrc.size(); ++i) {
        signedBadCrc[i] = (i % 2) ? 0xFD : 0xFE;
    }
    Bytes unknownIncompat = kHeartbeatV2;
    unknownIncompat[2] = 0x02;
    Bytes truncated(kHeartbeatV2.begin(), kHeartbeatV2.end() - 1);
    const Bytes garbage = hex("00 11 fe 03 fd");

    struct Case
    {
        const char *name;
        Bytes input;
        std::vector<uint32_t> ids; // message ids read, in order
        int badCrc;
    } cases[] = {
        {"bad checksum", cat({badCrc, kHeartbeatV1}), {0}, 1},
        {"bad v1 payload", cat({badPayload, kStatusText}), {253}, 1},
        {"signed, bad checksum", cat({signedBadCrc, kHeartbeatV1}), {}, 1},
        {"unknown incompatibility flag", cat({unknownIncompat, kStatusText}), {253}, 0},
        {"truncated", truncated, {}, 0},
        {"garbage between frames", cat({hex("0102"), kHeartbeatV2, hex("ffee00"), kHeartbeatV1}), {0, 0}, 0},
        {"empty", {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parser p;
        p.feed(c.input);
        std::vector<uint32_t> ids;
        for (const auto &m : p.messages) {
            ids.push_back(m.msgid);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(p.badCrc, c.badCrc);
        EXPECT_EQ(p.status.packet_rx_drop_count, uint32_t(c.badCrc));
    }
    // The start bytes in the garbage above open frames that a good frame
    // then has to survive: a frame inside a broken one is lost, the next is read.
    EXPECT_EQ(Parser().feed(cat({garbage, kHeartbeatV2, kHeartbeatV2})).messages.size(), 1u);
}

// A header that no frame has is reported at the byte that shows it, so that
// a reader may look for the next frame at once.
TEST(MavlinkFraming, HeaderNoFrameHasIsReportedAtItsByte)
{
    // MAVLink 1 HEARTBEAT (9 bytes) of another length, checksummed right.
    const auto heartbeatV1 = [](uint8_t len) { return craftV1(0, Bytes(len, 0x11), 50); };
    Bytes unknownIncompat = kHeartbeatV2;
    unknownIncompat[2] = 0x04;
    const Bytes v1UnknownId = craftV1(3, Bytes(200, 0x11), 0);

    struct Case
    {
        const char *name;
        Bytes frame;
        int badHeaderAt; // index of the byte reported, -1 for none
        size_t messages;
    } cases[] = {
        {"MAVLink 1 longer than its message", heartbeatV1(10), 5, 0},
        {"MAVLink 1 shorter than its message", heartbeatV1(8), 5, 0},
        {"MAVLink 1 of its length", heartbeatV1(9), -1, 1},
        {"MAVLink 1, id outside the table: any length", v1UnknownId, -1, 1},
        {"unknown incompatibility flag", unknownIncompat, 2, 0},
        // Extension fields of a later generation leave the checksum as it was.
        {"MAVLink 2 longer than the table's", craftV2(0, hex("040000000203810403 0102"), 50), -1, 1},
        {"MAVLink 2 trimmed", kCommandLong410, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mavlink_message_t rx{}, m{};
        mavlink_status_t status{};
        int badHeaderAt = -1;
        size_t messages = 0;
        for (size_t i = 0; i < c.frame.size(); ++i) {
            const mavlink_framing_t r = mavlink_frame_char(&rx, &status, c.frame[i], &m);
            if (r == MAVLINK_FRAMING_BAD_HEADER) {
                EXPECT_EQ(badHeaderAt, -1);
                EXPECT_EQ(status.parse_state, MAVLINK_PARSE_STATE_IDLE);
                badHeaderAt = int(i);
            }
            messages += r == MAVLINK_FRAMING_OK;
        }
        EXPECT_EQ(badHeaderAt, c.badHeaderAt);
        EXPECT_EQ(messages, c.messages);
    }
}

TEST(MavlinkFraming, BadChecksumEndingIn0xFDStartsTheNextFrame)
{
    // A frame whose second checksum byte is wrong and happens to be 0xFD,
    // followed by a heartbeat without its own start byte: the 0xFD is taken
    // as that heartbeat's start.
    Bytes broken = kStatusText;
    ASSERT_NE(broken.back(), 0xFD);
    broken.back() = 0xFD;
    const Bytes rest(kHeartbeatV2.begin() + 1, kHeartbeatV2.end());
    Parser p;
    p.feed(cat({broken, rest}));
    EXPECT_EQ(p.badCrc, 1);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].msgid, 0u);
    EXPECT_EQ(p.messages[0].seq, 7);

    // The same after a MAVLink 1 frame: the new frame is read as MAVLink 2.
    Bytes brokenV1 = kHeartbeatV1;
    brokenV1.back() = 0xFD;
    Parser q;
    q.feed(cat({brokenV1, rest}));
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_EQ(q.messages[0].magic, 0xFD);
}

TEST(MavlinkFraming, MessageIdsOutsideTheTableVerifyOnlyWithCrcExtraZero)
{
    const Bytes payload = hex("0102030400");
    for (uint32_t id : {3u, 9001u, 0xFFFFFFu}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(mavlink_get_msg_entry(id), nullptr);
        Parser p;
        p.feed(cat({craftV2(id, payload, 0), craftV2(id, payload, 1), craftV2(id, payload, -1)}));
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0].msgid, id);
        EXPECT_EQ(p.messages[0].len, 5);
        EXPECT_EQ(p.badCrc, 2);
    }
    // A known id needs its own CRC_EXTRA: 152 for COMMAND_LONG.
    Parser known;
    known.feed(cat({craftV2(76, payload, 0), craftV2(76, payload, 152)}));
    EXPECT_EQ(known.messages.size(), 1u);
    EXPECT_EQ(known.badCrc, 1);
}

TEST(MavlinkFraming, EmptyAndFullPayloads)
{
    Parser p;
    p.feed(cat({craftV2(9001, {}, 0), craftV2(9002, Bytes(255, 0x5A), 0)}));
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[0].len, 0);
    EXPECT_EQ(p.messages[1].len, 255);
    EXPECT_EQ(p.messages[1].payload[254], 0x5A);
}

TEST(MavlinkFraming, AnySplitOfTheStreamGivesTheSameMessages)
{
    const Bytes stream =
        cat({kHeartbeatV2, hex("0011"), kCommandLong410, kHeartbeatSigned, kStatusText, kHeartbeatV1});
    Parser whole;
    whole.feed(stream);
    ASSERT_EQ(whole.messages.size(), 5u);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // A status and message kept between the two reads, like the unpacker's.
        Parser p;
        p.feed(Bytes(stream.begin(), stream.begin() + long(cut)));
        p.feed(Bytes(stream.begin() + long(cut), stream.end()));
        ASSERT_EQ(p.messages.size(), whole.messages.size()) << "cut at " << cut;
        for (size_t i = 0; i < p.messages.size(); ++i) {
            ASSERT_EQ(toBytes(p.messages[i]), toBytes(whole.messages[i])) << "cut at " << cut;
        }
    }
}

TEST(MavlinkPacking, UnchangedMessagesAreWrittenAsReceived)
{
    // Trailing zeros of an untrimmed MAVLink 2 payload stay: the checksum
    // covers them.
    Bytes untrimmed = craftV2(76, Bytes(33, 0), 152);
    untrimmed[10 + 28] = 0x90; // command 400
    untrimmed[10 + 29] = 0x01;
    const uint16_t crc = referenceCrc(untrimmed, 1, 10 + 33, 152);
    untrimmed[43] = uint8_t(crc);
    untrimmed[44] = uint8_t(crc >> 8);

    for (const Bytes &frame : {kHeartbeatV2, kHeartbeatV1, kCommandLong410, kStatusText, kHeartbeatSigned,
                               untrimmed, craftV2(9001, hex("000000"), 0)}) {
        Parser p;
        p.feed(frame);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(toBytes(p.messages[0]), frame);
        EXPECT_EQ(mavlink_msg_compute_checksum(&p.messages[0]), p.messages[0].checksum);
    }
}

TEST(MavlinkPacking, ChangedMessagesGetAChecksumForWhatIsWritten)
{
    for (const Bytes &frame : {kHeartbeatV2, kHeartbeatV1, kHeartbeatSigned}) {
        Parser p;
        p.feed(frame);
        ASSERT_EQ(p.messages.size(), 1u);
        mavlink_message_t m = p.messages[0];
        m.sysid = 200;
        const Bytes written = toBytes(m);
        // Judged by the bitwise CRC: header and payload with CRC_EXTRA 50.
        const size_t end = (frame[0] == 0xFD ? 10u : 6u) + 9u;
        EXPECT_EQ(written[end] | written[end + 1] << 8, referenceCrc(written, 1, end, 50));
        // The signature of a changed frame would be false: it goes.
        EXPECT_EQ(written.size(), end + 2);
        Parser again;
        again.feed(written);
        ASSERT_EQ(again.messages.size(), 1u);
        EXPECT_EQ(again.messages[0].sysid, 200);
        EXPECT_EQ(again.messages[0].incompat_flags, 0);
    }
}

TEST(MavlinkPacking, FinalizeTrimsVersion2AndChecksums)
{
    mavlink_message_t m{};
    m.magic = 0xFD;
    m.msgid = 76;
    m.len = 33;
    m.payload[28] = 0x9A; // command 410
    m.payload[29] = 0x01;
    m.incompat_flags = MAVLINK_IFLAG_SIGNED;
    mavlink_msg_finalize(&m);
    EXPECT_EQ(m.len, 30);
    EXPECT_EQ(m.incompat_flags, 0);
    EXPECT_EQ(m.ck[0] | m.ck[1] << 8, m.checksum);
    const Bytes written = toBytes(m);
    EXPECT_EQ(written.size(), 12u + 30u);
    EXPECT_EQ(written[40] | written[41] << 8, referenceCrc(written, 1, 40, 152));

    mavlink_message_t zeros{};
    zeros.magic = 0xFD;
    zeros.len = 9;
    mavlink_msg_finalize(&zeros);
    EXPECT_EQ(zeros.len, 1); // a MAVLink 2 payload keeps one byte

    mavlink_message_t v1{};
    v1.magic = 0xFE;
    v1.len = 9;
    mavlink_msg_finalize(&v1);
    EXPECT_EQ(v1.len, 9); // MAVLink 1 has no trimming
}

TEST(MavlinkCommand, ReadsTheCommandOfCommandIntAndLong)
{
    struct Case
    {
        uint32_t msgid;
        uint8_t len;
        bool isCommand;
        uint16_t command;
    } cases[] = {
        {MAVLINK_MSG_ID_COMMAND_LONG, 33, true, 0x1234}, {MAVLINK_MSG_ID_COMMAND_INT, 35, true, 0x1234},
        {MAVLINK_MSG_ID_COMMAND_LONG, 29, true, 0x0034}, // the high byte was trimmed away
        {MAVLINK_MSG_ID_COMMAND_INT, 28, true, 0},       {MAVLINK_MSG_ID_COMMAND_ACK, 10, false, 0},
        {MAVLINK_MSG_ID_HEARTBEAT, 9, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgid);
        mavlink_message_t m{};
        m.msgid = c.msgid;
        m.len = c.len;
        m.payload[28] = 0x34;
        m.payload[29] = 0x12;
        uint16_t command = 0xFFFF;
        EXPECT_EQ(mavlink_msg_get_command(&m, &command) != 0, c.isCommand);
        EXPECT_EQ(command, c.isCommand ? c.command : 0xFFFF);
    }
}

} // namespace
