// Viewers of 1080p30 H.265 (libx265, full range, a key frame a second, made
// at start with the ffmpeg command line; each picture carries its frame
// number as a strip of black and white blocks at its top left):
//
// DecodeFrame/<threads>/<type>   one decoder, decode plus conversion to ARGB
//     per frame (ms, p50 and p99) and how many frames it holds back before
//     the first picture comes out (held), for slice threads (type 2, the
//     viewers' choice) and frame threads (type 1, FFmpeg's default).
//
// ViewerLatency   one viewer of the cloud simulator's camera streaming the
//     clip (videoCapture): from the arrival in the cloud library of the RTP
//     packet that completes a frame (the video data thread hands it out) to
//     that frame's picture handed to the viewer's video surface (GUI thread),
//     p50, p90, p99 and max in ms. The path: UDP link, video data thread,
//     device protocol, H.265 framer, backend thread (decoder), pacing thread
//     (its 33 ms), GUI thread.
//
// EightViewersCpu/<threads>   eight viewers (each its own channel), fed
//     whole frames at 30 per second by a broker in a thread of its own, for
//     the clip's 300 frames; the process's CPU time (user + system) against
//     eight ffmpeg doing the same work on the same clip at once, in the same
//     run (their CPU time from wait4). The headline (ffmpeg_cpu_s, ratio)
//     is like for like: each side decodes with <threads> slice threads and
//     converts every picture to 32-bit BGRA in one thread (the viewers'
//     ARGB32 is those bytes), i.e.
//       ffmpeg -thread_type slice -threads N -filter_threads 1 -i clip
//              -pix_fmt bgra -f null -
//     Beside it, ffmpeg decoding alone with the same threads
//     (ffmpeg_decode_cpu_s, ratio_decode_only). Every picture is counted on
//     both sides. What still differs, and the benchmark's label says: the
//     viewers convert with libyuv where ffmpeg uses swscale, pace (a thread
//     each), cross threads with every picture and present it to a surface;
//     ffmpeg demuxes and parses the file itself and its null muxer takes
//     each frame. The viewers' pictures are counted by the frame numbers
//     read from their strips (distinct, unreadable).
#include "StreamsPeer.h"

#include "CloudSimulator.h"
#include "DeviceVideoH264Framer.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VELKLinkVideoDataProvider.h"
#include "VideoDecoder.h"
#include "VideoOutput.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "viewing_test_support.h"

#include "rtp-payload.h"

#include <QAbstractVideoSurface>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Frames = 300; // 10 s at 30 per second
constexpr int CodeBits = 12;
constexpr int CodeBlock = 80; // pixels per bit, square
const QByteArray Terminal = QByteArrayLiteral("T-BENCH-VIEWER-00001");

double nowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

// The frame number in a picture's strip (ARGB32 bytes B, G, R, A); -1 when
// the strip does not read as one.
int frameNumber(const uchar *bits, int bytesPerLine, int width, int height)
{
    if (width < CodeBits * CodeBlock || height < CodeBlock) {
        return -1;
    }
    int n = 0;
    const int y = CodeBlock / 2;
    for (int b = 0; b < CodeBits; ++b) {
        const int x = b * CodeBlock + CodeBlock / 2;
        const uchar green = bits[y * bytesPerLine + x * 4 + 1];
        if (green > 160) {
            n |= 1 << b;
        } else if (green > 96) {
            return -1;
        }
    }
    return n < Frames ? n : -1;
}

// ---- the clip ---------------------------------------------------------------------------------

struct Clip
{
    QTemporaryDir dir;
    QString path;        // H.265 elementary stream
    QString capturePath; // its RTP packets in the simulator's capture format
    QList<QByteArray> units;
    QList<bool> keys;
    QString error;
    bool ok() const { return error.isEmpty(); }

    Clip()
    {
        path = dir.filePath(QStringLiteral("clip1080p.hevc"));
        const QString code = QStringLiteral("255*mod(floor(N/pow(2,floor(X/%1))),2)").arg(CodeBlock);
        const QString graph =
            QStringLiteral("testsrc2=size=%1x%2:rate=30[bg];"
                           "color=black:size=%3x%4:rate=30,format=gray,geq=lum='%5'[code];"
                           "[bg][code]overlay=0:0:shortest=1,format=yuvj420p")
                .arg(Width)
                .arg(Height)
                .arg(CodeBits * CodeBlock)
                .arg(CodeBlock)
                .arg(code);
        QProcess ffmpeg;
        ffmpeg.start(vt::ffmpegProgram(),
                     {"-v", "error", "-y", "-filter_complex", graph, "-frames:v", QString::number(Frames), "-c:v",
                      "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-x265-params",
                      "log-level=error:keyint=30:min-keyint=30:scenecut=0:bframes=0", "-b:v", "4M", "-f", "hevc",
                      path});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            error = QStringLiteral("ffmpeg could not make the clip: ") +
                    QString::fromLocal8Bit(ffmpeg.readAllStandardError());
            return;
        }
        if (!vt::readAccessUnits(path, &units, &keys, &error)) {
            return;
        }
        if (units.size() != Frames) {
            error = QStringLiteral("%1 frames in the clip").arg(units.size());
            return;
        }
        writeCapture();
    }

    // RTP packets of the project's packer, 3000 ticks (90 kHz) a frame.
    void writeCapture()
    {
        capturePath = dir.filePath(QStringLiteral("clip1080p.rtp"));
        QByteArray out;
        rtppay_handler handler{};
        handler.alloc = [](void *, int bytes) -> void * { return std::malloc(size_t(bytes)); };
        handler.free = [](void *, void *buffer) { std::free(buffer); };
        handler.packet = [](void *param, const void *data, int bytes, uint32_t, int) {
            auto *o = static_cast<QByteArray *>(param);
            o->append(char(bytes >> 8)).append(char(bytes & 0xFF));
            o->append(static_cast<const char *>(data), bytes);
            return 0;
        };
        rtppay_packer *packer = rtppay_packer_create(96, "H265", 1, 0x4B455354, &handler, &out);
        for (int i = 0; i < units.size() && packer; ++i) {
            if (rtppay_packer_input(packer, units.at(i).constData(), units.at(i).size(), uint32_t(3000 * i)) != 0) {
                error = QStringLiteral("the RTP packer refused frame %1").arg(i);
            }
        }
        rtppay_packer_destroy(packer);
        QFile f(capturePath);
        if (!packer || !f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) {
            error = QStringLiteral("cannot write the capture");
        }
    }
};

Clip &clip()
{
    static Clip c;
    return c;
}

// ---- decode -----------------------------------------------------------------------------------

void DecodeFrame(benchmark::State &state)
{
    if (!clip().ok()) {
        state.SkipWithError(qPrintable(clip().error));
        return;
    }
    FFMpegVideoSoftwareDecoder::Threading threading;
    threading.count = int(state.range(0));
    threading.type = int(state.range(1));
    FFMpegVideoSoftwareDecoder::setThreading(threading);
    std::vector<double> times;
    int pictures = 0;
    int held = -1;
    for (auto _ : state) {
        FFMpegVideoSoftwareDecoder decoder;
        if (!decoder.open()) {
            state.SkipWithError("the decoder did not open");
            break;
        }
        int fed = 0;
        QObject::connect(&decoder, &VideoDecoder::decoded, [&](VideoFrameRef) {
            if (held < 0) {
                held = fed - 1;
            }
            ++pictures;
        });
        for (const QByteArray &unit : clip().units) {
            VideoDataPacket packet;
            packet.data = unit;
            ++fed;
            const double t0 = nowMs();
            decoder.decode(packet);
            times.push_back(nowMs() - t0);
        }
    }
    FFMpegVideoSoftwareDecoder::setThreading(FFMpegVideoSoftwareDecoder::defaultThreading());
    state.counters["p50_ms"] = percentile(times, 50);
    state.counters["p99_ms"] = percentile(times, 99);
    state.counters["held"] = held;
    state.counters["pictures"] = double(pictures) / double(state.iterations());
}
BENCHMARK(DecodeFrame)
    ->Args({1, FF_THREAD_SLICE})
    ->Args({2, FF_THREAD_SLICE})
    ->Args({4, FF_THREAD_SLICE})
    ->Args({8, FF_THREAD_SLICE})
    ->Args({4, FF_THREAD_FRAME})
    ->Args({8, FF_THREAD_FRAME})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- latency through the simulator --------------------------------------------------------------

// When the packet that completes each frame of the clip arrived (ms, by the
// frame's number within the clip).
struct Arrivals
{
    QMutex mutex;
    std::array<double, Frames> at{};
    quint32 first = 0;
    bool haveFirst = false;

    void onPacket(const QByteArray &packet)
    {
        rtppkt p{};
        if (rtppkt_parse(&p, packet.constData(), packet.size()) != 0 || !p.m) {
            return;
        }
        const double t = nowMs();
        QMutexLocker lock(&mutex);
        if (!haveFirst) {
            // The simulator's time stamps run on across loops from the capture's.
            first = p.timestamp - (p.timestamp % (3000u * Frames));
            haveFirst = true;
        }
        const quint32 tick = (p.timestamp - first) % (3000u * Frames);
        at[tick / 3000] = t;
    }
    double of(int frame)
    {
        QMutexLocker lock(&mutex);
        return at[size_t(frame)];
    }
};

class TimingSurface : public QAbstractVideoSurface
{
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        return type == QAbstractVideoBuffer::NoHandle ? QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_ARGB32}
                                                       : QList<QVideoFrame::PixelFormat>{};
    }
    bool present(const QVideoFrame &frame) override
    {
        const double t = nowMs();
        QVideoFrame f(frame);
        if (!f.map(QAbstractVideoBuffer::ReadOnly)) {
            return false;
        }
        const int n = frameNumber(f.bits(), f.bytesPerLine(), f.width(), f.height());
        f.unmap();
        ++presented;
        if (n >= 0 && !seen[size_t(n)]) {
            seen[size_t(n)] = true;
            ++distinct;
        }
        if (n < 0) {
            ++unreadable;
        } else if (arrivals && measuring) {
            const double arrived = arrivals->of(n);
            const double delay = t - arrived;
            if (arrived > 0 && delay >= 0 && delay < 5000) {
                delays.push_back(delay);
            } else {
                ++unmatched;
            }
        }
        return true;
    }

    Arrivals *arrivals = nullptr;
    bool measuring = false;
    std::vector<double> delays;
    int presented = 0;
    int unreadable = 0;
    int unmatched = 0;
    std::array<bool, Frames> seen{};
    int distinct = 0; // frame numbers seen
};

class Cloud : public StreamsPeer
{
public:
    void TestBody() override {}
    static bool start(QString *error)
    {
        QString data = QStringLiteral(R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-VIEWER-00001", "email": "alice@example.com", "password": "alice-pass"}],
 "terminals": [{"cid": "%1", "owner": "alice@example.com", "online": true,
   "cameras": [{"channel": 0, "state": 129, "videoQualities": [133], "videoQuality": 133}]}],
 "dataStreams": {"videoCapture": "%2"}})")
                           .arg(QString::fromLatin1(Terminal), clip().capturePath);
        const QByteArray bytes = data.toUtf8();
        startStreams(bytes.constData());
        if (!started) {
            *error = sim->errorString();
            return false;
        }
        startDeviceVideoFramers();
        QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
        if (!QTest::qWaitFor([] { return cloud->tcpConnectivityState() == 3; }, 20000)) {
            *error = QStringLiteral("no TCP link to the simulator");
            return false;
        }
        user->velkLinkUserManagerInstance()->login(QStringLiteral("alice@example.com"), QStringLiteral("alice-pass"),
                                                   1, 0);
        if (!udpLogin.wait(20000)) {
            *error = QStringLiteral("no UDP sign-in");
            return false;
        }
        if (!QTest::qWaitFor(
                [] {
                    VELKLinkTerminal *t = user->getVelkLinkTerminalByCID(Terminal);
                    return t && t->cameraByChannel(0) && t->cameraByChannel(0)->videoQuality() == 133;
                },
                20000)) {
            *error = QStringLiteral("the device's camera did not load");
            return false;
        }
        return true;
    }
    static VELKLinkUser *signedInUser() { return user; }
};

QString &cloudError()
{
    static QString error;
    return error;
}

// The simulator started and signed in once, before the first viewer: the
// viewers' outputs read the signed-in user's devices, and the cloud library
// must be configured before anything makes it.
bool cloudReady()
{
    static const bool ready = Cloud::start(&cloudError());
    return ready;
}

// The clip made and the simulator signed in, or the benchmark skipped with
// the reason.
bool clipAndCloudReady(benchmark::State &state)
{
    if (!clip().ok()) {
        state.SkipWithError(qPrintable(clip().error));
        return false;
    }
    if (!cloudReady()) {
        state.SkipWithError(qPrintable(cloudError()));
        return false;
    }
    return true;
}

void ViewerLatency(benchmark::State &state)
{
    if (!clipAndCloudReady(state)) {
        return;
    }
    Arrivals arrivals;
    QObject::connect(
        Cloud::signedInUser()->velkLinkVideoDataProviderInstance(), &VELKLinkVideoDataProvider::videoDataReceived,
        Cloud::signedInUser()->velkLinkVideoDataProviderInstance(),
        [&arrivals](QByteArray cid, uchar, uchar, QByteArray packet, qulonglong) {
            if (cid == Terminal) {
                arrivals.onPacket(packet);
            }
        },
        Qt::DirectConnection);
    TimingSurface surface;
    surface.arrivals = &arrivals;
    for (auto _ : state) {
        VideoViewManager manager(8);
        manager.setVideoParameterByIndex(0, Terminal, 0);
        manager.videoViewList().at(0)->setVideoSurface(&surface);
        // Two seconds to settle (first key frame, the stream's pace), then 20.
        (void)QTest::qWaitFor([&] { return surface.presented >= 60; }, 30000);
        surface.measuring = true;
        QTest::qWait(20000);
        surface.measuring = false;
        manager.clear();
    }
    QObject::disconnect(Cloud::signedInUser()->velkLinkVideoDataProviderInstance(), nullptr, nullptr, nullptr);
    if (surface.delays.size() < 300) {
        state.SkipWithError(qPrintable(QStringLiteral("only %1 pictures measured (%2 presented, %3 unreadable)")
                                           .arg(surface.delays.size())
                                           .arg(surface.presented)
                                           .arg(surface.unreadable)));
        return;
    }
    state.counters["p50_ms"] = percentile(surface.delays, 50);
    state.counters["p90_ms"] = percentile(surface.delays, 90);
    state.counters["p99_ms"] = percentile(surface.delays, 99);
    state.counters["max_ms"] = percentile(surface.delays, 100);
    state.counters["pictures"] = double(surface.delays.size());
    state.counters["unreadable"] = surface.unreadable;
    state.counters["unmatched"] = surface.unmatched;
}

// ---- CPU of eight viewers against ffmpeg ------------------------------------------------------

double cpuSeconds(int who, double *system = nullptr)
{
    rusage u{};
    getrusage(who, &u);
    if (system) {
        *system = double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
    }
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Eight ffmpeg processes at once over the clip; their CPU seconds and the
// frames each reported.
double ffmpegCpu(const QStringList &options, QList<int> *frames, QString *error)
{
    QTemporaryDir dir;
    QList<pid_t> pids;
    QList<QString> logs;
    for (int i = 0; i < 8; ++i) {
        QStringList args{QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
        args << options.mid(0, options.indexOf(QStringLiteral("-i")));
        args << QStringLiteral("-i") << clip().path;
        args << options.mid(options.indexOf(QStringLiteral("-i")) + 1);
        args << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
        std::vector<QByteArray> bytes;
        for (const QString &a : args) {
            bytes.push_back(a.toLocal8Bit());
        }
        std::vector<char *> argv;
        for (QByteArray &b : bytes) {
            argv.push_back(b.data());
        }
        argv.push_back(nullptr);
        logs.append(dir.filePath(QStringLiteral("ffmpeg%1.log").arg(i)));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = logs.last().toLocal8Bit();
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const QByteArray program = vt::ffmpegProgram().toLocal8Bit();
        if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ) == 0) {
            pids.append(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    double cpu = 0;
    for (pid_t pid : pids) {
        int status = 0;
        rusage u{};
        if (wait4(pid, &status, 0, &u) == pid) {
            cpu += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                *error = QStringLiteral("ffmpeg failed");
            }
        }
    }
    for (const QString &path : logs) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QString text = QString::fromLocal8Bit(f.readAll());
        const int at = text.lastIndexOf(QStringLiteral("frame="));
        frames->append(at < 0 ? -1 : text.mid(at + 6).trimmed().section(QLatin1Char(' '), 0, 0).toInt());
    }
    return cpu;
}

void EightViewersCpu(benchmark::State &state)
{
    if (!clipAndCloudReady(state)) {
        return;
    }
    FFMpegVideoSoftwareDecoder::Threading threading;
    threading.type = FF_THREAD_SLICE;
    threading.count = int(state.range(0));
    FFMpegVideoSoftwareDecoder::setThreading(threading);

    double ours = 0, oursSystem = 0, ffmpeg = 0, ffmpegDecode = 0, wall = 0;
    int shown = 0, distinct = 0, unreadable = 0;
    QString error;
    QList<int> ffmpegFrames, decodeFrames;
    for (auto _ : state) {
        vt::FrameSource source;
        QList<TimingSurface *> surfaces;
        {
            VideoViewManager manager(8);
            manager.setFrameSource(&source);
            for (int i = 0; i < 8; ++i) {
                manager.setVideoParameterByIndex(i, QByteArray(Terminal).append(char('0' + i)), 0);
                auto *surface = new TimingSurface;
                surfaces.append(surface);
                manager.videoViewList().at(i)->setVideoSurface(surface);
                manager.videoViewList().at(i)->setVideoQuality(133);
            }
            const bool subscribed = QTest::qWaitFor(
                [&] {
                    for (int i = 0; i < 8; ++i) {
                        if (source.subscriberCount(
                                koq::broker::Topic(QByteArray(Terminal).append(char('0' + i)), 0)) != 1) {
                            return false;
                        }
                    }
                    return true;
                },
                10000);
            if (!subscribed) {
                error = QStringLiteral("the viewers did not subscribe");
            }
            QTest::qWait(200); // the decoders are open

            double sys0 = 0;
            const double cpu0 = cpuSeconds(RUSAGE_SELF, &sys0);
            const double t0 = nowMs();
            int next = 0;
            QTimer pace;
            pace.setTimerType(Qt::PreciseTimer);
            QObject::connect(&pace, &QTimer::timeout, [&] {
                // Each frame at its time; a late tick sends what is due.
                while (next < Frames && nowMs() >= t0 + next * 1000.0 / 30.0) {
                    const QByteArray packet =
                        vt::framePacket(clip().units.at(next), clip().keys.at(next), quint32(3000 * next));
                    for (int i = 0; i < 8; ++i) {
                        source.publish(koq::broker::Topic(QByteArray(Terminal).append(char('0' + i)), 0), packet,
                                       3000 * next);
                    }
                    ++next;
                }
            });
            pace.start(5);
            // Until every picture is shown, or none has come for two seconds
            // after the last frame went out (the counts tell).
            int lastCount = -1;
            double lastChange = nowMs();
            (void)QTest::qWaitFor(
                [&] {
                    int count = 0;
                    for (auto *s : surfaces) {
                        count += s->presented;
                    }
                    if (count != lastCount) {
                        lastCount = count;
                        lastChange = nowMs();
                    }
                    return count >= 8 * Frames || (next >= Frames && nowMs() - lastChange > 2000);
                },
                Frames * 1000 / 30 + 60000);
            pace.stop();
            double sys1 = 0;
            ours += cpuSeconds(RUSAGE_SELF, &sys1) - cpu0;
            oursSystem += sys1 - sys0;
            wall += (nowMs() - t0) / 1000.0;
            for (auto *s : surfaces) {
                shown += s->presented;
                distinct += s->distinct;
                unreadable += s->unreadable;
            }
            manager.clear();
        }
        qDeleteAll(surfaces);
        // The viewers' threads: N slice threads for decoding (ffmpeg's
        // default would be frame threads), one thread converting.
        const QStringList decoder{QStringLiteral("-thread_type"),
                                  QStringLiteral("slice"),
                                  QStringLiteral("-threads"),
                                  QString::number(threading.count),
                                  QStringLiteral("-filter_threads"),
                                  QStringLiteral("1"),
                                  QStringLiteral("-i")};
        ffmpeg += ffmpegCpu(decoder + QStringList{QStringLiteral("-pix_fmt"), QStringLiteral("bgra")},
                            &ffmpegFrames, &error);
        ffmpegDecode += ffmpegCpu(decoder, &decodeFrames, &error);
    }
    FFMpegVideoSoftwareDecoder::setThreading(FFMpegVideoSoftwareDecoder::defaultThreading());
    if (!error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const double iterations = double(state.iterations());
    state.SetLabel(
        QStringLiteral("both: decode, %1 slice thread(s), BGRA in one thread; differs: libyuv vs swscale, "
                       "viewers pace and present, ffmpeg demuxes a file")
            .arg(threading.count)
            .toStdString());
    state.counters["viewers_cpu_s"] = ours / iterations;
    state.counters["viewers_sys_s"] = oursSystem / iterations;
    state.counters["ffmpeg_cpu_s"] = ffmpeg / iterations;
    state.counters["ffmpeg_decode_cpu_s"] = ffmpegDecode / iterations;
    state.counters["ratio"] = ffmpeg > 0 ? ours / ffmpeg : 0;
    state.counters["ratio_decode_only"] = ffmpegDecode > 0 ? ours / ffmpegDecode : 0;
    state.counters["viewers_cores"] = wall > 0 ? ours / wall : 0;
    state.counters["pictures"] = shown / iterations;
    state.counters["distinct"] = distinct / iterations; // frame numbers read, per viewer summed
    state.counters["unreadable"] = unreadable / iterations;
    int ffmpegTotal = 0;
    for (int f : ffmpegFrames) {
        ffmpegTotal += f;
    }
    state.counters["ffmpeg_pictures"] = ffmpegTotal / iterations;
}
BENCHMARK(EightViewersCpu)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: it signs in to the simulator, whose link threads then stay.
BENCHMARK(ViewerLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "Link.*.debug=false");
    benchmark::Initialize(&argc, argv);
    if (vt::ffmpegProgram().isEmpty()) {
        std::fprintf(stderr, "ffmpeg is not installed (package ffmpeg)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
