/*
 * Passes RTP packets to a C depacketiser and turns its callbacks into Qt signals. The constructor
 * picks the depacketiser by payload type and registers the static callbacks with this as their
 * parameter; decode feeds it, and onUnit sends the units or error codes on.
 */
#include "RTPCodecDecoder.h"

#include "rtp-payload.h"

#include <cstdlib>
#include <cstring>

MediaCodecDecoder::MediaCodecDecoder(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<MediaCodecDecoder::DecodeParams>("MediaCodecDecoder::DecodeParams");
    qRegisterMetaType<CodecError::ErrorCode>("CodecError::ErrorCode");
}

MediaCodecDecoder::~MediaCodecDecoder() = default;

void RTPCodecDecoder::UnpackerDeleter::operator()(rtppay_unpacker *unpacker) const
{
    rtppay_unpacker_destroy(unpacker);
}

const char *RTPCodecDecoder::encodingName(int payloadType)
{
    // Numbers from 96 up are dynamic in RTP, so these names hold just for senders that use the
    // same table, such as 98 for H265.
    switch (payloadType) {
    case 0:
        return "PCMU";
    case 8:
        return "PCMA";
    case 9:
        return "G722";
    case 14:
        return "MPA";
    case 18:
        return "G729";
    case 26:
        return "JPEG";
    case 32:
        return "MPV";
    case 33:
        return "MP2T";
    case 34:
        return "H263";
    case 96:
        return "MP4V-ES";
    case 97:
        return "H264";
    case 98:
        return "H265";
    case 99:
        return "MP2P";
    case 100:
        return "MP4A-LATM";
    case 101:
        return "opus";
    case 102:
        return "mpeg4-generic";
    case 103:
        return "VP8";
    case 104:
        return "VP9";
    case 105:
        return "AV1";
    default:
        return "";
    }
}

RTPCodecDecoder::RTPCodecDecoder(int payloadType, QObject *parent)
    : MediaCodecDecoder(parent), m_payloadType(payloadType)
{
    rtppay_handler handler;
    handler.alloc = &RTPCodecDecoder::allocBlock;
    handler.free = &RTPCodecDecoder::freeBlock;
    handler.packet = &RTPCodecDecoder::onUnit;
    m_unpacker.reset(rtppay_unpacker_create(payloadType, encodingName(payloadType), &handler, this));
    // A type without a name, such as 50, is still offered with an empty string; a null result is
    // what decides.
    if (!m_unpacker)
        throw CodecUnsupportedException("RTPCodecDecoder: maybe payload is not supported");
}

RTPCodecDecoder::~RTPCodecDecoder() = default;

void RTPCodecDecoder::decode(QByteArray packet)
{
    rtppay_unpacker_input(m_unpacker.get(), packet.constData(), packet.size());
}

// This class buffers no units of its own, so there is nothing to push out.
void RTPCodecDecoder::flush() {}

void *RTPCodecDecoder::allocBlock(void *, int bytes)
{
    // The check keeps a negative size from becoming a huge size_t.
    return bytes > 0 ? std::calloc(1, static_cast<size_t>(bytes)) : nullptr;
}

void RTPCodecDecoder::freeBlock(void *, void *block)
{
    std::free(block);
}

int RTPCodecDecoder::onUnit(void *param, const void *data, int bytes, uint32_t timestamp, int flags)
{
    auto *self = static_cast<RTPCodecDecoder *>(param);
    if (!self)
        return -1;
    // Both flags may be set: the loss is then the one reported, and the unit is still dropped as
    // corrupt.
    const bool lost = flags & RTPPAY_FLAG_PACKET_LOST;
    const bool corrupt = flags & RTPPAY_FLAG_PACKET_CORRUPT;
    // The depacketiser has already dropped what the gap broke; the unit that
    // carries the flag is intact and still goes out after the report.
    if (lost)
        emit self->error(CodecError::ErrorCodePacketLost);
    else if (corrupt)
        emit self->error(CodecError::ErrorCodePacketCorrupt);
    if (corrupt)
        return 0;

    // A 5-byte unit becomes 9 bytes. The array starts uninitialised, so the whole start code is
    // written by hand.
    QByteArray unit(bytes + 4, Qt::Uninitialized);
    char *out = unit.data();
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = 1;
    if (bytes > 0)
        std::memcpy(out + 4, data, static_cast<size_t>(bytes));
    DecodeParams params;
    params.timestamp = timestamp;
    emit self->decoded(unit, params);
    return 0;
}
