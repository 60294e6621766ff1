// The device streams' transcoder (H.265 -> H.264, one 1080p30 channel)
// against the ffmpeg command line doing the same transcode in the same run:
//
//   ffmpeg -i in.hevc -c:v libx264 -preset veryfast -tune zerolatency
//          -b:v 4194304 -bf 0 -g 30 -flags +global_header
//          -x264-params repeat-headers=1 -f null -
//
// Same input (testsrc2, 1920x1080, 30 fps, libx265 at 8 Mbit/s, a key frame
// every 30), same decoder (FFmpeg's hevc, automatic threads), same encoder
// settings (the transcoder's: the bit rate its provider gives 1080p), both
// sides encode every frame. What differs: ffmpeg reads and demuxes a file
// and drains its encoder at the end (both are in its time); the transcoder
// gets whole frames from memory, as the H.265 framer hands them over, and
// its time stops at the last frame's packet (a live stream never drains).
//
// Per side: fps, and cpu_cores = CPU time / wall time of the process (the
// child's for ffmpeg). Real time is fps >= 30.
//
// Usage: bench_streams_transcoder [--frames=N] [--cpus=K] [benchmark flags]
//   --cpus=K pins this process, and so ffmpeg, to the first K CPUs.
#include "transcoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

int g_frames = 300;
QString g_ffmpeg;
QString g_input;
std::vector<TransmissibleAVFrame> g_clip;
std::map<std::string, double> g_fps;

bool makeInput(const QString &path)
{
    QProcess p;
    p.start(g_ffmpeg, {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=1920x1080:rate=30",
                       "-frames:v",
                       QString::number(g_frames),
                       "-c:v",
                       "libx265",
                       "-preset",
                       "ultrafast",
                       "-x265-params",
                       "log-level=error:keyint=30:min-keyint=30:scenecut=0",
                       "-b:v",
                       "8M",
                       "-f",
                       "hevc",
                       path});
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// The access units of the file, each as a frame packet with its key flag.
bool loadClip(const QString &path)
{
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    quint32 timestamp = 0;
    while (av_read_frame(context, packet) >= 0) {
        TransmissibleAVFrame frame;
        frame.setKeyFrame(packet->flags & AV_PKT_FLAG_KEY);
        frame.setTimestamp(timestamp);
        timestamp += 3000;
        const QByteArray bytes = frame.toPacket([packet](QByteArray &out) {
            out.append(reinterpret_cast<const char *>(packet->data), packet->size);
            return qint64(packet->size);
        });
        TransmissibleAVFrame parsed;
        TransmissibleAVFrame::fromPacket(bytes, &parsed);
        g_clip.push_back(parsed);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return int(g_clip.size()) == g_frames;
}

double processCpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Transcoder(benchmark::State &state)
{
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        TranscoderOptions options(transcoderTimeBase(), transcoderFrameRate(), TranscoderFormatNone, 1500000);
        options.decoderName = koav::CodecNameHEVC;
        options.encoderName = koav::CodecNameH264;
        Transcoder transcoder(options);
        std::mutex mutex;
        std::condition_variable progress;
        int packets = 0;
        QObject::connect(
            &transcoder, &Transcoder::encodedPacket, &transcoder,
            [&](const koav::AVPacket::Ptr &) {
                std::lock_guard<std::mutex> lock(mutex);
                ++packets;
                progress.notify_all();
            },
            Qt::DirectConnection);
        if (!transcoder.init()) {
            state.SkipWithError("transcoder did not open");
            return;
        }
        const double cpu0 = processCpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        // A source a few frames ahead of the transcoder, never far enough to
        // make it skip; after the clip it goes on (time line continuing) so
        // that the frames the decoder holds back come out.
        std::unique_lock<std::mutex> lock(mutex);
        for (size_t fed = 0; packets < g_frames;) {
            if (transcoder.queuedFrames() < 8) {
                TransmissibleAVFrame frame = g_clip[fed % g_clip.size()];
                frame.setTimestamp(quint32(fed * 3000));
                lock.unlock();
                transcoder.transcode(frame);
                lock.lock();
                ++fed;
            } else {
                progress.wait_for(lock, std::chrono::milliseconds(5));
            }
        }
        lock.unlock();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds(RUSAGE_SELF) - cpu0;
    }
    state.counters["fps"] = benchmark::Counter(double(g_frames) * double(state.iterations()) / wall);
    state.counters["cpu_cores"] = benchmark::Counter(cpu / wall);
}

void BM_FFmpegCommandLine(benchmark::State &state)
{
    const QStringList args = {"-v",
                              "error",
                              "-nostdin",
                              "-i",
                              g_input,
                              "-c:v",
                              "libx264",
                              "-preset",
                              "veryfast",
                              "-tune",
                              "zerolatency",
                              "-b:v",
                              "4194304",
                              "-bf",
                              "0",
                              "-g",
                              "30",
                              "-flags",
                              "+global_header",
                              "-x264-params",
                              "repeat-headers=1",
                              "-f",
                              "null",
                              "-"};
    double wall = 0;
    const double cpu0 = processCpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QProcess p;
        const auto start = std::chrono::steady_clock::now();
        p.start(g_ffmpeg, args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cpu = processCpuSeconds(RUSAGE_CHILDREN) - cpu0;
    state.counters["fps"] = benchmark::Counter(double(g_frames) * double(state.iterations()) / wall);
    state.counters["cpu_cores"] = benchmark::Counter(cpu / wall);
}

class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("fps");
            if (it != run.counters.end() && !run.error_occurred) {
                g_fps[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_Transcoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FFmpegCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int cpus = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            g_frames = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--cpus=", 7) == 0) {
            cpus = std::atoi(argv[i] + 7);
        }
    }
    if (cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cpus; ++c) {
            CPU_SET(c, &set);
        }
        if (sched_setaffinity(0, sizeof(set), &set) != 0) {
            std::perror("sched_setaffinity");
            return 1;
        }
    }
    g_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (g_ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir dir;
    g_input = dir.filePath(QStringLiteral("in.hevc"));
    if (!makeInput(g_input) || !loadClip(g_input)) {
        std::fprintf(stderr, "cannot make the input clip\n");
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = g_fps["BM_Transcoder"];
    const double theirs = g_fps["BM_FFmpegCommandLine"];
    if (ours > 0 && theirs > 0) {
        std::printf("cpus %d: transcoder %.1f fps, ffmpeg %.1f fps, ratio %.3f\n", cpus, ours, theirs,
                    ours / theirs);
    }
    return 0;
}
