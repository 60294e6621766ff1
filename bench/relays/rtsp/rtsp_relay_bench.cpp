// One 8 Mbit/s camera channel through an RTSP relay to 1, 10 and 50 RTSP
// readers over TCP (interleaved), as the program runs it.
//
// The cloud simulator streams the channel as UDP 0x80C1 datagrams: an H.265
// clip that this benchmark makes with ffmpeg/libx265 when it starts (720p,
// 25 frames per second, 8 Mbit/s, a key frame each second, RTP packets of
// at most 1400 bytes; the simulator's videoCapture setting), each frame's
// packets at the frame's time. The encoder's first second is left out of
// the clip: libx265 opens with frames of up to 650 KB (16 times the
// stream's mean), a burst no camera at 8 Mbit/s sends, which the
// simulator's loop would repeat every 4 s and which alone would set the
// p99. The program takes each datagram through the cloud library (UDP
// link thread, video data thread), the video device protocol and the H.265
// framer, into the relay's subscriber and the RTSP link (I/O loop thread),
// the link's packetiser (a pool thread) and each session's connection
// (pool threads). The readers are plain sockets of this process read by
// four threads with poll().
//
// Per run of N readers, over a window after the readers have joined:
//
//   fps              frames each reader received per second (mean; 25 is
//                    the stream's rate)
//   lat_p50_us,      from the arrival in the library of a frame's last
//   lat_p99_us,      packet (the UDP link thread has opened the datagram)
//   lat_max_us       until a reader has read the frame's last RTP packet,
//                    over every reader and frame
//   link_p50_us,     the same from the relay's write of the frame into the
//   link_p99_us      link: the RTSP side's own share
//   cpu_rtsp_pct     CPU of the RTSP side: the I/O loop thread (link,
//                    server) and the pool threads (packetiser, sessions,
//                    their sockets), in % of one core
//   cpu_rtsp_per_reader  the same divided by N
//   cpu_program_pct  CPU of the whole program (everything but the readers'
//                    threads): also the cloud library's UDP link thread
//                    (decryption) and video data thread (the framer),
//                    which do the same work for any number of readers
//   cpu_program_per_reader  the same divided by N
//   bitrate_Mbps     the stream as it arrived in the library
//
// At the end the delays are listed by readers beside the goal: the p99 at
// 50 readers within twice that of the RTSP server's own fan-out benchmark
// (bench_protocols_rtsp, delay_p99_us at 50 readers), run beside it on the
// same machine.
//
// Set KESTROW_BENCH_THREADS to list each thread's share on stderr.
#include "VELKLinkClientUdp.h"
#include "cloud_relay.h"
#include "rtsp_readers.h"
#include "thread_times.h"
#include "transmissibleavframe.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

using cloudrelay::Terminal;
constexpr int WarmUpMs = 2000; // readers join at the next key frame (1 s)
constexpr int WindowMs = 5000;
constexpr size_t ReadingThreads = 4;

// Times by RTP timestamp: the H.265 framer and the link keep the camera's
// timestamps, so a frame is known by the same number from the library to
// the readers.
class Times
{
public:
    void put(quint32 timestamp, qint64 at)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times[timestamp] = at;
    }
    bool get(quint32 timestamp, qint64 *at) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_times.find(timestamp);
        if (it == m_times.end()) {
            return false;
        }
        *at = it->second;
        return true;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<quint32, qint64> m_times;
};

Times arrival; // the frame's last packet opened by the library's UDP link thread
Times written; // the frame written into the link by the relay
std::atomic<quint64> arrivedBytes{0};

// In the UDP link thread: a camera packet of the terminal. Its body:
// timestamp (8) | CID (20) | channel | format | length (2) | RTP packet.
void onDatagram(const QByteArray &message)
{
    const int at = message.indexOf(Terminal);
    const int rtp = at + 20 + 4;
    if (at < 0 || message.size() < rtp + 12) {
        return;
    }
    arrivedBytes.fetch_add(quint64(message.size() - rtp), std::memory_order_relaxed);
    const uchar *p = reinterpret_cast<const uchar *>(message.constData()) + rtp;
    if (p[1] & 0x80) {
        arrival.put(quint32(p[4]) << 24 | quint32(p[5]) << 16 | quint32(p[6]) << 8 | p[7],
                    rtspbench::nowNs());
    }
}

using benchsupport::ThreadTimes;
using benchsupport::threadTimes;

// Runs this (the GUI) thread's event loop for ms, as the program runs it.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Environment
{
    QTemporaryDir dir;
    CloudSimulator sim;
    cloudrelay::Program program;
    bool ready = false;
    QString error;

    Environment()
    {
        const QString capture = cloudrelay::captureFile(QStringLiteral(KESTROW_BENCH_DATA_DIR), &error);
        if (capture.isEmpty() || !cloudrelay::startSimulator(sim, dir.path(), capture, &error)) {
            return;
        }
        ready = program.start(sim.tcpPort(), sim.udpPort(), dir.path(), [](VELKCloud *cloud) {
            QObject::connect(cloud->udpClientInstance(), &VELKLinkClientUdp::messageReceived,
                             cloud->udpClientInstance(), &onDatagram, Qt::DirectConnection);
        });
        error = program.error;
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

// The relay, with the times of the frames it writes into its link, and
// the channel closed at the cloud before the next run opens it.
struct Relay : cloudrelay::Relay
{
    Environment &env;

    explicit Relay(Environment &e) : cloudrelay::Relay(e.program.manager), env(e) {}

    bool start()
    {
        if (!cloudrelay::Relay::start()) {
            return false;
        }
        // When the relay writes a frame into the link (I/O loop thread).
        QObject::connect(
            link, &LinkInterface::_invokeWriteBytes, link,
            [](const QByteArray &d) {
                TransmissibleAVFrame frame;
                if (TransmissibleAVFrame::fromPacket(d, &frame)) {
                    written.put(frame.timestamp(), rtspbench::nowNs());
                }
            },
            Qt::DirectConnection);
        return true;
    }
    ~Relay()
    {
        stop();
        (void)QTest::qWaitFor(
            [this] {
                return env.sim.command(QStringLiteral("data_streams"))
                    .value(QStringLiteral("videos"))
                    .toArray()
                    .isEmpty();
            },
            10000);
    }
};

// readers -> (p50, p99) in ms, for the closing list.
std::map<int, std::pair<double, double>> delays;

double percentile(std::vector<qint64> &v, double p)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]);
}

void RtspRelayToReaders(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    const int readers = int(state.range(0));
    Relay relay(env);
    if (!relay.start()) {
        state.SkipWithError("the RTSP relay did not open");
        return;
    }
    std::vector<rtspbench::Reader> list(static_cast<size_t>(readers));
    for (rtspbench::Reader &r : list) {
        if (!rtspbench::handshake(r, relay.port, "//live")) {
            state.SkipWithError("a reader could not start playing");
            return;
        }
    }

    // (library arrival, link write, read) of each frame each reader read.
    struct Read
    {
        quint32 timestamp;
        qint64 at;
    };
    std::vector<std::vector<Read>> reads(list.size());
    std::atomic<bool> measuring{false};
    rtspbench::Reading reading(list, ReadingThreads, [&](size_t reader, uint32_t ts, int64_t at) {
        if (measuring.load(std::memory_order_relaxed)) {
            reads[reader].push_back({ts, at});
        }
    });

    double seconds = 0, bytes = 0, cpuRtsp = 0, cpuProgram = 0;
    std::vector<qint64> latencies, linkLatencies;
    size_t framesRead = 0;
    for (auto _ : state) {
        runFor(WarmUpMs);
        const auto before = threadTimes();
        const quint64 bytes0 = arrivedBytes.load();
        measuring = true;
        const qint64 start = rtspbench::nowNs();
        runFor(WindowMs);
        measuring = false;
        const qint64 end = rtspbench::nowNs();
        const auto after = threadTimes();
        bytes = double(arrivedBytes.load() - bytes0);
        runFor(300); // frames read in the window find their times
        seconds = double(end - start) / 1e9;

        const double tick = double(sysconf(_SC_CLK_TCK));
        for (const auto &[tid, t] : after) {
            const auto it = before.find(tid);
            const double used = double(t.ticks - (it == before.end() ? 0 : it->second.ticks)) / tick;
            const double pct = 100.0 * used / seconds;
            if (reading.isReader(tid)) {
                continue;
            }
            cpuProgram += pct;
            if (t.name == QLatin1String("Relays I/O loop") ||
                t.name.startsWith(QLatin1String("Relays I/O pool"))) {
                cpuRtsp += pct;
            }
            if (qEnvironmentVariableIsSet("KESTROW_BENCH_THREADS")) {
                fprintf(stderr, "%d %s %.1f%%\n", tid, qPrintable(t.name), pct);
            }
        }
    }
    reading.stop();
    for (const std::vector<Read> &r : reads) {
        framesRead += r.size();
        for (const Read &read : r) {
            qint64 t = 0;
            if (arrival.get(read.timestamp, &t)) {
                latencies.push_back(read.at - t);
            }
            if (written.get(read.timestamp, &t)) {
                linkLatencies.push_back(read.at - t);
            }
        }
    }
    arrival.clear();
    written.clear();

    state.counters["readers"] = readers;
    state.counters["fps"] = double(framesRead) / double(readers) / seconds;
    state.counters["bitrate_Mbps"] = bytes * 8 / seconds / 1e6;
    state.counters["lat_p50_us"] = percentile(latencies, 0.50) / 1000;
    state.counters["lat_p99_us"] = percentile(latencies, 0.99) / 1000;
    state.counters["lat_max_us"] =
        latencies.empty() ? 0 : double(*std::max_element(latencies.begin(), latencies.end())) / 1000;
    state.counters["samples"] = double(latencies.size());
    delays[readers] = {state.counters["lat_p50_us"] / 1000, state.counters["lat_p99_us"] / 1000};
    state.counters["link_p50_us"] = percentile(linkLatencies, 0.50) / 1000;
    state.counters["link_p99_us"] = percentile(linkLatencies, 0.99) / 1000;
    state.counters["cpu_rtsp_pct"] = cpuRtsp;
    state.counters["cpu_rtsp_per_reader"] = cpuRtsp / readers;
    state.counters["cpu_program_pct"] = cpuProgram;
    state.counters["cpu_program_per_reader"] = cpuProgram / readers;
}
BENCHMARK(RtspRelayToReaders)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!delays.empty()) {
        printf("\nlibrary to reader   p50 ms   p99 ms\n");
        for (const auto &[readers, d] : delays) {
            printf("%3d readers        %7.1f  %7.1f\n", readers, d.first, d.second);
        }
        printf("goal: p99 at 50 readers within 2x bench_protocols_rtsp's delay_p99_us at 50 readers, "
               "run beside it\n");
    }
    return 0;
}
