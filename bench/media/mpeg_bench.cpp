// TS and PS muxing of the same H.265 access units (200 frames of 720p at
// 4 Mbit/s, encoded by ffmpeg with libx265 into a temporary folder when the
// benchmark starts): our muxers against libavformat's "mpegts" and "vob"
// muxers. Both sides write into the same sink (avio_sink.h: every output
// byte is copied once into a 32 KiB AVIO buffer, whose callback counts it)
// and flush it after every frame, as libavformat does on an output that
// cannot seek. Before timing, one checking pass per benchmark keeps the
// output and libavformat's demuxer must read back every frame with its
// timestamps; every timed pass must end with the same byte count.
//
// What still differs in the work:
//   TS  both repeat PAT and PMT every 400 ms (libavformat's pat_period is
//       set to ours) and cut one PES per frame into 188-byte packets.
//       libavformat also writes one SDT (its sdt_period is set beyond the
//       clip), places PCRs by its own period (ours: one in the first
//       packet of every frame) and passes each frame through its
//       interleaving queue.
//   PS  ours writes one pack per frame (pack header, on every 30th frame a
//       system header and stream map, then the frame in PES packets of at
//       most 65535 bytes). libavformat cannot write a pack per frame: it
//       fills packs of a fixed size across frame boundaries under its
//       decoder-buffer model, pads the last one, and writes no stream map.
//       Its pack size is set to the same largest PES (65535 + 6 bytes, plus
//       the 14-byte pack header), so both sides write PES packets of the
//       same greatest size; with its default 2048-byte packs (the "vob"
//       format's own) it writes about 32 times more packs and headers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "avio_sink.h"
#include "psmux.h"
#include "tsmux.h"

namespace {

struct Unit
{
    int64_t pts;
    int64_t dts;
    bool key;
    std::vector<uint8_t> data;
};

// 1280x720, 25 fps, 4 Mbit/s, a key frame every 25 frames.
std::vector<Unit> loadUnits()
{
    std::vector<Unit> units;
    char dir[] = "/tmp/kestrow-mpeg-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        return units;
    }
    std::string es = std::string(dir) + "/clip.hevc", crc = std::string(dir) + "/clip.crc";
    std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 200 "
                      "-c:v libx265 -b:v 4M -x265-params log-level=none:keyint=25 -map 0:v -f tee '[f=hevc]" +
                      es + "|[f=framecrc]" + crc + "'";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(es, std::ios::binary);
        std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::ifstream c(crc);
        std::string line;
        size_t pos = 0;
        while (std::getline(c, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::vector<std::string> fields;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, ',')) {
                fields.push_back(field);
            }
            if (fields.size() < 6) {
                continue;
            }
            Unit u;
            u.dts = std::stoll(fields[1]) * 3600 + 900000;
            u.pts = std::stoll(fields[2]) * 3600 + 900000;
            u.key = line.find("F=0x") == std::string::npos;
            size_t size = std::stoul(fields[4]);
            if (pos + size > all.size()) {
                break;
            }
            u.data.assign(all.begin() + long(pos), all.begin() + long(pos + size));
            pos += size;
            units.push_back(std::move(u));
        }
    }
    std::remove(es.c_str());
    std::remove(crc.c_str());
    rmdir(dir);
    return units;
}

const std::vector<Unit> &units()
{
    static const std::vector<Unit> u = loadUnits();
    return u;
}

int64_t clipBytes()
{
    int64_t n = 0;
    for (const Unit &u : units()) {
        n += int64_t(u.data.size());
    }
    return n;
}

constexpr int kPsPackSize = 14 + 6 + 65535;

// Our muxers' callbacks: one reused scratch buffer from alloc, and every
// finished unit (a TS packet, a PS unit) written into the AVIO sink.
struct OurSide
{
    AvioSink sink;
    std::vector<uint8_t> scratch;
    static void *alloc(void *param, size_t bytes)
    {
        auto *s = static_cast<OurSide *>(param);
        if (s->scratch.size() < bytes) {
            s->scratch.resize(bytes);
        }
        return s->scratch.data();
    }
    static void release(void *, void *) {}
    static int writeTs(void *param, const void *buffer, size_t bytes)
    {
        static_cast<OurSide *>(param)->sink.write(buffer, bytes);
        return 0;
    }
    static int writePs(void *param, int, const void *buffer, size_t bytes)
    {
        return writeTs(param, buffer, bytes);
    }
};

bool haveClip(benchmark::State &state)
{
    if (units().empty()) {
        state.SkipWithError("no clip: ffmpeg with libx265 is needed");
        return false;
    }
    return true;
}

// The NAL units of an access unit without start codes, trailing zero bytes
// and delimiters: what both muxers must carry unchanged (each adds a
// delimiter where the unit has none).
std::vector<std::string> nalUnits(const uint8_t *p, size_t size)
{
    std::vector<std::string> units;
    auto startCode = [&](size_t from) {
        for (size_t i = from; i + 2 < size; i++) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                return i;
            }
        }
        return size;
    };
    for (size_t at = startCode(0); at < size;) {
        const size_t begin = at + 3;
        const size_t next = startCode(begin);
        size_t end = next;
        while (end > begin && p[end - 1] == 0) {
            end--;
        }
        if (end > begin && ((p[begin] >> 1) & 0x3F) != 35) {
            units.emplace_back(reinterpret_cast<const char *>(p + begin), end - begin);
        }
        at = next;
    }
    return units;
}

// Reads a muxed stream back with libavformat's demuxer: true when it yields
// every unit of the clip, in order, with its NAL units and its timestamps
// (where a PES packet holds the start of several frames, only the first has
// them; everyFrameStamped asks for them on every frame).
bool readsBack(const std::vector<std::string> &chunks, const char *format, bool everyFrameStamped)
{
    std::string all;
    for (const std::string &c : chunks) {
        all += c;
    }
    struct Reader
    {
        const std::string *data;
        size_t at = 0;
        static int read(void *opaque, uint8_t *buf, int size)
        {
            auto *r = static_cast<Reader *>(opaque);
            const size_t n = std::min(size_t(size), r->data->size() - r->at);
            if (n == 0) {
                return AVERROR_EOF;
            }
            memcpy(buf, r->data->data() + r->at, n);
            r->at += n;
            return int(n);
        }
    } reader{&all};
    AVFormatContext *ctx = avformat_alloc_context();
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(32768));
    ctx->pb = avio_alloc_context(ioBuffer, 32768, 0, &reader, &Reader::read, nullptr, nullptr);
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVIOContext *pb = ctx->pb;
    bool ok = avformat_open_input(&ctx, nullptr, av_find_input_format(format), nullptr) >= 0;
    // The demuxers parse the video into access units again.
    size_t next = 0;
    AVPacket *pkt = av_packet_alloc();
    while (ok && av_read_frame(ctx, pkt) >= 0) {
        const Unit *u = next < units().size() ? &units()[next++] : nullptr;
        const bool stamped = pkt->pts != AV_NOPTS_VALUE || everyFrameStamped;
        ok = u && (!stamped || (pkt->pts == u->pts && pkt->dts == u->dts)) &&
             nalUnits(pkt->data, size_t(pkt->size)) == nalUnits(u->data.data(), u->data.size());
        av_packet_unref(pkt);
    }
    ok = ok && next == units().size();
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return ok;
}

// One whole mux with one of our muxers (their interfaces differ only in
// names); false when a call failed.
template<typename Mux, typename Handler>
bool ours(OurSide &side, const Handler &h, Mux *(*create)(const Handler *, void *),
          int (*add)(Mux *, int, const void *, size_t),
          int (*input)(Mux *, int, int, int64_t, int64_t, const void *, size_t), int (*destroy)(Mux *))
{
    Mux *mux = create(&h, &side);
    const int stream = add(mux, MPEGMUX_STREAM_H265, nullptr, 0);
    bool ok = mux && stream > 0;
    for (const Unit &u : units()) {
        ok = ok && input(mux, stream, u.key ? MPEGMUX_FLAG_KEY : 0, u.pts, u.dts, u.data.data(),
                         u.data.size()) == 0;
        side.sink.flush();
    }
    destroy(mux);
    return ok;
}

bool oursTs(OurSide &side)
{
    const tsmux_handler h{&OurSide::alloc, &OurSide::release, &OurSide::writeTs};
    return ours(side, h, &tsmux_create, &tsmux_add_stream, &tsmux_input, &tsmux_destroy);
}

bool oursPs(OurSide &side)
{
    const psmux_handler h{&OurSide::alloc, &OurSide::release, &OurSide::writePs};
    return ours(side, h, &psmux_create, &psmux_add_stream, &psmux_input, &psmux_destroy);
}

void report(benchmark::State &state, const AvioSink &sink)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * clipBytes());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units().size()));
    state.counters["out_bytes"] = double(sink.bytes);
    state.counters["flushes"] = double(sink.flushes);
}

// The checking pass (libavformat's demuxer must read the output back as
// the clip), then the timed passes.
template<typename Mux>
void run(benchmark::State &state, AvioSink &sink, const char *demuxer, bool everyFrameStamped, Mux mux)
{
    if (!haveClip(state)) {
        return;
    }
    av_log_set_level(AV_LOG_ERROR);
    if (timeChecked(state, sink, mux, [&](const std::vector<std::string> &out) {
            return readsBack(out, demuxer, everyFrameStamped);
        })) {
        report(state, sink);
    }
}

void BM_Kestrow_TsMux(benchmark::State &state)
{
    OurSide side;
    state.SetLabel("no SDT, PCR in every frame's first packet");
    run(state, side.sink, "mpegts", true, [&] { return oursTs(side); });
}

void BM_Kestrow_PsMux(benchmark::State &state)
{
    OurSide side;
    state.SetLabel("one pack per frame, map every 30th");
    run(state, side.sink, "mpeg", true, [&] { return oursPs(side); });
}

// One whole mux with libavformat into the sink: context, header, every
// unit, trailer. Packets point at the units' bytes (not reference counted),
// as our muxers read the caller's data in place.
bool libavformatMux(const char *format, int packetSize, const char *options, AvioSink &sink)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, format, nullptr) < 0) {
        return false;
    }
    ctx->pb = sink.context();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->packet_size = unsigned(packetSize);
    AVStream *st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_HEVC;
    st->codecpar->width = 1280;
    st->codecpar->height = 720;
    st->time_base = AVRational{1, 90000};
    AVDictionary *opts = nullptr;
    av_dict_parse_string(&opts, options, "=", ":", 0);
    bool ok = avformat_write_header(ctx, &opts) >= 0;
    av_dict_free(&opts);
    AVPacket *pkt = av_packet_alloc();
    for (const Unit &u : units()) {
        if (!ok) {
            break;
        }
        pkt->data = const_cast<uint8_t *>(u.data.data());
        pkt->size = int(u.data.size());
        pkt->pts = av_rescale_q(u.pts, AVRational{1, 90000}, st->time_base);
        pkt->dts = av_rescale_q(u.dts, AVRational{1, 90000}, st->time_base);
        pkt->flags = u.key ? AV_PKT_FLAG_KEY : 0;
        pkt->stream_index = 0;
        ok = av_write_frame(ctx, pkt) >= 0;
    }
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    if (ok) {
        ok = av_write_trailer(ctx) >= 0;
    }
    avio_flush(ctx->pb);
    avformat_free_context(ctx);
    return ok;
}

void BM_Libavformat_MpegTs(benchmark::State &state)
{
    AvioSink sink;
    state.SetLabel("an SDT, PCR by its own period, interleaver");
    run(state, sink, "mpegts", true,
        [&] { return libavformatMux("mpegts", 0, "pat_period=0.4:sdt_period=1000000", sink); });
}

void BM_Libavformat_Vob(benchmark::State &state)
{
    AvioSink sink;
    state.SetLabel("65555-byte packs across frames, buffer model, no map");
    run(state, sink, "mpeg", false, [&] { return libavformatMux("vob", kPsPackSize, "", sink); });
}

BENCHMARK(BM_Kestrow_TsMux)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavformat_MpegTs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrow_PsMux)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavformat_Vob)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
