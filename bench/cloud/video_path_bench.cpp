// Camera video through the client on loopback: the cloud simulator streams
// UDP 0x80C1 datagrams (H.265 RTP packets of ffmpeg's RTP muxer, 4 Mbit/s per
// camera channel) to a signed-in client; each is received and opened by the
// UDP link thread and parsed and handed out by the video data thread. Per
// run of 1, 4 and 8 channels:
//
//   datagrams/s   video datagrams that reached a consumer in the video thread
//   sent/s        datagrams the simulator sent in the same window
//   loss_pct      1 - received / sent
//   queue_max     most datagrams opened by the UDP link but not yet handled
//   queue_mean      by the video thread (its event queue), sampled every 5 ms
//
// The simulator (Python) is the sender; at 8 channels its pacing, not the
// client, may set the rate: compare datagrams/s with sent/s.
#include "CloudSimulator.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "VELKLinkVideoDataProvider.h"
#include "simulator_cloud.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

const QByteArray Terminal = QByteArrayLiteral("T-BENCH-VIDEO-000001");
constexpr int Channels = 8;
constexpr double ChannelBitsPerSecond = 4e6;
constexpr int WindowMs = 3000;

std::atomic<quint64> opened{0};    // counted in the UDP link thread
std::atomic<quint64> delivered{0}; // counted in the video thread

class Consumer : public QObject
{
    Q_OBJECT
public slots:
    void onVideo(QByteArray, uchar, uchar, QByteArray, quint64)
    {
        delivered.fetch_add(1, std::memory_order_relaxed);
    }
};

struct Environment
{
    QTemporaryDir dir;
    CloudSimulator sim;
    VELKLinkUser *user = nullptr;
    bool ready = false;
    QString error;
    double meanPacketBytes = 0;

    Environment()
    {
        QString data = R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-VIDEO-000001", "email": "bench@example.com", "password": "bench-pass"}],
 "terminals": [{"cid": "T-BENCH-VIDEO-000001", "owner": "bench@example.com", "online": true, "cameras": [)";
        for (int c = 0; c < Channels; ++c) {
            data += QStringLiteral("%1{\"channel\": %2, \"state\": 129}").arg(c ? "," : "").arg(c);
        }
        data += QStringLiteral("]}]}");
        QFile f(dir.filePath(QStringLiteral("bench.json")));
        f.open(QIODevice::WriteOnly);
        f.write(data.toUtf8());
        f.close();
        if (!sim.start({QStringLiteral("--log-level"), QStringLiteral("warning")}, f.fileName())) {
            error = sim.errorString();
            return;
        }
        VELKCloud::LinkTimings timings;
        timings.udpKeyExchangeMinimum = 400;
        pointCloudAtSimulator(sim, timings);
        VELKCloud *cloud = VELKCloud::instance();
        QObject::connect(
            cloud->udpClientInstance(), &VELKLinkClientUdp::messageReceived, cloud->udpClientInstance(),
            [](QByteArray) { opened.fetch_add(1, std::memory_order_relaxed); }, Qt::DirectConnection);
        user = cloud->velkLinkUserInstance();
        auto *consumer = new Consumer;
        user->velkLinkVideoDataProviderInstance()->moveObjectToThread(consumer);
        QObject::connect(user->velkLinkVideoDataProviderInstance(),
                         &VELKLinkVideoDataProvider::videoDataReceived, consumer, &Consumer::onVideo);
        error = signInAtSimulator(QStringLiteral("bench@example.com"), QStringLiteral("bench-pass"));
        if (!error.isEmpty()) {
            return;
        }
        QFile capture(QStringLiteral(KESTROW_SOURCE_DIR "/tools/cloudsim/testdata/h265-rtp-capture.bin"));
        capture.open(QIODevice::ReadOnly);
        const QByteArray bytes = capture.readAll();
        int packets = 0;
        for (int pos = 0; pos + 2 <= bytes.size(); ++packets) {
            pos += 2 + ((uchar(bytes.at(pos)) << 8) | uchar(bytes.at(pos + 1)));
        }
        meanPacketBytes = packets ? double(bytes.size() - 2 * packets) / packets : 1000;
        ready = true;
    }

    quint64 simulatorSent()
    {
        return quint64(sim.command(QStringLiteral("data_streams"))
                           .value(QStringLiteral("counters"))
                           .toObject()
                           .value(QStringLiteral("video_sent"))
                           .toDouble());
    }

    void transmit(int channels, bool on)
    {
        auto *manager = user->velkLinkDataTransmissionManagerInstance();
        for (int c = 0; c < channels; ++c) {
            manager->setTrmlVideoTransmission(Terminal, uchar(c), on, 130);
        }
        (void)QTest::qWaitFor(
            [&] {
                return sim.command(QStringLiteral("data_streams"))
                           .value(QStringLiteral("videos"))
                           .toArray()
                           .size() == (on ? channels : 0);
            },
            5000);
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

void VideoDatagrams(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    const int channels = int(state.range(0));
    const double ppsPerChannel = ChannelBitsPerSecond / 8 / env.meanPacketBytes;
    env.sim.command(QStringLiteral("data_config"),
                    {{QStringLiteral("set"), QJsonObject{{QStringLiteral("videoPps"), ppsPerChannel}}}});
    env.transmit(channels, true);
    QTest::qWait(300); // let the streams settle

    double received = 0, sent = 0, seconds = 0, queueMax = 0, queueSum = 0, samples = 0;
    for (auto _ : state) {
        const quint64 sent0 = env.simulatorSent();
        const quint64 got0 = delivered.load();
        QElapsedTimer clock;
        clock.start();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const double depth = double(opened.load()) - double(delivered.load());
            queueMax = std::max(queueMax, depth);
            queueSum += depth;
            ++samples;
        });
        sampler.start(5);
        QTest::qWait(WindowMs);
        sampler.stop();
        seconds += clock.elapsed() / 1000.0;
        received += double(delivered.load() - got0);
        sent += double(env.simulatorSent() - sent0);
    }
    env.transmit(channels, false);
    state.counters["datagrams/s"] = received / seconds;
    state.counters["sent/s"] = sent / seconds;
    state.counters["loss_pct"] = sent > 0 ? 100.0 * std::max(0.0, 1.0 - received / sent) : 0;
    state.counters["queue_max"] = queueMax;
    state.counters["queue_mean"] = samples ? queueSum / samples : 0;
    state.counters["Mbit/s"] = received / seconds * env.meanPacketBytes * 8 / 1e6;
}
BENCHMARK(VideoDatagrams)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "Link.*.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "video_path_bench.moc"
