/*
 * Turns a frame into its byte packet and back. Writing lays down the header with length 0, lets
 * the caller's writer append the payload straight behind it, then fills in the real length, so the
 * payload is never copied through a second buffer. Reading checks the header before it touches the
 * target frame.
 */
#include "transmissibleavframe.h"

#include <QtEndian>

#include <limits>

namespace {
constexpr char Magic = char(0xFE);
constexpr int LengthOffset = 2;
constexpr int ReservedOffset = 6;
constexpr int FlagsOffset = 10;
constexpr int TimestampOffset = 11;
} // namespace

TransmissibleAVFrame::TransmissibleAVFrame()
{
    // The function-local static makes the registration run once, at the first construction,
    // however many frames follow.
    static const int registered = qRegisterMetaType<TransmissibleAVFrame>("TransmissibleAVFrame");
    Q_UNUSED(registered)
}

void TransmissibleAVFrame::setKeyFrame(bool key)
{
    m_flags = key ? quint8(m_flags | KeyFrameFlag) : quint8(m_flags & ~KeyFrameFlag);
}

QByteArray TransmissibleAVFrame::toPacket(const PayloadWriter &writer) const
{
    QByteArray packet(HeaderSize, '\0');
    uchar *head = reinterpret_cast<uchar *>(packet.data());
    head[0] = uchar(Magic);
    head[1] = uchar(Magic);
    qToLittleEndian<qint32>(0, head + LengthOffset);
    qToLittleEndian<quint32>(m_reserved, head + ReservedOffset);
    head[FlagsOffset] = m_flags;
    qToLittleEndian<quint32>(m_timestamp, head + TimestampOffset);
    if (!writer) {
        return packet;
    }
    if (writer(packet) < 0) {
        return QByteArray();
    }
    const qint64 length = qint64(packet.size()) - HeaderSize;
    // Negative when the writer shortened the array to less than the header.
    if (length < 0 || length > std::numeric_limits<qint32>::max()) {
        return QByteArray();
    }
    // Asks for data() again because appending may have moved the array, which leaves `head`
    // dangling.
    qToLittleEndian<qint32>(qint32(length), reinterpret_cast<uchar *>(packet.data()) + LengthOffset);
    return packet;
}

bool TransmissibleAVFrame::fromPacket(const QByteArray &packet, TransmissibleAVFrame *frame)
{
    if (!frame || packet.size() < HeaderSize) {
        return false;
    }
    const uchar *head = reinterpret_cast<const uchar *>(packet.constData());
    if (head[0] != uchar(Magic) || head[1] != uchar(Magic)) {
        return false;
    }
    const qint32 length = qFromLittleEndian<qint32>(head + LengthOffset);
    // A negative length would pass the size check below and then be used as
    // a payload size.
    if (length < 0 || qint64(HeaderSize) + length > qint64(packet.size())) {
        return false;
    }
    frame->m_flags = head[FlagsOffset];
    frame->m_reserved = qFromLittleEndian<quint32>(head + ReservedOffset);
    frame->m_timestamp = qFromLittleEndian<quint32>(head + TimestampOffset);
    frame->m_payloadSize = length;
    frame->m_packet = packet;
    // Points into the frame's own m_packet, whose shared array keeps the bytes alive, also in
    // copies of the frame.
    frame->m_payload = frame->m_packet.constData() + HeaderSize;
    return true;
}
