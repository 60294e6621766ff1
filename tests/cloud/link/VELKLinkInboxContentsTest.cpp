// Inbox message contents: for every content type the full content and each
// of its prefixes, with the record read so far and the exact failure text.
#include "VELKLinkCommonInterface.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using DS = VELKLinkDataStruct;

// The kind of a field settles its width on the wire, how it is rendered and which shortage check
// applies. Only Text brings a length byte of its own; the byte CidAndLen is checked with belongs
// to the Text that follows. A new kind needs a case in shown(), or its text comes out empty.
enum class Kind
{
    Cid,       // 20 bytes
    CidAndLen, // 20 bytes, checked together with the length byte after it
    Text,      // length byte + UTF-8
    Byte,
};

// One field of a content. A vector of these stands in wire order, while `slot` follows the record,
// and the two can differ: in 0x0102 the invitee info (slot 4) comes before the result (slot 3).
struct Field
{
    Kind kind;
    QByteArray value; // CID bytes, UTF-8 text, or one byte
    int slot;         // position of the field in the record
    const char *missing;
    // Every Text with a non-empty value needs this. A null here would turn into an empty error,
    // which the test reads as a successful parse.
    const char *bytesMissing = nullptr; // texts: the length byte is there, the bytes are not
};

// Twenty equal bytes, so the letter shows which CID landed in a slot: cid('T') is rendered as "54"
// twenty times.
QByteArray cid(char c)
{
    return QByteArray(20, c);
}

QByteArray wire(const std::vector<Field> &fields)
{
    QByteArray out;
    for (const Field &f : fields) {
        if (f.kind == Kind::Text) {
            // The length counts UTF-8 bytes, not characters, and has one byte to fit in, so a
            // value may have at most 255 bytes.
            out.append(char(f.value.size()));
        }
        out.append(f.value);
    }
    return out;
}

QString shown(const Field &f)
{
    switch (f.kind) {
    case Kind::Cid:
    case Kind::CidAndLen:
        return QString::fromLatin1(f.value.toHex());
    case Kind::Text:
        return QString::fromUtf8(f.value);
    case Kind::Byte:
        // Through quint8 the byte 0x81 gives "129"; a signed char would give "-127".
        return QString::number(quint8(f.value.at(0)));
    }
    return {};
}

// What a parse of the first `size` bytes must give: the record's fields as
// texts (CIDs in hex, empty / "0" where not reached) and the failure text
// (empty when the parse succeeds).
struct Expected
{
    QStringList record;
    QString error;
};

// Walks the fields as a parser would and stops at the first that does not fit, leaving later slots
// at their defaults. For 0x0106 cut to 25 bytes, the team CID takes 20 and 5 remain for a name of
// 1 + 12 bytes: slot 0 is filled, the rest stay empty, and the error is the text for missing name
// bytes.
Expected expectedFor(const std::vector<Field> &fields, int fieldCount, const std::vector<int> &byteSlots, int size)
{
    Expected e;
    for (int i = 0; i < fieldCount; ++i) {
        e.record << QString();
    }
    // A number that was not reached is rendered as "0", not as an empty text, so its slot must
    // start that way for short prefixes to match.
    for (int s : byteSlots) {
        e.record[s] = QStringLiteral("0");
    }
    int p = 0;
    for (const Field &f : fields) {
        const int left = size - p;
        const int width = f.kind == Kind::Text ? 1 + f.value.size() : f.value.size();
        // 21 is the CID plus the next length byte. With exactly 20 bytes left a plain Cid would be
        // recorded, but this kind fails and its slot stays empty. On success the position still
        // moves by 20 only, as the length byte is read with the Text.
        if (f.kind == Kind::CidAndLen && left < 21) {
            e.error = QString::fromUtf8(f.missing);
            return e;
        }
        // Must come before the width check: with nothing left the length byte itself is missing,
        // which has a different text from missing bytes. An empty Text is one byte wide, so this
        // is the only check it can fail.
        if (f.kind == Kind::Text && left < 1) {
            e.error = QString::fromUtf8(f.missing);
            return e;
        }
        if (left < width) {
            e.error = QString::fromUtf8(f.kind == Kind::Text ? f.bytesMissing : f.missing);
            return e;
        }
        // Reached only when the whole field fits, so a partly present field leaves no trace in the
        // record.
        e.record[f.slot] = shown(f);
        p += width;
    }
    return e;
}

// The same form as shown() gives a CID. An unread, empty CID becomes an empty text, which equals
// the default of its slot.
QString hexOf(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex());
}

// One content with its expectations. `fieldCount` is the size of the record, not of `fields`: a
// refused 0x0102 has five fields on the wire and six slots, the last staying empty.
struct ContentCase
{
    const char *name;
    std::vector<Field> fields;
    int fieldCount;
    std::vector<int> byteSlots;
    // Parses and returns the record's fields as texts, in record order.
    std::function<QStringList(const QByteArray &, QString &, bool *)> parse;
};

// Here and in the functions below, the position in the list is the `slot` used in cases(), so an
// element moved here must be moved there too.
QStringList fields0101(const DS::MessageContent0x0101 &c)
{
    return {hexOf(c.teamCID),   c.teamName,    hexOf(c.operatorCID),
            c.operatorNickname, c.inviteeInfo, QString::number(c.result)};
}
// The result stands before the invitee info, the reverse of their order on the wire.
QStringList fields0102(const DS::MessageContent0x0102 &c)
{
    return {hexOf(c.teamCID),          c.teamName,    c.inviteeNickname,
            QString::number(c.result), c.inviteeInfo, hexOf(c.inviteeCID)};
}
QStringList fields0103(const DS::MessageContent0x0103 &c)
{
    return {hexOf(c.teamCID), c.teamName, hexOf(c.memberCID), c.memberNickname};
}
QStringList fields0104(const DS::MessageContent0x0104 &c)
{
    return {hexOf(c.teamCID),   c.teamName,         hexOf(c.operatorCID),
            c.operatorNickname, hexOf(c.memberCID), c.memberNickname};
}
QStringList fields0105(const DS::MessageContent0x0105 &c)
{
    return {hexOf(c.teamCID),        c.teamName,
            hexOf(c.operatorCID),    c.operatorNickname,
            hexOf(c.terminalCID),    c.terminalRemark,
            QString::number(c.role), hexOf(c.oldMemberCID),
            c.oldMemberNickname,     hexOf(c.newMemberCID),
            c.newMemberNickname};
}
QStringList fields0106(const DS::MessageContent0x0106 &c)
{
    return {hexOf(c.teamCID), c.teamName, hexOf(c.operatorCID), c.operatorNickname};
}
// The former name is at index 1 and the new one at 2, though the new one comes first on the wire.
QStringList fields0107(const DS::MessageContent0x0107 &c)
{
    return {hexOf(c.teamCID), c.teamName, c.newTeamName, hexOf(c.operatorCID), c.operatorNickname};
}
// A template so that the results for 0x0108 and 0x0109 share one rendering; PARSER leaves R to be
// deduced from the argument.
template<typename R> QStringList fieldsBinding(const R &c)
{
    return {hexOf(c.teamCID),   c.teamName,           hexOf(c.operatorCID),
            c.operatorNickname, hexOf(c.terminalCID), c.terminalRemark};
}
QStringList fields010a(const DS::MessageContent0x010a &c)
{
    return {hexOf(c.teamCID),     c.teamName,          hexOf(c.operatorCID), c.operatorNickname,
            hexOf(c.terminalCID), c.newTerminalRemark, c.oldTerminalRemark};
}
QStringList fields010b(const DS::MessageContent0x010b &c)
{
    return {hexOf(c.teamCID),   c.teamName,         hexOf(c.operatorCID),
            c.operatorNickname, hexOf(c.memberCID), c.memberNickname};
}

// `type` is pasted onto the method name, so it must be the literal code, such as 0x0101. Each call
// makes its own interface object, so no state in it can pass from one prefix to the next.
#define PARSER(type, render)                                                                                 \
    [](const QByteArray &content, QString &error, bool *ok) {                                                \
        VELKLinkCommonInterface common;                                                                      \
        return render(common.extractMessageContent##type(content, error, ok));                               \
    }

// 0x0107 expects these two texts for both of its names. The record tells the failures apart: slot
// 2 is still empty when the first name fails and filled when the second does.
const char *const TeamLen = "can not extract the length of team name.";
const char *const TeamName = "can not extract the name of team.";

// Builds the table of contents. Failure texts are compared as whole strings, so one letter changed
// here makes the prefixes that end in that field fail.
std::vector<ContentCase> cases()
{
    const QByteArray team = QByteArray("测试团队");
    const QByteArray longTeam = QByteArray(250, 'T');
    // The invitation contents 0x0101 and 0x0102 expect this wording; the others expect the one
    // with "the cid" below.
    const auto teamCidInvite = Field{Kind::Cid, cid('T'), 0, "can not extract cid of team."};
    const auto teamCid = Field{Kind::Cid, cid('T'), 0, "can not extract the cid of team."};
    const auto teamName = Field{Kind::Text, team, 1, TeamLen, TeamName};
    // The text speaks of the nickname's length because the check covers that byte as well, even
    // when it is the CID that is cut short.
    const auto opChecked = [](int slot) {
        return Field{Kind::CidAndLen, cid('O'), slot, "can not extract the length of operator nickname."};
    };
    // Follows opChecked() wherever it is used here, so its length byte is known to be present and
    // only the second text can be expected.
    const auto opNick = [](int slot) {
        return Field{Kind::Text, QByteArray("操作员"), slot,
                     "can not extract the length of operator nickname.",
                     "can not extract the nickname of operator."};
    };
    const auto terminal = [](int slot) {
        return Field{Kind::Cid, cid('D'), slot, "can not extract the CID of terminal."};
    };
    const auto remark = [](int slot) {
        return Field{Kind::Text, QByteArray("机库 1"), slot, "can not extract the bytes of terminal remark.",
                     "can not extract the terminal remark."};
    };
    const std::vector<Field> invitation = {
        teamCidInvite,
        teamName,
        {Kind::Cid, cid('O'), 2, "can not extract the operator cid of team."},
        {Kind::Text, QByteArray("Alice"), 3, "can not extract the length of inviter nickname.",
         "can not extract the nickname of invitor."},
        {Kind::Text, QByteArray("bob@example.com"), 4, "can not extract the length of invitee info.",
         "can not extract the info of invitee."},
        {Kind::Byte, QByteArray(1, '\0'), 5, "can not extract result."},
    };
    // The indexes below are wire positions in `invitation`: 1 is the team name, 5 the result. A
    // length of 250 would be -6 if read as a signed char, and result 1, unlike the 0 above,
    // differs from the "0" of an unread slot.
    std::vector<Field> invitationLongName = invitation;
    invitationLongName[1].value = longTeam;
    invitationLongName[5].value = QByteArray(1, '\x01');

    const auto replied = [&](char result) {
        std::vector<Field> f = {
            teamCidInvite,
            teamName,
            {Kind::Text, QByteArray("Bob"), 2, "can not extract the length of invitee nickname.",
             "can not extract the nickname of invitee."},
            {Kind::Text, QByteArray("bob@example.com"), 4, "can not extract the length of invitee info.",
             "can not extract the info of invitee."},
            {Kind::Byte, QByteArray(1, result), 3, "can not extract the result of invitation reply."},
        };
        // Only result 129 is followed by the invitee's CID. Without the cast, char(129) is -127
        // where char is signed and would never match.
        if (quint8(result) == 129) {
            f.push_back({Kind::Cid, cid('B'), 5, "can not extract the info of invitee cid."});
        }
        return f;
    };
    const std::vector<Field> binding = {teamCid, teamName, opChecked(2), opNick(3), terminal(4), remark(5)};

    // After the fields come the record size and the slots that start as "0". A Byte field's slot
    // has to be in that list, or the prefixes ending before it expect an empty text.
    return {
        {"0x0101 invitation", invitation, 6, {5}, PARSER(0x0101, fields0101)},
        {"0x0101 team name of 250 bytes", invitationLongName, 6, {5}, PARSER(0x0101, fields0101)},
        {"0x0102 accepted (129) with invitee CID", replied(char(129)), 6, {3}, PARSER(0x0102, fields0102)},
        {"0x0102 refused (1)", replied(1), 6, {3}, PARSER(0x0102, fields0102)},
        {"0x0103 member left",
         {teamCid,
          teamName,
          {Kind::Cid, cid('M'), 2, "can not extract the cid of member."},
          {Kind::Text, QByteArray("Bob"), 3, "can not extract the length of member nickname.",
           "can not extract the nickname of member."}},
         4,
         {},
         PARSER(0x0103, fields0103)},
        {"0x0104 member removed",
         {teamCid,
          teamName,
          {Kind::Cid, cid('O'), 2, "can not extract the operator cid of team."},
          {Kind::Text, QByteArray("Alice"), 3, "can not extract the length of operator nickname.",
           "can not extract the nickname of operator."},
          {Kind::Cid, cid('M'), 4, "can not extract the member cid of team."},
          {Kind::Text, QByteArray("Bob"), 5, "can not extract the length of member nickname.",
           "can not extract the nickname of member."}},
         6,
         {},
         PARSER(0x0104, fields0104)},
        {"0x0105 role passed",
         {teamCid,
          teamName,
          {Kind::Cid, cid('O'), 2, "can not extract the operator cid of team."},
          {Kind::Text, QByteArray("Alice"), 3, "can not extract the length of operator nickname.",
           "can not extract the nickname of operator."},
          terminal(4),
          remark(5),
          {Kind::Byte, QByteArray(1, '\x02'), 6, "can not extract access terminal role."},
          {Kind::Cid, cid('1'), 7, "can not extract the old access trml role member cid of team."},
          {Kind::Text, QByteArray("Carol"), 8,
           "can not extract the length of old access trml role member cid.",
           "can not extract the nickname of old access trml role member."},
          {Kind::Cid, cid('2'), 9, "can not extract the new access trml role member cid of team."},
          {Kind::Text, QByteArray("Dave"), 10,
           "can not extract the length of new access trml role member cid.",
           "can not extract the nickname of new access trml role member."}},
         11,
         {6},
         PARSER(0x0105, fields0105)},
        {"0x0106 disbanded",
         {teamCid,
          teamName,
          {Kind::Cid, cid('O'), 2, "can not extract the cid of operator."},
          {Kind::Text, QByteArray("Alice"), 3, "can not extract the length of operator name.",
           "can not extract the name of operator."}},
         4,
         {},
         PARSER(0x0106, fields0106)},
        // The name in the usual place is the new name, the former comes last.
        {"0x0107 renamed",
         {teamCid,
          {Kind::Text, QByteArray("B-new"), 2, TeamLen, TeamName},
          opChecked(3),
          opNick(4),
          {Kind::Text, QByteArray("A-old"), 1, TeamLen, TeamName}},
         5,
         {},
         PARSER(0x0107, fields0107)},
        {"0x0108 bound", binding, 6, {}, PARSER(0x0108, fieldsBinding)},
        {"0x0109 unbound", binding, 6, {}, PARSER(0x0109, fieldsBinding)},
        {"0x010a remark changed",
         {teamCid,
          teamName,
          opChecked(2),
          opNick(3),
          terminal(4),
          {Kind::Text, QByteArray("新备注"), 5, "can not extract the length of new trml remark.",
           "can not extract the remark of bew trml."},
          {Kind::Text, QByteArray("old"), 6, "can not extract the length of old trml remark.",
           "can not extract the remark of old trml."}},
         7,
         {},
         PARSER(0x010a, fields010a)},
        {"0x010b member joined",
         {teamCid,
          teamName,
          opChecked(2),
          opNick(3),
          {Kind::CidAndLen, cid('M'), 4, "can not extract the length of member nickname."},
          {Kind::Text, QByteArray("Bob"), 5, "can not extract the length of member nickname.",
           "can not extract the nickname of member."}},
         6,
         {},
         PARSER(0x010b, fields010b)},
    };
}

// Goes through every length from 0 to the full size inclusive; the 59 bytes of 0x0106, for
// instance, give 60 parses, and only the last may succeed.
TEST(InboxContents, EveryPrefixFailsAtItsFirstMissingFieldAndTheWholeParses)
{
    for (const ContentCase &c : cases()) {
        const QByteArray content = wire(c.fields);
        for (int size = 0; size <= content.size(); ++size) {
            SCOPED_TRACE(std::string(c.name) + ", prefix of " + std::to_string(size) + " of " +
                         std::to_string(content.size()) + " bytes");
            const Expected want = expectedFor(c.fields, c.fieldCount, c.byteSlots, size);
            // The marker shows both sides: a failure has to replace it, a success has to leave it
            // alone.
            QString error = QStringLiteral("untouched");
            // Starts as the opposite of the expected outcome, so a parser that never sets the flag
            // fails the test at every size.
            bool ok = size == content.size() ? false : true;
            const QStringList got = c.parse(content.left(size), error, &ok);
            EXPECT_EQ(got, want.record);
            if (want.error.isEmpty()) {
                EXPECT_TRUE(ok);
                EXPECT_EQ(error, QStringLiteral("untouched"));
            } else {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, want.error);
            }
        }
        // Bytes after the last field change nothing; a null flag is allowed.
        QString error;
        const Expected whole = expectedFor(c.fields, c.fieldCount, c.byteSlots, content.size());
        // The explicit 11 is three control bytes plus the eight letters of "trailing". `error` is
        // still empty here, which the check after this one relies on.
        EXPECT_EQ(c.parse(content + QByteArray("\x01\x02\x03trailing", 11), error, nullptr), whole.record)
            << c.name;
        EXPECT_TRUE(error.isEmpty()) << c.name;
        // Five bytes are too few for the CID each content starts with, so slot 0 stays empty and
        // the error must be set even without a flag.
        EXPECT_EQ(c.parse(QByteArray(5, 'x'), error, nullptr).at(0), QString()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

// Shapes the table does not hold. All calls share `error` and `ok`, so each block checks them
// before the next parse, and `error` is looked at only after a failure. The literal with "Alice"
// is split because a hex escape would take the A as another digit.
TEST(InboxContents, SpecificShapes)
{
    VELKLinkCommonInterface common;
    QString error;
    bool ok = true;

    // An empty team name: the next field starts at offset 21.
    const QByteArray emptyName = cid('T') + QByteArray(1, '\0') + cid('O') +
                                 QByteArray("\x05"
                                            "Alice",
                                            6);
    const auto disbanded = common.extractMessageContent0x0106(emptyName, error, &ok);
    EXPECT_TRUE(ok);
    // Qt treats null and empty strings as equal, so either passes.
    EXPECT_EQ(disbanded.teamName, QString());
    EXPECT_EQ(disbanded.operatorCID, cid('O'));
    EXPECT_EQ(disbanded.operatorNickname, QStringLiteral("Alice"));

    // The operator name's length byte announces 5 bytes and is the last byte.
    const auto cut =
        common.extractMessageContent0x0106(cid('T') + QByteArray(1, '\0') + cid('O') + "\x05", error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("can not extract the name of operator."));
    // What was read before the failure stays in the returned record.
    EXPECT_EQ(cut.operatorCID, cid('O'));

    // 0x0102: result 129 and only 19 more bytes.
    const QByteArray head = cid('T') + QByteArray("\x01T\x01n\x01i", 6);
    // The head is 20 + 3 * 2 = 26 bytes, the result is the 27th, and the 19 that follow end at 46,
    // one short of the 47 needed.
    const auto short129 = common.extractMessageContent0x0102(head + "\x81" + QByteArray(19, 'B'), error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QStringLiteral("can not extract the info of invitee cid."));
    // The result is kept although the parse fails, and the incomplete CID is not stored in part.
    EXPECT_EQ(short129.result, 129);
    EXPECT_TRUE(short129.inviteeCID.isEmpty());
    // Result 1 succeeds right after the result byte, whatever follows.
    const auto refused = common.extractMessageContent0x0102(head + "\x01" + QByteArray(3, 'z'), error, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(refused.inviteeCID.isEmpty());

    // Invalid UTF-8 is decoded with replacement characters, never read past.
    const auto odd =
        common.extractMessageContent0x0103(cid('T') + "\x02\xff\xfe" + cid('M') + "\x01\xc3", error, &ok);
    // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one replacement character. 0xc3
    // opens a two-byte sequence, but the content ends there, which gives one more.
    EXPECT_TRUE(ok);
    EXPECT_EQ(odd.teamName.size(), 2);
    EXPECT_EQ(odd.memberNickname, QString(QChar::ReplacementCharacter));

    // 0x0108 and 0x0109 read the same bytes the same way.
    const QByteArray bytes = cid('T') + "\x01T" + cid('O') + "\x02op" + cid('D') + "\x03rem";
    // A plain literal is appended only up to its first zero byte. That works here as no length is
    // 0; the empty names above need QByteArray(1, '\0').
    const auto bound = common.extractMessageContent0x0108(bytes, error, &ok);
    const auto unbound = common.extractMessageContent0x0109(bytes, error, &ok);
    EXPECT_EQ(fieldsBinding(bound), fieldsBinding(unbound));
}

} // namespace
