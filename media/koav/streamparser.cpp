/*
 * Feeds each input buffer to FFmpeg's parser in a loop until its bytes are used up, and passes on
 * the packets that come out. A frame still incomplete at the end of a buffer stays in the parser's
 * state, so buffers must arrive in stream order. The handler, owned by the base class, first
 * supplies a packet's times, then sees it in onParsed() and last in onPacket().
 */
#include "streamparser.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace koav {

AVStreamParser::Handler::~Handler() = default;

AVStreamParser::~AVStreamParser()
{
    delete m_handler;
}

ErrorCode AVStreamParser::onPacket(const AVPacket::Ptr &packet)
{
    return m_handler ? m_handler->onPacket(packet) : ErrorCode::success();
}

void AVStreamParser::setHandler(Handler *handler)
{
    // Setting the current handler again must do nothing: the delete below would leave m_handler
    // pointing at freed memory.
    if (!handler || handler == m_handler) {
        return;
    }
    delete m_handler;
    m_handler = handler;
}

ErrorCode AVStreamPacketHandleFunc::onPacket(const AVPacket::Ptr &packet)
{
    if (!m_packet) {
        return ErrorCode(ErrorCode::Uninitialized, "handle function must not be null");
    }
    if (!packet) {
        return ErrorCode(ErrorCode::InvalidArgument, "packet is null");
    }
    return m_packet(packet);
}

ErrorCode AVStreamPacketHandleFunc::onParsed(const AVPacket::Ptr &packet,
                                             const AVStreamParser::ParseBuffer &buffer)
{
    return m_parsed ? m_parsed(packet, buffer) : ErrorCode::success();
}

AVStreamParser::Handler::PacketTime
AVStreamPacketHandleFunc::packetTime(const AVStreamParser::ParseBuffer &buffer, const Rational &timeBase)
{
    return m_time ? m_time(buffer, timeBase) : PacketTime{};
}

FFMpegAVStreamParser::FFMpegAVStreamParser(::AVCodecContext *context)
{
    if (!context) {
        return;
    }
    m_parser = av_parser_init(int(context->codec_id));
    if (m_parser) {
        m_context = context;
    }
}

FFMpegAVStreamParser::~FFMpegAVStreamParser()
{
    if (m_parser) {
        av_parser_close(m_parser);
    }
    // The base deletes the handler.
}

void FFMpegAVStreamParser::setCodecContext(::AVCodecContext *context)
{
    if (m_parser && context) {
        m_context = context;
    }
}

void FFMpegAVStreamParser::setCompleteFrames(bool complete)
{
    if (!m_parser) {
        return;
    }
    if (complete) {
        m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    } else {
        m_parser->flags &= ~PARSER_FLAG_COMPLETE_FRAMES;
    }
}

ErrorCode FFMpegAVStreamParser::parse(const ParseBuffer &buffer)
{
    if (!m_parser || !m_context) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    int remaining = buffer.data ? buffer.size : 0;
    if (remaining <= 0) {
        return ErrorCode::success();
    }
    m_padded.resize(size_t(remaining) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(m_padded.data(), buffer.data, size_t(remaining));
    // The vector can still hold bytes of an earlier, longer buffer here, so the padding is zeroed
    // on each call; FFmpeg's bit readers may run into it.
    std::memset(m_padded.data() + remaining, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t *position = m_padded.data();
    while (remaining > 0) {
        ::AVPacket *packet = av_packet_alloc();
        if (!packet) {
            return ErrorCode(ErrorCode::MemoryNotEnough);
        }
        // One call stops at the first frame end it finds. If 1000 bytes hold one at 600, it
        // returns 600 with a packet; the next call takes the other 400 and, with no end among
        // them, stores them and gives no packet.
        const int used = av_parser_parse2(m_parser, m_context, &packet->data, &packet->size, position,
                                          remaining, buffer.pts, buffer.dts, buffer.pos);
        if (used < 0) {
            av_packet_free(&packet);
            if (used == AVERROR(EAGAIN) || used == AVERROR_EOF) {
                return ErrorCode::success();
            }
            return errorCodeFromFFmpeg(used);
        }
        position += used;
        remaining -= used;
        // An empty result is normal: the bytes were stored for a later packet. A packet may also
        // come out with 0 bytes used, so only both together mean no progress.
        if (packet->size <= 0) {
            av_packet_free(&packet);
            if (used == 0) {
                break; // no progress: never spin on the same bytes
            }
            continue;
        }
        if (m_handler) {
            AVRational tb = m_context->time_base;
            const Handler::PacketTime time = m_handler->packetTime(buffer, Rational(tb.num, tb.den));
            packet->pts = time.pts;
            packet->dts = time.dts;
            packet->pos = time.pos;
        } else {
            // Packets cut from one buffer share its times: two frames in a buffer with pts 3000
            // both get 3000.
            packet->pts = buffer.pts;
            packet->dts = buffer.dts;
            packet->pos = buffer.pos;
        }
        // key_frame is -1 while the parser does not know, so it is compared with 1 and not just
        // tested for non-zero.
        if (m_parser->key_frame == 1) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        AVPacket::Ptr wrapped = std::make_shared<FFmpegAVPacket>(packet);
        if (m_handler) {
            m_handler->onParsed(wrapped, buffer);
        }
        onPacket(wrapped);
    }
    return ErrorCode::success();
}

ErrorCode FFMpegAVStreamParser::flush()
{
    ParseBuffer empty;
    return parse(empty);
}

} // namespace koav
