// Datagrams through the UDP link as a video relay sends them: each 1400-byte
// RTP packet is handed to the link from another thread (queued into the
// link's pool thread, as the relay's subscriber does), the link takes its
// peer and sends it from the shared socket. The peer side does the same work
// with a plain QUdpSocket: a sender object in a thread of its own, fed by the
// same queued hop, sending to the same sink. What differs is the link: its
// peer read under the configuration's lock, the shared client.
//
// Per run (2000 datagrams a round, to a loopback socket that does not read):
//   items_per_second  datagrams per second, first write to last one sent
//   core_pct          the sending thread's CPU per second of a 10 Mbit/s
//                     stream (893 datagrams/s), in % of one core
#include "EventLoopThreadPool.h"
#include "LinkInterface.h"
#include "UdpClient.h"
#include "UdpLinkConfiguration.h"

#include <QCoreApplication>
#include <QThread>
#include <QUdpSocket>
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

constexpr int PacketBytes = 1400;
constexpr int Round = 2000;
constexpr double StreamPacketsPerSecond = 10'000'000.0 / 8 / PacketBytes;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU seconds the thread of obj has used, read in that thread.
double cpuOf(QObject *obj)
{
    double cpu = 0;
    QMetaObject::invokeMethod(
        obj, [&cpu] { cpu = threadCpuSeconds(); }, Qt::BlockingQueuedConnection);
    return cpu;
}

QUdpSocket *g_sink = nullptr;

QByteArray packet()
{
    QByteArray p(PacketBytes, 'v');
    p[0] = char(0x80);
    return p;
}

template<typename Send> void run(benchmark::State &state, QObject *sender, Send send)
{
    const QByteArray p = packet();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu0 = cpuOf(sender);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < Round; ++i) {
            send(p);
        }
        const double cpu1 = cpuOf(sender); // after everything queued before it
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        cpu += cpu1 - cpu0;
        wall += seconds;
    }
    const double datagrams = double(state.iterations()) * Round;
    state.SetItemsProcessed(int64_t(datagrams));
    state.SetBytesProcessed(int64_t(datagrams) * PacketBytes);
    state.counters["core_pct"] = 100.0 * (cpu / datagrams) * StreamPacketsPerSecond;
}

void BM_UdpLink(benchmark::State &state)
{
    auto shared = LinkConfiguration::share(new UdpLinkConfiguration);
    auto *config = static_cast<UdpLinkConfiguration *>(shared.data());
    config->setRemoteHost(QStringLiteral("127.0.0.1"));
    config->setRemotePort(g_sink->localPort());
    LinkInterface *link = LinkInterface::createConnectedLink(shared);
    link->requestConnect();
    run(state, link, [link](const QByteArray &p) { link->writeByteArray(p); });
    QMetaObject::invokeMethod(
        link, [link] { delete link; }, Qt::BlockingQueuedConnection);
}

// The same hop and send without the link.
class PlainSender : public QObject
{
    Q_OBJECT
public:
    PlainSender() : socket(new QUdpSocket(this))
    {
        connect(this, &PlainSender::request, this, &PlainSender::send);
    }
    QUdpSocket *socket;
    QHostAddress address{QStringLiteral("127.0.0.1")};
    quint16 port = 0;
signals:
    void request(QByteArray data);
public slots:
    void send(QByteArray data) { socket->writeDatagram(data, address, port); }
};

void BM_QUdpSocket(benchmark::State &state)
{
    QThread thread;
    thread.start();
    auto *sender = new PlainSender;
    sender->port = g_sink->localPort();
    sender->moveToThread(&thread);
    QMetaObject::invokeMethod(
        sender,
        [sender] {
            sender->socket->bind();
            sender->socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                            UdpClient::SendBufferSize);
        },
        Qt::BlockingQueuedConnection);
    run(state, sender, [sender](const QByteArray &p) { emit sender->request(p); });
    QMetaObject::invokeMethod(
        sender, [sender] { delete sender; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

BENCHMARK(BM_UdpLink)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_QUdpSocket)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QUdpSocket sink;
    sink.bind(QHostAddress(QHostAddress::LocalHost), 0);
    g_sink = &sink;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "udp_link_bench.moc"
