/*
 * Rebuilds frames from a TCP byte stream, which keeps no message borders. Received bytes collect
 * in receiveBuffer, each call cuts at most one frame from its front, and a frame that opens to a
 * non-empty result is emitted. The bytes of an incomplete frame stay buffered for a later call.
 */
#include "VELKLinkMessageFactoryTcp.h"

#include "VELKLinkMessageBase.h"

namespace {
Q_LOGGING_CATEGORY(lcMsgFactoryTcp, "Link.MsgFactory.TCP")
}

VELKLinkMessageFactoryTcp::VELKLinkMessageFactoryTcp(QObject *parent) : VELKLinkMessageFactory(parent) {}

const QLoggingCategory &VELKLinkMessageFactoryTcp::openingCategory() const
{
    return lcMsgFactoryTcp();
}

void VELKLinkMessageFactoryTcp::appendBytes(const QByteArray &bytes)
{
    receiveBuffer.append(bytes);
    const QByteArray frame = extractFrame();
    // Empty also stands for a two-byte skip or a dropped frame, so more whole frames may still be
    // waiting in the buffer.
    if (frame.isEmpty()) {
        return;
    }
    const QByteArray opened = openFrame(frame);
    if (!opened.isEmpty()) {
        emit messageCooked(opened);
    }
}

QByteArray VELKLinkMessageFactoryTcp::extractFrame()
{
    const int available = receiveBuffer.size();
    if (available < 2) {
        return QByteArray();
    }
    if (uchar(receiveBuffer[0]) != 0xCA || uchar(receiveBuffer[1]) != 0x11) {
        receiveBuffer.remove(0, 2);
        return QByteArray();
    }
    if (available < VELKLinkMessageBase::MinimumFrameSize) {
        return QByteArray();
    }
    // The length counts the whole frame: 00 20 means 32 bytes, with the end marker at indexes 30
    // and 31.
    const int length = VELKLinkBytes::readU16(receiveBuffer, 2);
    if (length < VELKLinkMessageBase::MinimumFrameSize) {
        qCWarning(lcMsgFactoryTcp) << "Length word" << length << "describes no frame; skipping";
        receiveBuffer.remove(0, 2);
        return QByteArray();
    }
    if (available < length) {
        return QByteArray();
    }
    const bool marked = uchar(receiveBuffer[length - 2]) == 0x0D && uchar(receiveBuffer[length - 1]) == 0x0A;
    QByteArray frame = marked ? receiveBuffer.left(length) : QByteArray();
    // Removed whether marked or not, so that a bad frame cannot block those behind it.
    receiveBuffer.remove(0, length);
    if (!marked) {
        qCWarning(lcMsgFactoryTcp) << "Frame of" << length << "bytes without end marker dropped";
    }
    return frame;
}
