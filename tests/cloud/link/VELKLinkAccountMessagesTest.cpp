// Account and terminal messages: request bodies byte for byte, and every
// reply's parse rule with its exact error text.
#include "cloud_frames.h"
#include "VELKLinkAccountMessages.h"
#include "VELKCloud.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QTranslator>
#include <gtest/gtest.h>

#include <functional>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

// Ts is the 8-byte timestamp that opens the reply bodies below; Cid and Team are 20 bytes each. Ts
// + Cid therefore fills offsets 0 to 27, and the field after them starts at offset 28. The lengths
// in the expected error texts are built on these sizes.
const QByteArray Ts = hex("0000017f00000001");
const QByteArray Cid = QByteArray("T-DEMO-ALICE-0000001");
const QByteArray Team = QByteArray("G-TEAM-000000000001X");

// ---- requests ------------------------------------------------------------------------

TEST(AccountRequests, PasswordsAreSentAsGivenWithTheirLengths)
{
    VELKLinkTcpMessage0x00A0 m;
    m.timestamp = 1;
    m.oldPassword = QStringLiteral(" old ");
    m.newPassword = QStringLiteral("abcdefghijklmnopqrst"); // 20, cut to 16
    // Each password is a length byte followed by a fixed 16-byte field. " old " keeps its spaces:
    // length 5, then 11 zero bytes of padding. For the long one the length byte holds the 20
    // characters given (0x14), while the field carries the first 16.
    EXPECT_EQ(bodyOf(m), hex("0000000000000001 05") + QByteArray(" old ") + QByteArray(11, '\0') + hex("14") +
                             QByteArray("abcdefghijklmnop"));
    EXPECT_EQ(m.messageId, 0x00A0);
}

TEST(AccountRequests, NicknameItemAndTheEmptyNickname)
{
    VELKLinkTcpMessage0x00A1 m;
    m.timestamp = 1;
    m.nickname = QStringLiteral("飞手");
    // The 16-bit word counts the whole item: type byte, length byte and text. Two characters of 3
    // UTF-8 bytes each give 6, so the word is 8.
    EXPECT_EQ(bodyOf(m), hex("0000000000000001 0008 01 06") + QStringLiteral("飞手").toUtf8());
    // An empty nickname is sent as the literal word "empty": 5 letters, so the item takes 7 bytes.
    m.nickname.clear();
    EXPECT_EQ(bodyOf(m), hex("0000000000000001 0007 01 05") + QByteArray("empty"));
}

TEST(AccountRequests, AccountBindingFields)
{
    VELKLinkTcpMessage0x00A6 mail;
    mail.timestamp = 1;
    mail.newInfo = QStringLiteral("pilot@example.com");
    mail.captcha = 246810;
    // The address is 17 bytes (0x11) and is padded with zeros to its 48-byte field. The unused
    // phone field keeps its 11 bytes too, but is filled with spaces and has length 0.
    QByteArray email = QByteArray("pilot@example.com");
    email.append(QByteArray(48 - email.size(), '\0'));
    EXPECT_EQ(bodyOf(mail),
              hex("0000000000000001 02 0056 00") + QByteArray(11, ' ') + hex("11") + email + hex("0003c41a"));

    VELKLinkTcpMessage0x00A7 phone;
    phone.timestamp = 1;
    phone.newInfo = QStringLiteral("13800000001");
    phone.captcha = 1;
    // The mirror image of the mail body: the 11 digits fill their field, and the unused address
    // has length 0 and 48 spaces. Both bodies are 76 bytes, with the captcha in the last four,
    // high byte first.
    EXPECT_EQ(bodyOf(phone), hex("0000000000000001 01 0056 0b") + QByteArray("13800000001") + hex("00") +
                                 QByteArray(48, ' ') + hex("00000001"));
    EXPECT_EQ(phone.messageId, 0x00A7);
}

TEST(AccountRequests, BindingBodies)
{
    VELKLinkTcpMessage0x00A2 bind;
    bind.timestamp = 1;
    bind.trmlCID = Cid;
    bind.bindingType = 1;
    // 8 bytes of timestamp, 20 of CID and 1 of binding type. The team CID is appended for type 2
    // only, which makes 49.
    EXPECT_EQ(bodyOf(bind).size(), 29);
    EXPECT_EQ(bodyOf(bind), hex("0000000000000001") + Cid + hex("01"));
    bind.bindingType = 2;
    bind.teamCID = Team;
    EXPECT_EQ(bodyOf(bind), hex("0000000000000001") + Cid + hex("02") + Team);

    VELKLinkTcpMessage0x00A4 unbind;
    unbind.timestamp = 1;
    // A CID shorter than 20 bytes is padded with zeros, so the type byte stays at offset 28. The
    // team CID is set here on purpose: with binding type 1 it must not reach the body.
    unbind.trmlCID = QByteArray("SHORT");
    unbind.bindingType = 1;
    unbind.teamCID = Team;
    EXPECT_EQ(bodyOf(unbind),
              hex("0000000000000001") + QByteArray("SHORT") + QByteArray(15, '\0') + hex("01"));
    unbind.trmlCID = Cid;
    unbind.bindingType = 2;
    EXPECT_EQ(bodyOf(unbind).size(), 49);
    EXPECT_EQ(bodyOf(unbind).mid(29), Team);
}

TEST(AccountRequests, RemarkAndQueries)
{
    VELKLinkTcpMessage0x00A5 remark;
    remark.timestamp = 1;
    // A CID longer than 20 bytes is cut, so "EXTRA" must not push the remark item out of place.
    remark.trmlCID = QString::fromLatin1(Cid + "EXTRA");
    remark.remark = QStringLiteral("测绘");
    // The remark uses the same item form as the nickname, with type 4: the word 8 covers two head
    // bytes and 6 bytes of text.
    EXPECT_EQ(bodyOf(remark),
              hex("0000000000000001") + Cid + hex("0008 04 06") + QStringLiteral("测绘").toUtf8());

    // Cut to 24 bytes at a character boundary: nine 3-byte characters are 27
    // bytes, eight fit; a byte length of 300 would not fit its length byte.
    remark.remark = QString(9, QChar(0x6D4B));
    // mid(28) skips timestamp and CID. Eight characters make 24 bytes (0x18), and with the two
    // head bytes the word becomes 26 (0x1a).
    EXPECT_EQ(bodyOf(remark).mid(28), hex("001a 04 18") + QString(8, QChar(0x6D4B)).toUtf8());
    // 2 + 8 * 3 = 26 bytes is over the limit, and byte 24 falls inside the last character. That
    // character is dropped whole, leaving 2 + 7 * 3 = 23 (0x17) and a word of 25 (0x19).
    remark.remark = QStringLiteral("ab") + QString(8, QChar(0x6D4B));
    EXPECT_EQ(bodyOf(remark).mid(28), hex("0019 04 17") + (QStringLiteral("ab") + QString(7, QChar(0x6D4B))).toUtf8());
    remark.remark = QString(300, QLatin1Char('x'));
    EXPECT_EQ(bodyOf(remark).mid(28), hex("001a 04 18") + QByteArray(24, 'x'));

    VELKLinkTcpMessage0x00B1 count;
    count.timestamp = 1;
    count.bindingType = 2;
    count.teamCID = Team;
    EXPECT_EQ(bodyOf(count), hex("0000000000000001 02") + Team);

    VELKLinkTcpMessage0x00B8 page;
    page.timestamp = 1;
    // Binding type 1 sends no team CID, so the 16-bit query offset follows the type byte directly:
    // 20 is 0x0014.
    page.bindingType = 1;
    page.queryOffset = 20;
    EXPECT_EQ(bodyOf(page), hex("0000000000000001 01 0014"));

    VELKLinkTcpMessage0x00BB camera;
    camera.timestamp = 1;
    camera.trmlCID = Cid;
    camera.cameraChannel = 3;
    EXPECT_EQ(bodyOf(camera), hex("0000000000000001") + Cid + hex("03"));

    VELKLinkTcpMessage0x00B2 list;
    list.timestamp = 1;
    // Four different bytes, so that a wrong byte order in the 32-bit field would show.
    list.value = 0x01020304;
    list.flag = 9;
    EXPECT_EQ(bodyOf(list), hex("0000000000000001 01020304 09"));

    VELKLinkTcpMessage0x00BC imei;
    imei.timestamp = 1;
    imei.trmlCID = QString::fromLatin1(Cid);
    EXPECT_EQ(bodyOf(imei), hex("0000000000000001") + Cid);
    EXPECT_EQ(imei.messageId, 0x00BC);

    // The timestamp is left unset here, unlike in the other requests, which fix it at 1 so that
    // their bytes can be compared exactly.
    VELKLinkTcpMessage0x00B0 info;
    const QByteArray now = bodyOf(info);
    EXPECT_EQ(now.size(), 8);
    EXPECT_NE(VELKLinkBytes::readU64(now, 0), 0u) << "a timestamp of 0 sends the current time";
}

// ---- replies -------------------------------------------------------------------------

struct ReplyCase
{
    // Reported through SCOPED_TRACE, so a failure names its row.
    const char *name;
    // Used twice: frame() puts it into the frame, and parseAny() chooses the message class by it.
    quint16 id;
    // The message body alone; frame() wraps it into a full frame before parsing.
    QByteArray body;
    bool valid;
    QString error; // empty: not checked
    // Receives the whole frame and parses it again to look at the fields. A row written with {}
    // leaves it empty, and the loop then skips it. It may also be set for an invalid reply, to
    // check what was kept.
    std::function<void(const QByteArray &frame)> check;
};

// Reduces any reply class to validity and error text, so that parseAny() can return one type for
// all of them.
template<typename T> std::pair<bool, QString> parsed(const QByteArray &f)
{
    T m(f);
    return {m.isValid(), m.errString()};
}

// Maps the id known at run time to the class fixed at compile time. A reply added to replyCases()
// with a new id needs its own case here.
std::pair<bool, QString> parseAny(quint16 id, const QByteArray &f)
{
    switch (id) {
    case 0x80A2:
        return parsed<VELKLinkTcpMessage0x80A2>(f);
    case 0x80A4:
        return parsed<VELKLinkTcpMessage0x80A4>(f);
    case 0x80A5:
        return parsed<VELKLinkTcpMessage0x80A5>(f);
    case 0x80B0:
        return parsed<VELKLinkTcpMessage0x80B0>(f);
    case 0x80B1:
        return parsed<VELKLinkTcpMessage0x80B1>(f);
    case 0x80B2:
        return parsed<VELKLinkTcpMessage0x80B2>(f);
    case 0x80B3:
        return parsed<VELKLinkTcpMessage0x80B3>(f);
    case 0x80B4:
        return parsed<VELKLinkTcpMessage0x80B4>(f);
    case 0x80B6:
        return parsed<VELKLinkTcpMessage0x80B6>(f);
    case 0x80B7:
        return parsed<VELKLinkTcpMessage0x80B7>(f);
    case 0x80B8:
        return parsed<VELKLinkTcpMessage0x80B8>(f);
    case 0x80B9:
        return parsed<VELKLinkTcpMessage0x80B9>(f);
    case 0x80BB:
        return parsed<VELKLinkTcpMessage0x80BB>(f);
    case 0x80BC:
        return parsed<VELKLinkTcpMessage0x80BC>(f);
    }
    // An id without a case looks like an invalid reply with no text. A row that expects a valid
    // reply, or a certain text, then fails instead of passing unnoticed.
    return {false, QString()};
}

// Builds one item as type, length byte and value; the length counts the value alone. item(2, "K")
// gives 02 01 4b. The value must stay within 255 bytes to fit its length byte.
QByteArray item(quint8 type, const QByteArray &value)
{
    return QByteArray(1, char(type)) + QByteArray(1, char(value.size())) + value;
}

// Puts a 16-bit byte count in front, which does not count itself: four bytes of items get 0004.
// Calls can be nested, as the device list needs one count for the list and one inside each record.
QByteArray withLength16(const QByteArray &items)
{
    QByteArray out;
    VELKLinkBytes::appendU16(out, quint16(items.size()));
    return out + items;
}

std::vector<ReplyCase> replyCases()
{
    std::vector<ReplyCase> cases;
    // bind / unbind / remark
    cases.push_back({"bind, personal, 40 bytes: result from the last byte",
                     0x80A2,
                     Ts + Cid + hex("01") + QByteArray(10, '\0') + hex("81"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80A2(f).outputParameters();
                         // The body is 8 + 20 + 1 + 10 + 1 = 40 bytes. The ten zeros after the
                         // binding type are passed over, so a result read from offset 29 would be
                         // 0 instead of 0x81.
                         EXPECT_EQ(out.result, 0x81);
                         EXPECT_EQ(out.trmlCID, Cid);
                         EXPECT_TRUE(out.teamCID.isEmpty());
                     }});
    // The shortest reply is timestamp, CID, type and result: 8 + 20 + 1 + 1 = 30 bytes. Here the
    // result is missing.
    cases.push_back({"bind, too short",
                     0x80A2,
                     Ts + Cid + hex("01"),
                     false,
                     QStringLiteral("消息体长度不匹配，实际长度为29字节，期望长度为30字节"),
                     {}});
    // At 39 bytes the body passes the 30-byte minimum, but type 2 also needs a 20-byte team CID,
    // and only ten bytes follow the type. This gives a different text from a plain length error.
    cases.push_back({"bind, team without its CID",
                     0x80A2,
                     Ts + Cid + hex("02") + QByteArray(10, 'x'),
                     false,
                     QStringLiteral("消息体错误，可能不包含团队cid选项"),
                     {}});
    cases.push_back(
        {"bind, team", 0x80A2, Ts + Cid + hex("02") + Team + hex("05"), true, {}, [](const QByteArray &f) {
             const auto out = VELKLinkTcpMessage0x80A2(f).outputParameters();
             EXPECT_EQ(out.teamCID, Team);
             EXPECT_EQ(out.result, 5);
         }});
    // Also 40 bytes, but read differently from the bind reply: the result is the byte right after
    // the type. The filler 07 and the closing 02 differ from 0x81, so a read from another offset
    // would be noticed.
    cases.push_back({"unbind, personal, 40 bytes: result from byte 29",
                     0x80A4,
                     Ts + Cid + hex("01 81") + QByteArray(9, '\x07') + hex("02"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         EXPECT_EQ(VELKLinkTcpMessage0x80A4(f).outputParameters().result, 0x81);
                     }});
    // The team form is 8 + 20 + 1 + 20 + 1 = 50 bytes, and one byte more is refused, whereas the
    // personal form above is accepted with ten extra bytes.
    cases.push_back({"unbind, team, 51 bytes",
                     0x80A4,
                     Ts + Cid + hex("02") + Team + hex("8101"),
                     false,
                     QStringLiteral("消息体长度不匹配，实际长度为51字节，期望长度为50字节"),
                     {}});
    cases.push_back(
        {"remark, result 0x81 is a failure", 0x80A5, Ts + Cid + hex("81"), true, {}, [](const QByteArray &f) {
             VELKLinkTcpMessage0x80A5 m(f);
             // A test for non-zero would take 0x81 as success; the next row shows that 1 is
             // accepted.
             EXPECT_FALSE(m.result());
             EXPECT_EQ(m.cid(), Cid);
         }});
    cases.push_back({"remark, result 1", 0x80A5, Ts + Cid + hex("01"), true, {}, [](const QByteArray &f) {
                         EXPECT_TRUE(VELKLinkTcpMessage0x80A5(f).result());
                     }});
    cases.push_back({"remark, 30 bytes",
                     0x80A5,
                     Ts + Cid + hex("0101"),
                     false,
                     QStringLiteral("消息体长度不匹配，实际长度为30字节，期望长度为29字节"),
                     {}});
    // user information
    cases.push_back(
        {"user information without items", 0x80B0, Ts + hex("0000"), true, {}, [](const QByteArray &f) {
             // A length word of 0 is valid; the fields then keep their empty or zero defaults.
             const auto out = VELKLinkTcpMessage0x80B0(f).outputParameters();
             EXPECT_TRUE(out.nickname.isEmpty());
             EXPECT_TRUE(out.userCID.isEmpty());
             EXPECT_EQ(out.numberOfCreatedTeam, 0);
         }});
    cases.push_back(
        {"user information, every item, two nicknames",
         0x80B0,
         Ts + withLength16(item(1, "Alice") + item(1, "Second") + item(2, hex("0056 0b") + "13800000001") +
                           item(3, "alice@example.com") + item(4, "U-DEMO-ALICE-0000001") +
                           item(5, hex("0002")) + item(6, hex("0001")) + item(7, hex("0103")) + item(9, "x")),
         true,
         {},
         [](const QByteArray &f) {
             const auto out = VELKLinkTcpMessage0x80B0(f).outputParameters();
             // With two nickname items the first one counts. The terminal detail reply does the
             // opposite with a repeated remark.
             EXPECT_EQ(out.nickname, QStringLiteral("Alice"));
             // The phone item opens with two bytes that are not part of the number, then a digit
             // count of 0x0b and the 11 digits.
             EXPECT_EQ(out.phoneNumber, QStringLiteral("13800000001"));
             EXPECT_EQ(out.emailAddress, QStringLiteral("alice@example.com"));
             EXPECT_EQ(out.userCID, QStringLiteral("U-DEMO-ALICE-0000001"));
             EXPECT_EQ(out.numberOfTrml, 2);
             EXPECT_EQ(out.numberOfCreatedTeam, 1);
             // The counters are 16-bit, high byte first, so both bytes matter: 0x0103 is 259. The
             // item of type 9 that follows it is ignored and does not make the reply invalid.
             EXPECT_EQ(out.numberOfJoinedTeam, 0x0103);
         }});
    // The count claims 255 digits but the item holds 3. The number is limited to what the item
    // contains, and the reply stays valid.
    cases.push_back({"user information, phone count past its item",
                     0x80B0,
                     Ts + withLength16(item(2, hex("0056 ff") + "138")),
                     true,
                     {},
                     [](const QByteArray &f) {
                         EXPECT_EQ(VELKLinkTcpMessage0x80B0(f).outputParameters().phoneNumber,
                                   QStringLiteral("138"));
                     }});
    // Nine bytes leave room for only half of the length word.
    cases.push_back(
        {"user information, short", 0x80B0, Ts + hex("00"), false, QStringLiteral("消息体长度有误"), {}});
    // The item is type, length and two letters, 4 bytes in all, against the 5 announced.
    cases.push_back({"user information, length word",
                     0x80B0,
                     Ts + hex("0005") + item(1, "ab"),
                     false,
                     QStringLiteral("用户信息项实际长度（4字节）与指定长度（5字节）不符"),
                     {}});
    // The length word is right, so the items are walked. The first is complete with an empty value
    // (01 00); the 05 after it is a type without its length byte.
    cases.push_back({"user information, lone byte",
                     0x80B0,
                     Ts + hex("0003 010005"),
                     false,
                     QStringLiteral("用户信息数据有误"),
                     {}});
    // Again the length word is right: the item announces 5 bytes of text and one is left.
    cases.push_back({"user information, item past the end",
                     0x80B0,
                     Ts + hex("0003 010561"),
                     false,
                     QStringLiteral("用户信息项数据缺失"),
                     {}});
    // count
    cases.push_back({"count, personal", 0x80B1, Ts + hex("01 0019"), true, {}, [](const QByteArray &f) {
                         // The personal form is 8 + 1 + 2 = 11 bytes, with the count in the last
                         // two: 0x0019 is 25.
                         EXPECT_EQ(VELKLinkTcpMessage0x80B1(f).outputParameters().numberOfTrml, 25);
                     }});
    // Eleven bytes are enough for the personal form, but type 2 also carries a team CID, so the
    // same length is an error here. It has its own text.
    cases.push_back({"count, team of 11 bytes",
                     0x80B1,
                     Ts + hex("02 0019"),
                     false,
                     QStringLiteral("消息体数据有误，可能缺少团队cid选项"),
                     {}});
    // The personal form must be exactly 11 bytes. The expected text is the untranslated source;
    // the Chinese catalogue used in the last test words it slightly differently.
    cases.push_back({"count, personal of 12 bytes",
                     0x80B1,
                     Ts + hex("01 001900"),
                     false,
                     QStringLiteral("消息体数数据有误"),
                     {}});
    cases.push_back({"count, 8 bytes",
                     0x80B1,
                     Ts,
                     false,
                     QStringLiteral("消息体数据长度有误，实际长度为8字节，期望长度为11字节"),
                     {}});
    // device information list
    cases.push_back({"device list",
                     0x80B2,
                     Ts + withLength16(Cid + withLength16(item(2, "K") + item(3, "KX") + item(4, "R") +
                                                          item(5, hex("01")))),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto devices = VELKLinkTcpMessage0x80B2(f).devices();
                         // The record is the CID, its own length word and 13 bytes of items, 35
                         // bytes in all, which is what the outer word counts.
                         ASSERT_EQ(devices.size(), 1);
                         EXPECT_EQ(devices.at(0).cid, QString::fromLatin1(Cid));
                         EXPECT_EQ(devices.at(0).type, QStringLiteral("KX"));
                         EXPECT_TRUE(devices.at(0).onlineState);
                     }});
    // A type outside the known ones makes the whole list invalid, unlike the user information
    // reply, which passes over its item of type 9.
    cases.push_back({"device list, unknown item",
                     0x80B2,
                     Ts + withLength16(Cid + withLength16(item(6, "?"))),
                     false,
                     QStringLiteral("提取设备信息错误"),
                     {}});
    // The outer length is right. Inside the record the word announces 9 bytes of items and 3
    // follow.
    cases.push_back({"device list, record cut",
                     0x80B2,
                     Ts + withLength16(Cid + hex("0009") + item(2, "K")),
                     false,
                     QStringLiteral("unknow error"),
                     {}});
    // A cut record names no reason of its own: the text stays the frame's.
    cases.push_back({"device list, second record cut: the first is kept", 0x80B2,
                     Ts + withLength16(Cid + withLength16(item(2, "K")) + Cid + hex("0009") + item(2, "K")),
                     false, QStringLiteral("unknow error"), [](const QByteArray &f) {
                         const auto devices = VELKLinkTcpMessage0x80B2(f).devices();
                         // Records read before the failure remain available from an invalid
                         // message, so a caller that wants complete lists has to ask isValid() as
                         // well.
                         ASSERT_EQ(devices.size(), 1);
                         EXPECT_EQ(devices.at(0).brand, QStringLiteral("K"));
                     }});
    // Two bytes cannot hold a record's head, which is a 20-byte CID and a 2-byte length word.
    cases.push_back({"device list, short record",
                     0x80B2,
                     Ts + withLength16(hex("0102")),
                     false,
                     QStringLiteral("消息长度有误"),
                     {}});
    // The expected size comes from the length word: 8 + 2 + 1 = 11, while the body ends right
    // after the word.
    cases.push_back({"device list, length word",
                     0x80B2,
                     Ts + hex("0001"),
                     false,
                     QStringLiteral("消息体数据长度有误，实际长度为10字节，期望长度为11字节"),
                     {}});
    // fixed-size replies
    cases.push_back({"video quality", 0x80B3, Ts + Cid + hex("01 81 83"), true, {}, [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80B3(f).outputParameters();
                         EXPECT_EQ(out.cameraChannel, 1);
                         // The quality is the third byte after the CID. The byte between it and
                         // the channel has another value (0x81), so reading one byte too early
                         // would show.
                         EXPECT_EQ(out.videoQuality, 0x83);
                     }});
    cases.push_back({"video quality, 30 bytes",
                     0x80B3,
                     Ts + Cid + hex("0181"),
                     false,
                     QStringLiteral("消息体长度不匹配，实际长度为30字节，期望长度为31字节"),
                     {}});
    cases.push_back({"recording",
                     0x80B4,
                     Ts + Cid + hex("00 81 01 84 0000000000000009"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80B4(f).outputParameters();
                         EXPECT_EQ(out.trmlCID, QString::fromLatin1(Cid));
                         // Four single bytes follow the CID and the quality is the last of them,
                         // at offset 31. The 64-bit extra value fills offsets 32 to 39, which
                         // makes the required 40 bytes.
                         EXPECT_EQ(out.recordingQuality, 0x84);
                         EXPECT_EQ(out.extraValue, 9u);
                     }});
    cases.push_back({"recording, 39 bytes",
                     0x80B4,
                     Ts + Cid + QByteArray(11, '\0'),
                     false,
                     QStringLiteral("消息体数据有误，实际长度长度为39字节，期待长度40为字节"),
                     {}});
    cases.push_back({"SD card",
                     0x80B6,
                     Ts + Cid + hex("0000000800000000 0000000040000000"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80B6(f).outputParameters();
                         // Both sizes are 64-bit byte counts: 0x800000000 is 32 * 2^30. The ull
                         // suffix is needed because 32 << 30 does not fit an int.
                         EXPECT_EQ(out.sdCardCapacity, 32ull << 30);
                         EXPECT_EQ(out.sdCardRemaining, 1ull << 30);
                     }});
    cases.push_back({"SD card, 43 bytes",
                     0x80B6,
                     Ts + Cid + QByteArray(15, '\0'),
                     false,
                     QStringLiteral("消息体长度不匹配，实际长度为43字节，期望长度为44字节"),
                     {}});
    cases.push_back({"online", 0x80B7, Ts + Cid + hex("81"), true, {}, [](const QByteArray &f) {
                         // The status byte is handed out as received, not reduced to true or
                         // false.
                         EXPECT_EQ(VELKLinkTcpMessage0x80B7(f).outputParameters().onlineStatus, 0x81);
                     }});
    cases.push_back({"online, 28 bytes",
                     0x80B7,
                     Ts + Cid,
                     false,
                     QStringLiteral("消息体数据有误，实际长度长度为28字节，期待长度29为字节"),
                     {}});
    // list page
    cases.push_back({"page, 10 bytes, personal: valid and empty",
                     0x80B8,
                     Ts + hex("0100"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         // The personal page head ends at 8 + 1 + 2 + 2 = 13 bytes. With 10 bytes
                         // the offset and length words are incomplete, and the list stays empty
                         // without an error.
                         VELKLinkTcpMessage0x80B8 m(f);
                         EXPECT_TRUE(m.trmlBaseInfoList().isEmpty());
                         EXPECT_EQ(m.outputParameters().listLength, 0);
                     }});
    // A body too short for the page head is a valid, empty page.
    cases.push_back({"page, team, head only: valid and empty",
                     0x80B8,
                     Ts + hex("02") + Team,
                     true,
                     {},
                     [](const QByteArray &f) {
                         VELKLinkTcpMessage0x80B8 m(f);
                         EXPECT_EQ(m.outputParameters().teamCID, Team);
                         // The body ends after the team CID at 29 bytes. The CID is still read,
                         // and the missing offset keeps its default of 0.
                         EXPECT_EQ(m.outputParameters().queryOffset, 0);
                         EXPECT_TRUE(m.trmlBaseInfoList().isEmpty());
                     }});
    // With 5 of its 20 bytes present, the CID is left empty instead of being filled with a
    // fragment that could be taken for an identifier.
    cases.push_back({"page, team, CID cut: valid, no partial CID",
                     0x80B8,
                     Ts + hex("02") + Team.left(5),
                     true,
                     {},
                     [](const QByteArray &f) {
                         EXPECT_TRUE(VELKLinkTcpMessage0x80B8(f).outputParameters().teamCID.isEmpty());
                     }});
    // Once the head is complete the length word is checked. The team head takes 8 + 1 + 20 + 2 + 2
    // = 33 bytes, so 5 more make 38, against 36 received.
    cases.push_back({"page, team, length word",
                     0x80B8,
                     Ts + hex("02") + Team + hex("0000 0005") + "abc",
                     false,
                     QStringLiteral("消息体数据有误，实际长度长度为36字节，期待长度为38字节"),
                     {}});
    cases.push_back({"page of two, personal",
                     0x80B8,
                     Ts + hex("01 000a 0032") + Cid + hex("02") + "AB" + QByteArray("T-DEMO-ALICE-0000002") +
                         hex("06") + QStringLiteral("备用").toUtf8(),
                     true,
                     {},
                     [](const QByteArray &f) {
                         VELKLinkTcpMessage0x80B8 m(f);
                         const auto list = m.trmlBaseInfoList();
                         // The length word 0x0032 covers both records: 20 + 1 + 2 = 23 bytes and
                         // 20 + 1 + 6 = 27 bytes, together 50. The records have no fixed size, so
                         // the second starts where the first remark ends.
                         ASSERT_EQ(list.size(), 2);
                         EXPECT_EQ(m.outputParameters().queryOffset, 10);
                         EXPECT_EQ(list.at(0).trmlCID, Cid);
                         EXPECT_EQ(list.at(0).remark, QStringLiteral("AB"));
                         // The length counts bytes, not characters: two characters of 3 UTF-8
                         // bytes each.
                         EXPECT_EQ(list.at(1).remarkLength, 6);
                         EXPECT_EQ(list.at(1).remark, QStringLiteral("备用"));
                     }});
    // The first record has an empty remark and is complete in 21 bytes. The second announces 9
    // bytes of remark, so it needs 20 + 1 + 9 = 30, and 22 are left. The first record remains in
    // the list although the reply is invalid.
    cases.push_back(
        {"page, remark cut, first record kept", 0x80B8,
         Ts + hex("01 0000 002b") + Cid + hex("00") + QByteArray(20, 'T') + hex("09") + "a", false,
         QStringLiteral("The bytes of terminal remark is error, except: 30, actually: 22"),
         [](const QByteArray &f) { EXPECT_EQ(VELKLinkTcpMessage0x80B8(f).trmlBaseInfoList().size(), 1); }});
    cases.push_back({"page, short record",
                     0x80B8,
                     Ts + hex("01 0000 0005") + "ABCDE",
                     false,
                     QStringLiteral("Lack of data(5 < (29+1+24))"),
                     {}});
    // Without even the binding type the reply is invalid, unlike the short bodies above, which
    // have at least that byte.
    cases.push_back({"page, 8 bytes", 0x80B8, Ts, false, QStringLiteral("消息体长度为8字节，数据缺失"), {}});
    // detail
    cases.push_back({"detail, later item wins",
                     0x80B9,
                     Ts + Cid +
                         withLength16(item(2, "Kestrow") + item(3, "KX-4") + item(4, "R1") + item(4, "R2") +
                                      item(5, hex("02"))),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80B9(f).outputParameters();
                         EXPECT_EQ(out.brand, QStringLiteral("Kestrow"));
                         EXPECT_EQ(out.model, QStringLiteral("KX-4"));
                         // The remark item occurs twice and the later value replaces the earlier
                         // one.
                         EXPECT_EQ(out.remark, QStringLiteral("R2"));
                         EXPECT_EQ(out.numOfChannel, 2);
                     }});
    // An unknown type is an error here, and the text names it in hexadecimal.
    cases.push_back({"detail, item type 6",
                     0x80B9,
                     Ts + Cid + withLength16(item(6, "x")),
                     false,
                     QStringLiteral("未知终端信息项(0x06)"),
                     {}});
    cases.push_back({"detail, item past the end",
                     0x80B9,
                     Ts + Cid + withLength16(hex("0209") + "ab"),
                     false,
                     QStringLiteral("终端信息项数据缺失"),
                     {}});
    // A type byte without its length byte gives the same text as a value that runs past the end;
    // the user information reply has separate texts for the two.
    cases.push_back({"detail, lone byte",
                     0x80B9,
                     Ts + Cid + withLength16(hex("02")),
                     false,
                     QStringLiteral("终端信息项数据缺失"),
                     {}});
    // The head is 8 + 20 + 2 = 30 bytes. The word announces 3 more, which makes 33, and two are
    // present.
    cases.push_back({"detail, length word",
                     0x80B9,
                     Ts + Cid + hex("0003") + "ab",
                     false,
                     QStringLiteral("消息体数据有误，实际长度长度为32字节，期待长度为33字节"),
                     {}});
    cases.push_back({"detail, 29 bytes",
                     0x80B9,
                     Ts + Cid + hex("00"),
                     false,
                     QStringLiteral("消息体长度为29字节，数据缺失"),
                     {}});
    // camera
    cases.push_back({"camera without video qualities",
                     0x80BB,
                     Ts + Cid + hex("00 81 00 01 83"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80BB(f).outputParameters();
                         // After the channel and one further byte come two lists, each a count
                         // byte followed by that many one-byte values. A video count of 0 puts the
                         // recording count in the very next byte.
                         EXPECT_TRUE(out.supportedVideoQuality.isEmpty());
                         EXPECT_EQ(out.supportedRecordingQuality, QList<int>({0x83}));
                     }});
    cases.push_back({"camera, 2 and 3 qualities in 37 bytes",
                     0x80BB,
                     Ts + Cid + hex("01 81 02 8183 03 838485"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         const auto out = VELKLinkTcpMessage0x80BB(f).outputParameters();
                         // The place of the second list depends on the first: the video count is
                         // at offset 30, its two values fill 31 and 32, and the recording count is
                         // at 33. Three values more end the body at 37 bytes.
                         EXPECT_EQ(out.supportedVideoQuality, QList<int>({0x81, 0x83}));
                         EXPECT_EQ(out.supportedRecordingQuality, QList<int>({0x83, 0x84, 0x85}));
                     }});
    // The video count asks for three values and two bytes remain, so the recording count could not
    // be found either.
    cases.push_back({"camera, video list past the end",
                     0x80BB,
                     Ts + Cid + hex("01 81 03 8183"),
                     false,
                     QStringLiteral("支持的视频质量列表字节数指定错误"),
                     {}});
    // The video list is in order here; the recording count asks for two values and one is left.
    // Each list has its own error text.
    cases.push_back({"camera, recording list length",
                     0x80BB,
                     Ts + Cid + hex("01 81 01 81 02 83"),
                     false,
                     QStringLiteral("支持的录像质量列表字节数指定错误"),
                     {}});
    // The body ends just before the video count at offset 30.
    cases.push_back({"camera, 30 bytes",
                     0x80BB,
                     Ts + Cid + hex("0181"),
                     false,
                     QStringLiteral("消息体长度为30字节，数据缺失"),
                     {}});
    // IMEIs
    cases.push_back({"IMEI list empty", 0x80BC, Ts + Cid + hex("0000"), true, {}, [](const QByteArray &f) {
                         EXPECT_TRUE(VELKLinkTcpMessage0x80BC(f).outputParameters().imeis.isEmpty());
                     }});
    cases.push_back({"IMEI list of two",
                     0x80BC,
                     Ts + Cid + hex("0012 01 00030e2a5a81c001 01 00030e2a5a81c002"),
                     true,
                     {},
                     [](const QByteArray &f) {
                         // Each record is one byte and a 64-bit number, 9 bytes, so two of them
                         // give the length word 0x0012, which is 18. The number is the IMEI itself
                         // in binary, high byte first.
                         EXPECT_EQ(VELKLinkTcpMessage0x80BC(f).outputParameters().imeis,
                                   QList<quint64>({860000000000001ull, 860000000000002ull}));
                     }});
    // The length word matches the 5 bytes present, so the error comes from the record, which needs
    // 9.
    cases.push_back({"IMEI list, record cut",
                     0x80BC,
                     Ts + Cid + hex("0005 0100000000"),
                     false,
                     QStringLiteral("imei数据类表错误，数据缺失"),
                     {}});
    // The two numbers in the text count different things: 1 is the bytes after the length word,
    // while 39 is the size expected of the whole body, 28 + 2 + 9.
    cases.push_back(
        {"IMEI list, length word",
         0x80BC,
         Ts + Cid + hex("0009 01"),
         false,
         QStringLiteral("The informaton of IMEI has the wrong bytes(1), expected length is(39 bytes)"),
         {}});
    cases.push_back(
        {"IMEI list, 29 bytes", 0x80BC, Ts + Cid + hex("00"), false, QStringLiteral("Lack of data"), {}});
    return cases;
}

// Runs each row through parseAny() for validity and text, then through its own check for the
// fields. The EXPECT macros let the remaining rows run after a failure, and an ASSERT inside a
// check leaves only that lambda.
TEST(AccountReplies, ParseRulesAndTexts)
{
    for (const ReplyCase &c : replyCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray f = frame(c.id, c.body);
        const auto [valid, error] = parseAny(c.id, f);
        EXPECT_EQ(valid, c.valid);
        // A row with an empty text does not compare it, so valid replies make no statement about
        // errString().
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        }
        if (c.check) {
            c.check(f);
        }
    }
}

TEST(AccountReplies, InvalidFrameKeepsTheBaseText)
{
    QByteArray f = frame(0x80B7, Ts + Cid + hex("81"));
    // The body is a correct one; only the frame's last byte is spoilt. The error must therefore
    // come from the frame check shared by the messages, and the reply's own parsing must not
    // replace its text.
    f[f.size() - 1] = 'x';
    VELKLinkTcpMessage0x80B7 m(f);
    EXPECT_FALSE(m.isValid());
    EXPECT_TRUE(m.errString().startsWith(QStringLiteral("Protocol identifiers do not match")));
}

// Leaves the Chinese catalogue installed, whose wording differs from the source text that the
// count rows of replyCases() expect. Within one process those rows have to be checked first, which
// the order of definition provides.
TEST(AccountReplies, CountTextsAreTranslated)
{
    VELKCloud::instance()->setLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(VELKLinkTcpMessage0x80B1(frame(0x80B1, Ts + hex("02 0019"))).errString(),
              QStringLiteral("Message body data is wrong, may lack team cid"));
    // A new message is built after each change of language, so the text is looked up while the
    // wanted catalogue is installed.
    EXPECT_EQ(VELKLinkTcpMessage0x80B1(frame(0x80B1, Ts + hex("01 001900"))).errString(),
              QStringLiteral("Message body data is incorrect"));
    VELKCloud::instance()->setLanguage(QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(VELKLinkTcpMessage0x80B1(frame(0x80B1, Ts + hex("01 001900"))).errString(),
              QStringLiteral("消息体数据有误"));
}

} // namespace
