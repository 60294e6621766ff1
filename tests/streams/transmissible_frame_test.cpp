/*
 * Checks the byte format of a frame packet by writing packets with toPacket and reading them back
 * with fromPacket. A packet is a 15-byte header followed by the payload, which a writer callback
 * appends. Some tests compare exact bytes or change single header bytes, so they depend on where
 * each field lies. Others fix the contract of the reader: it shares the packet's memory, and it
 * leaves the target frame alone when it refuses a packet.
 */
#include "transmissibleavframe.h"

#include <gtest/gtest.h>

namespace {

// Takes ints because a value such as 0xFE does not fit a signed char and could not stand in a
// braced list of them.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

// Captures the payload by value, since the writer is used after this function and its argument are
// done.
TransmissibleAVFrame::PayloadWriter appending(const QByteArray &payload)
{
    return [payload](QByteArray &packet) {
        packet.append(payload);
        return qint64(payload.size());
    };
}

TEST(TransmissibleAVFrame, KeyFrameIsWrittenLittleEndian)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(true);
    frame.setTimestamp(258);
    frame.setReserved(0);
    const QByteArray packet = frame.toPacket(appending("abc"));
    // In order: two magic bytes, length 3 in four bytes, four reserved bytes, the flags with the
    // key bit 0x80, then the timestamp 258, which is 0x0102 and so starts 02 01.
    EXPECT_EQ(packet,
              bytes({0xFE, 0xFE, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0x01, 0, 0, 0x61, 0x62, 0x63}));
}

TEST(TransmissibleAVFrame, HeaderWithoutWriterReadsBackEmpty)
{
    TransmissibleAVFrame frame;
    frame.setTimestamp(0xA1B2C3D4);
    frame.setReserved(0x01020304);
    const QByteArray packet = frame.toPacket();
    ASSERT_EQ(packet.size(), TransmissibleAVFrame::HeaderSize);

    TransmissibleAVFrame read;
    ASSERT_TRUE(TransmissibleAVFrame::fromPacket(packet, &read));
    EXPECT_EQ(read.payloadSize(), 0);
    EXPECT_EQ(read.timestamp(), 0xA1B2C3D4u);
    EXPECT_EQ(read.reserved(), 0x01020304u);
    EXPECT_FALSE(read.isKeyFrame());
}

TEST(TransmissibleAVFrame, LengthComesFromWhatTheWriterAppended)
{
    TransmissibleAVFrame frame;
    const QByteArray packet = frame.toPacket([](QByteArray &p) {
        p.append("12345");
        return qint64(2); // the count answered is not used
    });
    TransmissibleAVFrame read;
    ASSERT_TRUE(TransmissibleAVFrame::fromPacket(packet, &read));
    EXPECT_EQ(read.payloadSize(), 5);
    // A negative answer from the writer means failure, and no packet is made.
    EXPECT_TRUE(frame.toPacket([](QByteArray &) { return qint64(-1); }).isEmpty());
}

TEST(TransmissibleAVFrame, ReadSharesThePacketAndIgnoresTrailingBytes)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(true);
    frame.setTimestamp(7);
    // The length in the header is 3, so the payload ends before the added text.
    const QByteArray packet = frame.toPacket(appending("xyz")) + "trailing";
    TransmissibleAVFrame read;
    ASSERT_TRUE(TransmissibleAVFrame::fromPacket(packet, &read));
    EXPECT_TRUE(read.isKeyFrame());
    EXPECT_EQ(read.timestamp(), 7u);
    EXPECT_EQ(QByteArray(read.payload(), read.payloadSize()), "xyz");
    EXPECT_EQ(read.packet().constData(), packet.constData()); // no copy
    EXPECT_EQ(read.payload(), packet.constData() + TransmissibleAVFrame::HeaderSize);

    const TransmissibleAVFrame copied = read; // the payload stays valid in copies
    EXPECT_EQ(QByteArray(copied.payload(), copied.payloadSize()), "xyz");
}

TEST(TransmissibleAVFrame, RefusesMalformedHeaders)
{
    const QByteArray good = TransmissibleAVFrame().toPacket(appending("abcd"));
    QByteArray wrongMagic = good;
    wrongMagic[1] = char(0xFF);
    QByteArray overlong = good;
    overlong[2] = 5; // one byte more than there is
    QByteArray negative = good;
    negative[2] = char(0xFF);
    negative[3] = char(0xFF);
    negative[4] = char(0xFF);
    negative[5] = char(0xFF); // -1
    QByteArray hugeNegative = good;
    hugeNegative[5] = char(0x80); // INT32_MIN + 4: 15 + L would wrap in 32 bits

    const struct
    {
        const char *name;
        QByteArray packet;
    } cases[] = {
        {"empty", QByteArray()},     {"14 bytes", good.left(14)},
        {"wrong magic", wrongMagic}, {"length past the end", overlong},
        {"length -1", negative},     {"length near INT32_MIN", hugeNegative},
    };
    for (const auto &c : cases) {
        TransmissibleAVFrame frame;
        // A value set beforehand shows whether a refused packet has changed the frame.
        frame.setTimestamp(99);
        EXPECT_FALSE(TransmissibleAVFrame::fromPacket(c.packet, &frame)) << c.name;
        EXPECT_EQ(frame.timestamp(), 99u) << c.name << ": the frame is left as it was";
        EXPECT_EQ(frame.payload(), nullptr) << c.name;
    }
}

TEST(TransmissibleAVFrame, KeyFlagLeavesTheOtherBits)
{
    QByteArray header = TransmissibleAVFrame().toPacket();
    // Byte 10 holds the flags, after magic, length and reserved bytes (2 + 4 + 4).
    header[10] = char(0xFF);
    TransmissibleAVFrame frame;
    ASSERT_TRUE(TransmissibleAVFrame::fromPacket(header, &frame));
    frame.setKeyFrame(false);
    // Only the top bit is cleared: 0xFF becomes 0x7F.
    EXPECT_EQ(frame.flags(), 0x7F);
    TransmissibleAVFrame fresh;
    fresh.setKeyFrame(true);
    EXPECT_EQ(fresh.flags(), 0x80);
}

} // namespace
