#include "VELKLinkDataMessages.h"

using namespace VELKLinkBytes;

namespace {

constexpr int CidOffset = 8;
constexpr int CidSize = 20;
constexpr int FieldsOffset = CidOffset + CidSize; // 28

void appendHead(QByteArray &out, quint64 timestamp, const QByteArray &cid)
{
    appendTimestamp(out, timestamp);
    out.append(cid);
}

// The CID field as text: Latin-1 up to the first zero byte.
QString cidText(const QByteArray &body)
{
    const char *p = body.constData() + CidOffset;
    return QString::fromLatin1(p, int(qstrnlen(p, CidSize)));
}

// The TCP replies: the frame parse must have passed, and the body must be
// exactly `expected` bytes (at least `expected` with `orMore`). The text
// names `named` as the expected length.
bool tcpBodyFits(VELKLinkMessageBase &m, int expected, bool orMore = false, int named = 0)
{
    if (!m.valid) {
        return false;
    }
    const int size = m.body.size();
    if (size == expected || (orMore && size > expected)) {
        return true;
    }
    m.valid = false;
    m.errorText = QStringLiteral("消息体长度不匹配，实际长度为%1字节，期望长度为%2字节")
                      .arg(size)
                      .arg(named ? named : expected);
    return false;
}

template<typename Output> void readHead(const QByteArray &body, Output &out)
{
    out.timestamp = readU64(body, 0);
    out.trmlCID = body.mid(CidOffset, CidSize);
}

uchar u8At(const QByteArray &body, int offset)
{
    return uchar(body.at(offset));
}

} // namespace

// ---- requests ---------------------------------------------------------------------

VELKLinkTcpMessage0x00C1::VELKLinkTcpMessage0x00C1(QObject *parent)
    : VELKLinkMessageBase(0x00C1, true, parent)
{
}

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

QByteArray VELKLinkUDPMessage0x00C0::bodyToBigEndianArray()
{
    QByteArray out;
    out.reserve(FieldsOffset + 2 + mavlinkData.size());
    appendHead(out, 0, trmlCID.toLatin1());
    appendU16(out, mavlinkDataBytes);
    out.append(mavlinkData);
    return out;
}

// ---- TCP replies --------------------------------------------------------------------

VELKLinkTcpMessage0x80C1::VELKLinkTcpMessage0x80C1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 30)) {
        readHead(body, output);
        output.watch = u8At(body, 28) != 0;
        output.result = u8At(body, 29);
    }
}

VELKLinkTcpMessage0x80C2::VELKLinkTcpMessage0x80C2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 34)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.record = u8At(body, 29) != 0;
        output.recordingFormat = u8At(body, 30);
        output.recordingQuality = u8At(body, 31);
        output.recordingCondition = u8At(body, 32);
        output.result = u8At(body, 33);
    }
}

VELKLinkTcpMessage0x80C6::VELKLinkTcpMessage0x80C6(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 32)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.transport = u8At(body, 29) != 0;
        output.videoQuality = u8At(body, 30);
        output.result = u8At(body, 31);
    }
}

VELKLinkTcpMessage0x80C7::VELKLinkTcpMessage0x80C7(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    constexpr int DurationOffset = 33;
    constexpr int WithDuration = DurationOffset + 8;
    if (tcpBodyFits(*this, 33, true, WithDuration)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.record = u8At(body, 29) != 0;
        output.recordingFormat = u8At(body, 30);
        output.recordingQuality = u8At(body, 31);
        output.result = u8At(body, 32);
        if (body.size() >= WithDuration) {
            output.duration = readU64(body, DurationOffset);
        }
    }
}

VELKLinkTcpMessage0x80C8::VELKLinkTcpMessage0x80C8(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 30)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.videoQuality = u8At(body, 29);
    }
}

VELKLinkTcpMessage0x80C9::VELKLinkTcpMessage0x80C9(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 32)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.recordingFormat = u8At(body, 29);
        output.recordingQuality = u8At(body, 30);
        output.recordingChangedReason = u8At(body, 31);
    }
}

VELKLinkTcpMessage0x80CA::VELKLinkTcpMessage0x80CA(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 30)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.cameraState = u8At(body, 29);
    }
}

VELKLinkTcpMessage0x80CB::VELKLinkTcpMessage0x80CB(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (tcpBodyFits(*this, 30)) {
        readHead(body, output);
        output.cameraChannel = u8At(body, 28);
        output.cameraState = u8At(body, 29);
    }
}

// ---- datagrams ------------------------------------------------------------------------

VELKLinkUdpMessage0x80C0::VELKLinkUdpMessage0x80C0(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    constexpr int DataOffset = FieldsOffset + 2;
    if (!valid) {
        return;
    }
    if (body.size() < DataOffset) {
        valid = false;
        errorText = QStringLiteral("MAVLink pushing message error, the message body is lacking of data!");
        return;
    }
    time = readU64(body, 0);
    trmlCID = cidText(body);
    dataBytes = readU16(body, FieldsOffset);
    const int actual = body.size() - DataOffset;
    if (actual != dataBytes) {
        valid = false;
        errorText =
            QStringLiteral(
                "The actual length(%1 bytes) of mavlink data does not match the specified length(%2 bytes)")
                .arg(actual)
                .arg(dataBytes);
        return;
    }
    data = body.mid(DataOffset);
}

VELKLinkUdpMessage0x80C0::OutputParameters VELKLinkUdpMessage0x80C0::outputParameters() const
{
    return OutputParameters{time, trmlCID.toLatin1(), dataBytes, data};
}

VELKLinkUdpMessage0x80C1::VELKLinkUdpMessage0x80C1(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    constexpr int DataOffset = FieldsOffset + 4;
    if (!valid) {
        return;
    }
    if (body.size() < DataOffset) {
        valid = false;
        errorText = QStringLiteral("The data of message is error: lack of data");
        return;
    }
    time = readU64(body, 0);
    trmlCID = cidText(body);
    channel = u8At(body, 28);
    videoFormat = u8At(body, 29);
    dataBytes = readU16(body, 30);
    const int actual = body.size() - DataOffset;
    if (actual != dataBytes) {
        valid = false;
        errorText =
            QStringLiteral(
                "The actual lenght(%1 Bytes) of video data does not match  specified length(%2 Bytes).")
                .arg(actual)
                .arg(dataBytes);
        return;
    }
    data = body.mid(DataOffset);
}

VELKLinkUdpMessage0x80C1::OutputParameters VELKLinkUdpMessage0x80C1::outputParameters() const
{
    return OutputParameters{time, trmlCID.toLatin1(), channel, videoFormat, dataBytes, data};
}

VELKLinkUdpMessage0x80C2::VELKLinkUdpMessage0x80C2(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    if (!valid) {
        return;
    }
    if (body.size() != 43) {
        valid = false;
        errorText = QStringLiteral("The data of message is error!");
        return;
    }
    readHead(body, output);
    trmlCID = cidText(body);
    output.port = u8At(body, 28);
    output.networkType = u8At(body, 29);
    output.roamStatus = u8At(body, 30) != 0;
    output.rssi = u8At(body, 31);
    output.quality = u8At(body, 32);
    output.mcc = readU16(body, 33);
    output.mnc = readU16(body, 35);
    output.lac = readU16(body, 37);
    output.cellID = readU32(body, 39);
}

// ---- error report -----------------------------------------------------------------------

VELKLinkTcpMessageError::VELKLinkTcpMessageError(const QByteArray &frame, QObject *parent)
    : VELKLinkMessageBase(frame, parent)
{
    constexpr int DataOffset = 12;
    if (!valid) {
        return;
    }
    const auto mismatch = [this](int expected) {
        valid = false;
        errorText =
            QStringLiteral(
                "The actual length(%1 bytes) of message body does not equal the expected length(%2 bytes)")
                .arg(body.size())
                .arg(expected);
    };
    if (body.size() < DataOffset) {
        mismatch(DataOffset);
        return;
    }
    output.timestamp = readU64(body, 0);
    output.errorType = readU16(body, 8);
    output.errorCode = u8At(body, 10);
    const int expected = DataOffset + u8At(body, 11);
    if (body.size() != expected) {
        mismatch(expected);
        return;
    }
    output.errorData = body.mid(DataOffset);
}
