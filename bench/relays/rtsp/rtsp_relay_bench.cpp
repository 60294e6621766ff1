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
#include "CloudSimulator.h"
#include "cloud_signin.h"
#include "relay_manager.h"
#include "thread_times.h"
#include "CloudTransmissionWatchers.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "RTSPServer.h"
#include "RTSPServerConfiguration.h"
#include "RtspLinkTypes.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VideoRemoverConfiguration.h"
#include "rtsp_readers.h"
#include "rtspserver.h"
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

const QByteArray Terminal = QByteArrayLiteral("T-BENCH-RTSP-0000001");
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
    LinkRemoverManager *manager = nullptr; // lives as long as the process
    bool ready = false;
    QString error;

    Environment()
    {
        // The camera's stream, made once per build folder (libx265 takes a
        // while on a busy machine).
        const QString capture = QStringLiteral(KESTROW_BENCH_DATA_DIR "/h265-8mbit-720p25-steady.bin");
        if (!QFile::exists(capture)) {
            QProcess make;
            make.setProcessChannelMode(QProcess::MergedChannels);
            make.start(
                CloudSimulator::pythonProgram(),
                {QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/make_h265_rtp_capture.py"),
                 "--size", "1280x720", "--rate", "25", "--seconds", "4", "--skip", "1", "--bitrate", "8M",
                 "--keyint", "25", "--noise", "--pkt-size", "1400", capture + ".part"});
            if (!make.waitForFinished(300000) || make.exitCode() != 0 ||
                !QFile::rename(capture + ".part", capture)) {
                error =
                    QStringLiteral("could not make the stream: ") + QString::fromLocal8Bit(make.readAll());
                return;
            }
        }
        const QByteArray data = R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-RTSP-0000001", "email": "bench@example.com", "password": "bench-pass"}],
 "terminals": [{"cid": "T-BENCH-RTSP-0000001", "owner": "bench@example.com", "online": true,
                "cameras": [{"channel": 0, "state": 129, "videoQualities": [129, 133], "videoQuality": 133}]}],
 "dataStreams": {"mavlinkHz": 1, "videoCapture": ")" +
                                capture.toUtf8() + R"("}})";
        VELKLinkUser *user = benchsupport::signInToSimulator(
            dir, sim, data,
            [](VELKCloud *cloud) {
                QObject::connect(cloud->udpClientInstance(), &VELKLinkClientUdp::messageReceived,
                                 cloud->udpClientInstance(), &onDatagram, Qt::DirectConnection);
                startDeviceProtocols(new MavlinkTransmissionWatcher, new VideoTransmissionWatcher);
            },
            error);
        if (!user) {
            return;
        }
        // The relays, as the application has them once the user is known.
        registerRtspLinkTypes();
        manager = benchsupport::relayManager(dir.path(), user, Terminal, error);
        if (!manager) {
            return;
        }
        ready = true;
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

// A video relay of the relay manager with an RTSP link on loopback,
// switched on at 1080p as the user does.
struct Relay
{
    Environment &env;
    QPointer<VideoRemoverConfiguration> relay;
    RTSPServer *link = nullptr;
    quint16 port = 0;

    explicit Relay(Environment &e) : env(e) {}

    bool start()
    {
        relay = qobject_cast<VideoRemoverConfiguration *>(
            env.manager->createConfiguration(RemoverConfiguration::TypeVideo, LinkConfiguration::TypeRTSP));
        if (!relay) {
            return false;
        }
        relay->setDeviceID(Terminal);
        auto *rtsp = qobject_cast<RTSPServerConfiguration *>(relay->linkConfiguration());
        rtsp->setRemoteHost(QStringLiteral("127.0.0.1"));
        if (env.manager->endCreateConfiguration(relay) != LinkRemoverManager::ConfigStatusOK) {
            return false;
        }
        relay->setVideoQuality(133);
        if (!QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::OpenedStatus; },
                             10000)) {
            return false;
        }
        link = qobject_cast<RTSPServer *>(relay->remoteLink());
        if (!link) {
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
        QMetaObject::invokeMethod(
            link,
            [this] {
                if (auto *server = qobject_cast<zdrtsp::QtRTSPServer *>(link->server())) {
                    port = server->serverPort();
                }
            },
            Qt::BlockingQueuedConnection);
        return port != 0 && QTest::qWaitFor([this] { return relay->transmiting(); }, 10000);
    }
    ~Relay()
    {
        if (relay) {
            relay->setVideoQuality(1);
            (void)QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::ClosedStatus; },
                                  10000);
            env.manager->removeConfiguration(relay);
        }
        // The channel is closed at the cloud before the next run opens it.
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
