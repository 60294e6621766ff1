// Elementary-stream bytes from a device, cut into pieces of varying size,
// through the stream parser and the software decoder.
//   byte 0: bit 0 codec (0 hevc, 1 h264), bits 1..7 piece size / 16 + 1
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
    parser->setHandler(new koav::AVStreamPacketHandleFunc(
        [&decoder](const koav::AVPacket::Ptr &packet) { return decoder.decode(packet); }));
    const size_t piece = size_t(data[0] >> 1) * 16 + 1;
    for (size_t at = 1; at < size; at += piece) {
        koav::AVStreamParser::ParseBuffer buffer;
        buffer.data = data + at;
        buffer.size = int32_t(size - at < piece ? size - at : piece);
        parser->parse(buffer);
    }
    parser->flush();
    decoder.decode(nullptr);
    return 0;
}
