#pragma once
// One encoded video frame as the framers publish it and the viewers and
// relays read it: a 15-byte header, then the frame's bytes, in one array.
//
//   offset  size  field
//        0     2  magic FE FE
//        2     4  payload length, signed 32-bit little-endian
//        6     4  reserved, little-endian, written 0, copied by readers
//       10     1  flags: bit 7 key frame, bits 0-6 carried unchanged
//       11     4  timestamp, little-endian, in the writer's time base
//                 (90 kHz RTP units from the H.265 framer)
//       15     n  payload
//
// Unlike the cloud protocol, the multi-byte fields are little-endian.
#include <QByteArray>
#include <QMetaType>

#include <functional>

class TransmissibleAVFrame
{
public:
    static constexpr int HeaderSize = 15;
    static constexpr quint8 KeyFrameFlag = 0x80;

    // Appends the payload to the array under construction and answers the
    // number of bytes written, negative on failure. The header's length is
    // taken from what was appended, not from the answer.
    using PayloadWriter = std::function<qint64(QByteArray &packet)>;

    TransmissibleAVFrame();

    bool isKeyFrame() const { return (m_flags & KeyFrameFlag) != 0; }
    void setKeyFrame(bool key);
    quint8 flags() const { return m_flags; }
    quint32 timestamp() const { return m_timestamp; }
    void setTimestamp(quint32 timestamp) { m_timestamp = timestamp; }
    quint32 reserved() const { return m_reserved; }
    void setReserved(quint32 reserved) { m_reserved = reserved; }

    // Into packet(); null for a frame that was never parsed.
    const char *payload() const { return m_payload; }
    qint32 payloadSize() const { return m_payloadSize; }
    // Header and payload; after fromPacket it shares the parsed array.
    QByteArray packet() const { return m_packet; }

    // Header with this frame's fields, then what the writer appends. Without
    // a writer: the 15-byte header alone, length 0. Empty when the writer
    // fails or appends more than a signed 32-bit length can carry.
    QByteArray toPacket(const PayloadWriter &writer = PayloadWriter()) const;

    // False, leaving *frame as it was, for input shorter than a header, a
    // wrong magic, or a length that is negative or runs past the input.
    // Bytes after the payload are ignored.
    static bool fromPacket(const QByteArray &packet, TransmissibleAVFrame *frame);

private:
    quint8 m_flags = 0;
    quint32 m_timestamp = 0;
    quint32 m_reserved = 0;
    const char *m_payload = nullptr;
    qint32 m_payloadSize = 0;
    QByteArray m_packet;
};

Q_DECLARE_METATYPE(TransmissibleAVFrame)
