// Session messages: request bodies byte for byte, every reply's parse rule.
#include "cloud_frames.h"
#include "VELKLinkSessionMessages.h"
#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// Fixture for the request tests whose bodies carry the app key, client version and device id after
// the timestamp. A test fills in a message, serialises it and compares the bytes with its own
// timestamp, this shared head and the literal tail.
class SessionMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The key has to be in the global config before a message is serialised, because the
        // expected bodies contain these same 20 characters.
        VELKCloud::Config config;
        config.appKey = QStringLiteral("ABCDEFGHIJ0123456789");
        VELKCloud::setGlobalConfig(config);
        VELKLinkCommonInterface common;
        QByteArray device;
        // The device id is asked for at run time, so the expected bytes follow whatever machine
        // runs the tests.
        VELKLinkBytes::appendU64(device, common.deviceID());
        // timestamp (8) | key (20) | 05 "2.2.0" | device id (8)
        headAfterTimestamp = QByteArray("ABCDEFGHIJ0123456789") + hex("05") + QByteArray("2.2.0") + device;
    }
    // 34 bytes: 20 for the key, 1 length byte, 5 for the version and 8 for the device id. The
    // timestamp stays out because the tests choose different ones.
    QByteArray headAfterTimestamp;
};

// Phone sign-in with login type 1. The phone slot is 11 bytes after its length byte 0b. The unused
// email slot has length 0 but is still sent as 48 spaces, not zeros. The password is zero-filled
// to 16 bytes, and the closing 0000 says that no extension bytes follow.
TEST_F(SessionMessages, SignInWithPhoneNumber)
{
    VELKLinkTcpMessage0x0092 m;
    m.timestamp = 0x0102030405060708;
    m.loginType = 1;
    m.account = QStringLiteral("13800138000");
    m.password = QStringLiteral("abc");
    const QByteArray body = bodyOf(m);
    const QByteArray expected = hex("0102030405060708") + headAfterTimestamp + hex("01 0056 0b") +
                                QByteArray("13800138000") + hex("00") + QByteArray(48, ' ') + hex("03") +
                                QByteArray("abc") + QByteArray(13, '\0') + hex("0000");
    EXPECT_EQ(body, expected);
    EXPECT_EQ(m.messageId, 0x0092);
}

// With an email account the phone slot becomes length 0 plus 11 spaces, and the 17-byte address
// (0x11) is zero-filled to 48. The extension block is 9 bytes long: item 06 holds the captcha in 4
// bytes (123456 is 0x0001e240), and item 05 holds one byte equal to the login type.
TEST_F(SessionMessages, RegistrationWithEmailCarriesExtensions)
{
    VELKLinkTcpMessage0x0092 m;
    m.timestamp = 1;
    m.loginType = 2;
    m.account = QStringLiteral("pilot@example.com");
    m.password = QStringLiteral("  secret pass  "); // sent as typed
    m.captcha = 123456;
    const QByteArray body = bodyOf(m);
    QByteArray email = QByteArray("pilot@example.com");
    email.append(QByteArray(48 - email.size(), '\0'));
    // 15 bytes with the outer blanks kept, so a single zero fills the 16-byte slot and the length
    // byte is 0f. Trimming the password would change both.
    QByteArray password = QByteArray("  secret pass  ");
    password.append('\0');
    const QByteArray expected = hex("0000000000000001") + headAfterTimestamp + hex("02 0056 00") +
                                QByteArray(11, ' ') + hex("11") + email + hex("0f") + password +
                                hex("0009 06 04 0001e240 05 01 02");
    EXPECT_EQ(body, expected);
}

// The password slot stays 16 bytes wide even for 20 characters. The text is cut, but the length
// byte still says 20, so a reader must not use that byte to find the extension block.
TEST_F(SessionMessages, LongPasswordKeepsItsLengthByte)
{
    VELKLinkTcpMessage0x0092 m;
    m.timestamp = 1;
    m.loginType = 3;
    m.account = QStringLiteral("13800138000");
    m.password = QStringLiteral("abcdefghijklmnopqrst"); // 20 characters
    const QByteArray body = bodyOf(m);
    // Timestamp, head, login type, the two bytes 0056, phone length, phone slot, email length and
    // email slot: 8 + 34 + 1 + 2 + 1 + 11 + 1 + 48 = 106, the offset of the password length byte.
    const int passwordAt = 8 + headAfterTimestamp.size() + 1 + 2 + 1 + 11 + 1 + 48;
    EXPECT_EQ(quint8(body.at(passwordAt)), 20);
    EXPECT_EQ(body.mid(passwordAt + 1, 16), QByteArray("abcdefghijklmnop"));
    // The extensions start right after the 16-byte slot. The captcha was not set and goes out as
    // four zero bytes; item 05 again repeats the login type, here 3.
    EXPECT_EQ(body.mid(passwordAt + 17), hex("0009 06 04 00000000 05 01 03"));
}

// Tokens are sent without a length byte in a 20-byte slot. The TCP form ends with a 3-byte
// extension block, the UDP form with an empty one.
TEST_F(SessionMessages, TokenSignIns)
{
    VELKLinkTcpMessage0x0093 tcp;
    tcp.timestamp = 2;
    tcp.token = QStringLiteral("TTTTTTTTTTTTTTTTTTTT");
    EXPECT_EQ(bodyOf(tcp),
              hex("0000000000000002") + headAfterTimestamp + QByteArray(20, 'T') + hex("0003 05 01 01"));
    EXPECT_EQ(tcp.messageId, 0x0093);

    VELKLinkUdpMessage0x0093 udp;
    udp.timestamp = 3;
    // Three bytes short of the slot, so the expected body has three zeros before the extension
    // length.
    udp.auToken = QByteArray(17, 'A');
    // The UDP test reads the whole frame, since the identifier ca12 and the message id sit in the
    // header. The body lies between 12 header bytes and 4 trailing bytes, hence mid(12, size -
    // 16).
    const QByteArray plain = udp.toBigEndianArray();
    EXPECT_EQ(plain.left(6), hex("ca12 0000 0093"));
    EXPECT_EQ(plain.mid(12, plain.size() - 16),
              hex("0000000000000003") + headAfterTimestamp + QByteArray(17, 'A') + hex("000000 0000"));
}

TEST_F(SessionMessages, TimestampOnlyRequests)
{
    struct Case
    {
        const char *name;
        // Factory for one message class. Returning the base type lets a single loop serialise all
        // the classes in the table.
        std::function<std::unique_ptr<VELKLinkMessageBase>(quint64)> make;
        // Id expected on the wire, which can differ from the number in the class name, as the
        // 0x0094 row shows.
        quint16 id;
    };
    // Generic because the field has to be set through the concrete type: in the base class the
    // name timestamp is a static function. The returned pointer takes ownership of the new
    // message.
    auto with = [](auto *m, quint64 ts) {
        m->timestamp = ts;
        return std::unique_ptr<VELKLinkMessageBase>(m);
    };
    const Case cases[] = {
        {"0x0082", [&](quint64 ts) { return with(new VELKLinkTcpMessage0x0082, ts); }, 0x0082},
        {"0x0094 goes out as 0x0093", [&](quint64 ts) { return with(new VELKLinkTcpMessage0x0094, ts); },
         0x0093},
        {"0x0095", [&](quint64 ts) { return with(new VELKLinkTcpMessage0x0095, ts); }, 0x0095},
        {"0x009B", [&](quint64 ts) { return with(new VELKLinkTcpMessage0x009B, ts); }, 0x009B},
    };
    for (const Case &c : cases) {
        auto m = c.make(5);
        const QByteArray plain = m->toBigEndianArray();
        // 12 header bytes, the 8-byte timestamp and 4 trailing bytes, so nothing else is in the
        // body.
        EXPECT_EQ(plain.size(), 24) << c.name;
        EXPECT_EQ(VELKLinkBytes::readU16(plain, 4), c.id) << c.name;
        EXPECT_EQ(plain.mid(12, 8), hex("0000000000000005")) << c.name;
        // 0 sends the current time.
        const quint64 before = VELKLinkMessageBase::timestamp();
        auto now = c.make(0);
        // Offset 12 is the first body byte. The clock is read before and after serialising, so the
        // value sent must lie between the two readings even if the clock ticks in the meantime.
        const quint64 sent = VELKLinkBytes::readU64(now->toBigEndianArray(), 12);
        EXPECT_GE(sent, before) << c.name;
        EXPECT_LE(sent, VELKLinkMessageBase::timestamp()) << c.name;
    }
    VELKLinkUdpMessage0x0082 udp;
    const QByteArray plain = udp.toBigEndianArray();
    EXPECT_EQ(plain.size(), 24);
    EXPECT_EQ(plain.left(6), hex("ca12 0000 0082"));

    // The general answer has no timestamp: request id (2 bytes), result (1) and parameter (2).
    VELKLinkTcpMessage0x0081 general;
    general.requestId = 0x00A0;
    general.result = 0x81;
    general.parameter = 0x1234;
    EXPECT_EQ(bodyOf(general), hex("00a0 81 1234"));
}

// These bodies go straight from the timestamp to the type byte, without key, version or device id.
// Unused account slots are filled with zeros here, where the sign-in uses spaces.
TEST_F(SessionMessages, VerificationCodeRequests)
{
    VELKLinkTcpMessage0x0099 phone;
    phone.timestamp = 1;
    phone.captchaType = 1;
    phone.account = QStringLiteral("13800138000");
    EXPECT_EQ(bodyOf(phone), hex("0000000000000001 01 0056 0b") + QByteArray("13800138000") + hex("00") +
                                 QByteArray(48, '\0'));

    VELKLinkTcpMessage0x0099 email;
    email.timestamp = 1;
    email.captchaType = 0x81;
    email.account = QStringLiteral("ü@example.com"); // UTF-8: 14 bytes
    QByteArray address = QStringLiteral("ü@example.com").toUtf8();
    address.append(QByteArray(48 - address.size(), '\0'));
    EXPECT_EQ(bodyOf(email), hex("0000000000000001 81 0056 00") + QByteArray(11, '\0') + hex("0e") + address);

    VELKLinkTcpMessage0x009A code;
    code.timestamp = 1;
    code.captchaType = 2;
    code.captcha = 654321;
    // 15 digits are cut to 11 and the length byte says 0b, so it counts what was sent, unlike the
    // password length in 0x0092. The captcha closes the body in 4 bytes: 654321 is 0x0009fbf1.
    code.account = QStringLiteral("138001380001234"); // longer than the field
    EXPECT_EQ(bodyOf(code), hex("0000000000000001 02 0056 0b") + QByteArray("13800138000") + hex("00") +
                                QByteArray(48, '\0') + hex("0009fbf1"));
}

// Each reply in the table accepts exactly one body size. One byte less, one byte more and an empty
// body are refused with a text naming the actual and the expected size.
TEST(SessionReplies, ParseRules)
{
    const QString zh = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节");
    const QString en = QStringLiteral(
        "The actual length(%1 bytes) of message body does not equal the expected length(%2 bytes)");
    struct Case
    {
        const char *name;
        quint16 id;
        int size;
        QString text;
        // Returns a raw pointer which the loop puts into a unique_ptr at once.
        std::function<VELKLinkMessageBase *(const QByteArray &)> parse;
        quint16 ident;
    };
    const Case cases[] = {
        {"TCP 0x8081", 0x8081, 5, zh, [](auto &f) { return new VELKLinkTcpMessage0x8081(f); }, 0xCA11},
        {"TCP 0x8082", 0x8082, 8, zh, [](auto &f) { return new VELKLinkTcpMessage0x8082(f); }, 0xCA11},
        {"UDP 0x8082", 0x8082, 8, zh, [](auto &f) { return new VELKLinkUdpMessage0x8082(f); }, 0xCA12},
        {"TCP 0x8085", 0x8085, 30, en, [](auto &f) { return new VELKLinkTcpMessage0x8085(f); }, 0xCA11},
        {"TCP 0x8086", 0x8086, 9, en, [](auto &f) { return new VELKLinkTcpMessage0x8086(f); }, 0xCA11},
        {"TCP 0x8092", 0x8092, 69, en, [](auto &f) { return new VELKLinkTcpMessage0x8092(f); }, 0xCA11},
        {"TCP 0x8099", 0x8099, 9, zh, [](auto &f) { return new VELKLinkTcpMessage0x8099(f); }, 0xCA11},
        {"TCP 0x809A", 0x809A, 9, zh, [](auto &f) { return new VELKLinkTcpMessage0x809A(f); }, 0xCA11},
        {"TCP 0x809B", 0x809B, 29, zh, [](auto &f) { return new VELKLinkTcpMessage0x809B(f); }, 0xCA11},
        {"UDP 0x8092", 0x8092, 29, zh, [](auto &f) { return new VELKLinkUdpMessage0x8092(f); }, 0xCA12},
    };
    for (const Case &c : cases) {
        for (int size : {c.size, c.size - 1, c.size + 1, 0}) {
            // The filler byte 01 stands in every field, so only the size decides whether the reply
            // is valid.
            std::unique_ptr<VELKLinkMessageBase> m(c.parse(frame(c.id, QByteArray(size, '\x01'), c.ident)));
            EXPECT_EQ(m->isValid(), size == c.size) << c.name << " size " << size;
            // A valid reply still returns the default text, so errString() alone does not tell
            // success from failure. For 0x8081 with 4 bytes, %1 becomes 4 and %2 becomes 5.
            EXPECT_EQ(m->errString(),
                      size == c.size ? QStringLiteral("unknow error") : c.text.arg(size).arg(c.size))
                << c.name << " size " << size;
        }
        // A frame that fails the frame checks keeps the frame's text.
        QByteArray broken = frame(c.id, QByteArray(c.size, '\x01'), c.ident);
        // The body keeps its correct size and only the last byte of the frame changes, so the
        // refusal must come from the frame check.
        broken[broken.size() - 1] = 0x0B;
        std::unique_ptr<VELKLinkMessageBase> m(c.parse(broken));
        EXPECT_FALSE(m->isValid()) << c.name;
        EXPECT_TRUE(m->errString().startsWith(QStringLiteral("Protocol identifiers do not match"))) << c.name;
    }
}

TEST(SessionReplies, Fields)
{
    const QByteArray ts = hex("0000018bcfe56800");
    const quint64 tsValue = 0x0000018bcfe56800;
    // Different letters make swapped token fields show up.
    const QByteArray ex(20, 'E'), au(20, 'A'), cid(20, 'C');

    VELKLinkTcpMessage0x8081 general(frame(0x8081, hex("00b6 02 0304")));
    EXPECT_EQ(general.outputParameters().requestId, 0x00B6);
    EXPECT_EQ(general.outputParameters().result, 2);
    EXPECT_EQ(general.outputParameters().parameter, 0x0304);

    VELKLinkTcpMessage0x8082 heartbeat(frame(0x8082, ts));
    EXPECT_EQ(heartbeat.outputParameters().timestamp, tsValue);

    VELKLinkTcpMessage0x8085 offline(
        frame(0x8085, ts + QByteArray("TERMINAL-0000000001\0", 20) + hex("00a0")));
    EXPECT_EQ(offline.outputParameters().timestamp, tsValue);
    // The CID is 19 characters and a closing zero. The expected value converts all 20 bytes with
    // fromLatin1, leaving the treatment of that zero to Qt.
    EXPECT_EQ(offline.outputParameters().trmlCID,
              QString::fromLatin1(QByteArray("TERMINAL-0000000001\0", 20)));
    EXPECT_EQ(offline.outputParameters().requestId, 0x00A0);

    VELKLinkTcpMessage0x8086 elsewhere(frame(0x8086, ts + hex("03")));
    EXPECT_EQ(elsewhere.outputParameters().status, 3);

    VELKLinkTcpMessage0x8092 signIn(frame(0x8092, ts + hex("81") + ex + au + cid));
    ASSERT_TRUE(signIn.isValid());
    EXPECT_EQ(signIn.outputParameters().timestamp, tsValue);
    EXPECT_EQ(signIn.outputParameters().result, 0x81);
    EXPECT_EQ(signIn.outputParameters().exToken, ex);
    EXPECT_EQ(signIn.outputParameters().auToken, au);
    EXPECT_EQ(signIn.outputParameters().userCID, cid);

    VELKLinkTcpMessage0x8099 code(frame(0x8099, ts + hex("82")));
    EXPECT_EQ(code.outputParameters().result, 0x82);

    // In these two replies the result is a bool and any nonzero byte counts as true, while 0x8092
    // and 0x8099 keep the raw byte. The renewal's token is read even when the result is false.
    for (const auto &[byte, result] :
         {std::pair<const char *, bool>{"02", true}, {"00", false}, {"ff", true}}) {
        VELKLinkTcpMessage0x809A m(frame(0x809A, ts + hex(byte)));
        EXPECT_EQ(m.outputParameters().result, result) << byte;
        VELKLinkTcpMessage0x809B renewal(frame(0x809B, ts + hex(byte) + ex));
        EXPECT_EQ(renewal.outputParameters().result, result) << byte;
        EXPECT_EQ(renewal.outputParameters().exToken, ex);
    }

    // The UDP reply has one token, so its body is 8 + 1 + 20 = 29 bytes against 69 over TCP. The
    // frame needs the UDP identifier.
    VELKLinkUdpMessage0x8092 udp(frame(0x8092, ts + hex("81") + au, 0xCA12));
    EXPECT_EQ(udp.outputParameters().timestamp, tsValue);
    EXPECT_EQ(udp.outputParameters().result, 0x81);
    EXPECT_EQ(udp.outputParameters().token, au);
}

} // namespace
