// Key-exchange messages 0x0010, 0x8010, 0x8011 on both links.
#include "cloud_frames.h"
#include "VELKLinkKeyExchangeMessages.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// An opened frame around body, its length word set.
const QByteArray keyShare = hex("003300420017") + QByteArray(32, '\x11') + QByteArray(32, '\x22');

TEST(VELKLinkKeyExchangeRequest, TcpBodyIs88Bytes)
{
    VELKLinkTcpMessage0x0010 m;
    m.randomNumber = 0x01020304;
    m.cipherSuites = hex("1301");
    m.supportedGroupsExtension = hex("000a00020017");
    m.keyShareExtension = keyShare;
    const QByteArray plain = m.toBigEndianArray();
    // The frame opens with a link mark, ca11 here and ca12 for UDP below, and the message number
    // sits in bytes 4 and 5.
    EXPECT_EQ(plain.left(6), hex("ca11 0000 0010"));
    const QByteArray body = bodyOf(plain);
    // 4 random + 2 + 2 for the suites and their length + 2 for the extensions length + 6 groups +
    // 70 key share + 2 closing zero bytes = 88. The length word 004c is 76, the 6 + 70 of the
    // extensions, and leaves out the closing zeros.
    ASSERT_EQ(body.size(), 88);
    EXPECT_EQ(body, hex("01020304 0002 1301 004c 000a00020017") + keyShare + hex("0000"));
}

TEST(VELKLinkKeyExchangeRequest, UdpBodyCarriesTokenAndDevice)
{
    struct Case
    {
        int tokenSize;
        int bodySize;
        quint16 extensionsLength;
    };
    // The extensions take 76 bytes for groups and key share, 4 plus the token, and 12 for the
    // device: 76 + 24 + 12 = 112 with 20 bytes of token, 108 with 16. The 10 bytes in front and 2
    // zeros behind make 124 and 120.
    for (const Case c : {Case{20, 124, 112}, Case{16, 120, 108}}) {
        VELKLinkUdpMessage0x0010 m;
        m.randomNumber = 0xAABBCCDD;
        m.cipherSuites = hex("1301");
        m.supportedGroupsExtension = hex("000a00020017");
        m.keyShareExtension = keyShare;
        m.exToken = QByteArray(c.tokenSize, 't');
        m.deviceIdExtension = hex("04020008 0102030405060708");
        const QByteArray plain = m.toBigEndianArray();
        EXPECT_EQ(plain.left(6), hex("ca12 0000 0010"));
        const QByteArray body = bodyOf(plain);
        // Stops the test before the fixed offsets below are used on a body of another size.
        ASSERT_EQ(body.size(), c.bodySize) << c.tokenSize;
        // Offset 8 is where the extensions length lies: 4 bytes of random number, 2 of suites
        // length and 2 of suites come first.
        EXPECT_EQ(VELKLinkBytes::readU16(body, 8), c.extensionsLength);
        // The token's length word says 20 whatever its size.
        EXPECT_EQ(body.mid(10 + 76),
                  hex("04010014") + QByteArray(c.tokenSize, 't') + hex("04020008 0102030405060708 0000"));
        EXPECT_EQ(m.getExTokenExtension().left(4), hex("04010014"));
    }
}

// random | suite | L | extensions | S | signature
QByteArray answer(const QByteArray &extensions, const QByteArray &signature = hex("3006020101020101"),
                  int lengthSkew = 0, int signatureSkew = 0)
{
    QByteArray b = hex("5eed1234 1301");
    // The skews change only the stated lengths and leave the bytes alone, so a case can make a
    // length word disagree with an otherwise sound body.
    VELKLinkBytes::appendU16(b, quint16(extensions.size() + lengthSkew));
    b.append(extensions);
    VELKLinkBytes::appendU16(b, quint16(signature.size() + signatureSkew));
    b.append(signature);
    return b;
}

TEST(VELKLinkKeyExchangeAnswer, TcpParsesEveryExtension)
{
    // Five extensions, each a 2-byte type, a 2-byte length and the value: 8 + 70 + 7 + 12 + 12 =
    // 109 bytes, the value extensionsLength must report.
    const QByteArray extensions = hex("000a 0004 0017 0018") + keyShare + hex("0401 0003 aabbcc") +
                                  hex("0402 0008 0102030405060708") + hex("0403 0008 0000000000000009");
    VELKLinkTcpMessage0x8010 m(frame(0x8010, answer(extensions)));
    ASSERT_TRUE(m.isValid()) << m.errString().toStdString();
    EXPECT_EQ(m.errString(), QStringLiteral("unknow error"));
    const auto out = m.outputParameters();
    EXPECT_EQ(out.randomNumber, 0x5EED1234u);
    EXPECT_EQ(out.cipherSuite, 0x1301);
    EXPECT_EQ(out.extensionsLength, extensions.size());
    EXPECT_EQ(out.extensions, extensions);
    EXPECT_EQ(out.signatureLength, 8);
    EXPECT_EQ(out.signature, hex("3006020101020101"));
    const auto flags = m.keyExchangeExtensionOptionFlag();
    EXPECT_TRUE(flags.hasSupportedGroups && flags.hasKeyShare && flags.hasExToken && flags.hasDeviceId &&
                flags.hasStartFlag && flags.extensionsValid);
    // This default text starts with a capital, unlike the "unknow error" of errString(). The two
    // are separate strings and are compared exactly.
    EXPECT_EQ(flags.extensionsError, QStringLiteral("Unknow error"));
    // The group list has no count of its own; the extension's length of 4 bytes gives two 16-bit
    // groups.
    EXPECT_EQ(m.extensionOption0x000A().groups, (QList<quint16>{0x0017, 0x0018}));
    EXPECT_EQ(m.extensionOption0x0033().type, 0x0033);
    // 66 counts the value only: 2 bytes of group, then x and y of 32 bytes each. The 4 bytes of
    // type and length are not in it.
    EXPECT_EQ(m.extensionOption0x0033().length, 66);
    EXPECT_EQ(m.extensionOption0x0033().group, 0x0017);
    EXPECT_EQ(m.extensionOption0x0033().x, QByteArray(32, '\x11'));
    EXPECT_EQ(m.extensionOption0x0033().y, QByteArray(32, '\x22'));
    EXPECT_EQ(m.extensionOption0x0401().exToken, hex("aabbcc"));
    EXPECT_EQ(m.extensionOption0x0402().deviceId, 0x0102030405060708u);
    EXPECT_EQ(m.extensionOption0x0403().startFlag, 9u);
}

// Two verdicts run side by side. isValid() covers the frame and the length words, while
// extensionsValid covers the extension list, so a bad list still gives a valid message. Code that
// uses the extensions has to look at both.
TEST(VELKLinkKeyExchangeAnswer, TcpTable)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        bool valid;
        QString error;        // errString()
        bool extensionsValid; // keyExchangeExtensionOptionFlag()
        QString extensionsError;
        // Shows how far parsing got. It is true in the rows with a wrong S, because the extensions
        // are read before the signature length is checked, and false when L fails first. A bad
        // extension also leaves it false, even behind a sound key share.
        bool hasKeyShare;
    };
    const QString unknown = QStringLiteral("Unknow error");
    const QString countError = QStringLiteral("密钥交换扩展字节数指定错误");
    const Case cases[] = {
        {"7-byte body", hex("01020304130100"), false,
         QStringLiteral("消息体长度不匹配，实际长度为7字节，期望长度为8字节"), true, unknown, false},
        {"L one past the body", answer(keyShare, hex("30"), 3), false, countError, true, unknown, false},
        {"S one past the body", answer(keyShare, hex("3006020101020101"), 0, 1), false, countError, true,
         unknown, true},
        {"S one short of the body", answer(keyShare, hex("3006020101020101"), 0, -1), false, countError, true,
         unknown, true},
        {"unknown type 0x0099", answer(hex("0099 0002 0000") + keyShare), true,
         QStringLiteral("unknow error"), false, QStringLiteral("Unknow extension option type(0x0099)"),
         false},
        {"last extension overruns", answer(keyShare + hex("0402 0008 010203")), true,
         QStringLiteral("unknow error"), false,
         QStringLiteral("Lack of data, expected 12 bytes, but there is 7 bytes only"), false},
        {"empty value last", answer(keyShare + hex("0401 0000")), true, QStringLiteral("unknow error"), false,
         QStringLiteral("Lack of data"), false},
        {"empty value earlier", answer(hex("0401 0000") + keyShare), true, QStringLiteral("unknow error"),
         true, unknown, true},
        {"key share below 66 bytes", answer(hex("0033 0004 0017 1111")), true, QStringLiteral("unknow error"),
         true, unknown, false},
        {"no extensions", answer(QByteArray()), true, QStringLiteral("unknow error"), true, unknown, false},
    };
    // Some numbers behind the rows: the fixed start is 4 + 2 + 2 = 8 bytes, so 7 fail. With L
    // skewed by 3, 8 + 73 reaches the end of the 81-byte body and leaves no room for S. The
    // overrunning extension needs 4 + 8 = 12 bytes but has 7.
    for (const Case &c : cases) {
        VELKLinkTcpMessage0x8010 m(frame(0x8010, c.body));
        EXPECT_EQ(m.isValid(), c.valid) << c.name;
        EXPECT_EQ(m.errString(), c.error) << c.name;
        const auto flags = m.keyExchangeExtensionOptionFlag();
        EXPECT_EQ(flags.extensionsValid, c.extensionsValid) << c.name;
        EXPECT_EQ(flags.extensionsError, c.extensionsError) << c.name;
        EXPECT_EQ(flags.hasKeyShare, c.hasKeyShare) << c.name;
    }
    // A frame that fails the frame checks keeps the frame's text.
    VELKLinkTcpMessage0x8010 bad(frame(0x8010, answer(keyShare), 0xCA13));
    EXPECT_FALSE(bad.isValid());
    // The text quotes both marks, though only the leading one was changed; 0x0d0a is the ending
    // that frame() writes by default.
    EXPECT_EQ(bad.errString(), QStringLiteral("Protocol identifiers do not match,(pif:0xca13)(pef:0x0d0a)"));
}

// The same kinds of length error as over TCP, but with texts of their own, so the two tables can't
// share expected strings. An unknown extension type again leaves the message valid.
TEST(VELKLinkKeyExchangeAnswer, UdpTable)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        bool valid;
        QString error;
    };
    const Case cases[] = {
        {"sound", answer(keyShare), true, QStringLiteral("unknow error")},
        {"7-byte body", hex("01020304130100"), false, QStringLiteral("消息体数据不完整")},
        {"L one past the body", answer(keyShare, hex("30"), 3), false,
         QStringLiteral("消息扩展项长度指定有误")},
        {"S wrong", answer(keyShare, hex("3006020101020101"), 0, 1), false,
         QStringLiteral("签名指定长度有误")},
        {"unknown type is not looked at", answer(hex("0099 0002 0000")), true,
         QStringLiteral("unknow error")},
    };
    for (const Case &c : cases) {
        // The leading mark is given explicitly because frame() would otherwise write its default.
        VELKLinkUdpMessage0x8010 m(frame(0x8010, c.body, 0xCA12));
        EXPECT_EQ(m.isValid(), c.valid) << c.name;
        EXPECT_EQ(m.errString(), c.error) << c.name;
    }
}

TEST(VELKLinkKeyExchangeRefusal, BothLinks)
{
    struct Case
    {
        const char *name;
        QByteArray frame;
        bool valid;
        int expected; // %2 of the text when invalid
    };
    const Case cases[] = {
        {"10 bytes, d = 2", frame(0x8011, hex("01020304 02 28 0002 aabb")), true, 0},
        {"10 bytes, d = 3", frame(0x8011, hex("01020304 02 28 0003 aabb")), false, 11},
        {"7 bytes", frame(0x8011, hex("01020304 02 28 00")), false, 8},
        {"8 bytes, d = 0", frame(0x8011, hex("01020304 02 6d 0000")), true, 0},
    };
    for (const Case &c : cases) {
        // 16 is what the frame adds around the body, so this yields the %1 of both texts: 10 and 7
        // in the failing rows.
        const int bodySize = c.frame.size() - 16;
        // Both classes get the same bytes and must agree on validity. The body is 8 bytes plus d
        // of data: d = 3 over 2 data bytes expects 11 and has 10, and a 7-byte body is measured
        // against the bare 8.
        VELKLinkTcpMessage0x8011 tcp(c.frame);
        EXPECT_EQ(tcp.isValid(), c.valid) << c.name;
        VELKLinkUdpMessage0x8011 udp(c.frame);
        EXPECT_EQ(udp.isValid(), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(tcp.errString(), QStringLiteral("unknow error"));
            // A valid row has no expected size, its 0 being a filler, so the length texts below
            // must be skipped.
            continue;
        }
        EXPECT_EQ(
            tcp.errString(),
            QStringLiteral(
                "The actual length(%1 bytes) of message body does not equal to expected length(%2 bytes)")
                .arg(bodySize)
                .arg(c.expected))
            << c.name;
        EXPECT_EQ(udp.errString(), QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节")
                                       .arg(bodySize)
                                       .arg(c.expected))
            << c.name;
    }
    VELKLinkTcpMessage0x8011 refusal(frame(0x8011, hex("01020304 02 28 0002 aabb")));
    const auto out = refusal.outputParameters();
    EXPECT_EQ(out.randomNumber, 0x01020304u);
    EXPECT_EQ(out.level, 2);
    // 40 is the 0x28 byte in decimal; level and description are one byte each, right after the
    // random number.
    EXPECT_EQ(out.description, 40);
    EXPECT_EQ(out.dataLength, 2);
    EXPECT_EQ(out.data, hex("aabb"));

    // A frame that fails the frame checks is not a refusal on either link.
    const QByteArray wrongEnd = frame(0x8011, hex("01020304 02 28 0000"), 0xCA12, 0x0A0D);
    // The body alone would pass, being 8 bytes with d = 0, and only the swapped end mark 0x0A0D
    // makes the frame fail. The frame's own text must survive, not a length text.
    VELKLinkUdpMessage0x8011 udp(wrongEnd);
    EXPECT_FALSE(udp.isValid());
    EXPECT_EQ(udp.errString(), QStringLiteral("Protocol identifiers do not match,(pif:0xca12)(pef:0x0a0d)"));
    EXPECT_FALSE(VELKLinkTcpMessage0x8011(wrongEnd).isValid());
}

} // namespace
