// Inbox messages: request bodies byte for byte, every reply's size rules and
// texts, and the content records the two content-carrying replies fill.
#include "cloud_frames.h"
#include "VELKLinkInboxMessages.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cloudtest::hex;
using cloudtest::frame;
using cloudtest::bodyOf;

using VELKLinkBytes::appendU16;
using VELKLinkBytes::appendU64;

// Returns the eight bytes as a value so that a case can join fields with + in wire order. The
// stated sizes in the tables count on this width: u64 + u16 is the 10-byte body of 0x80E0.
QByteArray u64(quint64 v)
{
    QByteArray b;
    appendU64(b, v);
    return b;
}

QByteArray u16(quint16 v)
{
    QByteArray b;
    appendU16(b, v);
    return b;
}

// Zero bytes have to come through here. Joining a C string stops at its first NUL, so "\0" written
// as a literal would add nothing and leave the body one byte short.
QByteArray byte(int v)
{
    return QByteArray(1, char(v));
}

// A sound content for type 0x0106: 20-byte team CID, length byte and name, 20-byte operator CID,
// length byte and nickname, 20 + 5 + 20 + 6 = 51 bytes. "\x05" stands apart from "Alice" because A
// is a hex digit: in one literal the escape would run on to \x05A.
QByteArray disbandedContent()
{
    return QByteArray(20, 'T') + "\x04team" + QByteArray(20, 'O') + "\x05" + "Alice";
}

TEST(InboxRequests, Bodies)
{
    VELKLinkTcpMessage0x00E0 count;
    count.timestamp = 1000;
    EXPECT_EQ(bodyOf(count), hex("00000000000003e8"));
    // messageId is the number of the protocol message. The similarly spelled messageID, set on
    // 0x00E1 and 0x00E5 below, is a body field that names one inbox entry, so the two must not be
    // swapped.
    EXPECT_EQ(count.messageId, 0x00E0);

    // A timestamp left at 0 makes serialization write the current time into the body. The clock is
    // read before and after building the body, so the written value must lie between the two
    // readings.
    VELKLinkTcpMessage0x00E0 now;
    const quint64 before = VELKLinkMessageBase::timestamp();
    const QByteArray nowBody = bodyOf(now);
    // Has to stop the test on a wrong size, since the reads below take eight bytes from offset 0.
    ASSERT_EQ(nowBody.size(), 8);
    EXPECT_GE(VELKLinkBytes::readU64(nowBody, 0), before);
    EXPECT_LE(VELKLinkBytes::readU64(nowBody, 0), VELKLinkMessageBase::timestamp());
    EXPECT_EQ(now.timestamp, 0u) << "the field keeps 0";

    VELKLinkTcpMessage0x00E1 mark;
    mark.timestamp = 1;
    mark.messageID = 0x1122334455667788;
    mark.messageType = 0x0101;
    EXPECT_EQ(bodyOf(mark), hex("0000000000000001 1122334455667788 0101"));

    VELKLinkTcpMessage0x00E2 all;
    all.timestamp = 2;
    EXPECT_EQ(bodyOf(all), hex("0000000000000002"));
    EXPECT_EQ(all.messageId, 0x00E2);

    // messageType is left unset and still takes its two bytes, as 0000, between the timestamp and
    // the query time: 8 + 2 + 8 + 1 = 19 bytes.
    VELKLinkTcpMessage0x00E3 page;
    page.timestamp = 3;
    page.queryTimestamp = 0x0102030405060708;
    page.compare = 2;
    EXPECT_EQ(bodyOf(page), hex("0000000000000003 0000 0102030405060708 02"));

    VELKLinkTcpMessage0x00E4 sentAll;
    sentAll.timestamp = 3;
    sentAll.queryTimestamp = 0x0102030405060708;
    sentAll.compare = 2;
    EXPECT_EQ(bodyOf(sentAll), bodyOf(page)) << "empty team CID: the layout of 0x00E3";
    // With a team CID set, its 20 bytes go in raw between the type and the query time, with no
    // length in front, and the body grows from 19 to 39 bytes.
    VELKLinkTcpMessage0x00E4 sentTeam;
    sentTeam.timestamp = 3;
    sentTeam.messageType = 0x0106;
    sentTeam.messageTeamCID = QByteArray(20, 'T');
    sentTeam.queryTimestamp = 9;
    sentTeam.compare = 1;
    EXPECT_EQ(bodyOf(sentTeam),
              hex("0000000000000003 0106") + QByteArray(20, 'T') + hex("0000000000000009 01"));

    VELKLinkTcpMessage0x00E5 content;
    content.timestamp = 4;
    content.messageID = 5;
    content.messageType = 0x010b;
    EXPECT_EQ(bodyOf(content), hex("0000000000000004 0000000000000005 010b"));
    EXPECT_EQ(content.messageId, 0x00E5);
}

// One row of the reply table. The id picks the parser, and the error text is compared in full for
// valid rows too. A check gets the whole frame, not the body, and parses it again to look at the
// fields.
struct ReplyCase
{
    const char *name;
    quint16 id;
    QByteArray body;
    bool valid;
    QString error;
    // The default lets a row end after its error text; the loop tests for an empty function before
    // calling it.
    std::function<void(const QByteArray &frame)> check = nullptr;
};

// Parsing happens in the constructor, so building the object is all it takes to get a verdict. The
// text is written to error for valid and invalid frames alike, and error must not be null.
bool parsedValid(quint16 id, const QByteArray &f, QString *error)
{
    std::unique_ptr<VELKLinkMessageBase> m;
    switch (id) {
    case 0x80E0:
        m.reset(new VELKLinkTcpMessage0x80E0(f));
        break;
    case 0x80E1:
        m.reset(new VELKLinkTcpMessage0x80E1(f));
        break;
    case 0x80E3:
        m.reset(new VELKLinkTcpMessage0x80E3(f));
        break;
    case 0x80E4:
        m.reset(new VELKLinkTcpMessage0x80E4(f));
        break;
    case 0x80E5:
        m.reset(new VELKLinkTcpMessage0x80E5(f));
        break;
    // Stands for 0x80E6 but catches every other id as well, so a row for a new reply needs its own
    // case above or it is parsed as 0x80E6.
    default:
        m.reset(new VELKLinkTcpMessage0x80E6(f));
        break;
    }
    *error = m->errString();
    return m->isValid();
}

// One 20-byte list entry of a 0x80E3 page: 8 + 8 + 2 + 1 + 1. The list lengths 30 and 40 in the
// table are chosen against this size.
QByteArray entry(quint64 ts, quint64 id, quint16 type, quint8 prio, quint8 read)
{
    return u64(ts) + u64(id) + u16(type) + QByteArray(1, char(prio)) + QByteArray(1, char(read));
}

TEST(InboxReplies, SizeRulesAndTexts)
{
    const QByteArray ts = u64(0x0A0B);
    const QByteArray content = disbandedContent();
    // The text a reply holds when no error was set, so valid rows expect it rather than an empty
    // string.
    const QString unknown = QStringLiteral("unknow error");
    const std::vector<ReplyCase> cases = {
        {"0x80E0 10 bytes", 0x80E0, ts + u16(7), true, unknown,
         [](const QByteArray &f) {
             VELKLinkTcpMessage0x80E0 m(f);
             EXPECT_EQ(m.outputParameters().timestamp, 0x0A0Bu);
             EXPECT_EQ(m.outputParameters().unReadMessageCount, 7);
         }},
        {"0x80E0 9 bytes", 0x80E0, ts.left(7) + u16(7), false,
         QStringLiteral("消息体长度不匹配，实际长度为9字节，期望长度为10字节")},
        {"0x80E0 11 bytes", 0x80E0, ts + u16(7) + "x", false,
         QStringLiteral("消息体长度不匹配，实际长度为11字节，期望长度为10字节")},
        {"0x80E1 19 bytes", 0x80E1, ts + u64(42) + u16(0x0103) + "\x02", true, unknown,
         [](const QByteArray &f) {
             VELKLinkTcpMessage0x80E1 m(f);
             EXPECT_EQ(m.outputParameters().messageID, 42u);
             EXPECT_EQ(m.outputParameters().messageType, 0x0103);
             EXPECT_TRUE(m.outputParameters().read) << "any non-zero byte";
         }},
        {"0x80E1 18 bytes", 0x80E1, ts + u64(42) + u16(0x0103), false,
         QStringLiteral("消息体长度不匹配，实际长度为18字节，期望长度为19字节")},
        {"0x80E3 empty page", 0x80E3, ts + u16(0) + u64(77) + byte(0) + u16(0), true, unknown,
         [](const QByteArray &f) {
             // The fixed part is 8 + 2 + 8 + 1 + 2 = 21 bytes, which an empty page fills exactly;
             // the next row has 20 and fails. Beyond that, the size must be 21 + listLength: 40
             // stated over 39 bytes gives 60 against 61.
             VELKLinkTcpMessage0x80E3 m(f);
             EXPECT_TRUE(m.outputParameters().messages.isEmpty());
             EXPECT_EQ(m.outputParameters().queryTimestamp, 77u);
         }},
        {"0x80E3 20 bytes", 0x80E3, ts + u16(0) + u64(77) + byte(0) + byte(0), false,
         QStringLiteral("Lack of data")},
        {"0x80E3 listLength 40, size 60", 0x80E3,
         ts + u16(0) + u64(77) + "\x02" + u16(40) + QByteArray(39, 'e'), false,
         QStringLiteral(
             "The actual length(60 bytes) of message body does not match expected length(61 bytes)")},
        {"0x80E3 listLength 30", 0x80E3,
         ts + u16(0) + u64(77) + "\x02" + u16(30) + entry(5, 6, 0x0101, 3, 0) + QByteArray(10, 'e'), false,
         QStringLiteral("基础消息长度有误"),
         [](const QByteArray &f) {
             // The size check passes, as 21 + 30 matches the body, but after one 20-byte entry 10
             // bytes remain, too few for another. The reply turns invalid and still keeps the
             // entry read so far, so messages alone doesn't show that a page is sound.
             VELKLinkTcpMessage0x80E3 m(f);
             ASSERT_EQ(m.outputParameters().messages.size(), 1);
             EXPECT_EQ(m.outputParameters().messages.at(0).messageID, 6u);
         }},
        {"0x80E3 count 3 over two entries", 0x80E3,
         ts + u16(0x0101) + u64(77) + "\x03" + u16(40) + entry(5, 6, 0x0101, 3, 0) +
             entry(4, 9, 0x0106, 129, 7),
         true, unknown,
         [](const QByteArray &f) {
             VELKLinkTcpMessage0x80E3 m(f);
             const auto out = m.outputParameters();
             // The stated count is passed on as received and doesn't steer the parsing. The 40
             // bytes of list yield two entries although the count says 3.
             EXPECT_EQ(out.count, 3);
             EXPECT_EQ(out.messageType, 0x0101);
             ASSERT_EQ(out.messages.size(), 2);
             EXPECT_EQ(out.messages.at(1).timestamp, 4u);
             EXPECT_EQ(out.messages.at(1).messageID, 9u);
             EXPECT_EQ(out.messages.at(1).messageType, 0x0106);
             // 129 is above the signed char range, so this fails if the priority is read as a
             // signed byte.
             EXPECT_EQ(out.messages.at(1).messagePriority, 129);
             EXPECT_TRUE(out.messages.at(1).read);
             EXPECT_FALSE(out.messages.at(0).read);
         }},
        {"0x80E4 all types", 0x80E4, ts + u16(0) + u64(5) + "\x01" + u16(3) + "abc", true, unknown,
         [](const QByteArray &f) {
             // The type decides the layout: with type 0 the query time follows at once and no team
             // CID is read. The list is handed on as raw bytes, so "abc" passes although it is no
             // whole entry.
             VELKLinkTcpMessage0x80E4 m(f);
             EXPECT_EQ(m.outputParameters().list, QByteArray("abc"));
             EXPECT_TRUE(m.outputParameters().messageTeamCID.isEmpty());
         }},
        {"0x80E4 one type with team", 0x80E4,
         ts + u16(0x0101) + QByteArray(20, 'T') + u64(5) + "\x01" + u16(0), true, unknown,
         [](const QByteArray &f) {
             // Type 0x0101 puts a 20-byte team CID before the query time, raising the fixed part
             // from 21 to 41 bytes. That is why the 40-byte row below fails, while type 0 needs
             // only 21.
             VELKLinkTcpMessage0x80E4 m(f);
             EXPECT_EQ(m.outputParameters().messageTeamCID, QByteArray(20, 'T'));
             EXPECT_EQ(m.outputParameters().queryTimestamp, 5u);
         }},
        {"0x80E4 20 bytes", 0x80E4, ts + u16(0) + QByteArray(10, 0), false,
         QStringLiteral("消息体数据不完整")},
        {"0x80E4 type 0x0300", 0x80E4, ts + u16(0x0300) + u64(5) + "\x01" + u16(0), false,
         QStringLiteral("未知消息类型！")},
        {"0x80E4 type 0x0101, 40 bytes", 0x80E4, ts + u16(0x0101) + QByteArray(30, 'T'), false,
         QStringLiteral("消息体数据不完整！")},
        {"0x80E4 list shorter than stated", 0x80E4, ts + u16(0) + u64(5) + "\x01" + u16(4) + "abc", false,
         QStringLiteral("消息体数据不完整")},
        {"0x80E5 30 bytes", 0x80E5, ts + QByteArray(22, 0), false, QStringLiteral("lack of data")},
        {"0x80E5 content shorter than stated", 0x80E5,
         ts + u64(1) + u16(0x0106) + "\x82" + u64(0) + byte(0) + byte(0) + u16(5) + "abcd", false,
         QStringLiteral("The actual length is 35 bytes, but the expected length is 36 bytes")},
        {"0x80E5 type 0x0200", 0x80E5,
         ts + u64(1) + u16(0x0200) + "\x82" + u64(0) + byte(0) + byte(0) + u16(3) + "abc", true, unknown,
         [](const QByteArray &f) {
             // The fixed part of 0x80E5 is 8 + 8 + 2 + 1 + 8 + 1 + 1 + 2 = 31 bytes, hence the
             // failing 30-byte row and the 35 against 36 above. A type without a record, such as
             // 0x0200, leaves the reply valid with its content raw.
             VELKLinkTcpMessage0x80E5 m(f);
             EXPECT_EQ(m.outputParameters().content, QByteArray("abc"));
             EXPECT_TRUE(m.outputParameters().messageContent0x0106.teamCID.isEmpty());
         }},
        {"0x80E5 disbanded", 0x80E5,
         ts + u64(11) + u16(0x0106) + "\x82" + u64(0x99) + "\x05\x06" + u16(quint16(content.size())) +
             content,
         true, unknown,
         [content](const QByteArray &f) {
             VELKLinkTcpMessage0x80E5 m(f);
             const auto out = m.outputParameters();
             EXPECT_EQ(out.messageID, 11u);
             // 0x82 must come out as 130, so the byte is read unsigned.
             EXPECT_EQ(out.result, 130);
             EXPECT_EQ(out.extraTimestamp, 0x99u);
             EXPECT_TRUE(out.extraFlag);
             EXPECT_EQ(out.extraByte, 6);
             // The raw content stays available next to the record parsed from it.
             EXPECT_EQ(out.content, content);
             EXPECT_EQ(out.messageContent0x0106.teamName, QStringLiteral("team"));
             EXPECT_EQ(out.messageContent0x0106.operatorNickname, QStringLiteral("Alice"));
             EXPECT_TRUE(out.messageContent0x0101.teamCID.isEmpty()) << "other records stay empty";
         }},
        {"0x80E5 content cut in its team name", 0x80E5,
         ts + u64(11) + u16(0x0106) + "\x82" + u64(0) + byte(0) + byte(0) + u16(23) + content.left(23), false,
         QStringLiteral("can not extract the name of team.")},
        {"0x80E6 20 bytes", 0x80E6, ts + QByteArray(12, 0), false, QStringLiteral("消息体数据不完整")},
        {"0x80E6 length mismatch", 0x80E6, ts + u64(1) + u16(0x0106) + "\x03" + u16(9) + "abc", false,
         QStringLiteral("消息体长度不匹配，实际长度为24字节，期望长度为30字节")},
        {"0x80E6 team name cut", 0x80E6, ts + u64(1) + u16(0x0106) + "\x03" + u16(23) + content.left(23),
         false, QStringLiteral("can not extract the name of team."),
         [](const QByteArray &f) {
             // Cutting at 23 bytes leaves the CID, the length byte 4 and only "te" of the name.
             // The stated length is 23 too, so the size check passes and the failure comes from
             // the name. The team CID read before it stays in the record.
             VELKLinkTcpMessage0x80E6 m(f);
             EXPECT_EQ(m.outputParameters().messageContent0x0106.teamCID, QByteArray(20, 'T'));
         }},
        {"0x80E6 disbanded", 0x80E6,
         ts + u64(12) + u16(0x0106) + "\x81" + u16(quint16(content.size())) + content, true, unknown,
         [](const QByteArray &f) {
             // The fixed part here is 8 + 8 + 2 + 1 + 2 = 21 bytes. In the mismatch row above, 3
             // bytes of content give 24, while the stated 9 ask for 30.
             VELKLinkTcpMessage0x80E6 m(f);
             const auto out = m.outputParameters();
             EXPECT_EQ(out.timestamp, 0x0A0Bu);
             EXPECT_EQ(out.messageID, 12u);
             EXPECT_EQ(out.messagePriority, 129);
             EXPECT_EQ(out.messageContent0x0106.operatorCID, QByteArray(20, 'O'));
         }},
        {"0x80E6 type 0x0200", 0x80E6, ts + u64(12) + u16(0x0200) + "\x81" + u16(1) + "z", true, unknown},
    };
    for (const ReplyCase &c : cases) {
        // Puts the row's name on each failure, including those raised inside its check.
        SCOPED_TRACE(c.name);
        const QByteArray f = frame(c.id, c.body);
        QString error;
        // Must run before the text is compared, as this call is what fills error.
        EXPECT_EQ(parsedValid(c.id, f, &error), c.valid);
        EXPECT_EQ(error, c.error);
        // Runs for invalid rows as well, which is how the rows that fail halfway show what was
        // kept.
        if (c.check) {
            c.check(f);
        }
    }
}

TEST(InboxReplies, BadFrameKeepsTheBaseText)
{
    QByteArray f = frame(0x80E6, u64(1) + u64(2) + u16(0x0106) + "\x01" + u16(0));
    // Drops a byte after the length word was set, so the frame is shorter than it states. The base
    // class rejects it, and the derived constructor must leave that text in place.
    f.chop(1);
    VELKLinkTcpMessage0x80E6 m(f);
    EXPECT_FALSE(m.isValid());
    EXPECT_TRUE(m.errString().startsWith(QStringLiteral("message(0x80e6) specified-length")));
}

// Every content type through the push: only its own record is filled.
TEST(InboxReplies, PushFillsTheRecordOfItsType)
{
    // Building blocks for the contents: each is a 20-byte CID filled with one letter, then a
    // length byte and a name. Distinct letters make a CID read from the wrong place show up.
    const QByteArray t = QByteArray(20, 'T') + "\x01N";
    const QByteArray o = QByteArray(20, 'O') + "\x02op";
    const QByteArray d = QByteArray(20, 'D') + "\x03rem";
    const QByteArray m = QByteArray(20, 'M') + "\x03mem";
    const std::vector<std::pair<quint16, QByteArray>> contents = {
        {0x0101, t + o + "\x04info" + byte(0)},
        {0x0102, t + "\x03inv" + "\x04info" + "\x81" + QByteArray(20, 'B')},
        {0x0103, t + m},
        {0x0104, t + o + m},
        {0x0105, t + o + d + "\x03" + m + QByteArray(20, 'W') + "\x03new"},
        {0x0106, t + o},
        {0x0107, t + o + "\x03old"},
        {0x0108, t + o + d},
        {0x0109, t + o + d},
        {0x010a, t + o + d + "\x03old"},
        {0x010b, t + o + m},
    };
    for (const auto &c : contents) {
        // The trace prints the type in decimal: 257 is 0x0101 and 267 is 0x010b.
        SCOPED_TRACE(c.first);
        const QByteArray body =
            u64(1) + u64(2) + u16(c.first) + "\x03" + u16(quint16(c.second.size())) + c.second;
        VELKLinkTcpMessage0x80E6 push(frame(0x80E6, body));
        // Ends the whole test at the first content that fails to parse, so the types after it go
        // unchecked in that run.
        ASSERT_TRUE(push.isValid()) << push.errString().toStdString();
        const auto out = push.outputParameters();
        // The order matters: index i must hold the record of type 0x0101 + i, since the loop below
        // works out the type from the index.
        const QList<QByteArray> teamCIDs = {
            out.messageContent0x0101.teamCID, out.messageContent0x0102.teamCID,
            out.messageContent0x0103.teamCID, out.messageContent0x0104.teamCID,
            out.messageContent0x0105.teamCID, out.messageContent0x0106.teamCID,
            out.messageContent0x0107.teamCID, out.messageContent0x0108.teamCID,
            out.messageContent0x0109.teamCID, out.messageContent0x010a.teamCID,
            out.messageContent0x010b.teamCID};
        for (int i = 0; i < teamCIDs.size(); ++i) {
            // The comparison binds tighter than the ?: operator, so the CID is expected only at
            // the index of the pushed type. For 0x0106 that is i = 5, and the other ten must be
            // empty.
            EXPECT_EQ(teamCIDs.at(i), 0x0101 + i == c.first ? QByteArray(20, 'T') : QByteArray()) << i;
        }
    }
}

} // namespace
