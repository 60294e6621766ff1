#include "VELKLinkInboxMessages.h"

#include "VELKLinkCommonInterface.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidSize = 20;
constexpr int ListEntrySize = 20;

QByteArray timestampOnlyBody(quint64 timestamp)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    return body;
}

QByteArray messageIdBody(quint64 timestamp, quint64 messageID, quint16 messageType)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU64(body, messageID);
    appendU16(body, messageType);
    return body;
}

bool isContentType(quint16 type)
{
    return type >= VELKLinkDataStruct::MessageTypeNotcieTeamInvitation &&
           type <= VELKLinkDataStruct::MessageTypeNoticeMemberJoined;
}

// The frame parse must have passed and the body must have exactly `expected`
// bytes.
bool bodyHasSize(VELKLinkMessageBase &m, int expected)
{
    if (!m.valid) {
        return false;
    }
    if (m.body.size() == expected) {
        return true;
    }
    m.valid = false;
    m.errorText = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节")
                      .arg(m.body.size())
                      .arg(expected);
    return false;
}

} // namespace

// ---- requests ---------------------------------------------------------------------

VELKLinkTcpMessage0x00E0::VELKLinkTcpMessage0x00E0(QObject *parent)
    : VELKLinkMessageBase(0x00E0, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x00E0::bodyToBigEndianArray()
{
    return timestampOnlyBody(timestamp);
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
    return timestampOnlyBody(timestamp);
}

VELKLinkTcpMessage0x00E3::VELKLinkTcpMessage0x00E3(QObject *parent)
    : VELKLinkMessageBase(0x00E3, true, parent)
{
}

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

QByteArray VELKLinkTcpMessage0x00E4::bodyToBigEndianArray()
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    appendU16(body, messageType);
    body.append(messageTeamCID);
    appendU64(body, queryTimestamp);
    appendU8(body, compare);
    return body;
}

VELKLinkTcpMessage0x00E5::VELKLinkTcpMessage0x00E5(QObject *parent)
    : VELKLinkMessageBase(0x00E5, true, parent)
{
}

QByteArray VELKLinkTcpMessage0x00E5::bodyToBigEndianArray()
{
    return messageIdBody(timestamp, messageID, messageType);
}

// ---- replies ----------------------------------------------------------------------

VELKLinkTcpMessage0x80E0::VELKLinkTcpMessage0x80E0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 10)) {
        output.timestamp = readU64(body, 0);
        output.unReadMessageCount = readU16(body, 8);
    }
}

VELKLinkTcpMessage0x80E0::~VELKLinkTcpMessage0x80E0() = default;

VELKLinkTcpMessage0x80E1::VELKLinkTcpMessage0x80E1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (bodyHasSize(*this, 19)) {
        output.timestamp = readU64(body, 0);
        output.messageID = readU64(body, 8);
        output.messageType = readU16(body, 16);
        output.read = body.at(18) != 0;
    }
}

VELKLinkTcpMessage0x80E1::~VELKLinkTcpMessage0x80E1() = default;

VELKLinkTcpMessage0x80E3::VELKLinkTcpMessage0x80E3(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 21) {
        valid = false;
        errorText = QStringLiteral("Lack of data");
        return;
    }
    output.listLength = readU16(body, 19);
    if (body.size() != output.listLength + 21) {
        valid = false;
        errorText =
            QStringLiteral(
                "The actual length(%1 bytes) of message body does not match expected length(%2 bytes)")
                .arg(body.size())
                .arg(output.listLength + 21);
        return;
    }
    output.timestamp = readU64(body, 0);
    output.messageType = readU16(body, 8);
    output.queryTimestamp = readU64(body, 10);
    output.count = quint8(body.at(18));
    output.list = body.mid(21, output.listLength);
    extractInfoFromData(output.list);
}

VELKLinkTcpMessage0x80E3::~VELKLinkTcpMessage0x80E3() = default;

void VELKLinkTcpMessage0x80E3::extractInfoFromData(QByteArray list)
{
    int pos = 0;
    while (pos < list.size()) {
        if (list.size() - pos < ListEntrySize) {
            valid = false;
            errorText = QStringLiteral("基础消息长度有误");
            return;
        }
        VELKLinkDataStruct::MessageBase entry;
        entry.timestamp = readU64(list, pos);
        entry.messageID = readU64(list, pos + 8);
        entry.messageType = readU16(list, pos + 16);
        entry.messagePriority = quint8(list.at(pos + 18));
        entry.read = list.at(pos + 19) != 0;
        output.messages.append(entry);
        pos += ListEntrySize;
    }
}

VELKLinkTcpMessage0x80E4::VELKLinkTcpMessage0x80E4(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 21) {
        valid = false;
        errorText = QStringLiteral("消息体数据不完整");
        return;
    }
    output.timestamp = readU64(body, 0);
    output.messageType = readU16(body, 8);
    unsigned offset = 0;
    if (isContentType(output.messageType)) {
        if (body.size() < 41) {
            valid = false;
            errorText = QStringLiteral("消息体数据不完整！");
            return;
        }
        output.messageTeamCID = body.mid(10, CidSize);
        offset = CidSize;
    } else if (output.messageType != 0) {
        valid = false;
        errorText = QStringLiteral("未知消息类型！");
        return;
    }
    handleRecieveContent(offset);
}

VELKLinkTcpMessage0x80E4::~VELKLinkTcpMessage0x80E4() = default;

void VELKLinkTcpMessage0x80E4::handleRecieveContent(unsigned offset)
{
    const int o = int(offset);
    // The caller's offset is 0 or 20 after the size checks above; anything
    // else is refused instead of read past the body.
    if (offset > unsigned(CidSize) || body.size() < o + 21) {
        valid = false;
        errorText = QStringLiteral("消息体数据不完整");
        return;
    }
    output.queryTimestamp = readU64(body, o + 10);
    output.count = quint8(body.at(o + 18));
    output.listLength = readU16(body, o + 19);
    if (body.size() == o + output.listLength + 21) {
        output.list = body.mid(o + 21, output.listLength);
    } else {
        valid = false;
        errorText = QStringLiteral("消息体数据不完整");
    }
}

VELKLinkTcpMessage0x80E5::VELKLinkTcpMessage0x80E5(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 31) {
        valid = false;
        errorText = QStringLiteral("lack of data");
        return;
    }
    output.contentLength = readU16(body, 29);
    if (body.size() != output.contentLength + 31) {
        valid = false;
        errorText = QStringLiteral("The actual length is %1 bytes, but the expected length is %2 bytes")
                        .arg(body.size())
                        .arg(output.contentLength + 31);
        return;
    }
    output.timestamp = readU64(body, 0);
    output.messageID = readU64(body, 8);
    output.messageType = readU16(body, 16);
    output.result = quint8(body.at(18));
    output.extraTimestamp = readU64(body, 19);
    output.extraFlag = body.at(27) != 0;
    output.extraByte = quint8(body.at(28));
    output.content = body.mid(31, output.contentLength);
    extractMessageContent();
}

VELKLinkTcpMessage0x80E5::~VELKLinkTcpMessage0x80E5() = default;

VELKLinkTcpMessage0x80E6::VELKLinkTcpMessage0x80E6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() < 21) {
        valid = false;
        errorText = QStringLiteral("消息体数据不完整");
        return;
    }
    output.contentLength = readU16(body, 19);
    if (body.size() != output.contentLength + 21) {
        valid = false;
        errorText = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节")
                        .arg(body.size())
                        .arg(output.contentLength + 21);
        return;
    }
    output.timestamp = readU64(body, 0);
    output.messageID = readU64(body, 8);
    output.messageType = readU16(body, 16);
    output.messagePriority = quint8(body.at(18));
    output.content = body.mid(21, output.contentLength);
    extractMessageContent();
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

#define VELK_INBOX_CONTENT_STEP(Class, step, type)                                                           \
    void Class::extractMessageContent0x##step(QByteArray content)                                            \
    {                                                                                                        \
        VELKLinkCommonInterface parser;                                                                      \
        output.messageContent0x##type = parser.extractMessageContent0x##type(content, errorText, &valid);    \
    }

VELK_INBOX_CONTENT_STEPS(VELKLinkTcpMessage0x80E5)
VELK_INBOX_CONTENT_STEPS(VELKLinkTcpMessage0x80E6)
