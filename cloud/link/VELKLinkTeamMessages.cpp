/*
 * Turns team requests into message bodies and parses the reply frames into fields. A request is a
 * plain record: its fields have to be set before bodyToBigEndianArray(), which appends them in
 * wire order and leaves the object unchanged. A reply does its parsing in the constructor, where a
 * VELKLinkReader walks the body from front to back, so the order of the read statements is the
 * wire format. Where a reply has a variable part, its fixed bytes are checked first and then the
 * total size, worked out from a length just read. Record lists go through a second reader over the
 * option bytes alone.
 */
#include "VELKLinkTeamMessages.h"

#include "VELKLinkDataStruct.h"
#include "VELKLinkReader.h"

using namespace VELKLinkBytes;

namespace {

// The size checks below carry the CID's 20 bytes inside literals too (29, 30, 49, n + 21), so a
// change of this width has to reach them as well.
constexpr int CidSize = VELKLinkReader::CidSize;
// Limits of a team name in UTF-8 bytes, not characters: with three-byte characters, 24 bytes hold
// 8 of them.
constexpr int TeamNameMax = 24;
constexpr int TeamNameMin = 2;
// Widths of the two account fields in 0x00D2 and 0x80D2. Both fields are present whichever kind of
// account is meant; the length byte before each tells how much of it counts.
constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;
constexpr quint16 AreaNumber = 86;

// Item types of a team's information (0x80DA).
constexpr quint8 TeamInfoName = 1;
constexpr quint8 TeamInfoOwnerCID = 2;
constexpr quint8 TeamInfoOwnerNickname = 3;
constexpr quint8 TeamInfoMemberCount = 4;
constexpr quint8 TeamInfoTerminalCount = 5;

// timestamp | CID as given: the body of leave, dissolve, information,
// member count and the unused 0x00DB.
QByteArray timestampAndCid(quint64 timestamp, const QByteArray &cid)
{
    // The CID is neither padded nor cut here. 0x00D5, 0x00DD and 0x01D1 append further fields
    // behind it, so a CID of another length would shift all that follows.
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(cid);
    return body;
}

// The second length text of the family.
QString notEqualText()
{
    // Returned with %1 and %2 still unfilled; callers hand it to expectSize() as it is.
    return QStringLiteral(
        "The actual length(%1 bytes) of the message body does not equal to expected length(%2 bytes)");
}

// 0x80D0 and 0x80D1 after their first check: timestamp | CID | n | name | result.
void readNameResult(VELKLinkReader &r, VELKLinkTcpMessage0x80D0::OutputParameters &out)
{
    // The name length has to be read before the exact check, because the expected size depends on
    // it: 8 + 20 + 1 + n + 1 = n + 30. A name of 6 bytes needs a body of 36.
    out.timestamp = r.u64();
    out.teamCID = r.cid();
    out.teamNameLength = r.u8();
    r.expectSize(out.teamNameLength + 30, QStringLiteral("消息体长度不匹配"));
    out.teamName = r.utf8(out.teamNameLength);
    out.result = r.u8();
}

} // namespace

namespace VELKLinkTeamText {

QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    // The qualification matters: inside this namespace a bare utf8Prefix would find this very
    // function first and recurse without end.
    return VELKLinkBytes::utf8Prefix(text, maxBytes);
}

QByteArray teamNameBytes(const QString &name)
{
    return utf8Prefix(name, TeamNameMax);
}

} // namespace VELKLinkTeamText

// ---- requests -----------------------------------------------------------------------

VELKLinkTcpMessage0x00D0::VELKLinkTcpMessage0x00D0(QObject *parent)
    : VELKLinkMessageBase(0x00D0, true, parent)
{
}
VELKLinkTcpMessage0x00D0::~VELKLinkTcpMessage0x00D0() = default;

// Body: timestamp | n | name. The new team has no CID yet to send; the reply 0x80D0 brings one.
QByteArray VELKLinkTcpMessage0x00D0::bodyToBigEndianArray()
{
    QByteArray name = VELKLinkTeamText::teamNameBytes(teamName);
    // Short names are filled with zero bytes, and the fill counts in the length byte: "A" goes out
    // as length 2 and the bytes 41 00, an empty name as length 2 and 00 00.
    if (name.size() < TeamNameMin) {
        name.append(QByteArray(TeamNameMin - name.size(), '\0'));
    }
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, quint8(name.size()));
    body.append(name);
    return body;
}

VELKLinkTcpMessage0x00D1::VELKLinkTcpMessage0x00D1(QObject *parent)
    : VELKLinkMessageBase(0x00D1, true, parent)
{
}
VELKLinkTcpMessage0x00D1::~VELKLinkTcpMessage0x00D1() = default;

// Body: timestamp | team CID | n | name. Unlike 0x00D0 the name is not filled up to the minimum,
// so an empty one goes out with length 0 and no name bytes.
QByteArray VELKLinkTcpMessage0x00D1::bodyToBigEndianArray()
{
    const QByteArray name = VELKLinkTeamText::teamNameBytes(teamName);
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(teamCID);
    appendU8(body, quint8(name.size()));
    body.append(name);
    return body;
}

VELKLinkTcpMessage0x00D2::VELKLinkTcpMessage0x00D2(QObject *parent)
    : VELKLinkMessageBase(0x00D2, true, parent)
{
}
VELKLinkTcpMessage0x00D2::~VELKLinkTcpMessage0x00D2() = default;

QByteArray VELKLinkTcpMessage0x00D2::bodyToBigEndianArray()
{
    // Latin-1 yields one byte per UTF-16 unit, and the same bytes serve either field, so
    // latin.size() is the length byte for a phone number and for an address.
    const QByteArray latin = account.toLatin1();
    // The '@' alone decides. Any account without one, even an empty one, is sent as a phone
    // number.
    const bool email = account.contains(QLatin1Char('@'));
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(teamCID);
    appendU8(body, email ? VELKLinkDataStruct::UserBindingTypeEmailAddress
                         : VELKLinkDataStruct::UserBindingTypePhoneNumber);
    // Sent with e-mail accounts too, as the layout has no optional fields.
    appendU16(body, AreaNumber);
    // Only the chosen field gets content; the other has length 0 and an empty value but still
    // takes its place, which keeps the offsets fixed. An account of 11 digits gives 11 for the
    // phone length and 0 for the e-mail length; an address of 16 characters gives 0 and 16.
    appendU8(body, email ? 0 : quint8(latin.size()));
    appendFixed(body, email ? QByteArray() : latin, PhoneNumberField);
    appendU8(body, email ? quint8(latin.size()) : 0);
    appendFixed(body, email ? latin : QByteArray(), EmailAddressField);
    return body;
}

VELKLinkTcpMessage0x00D3::VELKLinkTcpMessage0x00D3(QObject *parent)
    : VELKLinkMessageBase(0x00D3, true, parent)
{
}
VELKLinkTcpMessage0x00D3::~VELKLinkTcpMessage0x00D3() = default;

// Body: timestamp | message ID (64 bits) | operation (one byte). The message ID stands where most
// requests of this family have the team CID.
QByteArray VELKLinkTcpMessage0x00D3::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, messageID);
    appendU8(body, operation);
    return body;
}

VELKLinkTcpMessage0x00D4::VELKLinkTcpMessage0x00D4(QObject *parent)
    : VELKLinkMessageBase(0x00D4, true, parent)
{
}
VELKLinkTcpMessage0x00D4::~VELKLinkTcpMessage0x00D4() = default;

QByteArray VELKLinkTcpMessage0x00D4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, value);
    return body;
}

VELKLinkTcpMessage0x00D5::VELKLinkTcpMessage0x00D5(QObject *parent)
    : VELKLinkMessageBase(0x00D5, true, parent)
{
}
VELKLinkTcpMessage0x00D5::~VELKLinkTcpMessage0x00D5() = default;

// Body: timestamp | team CID | member CID. The reply 0x80D5 has these same three fields followed
// by a result byte.
QByteArray VELKLinkTcpMessage0x00D5::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    body.append(memberCID);
    return body;
}

VELKLinkTcpMessage0x00D6::VELKLinkTcpMessage0x00D6(QObject *parent)
    : VELKLinkMessageBase(0x00D6, true, parent)
{
}
VELKLinkTcpMessage0x00D6::~VELKLinkTcpMessage0x00D6() = default;
QByteArray VELKLinkTcpMessage0x00D6::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00D7::VELKLinkTcpMessage0x00D7(QObject *parent)
    : VELKLinkMessageBase(0x00D7, true, parent)
{
}
VELKLinkTcpMessage0x00D7::~VELKLinkTcpMessage0x00D7() = default;
QByteArray VELKLinkTcpMessage0x00D7::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00D8::VELKLinkTcpMessage0x00D8(QObject *parent)
    : VELKLinkMessageBase(0x00D8, true, parent)
{
}
VELKLinkTcpMessage0x00D8::~VELKLinkTcpMessage0x00D8() = default;
// The timestamp is the whole body: no team is named, and the reply 0x80D8 gives a number of teams.
QByteArray VELKLinkTcpMessage0x00D8::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x00D9::VELKLinkTcpMessage0x00D9(QObject *parent)
    : VELKLinkMessageBase(0x00D9, true, parent)
{
}
VELKLinkTcpMessage0x00D9::~VELKLinkTcpMessage0x00D9() = default;
// Body: timestamp | offset, with no CID, since the list asked for is one of teams. The offset is
// 16 bits wide here and in the reply 0x80D9.
QByteArray VELKLinkTcpMessage0x00D9::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x00DA::VELKLinkTcpMessage0x00DA(QObject *parent)
    : VELKLinkMessageBase(0x00DA, true, parent)
{
}
VELKLinkTcpMessage0x00DA::~VELKLinkTcpMessage0x00DA() = default;
QByteArray VELKLinkTcpMessage0x00DA::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00DB::VELKLinkTcpMessage0x00DB(QObject *parent)
    : VELKLinkMessageBase(0x00DE, true, parent)
{
}
VELKLinkTcpMessage0x00DB::~VELKLinkTcpMessage0x00DB() = default;
QByteArray VELKLinkTcpMessage0x00DB::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, cid);
}

VELKLinkTcpMessage0x00DC::VELKLinkTcpMessage0x00DC(QObject *parent)
    : VELKLinkMessageBase(0x00DC, true, parent)
{
}
VELKLinkTcpMessage0x00DC::~VELKLinkTcpMessage0x00DC() = default;
QByteArray VELKLinkTcpMessage0x00DC::bodyToBigEndianArray()
{
    return timestampAndCid(timestamp, teamCID);
}

VELKLinkTcpMessage0x00DD::VELKLinkTcpMessage0x00DD(QObject *parent)
    : VELKLinkMessageBase(0x00DD, true, parent)
{
}
VELKLinkTcpMessage0x00DD::~VELKLinkTcpMessage0x00DD() = default;
// Body: timestamp | team CID | offset. The offset comes after the CID, as it does in the reply
// 0x80DD.
QByteArray VELKLinkTcpMessage0x00DD::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x01D0::VELKLinkTcpMessage0x01D0(QObject *parent)
    : VELKLinkMessageBase(0x01D0, true, parent)
{
}
VELKLinkTcpMessage0x01D0::~VELKLinkTcpMessage0x01D0() = default;
QByteArray VELKLinkTcpMessage0x01D0::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    // The CIDs are text in this class, so they are converted to Latin-1 and written as fields of
    // CidSize bytes. The other requests append the CID bytes as given.
    appendFixed(body, teamCID.toLatin1(), CidSize);
    appendFixed(body, trmlCID.toLatin1(), CidSize);
    return body;
}

VELKLinkTcpMessage0x01D1::VELKLinkTcpMessage0x01D1(QObject *parent)
    : VELKLinkMessageBase(0x01D1, true, parent)
{
}
VELKLinkTcpMessage0x01D1::~VELKLinkTcpMessage0x01D1() = default;
// Body: timestamp | team CID | member CID | terminal CID | role. The reply 0x81D1 repeats this
// order and adds a result byte, which makes 70 bytes.
QByteArray VELKLinkTcpMessage0x01D1::bodyToBigEndianArray()
{
    QByteArray body = timestampAndCid(timestamp, teamCID);
    body.append(memberCID);
    body.append(trmlCID);
    appendU8(body, role);
    return body;
}

// ---- replies ------------------------------------------------------------------------

VELKLinkTcpMessage0x80D0::VELKLinkTcpMessage0x80D0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 30 bytes is the body with an empty name: 8 + 20 + 1 + 0 + 1. readNameResult() then checks
    // the exact size.
    r.expectAtLeast(30, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为54字节"));
    readNameResult(r, output);
}
VELKLinkTcpMessage0x80D0::~VELKLinkTcpMessage0x80D0() = default;

VELKLinkTcpMessage0x80D1::VELKLinkTcpMessage0x80D1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 29 bytes reach just to the length byte. A body of exactly 29 passes here but not the n + 30
    // check in readNameResult(), so the real minimum is 30, as for 0x80D0.
    r.expectAtLeast(29, QStringLiteral("消息体数据有误"));
    // The helper takes 0x80D0's OutputParameters by reference, so this class's output has to stay
    // compatible with that type.
    readNameResult(r, output);
}
VELKLinkTcpMessage0x80D1::~VELKLinkTcpMessage0x80D1() = default;

// timestamp (8) | team CID (20) | account type (1) | area (2) | p (1) |
// phone (11) | e (1) | e-mail (48) | n (1) | nickname (n) | result (1)
VELKLinkTcpMessage0x80D2::VELKLinkTcpMessage0x80D2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 93 bytes reach up to and including the nickname's length byte: 8 + 20 + 1 + 2 + 1 + 11 + 1 +
    // 48 + 1.
    r.expectAtLeast(93, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为118字节"));
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.accountType = r.u8();
    output.areaNumber = r.u16();
    output.phoneNumberLength = r.u8();
    r.check(output.phoneNumberLength <= PhoneNumberField, QStringLiteral("手机号码指定长度有误"));
    // The whole field is consumed whatever its length byte says, so that the next read starts at
    // the e-mail length; left() then drops the filler. For an e-mail account with phone length 0
    // the number comes out empty.
    output.phoneNumber = r.bytes(PhoneNumberField).left(output.phoneNumberLength);
    output.emailAddressLength = r.u8();
    r.check(output.emailAddressLength <= EmailAddressField, QStringLiteral("邮箱指定长度有误"));
    output.emailAddress = r.bytes(EmailAddressField).left(output.emailAddressLength);
    output.nicknameLength = r.u8();
    // The 93 bytes already read, the nickname and one result byte: a nickname of 5 bytes needs a
    // body of 99.
    r.expectSize(output.nicknameLength + 94, QStringLiteral("消息体长度不匹配"));
    output.nickname = r.utf8(output.nicknameLength);
    output.result = r.u8();
}
VELKLinkTcpMessage0x80D2::~VELKLinkTcpMessage0x80D2() = default;

// timestamp (8) | team CID (20) | n (1) | name (n) | result (1) | ...
VELKLinkTcpMessage0x80D3::VELKLinkTcpMessage0x80D3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(30, QStringLiteral("消息体长度不匹配，实际长度为%1字节"));
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.teamNameLength = r.u8();
    // Strictly greater, because the result byte follows the name. In a body of 40 bytes 11 remain
    // here, so a name of up to 10 passes. This is no exact size check: bytes behind the result are
    // allowed and stay unread.
    r.check(r.remaining() > output.teamNameLength, QStringLiteral("团队名称指定长度有误"));
    // The name is kept as raw bytes here, while 0x80D0 and 0x80D1 decode theirs as UTF-8.
    output.teamName = r.bytes(output.teamNameLength);
    output.result = r.u8();
}
VELKLinkTcpMessage0x80D3::~VELKLinkTcpMessage0x80D3() = default;

VELKLinkTcpMessage0x80D4::VELKLinkTcpMessage0x80D4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 + 8 + 1: timestamp, CID, 64-bit value and code.
    r.expectSize(37);
    output.timestamp = r.u64();
    output.cid = r.cid();
    output.value = r.u64();
    output.code = r.u8();
}
VELKLinkTcpMessage0x80D4::~VELKLinkTcpMessage0x80D4() = default;

VELKLinkTcpMessage0x80D5::VELKLinkTcpMessage0x80D5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 + 20 + 1: timestamp, team CID, member CID and result.
    r.expectSize(49);
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.memberCID = r.cid();
    output.result = r.u8();
}
VELKLinkTcpMessage0x80D5::~VELKLinkTcpMessage0x80D5() = default;

namespace {
// 0x80D6 and 0x80D7: timestamp | team CID | result, exactly 29 bytes.
void readTeamResult(VELKLinkMessageBase &m, VELKLinkTcpMessage0x80D6::OutputParameters &out)
{
    // Shared by two classes through 0x80D6's OutputParameters; a field added there is not filled
    // in for either class until it is read here.
    VELKLinkReader r(m);
    r.expectSize(29);
    out.timestamp = r.u64();
    out.teamCID = r.cid();
    out.result = r.u8();
}

// 0x80DC and 0x80DF: timestamp | CID | u16, exactly 30 bytes.
void readCidCount(VELKLinkMessageBase &m, const QString &text, quint64 &timestamp, QByteArray &cid,
                  quint16 &count)
{
    // The results go out through separate references because the two classes name their fields
    // differently: teamCID and numberOfMember in 0x80DC, cid and value in 0x80DF.
    VELKLinkReader r(m);
    r.expectSize(30, text);
    timestamp = r.u64();
    cid = r.cid();
    count = r.u16();
}
} // namespace

VELKLinkTcpMessage0x80D6::VELKLinkTcpMessage0x80D6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    readTeamResult(*this, output);
}
VELKLinkTcpMessage0x80D6::~VELKLinkTcpMessage0x80D6() = default;

VELKLinkTcpMessage0x80D7::VELKLinkTcpMessage0x80D7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    readTeamResult(*this, output);
}
VELKLinkTcpMessage0x80D7::~VELKLinkTcpMessage0x80D7() = default;

VELKLinkTcpMessage0x80D8::VELKLinkTcpMessage0x80D8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 2: timestamp and a 16-bit count.
    r.expectSize(10);
    output.timestamp = r.u64();
    output.numberOfTeam = r.u16();
}
VELKLinkTcpMessage0x80D8::~VELKLinkTcpMessage0x80D8() = default;

// timestamp (8) | offset (2) | L (2) | team records (L), each:
// team CID (20) | n (1) | name (n)
VELKLinkTcpMessage0x80D9::VELKLinkTcpMessage0x80D9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(12, QStringLiteral("lack of data(%1 bytes)"));
    output.timestamp = r.u64();
    output.offset = r.u16();
    output.optionLength = r.u16();
    // The sum is computed as int, so even the largest length, 65535, gives 65547 and does not wrap
    // round.
    r.expectSize(output.optionLength + 12, notEqualText());
    // The raw records stay available in options; the parsed ones are collected in teams.
    output.options = r.rest();
    extractTeamListOption(output.options);
}
VELKLinkTcpMessage0x80D9::~VELKLinkTcpMessage0x80D9() = default;

// Records taken before a fault stay in the list.
void VELKLinkTcpMessage0x80D9::extractTeamListOption(QByteArray data)
{
    VELKLinkReader r(*this, data);
    // The first check covers the CID and the length byte, which the peek below needs.
    while (r.more() && r.need(CidSize + 1, QStringLiteral("team option lack of data"))) {
        // Peeks at the length byte behind the CID without moving on, so that the whole record can
        // be checked before any of it is taken. With n = 5 the record needs 5 + 21 = 26 bytes; a
        // truncated one is never appended in part.
        const quint8 n = r.u8At(r.position() + CidSize);
        if (!r.need(n + 21, QStringLiteral("team option lacks of data"))) {
            break;
        }
        TeamListOption option;
        option.teamCID = r.cid();
        // Reads the peeked byte again, this time moving past it to the name.
        option.teamNameLength = r.u8();
        option.teamName = r.utf8(n);
        teams.append(option);
    }
}

// timestamp (8) | team CID (20) | flag (1) | L (2) | items (L)
VELKLinkTcpMessage0x80DA::VELKLinkTcpMessage0x80DA(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 + 1 + 2: all that stands before the items.
    r.expectAtLeast(31, QStringLiteral("lack of data(%1 bytes)"));
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.flag = r.u8();
    output.optionLength = r.u16();
    r.expectSize(output.optionLength + 31, notEqualText());
    output.options = r.rest();
    extractTeamInfoOptions(output.options);
}
VELKLinkTcpMessage0x80DA::~VELKLinkTcpMessage0x80DA() = default;

// Items in any order, a repeated one overwriting the earlier value:
//   type (1) | length (1) | value (length)   types 1 name, 2 owner CID, 3 owner nickname
//   type (1) | any (1) | count (2)           types 4 members, 5 terminals
void VELKLinkTcpMessage0x80DA::extractTeamInfoOptions(QByteArray data)
{
    VELKLinkReader r(*this, data);
    // Two bytes are the item's type and length; what must follow them depends on the type, so each
    // case checks for itself. A value whose check fails leaves the field in info as it was.
    while (r.more() && r.need(2, QStringLiteral("团队列表选项数据有误"))) {
        const quint8 type = r.u8();
        const int length = r.u8();
        switch (type) {
        case TeamInfoName:
            if (r.need(length, QStringLiteral("团队名称数据有误"))) {
                info.teamName = r.utf8(length);
            }
            break;
        case TeamInfoOwnerCID:
            if (r.need(length, QStringLiteral("团队所有者CID数据有误"))) {
                // Takes as many bytes as the item's length says, not a fixed CidSize.
                info.ownerCID = r.latin1(length);
            }
            break;
        case TeamInfoOwnerNickname:
            if (r.need(length, QStringLiteral("团队所有者昵称数据有误"))) {
                info.ownerNickname = r.utf8(length);
            }
            break;
        case TeamInfoMemberCount:
            // Counts are always 04 xx hi lo, whatever the length byte says.
            if (r.need(2, QStringLiteral("团队成员个数数据有误"))) {
                // The length byte was consumed above but is not used: 04 02 00 07 and 04 00 00 07
                // both give 7 members.
                info.numberOfMember = r.u16();
            }
            break;
        case TeamInfoTerminalCount:
            if (r.need(2, QStringLiteral("团队终端个数数据有误"))) {
                info.numberOfTrml = r.u16();
            }
            break;
        default:
            // An unknown type is reported as a failure and not skipped by its length byte. The
            // breaks leave only the switch; whether another item is read is up to the loop
            // condition.
            r.fail(QStringLiteral("未知的团队信息项"));
            break;
        }
    }
}

VELKLinkTcpMessage0x80DC::VELKLinkTcpMessage0x80DC(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    readCidCount(*this, QStringLiteral("lack of data(%1 bytes)"), output.timestamp, output.teamCID,
                 output.numberOfMember);
}
VELKLinkTcpMessage0x80DC::~VELKLinkTcpMessage0x80DC() = default;

// timestamp (8) | team CID (20) | offset (2) | L (2) | member records (L),
// each: member CID (20) | n (1) | nickname (n)
VELKLinkTcpMessage0x80DD::VELKLinkTcpMessage0x80DD(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(32, QStringLiteral("lack of data(%1 bytes)"));
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.offset = r.u16();
    // Held in a local only, and the raw records are not kept either: output has just the parsed
    // members.
    const int length = r.u16();
    r.expectSize(length + 32, QStringLiteral("lack of data"));
    // The records are parsed only when the checks so far have passed; otherwise the member list
    // gets no entries from this body.
    if (r.ok()) {
        extractInfoData(r.rest());
    }
}
VELKLinkTcpMessage0x80DD::~VELKLinkTcpMessage0x80DD() = default;

// Same scheme as the team list of 0x80D9: peek at the length, check the whole record, then take
// it. A nickname of 4 bytes makes a record of 25. Members taken before a fault stay in the list.
void VELKLinkTcpMessage0x80DD::extractInfoData(QByteArray data)
{
    VELKLinkReader r(*this, data);
    while (r.more() && r.need(CidSize + 1, QStringLiteral("member data error"))) {
        const quint8 n = r.u8At(r.position() + CidSize);
        if (!r.need(n + 21, QStringLiteral("data of member is error"))) {
            break;
        }
        TeamMemberOption member;
        member.memberCID = r.cid();
        // Steps over the length byte already peeked into n; the member record has no field for it.
        // Without this the nickname would start one byte early.
        r.skip(1);
        member.nickname = r.utf8(n);
        output.members.append(member);
    }
}

// timestamp (8) | first CID (20) | kind (1) | second CID (20) | n (1) | text (n)
VELKLinkTcpMessage0x80DE::VELKLinkTcpMessage0x80DE(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // The fixed part is 50 bytes (8 + 20 + 1 + 20 + 1), so this asks for at least one byte of
    // text. With n = 0 no body can meet both this check and the exact one below.
    r.expectAtLeast(51, QStringLiteral("lack of data"));
    output.timestamp = r.u64();
    output.firstCID = r.cid();
    output.kind = r.u8();
    output.secondCID = r.cid();
    output.textLength = r.u8();
    r.expectSize(output.textLength + 50, notEqualText());
    output.text = r.utf8(output.textLength);
}
VELKLinkTcpMessage0x80DE::~VELKLinkTcpMessage0x80DE() = default;

VELKLinkTcpMessage0x80DF::VELKLinkTcpMessage0x80DF(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    readCidCount(*this, VELKLinkReader::mismatchText(), output.timestamp, output.cid, output.value);
}
VELKLinkTcpMessage0x80DF::~VELKLinkTcpMessage0x80DF() = default;

// timestamp (8) | team CID (20) | terminal CID (20) | result (1) |
// manager CID (20) | pilot CID (20)
VELKLinkTcpMessage0x81D0::VELKLinkTcpMessage0x81D0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 49 bytes reach through the result: 8 + 20 + 20 + 1. These four fields are read before the
    // full size is checked, so a body of 49 to 88 bytes still has its result read.
    r.expectAtLeast(49, QStringLiteral("消息体长度%1字节，数据缺失"));
    output.timestamp = r.u64();
    output.teamCID = r.cid();
    output.trmlCID = r.cid();
    output.result = r.u8();
    // The 49 bytes above and two more CIDs of 20 bytes each.
    r.expectSize(89, notEqualText());
    output.managerCID = r.cid();
    output.trmlPilotCID = r.cid();
}
VELKLinkTcpMessage0x81D0::~VELKLinkTcpMessage0x81D0() = default;

VELKLinkTcpMessage0x81D1::VELKLinkTcpMessage0x81D1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 3 x 20 + 1 + 1: timestamp, three CIDs, role and result.
    r.expectSize(70, QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度70为字节"));
    output.timestamp = r.u64();
    // The CIDs are read with latin1() here, like the owner CID of 0x80DA, where the other replies
    // use cid().
    output.teamCID = r.latin1(CidSize);
    output.memberCID = r.latin1(CidSize);
    output.trmlCID = r.latin1(CidSize);
    output.role = r.u8();
    output.result = r.u8();
}
VELKLinkTcpMessage0x81D1::~VELKLinkTcpMessage0x81D1() = default;
