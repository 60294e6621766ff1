/*
 * Builds the bodies of the inbox requests 0x00E0 to 0x00E5 and parses those of the replies 0x80E0,
 * 0x80E1 and 0x80E3 to 0x80E6. A request has its fields set first; bodyToBigEndianArray() then
 * writes them in wire order. A reply does its work in the constructor: the base takes the frame, a
 * VELKLinkReader on the message checks the body's size, and the fields go into output. 0x80E5 and
 * 0x80E6 then hand their content to the VELKLinkCommonInterface parser for its message type.
 */
#include "VELKLinkInboxMessages.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkReader.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidSize = VELKLinkReader::CidSize;
// 8 + 8 + 2 + 1 + 1, the fields extractInfoFromData() reads for one entry; a field added there
// changes this size too.
constexpr int ListEntrySize = 20;

// Shared by 0x00E1 and 0x00E5, which each name one message by its ID and type.
QByteArray messageIdBody(quint64 timestamp, quint64 messageID, quint16 messageType)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, messageID);
    appendU16(body, messageType);
    return body;
}

// Both ends are included. 0x80E4 reads a team CID for each type in this range, so a type that
// carries none must not get a value between the two.
bool isContentType(quint16 type)
{
    return type >= VELKLinkDataStruct::MessageTypeNotcieTeamInvitation &&
           type <= VELKLinkDataStruct::MessageTypeNoticeMemberJoined;
}

} // namespace

// ---- requests ---------------------------------------------------------------------

VELKLinkTcpMessage0x00E0::VELKLinkTcpMessage0x00E0(QObject *parent)
    : VELKLinkMessageBase(0x00E0, true, parent)
{
}

// The timestamp is the whole body, as in 0x00E2; the two requests differ in their code alone.
QByteArray VELKLinkTcpMessage0x00E0::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x00E1::VELKLinkTcpMessage0x00E1(QObject *parent)
    : VELKLinkMessageBase(0x00E1, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x00E1::bodyToBigEndianArray()
{
    return messageIdBody(timestamp, messageID, messageType);
}

VELKLinkTcpMessage0x00E2::VELKLinkTcpMessage0x00E2(QObject *parent)
    : VELKLinkMessageBase(0x00E2, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x00E2::bodyToBigEndianArray()
{
    return timestampBody(timestamp);
}

VELKLinkTcpMessage0x00E3::VELKLinkTcpMessage0x00E3(QObject *parent)
    : VELKLinkMessageBase(0x00E3, true, parent)
{
}

// Nothing in the body marks where a field begins, so the order and widths of these appends are the
// format.
QByteArray VELKLinkTcpMessage0x00E3::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU16(body, messageType);
    appendU64(body, queryTimestamp);
    appendU8(body, compare);
    return body;
}

VELKLinkTcpMessage0x00E4::VELKLinkTcpMessage0x00E4(QObject *parent)
    : VELKLinkMessageBase(0x00E4, true, parent)
{
}

// As 0x00E3, with the team CID between message type and query timestamp, the place where the
// 0x80E4 reply carries it.
QByteArray VELKLinkTcpMessage0x00E4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU16(body, messageType);
    // Appended raw, without a length byte: its size moves the fields behind it, so it must hold a
    // full CID before the body is built. The reply side counts 20 bytes for one.
    body.append(messageTeamCID);
    appendU64(body, queryTimestamp);
    appendU8(body, compare);
    return body;
}

VELKLinkTcpMessage0x00E5::VELKLinkTcpMessage0x00E5(QObject *parent)
    : VELKLinkMessageBase(0x00E5, true, parent)
{
}

// Same body as 0x00E1 under another message code.
QByteArray VELKLinkTcpMessage0x00E5::bodyToBigEndianArray()
{
    return messageIdBody(timestamp, messageID, messageType);
}

// ---- replies ----------------------------------------------------------------------

VELKLinkTcpMessage0x80E0::VELKLinkTcpMessage0x80E0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 bytes of timestamp and 2 of count; a longer body is a fault as much as a shorter one.
    r.expectSize(10);
    output.timestamp = r.u64();
    output.unReadMessageCount = r.u16();
}

VELKLinkTcpMessage0x80E0::~VELKLinkTcpMessage0x80E0() = default;

VELKLinkTcpMessage0x80E1::VELKLinkTcpMessage0x80E1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 8 + 8 + 2 + 1 bytes, in the order of the reads below.
    r.expectSize(19);
    output.timestamp = r.u64();
    output.messageID = r.u64();
    output.messageType = r.u16();
    // Any non-zero byte counts as read, in the list entries of 0x80E3 too.
    output.read = r.u8() != 0;
}

VELKLinkTcpMessage0x80E1::~VELKLinkTcpMessage0x80E1() = default;

// timestamp (8) | messageType (2) | queryTimestamp (8) | count (1) |
// list length n (2) | entries (n), 20 bytes each
VELKLinkTcpMessage0x80E3::VELKLinkTcpMessage0x80E3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // The fixed part must be there before its last field is looked at: the list length stands
    // after 8 + 2 + 8 + 1 = 19 bytes and takes 2 itself.
    r.expectAtLeast(21, QStringLiteral("Lack of data"));
    // u16At() reads at a given place and leaves the reader at the start, so the size of the whole
    // body can be checked before the fields are taken in order.
    output.listLength = r.u16At(19);
    // A list length of 40 asks for a body of 61 bytes.
    r.expectSize(output.listLength + 21,
                 QStringLiteral(
                     "The actual length(%1 bytes) of message body does not match expected length(%2 bytes)"));
    output.timestamp = r.u64();
    output.messageType = r.u16();
    output.queryTimestamp = r.u64();
    // Kept as sent: the entries are taken by the bytes of the list, not by this count.
    output.count = r.u8();
    r.skip(2); // the list length, read above
    output.list = r.bytes(output.listLength);
    extractInfoFromData(output.list);
}

VELKLinkTcpMessage0x80E3::~VELKLinkTcpMessage0x80E3() = default;

// Entries: timestamp (8) | messageID (8) | messageType (2) | priority (1) | read (1).
// The entries taken before a fault stay.
void VELKLinkTcpMessage0x80E3::extractInfoFromData(QByteArray list)
{
    // A second reader, over the list alone and starting at its first byte. It works on the same
    // message, so a fault in the list is a fault of the reply.
    VELKLinkReader r(*this, list);
    // more() ends the loop after a full last entry; need() sets the fault on a cut one. A list of
    // 40 bytes gives 2 entries; one of 45 gives 2 and then a fault for the 5 bytes left.
    while (r.more() && r.need(ListEntrySize, QStringLiteral("基础消息长度有误"))) {
        VELKLinkDataStruct::MessageBase entry;
        entry.timestamp = r.u64();
        entry.messageID = r.u64();
        entry.messageType = r.u16();
        entry.messagePriority = r.u8();
        entry.read = r.u8() != 0;
        output.messages.append(entry);
    }
}

// timestamp (8) | messageType (2) | [team CID (20)] | queryTimestamp (8) |
// count (1) | list length n (2) | list (n)
VELKLinkTcpMessage0x80E4::VELKLinkTcpMessage0x80E4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // The size with no CID and an empty list: 8 + 2 + 8 + 1 + 2. The larger size can be asked for
    // only once the type is known.
    r.expectAtLeast(21, QStringLiteral("消息体数据不完整"));
    output.timestamp = r.u64();
    output.messageType = r.u16();
    // The bytes the optional team CID puts before the query timestamp: 20 with it, 0 without.
    unsigned offset = 0;
    if (isContentType(output.messageType)) {
        // 21 and the 20 of the CID, so the fixed fields behind the CID are covered as well.
        r.expectAtLeast(41, QStringLiteral("消息体数据不完整！"));
        output.messageTeamCID = r.cid();
        offset = CidSize;
    } else if (output.messageType != VELKLinkDataStruct::MessageTypeError) {
        // A type outside the content range is refused, except MessageTypeError, which goes on
        // without a CID.
        r.fail(QStringLiteral("未知消息类型！"));
    }
    // An unknown type stops here: offset would still be 0, although nothing tells where the fields
    // of such a body stand.
    if (r.ok()) {
        handleRecieveContent(offset);
    }
}

VELKLinkTcpMessage0x80E4::~VELKLinkTcpMessage0x80E4() = default;

// Reads what follows the optional CID. With offset 20 and a list of 40 bytes, queryTimestamp is at
// 30, count at 38, the list length at 39 and the list at 41, and the body must be 81 bytes. With
// offset 0 each stands 20 bytes earlier and the body is 61.
void VELKLinkTcpMessage0x80E4::handleRecieveContent(unsigned offset)
{
    const QString incomplete = QStringLiteral("消息体数据不完整");
    const int o = int(offset);
    VELKLinkReader r(*this);
    // The caller's offset is 0 or 20 after the size checks above; anything
    // else is refused instead of read past the body.
    r.check(offset <= unsigned(CidSize), incomplete);
    r.expectAtLeast(o + 21, incomplete);
    // This reader is new and stands at the front again: 10 bytes are the timestamp and message
    // type the constructor has taken, o is the CID.
    r.skip(o + 10);
    output.queryTimestamp = r.u64();
    output.count = r.u8();
    output.listLength = r.u16();
    r.expectSize(o + output.listLength + 21, incomplete);
    // The list stays raw in output; unlike 0x80E3, no entries are taken from it here.
    output.list = r.bytes(output.listLength);
}

// timestamp (8) | messageID (8) | messageType (2) | result (1) |
// extra timestamp (8) | extra flag (1) | extra byte (1) | content length n (2) | content (n)
VELKLinkTcpMessage0x80E5::VELKLinkTcpMessage0x80E5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(31, QStringLiteral("lack of data"));
    // The length field stands after 8 + 8 + 2 + 1 + 8 + 1 + 1 = 29 bytes, and the fixed part with
    // it is 31. A content of 44 bytes makes a body of 75.
    output.contentLength = r.u16At(29);
    r.expectSize(output.contentLength + 31,
                 QStringLiteral("The actual length is %1 bytes, but the expected length is %2 bytes"));
    output.timestamp = r.u64();
    output.messageID = r.u64();
    output.messageType = r.u16();
    output.result = r.u8();
    output.extraTimestamp = r.u64();
    output.extraFlag = r.u8() != 0;
    output.extraByte = r.u8();
    r.skip(2); // the content length, read above
    output.content = r.bytes(output.contentLength);
    // Only a body whose size matched its length field goes on to the content parser.
    if (r.ok()) {
        extractMessageContent();
    }
}

VELKLinkTcpMessage0x80E5::~VELKLinkTcpMessage0x80E5() = default;

// timestamp (8) | messageID (8) | messageType (2) | priority (1) |
// content length n (2) | content (n)
VELKLinkTcpMessage0x80E6::VELKLinkTcpMessage0x80E6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(21, QStringLiteral("消息体数据不完整"));
    // The length field stands after 8 + 8 + 2 + 1 = 19 bytes. Where 0x80E5 has a result this reply
    // has a priority, and the extra fields are absent, so its content begins at 21 and not at 31.
    output.contentLength = r.u16At(19);
    r.expectSize(output.contentLength + 21);
    output.timestamp = r.u64();
    output.messageID = r.u64();
    output.messageType = r.u16();
    output.messagePriority = r.u8();
    r.skip(2); // the content length, read above
    output.content = r.bytes(output.contentLength);
    // Must come last: the step takes no arguments and works from output.messageType and
    // output.content.
    if (r.ok()) {
        extractMessageContent();
    }
}

VELKLinkTcpMessage0x80E6::~VELKLinkTcpMessage0x80E6() = default;

// The per-type steps of 0x80E5 and 0x80E6: each runs its type's parser on the
// given bytes and keeps the record.
#define VELK_INBOX_CONTENT_STEPS(Class)                                                                      \
    void Class::extractMessageContent()                                                                      \
    {                                                                                                        \
        switch (output.messageType) {                                                                        \
        case 0x0101:                                                                                         \
            extractMessageContent0x0001(output.content);                                                     \
            break;                                                                                           \
        case 0x0102:                                                                                         \
            extractMessageContent0x0002(output.content);                                                     \
            break;                                                                                           \
        case 0x0103:                                                                                         \
            extractMessageContent0x0003(output.content);                                                     \
            break;                                                                                           \
        case 0x0104:                                                                                         \
            extractMessageContent0x0004(output.content);                                                     \
            break;                                                                                           \
        case 0x0105:                                                                                         \
            extractMessageContent0x0005(output.content);                                                     \
            break;                                                                                           \
        case 0x0106:                                                                                         \
            extractMessageContent0x0006(output.content);                                                     \
            break;                                                                                           \
        case 0x0107:                                                                                         \
            extractMessageContent0x0007(output.content);                                                     \
            break;                                                                                           \
        case 0x0108:                                                                                         \
            extractMessageContent0x0008(output.content);                                                     \
            break;                                                                                           \
        case 0x0109:                                                                                         \
            extractMessageContent0x0009(output.content);                                                     \
            break;                                                                                           \
        case 0x010a:                                                                                         \
            extractMessageContent0x000a(output.content);                                                     \
            break;                                                                                           \
        case 0x010b:                                                                                         \
            extractMessageContent0x000b(output.content);                                                     \
            break;                                                                                           \
        default:                                                                                             \
            break;                                                                                           \
        }                                                                                                    \
    }                                                                                                        \
    VELK_INBOX_CONTENT_STEP(Class, 0001, 0101)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0002, 0102)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0003, 0103)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0004, 0104)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0005, 0105)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0006, 0106)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0007, 0107)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0008, 0108)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 0009, 0109)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 000a, 010a)                                                               \
    VELK_INBOX_CONTENT_STEP(Class, 000b, 010b)

// Defines one step. The arguments are pasted into names: (Class, 0001, 0101) gives
// extractMessageContent0x0001(), which runs the 0x0101 parser and stores
// output.messageContent0x0101. The message's own errorText and valid are passed along, so a fault
// in the content shows on the whole message, while output.content keeps the raw bytes. It may
// stand after VELK_INBOX_CONTENT_STEPS because macro names in a body are expanded only where the
// outer macro is used, below.
#define VELK_INBOX_CONTENT_STEP(Class, step, type)                                                           \
    void Class::extractMessageContent0x##step(QByteArray content)                                            \
    {                                                                                                        \
        VELKLinkCommonInterface parser;                                                                      \
        output.messageContent0x##type = parser.extractMessageContent0x##type(content, errorText, &valid);    \
    }

// Both classes must declare extractMessageContent() and the eleven steps and have the eleven
// records in output. Type 0x0103, for example, goes to extractMessageContent0x0003(); a type
// without a case fills no record and leaves valid as it was. A new type needs a case, a step line
// and the matching declarations in both classes.
VELK_INBOX_CONTENT_STEPS(VELKLinkTcpMessage0x80E5)
VELK_INBOX_CONTENT_STEPS(VELKLinkTcpMessage0x80E6)
