/*
 * Builds the bodies of account, terminal and team requests and takes the matching replies apart. A
 * request's fields are set first, then bodyToBigEndianArray() writes them in wire order behind the
 * timestamp. A reply does its work in the constructor: a VELKLinkReader walks the body from front
 * to back, checks its length and fills the output fields. Most failed checks do not end the
 * constructor, so the fields mean something only once isValid() has been asked. Lists are walked
 * record by record, and what was taken before a fault stays stored.
 */
#include "VELKLinkAccountMessages.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkReader.h"

using namespace VELKLinkBytes;

namespace {

using DS = VELKLinkDataStruct;

constexpr int CidSize = VELKLinkReader::CidSize;
// Widths of the fixed text fields in the requests. A length byte goes ahead of each such field and
// gives the text's own size, so changing a width moves everything behind it.
constexpr int PasswordField = 16;
constexpr int PhoneNumberField = 11;
constexpr int EmailAddressField = 48;

// Items of the user information beyond the three that
// LinkEnumUserInfoExtensionsType names.
constexpr quint8 UserInfoItemUserCID = 4;
// The items of types 5 to 7 carry a two-byte number, which extractCount() reads.
constexpr quint8 UserInfoItemTerminalCount = 5;
constexpr quint8 UserInfoItemCreatedTeamCount = 6;
constexpr quint8 UserInfoItemJoinedTeamCount = 7;

// items length (2) | type (1) | n (1) | text (UTF-8)
void appendSingleItem(QByteArray &out, quint8 type, const QByteArray &utf8)
{
    // The items length covers the type and count bytes as well as the text: the 5 bytes of "empty"
    // are written as 7, type, 5, text. The count is a single byte, so a text has to stay within
    // 255 bytes.
    appendU16(out, quint16(utf8.size() + 2));
    appendU8(out, type);
    appendU8(out, quint8(utf8.size()));
    out.append(utf8);
}

// Shared body of 0x00A6 and 0x00A7. Both the phone and the e-mail field are present whichever one
// is being bound; the unused one has length 0 and is filled with spaces. That keeps the captcha
// behind the same sequence of fields in both cases.
QByteArray accountBindingBody(quint64 timestamp, const QString &newInfo, quint32 captcha)
{
    const bool email = newInfo.contains(QLatin1Char('@'));
    const QByteArray bytes = newInfo.toLatin1();
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, email ? DS::UserBindingTypeEmailAddress : DS::UserBindingTypePhoneNumber);
    // The default area number is written for an e-mail address too, since the field is part of the
    // common layout.
    appendU16(body, VELKLinkCommonInterface().defaultAreaNumber());
    if (email) {
        // The empty phone field still comes first: length 0, then 11 spaces, and only then the
        // length and text of the address.
        appendU8(body, 0);
        body.append(QByteArray(PhoneNumberField, ' '));
        appendU8(body, quint8(bytes.size()));
        appendFixed(body, bytes, EmailAddressField);
    } else {
        // An 11-digit number gives length 11 and the digits, followed by e-mail length 0 and 48
        // spaces.
        appendU8(body, quint8(bytes.size()));
        appendFixed(body, bytes, PhoneNumberField);
        appendU8(body, 0);
        body.append(QByteArray(EmailAddressField, ' '));
    }
    appendU32(body, captcha);
    return body;
}

// Shared body of the queries about one camera channel: 0x00B3, 0x00B4 and 0x00BB. The CID is
// appended exactly as given, without fitting it to CidSize, so the caller has to supply all 20
// bytes or the channel byte lands at another offset.
QByteArray channelQueryBody(quint64 timestamp, const QByteArray &trmlCID, quint8 channel)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(trmlCID);
    appendU8(body, channel);
    return body;
}

// Shared body of the queries that name a terminal and nothing else. As in channelQueryBody(), the
// CID's length is the caller's responsibility.
QByteArray cidQueryBody(quint64 timestamp, const QByteArray &trmlCID)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    body.append(trmlCID);
    return body;
}

} // namespace

// ---- requests -----------------------------------------------------------------------

VELKLinkTcpMessage0x00A0::VELKLinkTcpMessage0x00A0(QObject *parent)
    : VELKLinkMessageBase(0x00A0, true, parent)
{
}
VELKLinkTcpMessage0x00A0::~VELKLinkTcpMessage0x00A0() = default;

QByteArray VELKLinkTcpMessage0x00A0::bodyToBigEndianArray()
{
    const QByteArray oldBytes = oldPassword.toLatin1();
    const QByteArray newBytes = newPassword.toLatin1();
    QByteArray body;
    appendTimestamp(body, timestamp);
    // The length is taken from the converted bytes, not from the field, so an 8-character password
    // is announced as 8 in front of its 16-byte field. The old password comes before the new one.
    appendU8(body, quint8(oldBytes.size()));
    appendFixed(body, oldBytes, PasswordField);
    appendU8(body, quint8(newBytes.size()));
    appendFixed(body, newBytes, PasswordField);
    return body;
}

VELKLinkTcpMessage0x00A1::VELKLinkTcpMessage0x00A1(QObject *parent)
    : VELKLinkMessageBase(0x00A1, true, parent)
{
}
VELKLinkTcpMessage0x00A1::~VELKLinkTcpMessage0x00A1() = default;

QByteArray VELKLinkTcpMessage0x00A1::bodyToBigEndianArray()
{
    // An empty nickname is not sent as a zero-length item: the word "empty" goes in its place,
    // giving items length 7 and text length 5.
    const QByteArray utf8 = nickname.isEmpty() ? QByteArrayLiteral("empty") : nickname.toUtf8();
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendSingleItem(body, DS::UserInfoExtensionsTypeNickname, utf8);
    return body;
}

VELKLinkTcpMessage0x00A2::VELKLinkTcpMessage0x00A2(QObject *parent)
    : VELKLinkMessageBase(0x00A2, true, parent)
{
}
VELKLinkTcpMessage0x00A2::~VELKLinkTcpMessage0x00A2() = default;

QByteArray VELKLinkTcpMessage0x00A2::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, trmlCID, CidSize);
    appendU8(body, bindingType);
    // The team CID is appended whatever bindingType says. An empty one adds no bytes, so for a
    // binding without a team it has to be left empty; 0x00A4 makes that decision itself.
    body.append(teamCID);
    return body;
}

VELKLinkTcpMessage0x00A4::VELKLinkTcpMessage0x00A4(QObject *parent)
    : VELKLinkMessageBase(0x00A4, true, parent)
{
}
VELKLinkTcpMessage0x00A4::~VELKLinkTcpMessage0x00A4() = default;

QByteArray VELKLinkTcpMessage0x00A4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendFixed(body, trmlCID, CidSize);
    appendU8(body, bindingType);
    // Only a team binding carries the team CID. For other types the body ends at bindingType, even
    // if teamCID is set.
    if (bindingType == DS::TrmlBindingTypeTeam) {
        appendFixed(body, teamCID, CidSize);
    }
    return body;
}

VELKLinkTcpMessage0x00A5::VELKLinkTcpMessage0x00A5(QObject *parent)
    : VELKLinkMessageBase(0x00A5, true, parent)
{
}
VELKLinkTcpMessage0x00A5::~VELKLinkTcpMessage0x00A5() = default;

QByteArray VELKLinkTcpMessage0x00A5::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    // The CID is held as text here, so it is cut to 20 characters before the conversion, which
    // makes one byte of each Latin-1 character.
    appendFixed(body, trmlCID.left(CidSize).toLatin1(), CidSize);
    // The remark is cut to its byte limit at a character boundary (its length
    // travels in one byte).
    appendSingleItem(body, DS::DeviceInfoOptionTypeRemark,
                     VELKLinkBytes::utf8Prefix(remark, VELKLinkDataStruct::ConsoleRemarkMaxLen));
    return body;
}

VELKLinkTcpMessage0x00A6::VELKLinkTcpMessage0x00A6(QObject *parent)
    : VELKLinkMessageBase(0x00A6, true, parent)
{
}
VELKLinkTcpMessage0x00A6::~VELKLinkTcpMessage0x00A6() = default;

QByteArray VELKLinkTcpMessage0x00A6::bodyToBigEndianArray()
{
    return accountBindingBody(timestamp, newInfo, captcha);
}

VELKLinkTcpMessage0x00A7::VELKLinkTcpMessage0x00A7(QObject *parent)
    : VELKLinkMessageBase(0x00A7, true, parent)
{
}
VELKLinkTcpMessage0x00A7::~VELKLinkTcpMessage0x00A7() = default;

QByteArray VELKLinkTcpMessage0x00A7::bodyToBigEndianArray()
{
    return accountBindingBody(timestamp, newInfo, captcha);
}

VELKLinkTcpMessage0x00B0::VELKLinkTcpMessage0x00B0(QObject *parent)
    : VELKLinkMessageBase(0x00B0, true, parent)
{
}
VELKLinkTcpMessage0x00B0::~VELKLinkTcpMessage0x00B0() = default;

QByteArray VELKLinkTcpMessage0x00B0::bodyToBigEndianArray()
{
    // The request has no parameters; the timestamp is the whole body.
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x00B1::VELKLinkTcpMessage0x00B1(QObject *parent)
    : VELKLinkMessageBase(0x00B1, true, parent)
{
}
VELKLinkTcpMessage0x00B1::~VELKLinkTcpMessage0x00B1() = default;

QByteArray VELKLinkTcpMessage0x00B1::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, bindingType);
    // Appended without looking at bindingType: leave teamCID empty unless the query is about a
    // team.
    body.append(teamCID);
    return body;
}

VELKLinkTcpMessage0x00B2::VELKLinkTcpMessage0x00B2(QObject *parent)
    : VELKLinkMessageBase(0x00B2, true, parent)
{
}
VELKLinkTcpMessage0x00B2::~VELKLinkTcpMessage0x00B2() = default;

QByteArray VELKLinkTcpMessage0x00B2::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU32(body, value);
    appendU8(body, flag);
    return body;
}

VELKLinkTcpMessage0x00B3::VELKLinkTcpMessage0x00B3(QObject *parent)
    : VELKLinkMessageBase(0x00B3, true, parent)
{
}
VELKLinkTcpMessage0x00B3::~VELKLinkTcpMessage0x00B3() = default;

QByteArray VELKLinkTcpMessage0x00B3::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00B4::VELKLinkTcpMessage0x00B4(QObject *parent)
    : VELKLinkMessageBase(0x00B4, true, parent)
{
}
VELKLinkTcpMessage0x00B4::~VELKLinkTcpMessage0x00B4() = default;

QByteArray VELKLinkTcpMessage0x00B4::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00BB::VELKLinkTcpMessage0x00BB(QObject *parent)
    : VELKLinkMessageBase(0x00BB, true, parent)
{
}
VELKLinkTcpMessage0x00BB::~VELKLinkTcpMessage0x00BB() = default;

QByteArray VELKLinkTcpMessage0x00BB::bodyToBigEndianArray()
{
    return channelQueryBody(timestamp, trmlCID, cameraChannel);
}

VELKLinkTcpMessage0x00B6::VELKLinkTcpMessage0x00B6(QObject *parent)
    : VELKLinkMessageBase(0x00B6, true, parent)
{
}
VELKLinkTcpMessage0x00B6::~VELKLinkTcpMessage0x00B6() = default;

QByteArray VELKLinkTcpMessage0x00B6::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID);
}

VELKLinkTcpMessage0x00B7::VELKLinkTcpMessage0x00B7(QObject *parent)
    : VELKLinkMessageBase(0x00B7, true, parent)
{
}
VELKLinkTcpMessage0x00B7::~VELKLinkTcpMessage0x00B7() = default;

QByteArray VELKLinkTcpMessage0x00B7::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID);
}

VELKLinkTcpMessage0x00B8::VELKLinkTcpMessage0x00B8(QObject *parent)
    : VELKLinkMessageBase(0x00B8, true, parent)
{
}
VELKLinkTcpMessage0x00B8::~VELKLinkTcpMessage0x00B8() = default;

QByteArray VELKLinkTcpMessage0x00B8::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU8(body, bindingType);
    // The page offset follows the team CID directly, so an empty teamCID puts it right behind
    // bindingType. The 0x80B8 reply has the same optional field in the same place.
    body.append(teamCID);
    appendU16(body, queryOffset);
    return body;
}

VELKLinkTcpMessage0x00B9::VELKLinkTcpMessage0x00B9(QObject *parent)
    : VELKLinkMessageBase(0x00B9, true, parent)
{
}
VELKLinkTcpMessage0x00B9::~VELKLinkTcpMessage0x00B9() = default;

QByteArray VELKLinkTcpMessage0x00B9::bodyToBigEndianArray()
{
    // This CID is text, unlike the byte arrays of 0x00B6 and 0x00B7, and has to be converted
    // first. Plain ASCII characters stay one byte each.
    return cidQueryBody(timestamp, trmlCID.toUtf8());
}

VELKLinkTcpMessage0x00BC::VELKLinkTcpMessage0x00BC(QObject *parent)
    : VELKLinkMessageBase(0x00BC, true, parent)
{
}
VELKLinkTcpMessage0x00BC::~VELKLinkTcpMessage0x00BC() = default;

QByteArray VELKLinkTcpMessage0x00BC::bodyToBigEndianArray()
{
    return cidQueryBody(timestamp, trmlCID.toUtf8());
}

// ---- 0x80A2 / 0x80A4 / 0x80A5 ---------------------------------------------------------

namespace {

// The record of the bind and unbind replies:
//   timestamp (8) | terminal CID (20) | bindingType (1) | [team CID (20)] | ... | result (1)
// Reads the head; true when the team CID follows.
template<typename Output> bool readBindingHead(VELKLinkReader &r, Output &out)
{
    // 30 is the shortest reply: timestamp 8, CID 20, bindingType 1 and result 1. The result is
    // left to the caller, because 0x80A2 and 0x80A4 look for it in different ways.
    r.expectAtLeast(30);
    out.timestamp = r.u64();
    out.trmlCID = r.cid();
    out.bindingType = r.u8();
    return out.bindingType == DS::TrmlBindingTypeTeam;
}

} // namespace

VELKLinkTcpMessage0x80A2::VELKLinkTcpMessage0x80A2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    if (readBindingHead(r, output)) {
        // The team CID raises the minimum from 30 to 50 bytes. It is a minimum and not an exact
        // size, since further bytes may stand between the CID and the result.
        r.expectAtLeast(50, QStringLiteral("消息体错误，可能不包含团队cid选项"));
        output.teamCID = r.cid();
    }
    // The result is the last byte, whatever lies between.
    output.result = r.u8At(r.size() - 1);
}
VELKLinkTcpMessage0x80A2::~VELKLinkTcpMessage0x80A2() = default;

VELKLinkTcpMessage0x80A4::VELKLinkTcpMessage0x80A4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    if (readBindingHead(r, output)) {
        // A team reply has to be exactly 50 bytes long, with the result at offset 49. A personal
        // one has passed the minimum of 30 in readBindingHead() and has its result at offset 29.
        r.expectSize(50);
        output.teamCID = r.cid();
    }
    // Bytes after a personal reply's result are ignored.
    output.result = r.u8();
}
VELKLinkTcpMessage0x80A4::~VELKLinkTcpMessage0x80A4() = default;

VELKLinkTcpMessage0x80A5::VELKLinkTcpMessage0x80A5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 + 1 bytes. The result becomes a bool that is true for the value 1 alone; any other
    // code counts as failure.
    r.expectSize(29);
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.result = r.u8() == 1;
}
VELKLinkTcpMessage0x80A5::~VELKLinkTcpMessage0x80A5() = default;

// ---- 0x80B0 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B0::VELKLinkTcpMessage0x80B0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 10 bytes are the timestamp and the two-byte length of the items.
    r.expectAtLeast(10, QStringLiteral("消息体长度有误"));
    output.timestamp = r.u64();
    const int n = r.u16();
    // The items have to fill the rest of the body exactly. A single item of type 5 with a two-byte
    // value takes 4 bytes, so n is 4 and the body is 14 bytes long.
    r.expectRemaining(n, QStringLiteral("用户信息项实际长度（%1字节）与指定长度（%2字节）不符"));
    // Two bytes, type and length, have to be there before an item is read; its value is checked
    // separately, so a cut value is not stored.
    while (r.more() && r.need(2, QStringLiteral("用户信息数据有误"))) {
        const quint8 type = r.u8();
        const int length = r.u8();
        if (r.need(length, QStringLiteral("用户信息项数据缺失"))) {
            items.append(Item{type, r.bytes(length)});
        }
    }
    // The fields are drawn from the items only if the whole frame was sound. Otherwise output
    // holds just the timestamp, although items may already contain the entries read before the
    // fault.
    if (!isValid()) {
        return;
    }
    output.nickname = extractNickname();
    output.userCID = extractUserCID();
    output.phoneNumber = extractPhoneNumber();
    output.emailAddress = extractEmailAddress();
    output.numberOfTrml = extractNumberOfTrml();
    output.numberOfCreatedTeam = extractNumberOfCreatedTeam();
    output.numberOfJoinedTeam = extractNumberOfJoinedTeam();
}
VELKLinkTcpMessage0x80B0::~VELKLinkTcpMessage0x80B0() = default;

// When a type occurs twice the first item wins, the opposite of 0x80B9. Null means the type is
// absent, which each extract method has to handle. The pointer leads into items and holds only as
// long as that list is not changed.
const VELKLinkTcpMessage0x80B0::Item *VELKLinkTcpMessage0x80B0::firstItem(quint8 type) const
{
    for (const Item &item : items) {
        if (item.type == type) {
            return &item;
        }
    }
    return nullptr;
}

QString VELKLinkTcpMessage0x80B0::extractNickname() const
{
    const Item *item = firstItem(DS::UserInfoExtensionsTypeNickname);
    return item ? QString::fromUtf8(item->value) : QString();
}

QString VELKLinkTcpMessage0x80B0::extractUserCID() const
{
    const Item *item = firstItem(UserInfoItemUserCID);
    return item ? QString::fromLatin1(item->value) : QString();
}

// value: 2 bytes not read | digit count | digits. The count is bounded by the
// item: a count running past it yields the digits that are there.
QString VELKLinkTcpMessage0x80B0::extractPhoneNumber() const
{
    const Item *item = firstItem(DS::UserInfoExtensionsTypePhoneNumber);
    if (!item || item->value.size() < 3) {
        return QString();
    }
    // With a count of 11 the digits are bytes 3 to 13 of the value. The cast keeps a count above
    // 127 from turning negative where char is signed.
    return QString::fromLatin1(item->value.mid(3, quint8(item->value.at(2))));
}

QString VELKLinkTcpMessage0x80B0::extractEmailAddress() const
{
    const Item *item = firstItem(DS::UserInfoExtensionsTypeEmailAddress);
    return item ? QString::fromUtf8(item->value) : QString();
}

quint16 VELKLinkTcpMessage0x80B0::extractCount(quint8 type) const
{
    const Item *item = firstItem(type);
    // A missing item and one shorter than two bytes both give 0, so the caller cannot tell them
    // from a real count of zero.
    return item && item->value.size() >= 2 ? readU16(item->value, 0) : 0;
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfTrml() const
{
    return extractCount(UserInfoItemTerminalCount);
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfCreatedTeam() const
{
    return extractCount(UserInfoItemCreatedTeamCount);
}

quint16 VELKLinkTcpMessage0x80B0::extractNumberOfJoinedTeam() const
{
    return extractCount(UserInfoItemJoinedTeamCount);
}

// ---- 0x80B1 ---------------------------------------------------------------------------

VELKLinkTcpMessage0x80B1::VELKLinkTcpMessage0x80B1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 9 bytes reach as far as bindingType, which has to be known before the exact size can be
    // checked.
    r.expectAtLeast(9, QStringLiteral("消息体数据长度有误，实际长度为%1字节，期望长度为11字节"));
    output.timestamp = r.u64();
    output.bindingType = r.u8();
    if (output.bindingType == DS::TrmlBindingTypeTeam) {
        // Exact sizes: 8 + 1 + 20 + 2 = 31 with a team CID, and 8 + 1 + 2 = 11 without one.
        r.expectSize(31, tr("消息体数据有误，可能缺少团队cid选项"));
        output.teamCID = r.cid();
    } else {
        r.expectSize(11, tr("消息体数数据有误"));
    }
    output.numberOfTrml = r.u16();
}
VELKLinkTcpMessage0x80B1::~VELKLinkTcpMessage0x80B1() = default;

// ---- 0x80B2 ---------------------------------------------------------------------------

// timestamp (8) | n (2) | device records (n), each:
// CID (20) | item bytes k (2) | items (k)
VELKLinkTcpMessage0x80B2::VELKLinkTcpMessage0x80B2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(10, QStringLiteral("消息体长度有误"));
    _timestamp = r.u64();
    _infoListBytes = r.u16();
    // The announced length has to match the body exactly. Two records with 3 item bytes each take
    // 25 bytes apiece, so the length field says 50 and the body has 60 bytes. On a mismatch no
    // record is read at all.
    if (!r.expectSize(_infoListBytes + 10,
                      QStringLiteral("消息体数据长度有误，实际长度为%1字节，期望长度为%2字节"))) {
        return;
    }
    // A copy of the raw list, taken while the reader stands at its start; the loop below moves the
    // reader on.
    _infoList = body.mid(r.position());
    while (r.more() && r.need(22, QStringLiteral("消息长度有误"))) {
        // Looks ahead to the item length at offset 20 of the record without moving the reader, so
        // that the record can be cut out whole. 22 is the CID plus this length field: 3 item bytes
        // make a record of 25.
        const int recordSize = 22 + r.u16At(r.position() + 20);
        if (r.remaining() < recordSize) {
            // Intended: a cut record names no reason of its own; errString()
            // keeps the frame's text.
            r.fail();
            break;
        }
        bool ok = false;
        // The record is parsed on its own, so a wrong item length inside it cannot reach into the
        // next device. A record that fails is not added and ends the loop; the devices before it
        // stay in the list.
        const VELKDevice device = extractDeviceInfo(r.bytes(recordSize), &ok);
        if (!r.check(ok, QStringLiteral("提取设备信息错误"))) {
            break;
        }
        _devices.append(device);
    }
}
VELKLinkTcpMessage0x80B2::~VELKLinkTcpMessage0x80B2() = default;

VELKLinkTcpMessage0x80B2::VELKDevice VELKLinkTcpMessage0x80B2::extractDeviceInfo(QByteArray record, bool *ok)
{
    VELKDevice device;
    QString unused;
    // The reader works on the record alone and puts its error text into a throwaway string. The
    // caller learns of a fault through ok and then names one common reason for the frame.
    VELKLinkReader r(record, unused, ok);
    device.cid = r.latin1(VELKLinkReader::CidSize);
    // Skips the item length, which the caller has already used to size the record.
    r.skip(2);
    // An incomplete item or one of an unknown type fails the record.
    while (r.more() && r.need(2, QString())) {
        const quint8 type = r.u8();
        const QByteArray value = r.bytes(r.u8());
        switch (type) {
        case DS::DeviceInfoOptionTypeBrand:
            device.brand = QString::fromUtf8(value);
            break;
        case DS::DeviceInfoOptionTypeType:
            device.type = QString::fromUtf8(value);
            break;
        case DS::DeviceInfoOptionTypeRemark:
            device.remark = QString::fromUtf8(value);
            break;
        case DS::DeviceInfoOptionTypeOnlineState:
            // Only a first byte of 1 means online; an empty value or any other number means
            // offline.
            device.onlineState = !value.isEmpty() && value.at(0) == 1;
            break;
        default:
            r.fail();
            // This leaves the switch and not the loop. The unknown type is recorded by fail(), and
            // that is what makes the caller drop the device.
            break;
        }
    }
    return device;
}

// ---- 0x80B3 / 0x80B4 / 0x80B6 / 0x80B7 --------------------------------------------------

VELKLinkTcpMessage0x80B3::VELKLinkTcpMessage0x80B3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 and three single bytes. The reads follow without a test of the result, so only
    // isValid() tells whether the values came from a complete body.
    r.expectSize(31);
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.cameraChannel = r.u8();
    output.result = r.u8();
    output.videoQuality = r.u8();
}
VELKLinkTcpMessage0x80B3::~VELKLinkTcpMessage0x80B3() = default;

VELKLinkTcpMessage0x80B4::VELKLinkTcpMessage0x80B4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20, four single bytes and a closing 8-byte value. The order of the reads is the wire
    // order and must not be changed.
    r.expectSize(40, QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度40为字节"));
    output.timestamp = r.u64();
    output.trmlCID = r.latin1(VELKLinkReader::CidSize);
    output.cameraChannel = r.u8();
    output.result = r.u8();
    output.recordingFormat = r.u8();
    output.recordingQuality = r.u8();
    output.extraValue = r.u64();
}
VELKLinkTcpMessage0x80B4::~VELKLinkTcpMessage0x80B4() = default;

VELKLinkTcpMessage0x80B6::VELKLinkTcpMessage0x80B6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 20 + 8 + 8: two 64-bit amounts follow the CID, the capacity before the remaining space.
    r.expectSize(44);
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.sdCardCapacity = r.u64();
    output.sdCardRemaining = r.u64();
}
VELKLinkTcpMessage0x80B6::~VELKLinkTcpMessage0x80B6() = default;

VELKLinkTcpMessage0x80B7::VELKLinkTcpMessage0x80B7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(29, QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度29为字节"));
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.onlineStatus = r.u8();
}
VELKLinkTcpMessage0x80B7::~VELKLinkTcpMessage0x80B7() = default;

// ---- 0x80B8 ---------------------------------------------------------------------------

// timestamp (8) | bindingType (1) | [team CID (20)] | queryOffset (2) |
// list length n (2) | records (n), each: CID (20) | k (1) | remark (k)
VELKLinkTcpMessage0x80B8::VELKLinkTcpMessage0x80B8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(9, QStringLiteral("消息体长度为%1字节，数据缺失"));
    output.timestamp = r.u64();
    output.bindingType = r.u8();
    const bool team = output.bindingType == DS::TrmlBindingTypeTeam;
    // The CID is read only if all 20 bytes are there; a shorter team body keeps teamCID unset and
    // then ends at the head check below.
    if (team && r.remaining() >= VELKLinkReader::CidSize) {
        output.teamCID = r.cid();
    }
    // Intended: a body too short for the page head is a valid, empty page.
    const int head = team ? 33 : 13;
    if (r.size() < head) {
        return;
    }
    output.queryOffset = r.u16();
    output.listLength = r.u16();
    // One record with a 4-byte remark takes 25 bytes, so a team reply carrying it is 33 + 25 = 58
    // bytes long.
    r.expectSize(head + output.listLength,
                 QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度为%2字节"));
    output.list = r.rest();
    extractTrmlBaseInfo(output.list);
}
VELKLinkTcpMessage0x80B8::~VELKLinkTcpMessage0x80B8() = default;

// Records taken before a fault stay in the list.
void VELKLinkTcpMessage0x80B8::extractTrmlBaseInfo(QByteArray list)
{
    // A second reader over the list alone: its positions count from the first record and not from
    // the start of the body.
    VELKLinkReader r(*this, list);
    while (r.more() && r.need(21, QStringLiteral("Lack of data(%1 < (29+1+24))"))) {
        // The remark's length is looked up behind the CID before anything is consumed, so a cut
        // record is refused whole instead of being stored in part. With k = 4 the record needs 25
        // bytes.
        const int k = r.u8At(r.position() + VELKLinkReader::CidSize);
        if (r.remaining() < k + 21) {
            r.fail(QStringLiteral("The bytes of terminal remark is error, except: %1, actually: %2")
                       .arg(k + 21)
                       .arg(r.remaining()));
            break;
        }
        TrmlBaseInfo info;
        info.trmlCID = r.cid();
        // Reads the same byte as k again, this time to move the reader past it, so that the remark
        // starts at the right place.
        info.remarkLength = r.u8();
        info.remark = r.utf8(k);
        records.append(info);
    }
}

// ---- 0x80B9 ---------------------------------------------------------------------------

// timestamp (8) | terminal CID (20) | items length n (2) | items (n)
VELKLinkTcpMessage0x80B9::VELKLinkTcpMessage0x80B9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(30, QStringLiteral("消息体长度为%1字节，数据缺失"));
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.optionLength = r.u16();
    // 30 is the head: timestamp 8, CID 20 and the length field 2. With 12 bytes of items the body
    // has to be 42 bytes long.
    r.expectSize(output.optionLength + 30,
                 QStringLiteral("消息体数据有误，实际长度长度为%1字节，期待长度为%2字节"));
    output.options = r.rest();
    extractTrmlDetail(output.options);
}
VELKLinkTcpMessage0x80B9::~VELKLinkTcpMessage0x80B9() = default;

// A later item of a type overwrites the earlier one. An item whose length
// runs past the options counts as missing data.
void VELKLinkTcpMessage0x80B9::extractTrmlDetail(QByteArray options)
{
    const QString missing = QStringLiteral("终端信息项数据缺失");
    VELKLinkReader r(*this, options);
    // Each item is a type byte, a length byte and the value. Fields set from earlier items keep
    // their values when a later item turns out to be faulty.
    while (r.more() && r.need(2, missing)) {
        const quint8 type = r.u8();
        const int length = r.u8();
        if (!r.need(length, missing)) {
            break;
        }
        const QByteArray value = r.bytes(length);
        switch (type) {
        case DS::ConsoleInfoTypeBrand:
            output.brand = QString::fromUtf8(value);
            break;
        case DS::ConsoleInfoTypeType:
            output.model = QString::fromUtf8(value);
            break;
        case DS::ConsoleInfoTypeRemark:
            output.remark = QString::fromUtf8(value);
            break;
        case DS::ConsoleInfoTypeStatus: // the number of camera channels
            output.numOfChannel = value.isEmpty() ? 0 : quint8(value.at(0));
            break;
        default:
            // An unknown type makes the message invalid instead of being skipped. The text names
            // it with two hex digits, so type 10 appears as 0x0a.
            r.fail(QStringLiteral("未知终端信息项(0x%1)").arg(uint(type), 2, 16, QLatin1Char('0')));
            break;
        }
    }
}

// ---- 0x80BB ---------------------------------------------------------------------------

// timestamp (8) | terminal CID (20) | channel (1) | state (1) |
// nv (1) | video qualities (nv) | nr (1) | recording qualities (nr)
VELKLinkTcpMessage0x80BB::VELKLinkTcpMessage0x80BB(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 31 bytes reach up to and including nv, the first of the two list lengths.
    r.expectAtLeast(31, QStringLiteral("消息体长度为%1字节，数据缺失"));
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.cameraChannel = r.u8();
    output.cameraState = r.u8();
    const int nv = r.u8();
    // The body has to hold the nv bytes and the nr byte behind them before either is read. With nv
    // = 3 that is at least 35 bytes.
    r.expectAtLeast(nv + 32, QStringLiteral("支持的视频质量列表字节数指定错误"));
    for (const char quality : r.bytes(nv)) {
        output.supportedVideoQuality.append(quint8(quality));
    }
    const int nr = r.u8();
    // Now that both lengths are known the size has to fit exactly: nv = 3 and nr = 2 make 37
    // bytes.
    r.expectSize(nv + 32 + nr, QStringLiteral("支持的录像质量列表字节数指定错误"));
    for (const char quality : r.bytes(nr)) {
        output.supportedRecordingQuality.append(quint8(quality));
    }
}
VELKLinkTcpMessage0x80BB::~VELKLinkTcpMessage0x80BB() = default;

// ---- 0x80BC ---------------------------------------------------------------------------

// timestamp (8) | terminal CID (20) | list length n (2) | records (n), each:
// 1 byte not read | IMEI (8)
VELKLinkTcpMessage0x80BC::VELKLinkTcpMessage0x80BC(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(30, QStringLiteral("Lack of data"));
    output.timestamp = r.u64();
    output.trmlCID = r.cid();
    output.listLength = r.u16();
    // The length is compared only if the head was complete, so a short body keeps its first error
    // text.
    if (r.ok() && r.remaining() != output.listLength) {
        r.fail(QStringLiteral("The informaton of IMEI has the wrong bytes(%1), expected length is(%2 bytes)")
                   .arg(r.remaining())
                   .arg(output.listLength + 30));
    }
    output.list = r.rest();
    extractIMEIInfo(output.list);
}
VELKLinkTcpMessage0x80BC::~VELKLinkTcpMessage0x80BC() = default;

void VELKLinkTcpMessage0x80BC::extractIMEIInfo(QByteArray list)
{
    VELKLinkReader r(*this, list);
    // A record is 9 bytes, so a list of 18 gives two numbers. A list of 20 also stores two, then
    // fails on the 2 bytes left over. An empty list is valid and adds none.
    while (r.more() && r.need(9, QStringLiteral("imei数据类表错误，数据缺失"))) {
        r.skip(1);
        output.imeis.append(r.u64());
    }
}
