// TS and PS muxing of the same H.265 access units: our muxers against
// libavformat's "mpegts" and program stream ("vob", "mpeg") muxers, each
// writing to a sink that only counts bytes. The clip is encoded by ffmpeg
// (libx265) into a temporary folder when the benchmark starts.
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

struct Sink
{
    int64_t bytes = 0;
    std::vector<uint8_t> buffer;
    static void *alloc(void *param, size_t bytes)
    {
        auto *s = static_cast<Sink *>(param);
        if (s->buffer.size() < bytes) {
            s->buffer.resize(bytes);
        }
        return s->buffer.data();
    }
    static void release(void *, void *) {}
    static int writeTs(void *param, const void *buffer, size_t bytes)
    {
        benchmark::DoNotOptimize(buffer);
        static_cast<Sink *>(param)->bytes += int64_t(bytes);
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

void finish(benchmark::State &state, int64_t outBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * clipBytes());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(units().size()));
    state.counters["out_bytes"] = double(outBytes);
}

void BM_Kestrow_TsMux(benchmark::State &state)
{
    if (!haveClip(state)) {
        return;
    }
    Sink sink;
    for (auto _ : state) {
        sink.bytes = 0;
        tsmux_handler h{&Sink::alloc, &Sink::release, &Sink::writeTs};
        tsmux_t *mux = tsmux_create(&h, &sink);
        int pid = tsmux_add_stream(mux, MPEGMUX_STREAM_H265, nullptr, 0);
        for (const Unit &u : units()) {
            tsmux_input(mux, pid, u.key ? MPEGMUX_FLAG_KEY : 0, u.pts, u.dts, u.data.data(), u.data.size());
        }
        tsmux_destroy(mux);
    }
    finish(state, sink.bytes);
}

void BM_Kestrow_PsMux(benchmark::State &state)
{
    if (!haveClip(state)) {
        return;
    }
    Sink sink;
    for (auto _ : state) {
        sink.bytes = 0;
        psmux_handler h{&Sink::alloc, &Sink::release, &Sink::writePs};
        psmux_t *mux = psmux_create(&h, &sink);
        int id = psmux_add_stream(mux, MPEGMUX_STREAM_H265, nullptr, 0);
        for (const Unit &u : units()) {
            psmux_input(mux, id, u.key ? MPEGMUX_FLAG_KEY : 0, u.pts, u.dts, u.data.data(), u.data.size());
        }
        psmux_destroy(mux);
    }
    finish(state, sink.bytes);
}

int countBytes(void *opaque, uint8_t *, int size)
{
    *static_cast<int64_t *>(opaque) += size;
    return size;
}

// One whole mux with libavformat: context, header, every unit, trailer.
// Packets point at the units' bytes (not reference counted), as our muxers
// read the caller's data in place.
bool libavformatMux(const char *format, int64_t *outBytes)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, format, nullptr) < 0) {
        return false;
    }
    const int ioSize = 32768;
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(ioSize));
    ctx->pb = avio_alloc_context(ioBuffer, ioSize, 1, outBytes, nullptr, &countBytes, nullptr);
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream *st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_HEVC;
    st->codecpar->width = 1280;
    st->codecpar->height = 720;
    st->time_base = AVRational{1, 90000};
    bool ok = avformat_write_header(ctx, nullptr) >= 0;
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
    av_freep(&ctx->pb->buffer);
    avio_context_free(&ctx->pb);
    avformat_free_context(ctx);
    return ok;
}

void BM_Libavformat(benchmark::State &state, const char *format)
{
    if (!haveClip(state)) {
        return;
    }
    av_log_set_level(AV_LOG_ERROR);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        if (!libavformatMux(format, &bytes)) {
            state.SkipWithError("libavformat refused the clip");
            return;
        }
    }
    finish(state, bytes);
}

BENCHMARK(BM_Kestrow_TsMux)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libavformat, mpegts, "mpegts")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kestrow_PsMux)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libavformat, vob, "vob")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libavformat, mpeg, "mpeg")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
