/*
 * Makes short synthetic H.264 or HEVC clips for the tests by encoding a moving pattern with
 * libx264 or libx265. makeClip draws each frame, sends it to the encoder and stores each packet's
 * bytes as one string in units. stream() joins those strings into a single byte stream, while
 * packetOf wraps one of them in a koav packet with times chosen by the caller.
 */
#include "clip.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace koavtest {

std::string Clip::stream() const
{
    std::string all;
    for (const std::string &u : units) {
        all += u;
    }
    return all;
}

namespace {
void fillPattern(AVFrame *frame, int index)
{
    for (int y = 0; y < frame->height; ++y) {
        uint8_t *row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) {
            // The pattern moves with index, so successive frames differ. Values wrap at 256: x
            // 250, y 10 and index 2 give 266, stored as 10.
            row[x] = uint8_t((x + y + index * 3) & 0xff);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < frame->height / 2; ++y) {
            uint8_t *row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < frame->width / 2; ++x) {
                row[x] = uint8_t(plane == 1 ? 128 + ((x + index) & 31) : 128 - ((y + index) & 31));
            }
        }
    }
}
} // namespace

Clip makeClip(const ClipSpec &spec)
{
    Clip clip;
    clip.spec = spec;
    const AVCodec *codec = avcodec_find_encoder_by_name(spec.codec == "hevc" ? "libx265" : "libx264");
    if (!codec) {
        // The test is marked as failed but goes on, with a clip that has no units.
        ADD_FAILURE() << "no encoder for " << spec.codec;
        return clip;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = spec.width;
    ctx->height = spec.height;
    ctx->time_base = AVRational{1, 90000};
    ctx->framerate = AVRational{30, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->color_range = spec.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    ctx->gop_size = spec.gop;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 400000;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    if (spec.codec == "hevc") {
        av_opt_set(ctx->priv_data, "x265-params", "log-level=error:keyint=30:min-keyint=30:scenecut=0", 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot open encoder";
        avcodec_free_context(&ctx);
        return clip;
    }
    AVFrame *frame = av_frame_alloc();
    frame->width = spec.width;
    frame->height = spec.height;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->color_range = ctx->color_range;
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            clip.units.emplace_back(reinterpret_cast<const char *>(packet->data), size_t(packet->size));
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < spec.frames; ++i) {
        // The encoder may still hold the buffer of the last frame; if so, this gives the frame a
        // buffer of its own.
        av_frame_make_writable(frame);
        fillPattern(frame, i);
        // 3000 ticks of 1/90000 s are one frame at 30 per second.
        frame->pts = int64_t(i) * 3000;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    // A null frame flushes the encoder, which may still hold back pictures.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    EXPECT_EQ(int(clip.units.size()), spec.frames);
    return clip;
}

koav::AVPacket::Ptr packetOf(const std::string &bytes, int64_t pts, int64_t dts)
{
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, int(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // Set after av_new_packet, which resets these fields.
    packet->pts = pts;
    packet->dts = dts;
    return std::make_shared<koav::FFmpegAVPacket>(packet);
}

} // namespace koavtest
