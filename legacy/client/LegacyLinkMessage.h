#pragma once
// One frame of the first-generation link protocol:
//
//   0     2      4    6      8      10     12            12+n  14+n  16+n
//   +-----+------+----+------+------+------+- - - - - - -+-----+-----+
//   |start|length| id |serial|flag A|flags | body (n)    | crc |0D 0A|
//   +-----+------+----+------+------+------+- - - - - - -+-----+-----+
//
//   start   0xCA11 on TCP, 0xCA12 on UDP
//   length  16 + n: the whole frame
//   flags   bit 0x0002: a protected body, on the wire the AES-128-GCM
//           ciphertext followed by its 16-byte tag (the record layer in
//           LegacyLinkMessageFactory.h seals and opens it)
//   crc     CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no
//           final XOR) over bytes 2 .. 11+n, length word to end of body as
//           it travels
//   every word big-endian

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace legacy {
namespace v1 {

class VELKLinkMessage : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 TcpStartWord = 0xCA11;
    static constexpr quint16 UdpStartWord = 0xCA12;
    static constexpr quint16 EndWord = 0x0D0A;
    static constexpr int HeaderBytes = 12;
    static constexpr int FrameOverhead = 16;
    static constexpr quint16 ProtectedFlag = 0x0002;

    explicit VELKLinkMessage(QObject *parent = nullptr);
    VELKLinkMessage(quint16 startWord, quint16 messageId, QByteArray body, QObject *parent = nullptr);
    VELKLinkMessage(const VELKLinkMessage &other);
    VELKLinkMessage &operator=(const VELKLinkMessage &other);

    quint16 startWord = TcpStartWord;
    quint16 length = FrameOverhead;
    quint16 messageId = 0;
    quint16 serial = 0;
    quint16 flagA = 0;
    quint16 flags = 0;
    QByteArray body;
    quint16 crc = 0;
    quint16 endWord = EndWord;

    bool isProtected() const { return flags & ProtectedFlag; }
    // The frame with its length and CRC words computed.
    QByteArray toBytes() const;

    // What one call of takeFrame() found at the head of a buffer.
    enum Result
    {
        NeedMore, // not a whole frame yet: the buffer is left as it is
        Frame,    // one whole frame, taken from the buffer into `message`
        Bad       // not a frame: the buffer is emptied, the reason in `error`
    };
    // Takes the first frame of a TCP or UDP byte buffer (several frames in
    // one read come out one call at a time). A frame's length comes from the
    // wire and is checked before it is used.
    static Result takeFrame(QByteArray &buffer, VELKLinkMessage &message, QString *error = nullptr);
};

} // namespace v1
} // namespace legacy
