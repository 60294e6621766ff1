// Elementary-stream bytes from a device, cut into pieces of varying size,
// through the stream parser and the software decoder.
//   byte 0: bit 0 codec (0 hevc, 1 h264), bits 1..7 piece size / 16 + 1
//   byte 1: bit 0 every piece is a whole frame (the parser's complete-frames
//           mode); bit 1 pieces carry time stamps and the handler gives each
//           parsed packet its piece's (the packet-time path), and sees each
//           packet parsed before it is handed on; bit 2 the parser alone:
//           no packet is decoded
//   rest:   the stream
#include "videodecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 20) {
        return 0;
    }
    koav::video::FFMpegVideoFuncDecoder decoder;
    koav::video::VideoDecoderOptions options;
    options.codecName = (data[0] & 1) ? koav::CodecNameH264 : koav::CodecNameHEVC;
    options.threadCount = 1;
    options.timeBase = koav::Rational(1, 90000);
    if (!decoder.init(options).ok()) {
        return 0;
    }
    int frames = 0;
    decoder.setFrameHandler([&frames](koav::video::VideoDecoder *, ::AVCodecContext *, ::AVFrame *frame) {
        frames += frame->width > 0 ? 1 : 0;
        return koav::ErrorCode(koav::ErrorCode::Again);
    });
    koav::AVStreamParser *parser = decoder.streamParser();
    if (!parser) {
        return 0;
    }
    const uint8_t mode = size > 1 ? data[1] : 0;
    const bool decode = !(mode & 4);
    int parsed = 0;
    int handed = 0;
    koav::AVStreamPacketHandleFunc::PacketFunc onPacket = [&](const koav::AVPacket::Ptr &packet) {
        ++handed;
        return decode ? decoder.decode(packet) : koav::ErrorCode::success();
    };
    if (mode & 2) {
        parser->setHandler(new koav::AVStreamPacketHandleFunc(
            onPacket,
            [&parsed](const koav::AVPacket::Ptr &, const koav::AVStreamParser::ParseBuffer &) {
                ++parsed;
                return koav::ErrorCode::success();
            },
            [](const koav::AVStreamParser::ParseBuffer &buffer, const koav::Rational &) {
                return koav::AVStreamParser::Handler::PacketTime{buffer.pts, buffer.dts, buffer.pos};
            }));
    } else {
        parser->setHandler(new koav::AVStreamPacketHandleFunc(onPacket));
    }
    if (auto *ffmpegParser = dynamic_cast<koav::FFMpegAVStreamParser *>(parser)) {
        ffmpegParser->setCompleteFrames(mode & 1);
    }
    const size_t piece = size_t(data[0] >> 1) * 16 + 1;
    int64_t clock = 0;
    for (size_t at = 2; at < size; at += piece) {
        koav::AVStreamParser::ParseBuffer buffer;
        buffer.data = data + at;
        buffer.size = int32_t(size - at < piece ? size - at : piece);
        if (mode & 2) {
            buffer.pts = clock + 3600;
            buffer.dts = clock;
            buffer.pos = int64_t(at);
            clock += 3600;
        }
        parser->parse(buffer);
    }
    parser->flush();
    decoder.decode(nullptr);
    if ((mode & 2) && parsed != handed) {
        __builtin_trap();
    }
    return 0;
}
