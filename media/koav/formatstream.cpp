/*
 * Muxes encoded packets with FFmpeg and sends the container bytes either to a handler or to a URL.
 * Calls run in the order open(), writeHeader(), then writePacket() for each packet. open() builds
 * one muxer stream per description and attaches an I/O context; with an empty URL, the muxer's
 * bytes pass through that context's buffer into writeCallback() and on to the handler. The muxer
 * context, the I/O buffer and the handler belong to the stream object and are released in its
 * destructor. parameterSets() helps writePacket() supply H.264 and H.265 decoder configuration
 * that the stream parameters lack.
 */
#include "formatstream.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace koav {

namespace {
// The parameter-set NAL units (H.264 SPS/PPS, H.265 VPS/SPS/PPS) of an
// Annex-B access unit, each behind a 4-byte start code; empty when none.
std::string parameterSets(const uint8_t *data, int size, AVCodecID codec)
{
    std::string sets;
    // The length test comes first, so the last two bytes are never tested as the beginning of a
    // start code and no read passes the end.
    auto startCodeAt = [data, size](int i) {
        return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    };
    int i = 0;
    while (i < size && !startCodeAt(i)) {
        ++i;
    }
    while (i < size) {
        // Here i stands on a start code: the loop above and the assignment at the bottom both stop
        // on one or at size. Skipping three bytes therefore stays within the data.
        const int begin = i + 3; // first byte of the NAL unit header
        int end = begin;
        while (end < size && !startCodeAt(end)) {
            ++end;
        }
        int last = end;
        // With a 4-byte code 00 00 00 01 the scan matches at its second byte, so the first zero
        // still lies in the previous unit's range and is trimmed here.
        while (last > begin && data[last - 1] == 0) {
            --last; // zero bytes before the next start code belong to it
        }
        // Two adjacent start codes give an empty unit, which has no header byte to read.
        if (begin < last) {
            const uint8_t header = data[begin];
            // H.264 keeps the type in the low five bits: 0x67 & 0x1f = 7, an SPS. H.265 keeps it
            // in the six bits above the lowest: 0x40 >> 1 = 32, a VPS.
            const int type = codec == AV_CODEC_ID_H264 ? (header & 0x1f) : ((header >> 1) & 0x3f);
            const bool isSet =
                codec == AV_CODEC_ID_H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
            if (isSet) {
                // The explicit length is needed: the literal begins with a zero byte, so append()
                // without it would add nothing.
                sets.append("\x00\x00\x00\x01", 4);
                sets.append(reinterpret_cast<const char *>(data + begin), size_t(last - begin));
            }
        }
        i = end;
    }
    return sets;
}
} // namespace

AVFormatStream::Handler::~Handler() = default;
AVFormatStream::~AVFormatStream() = default;

FFMpegFormatStream::~FFMpegFormatStream()
{
    // The context goes first because its I/O context refers to the buffer and, through the
    // callback, to the handler. A buffer is left to free here when open() allocated it but got no
    // I/O context for it.
    closeContext();
    if (m_ioBuffer) {
        av_free(m_ioBuffer);
        m_ioBuffer = nullptr;
    }
    delete m_handler;
}

void FFMpegFormatStream::closeContext()
{
    if (!m_context) {
        return;
    }
    // A muxer context: avformat_close_input() is for demuxers and would leave
    // a custom AVIOContext behind.
    if (m_context->pb) {
        if (m_context->flags & AVFMT_FLAG_CUSTOM_IO) {
            // AVIO may have replaced (and freed) the buffer we gave it; the one
            // it holds now is the only one left to free.
            av_freep(&m_context->pb->buffer);
            m_ioBuffer = nullptr;
            // Frees the I/O context alone, not its buffer, which is why the buffer is released
            // just before.
            avio_context_free(&m_context->pb);
        } else {
            avio_closep(&m_context->pb);
        }
    }
    avformat_free_context(m_context);
    m_context = nullptr;
}

void FFMpegFormatStream::setHandler(Handler *handler)
{
    // Setting the same handler again must not delete it, or the member would point to freed
    // memory.
    if (handler == m_handler) {
        return;
    }
    delete m_handler;
    m_handler = handler;
}

// FFmpeg calls this when the I/O buffer is to be emptied; opaque is the stream object that open()
// passed in. A negative handler result travels back as the write error. With no handler set, the
// bytes are dropped without an error.
int FFMpegFormatStream::writeCallback(void *opaque, uint8_t *buffer, int size)
{
    auto *self = static_cast<FFMpegFormatStream *>(opaque);
    if (!self) {
        return -1;
    }
    if (!self->m_handler) {
        return 0;
    }
    return self->m_handler->onData(buffer, size);
}

ErrorCode FFMpegFormatStream::open(const AVFormatStreamOptions &options)
{
    if (m_context) {
        return ErrorCode(ErrorCode::AlreadyInitialized);
    }
    ::AVFormatContext *context = nullptr;
    const char *format = options.formatName.empty() ? nullptr : options.formatName.c_str();
    int ret = avformat_alloc_output_context2(&context, nullptr, format, nullptr);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    if (!context) {
        return ErrorCode(ErrorCode::MemoryNotEnough);
    }
    // Until the members are assigned below, the new context is owned by this function. Each early
    // return goes through here, so a rejected option set leaves m_context and m_options unchanged.
    auto fail = [&context](ErrorCode error) {
        avformat_free_context(context);
        return error;
    };
    if (options.streams.empty()) {
        return fail(ErrorCode(ErrorCode::InvalidArgument, "AVStream list cannot be empty"));
    }
    for (const AVStream &description : options.streams) {
        const CodecParameters::Ptr params = description.codecParameters();
        // The type is checked before the static_cast below, which does no check of its own.
        if (!params || params->type() != FFMpegCodecParameters::Type) {
            return fail(
                ErrorCode(ErrorCode::InvalidOptions,
                          "stream codec params cannot be null and type must be FFMpegCodecParameters"));
        }
        ::AVCodecParameters *native = static_cast<FFMpegCodecParameters *>(params.get())->nativeParameters();
        if (!native) {
            return fail(ErrorCode(ErrorCode::InvalidOptions, "stream codec params cannot be null"));
        }
        // A codec id is accepted only if this FFmpeg build has a decoder for it, even though
        // muxing decodes nothing.
        const AVCodec *codec = avcodec_find_decoder(native->codec_id);
        if (!codec) {
            return fail(
                ErrorCode(ErrorCode::NotSupported, "stream codec is not supported: " + params->codecName()));
        }
        ::AVStream *stream = avformat_new_stream(context, codec);
        if (!stream) {
            return fail(ErrorCode(ErrorCode::MemoryNotEnough));
        }
        // A deep copy, extradata included, so the muxer's parameters do not depend on the caller's
        // object.
        ret = avcodec_parameters_copy(stream->codecpar, native);
        if (ret < 0) {
            return fail(errorCodeFromFFmpeg(ret));
        }
        const Rational tb = description.timeBase();
        // This is a request to the muxer: writing the header may replace it, for example with
        // 1/90000 for MPEG-TS. writePacket() therefore reads the time base from the stream again.
        stream->time_base = AVRational{tb.numerator, tb.denominator};
    }
    closeContext();
    m_context = context;
    m_options = options;

    AVIOContext *io = nullptr;
    if (!options.url.empty()) {
        ret = avio_open(&io, options.url.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            return errorCodeFromFFmpeg(ret);
        }
    } else {
        if (!m_ioBuffer) {
            if (options.ioBufferSize <= 0) {
                return ErrorCode(ErrorCode::InvalidOptions, "I/O buffer size must be above 0");
            }
            // The buffer must come from av_malloc() because FFmpeg may free or replace it by
            // itself.
            m_ioBuffer = static_cast<uint8_t *>(av_malloc(size_t(options.ioBufferSize)));
            if (!m_ioBuffer) {
                return ErrorCode(ErrorCode::MemoryNotEnough);
            }
            m_ioBufferSize = options.ioBufferSize;
        }
        // The 1 makes the context writable. There is no read or seek callback, so a muxer cannot
        // go back to patch bytes already sent. The object's address is stored as opaque, so it
        // must stay valid as long as the context.
        io = avio_alloc_context(m_ioBuffer, m_ioBufferSize, 1, this, nullptr,
                                &FFMpegFormatStream::writeCallback, nullptr);
        if (!io) {
            return ErrorCode(ErrorCode::MemoryNotEnough, "Could not alloc AVIOContext");
        }
        // Marks the I/O context as ours; closeContext() picks its way of releasing it by this
        // flag.
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    if (options.maxPacketSize != -1) {
        io->max_packet_size = options.maxPacketSize;
    }
    m_context->pb = io;
    return ErrorCode::success();
}

// Needs an opened stream and must come before the first packet, since the muxer settles its stream
// time bases here.
ErrorCode FFMpegFormatStream::writeHeader()
{
    if (!m_context) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    const int ret = avformat_write_header(m_context, nullptr);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    return ErrorCode::success();
}

// Works on a clone, which shares the payload but has its own stream index, time stamps and side
// data, so the caller's packet is left unchanged and can go to other streams too.
ErrorCode FFMpegFormatStream::writePacket(const AVPacket::Ptr &packet)
{
    if (!m_context) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    if (!packet) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [packet] must not be null");
    }
    if (packet->type() != FFmpegAVPacket::Type) {
        return ErrorCode(ErrorCode::InvalidArgument, "type of [packet] must be FFmpegAVPacket");
    }
    ::AVPacket *native = static_cast<FFmpegAVPacket *>(packet.get())->nativePacket();
    if (!native) {
        return ErrorCode(ErrorCode::InvalidArgument, "ffmpeg package must not be nullptr");
    }
    ::AVPacket *copy = av_packet_clone(native);
    if (!copy) {
        return ErrorCode(ErrorCode::MemoryNotEnough);
    }
    const int32_t index = packet->streamIndex();
    if (index >= 0 && index < int32_t(m_context->nb_streams)) {
        const Rational tb = packet->timeBase();
        copy->stream_index = index;
        // An unset time base (0/0) cannot be rescaled from: the time stamps
        // would all turn into "no value".
        if (tb.numerator > 0 && tb.denominator > 0) {
            // For example, a time stamp of 40 in 1/1000 becomes 3600 in 1/90000.
            av_packet_rescale_ts(copy, AVRational{tb.numerator, tb.denominator},
                                 m_context->streams[index]->time_base);
        }
    }
    if (index >= 0 && index < int32_t(m_context->nb_streams)) {
        // Muxers with global headers (FLV, MP4, ...) need the parameter sets
        // out of band, which an encoder opened without a global header does
        // not give: FLV would get an empty decoder configuration and Annex-B
        // payloads. Hand them over from the first key frame that has them.
        const AVCodecParameters *par = m_context->streams[index]->codecpar;
        // Extradata from the encoder or side data already on the packet takes precedence, and the
        // payload is not scanned then.
        if ((m_context->oformat->flags & AVFMT_GLOBALHEADER) && par->extradata_size == 0 &&
            (copy->flags & AV_PKT_FLAG_KEY) &&
            (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) &&
            !av_packet_get_side_data(copy, AV_PKT_DATA_NEW_EXTRADATA, nullptr)) {
            const std::string sets = parameterSets(copy->data, copy->size, par->codec_id);
            if (!sets.empty()) {
                // The side data belongs to the clone and is freed with it. If it cannot be
                // allocated, the packet is still written without it.
                uint8_t *side = av_packet_new_side_data(copy, AV_PKT_DATA_NEW_EXTRADATA, sets.size());
                if (side) {
                    std::memcpy(side, sets.data(), sets.size());
                }
            }
        }
    }
    // The muxer may hold packets back to order them by decoding time across streams, so bytes can
    // reach the handler during a later call. It takes over the clone's data reference; the packet
    // structure itself still has to be freed, on success or failure.
    const int ret = av_interleaved_write_frame(m_context, copy);
    av_packet_free(&copy);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    return ErrorCode::success();
}

AVFormatStream *createDefaultFormatStream(const AVFormatStreamOptions &options,
                                          AVFormatStream::Handler *handler, ErrorCode &error)
{
    auto *stream = new FFMpegFormatStream();
    // The handler is handed over before open(), so a failure deletes it together with the stream.
    // The caller must not use it after a null result.
    stream->setHandler(handler);
    error = stream->open(options);
    if (!error.ok()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

} // namespace koav
