/*
 * Turns the live-data and recording messages into wire bytes and back. Each request overrides
 * bodyToBigEndianArray(), which writes the 28-byte head and then its fields one after another.
 * Each reply does its whole parse in the constructor: a VELKLinkReader over the message checks the
 * body size, then takes the fields in wire order, so outputParameters() merely hands out what was
 * stored. Because the reads are sequential, neither side names offsets, and moving one line shifts
 * the meaning of the bytes after it.
 */
#include "VELKLinkDataMessages.h"

#include "VELKLinkDataStruct.h"
#include "VELKLinkReader.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidSize = VELKLinkReader::CidSize;
// First byte after the shared head: 8 timestamp bytes plus 20 CID bytes. The size checks of the
// two stream datagrams and the reserve in the UDP request build on it.
constexpr int FieldsOffset = 8 + CidSize; // 28

// Starts every request body. The CID is appended as given, neither padded nor cut, so one that is
// not 20 bytes long moves all fields behind it.
void appendHead(QByteArray &out, quint64 timestamp, const QByteArray &cid)
{
    appendTimestamp(out, timestamp);
    out.append(cid);
}

// timestamp (8) | terminal CID (20): the head of every reply of the family.
template<typename Output> void readHead(VELKLinkReader &r, Output &out)
{
    // The timestamp has to be taken first, since each read starts where the previous one ended.
    out.timestamp = r.u64();
    out.trmlCID = r.cid();
}

} // namespace

// ---- requests ---------------------------------------------------------------------

VELKLinkTcpMessage0x00C1::VELKLinkTcpMessage0x00C1(QObject *parent)
    : VELKLinkMessageBase(0x00C1, true, parent)
{
}

// The body is 29 bytes: the 28-byte head and one flag byte.
QByteArray VELKLinkTcpMessage0x00C1::bodyToBigEndianArray()
{
    QByteArray out;
    appendHead(out, timestamp, trmlCID);
    appendU8(out, watch ? 1 : 0);
    return out;
}

VELKLinkTcpMessage0x00C2::VELKLinkTcpMessage0x00C2(QObject *parent)
    : VELKLinkMessageBase(0x00C2, true, parent)
{
}

// Writes 33 bytes, 28 + 5. The 0x80C2 reply carries the same five fields in this order and adds a
// result byte, which makes 34.
QByteArray VELKLinkTcpMessage0x00C2::bodyToBigEndianArray()
{
    QByteArray out;
    appendHead(out, timestamp, trmlCID);
    appendU8(out, cameraChannel);
    appendU8(out, record ? 1 : 0);
    appendU8(out, recordingFormat);
    appendU8(out, recordingQuality);
    appendU8(out, recordingCondition);
    return out;
}

VELKLinkTcpMessage0x00C6::VELKLinkTcpMessage0x00C6(QObject *parent)
    : VELKLinkMessageBase(0x00C6, true, parent)
{
}

// Writes 31 bytes, 28 + 3; the matching 0x80C6 reply is one longer for its result.
QByteArray VELKLinkTcpMessage0x00C6::bodyToBigEndianArray()
{
    QByteArray out;
    appendHead(out, timestamp, trmlCID);
    appendU8(out, cameraChannel);
    appendU8(out, transport ? 1 : 0);
    appendU8(out, videoQuality);
    return out;
}

VELKLinkTcpMessage0x00C7::VELKLinkTcpMessage0x00C7(QObject *parent)
    : VELKLinkMessageBase(0x00C7, true, parent)
{
}

// Writes 32 bytes. Unlike 0x00C2 there is no condition byte.
QByteArray VELKLinkTcpMessage0x00C7::bodyToBigEndianArray()
{
    QByteArray out;
    appendHead(out, timestamp, trmlCID);
    appendU8(out, cameraChannel);
    appendU8(out, record ? 1 : 0);
    appendU8(out, recordingFormat);
    appendU8(out, recordingQuality);
    return out;
}

VELKLinkUDPMessage0x00C0::VELKLinkUDPMessage0x00C0(QObject *parent)
    : VELKLinkMessageBase(0x00C0, false, parent)
{
}

QByteArray VELKLinkUDPMessage0x00C0::frameFor(const QByteArray &trmlCID, const QByteArray &mavlinkData)
{
    // Both limits are inclusive: 8 and 280 bytes pass, 7 and 281 give an empty array, which
    // callers must test for before sending.
    if (mavlinkData.size() < VELKLinkDataStruct::MAVLinkDataMinLen ||
        mavlinkData.size() > VELKLinkDataStruct::MAVLinkDataMaxLen) {
        return {};
    }
    // Cuts the CID at its first zero byte; without one, indexOf gives -1 and the whole array is
    // used.
    const int zero = trmlCID.indexOf('\0');
    VELKLinkUDPMessage0x00C0 request;
    request.trmlCID = QString::fromUtf8(zero < 0 ? trmlCID : trmlCID.left(zero));
    // The cast cannot lose bits, as the check above caps the size at 280.
    request.mavlinkDataBytes = ushort(mavlinkData.size());
    request.mavlinkData = mavlinkData;
    return request.toBigEndianArray();
}

QByteArray VELKLinkUDPMessage0x00C0::bodyToBigEndianArray()
{
    QByteArray out;
    // Exact when the CID has 20 bytes: 280 MAVLink bytes need 28 + 2 + 280 = 310.
    out.reserve(FieldsOffset + 2 + mavlinkData.size());
    appendHead(out, 0, trmlCID.toLatin1());
    // The length word goes directly before the data and is not recomputed here, so whoever fills
    // the object without frameFor() must keep the two in step.
    appendU16(out, mavlinkDataBytes);
    out.append(mavlinkData);
    return out;
}

// ---- TCP replies --------------------------------------------------------------------

VELKLinkTcpMessage0x80C1::VELKLinkTcpMessage0x80C1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(30);
    readHead(r, output);
    // Any nonzero byte counts as true, although the requests write exactly 1.
    output.watch = r.u8() != 0;
    output.result = r.u8();
}

VELKLinkTcpMessage0x80C2::VELKLinkTcpMessage0x80C2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 28 head bytes and six single-byte fields.
    r.expectSize(34);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.record = r.u8() != 0;
    output.recordingFormat = r.u8();
    output.recordingQuality = r.u8();
    output.recordingCondition = r.u8();
    output.result = r.u8();
}

VELKLinkTcpMessage0x80C6::VELKLinkTcpMessage0x80C6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(32);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.transport = r.u8() != 0;
    output.videoQuality = r.u8();
    output.result = r.u8();
}

// The duration (8 bytes) after the result is optional; the text names the
// length with it.
VELKLinkTcpMessage0x80C7::VELKLinkTcpMessage0x80C7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectAtLeast(33, QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为41字节"));
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.record = r.u8() != 0;
    output.recordingFormat = r.u8();
    output.recordingQuality = r.u8();
    output.result = r.u8();
    // Tests what is left after the five single bytes. A body of 33 leaves 0 and one of 40 leaves
    // 7, so duration keeps its 0; 41 leaves exactly 8, and 51 leaves 18, of which the last 10 stay
    // unread.
    if (r.remaining() >= 8) {
        output.duration = r.u64();
    }
}

VELKLinkTcpMessage0x80C8::VELKLinkTcpMessage0x80C8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(30);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.videoQuality = r.u8();
}

VELKLinkTcpMessage0x80C9::VELKLinkTcpMessage0x80C9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // Same size as 0x80C6, but the last byte is the reason for the change, not a result code.
    r.expectSize(32);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.recordingFormat = r.u8();
    output.recordingQuality = r.u8();
    output.recordingChangedReason = r.u8();
}

VELKLinkTcpMessage0x80CA::VELKLinkTcpMessage0x80CA(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(30);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.cameraState = r.u8();
}

VELKLinkTcpMessage0x80CB::VELKLinkTcpMessage0x80CB(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    r.expectSize(30);
    readHead(r, output);
    output.cameraChannel = r.u8();
    output.cameraState = r.u8();
}

// ---- datagrams ------------------------------------------------------------------------

// timestamp (8) | terminal CID (20) | n (2) | MAVLink bytes (n)
VELKLinkUdpMessage0x80C0::VELKLinkUdpMessage0x80C0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // Covers the head and the length word, 30 bytes, so that n can be read before the data is
    // measured against it.
    r.expectAtLeast(FieldsOffset + 2,
                    QStringLiteral("MAVLink pushing message error, the message body is lacking of data!"));
    time = r.u64();
    trmlCID = r.latin1(CidSize); // up to the first zero byte
    dataBytes = r.u16();
    // Has to stand between reading n and taking the rest: rest() is not given a length, so this
    // comparison is what ties data to dataBytes. With n = 280 the body must be 310 bytes.
    r.expectRemaining(
        dataBytes,
        QStringLiteral(
            "The actual length(%1 bytes) of mavlink data does not match the specified length(%2 bytes)"));
    data = r.rest();
}

VELKLinkUdpMessage0x80C0::OutputParameters VELKLinkUdpMessage0x80C0::outputParameters() const
{
    // Filled by position, so the order must follow the struct's declaration. toLatin1() turns the
    // shortened text back into bytes, which may therefore be fewer than 20.
    return OutputParameters{time, trmlCID.toLatin1(), dataBytes, data};
}

// timestamp (8) | terminal CID (20) | channel (1) | format (1) | n (2) | video bytes (n)
VELKLinkUdpMessage0x80C1::VELKLinkUdpMessage0x80C1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 32 bytes: the head, channel, format and the two-byte length.
    r.expectAtLeast(FieldsOffset + 4, QStringLiteral("The data of message is error: lack of data"));
    time = r.u64();
    trmlCID = r.latin1(CidSize); // up to the first zero byte
    channel = r.u8();
    videoFormat = r.u8();
    dataBytes = r.u16();
    // Two blanks before "specified", as the text has always read.
    r.expectRemaining(
        dataBytes,
        QStringLiteral(
            "The actual lenght(%1 Bytes) of video data does not match  specified length(%2 Bytes)."));
    data = r.rest();
}

VELKLinkUdpMessage0x80C1::OutputParameters VELKLinkUdpMessage0x80C1::outputParameters() const
{
    // channel and videoFormat are both uchar, so swapping them here or in the struct would still
    // compile.
    return OutputParameters{time, trmlCID.toLatin1(), channel, videoFormat, dataBytes, data};
}

// timestamp (8) | terminal CID (20) | port | network type | roaming | RSSI |
// quality (1 each) | MCC (2) | MNC (2) | LAC (2) | cell id (4)
VELKLinkUdpMessage0x80C2::VELKLinkUdpMessage0x80C2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // 28 head bytes, five single bytes, three 16-bit numbers and one 32-bit number: 28 + 5 + 6 + 4
    // = 43.
    r.expectSize(43, QStringLiteral("The data of message is error!"));
    readHead(r, output);
    // Kept beside the raw bytes in output so that cid() offers text as the other datagrams do.
    trmlCID = QString::fromLatin1(output.trmlCID); // up to the first zero byte
    output.port = r.u8();
    output.networkType = r.u8();
    output.roamStatus = r.u8() != 0;
    output.rssi = r.u8();
    output.quality = r.u8();
    output.mcc = r.u16();
    output.mnc = r.u16();
    output.lac = r.u16();
    output.cellID = r.u32();
}

// ---- error report -----------------------------------------------------------------------

// timestamp (8) | errorType (2) | errorCode (1) | n (1) | data (n)
VELKLinkTcpMessageError::VELKLinkTcpMessageError(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    VELKLinkReader r(*this);
    // The first of two checks: 8 + 2 + 1 + 1 bytes must be there before n can be read. This body
    // has no CID, hence no readHead().
    r.expectAtLeast(12, VELKLinkReader::notEqualText());
    output.timestamp = r.u64();
    output.errorType = r.u16();
    output.errorCode = r.u8();
    const int n = r.u8();
    // Now that n is known the size must match exactly; n = 5 requires 17 bytes, and the one-byte n
    // limits the body to 267.
    r.expectSize(12 + n, VELKLinkReader::notEqualText());
    output.errorData = r.rest();
}
