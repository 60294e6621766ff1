// Transcoder frames per second, H.265 -> H.264 at 1280x720, against
//   ffmpeg -threads T -framerate 30 -i in.hevc -threads T -c:v libx264
//          -b:v 1500000 -bf 0 -g 30 -f null -
// on the same input in the same run. Both use libx264's default preset
// (the transcoder passes no codec-private options), 1,500,000 bit/s, no
// B-frames, 30 frames between key frames, and the same threads: T for the
// decoder and T for the encoder on both sides (the transcoder's decoder and
// encoder get the same count; "auto" lets FFmpeg choose by the CPUs, as its
// command line does by default, and is the default here). Both drain the
// encoder at the end, so both encode every frame.
//
// What still differs, and is not the transcoder's:
//   - ffmpeg is a process of its own: its start and exit, and reading the
//     file through its demuxer, which probes the stream first (it decodes
//     the first frames once more to find the parameters); the transcoder is
//     fed the same bytes from memory through its parser, 64 KiB at a time.
//   - ffmpeg passes each decoded picture through its filter graph (a format
//     filter with nothing to do) and its null muxer; the transcoder hands
//     the picture to the encoder directly.
// Wall-clock frames per second depend on how many cores the machine has
// free while each side runs, so the CPU time per frame (all threads, the
// ffmpeg process's own for ffmpeg) is printed beside them: with threads,
// that is the steadier figure on a loaded machine.
//
// Usage: bench_media_koav [--frames=N] [--threads=N|auto]
//                         [google benchmark flags]
#include "videotranscoder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

int g_frames = 150;
// Decoder and encoder threads, both sides: koav::video::ThreadCountAuto or a count.
int g_threads = koav::video::ThreadCountAuto;
QString g_ffmpeg;
QString g_input;
std::map<std::string, double> g_fps;
std::map<std::string, double> g_cpuMsPerFrame;

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// User and system time of this process, or of its waited-for children.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString ffmpegThreads()
{
    return g_threads == koav::video::ThreadCountAuto ? QStringLiteral("auto") : QString::number(g_threads);
}

class FixedBitrate : public koav::BitrateProvider
{
public:
    int64_t bitrate(const Size &) override { return 1500000; }
    koav::ErrorCode updateBitrate(const Size &, int64_t) override
    {
        return koav::ErrorCode(3, std::string());
    }
};

bool makeInput(const QString &path)
{
    QProcess p;
    p.start(g_ffmpeg, {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       QStringLiteral("testsrc2=size=1280x720:rate=30"),
                       "-frames:v",
                       QString::number(g_frames),
                       "-c:v",
                       "libx265",
                       "-preset",
                       "ultrafast",
                       "-x265-params",
                       "log-level=error:keyint=30",
                       "-b:v",
                       "2M",
                       "-f",
                       "hevc",
                       path});
    return p.waitForFinished(300000) && p.exitCode() == 0;
}

// One whole transcode of the input file; answers the number of encoded frames.
int64_t transcodeOnce(const QByteArray &input)
{
    koav::video::FFMpegVideoTranscoder transcoder;
    koav::video::VideoTranscoderOptions options;
    options.decoderOptions.codecName = koav::CodecNameHEVC;
    options.decoderOptions.timeBase = koav::Rational(1, 90000);
    options.encoderOptions.codecName = koav::CodecNameH264;
    options.encoderOptions.frameRate = koav::Rational(30, 1);
    options.encoderOptions.gopSize = 30;
    options.encoderOptions.setBitrateProvider(std::make_shared<FixedBitrate>());
    options.decoderOptions.threadCount = g_threads;
    options.encoderOptions.threadCount = g_threads;
    if (!transcoder.init(options).ok()) {
        return -1;
    }
    int64_t packets = 0;
    transcoder.setHandler(std::make_shared<koav::video::FFMpegVideoTranscodeFuncHandler>(
        [&packets](koav::video::VideoTranscoder *, const std::shared_ptr<koav::FFmpegAVPacket> &) {
            ++packets;
            return koav::ErrorCode::success();
        }));
    int64_t index = 0;
    koav::AVStreamParser *parser = transcoder.streamParser();
    parser->setHandler(new koav::AVStreamPacketHandleFunc(
        [&transcoder](const koav::AVPacket::Ptr &packet) { return transcoder.transcode(packet); }, nullptr,
        [&index](const koav::AVStreamParser::ParseBuffer &, const koav::Rational &) {
            const int64_t t = index++ * 3000;
            return koav::AVStreamParser::Handler::PacketTime{t, t, -1};
        }));
    const int chunk = 64 * 1024;
    for (int at = 0; at < input.size(); at += chunk) {
        koav::AVStreamParser::ParseBuffer buffer;
        buffer.data = reinterpret_cast<const uint8_t *>(input.constData()) + at;
        buffer.size = std::min(chunk, int(input.size()) - at);
        parser->parse(buffer);
    }
    // The parser keeps the last unit until it sees where it ends: an
    // end-of-sequence NAL unit (type 36) closes it.
    static const uint8_t endOfSequence[] = {0x00, 0x00, 0x01, 0x48, 0x01, 0x00,
                                            0x00, 0x01, 0x48, 0x01, 0x00, 0x00};
    koav::AVStreamParser::ParseBuffer end;
    end.data = endOfSequence;
    end.size = sizeof(endOfSequence);
    parser->parse(end);
    transcoder.transcode(nullptr); // drains the decoder into the encoder
    // Drain the encoder as ffmpeg does at the end of its input.
    AVCodecContext *encoder = transcoder.encoder() ? transcoder.encoder()->codecContext() : nullptr;
    if (encoder && avcodec_send_frame(encoder, nullptr) == 0) {
        AVPacket *p = av_packet_alloc();
        while (avcodec_receive_packet(encoder, p) == 0) {
            ++packets;
            av_packet_unref(p);
        }
        av_packet_free(&p);
    }
    return packets;
}

void BM_KoavTranscoder(benchmark::State &state)
{
    QFile file(g_input);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no input");
        return;
    }
    const QByteArray input = file.readAll();
    int64_t frames = 0;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        frames = transcodeOnce(input);
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    if (frames != g_frames) {
        state.SkipWithError(("encoded " + std::to_string(frames) + " frames").c_str());
        return;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(frames * state.iterations());
}

void BM_FFmpegCommandLine(benchmark::State &state)
{
    const QStringList args = {"-v",      "error",    "-nostdin", "-threads", ffmpegThreads(), "-framerate",
                              "30",      "-i",       g_input,    "-threads", ffmpegThreads(), "-c:v",
                              "libx264", "-b:v",     "1500000",  "-bf",      "0",             "-g",
                              "30",      "-f",       "null",     "-"};
    // The children's times count once QProcess has waited for them.
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QProcess p;
        p.start(g_ffmpeg, args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    state.counters["fps"] =
        benchmark::Counter(double(g_frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(g_frames * state.iterations());
}

class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            auto fps = run.counters.find("fps");
            if (fps != run.counters.end()) {
                g_fps[name] = fps->second.value;
            }
            auto cpu = run.counters.find("cpu_ms_per_frame");
            if (cpu != run.counters.end()) {
                g_cpuMsPerFrame[name] = cpu->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_KoavTranscoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FFmpegCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            g_frames = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            const char *value = argv[i] + 10;
            g_threads = std::strcmp(value, "auto") == 0 ? koav::video::ThreadCountAuto : std::atoi(value);
            if (g_threads == 0 || g_threads < koav::video::ThreadCountAuto) {
                std::fprintf(stderr, "--threads takes a count of 1 or more, or auto\n");
                return 1;
            }
        }
    }
    av_log_set_level(AV_LOG_ERROR);
    g_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (g_ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    g_input = dir.filePath(QStringLiteral("in.hevc"));
    if (!makeInput(g_input)) {
        std::fprintf(stderr, "cannot make the input clip\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = g_fps["BM_KoavTranscoder"];
    const double theirs = g_fps["BM_FFmpegCommandLine"];
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("threads: %s for the decoder and the encoder, both sides; load average %.1f\n",
                qPrintable(ffmpegThreads()), load[0]);
    if (ours > 0 && theirs > 0) {
        std::printf("transcoder %.1f fps, ffmpeg %.1f fps, ratio %.3f\n", ours, theirs, ours / theirs);
    }
    const double ourCpu = g_cpuMsPerFrame["BM_KoavTranscoder"];
    const double theirCpu = g_cpuMsPerFrame["BM_FFmpegCommandLine"];
    if (ourCpu > 0 && theirCpu > 0) {
        std::printf("CPU per frame: transcoder %.2f ms, ffmpeg %.2f ms, ratio %.3f\n", ourCpu, theirCpu,
                    ourCpu / theirCpu);
    }
    return 0;
}
