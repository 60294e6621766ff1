#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

// Base of every message of the cloud protocol, on both links.
//
// A frame on the wire (all words big-endian):
//
//   0      2       4      6       8       10      12        12+n   14+n  16+n
//   +------+-------+------+-------+-------+-------+- - - - -+------+------+
//   | ident|length | id   |serial |flag A |flag B |  body   |check | 0D0A |
//   +------+-------+------+-------+-------+-------+- - - - -+------+------+
//
//   ident   0xCA11 on the TCP link, 0xCA12 on the UDP link
//   length  size of the whole frame, header and trailer included
//   id      bit 0x8000: reply or push; bit 0x0080: body travels encrypted
//
// toBigEndianArray() writes the plain frame with length and check word 0;
// the record layer writes both (and encrypts) on the way out, and opens
// frames before they reach the parsing constructor.
class VELKCLOUD_EXPORT VELKLinkMessageBase : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 TcpProtocolIdentifier = 0xCA11;
    static constexpr quint16 UdpProtocolIdentifier = 0xCA12;
    static constexpr quint16 EndMarker = 0x0D0A;
    static constexpr int HeaderSize = 12;
    static constexpr int TrailerSize = 4;
    static constexpr int MinimumFrameSize = HeaderSize + TrailerSize;

    // Request: id and link; the subclass writes the body.
    VELKLinkMessageBase(quint16 id, bool tcp, QObject *parent = nullptr);
    // Parse a plain (opened) frame.
    explicit VELKLinkMessageBase(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkMessageBase() override;

    // The plain frame with a fresh serial; advances the global serial counter.
    QByteArray toBigEndianArray();

    bool isValid() const { return valid; }
    QString errString() const { return errorText; }

    // The message id of a frame (header bytes 4 and 5), without parsing the
    // rest; 0 for a frame shorter than the header.
    static quint16 messageIdOf(const QByteArray &frame);

    // Milliseconds since 1970-01-01 00:00 UTC, as 8 big-endian bytes.
    static QByteArray currentTimestampToBigEndianArray();
    // Milliseconds since 1970-01-01 00:00 UTC.
    static quint64 timestamp();

    // Next serial to be sent: never 0; 65535 is followed by 1.
    static quint16 nextSerialNumber();
    // For tests and diagnostics: where the counter stands now.
    static quint16 globalSerialCounter();
    static void setGlobalSerialCounter(quint16 value);

    quint16 protocolIdentifier = 0;
    quint16 length = 0;
    quint16 messageId = 0;
    quint16 serialNumber = 0;
    quint16 flagWordA = 0;
    quint16 flagWordB = 0;
    QByteArray body;
    quint16 checkWord = 0;
    quint16 endMarker = 0;
    bool valid = false;
    bool tcp = true;
    QString errorText;

private:
    virtual QByteArray bodyToBigEndianArray();

    // Shared by every message of both links and of the program; advanced
    // from the GUI thread and both link threads.
    static std::atomic<quint16> globalSerialNumber;
};

// Big-endian readers and writers for body parsers and writers. The readers
// take an offset that the caller has already checked against the size.
namespace VELKLinkBytes {
inline quint16 readU16(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + offset;
    return quint16((p[0] << 8) | p[1]);
}
inline quint32 readU32(const QByteArray &bytes, int offset)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}
inline quint64 readU64(const QByteArray &bytes, int offset)
{
    return (quint64(readU32(bytes, offset)) << 32) | readU32(bytes, offset + 4);
}
inline void appendU8(QByteArray &out, quint8 v) { out.append(char(v)); }
inline void appendU16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}
inline void appendU32(QByteArray &out, quint32 v)
{
    appendU16(out, quint16(v >> 16));
    appendU16(out, quint16(v & 0xFFFF));
}
inline void appendU64(QByteArray &out, quint64 v)
{
    appendU32(out, quint32(v >> 32));
    appendU32(out, quint32(v & 0xFFFFFFFFu));
}
// A request's time stamp: the given milliseconds since the epoch, or the
// current time when 0.
inline void appendTimestamp(QByteArray &out, quint64 timestamp)
{
    appendU64(out, timestamp == 0 ? VELKLinkMessageBase::timestamp() : timestamp);
}
// The body of the requests that carry only their time stamp.
inline QByteArray timestampBody(quint64 timestamp)
{
    QByteArray body;
    appendTimestamp(body, timestamp);
    return body;
}
// Bytes cut or zero-extended to a fixed width.
inline void appendFixed(QByteArray &out, const QByteArray &bytes, int width)
{
    const QByteArray cut = bytes.left(width);
    out.append(cut);
    out.append(QByteArray(width - cut.size(), '\0'));
}
// The UTF-8 bytes of text cut to at most maxBytes at a character boundary,
// never inside a multi-byte character.
inline QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes) {
        return utf8;
    }
    int cut = maxBytes > 0 ? maxBytes : 0;
    // Step back over continuation bytes (10xxxxxx) to the first byte of the
    // character that does not fit whole.
    while (cut > 0 && (quint8(utf8.at(cut)) & 0xC0) == 0x80) {
        --cut;
    }
    return utf8.left(cut);
}
inline void writeU16(QByteArray &out, int offset, quint16 v)
{
    out[offset] = char(v >> 8);
    out[offset + 1] = char(v & 0xFF);
}
} // namespace VELKLinkBytes
