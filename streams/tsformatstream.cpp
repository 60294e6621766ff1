/*
 * Packs one H.264 or H.265 stream into MPEG-TS and hands the result to a handler in pieces of
 * whole TS packets. A successful open has to come first, since it creates the muxer and keeps the
 * stream's time base and parameter sets. Each written packet then gets 90 kHz timestamps and, on
 * key frames lacking them, the parameter sets. The muxer calls back into the stream while it
 * works, collecting its output in m_output, which is delivered once the muxer returns.
 */
#include "tsformatstream.h"

#include "tsmux.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr int TsPacketSize = TSMUX_PACKET_SIZE;

// NAL unit type at a unit's first byte.
int nalType(uint8_t header, int codecId)
{
    // H.264 keeps the type in the low five bits (0x67 gives 7), H.265 in the six bits above the
    // lowest (0x40 gives 32).
    return codecId == AV_CODEC_ID_H264 ? (header & 0x1F) : ((header >> 1) & 0x3F);
}

bool isParameterSet(int type, int codecId)
{
    // SPS and PPS for H.264; VPS, SPS and PPS for H.265.
    return codecId == AV_CODEC_ID_H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool isSlice(int type, int codecId)
{
    return codecId == AV_CODEC_ID_H264 ? (type >= 1 && type <= 5) : (type >= 0 && type <= 31);
}

// Whether an Annex-B frame carries its parameter sets before its first
// slice (where a decoder joining there needs them).
bool hasParameterSets(const uint8_t *data, size_t size, int codecId)
{
    // The bound keeps the byte after the start code readable. A four-byte start code is found too,
    // one step later, at its second zero.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const int type = nalType(data[i + 3], codecId);
        if (isParameterSet(type, codecId)) {
            return true;
        }
        // Parameter sets after the first slice come too late for a decoder joining here, so the
        // search ends.
        if (isSlice(type, codecId)) {
            return false;
        }
        // With the loop's own step this lands on the unit's header byte, just past the start code.
        i += 2;
    }
    return false;
}

bool isAnnexB(const uint8_t *data, int size)
{
    // Accepts a start code of three or four bytes. Extradata in the avcC form begins with a
    // version byte of 1 and fails here.
    return size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}

} // namespace

TsFormatStream::TsFormatStream() = default;

TsFormatStream::~TsFormatStream()
{
    if (m_mux) {
        tsmux_destroy(m_mux);
    }
}

void TsFormatStream::setHandler(Handler *handler)
{
    // The stream owns its handler; resetting to the pointer already held would delete the object
    // still in use.
    if (handler != m_handler.get()) {
        m_handler.reset(handler);
    }
}

koav::ErrorCode TsFormatStream::open(const koav::AVFormatStreamOptions &options)
{
    if (m_mux) {
        return koav::ErrorCode(koav::ErrorCode::AlreadyInitialized);
    }
    if (options.streams.size() != 1) {
        return koav::ErrorCode(koav::ErrorCode::InvalidOptions, "MPEG-TS stream takes exactly one stream");
    }
    const koav::CodecParameters::Ptr parameters = options.streams.front().codecParameters();
    if (!parameters || parameters->type() != koav::FFMpegCodecParameters::Type) {
        return koav::ErrorCode(koav::ErrorCode::InvalidOptions,
                               "stream codec params cannot be null and type must be FFMpegCodecParameters");
    }
    const ::AVCodecParameters *native =
        static_cast<koav::FFMpegCodecParameters *>(parameters.get())->nativeParameters();
    if (!native) {
        return koav::ErrorCode(koav::ErrorCode::InvalidOptions, "stream codec params cannot be null");
    }
    int streamType = 0;
    if (native->codec_id == AV_CODEC_ID_H264) {
        streamType = MPEGMUX_STREAM_H264;
    } else if (native->codec_id == AV_CODEC_ID_HEVC) {
        streamType = MPEGMUX_STREAM_H265;
    } else {
        return koav::ErrorCode(koav::ErrorCode::NotSupported,
                               "stream codec is not supported: " + parameters->codecName());
    }
    // A smaller buffer would make the piece size in writePacket 0, and its delivery loop would
    // never advance.
    if (options.ioBufferSize < TsPacketSize) {
        return koav::ErrorCode(koav::ErrorCode::InvalidOptions, "I/O buffer size must hold one TS packet");
    }
    static const tsmux_handler handler = {&TsFormatStream::alloc, &TsFormatStream::release,
                                          &TsFormatStream::write};
    tsmux_t *mux = tsmux_create(&handler, this);
    if (!mux) {
        return koav::ErrorCode(koav::ErrorCode::MemoryNotEnough);
    }
    const int pid = tsmux_add_stream(mux, streamType, nullptr, 0);
    if (pid < 0) {
        tsmux_destroy(mux);
        return koav::ErrorCode(koav::ErrorCode::UnknownError, "cannot add the stream to the TS muxer");
    }
    // Members are set only after every step that can fail, so a failed open leaves the stream
    // unopened and m_mux null.
    m_mux = mux;
    m_pid = pid;
    m_codecId = native->codec_id;
    m_timeBase = options.streams.front().timeBase();
    // Only Annex-B sets can be put in front of a frame as they are. With other extradata
    // m_parameterSets stays empty and key frames pass unchanged.
    if (native->extradata && isAnnexB(native->extradata, native->extradata_size)) {
        m_parameterSets.assign(reinterpret_cast<const char *>(native->extradata),
                               size_t(native->extradata_size));
    }
    m_options = options;
    return koav::ErrorCode::success();
}

koav::ErrorCode TsFormatStream::writeHeader()
{
    // Emits nothing; it only tells whether open has succeeded.
    return m_mux ? koav::ErrorCode::success() : koav::ErrorCode(koav::ErrorCode::Uninitialized);
}

koav::ErrorCode TsFormatStream::writePacket(const koav::AVPacket::Ptr &packet)
{
    if (!m_mux) {
        return koav::ErrorCode(koav::ErrorCode::Uninitialized);
    }
    if (!packet || !packet->data() || packet->size() <= 0) {
        return koav::ErrorCode(koav::ErrorCode::InvalidArgument, "argument [packet] must carry data");
    }
    const uint8_t *data = packet->data();
    size_t size = size_t(packet->size());
    // Either mark is enough: the packet's own property or the flag on the native FFmpeg packet.
    bool key = packet->property(koav::AVPacket::KeyFrameProperty) != 0;
    if (packet->type() == koav::FFmpegAVPacket::Type) {
        if (const ::AVPacket *native = static_cast<koav::FFmpegAVPacket *>(packet.get())->nativePacket()) {
            key = key || (native->flags & AV_PKT_FLAG_KEY);
        }
    }
    // To 90 kHz from the packet's time base, else the stream's.
    koav::Rational tb = packet->timeBase();
    if (tb.numerator <= 0 || tb.denominator <= 0) {
        tb = m_timeBase;
    }
    // A missing timestamp becomes the muxer's own marker before any scaling, which would treat it
    // as a time. For example, 40 in 1/1000 becomes 3600. With no usable time base on packet or
    // stream, the value passes unchanged.
    auto to90k = [&tb](int64_t t) -> int64_t {
        if (t == AV_NOPTS_VALUE) {
            return MPEGMUX_NOPTS;
        }
        if (tb.numerator <= 0 || tb.denominator <= 0 || (tb.numerator == 1 && tb.denominator == 90000)) {
            return t;
        }
        return av_rescale_q(t, AVRational{tb.numerator, tb.denominator}, AVRational{1, 90000});
    };
    // Lets a decoder start at this key frame. The joined copy lives in m_frame, so `data` stays
    // valid through the muxer call.
    if (key && !m_parameterSets.empty() && !hasParameterSets(data, size, m_codecId)) {
        m_frame.resize(m_parameterSets.size() + size);
        std::memcpy(m_frame.data(), m_parameterSets.data(), m_parameterSets.size());
        std::memcpy(m_frame.data() + m_parameterSets.size(), data, size);
        data = m_frame.data();
        size = m_frame.size();
    }
    m_output.clear();
    // The write callback fills m_output during this call. The result is checked only after
    // delivery, so packets produced before an error still go out.
    const int result = tsmux_input(m_mux, m_pid, key ? MPEGMUX_FLAG_KEY : 0, to90k(packet->pts()),
                                   to90k(packet->dts()), data, size);
    // Hand out whole TS packets, as many per piece as the buffer size holds.
    const size_t piece = size_t(m_options.ioBufferSize / TsPacketSize) * TsPacketSize;
    // A 1000-byte buffer gives pieces of 940 bytes, five packets of 188. Without a handler the
    // loop ends at once and the output is dropped at the next clear.
    for (size_t at = 0; at < m_output.size() && m_handler;) {
        const size_t bytes = std::min(piece, m_output.size() - at);
        // A negative answer ends the delivery; the rest of this frame's output is not offered
        // again.
        if (m_handler->onData(m_output.data() + at, int32_t(bytes)) < 0) {
            return koav::ErrorCode(koav::ErrorCode::UnknownError, "format stream handler refused the data");
        }
        at += bytes;
    }
    if (result != 0) {
        return koav::ErrorCode(result == -ENOMEM ? koav::ErrorCode::MemoryNotEnough
                                                 : koav::ErrorCode::InvalidArgument,
                               "TS muxer refused the frame, error " + std::to_string(result));
    }
    return koav::ErrorCode::success();
}

void *TsFormatStream::alloc(void *param, size_t bytes)
{
    auto *self = static_cast<TsFormatStream *>(param);
    // Every request gets the same member buffer, so the muxer must finish one packet before asking
    // for the next. A request larger than the buffer gets null.
    return bytes <= sizeof(self->m_packet) ? self->m_packet : nullptr;
}

// Nothing to free, as alloc lends out member memory.
void TsFormatStream::release(void *, void *) {}

int TsFormatStream::write(void *param, const void *buffer, size_t bytes)
{
    auto *self = static_cast<TsFormatStream *>(param);
    const auto *begin = static_cast<const uint8_t *>(buffer);
    // Copies the bytes, because the muxer's packet buffer is reused by the next alloc.
    self->m_output.insert(self->m_output.end(), begin, begin + bytes);
    return 0;
}

// The stream takes the handler before opening, so on failure both are destroyed, null is returned
// and `error` holds the reason. On success the caller owns the returned stream.
koav::AVFormatStream *createTsFormatStream(const koav::AVFormatStreamOptions &options,
                                           koav::AVFormatStream::Handler *handler, koav::ErrorCode &error)
{
    auto stream = std::make_unique<TsFormatStream>();
    stream->setHandler(handler);
    error = stream->open(options);
    return error.ok() ? stream.release() : nullptr;
}
