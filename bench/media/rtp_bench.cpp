// H.265 RTP packetising: our packer against libavformat's RTP muxer, both on
// the same access units (encoded with libx265 at start-up) and both handing
// every finished packet to a callback that only counts it.
#include "rtp-payload.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 60;

struct Clip
{
    std::vector<std::string> aus;
    int64_t bytes = 0;
};

// 60 frames of moving gradients, 720p, key frame every 30, in-band VPS/SPS/PPS.
Clip encodeClip()
{
    Clip clip;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) {
        std::fprintf(stderr, "libx265 encoder missing\n");
        std::exit(1);
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = 30;
    ctx->bit_rate = 4000000;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=error:bframes=0", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "cannot open libx265\n");
        std::exit(1);
    }
    AVFrame *frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket *pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            clip.aus.emplace_back(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
            clip.bytes += pkt->size;
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < kFrames; i++) {
        av_frame_make_writable(frame);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>(x + y * 2 + i * 3 + ((x * y) >> 7));
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < kHeight / 2; y++)
                for (int x = 0; x < kWidth / 2; x++)
                    frame->data[p][y * frame->linesize[p] + x] =
                        static_cast<uint8_t>(128 + ((x ^ y) + i * p) % 64);
        frame->pts = i;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return clip;
}

const Clip &clip()
{
    static const Clip c = encodeClip();
    return c;
}

struct Sink
{
    int64_t packets = 0;
    int64_t bytes = 0;
    unsigned char buffer[2048];
};

// Our packer: one recycled packet buffer, as a sender would use it.
void BM_KestrowH265Packer(benchmark::State &state)
{
    const Clip &c = clip();
    Sink sink;
    rtppay_handler h;
    h.alloc = [](void *param, int bytes) -> void * {
        return bytes <= 2048 ? static_cast<Sink *>(param)->buffer : nullptr;
    };
    h.free = [](void *, void *) {};
    h.packet = [](void *param, const void *, int bytes, uint32_t, int) -> int {
        auto *s = static_cast<Sink *>(param);
        s->packets++;
        s->bytes += bytes;
        return 0;
    };
    rtppay_packer *p = rtppay_packer_create(98, "H265", 0, 0x1234, &h, &sink);
    uint32_t ts = 0;
    for (auto _ : state) {
        for (const std::string &au : c.aus) {
            if (rtppay_packer_input(p, au.data(), static_cast<int>(au.size()), ts) != 0)
                state.SkipWithError("packer failed");
            ts += 3600;
        }
    }
    rtppay_packer_destroy(p);
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.aus.size()));
    state.counters["packets/iter"] =
        static_cast<double>(sink.packets) / static_cast<double>(state.iterations());
    state.counters["packet_size"] = RTPPAY_PACKET_SIZE;
}

int countPacket(void *opaque, uint8_t *, int size)
{
    auto *s = static_cast<Sink *>(opaque);
    s->packets++;
    s->bytes += size;
    return size;
}

// libavformat's "rtp" muxer writing into a custom AVIOContext whose write
// callback sees one RTP packet per call; arg = packet size, header included.
void BM_LibavformatRtpMuxer(benchmark::State &state)
{
    const Clip &c = clip();
    const int packetSize = static_cast<int>(state.range(0));
    Sink sink;
    AVFormatContext *ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
    auto *iobuf = static_cast<unsigned char *>(av_malloc(static_cast<size_t>(packetSize)));
    AVIOContext *pb = avio_alloc_context(iobuf, packetSize, 1, &sink, nullptr, countPacket, nullptr);
    pb->max_packet_size = packetSize;
    pb->seekable = 0;
    ctx->pb = pb;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->packet_size = packetSize;
    AVStream *st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_HEVC;
    st->codecpar->width = kWidth;
    st->codecpar->height = kHeight;
    st->time_base = AVRational{1, 90000};
    if (avformat_write_header(ctx, nullptr) < 0) {
        state.SkipWithError("rtp muxer refused the header");
        return;
    }
    AVPacket *pkt = av_packet_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        for (const std::string &au : c.aus) {
            // The packet borrows the access unit (no buffer ref: no copy).
            pkt->data = reinterpret_cast<uint8_t *>(const_cast<char *>(au.data()));
            pkt->size = static_cast<int>(au.size());
            pkt->pts = pkt->dts = pts;
            pkt->stream_index = 0;
            pts += 3600;
            if (av_write_frame(ctx, pkt) < 0)
                state.SkipWithError("av_write_frame failed");
        }
    }
    av_packet_free(&pkt);
    av_write_trailer(ctx);
    avio_context_free(&pb);
    av_freep(&iobuf);
    avformat_free_context(ctx);
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.aus.size()));
    state.counters["packets/iter"] =
        static_cast<double>(sink.packets) / static_cast<double>(state.iterations());
    state.counters["packet_size"] = packetSize;
}

BENCHMARK(BM_KestrowH265Packer);
BENCHMARK(BM_LibavformatRtpMuxer)->Arg(1400)->Arg(RTPPAY_PACKET_SIZE);

} // namespace

BENCHMARK_MAIN();
