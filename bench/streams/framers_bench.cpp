// Camera video through the video data thread's stages, at 1, 4 and 8
// channels of 1080p30 at 8 Mbit/s:
//
//   BM_DeviceProtocol  each RTP packet made a bus message (topic, the packet's
//                      bytes shared, the cloud's format byte) and published,
//                      as the video device protocol does for each datagram,
//                      to one consumer per channel
//   BM_H265Framer      the same, with the H.265 framer as the subscriber:
//                      RTP decoding, frame reassembly, the 15-byte frame
//                      header and the publish of each frame to one consumer
//   BM_MpegTSFramer    H.264 packets (as the H.264 framer publishes them,
//                      transcoding excluded) through the MPEG-TS framer to
//                      one consumer
//
// Everything runs in one thread, as the video data thread does; consumers
// are counted in that thread. Each datagram (or H.264 frame) is handed on
// inside an event's delivery and followed by the posted events it left,
// deferred deletes included, as in the video data thread's event loop. Per
// run:
//
//   items_per_second  packets (RTP, or H.264 frames) handled per CPU second
//   core_pct          CPU time of the thread per second of video, in % of
//                     one core: what the channels cost at their real rate
//   faults_per_s      page faults the thread took per second of video: a
//                     path that keeps reusing its memory takes next to none
//
// At the end the H.265 framer's figures are printed beside their goals:
// 8 channels below 2% of a core, and within 10x the cost of one channel.
// CPU shares move with the machine's load (printed with them); the page
// faults do not.
//
// Inputs are made with ffmpeg (libx265 / libx264, testsrc2 1920x1080, 30 fps,
// 8 Mbit/s, a key frame every 30) and cut into RTP packets with the RTP
// H.265 packer (payload type 98, at most 1434 bytes). Each iteration streams
// the clip once per channel, every packet renumbered so that the streams run
// on from one iteration to the next.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "DeviceVideoH264MpegTSFramer.h"

#include "rtp-payload.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

constexpr int Frames = 120; // 4 s
constexpr double Seconds = Frames / 30.0;
constexpr int Iterations = 10; // 40 s of video per run
const QByteArray Cid = QByteArrayLiteral("T-BENCH-FRAMERS-0001");

QString g_dir;
// Per iteration: every RTP packet of the clip, renumbered to run on.
std::vector<std::vector<QByteArray>> g_rtp;
std::vector<koav::AVPacket::Ptr> g_h264;
koav::AVStream g_h264Stream;

// core_pct of each H.265 framer run, by channels.
std::map<int, double> g_framerCorePct;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
}

// CPU time and page faults of this thread over the measured parts of a run.
struct Meter
{
    void start()
    {
        cpu0 = threadCpuSeconds();
        faults0 = threadPageFaults();
    }
    void stop()
    {
        cpu += threadCpuSeconds() - cpu0;
        faults += threadPageFaults() - faults0;
    }
    double cpu = 0;
    qint64 faults = 0;
    double cpu0 = 0;
    qint64 faults0 = 0;
};

// Hands a datagram on as the video data thread does: a datagram reaches it
// as an event (a queued call from the UDP link's thread), so the handler
// runs inside an event's delivery; back in the event loop, the thread runs
// what was posted meanwhile, the objects scheduled for deletion included.
class EventLoopStandIn : public QObject
{
public:
    template <class Handler>
    void deliver(const Handler &handler)
    {
        m_handler = &handler;
        m_call = [](const void *h) { (*static_cast<const Handler *>(h))(); };
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(this, &event);
        QCoreApplication::sendPostedEvents();
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User) {
            return QObject::event(e);
        }
        m_call(m_handler);
        return true;
    }

private:
    const void *m_handler = nullptr;
    void (*m_call)(const void *) = nullptr;
};

bool encode(const QString &codec, const QString &path)
{
    QStringList args = {"-v",        "error",
                        "-nostdin",  "-y",
                        "-f",        "lavfi",
                        "-i",        "testsrc2=size=1920x1080:rate=30",
                        "-frames:v", QString::number(Frames),
                        "-c:v",      codec,
                        "-preset",   "ultrafast",
                        "-b:v",      "8M",
                        "-g",        "30",
                        "-bf",       "0"};
    if (codec == "libx265") {
        args << "-x265-params"
             << "log-level=error:keyint=30:min-keyint=30:scenecut=0";
    }
    args << path;
    QProcess p;
    p.start(QStandardPaths::findExecutable("ffmpeg"), args);
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// The access units of an elementary stream file, with the stream's parameters.
std::vector<AVPacket *> readUnits(const QString &path, AVCodecParameters **parameters)
{
    std::vector<AVPacket *> units;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return units;
    }
    avformat_find_stream_info(context, nullptr);
    if (parameters) {
        *parameters = avcodec_parameters_alloc();
        avcodec_parameters_copy(*parameters, context->streams[0]->codecpar);
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        units.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return units;
}

bool makeInputs()
{
    const QString hevc = g_dir + "/clip.hevc", h264 = g_dir + "/clip.h264";
    if (!encode("libx265", hevc) || !encode("libx264", h264)) {
        return false;
    }
    std::vector<AVPacket *> units = readUnits(hevc, nullptr);
    if (int(units.size()) != Frames) {
        return false;
    }
    std::vector<QByteArray> clip;
    rtppay_handler handler{};
    handler.alloc = [](void *, int bytes) -> void * { return std::malloc(size_t(bytes)); };
    handler.free = [](void *, void *buffer) { std::free(buffer); };
    handler.packet = [](void *param, const void *data, int bytes, uint32_t, int) {
        static_cast<std::vector<QByteArray> *>(param)->emplace_back(static_cast<const char *>(data), bytes);
        return 0;
    };
    rtppay_packer *packer = rtppay_packer_create(98, "H265", 0, 0x1234, &handler, &clip);
    for (size_t i = 0; i < units.size(); ++i) {
        rtppay_packer_input(packer, units[i]->data, units[i]->size, uint32_t(i * 3000));
        av_packet_free(&units[i]);
    }
    rtppay_packer_destroy(packer);
    for (int loop = 0; loop < Iterations; ++loop) {
        std::vector<QByteArray> packets;
        for (size_t i = 0; i < clip.size(); ++i) {
            QByteArray p = clip[i];
            auto *head = reinterpret_cast<uchar *>(p.data());
            qToBigEndian<quint16>(quint16(loop * clip.size() + i), head + 2);
            qToBigEndian<quint32>(qFromBigEndian<quint32>(head + 4) + quint32(loop * Frames * 3000),
                                  head + 4);
            packets.push_back(p);
        }
        g_rtp.push_back(packets);
    }

    AVCodecParameters *parameters = nullptr;
    std::vector<AVPacket *> h264Units = readUnits(h264, &parameters);
    if (int(h264Units.size()) != Frames) {
        return false;
    }
    for (size_t i = 0; i < h264Units.size(); ++i) {
        auto packet = std::make_shared<koav::FFmpegAVPacket>(h264Units[i]);
        packet->setPts(int64_t(i) * 3000);
        packet->setDts(int64_t(i) * 3000);
        packet->setTimeBase(koav::Rational(1, 90000));
        packet->setProperty(koav::AVPacket::KeyFrameProperty,
                            (h264Units[i]->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
        g_h264.push_back(packet);
    }
    g_h264Stream.setName("h264");
    g_h264Stream.setTimeBase(koav::Rational(1, 90000));
    g_h264Stream.setCodecParameters(std::make_shared<koav::FFMpegCodecParameters>(parameters));
    return true;
}

// The upstream side: a broker in this thread, published to directly.
class Source : public DeviceVideoProtocol
{
public:
    Subscriber *subscribe(const Topic &topic, Subscriber *subscriber) override
    {
        return broker.subscribe(topic, subscriber);
    }
    void restart() override {}
    void requestVideoChannelState(QByteArray, quint8) override {}
    koq::broker::Broker broker;
};

// One consumer per channel on `protocol`; answers once all stand upstream.
struct Consumers
{
    Consumers(DeviceVideoProtocol *protocol, int channels, Source &source)
    {
        for (int c = 0; c < channels; ++c) {
            auto *s = new Subscriber;
            QObject::connect(s, &Subscriber::message, [this](const Message &) { ++received; });
            protocol->subscribe(Topic(Cid, quint8(c)), s);
            subscribers.push_back(s);
        }
        for (int spin = 0; spin < 1000; ++spin) {
            QCoreApplication::processEvents();
            if (source.broker.topics().size() == channels) {
                break;
            }
        }
    }
    ~Consumers()
    {
        for (Subscriber *s : subscribers) {
            s->unsubscribe();
            delete s;
        }
        QCoreApplication::processEvents();
    }
    std::vector<Subscriber *> subscribers;
    qint64 received = 0;
};

void publishRtp(Source &source, int channels, int loop)
{
    EventLoopStandIn thread;
    for (const QByteArray &packet : g_rtp[size_t(loop)]) {
        for (int c = 0; c < channels; ++c) {
            // What the video device protocol does for each datagram.
            thread.deliver([&] {
                Message message(Topic(Cid, quint8(c)), packet, 0);
                message.setProperty(koq::broker::CloudDeviceVideoFormatProperty,
                                    QVariant::fromValue<quint8>(1));
                source.broker.publish(message);
            });
        }
    }
}

// Answers core_pct.
double report(benchmark::State &state, const Meter &meter, qint64 items, int channels)
{
    const double video = Seconds * double(state.iterations());
    const double corePct = 100.0 * meter.cpu / video;
    state.counters["items_per_second"] = benchmark::Counter(double(items) / meter.cpu);
    state.counters["core_pct"] = benchmark::Counter(corePct);
    state.counters["faults_per_s"] = benchmark::Counter(double(meter.faults) / video);
    state.counters["channels"] = channels;
    return corePct;
}

void BM_DeviceProtocol(benchmark::State &state)
{
    const int channels = int(state.range(0));
    Source source;
    Consumers consumers(&source, channels, source);
    Meter meter;
    int loop = 0;
    for (auto _ : state) {
        meter.start();
        publishRtp(source, channels, loop++);
        meter.stop();
    }
    const qint64 expected = qint64(g_rtp[0].size()) * channels * state.iterations();
    if (consumers.received != expected) {
        state.SkipWithError("packets lost on the bus");
    }
    report(state, meter, expected, channels);
}

void BM_H265Framer(benchmark::State &state)
{
    const int channels = int(state.range(0));
    Source source;
    CloudDeviceVideoH265Framer framer(&source);
    framer.restart();
    Consumers consumers(&framer, channels, source);
    Meter meter;
    int loop = 0;
    for (auto _ : state) {
        meter.start();
        publishRtp(source, channels, loop++);
        meter.stop();
    }
    // Every frame but the last of each channel (complete only when the next
    // frame's first packet shows where it ended, if the packer set no marker).
    if (consumers.received < qint64(Frames * state.iterations() - 1) * channels) {
        state.SkipWithError(("frames lost: " + std::to_string(consumers.received)).c_str());
        return;
    }
    g_framerCorePct[channels] =
        report(state, meter, qint64(g_rtp[0].size()) * channels * state.iterations(), channels);
}

void BM_MpegTSFramer(benchmark::State &state)
{
    const int channels = int(state.range(0));
    Source source;
    DeviceVideoH264MpegTSFramer framer(&source);
    framer.restart();
    Consumers consumers(&framer, channels, source);
    for (int c = 0; c < channels; ++c) {
        framer.onTopicEncoderStreamChanged(Topic(Cid, quint8(c)), g_h264Stream);
    }
    qint64 bytes = 0;
    for (Subscriber *s : consumers.subscribers) {
        QObject::connect(s, &Subscriber::message,
                         [&bytes](const Message &m) { bytes += m.constData().size(); });
    }
    QCoreApplication::processEvents();
    Meter meter;
    EventLoopStandIn thread;
    for (auto _ : state) {
        meter.start();
        for (size_t i = 0; i < g_h264.size(); ++i) {
            for (int c = 0; c < channels; ++c) {
                // The H.264 framer's message: the shared packet, no bytes.
                thread.deliver([&] {
                    Message message(Topic(Cid, quint8(c)), QByteArray(), qint64(i) * 3000);
                    message.setProperty(koq::broker::VideoTranscoderPacketProperty,
                                        QVariant::fromValue(g_h264[i]));
                    message.setProperty(koq::broker::VideoIsTranscodedProperty, true);
                    source.broker.publish(message);
                });
            }
        }
        meter.stop();
    }
    if (bytes == 0) {
        state.SkipWithError("no MPEG-TS bytes");
    }
    state.counters["ts_mbit_per_channel"] =
        benchmark::Counter(double(bytes) * 8 / 1e6 / (Seconds * state.iterations()) / channels);
    report(state, meter, qint64(g_h264.size()) * channels * state.iterations(), channels);
}

void printGoals()
{
    const auto one = g_framerCorePct.find(1), eight = g_framerCorePct.find(8);
    if (eight == g_framerCorePct.end()) {
        return;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("\nH.265 framer, 1080p at 8 Mbit/s (load average %.1f):\n", load[0]);
    std::printf("  8 channels: %.2f%% of a core   goal: below 2%%   %s\n", eight->second,
                eight->second < 2.0 ? "met" : "NOT MET");
    if (one != g_framerCorePct.end() && one->second > 0) {
        const double ratio = eight->second / one->second;
        std::printf("  8 channels / 1 channel: %.1fx    goal: within 10x  %s\n", ratio,
                    ratio <= 10.0 ? "met" : "NOT MET");
    }
}

} // namespace

BENCHMARK(BM_DeviceProtocol)->Arg(1)->Arg(4)->Arg(8)->Iterations(Iterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H265Framer)->Arg(1)->Arg(4)->Arg(8)->Iterations(Iterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegTSFramer)->Arg(1)->Arg(4)->Arg(8)->Iterations(Iterations)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = dir.path();
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || !makeInputs()) {
        std::fprintf(stderr, "cannot make the inputs (ffmpeg with libx265 and libx264 needed)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoals();
    return 0;
}
