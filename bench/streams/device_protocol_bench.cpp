// Camera video through the video device protocol, as the program runs it:
// the library's video data provider emits each datagram in its thread, the
// protocol publishes it there as a bus message (topic, the packet's bytes
// shared, the cloud's format byte) to the topic's consumer, and the video
// watcher's arrival relay stamps it. 1, 4 and 8 channels of 1080p30 at
// 8 Mbit/s: 1400-byte RTP packets, 714 per second per channel, numbered on
// from one iteration to the next as a camera does (the protocol reads their
// RTP header only, to leave out copies, so the rest is filler).
//
// Consumers, one per channel:
//   same thread    a subscriber in the video data thread (where the framers
//                  take the stream), counting directly
//   other thread   a subscriber in the test thread (where a relay or viewer
//                  takes it): each message crosses by a queued connection
//
// Per run:
//   items_per_second  packets published per CPU second of the video data thread
//   core_pct          the video data thread's CPU per second of video at the
//                     channels' real rate, in % of one core
//   consumer_core_pct the consumers' thread, likewise (other thread only)
//
// The facade's links point at a closed loopback port and stay idle.
#include "CloudTransmissionWatchers.h"
#include "DeviceVideoProtocol.h"

#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VELKLinkVideoDataProvider.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <vector>

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

const QByteArray Cid = QByteArrayLiteral("T-BENCH-PROTOCOL-001");
constexpr int PacketBytes = 1400;
constexpr int PacketsPerSecond = 8'000'000 / 8 / PacketBytes; // 714
constexpr int Seconds = 4;
constexpr int Iterations = 3;

VELKLinkVideoDataProvider *g_provider = nullptr;
CloudDeviceVideoProtocol *g_protocol = nullptr;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Counts in whatever thread its subscriber delivers.
struct Counter
{
    std::atomic<qint64> received{0};
};

// Streams `seconds` of video on every channel from the provider's thread,
// as the library does; returns that thread's CPU seconds.
double stream(int channels, int second0)
{
    double cpu = 0;
    QMetaObject::invokeMethod(
        g_provider,
        [&] {
            std::vector<QByteArray> packets(Seconds * PacketsPerSecond);
            for (int n = 0; n < int(packets.size()); ++n) {
                QByteArray &packet = packets[size_t(n)];
                packet = QByteArray(PacketBytes, '\x5a');
                packet[0] = char(0x80);
                packet[1] = char(98);
                const int number = second0 * PacketsPerSecond + n;
                qToBigEndian<quint16>(quint16(number), packet.data() + 2);
                qToBigEndian<quint32>(quint32(qint64(number) * 90000 / PacketsPerSecond), packet.data() + 4);
            }
            const double t0 = threadCpuSeconds();
            for (int n = 0; n < Seconds * PacketsPerSecond; ++n) {
                const quint64 timestamp = quint64(second0 * 1000 + n * 1000 / PacketsPerSecond);
                const QByteArray &packet = packets[size_t(n)];
                for (int c = 0; c < channels; ++c) {
                    emit g_provider->videoDataReceived(Cid, uchar(c), 1, packet, timestamp);
                }
            }
            cpu = threadCpuSeconds() - t0;
        },
        Qt::BlockingQueuedConnection);
    return cpu;
}

void BM_VideoDeviceProtocol(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const bool otherThread = state.range(1) != 0;
    Counter counter;
    std::vector<Subscriber *> subscribers;
    for (int c = 0; c < channels; ++c) {
        auto *s = new Subscriber;
        if (!otherThread) {
            g_provider->moveObjectToThread(s);
        }
        QObject::connect(s, &Subscriber::message, s, [&counter](const Message &) { ++counter.received; });
        g_protocol->subscribe(Topic(Cid, quint8(c)), s);
        subscribers.push_back(s);
    }
    // Every subscriber joined (the broker adds them in its thread).
    for (int spin = 0; spin < 100000; ++spin) {
        int joined = 0;
        QMetaObject::invokeMethod(
            g_protocol->broker(),
            [&] {
                for (int c = 0; c < channels; ++c) {
                    joined += g_protocol->broker()->subscriberCount(Topic(Cid, quint8(c)));
                }
            },
            Qt::BlockingQueuedConnection);
        if (joined == channels) {
            break;
        }
    }

    double cpu = 0, consumerCpu = 0;
    int second = 0;
    const qint64 perIteration = qint64(Seconds) * PacketsPerSecond * channels;
    for (auto _ : state) {
        const qint64 target = counter.received + perIteration;
        cpu += stream(channels, second);
        second += Seconds;
        // The queued copies are handled here, in the consumers' thread.
        const double t0 = threadCpuSeconds();
        while (counter.received < target) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        consumerCpu += threadCpuSeconds() - t0;
    }
    if (counter.received != perIteration * state.iterations()) {
        state.SkipWithError("packets lost on the bus");
    }
    const double videoSeconds = double(Seconds) * state.iterations();
    state.counters["items_per_second"] = benchmark::Counter(double(perIteration * state.iterations()) / cpu);
    state.counters["core_pct"] = benchmark::Counter(100.0 * cpu / videoSeconds);
    if (otherThread) {
        state.counters["consumer_core_pct"] = benchmark::Counter(100.0 * consumerCpu / videoSeconds);
    }
    state.counters["channels"] = channels;

    for (Subscriber *s : subscribers) {
        s->unsubscribe();
        if (otherThread) {
            delete s;
        } else {
            QMetaObject::invokeMethod(
                s, [s] { delete s; }, Qt::BlockingQueuedConnection);
        }
    }
}

} // namespace

BENCHMARK(BM_VideoDeviceProtocol)
    ->ArgNames({"channels", "other_thread"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Iterations(Iterations)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("Link.*=false"));
    // A port nothing listens on: the links try it now and then and stay idle.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    VELKCloud::Config config;
    config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
    config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
    config.tcpPort = config.udpPort = closedPort;
    VELKCloud::setGlobalConfig(config);
    VELKLinkUser *user = VELKCloud::instance()->velkLinkUserInstance();
    g_provider = user->velkLinkVideoDataProviderInstance();

    // As the program runs them: the video watcher (its arrival relay sees
    // every datagram in the video data thread) and the protocol.
    VideoTransmissionWatcher watcher;
    CloudDeviceVideoProtocol protocol;
    g_protocol = &protocol;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
