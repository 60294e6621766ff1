// Team messages: request bodies byte for byte, every reply's checks and texts.
#include "cloud_frames.h"
#include "VELKLinkTeamMessages.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// Reads the id from the serialised frame at offset 4. Comparing bodies cannot show under which id
// a request goes out.
quint16 idOf(VELKLinkMessageBase &m)
{
    return VELKLinkBytes::readU16(m.toBigEndianArray(), 4);
}

// Eight bytes for the value 1, matching the timestamp = 1 that the request tests set. Replies
// start with the same bytes.
const QByteArray ts = hex("0000000000000001");
// The CIDs here are exactly 20 bytes, the width of the slot. The layouts carry no length for them,
// so a shorter literal would shift the fields behind it in the hand-built replies.
const QByteArray teamCid("T-TEAM-0000000000001");
const QByteArray memberCid("U-MEMBER-00000000001");
const QByteArray trmlCid("D-TRML-0000000000001");

// Takes an int so that values above 127 can be written directly: 129 becomes the byte 0x81.
QByteArray u8(int v)
{
    return QByteArray(1, char(v));
}
// Uses the same appendU16 helper as the library, so these expectations check position and value;
// byte order is pinned by the hex literals elsewhere.
QByteArray u16(int v)
{
    QByteArray b;
    VELKLinkBytes::appendU16(b, quint16(v));
    return b;
}

} // namespace

// ---- requests ---------------------------------------------------------------------

TEST(TeamRequests, CreateNameCutAtCharacterBoundaryAndPadded)
{
    struct Case
    {
        QString name;
        // Length byte and name together. The length counts UTF-8 bytes, including the zeros added
        // to reach the minimum of 2.
        QByteArray wire; // length byte and name
    };
    const QString thirty = QString(30, QLatin1Char('a'));
    // 8 x 3-byte characters = 24 bytes fit whole; a 9th does not.
    const QString cjk9 = QString(9, QChar(0x961F));
    // 23 ASCII + one 3-byte character: the character would straddle byte 24.
    const QString straddle = QString(23, QLatin1Char('b')) + QChar(0x961F);
    // Covers both ends: 30 letters are cut to 24, "x" gets one zero and length 2, and an empty
    // name becomes two zeros with length 2.
    const Case cases[] = {
        {thirty, u8(24) + QByteArray(24, 'a')},   {QStringLiteral("x"), u8(2) + QByteArray("x") + u8(0)},
        {QString(), u8(2) + QByteArray(2, '\0')}, {cjk9, u8(24) + QString(8, QChar(0x961F)).toUtf8()},
        {straddle, u8(23) + QByteArray(23, 'b')},
    };
    for (const Case &c : cases) {
        VELKLinkTcpMessage0x00D0 m;
        m.timestamp = 1;
        m.teamName = c.name;
        EXPECT_EQ(bodyOf(m), ts + c.wire) << qPrintable(c.name);
    }
}

// Renaming keeps the limit of 24 bytes but does not fill up short names: "y" goes out with length
// 1.
TEST(TeamRequests, RenameHasNoLowerBound)
{
    VELKLinkTcpMessage0x00D1 m;
    m.timestamp = 1;
    m.teamCID = teamCid;
    m.teamName = QStringLiteral("y");
    EXPECT_EQ(bodyOf(m), ts + teamCid + u8(1) + QByteArray("y"));
    // After the 10 bytes of accented letters, four 3-byte characters reach 22. A fifth would need
    // 25, so the name ends at 22.
    m.teamName = QString(5, QChar(0x00E9)) + QString(10, QChar(0x4E2D)); // 10 + 30 bytes
    EXPECT_EQ(bodyOf(m),
              ts + teamCid + u8(22) + (QString(5, QChar(0x00E9)) + QString(4, QChar(0x4E2D))).toUtf8());
}

// The prefix is the longest run of whole characters that fits in the byte limit.
TEST(TeamRequests, Utf8PrefixNeverSplitsACharacter)
{
    // One character for each UTF-8 width from 1 to 4 bytes. The 4-byte one is a surrogate pair in
    // a QString, so cutting by single QChars could split it.
    const QString text =
        QStringLiteral("a") + QChar(0x00E9) + QString::fromUcs4(U"\U0001F600") + QChar(0x4E2D);
    // a(1) é(2) 😀(4) 中(3)
    const int whole[] = {0, 1, 1, 3, 3, 3, 3, 7, 7, 7, 10, 10};
    // Characters end at bytes 1, 3, 7 and 10. A limit of 6 therefore gives 3 bytes, because the
    // next character needs 7, and a limit of 11 gives the full 10.
    for (int max = 0; max < 12; ++max) {
        const QByteArray cut = VELKLinkTeamText::utf8Prefix(text, max);
        EXPECT_EQ(cut.size(), whole[max]) << max;
        // A split character would decode to a replacement character and come back as different
        // bytes, so this round trip catches a bad cut even when the size is right.
        EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), cut) << max;
    }
}

// The type byte is not set by the test; it follows from the account, 1 for the phone number and 2
// for the email address. Both slots are sent in either case, 11 bytes for the phone and 48 for the
// email, and the unused one has length 0 and zeros.
TEST(TeamRequests, InviteByPhoneOrEmail)
{
    VELKLinkTcpMessage0x00D2 m;
    m.timestamp = 1;
    m.teamCID = teamCid;
    m.account = QStringLiteral("13900000002");
    EXPECT_EQ(bodyOf(m), ts + teamCid + u8(1) + u16(86) + u8(11) + QByteArray("13900000002") + u8(0) +
                             QByteArray(48, '\0'));
    // Reuses the same message, so nothing of the earlier phone number may remain in the second
    // body.
    m.account = QStringLiteral("bob@example.com");
    const QByteArray body = bodyOf(m);
    // 8 + 20 + 1 + 2 + 1 + 11 + 1 + 48 bytes, the same total for a phone number.
    EXPECT_EQ(body.size(), 92);
    EXPECT_EQ(body, ts + teamCid + u8(2) + u16(86) + u8(0) + QByteArray(11, '\0') + u8(15) +
                        QByteArray("bob@example.com") + QByteArray(48 - 15, '\0'));
}

// Requests with fixed field widths. Bodies are compared whole, so an extra, missing or swapped
// field fails the test.
TEST(TeamRequests, FixedLayouts)
{
    VELKLinkTcpMessage0x00D3 d3;
    d3.timestamp = 1;
    d3.messageID = 0x0102030405060708;
    d3.operation = 129;
    EXPECT_EQ(bodyOf(d3), ts + hex("0102030405060708") + u8(129));

    VELKLinkTcpMessage0x00D4 d4;
    d4.timestamp = 1;
    // A small number still takes the full 8 bytes.
    d4.value = 5;
    EXPECT_EQ(bodyOf(d4), ts + hex("0000000000000005"));

    VELKLinkTcpMessage0x00D5 d5;
    d5.timestamp = 1;
    d5.teamCID = teamCid;
    d5.memberCID = memberCid;
    EXPECT_EQ(bodyOf(d5), ts + teamCid + memberCid);

    VELKLinkTcpMessage0x00D6 d6;
    VELKLinkTcpMessage0x00D7 d7;
    VELKLinkTcpMessage0x00DA da;
    VELKLinkTcpMessage0x00DC dc;
    d6.timestamp = d7.timestamp = da.timestamp = dc.timestamp = 1;
    d6.teamCID = d7.teamCID = da.teamCID = dc.teamCID = teamCid;
    // The casts give the list one common pointer type; pointers to four different classes could
    // not form one list.
    for (VELKLinkMessageBase *m :
         {static_cast<VELKLinkMessageBase *>(&d6), static_cast<VELKLinkMessageBase *>(&d7),
          static_cast<VELKLinkMessageBase *>(&da), static_cast<VELKLinkMessageBase *>(&dc)}) {
        EXPECT_EQ(bodyOf(*m), ts + teamCid);
    }

    VELKLinkTcpMessage0x00D8 d8;
    d8.timestamp = 1;
    EXPECT_EQ(bodyOf(d8), ts);

    VELKLinkTcpMessage0x00D9 d9;
    d9.timestamp = 1;
    d9.queryOffset = 20;
    EXPECT_EQ(bodyOf(d9), ts + u16(20));

    VELKLinkTcpMessage0x00DB db;
    db.timestamp = 1;
    db.cid = teamCid;
    EXPECT_EQ(bodyOf(db), ts + teamCid);
    // This class goes out under 0x00DE, not under the number in its name.
    EXPECT_EQ(idOf(db), 0x00DE);

    VELKLinkTcpMessage0x00DD dd;
    dd.timestamp = 1;
    dd.teamCID = teamCid;
    dd.queryOffset = 10;
    EXPECT_EQ(bodyOf(dd), ts + teamCid + u16(10));

    VELKLinkTcpMessage0x01D0 r0;
    r0.timestamp = 1;
    // A CID that is too short is filled with zeros to 20 bytes, and one that is too long is cut to
    // 20. Either way the next field stays at its offset.
    r0.teamCID = QStringLiteral("SHORT");
    r0.trmlCID = QString::fromLatin1(trmlCid + "EXTRA");
    EXPECT_EQ(bodyOf(r0), ts + QByteArray("SHORT") + QByteArray(15, '\0') + trmlCid);

    VELKLinkTcpMessage0x01D1 r1;
    r1.timestamp = 1;
    r1.teamCID = teamCid;
    r1.memberCID = memberCid;
    r1.trmlCID = trmlCid;
    r1.role = 2;
    EXPECT_EQ(bodyOf(r1), ts + teamCid + memberCid + trmlCid + u8(2));
    EXPECT_EQ(idOf(r1), 0x01D1);
}

// A timestamp set by the caller is sent as it is (1000 is 0x3e8). An untouched one is replaced
// with the current time, checked between two clock readings.
TEST(TeamRequests, TimestampGivenOrCurrent)
{
    VELKLinkTcpMessage0x00D8 m;
    m.timestamp = 1000;
    EXPECT_EQ(bodyOf(m), hex("00000000000003e8"));
    VELKLinkTcpMessage0x00D8 fresh;
    const quint64 before = VELKLinkMessageBase::timestamp();
    const quint64 sent = VELKLinkBytes::readU64(bodyOf(fresh), 0);
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, VELKLinkMessageBase::timestamp());
}

// ---- replies: validity and texts --------------------------------------------------

namespace {

// One reply body and the verdict expected for it. The loop adds the frame, so body holds only what
// lies between header and trailer.
struct ReplyCase
{
    const char *name;
    quint16 id;
    QByteArray body;
    bool valid;
    QString text; // for invalid ones
};

// Builds the reply class that belongs to the id and returns its verdict. The error text goes to
// err for valid replies too, where it only helps explain a failed check.
bool parsedValid(quint16 id, const QByteArray &f, QString *err)
{
    // The reply is a temporary that lives until check() returns, so text and verdict must both be
    // taken inside it.
    auto check = [&](const VELKLinkMessageBase &m) {
        *err = m.errString();
        return m.isValid();
    };
    switch (id) {
    case 0x80D0:
        return check(VELKLinkTcpMessage0x80D0(f));
    case 0x80D1:
        return check(VELKLinkTcpMessage0x80D1(f));
    case 0x80D2:
        return check(VELKLinkTcpMessage0x80D2(f));
    case 0x80D3:
        return check(VELKLinkTcpMessage0x80D3(f));
    case 0x80D4:
        return check(VELKLinkTcpMessage0x80D4(f));
    case 0x80D5:
        return check(VELKLinkTcpMessage0x80D5(f));
    case 0x80D6:
        return check(VELKLinkTcpMessage0x80D6(f));
    case 0x80D7:
        return check(VELKLinkTcpMessage0x80D7(f));
    case 0x80D8:
        return check(VELKLinkTcpMessage0x80D8(f));
    case 0x80D9:
        return check(VELKLinkTcpMessage0x80D9(f));
    case 0x80DA:
        return check(VELKLinkTcpMessage0x80DA(f));
    case 0x80DC:
        return check(VELKLinkTcpMessage0x80DC(f));
    case 0x80DD:
        return check(VELKLinkTcpMessage0x80DD(f));
    case 0x80DE:
        return check(VELKLinkTcpMessage0x80DE(f));
    case 0x80DF:
        return check(VELKLinkTcpMessage0x80DF(f));
    case 0x81D0:
        return check(VELKLinkTcpMessage0x81D0(f));
    case 0x81D1:
        return check(VELKLinkTcpMessage0x81D1(f));
    }
    // Without this, a table row with an id not handled above would look like a refused reply. Add
    // a case here for each new id in the table.
    ADD_FAILURE() << "no class for " << id;
    return false;
}

// Body of timestamp, CID, name length, name and result, 30 bytes plus the name: "Hawks" gives 35.
// The length byte always matches the name, so tests spoil the size by adding bytes.
QByteArray nameResult(const QByteArray &name, int result)
{
    return ts + teamCid + u8(name.size()) + name + u8(result);
}

// The two lengths change only their length bytes; the phone slot stays 11 bytes and the email slot
// 48. That lets a test claim 12 or 49 without changing the total, which is 94 plus the nickname,
// or 97 for "Bob".
QByteArray invited(int phoneLength, int emailLength, const QByteArray &nick, int result)
{
    return ts + teamCid + u8(1) + u16(86) + u8(phoneLength) + QByteArray("13900000002") + u8(emailLength) +
           QByteArray(48, 'e') + u8(nick.size()) + nick + u8(result);
}

} // namespace

// For each reply, one or more bodies and the exact text when it is refused. The texts differ
// between replies, even for the same kind of error, so they are compared in full.
TEST(TeamReplies, ChecksAndTexts)
{
    // Shared by the replies that compute the expected size from a length field. In "D9 L" the body
    // has 16 bytes, but 12 fixed bytes plus the announced 5 make 17.
    const QString d9Text = QStringLiteral(
        "The actual length(%1 bytes) of the message body does not equal to expected length(%2 bytes)");
    // Rows go from sizes to contents. Strictness differs: 0x80D0 refuses one extra byte, 0x80D3
    // accepts trailing bytes. 0x80DE needs at least one text byte, so 50 bytes are too few and 51
    // pass. In the 0x80DA rows, items are a type, a length and data; type 6 is refused, as is a
    // name length of 200 with 3 bytes left. 0x81D0 reports 48 bytes as missing data, but 49 as a
    // mismatch with 89, since two 20-byte CIDs should follow the result.
    const ReplyCase cases[] = {
        {"D0 ok", 0x80D0, nameResult("Hawks", 129), true, {}},
        {"D0 29", 0x80D0, QByteArray(29, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为29字节，期望长度为54字节")},
        {"D0 n+31", 0x80D0, nameResult("Hawks", 129) + "x", false, QStringLiteral("消息体长度不匹配")},
        {"D1 ok", 0x80D1, nameResult("Eagles", 129), true, {}},
        {"D1 29", 0x80D1, ts + teamCid + u8(0), false, QStringLiteral("消息体长度不匹配")},
        {"D1 28", 0x80D1, ts + teamCid, false, QStringLiteral("消息体数据有误")},
        {"D2 ok", 0x80D2, invited(11, 0, "Bob", 129), true, {}},
        {"D2 92", 0x80D2, QByteArray(92, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为92字节，期望长度为118字节")},
        {"D2 phone 12", 0x80D2, invited(12, 0, "Bob", 129), false, QStringLiteral("手机号码指定长度有误")},
        {"D2 email 49", 0x80D2, invited(0, 49, "Bob", 129), false, QStringLiteral("邮箱指定长度有误")},
        {"D2 n", 0x80D2, invited(11, 0, "Bob", 129) + "z", false, QStringLiteral("消息体长度不匹配")},
        {"D3 ok", 0x80D3, nameResult("Hawks", 129), true, {}},
        {"D3 trailing", 0x80D3, nameResult("Hawks", 129) + "zz", true, {}},
        {"D3 29", 0x80D3, QByteArray(29, '\0'), false, QStringLiteral("消息体长度不匹配，实际长度为29字节")},
        {"D3 no result", 0x80D3, ts + teamCid + u8(5) + "Hawks", false,
         QStringLiteral("团队名称指定长度有误")},
        {"D4 ok", 0x80D4, QByteArray(37, '\0'), true, {}},
        {"D4 36", 0x80D4, QByteArray(36, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为36字节，期望长度为37字节")},
        {"D5 ok", 0x80D5, ts + teamCid + memberCid + u8(129), true, {}},
        {"D5 50", 0x80D5, QByteArray(50, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为50字节，期望长度为49字节")},
        {"D6 ok", 0x80D6, ts + teamCid + u8(129), true, {}},
        {"D6 28", 0x80D6, QByteArray(28, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为28字节，期望长度为29字节")},
        {"D7 30", 0x80D7, QByteArray(30, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为30字节，期望长度为29字节")},
        {"D8 ok", 0x80D8, ts + u16(3), true, {}},
        {"D8 9", 0x80D8, QByteArray(9, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为9字节，期望长度为10字节")},
        {"D9 empty", 0x80D9, ts + u16(0) + u16(0), true, {}},
        {"D9 11", 0x80D9, QByteArray(11, '\0'), false, QStringLiteral("lack of data(11 bytes)")},
        {"D9 L", 0x80D9, ts + u16(0) + u16(5) + "abcd", false, d9Text.arg(16).arg(17)},
        {"D9 stray", 0x80D9, ts + u16(0) + u16(30) + teamCid + u8(4) + "Hawk" + "12345", false,
         QStringLiteral("team option lack of data")},
        {"D9 short name", 0x80D9, ts + u16(0) + u16(24) + teamCid + u8(9) + "Haw", false,
         QStringLiteral("team option lacks of data")},
        {"DA ok", 0x80DA, ts + teamCid + u8(0) + u16(0), true, {}},
        {"DA 30", 0x80DA, QByteArray(30, '\0'), false, QStringLiteral("lack of data(30 bytes)")},
        {"DA L", 0x80DA, ts + teamCid + u8(0) + u16(2), false, d9Text.arg(31).arg(33)},
        {"DA unknown", 0x80DA,
         ts + teamCid + u8(0) + u16(8) + u8(1) + u8(2) + "Hi" + u8(6) + u8(0) + u8(2) + u8(0), false,
         QStringLiteral("未知的团队信息项")},
        {"DA 1 byte", 0x80DA, ts + teamCid + u8(0) + u16(1) + u8(1), false,
         QStringLiteral("团队列表选项数据有误")},
        {"DA name 200", 0x80DA, ts + teamCid + u8(0) + u16(5) + u8(1) + u8(200) + "abc", false,
         QStringLiteral("团队名称数据有误")},
        {"DA owner", 0x80DA, ts + teamCid + u8(0) + u16(3) + u8(2) + u8(20) + "a", false,
         QStringLiteral("团队所有者CID数据有误")},
        {"DA nick", 0x80DA, ts + teamCid + u8(0) + u16(3) + u8(3) + u8(2) + "a", false,
         QStringLiteral("团队所有者昵称数据有误")},
        {"DA members", 0x80DA, ts + teamCid + u8(0) + u16(3) + u8(4) + u8(2) + u8(0), false,
         QStringLiteral("团队成员个数数据有误")},
        {"DA trml", 0x80DA, ts + teamCid + u8(0) + u16(3) + u8(5) + u8(2) + u8(0), false,
         QStringLiteral("团队终端个数数据有误")},
        {"DC ok", 0x80DC, ts + teamCid + u16(2), true, {}},
        {"DC 31", 0x80DC, QByteArray(31, '\0'), false, QStringLiteral("lack of data(31 bytes)")},
        {"DD ok", 0x80DD, ts + teamCid + u16(0) + u16(0), true, {}},
        {"DD 31", 0x80DD, QByteArray(31, '\0'), false, QStringLiteral("lack of data(31 bytes)")},
        {"DD L", 0x80DD, ts + teamCid + u16(0) + u16(1), false, QStringLiteral("lack of data")},
        {"DD stray", 0x80DD,
         ts + teamCid + u16(0) + u16(34) + memberCid + u8(3) + "Bob" + QByteArray(10, 'x'), false,
         QStringLiteral("member data error")},
        {"DD nick", 0x80DD, ts + teamCid + u16(0) + u16(23) + memberCid + u8(9) + "Bo", false,
         QStringLiteral("data of member is error")},
        {"DE ok", 0x80DE, ts + teamCid + u8(1) + memberCid + u8(1) + "t", true, {}},
        {"DE 50", 0x80DE, ts + teamCid + u8(1) + memberCid + u8(0), false, QStringLiteral("lack of data")},
        {"DE n", 0x80DE, ts + teamCid + u8(1) + memberCid + u8(2) + "t", false, d9Text.arg(51).arg(52)},
        {"DF ok", 0x80DF, ts + teamCid + u16(1), true, {}},
        {"DF 29", 0x80DF, QByteArray(29, '\0'), false,
         QStringLiteral("消息体长度不匹配，实际长度为29字节，期望长度为30字节")},
        {"1D0 ok", 0x81D0, ts + teamCid + trmlCid + u8(129) + memberCid + memberCid, true, {}},
        {"1D0 48", 0x81D0, QByteArray(48, '\0'), false, QStringLiteral("消息体长度48字节，数据缺失")},
        {"1D0 49", 0x81D0, ts + teamCid + trmlCid + u8(129), false, d9Text.arg(49).arg(89)},
        {"1D1 ok", 0x81D1, ts + teamCid + memberCid + trmlCid + u8(2) + u8(129), true, {}},
        {"1D1 69", 0x81D1, QByteArray(69, '\0'), false,
         QStringLiteral("消息体数据有误，实际长度长度为69字节，期待长度70为字节")},
    };
    for (const ReplyCase &c : cases) {
        QString err;
        const bool valid = parsedValid(c.id, frame(c.id, c.body), &err);
        EXPECT_EQ(valid, c.valid) << c.name << ": " << qPrintable(err);
        // The text is compared only for refused replies; the table leaves it empty for valid ones.
        if (!c.valid) {
            EXPECT_EQ(err, c.text) << c.name;
        }
    }
}

// When the frame itself is bad, the reply must keep the error of the base class and leave its
// fields empty instead of reading the body.
TEST(TeamReplies, FrameErrorKeepsBaseText)
{
    QByteArray f = frame(0x80D6, ts + teamCid + u8(129));
    f[0] = 'X';
    VELKLinkTcpMessage0x80D6 m(f);
    // Parsing the same bytes with the base class supplies the expected text, so the test does not
    // depend on its wording.
    VELKLinkMessageBase base(f);
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(m.errString(), base.errString());
    EXPECT_TRUE(m.outputParameters().teamCID.isEmpty());
}

// ---- replies: fields ---------------------------------------------------------------

TEST(TeamReplies, NameResultFields)
{
    // 8 characters but 12 bytes in UTF-8, so a length counted in characters would cut the name.
    const QByteArray name = QStringLiteral("队伍 Hawks").toUtf8();
    VELKLinkTcpMessage0x80D0 ok(frame(0x80D0, nameResult(name, 129)));
    ASSERT_TRUE(ok.isValid());
    EXPECT_EQ(ok.outputParameters().teamName, QStringLiteral("队伍 Hawks"));
    EXPECT_EQ(ok.outputParameters().teamCID, teamCid);
    EXPECT_EQ(ok.outputParameters().result, 129);

    // Wrong total: timestamp, CID and length stay, name and result do not.
    VELKLinkTcpMessage0x80D1 bad(frame(0x80D1, nameResult(name, 129) + "x"));
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.outputParameters().timestamp, 1u);
    EXPECT_EQ(bad.outputParameters().teamCID, teamCid);
    // 12, as read from the length byte, although the name itself was not taken over.
    EXPECT_EQ(bad.outputParameters().teamNameLength, name.size());
    EXPECT_TRUE(bad.outputParameters().teamName.isEmpty());
    EXPECT_EQ(bad.outputParameters().result, 0);

    // Trailing bytes are allowed here, so the result has to be read right after the name: the last
    // byte of the body is a "z", not 130.
    VELKLinkTcpMessage0x80D3 joined(frame(0x80D3, nameResult(name, 130) + "zz"));
    EXPECT_EQ(joined.outputParameters().teamName, name);
    EXPECT_EQ(joined.outputParameters().result, 130);
}

TEST(TeamReplies, InvitedFields)
{
    // The address takes 15 bytes of its 48-byte slot and 33 zeros follow. With the nickname "Bob"
    // the body is 97 bytes long.
    QByteArray body = ts + teamCid + u8(2) + u16(86) + u8(0) + QByteArray(11, '\0') + u8(15) +
                      QByteArray("bob@example.com") + QByteArray(33, '\0') + u8(3) + "Bob" + u8(129);
    VELKLinkTcpMessage0x80D2 m(frame(0x80D2, body));
    ASSERT_TRUE(m.isValid()) << qPrintable(m.errString());
    const auto out = m.outputParameters();
    EXPECT_EQ(out.accountType, 2);
    EXPECT_EQ(out.areaNumber, 86);
    // The length byte cuts off the zeros behind the address, and length 0 makes the phone number
    // empty although its slot holds 11 bytes.
    EXPECT_EQ(out.emailAddress, QByteArray("bob@example.com"));
    EXPECT_TRUE(out.phoneNumber.isEmpty());
    EXPECT_EQ(out.nickname, QStringLiteral("Bob"));
    EXPECT_EQ(out.result, 129);
}

// Records follow each other without a count: CID (20), name length (1) and name. The announced
// data length tells where the list ends.
TEST(TeamReplies, TeamListKeepsRecordsBeforeAnError)
{
    const QByteArray second("T-TEAM-0000000000002");
    // 51 is 25 bytes for "Hawk" plus 26 for "Eagle".
    VELKLinkTcpMessage0x80D9 two(
        frame(0x80D9, ts + u16(0) + u16(51) + teamCid + u8(4) + "Hawk" + second + u8(5) + "Eagle"));
    ASSERT_TRUE(two.isValid()) << qPrintable(two.errString());
    const auto list = two.teamBaseInfoList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].teamCID, teamCid);
    EXPECT_EQ(list[0].teamName, QStringLiteral("Hawk"));
    EXPECT_EQ(list[1].teamNameLength, 5);
    EXPECT_EQ(list[1].teamName, QStringLiteral("Eagle"));

    // 25 bytes make the first record, and the 5 left over are fewer than the 21 needed to start
    // another. The reply becomes invalid but keeps the record already read, so callers must check
    // isValid() before taking the list as complete.
    VELKLinkTcpMessage0x80D9 stray(frame(0x80D9, ts + u16(0) + u16(30) + teamCid + u8(4) + "Hawk" + "12345"));
    EXPECT_FALSE(stray.isValid());
    ASSERT_EQ(stray.teamBaseInfoList().size(), 1);
    EXPECT_EQ(stray.teamBaseInfoList()[0].teamName, QStringLiteral("Hawk"));
}

// The items of a team are read by type, in whatever order they arrive.
TEST(TeamReplies, TeamInformationItems)
{
    // Starts with type 5 and ends with a second type 1, so neither order nor uniqueness can be
    // assumed. The member count carries the length 9 but is followed by just its two bytes;
    // skipping 9 would lose the last item.
    const QByteArray items = u8(5) + u8(2) + u16(3) + u8(1) + u8(4) + "Hawk" + u8(2) + u8(20) +
                             "U-DEMO-ALICE-0000001" + u8(3) + u8(5) + "Alice" + u8(4) + u8(9) + u16(2) +
                             u8(1) + u8(5) + "Hawks";
    VELKLinkTcpMessage0x80DA m(frame(0x80DA, ts + teamCid + u8(7) + u16(items.size()) + items));
    ASSERT_TRUE(m.isValid()) << qPrintable(m.errString());
    const auto info = m.teamInfoOptions();
    EXPECT_EQ(info.teamName, QStringLiteral("Hawks")); // repeated item overwrites
    EXPECT_EQ(info.ownerCID, QStringLiteral("U-DEMO-ALICE-0000001"));
    EXPECT_EQ(info.ownerNickname, QStringLiteral("Alice"));
    EXPECT_EQ(info.numberOfMember, 2); // length byte 9 not consulted
    EXPECT_EQ(info.numberOfTrml, 3);
    EXPECT_EQ(m.outputParameters().flag, 7);
    // The undecoded item bytes stay available next to the parsed values.
    EXPECT_EQ(m.outputParameters().options, items);

    // The unknown type 6 stands between a name and an owner. Reading stops there: the name before
    // it is kept and the owner after it is not reached, even though its own bytes are well formed.
    const QByteArray unknown = u8(1) + u8(2) + "Hi" + u8(6) + u8(0) + u8(2) + u8(20) + "U-DEMO-ALICE-0000001";
    VELKLinkTcpMessage0x80DA bad(frame(0x80DA, ts + teamCid + u8(0) + u16(unknown.size()) + unknown));
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.teamInfoOptions().teamName, QStringLiteral("Hi"));
    EXPECT_TRUE(bad.teamInfoOptions().ownerCID.isEmpty());
}

TEST(TeamReplies, MembersAndRoles)
{
    const QByteArray other("U-MEMBER-00000000002");
    // Two records of 24 and 21 bytes. A nickname of length 0 is valid and gives an empty name.
    const QByteArray data = memberCid + u8(3) + "Bob" + other + u8(0);
    VELKLinkTcpMessage0x80DD m(frame(0x80DD, ts + teamCid + u16(10) + u16(data.size()) + data));
    ASSERT_TRUE(m.isValid()) << qPrintable(m.errString());
    auto out = m.outputParameters();
    EXPECT_EQ(out.offset, 10);
    ASSERT_EQ(out.members.size(), 2);
    EXPECT_EQ(out.members[0].nickname, QStringLiteral("Bob"));
    EXPECT_EQ(out.members[1].memberCID, other);
    EXPECT_TRUE(out.members[1].nickname.isEmpty());

    // Ten bytes cannot hold another CID and length byte, so the reply is refused, yet the first
    // member remains in the list.
    const QByteArray strayData = memberCid + u8(3) + "Bob" + QByteArray(10, 'x');
    VELKLinkTcpMessage0x80DD stray(frame(0x80DD, ts + teamCid + u16(0) + u16(strayData.size()) + strayData));
    EXPECT_EQ(stray.errString(), QStringLiteral("member data error"));
    EXPECT_EQ(stray.outputParameters().members.size(), 1);

    // These 49 bytes end with the result, without the two CIDs that should follow. The reply is
    // invalid, but the fields up to the result can still be read.
    VELKLinkTcpMessage0x81D0 short49(frame(0x81D0, ts + teamCid + trmlCid + u8(129)));
    EXPECT_FALSE(short49.isValid());
    EXPECT_EQ(short49.outputParameters().teamCID, teamCid);
    EXPECT_EQ(short49.outputParameters().trmlCID, trmlCid);
    EXPECT_EQ(short49.outputParameters().result, 129);
    EXPECT_TRUE(short49.outputParameters().managerCID.isEmpty());

    // With both CIDs the body has 89 bytes. Different values show that manager and pilot are not
    // swapped.
    VELKLinkTcpMessage0x81D0 full(frame(0x81D0, ts + teamCid + trmlCid + u8(129) + memberCid + other));
    EXPECT_EQ(full.outputParameters().managerCID, memberCid);
    EXPECT_EQ(full.outputParameters().trmlPilotCID, other);

    // 8 + 3 * 20 + 1 + 1 = 70 bytes. The role comes before the result, and 3 and 129 would reveal
    // a swap.
    VELKLinkTcpMessage0x81D1 role(frame(0x81D1, ts + teamCid + memberCid + trmlCid + u8(3) + u8(129)));
    ASSERT_TRUE(role.isValid());
    EXPECT_EQ(role.outputParameters().teamCID, QString::fromLatin1(teamCid));
    EXPECT_EQ(role.outputParameters().memberCID, QString::fromLatin1(memberCid));
    EXPECT_EQ(role.outputParameters().trmlCID, QString::fromLatin1(trmlCid));
    EXPECT_EQ(role.outputParameters().role, 3);
    EXPECT_EQ(role.outputParameters().result, 129);

    VELKLinkTcpMessage0x80DC count(frame(0x80DC, ts + teamCid + u16(12)));
    EXPECT_EQ(count.outputParameters().numberOfMember, 12);
    // The text has its own length byte, so two characters make a body of 52 bytes.
    VELKLinkTcpMessage0x80DE de(frame(0x80DE, ts + teamCid + u8(4) + memberCid + u8(2) + "ok"));
    EXPECT_EQ(de.outputParameters().text, QStringLiteral("ok"));
    EXPECT_EQ(de.outputParameters().kind, 4);
}
