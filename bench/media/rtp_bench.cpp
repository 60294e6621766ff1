// H.265 RTP packetising: our packer against libavformat's RTP muxer, both on
// the same access units (60 frames of 720p encoded with libx265 at start-up),
// both making packets of at most RTPPAY_PACKET_SIZE bytes and both writing
// every packet into the same sink (avio_sink.h: one copy of every byte into
// an AVIO buffer flushed per packet, whose callback counts it). Before
// timing, one checking pass per benchmark keeps the packets, which must
// depacketise to the clip's NAL units; every timed pass must write as many
// bytes as it did.
//
// What still differs in the work: libavformat aggregates the parameter sets
// of each key frame into one aggregation packet (ours sends each in a packet
// of its own: four packets more for this clip) and builds each payload in a
// buffer of its own before writing it to AVIO, where ours builds the packet
// in place. Its RTCP sender reports are off (rtpflags skip_rtcp), as ours
// come from the RTP session, not from the packer.
#include "avio_sink.h"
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
constexpr int kPayloadType = 98;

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

// The NAL units of the clip without start codes: what a depacketiser must
// give back from either side's packets.
std::vector<std::string> sourceUnits()
{
    std::vector<std::string> units;
    for (const std::string &au : clip().aus) {
        size_t at = au.find(std::string("\0\0\1", 3));
        while (at != std::string::npos) {
            const size_t begin = at + 3;
            const size_t next = au.find(std::string("\0\0\1", 3), begin);
            size_t end = next == std::string::npos ? au.size() : next;
            while (end > begin && au[end - 1] == 0)
                end--;
            units.push_back(au.substr(begin, end - begin));
            at = next;
        }
    }
    return units;
}

// Depacketises the kept RTP packets with our depacketiser (judged against
// ffmpeg and GStreamer in the tests): true when they give back the source's
// NAL units in order.
bool depacketisesToSource(const std::vector<std::string> &packets)
{
    struct Units
    {
        std::vector<std::string> got;
    } units;
    rtppay_handler h{};
    h.alloc = [](void *, int bytes) -> void * { return std::malloc(size_t(bytes)); };
    h.free = [](void *, void *buffer) { std::free(buffer); };
    h.packet = [](void *param, const void *data, int bytes, uint32_t, int flags) -> int {
        static_cast<Units *>(param)->got.emplace_back(static_cast<const char *>(data), size_t(bytes));
        return flags == 0 ? 0 : -1;
    };
    rtppay_unpacker *u = rtppay_unpacker_create(kPayloadType, "H265", &h, &units);
    bool ok = u != nullptr;
    for (const std::string &p : packets) {
        ok = ok && rtppay_unpacker_input(u, p.data(), int(p.size())) >= 0;
    }
    rtppay_unpacker_destroy(u);
    return ok && units.got == sourceUnits();
}

void report(benchmark::State &state, const AvioSink &sink)
{
    const Clip &c = clip();
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.aus.size()));
    state.counters["packets/iter"] = static_cast<double>(sink.flushes);
    state.counters["out_bytes"] = static_cast<double>(sink.bytes);
    state.counters["packet_size"] = RTPPAY_PACKET_SIZE;
}

// The checking pass (the packets must depacketise to the clip), then the
// timed passes.
template<typename Pack> void run(benchmark::State &state, AvioSink &sink, Pack pack)
{
    if (timeChecked(state, sink, pack, &depacketisesToSource)) {
        report(state, sink);
    }
}

// Our packer: one recycled packet buffer, and every finished packet written
// into the sink as one AVIO packet.
struct OurSide
{
    AvioSink sink{RTPPAY_PACKET_SIZE, RTPPAY_PACKET_SIZE};
    unsigned char buffer[RTPPAY_PACKET_SIZE];
};

void BM_KestrowH265Packer(benchmark::State &state)
{
    const Clip &c = clip();
    OurSide side;
    rtppay_handler h;
    h.alloc = [](void *param, int bytes) -> void * {
        return bytes <= RTPPAY_PACKET_SIZE ? static_cast<OurSide *>(param)->buffer : nullptr;
    };
    h.free = [](void *, void *) {};
    h.packet = [](void *param, const void *data, int bytes, uint32_t, int) -> int {
        auto *s = static_cast<OurSide *>(param);
        s->sink.write(data, size_t(bytes));
        s->sink.flush();
        return 0;
    };
    state.SetLabel("parameter sets one per packet");
    rtppay_packer *p = rtppay_packer_create(kPayloadType, "H265", 0, 0x1234, &h, &side);
    uint32_t ts = 0;
    run(state, side.sink, [&] {
        bool ok = true;
        for (const std::string &au : c.aus) {
            ok = rtppay_packer_input(p, au.data(), static_cast<int>(au.size()), ts) == 0 && ok;
            ts += 3600;
        }
        return ok;
    });
    rtppay_packer_destroy(p);
}

// libavformat's "rtp" muxer writing into the sink as its pb; its write
// callback sees one RTP packet per call.
void BM_LibavformatRtpMuxer(benchmark::State &state)
{
    const Clip &c = clip();
    AvioSink sink(RTPPAY_PACKET_SIZE, RTPPAY_PACKET_SIZE);
    AVFormatContext *ctx = nullptr;
    avformat_alloc_output_context2(&ctx, nullptr, "rtp", nullptr);
    ctx->pb = sink.context();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->packet_size = RTPPAY_PACKET_SIZE;
    AVStream *st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_HEVC;
    st->codecpar->width = kWidth;
    st->codecpar->height = kHeight;
    st->time_base = AVRational{1, 90000};
    AVDictionary *opts = nullptr;
    av_dict_set_int(&opts, "payload_type", kPayloadType, 0);
    av_dict_set(&opts, "rtpflags", "skip_rtcp", 0); // ours sends no sender reports either
    const bool headerWritten = avformat_write_header(ctx, &opts) >= 0;
    av_dict_free(&opts);
    if (!headerWritten) {
        state.SkipWithError("rtp muxer refused the header");
        avformat_free_context(ctx);
        return;
    }
    state.SetLabel("parameter sets aggregated");
    AVPacket *pkt = av_packet_alloc();
    int64_t pts = 0;
    run(state, sink, [&] {
        bool ok = true;
        for (const std::string &au : c.aus) {
            // The packet borrows the access unit (no buffer ref: no copy).
            pkt->data = reinterpret_cast<uint8_t *>(const_cast<char *>(au.data()));
            pkt->size = static_cast<int>(au.size());
            pkt->pts = pkt->dts = pts;
            pkt->stream_index = 0;
            pts += 3600;
            ok = av_write_frame(ctx, pkt) >= 0 && ok;
        }
        return ok;
    });
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    av_write_trailer(ctx);
    avformat_free_context(ctx);
}

BENCHMARK(BM_KestrowH265Packer);
BENCHMARK(BM_LibavformatRtpMuxer);

} // namespace

BENCHMARK_MAIN();
