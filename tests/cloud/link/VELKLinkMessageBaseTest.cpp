/*
 * Pins down how link messages turn into bytes and back. A request subclass supplies a body;
 * toBigEndianArray() wraps it in a twelve-byte header and a four-byte trailer and stamps it with a
 * serial from one process-wide counter. The constructor that takes a frame goes the other way and
 * records id, serial, body, validity and an error text. VELKLinkReader then walks a body and
 * reports failure into the message, or into a string and flag the caller passes. Tests that
 * compare serials set the shared counter first, since other tests move it.
 */
#include "VELKLinkMessageBase.h"
#include "VELKLinkReader.h"

#include "qt_printers.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

QByteArray hex(const char *text)
{
    // fromHex() skips characters that are not hex digits, so the spaces in the literals only group
    // fields.
    return QByteArray::fromHex(text);
}

class EmptyRequest : public VELKLinkMessageBase
{
public:
    // The flag picks the leading identifier: 0xca11 for true, 0xca12 for false.
    explicit EmptyRequest(bool tcp) : VELKLinkMessageBase(0x0011, tcp) {}
};

class FourByteRequest : public VELKLinkMessageBase
{
public:
    FourByteRequest() : VELKLinkMessageBase(0x0092, true) {}

private:
    QByteArray bodyToBigEndianArray() override { return hex("01020304"); }
};

TEST(VELKLinkMessageBase, EmptyRequestSerialisesToSixteenBytes)
{
    VELKLinkMessageBase::setGlobalSerialCounter(0x1234);
    EmptyRequest tcp(true);
    // The length word (bytes 2 and 3) and the check word before 0d0a stay zero at this stage.
    EXPECT_EQ(tcp.toBigEndianArray(), hex("ca11 0000 0011 1234 0000 0000 0000 0d0a"));
    EXPECT_EQ(tcp.serialNumber, 0x1234);

    EmptyRequest udp(false);
    EXPECT_EQ(udp.toBigEndianArray(), hex("ca12 0000 0011 1235 0000 0000 0000 0d0a"));
}

TEST(VELKLinkMessageBase, BodyFollowsHeader)
{
    VELKLinkMessageBase::setGlobalSerialCounter(7);
    FourByteRequest request;
    EXPECT_EQ(request.toBigEndianArray(), hex("ca11 0000 0092 0007 0000 0000 01020304 0000 0d0a"));
}

TEST(VELKLinkMessageBase, SerialWrapsAndSkipsZero)
{
    struct Case
    {
        quint16 counter;
        quint16 serial;
        quint16 after;
    };
    // A stored 65535 is handed out and leaves 0 behind; 0 is skipped on the next take, so counter
    // 0 gives serial 1 and leaves 2, just as counter 1 does.
    const Case cases[] = {{0, 1, 2}, {1, 1, 2}, {65534, 65534, 65535}, {65535, 65535, 0}};
    for (const Case &c : cases) {
        VELKLinkMessageBase::setGlobalSerialCounter(c.counter);
        EmptyRequest request(true);
        request.toBigEndianArray();
        EXPECT_EQ(request.serialNumber, c.serial) << "counter " << c.counter;
        EXPECT_EQ(VELKLinkMessageBase::globalSerialCounter(), c.after) << "counter " << c.counter;
    }
    // After the wrap the next serial is 1, never 0.
    VELKLinkMessageBase::setGlobalSerialCounter(65535);
    EmptyRequest a(true), b(true);
    a.toBigEndianArray();
    b.toBigEndianArray();
    EXPECT_EQ(a.serialNumber, 65535);
    EXPECT_EQ(b.serialNumber, 1);
}

TEST(VELKLinkMessageBase, ConcurrentSerialsAreDistinct)
{
    VELKLinkMessageBase::setGlobalSerialCounter(1);
    // Three threads take 30000 serials from 1 on, well short of the wrap at 65535, so a duplicate
    // can only come from a race.
    constexpr int perThread = 10000;
    // Sized before the threads start: each thread holds a reference to its own list, and growing
    // the outer vector would invalidate it.
    std::vector<std::vector<quint16>> taken(3);
    std::vector<std::thread> threads;
    for (auto &list : taken) {
        threads.emplace_back([&list] {
            for (int i = 0; i < perThread; ++i) {
                list.push_back(VELKLinkMessageBase::nextSerialNumber());
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::set<quint16> all;
    for (const auto &list : taken) {
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), size_t(3 * perThread));
    EXPECT_EQ(all.count(0), 0u);
}

struct ParseCase
{
    const char *name;
    QByteArray frame;
    bool valid;
    QString error;
    quint16 id;
    quint16 serial;
    QByteArray body;
};

TEST(VELKLinkMessageBase, ParsesTable)
{
    const QString unknown = QStringLiteral("unknow error");
    const QString shortText = QStringLiteral("The length of the message is error!");
    // Sixteen bytes is the least a frame can have. From twelve bytes on, id and serial are read
    // even if the frame is then refused, so an error can still be tied to its message; at eleven
    // both stay 0. A valid frame keeps the "unknow error" text, so only isValid() tells success.
    const ParseCase cases[] = {
        {"11 bytes", hex("ca11000b00110005000000"), false, shortText, 0, 0, {}},
        {"12 bytes, length 12", hex("ca11000c0092000500000000"), false, shortText, 0x0092, 5, {}},
        {"13 bytes, length 13", hex("ca11000d009200050000000000"), false, shortText, 0x0092, 5, {}},
        {"15 bytes, length 15", hex("ca11000f00920005000000000000d0"), false, shortText, 0x0092, 5, {}},
        {"length word 0",
         hex("ca110000009200050000000000000d0a"),
         false,
         QStringLiteral("message(0x0092) specified-length(0 Bytes) does not equal actually length(16 Bytes)"),
         0x0092,
         5,
         {}},
        {"16 bytes, empty body", hex("ca1100100011abcd000000001234 0d0a"), true, unknown, 0x0011, 0xabcd, {}},
        {"20 bytes, udp identifier", hex("ca12001480c1000100000000deadbeef00000d0a"), true, unknown, 0x80c1,
         1, hex("deadbeef")},
        {"wrong identifier",
         hex("ca13001000110001000000000000 0d0a"),
         false,
         QStringLiteral("Protocol identifiers do not match,(pif:0xca13)(pef:0x0d0a)"),
         0x0011,
         1,
         {}},
        {"reversed end marker",
         hex("ca11001000110001000000000000 0a0d"),
         false,
         QStringLiteral("Protocol identifiers do not match,(pif:0xca11)(pef:0x0a0d)"),
         0x0011,
         1,
         {}},
        {"wrong check word", hex("ca1100100011000100000000ffff 0d0a"), true, unknown, 0x0011, 1, {}},
    };
    for (const ParseCase &c : cases) {
        VELKLinkMessageBase message(c.frame);
        EXPECT_EQ(message.isValid(), c.valid) << c.name;
        EXPECT_EQ(message.errString(), c.error) << c.name;
        EXPECT_EQ(message.messageId, c.id) << c.name;
        EXPECT_EQ(message.serialNumber, c.serial) << c.name;
        // The body is compared for accepted frames only; a refused frame promises nothing about
        // it.
        if (c.valid) {
            EXPECT_EQ(message.body, c.body) << c.name;
        }
    }
}

TEST(VELKLinkMessageBase, TimestampIsBigEndianMilliseconds)
{
    const quint64 before = VELKLinkMessageBase::timestamp();
    const QByteArray bytes = VELKLinkMessageBase::currentTimestampToBigEndianArray();
    const quint64 after = VELKLinkMessageBase::timestamp();
    ASSERT_EQ(bytes.size(), 8);
    const quint64 value = qFromBigEndian<quint64>(bytes.constData());
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

// The reader that every reply parser stands on: the first failure wins and
// stops everything after it; size texts get the sizes filled in.
TEST(VELKLinkReader, FirstFailureWinsAndStopsTheReads)
{
    QString error = QStringLiteral("before");
    bool ok = false;
    const QByteArray bytes = hex("0102 03040506 07");
    VELKLinkReader r(bytes, error, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.u16(), 0x0102);
    EXPECT_EQ(r.u32(), 0x03040506u);
    EXPECT_EQ(r.u16At(0), 0x0102) << "a read at an offset does not move";
    // Two bytes went to u16() and four to u32(), so one of seven is left: %1 becomes 1 and %2 the
    // 2 asked for.
    EXPECT_FALSE(r.need(2, QStringLiteral("left %1 of %2")));
    EXPECT_EQ(error, QStringLiteral("left 1 of 2"));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(r.expectSize(3, QStringLiteral("second")));
    // The byte 07 is still unread, yet the failed state makes the read yield 0.
    EXPECT_EQ(r.u8(), 0) << "reads after a failure yield 0";
    EXPECT_FALSE(r.more());
    EXPECT_EQ(error, QStringLiteral("left 1 of 2"));
}

TEST(VELKLinkReader, ReadsPastTheEndFailWithoutAText)
{
    QString error = QStringLiteral("kept");
    bool ok = false;
    const QByteArray bytes = hex("0102");
    VELKLinkReader r(bytes, error, &ok);
    // Offset 2 is the first one past a two-byte array.
    EXPECT_EQ(r.u8At(2), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("kept"));

    VELKLinkReader negative(bytes, error, &ok);
    // A negative count counts as a failure and must not move the position backwards.
    EXPECT_TRUE(negative.bytes(-1).isEmpty());
    EXPECT_TRUE(negative.failed());
    EXPECT_EQ(negative.position(), 0);
}

TEST(VELKLinkReader, RepliesKeepTheFrameText)
{
    // Fourteen bytes, so the frame itself is refused. expectSize(0) then fails even though there
    // is no body, and must not overwrite the first reason.
    VELKLinkMessageBase refused(hex("ca11 0010 8081 0001 0000 0000 0d0a"));
    ASSERT_FALSE(refused.isValid());
    const QString frameText = refused.errString();
    VELKLinkReader r(refused);
    EXPECT_FALSE(r.expectSize(0));
    EXPECT_EQ(refused.errString(), frameText);

    VELKLinkMessageBase reply(hex("ca11 0013 8081 0001 0000 0000 aabbcc 0000 0d0a"));
    ASSERT_TRUE(reply.isValid());
    VELKLinkReader body(reply);
    // The frame is sound with its three-byte body, but the reader reports into the message it was
    // built on: a size mismatch turns the whole reply invalid.
    EXPECT_FALSE(body.expectSize(5));
    EXPECT_FALSE(reply.isValid());
    EXPECT_EQ(reply.errString(), QStringLiteral("消息体长度不匹配，实际长度为3字节，期望长度为5字节"));
}

TEST(VELKLinkReader, TextsEndAtTheFirstZeroByte)
{
    QString error;
    // The explicit size keeps the bytes behind the zero. latin1(5) returns "ab" but consumes all
    // five, which is why the next read starts at "xy".
    const QByteArray bytes = QByteArray("ab\0cd", 5) + QByteArray("xy");
    VELKLinkReader r(bytes, error, nullptr);
    EXPECT_EQ(r.latin1(5), QStringLiteral("ab"));
    EXPECT_EQ(r.utf8(2), QStringLiteral("xy"));
    EXPECT_TRUE(r.ok());
}

} // namespace
