/*
 * Writes a message as one wire frame and cuts frames out of a receive buffer. toBytes() computes
 * the length and check words itself, and takeFrame() tests both before it fills a message.
 * Encryption is not handled here: a protected body passes through as plain bytes.
 */
#include "LegacyLinkMessage.h"

#include "VELKLinkRecordCrypto.h"

#include <QtEndian>

namespace legacy {
namespace v1 {

namespace {

// The caller must have made sure that the buffer holds offset + 2 bytes.
quint16 word(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint16>(bytes.constData() + offset);
}

} // namespace

VELKLinkMessage::VELKLinkMessage(QObject *parent) : QObject(parent) {}

VELKLinkMessage::VELKLinkMessage(quint16 startWord, quint16 messageId, QByteArray body, QObject *parent)
    : QObject(parent), startWord(startWord), messageId(messageId), body(std::move(body))
{
    // The parameter `body` has been moved from and hides the member, hence `this->`. A body of 20
    // bytes gives 36; beyond 65519 bytes the word would wrap.
    length = quint16(FrameOverhead + this->body.size());
}

// A QObject cannot be copied, so the copy starts as a fresh one without parent or connections and
// takes over the message fields.
VELKLinkMessage::VELKLinkMessage(const VELKLinkMessage &other) : QObject(nullptr)
{
    *this = other;
}

VELKLinkMessage &VELKLinkMessage::operator=(const VELKLinkMessage &other)
{
    startWord = other.startWord;
    length = other.length;
    messageId = other.messageId;
    serial = other.serial;
    flagA = other.flagA;
    flags = other.flags;
    body = other.body;
    crc = other.crc;
    endWord = other.endWord;
    return *this;
}

QByteArray VELKLinkMessage::toBytes() const
{
    QByteArray frame(FrameOverhead + body.size(), Qt::Uninitialized);
    char *out = frame.data();
    qToBigEndian<quint16>(startWord, out);
    // Taken from the real size, not from the `length` member, so a body replaced after
    // construction is framed correctly.
    qToBigEndian<quint16>(quint16(frame.size()), out + 2);
    qToBigEndian<quint16>(messageId, out + 4);
    qToBigEndian<quint16>(serial, out + 6);
    qToBigEndian<quint16>(flagA, out + 8);
    qToBigEndian<quint16>(flags, out + 10);
    std::copy(body.cbegin(), body.cend(), out + HeaderBytes);
    // With a 20-byte body the check word sits at 32, covers the 30 bytes from 2 to 31, and the end
    // word follows at 34.
    const int crcAt = HeaderBytes + body.size();
    qToBigEndian<quint16>(VELKLinkRecordCrypto::checkWord(out + 2, crcAt - 2), out + crcAt);
    qToBigEndian<quint16>(endWord, out + crcAt + 2);
    return frame;
}

VELKLinkMessage::Result VELKLinkMessage::takeFrame(QByteArray &buffer, VELKLinkMessage &message,
                                                   QString *error)
{
    const auto bad = [&](const QString &why) {
        if (error) {
            *error = why;
        }
        // Frame borders are lost after a bad frame, so whatever follows it in the buffer goes too.
        buffer.clear();
        return Bad;
    };
    if (buffer.size() < 4) {
        return NeedMore;
    }
    const quint16 start = word(buffer, 0);
    const quint16 length = word(buffer, 2);
    // A length under 16 would make the body size negative and put the reads below outside the
    // frame.
    if ((start != TcpStartWord && start != UdpStartWord) || length < FrameOverhead) {
        return bad(QStringLiteral("Find a bad packet: start 0x%1, body length %2")
                       .arg(start, 4, 16, QLatin1Char('0'))
                       .arg(int(length) - FrameOverhead));
    }
    if (buffer.size() < length) {
        return NeedMore;
    }
    const quint16 end = word(buffer, length - 2);
    if (end != EndWord) {
        return bad(QStringLiteral("Find a bad packet: start 0x%1, body length %2, end 0x%3")
                       .arg(start, 4, 16, QLatin1Char('0'))
                       .arg(length - FrameOverhead)
                       .arg(end, 4, 16, QLatin1Char('0')));
    }
    const quint16 crc = word(buffer, length - 4);
    // The same span as in toBytes(): length 36 gives 30 bytes, leaving out the start, check and
    // end words.
    if (crc != VELKLinkRecordCrypto::checkWord(buffer.constData() + 2, length - 6)) {
        return bad(QStringLiteral("Bad check word 0x%1 of message 0x%2")
                       .arg(crc, 4, 16, QLatin1Char('0'))
                       .arg(word(buffer, 4), 4, 16, QLatin1Char('0')));
    }
    message.startWord = start;
    message.length = length;
    message.messageId = word(buffer, 4);
    message.serial = word(buffer, 6);
    message.flagA = word(buffer, 8);
    message.flags = word(buffer, 10);
    message.body = buffer.mid(HeaderBytes, length - FrameOverhead);
    message.crc = crc;
    message.endWord = end;
    // The body was copied out above, so the frame can go; what remains starts at the next frame.
    buffer.remove(0, length);
    return Frame;
}

} // namespace v1
} // namespace legacy
