// One camera channel of 8 Mbit/s through an "H265-MPEG-TS" video TCP link
// to 1, 10 and 50 TCP clients, and to 50 with one more client that stops
// reading.
//
// The link is the program's: a TCPLink made from a VideoTcpLinkConfiguration
// (encoder 0), so its TCP server muxes every frame into MPEG-TS with the
// server-wide converters and writes each frame's TS packets to every
// client. The frames come from a thread of the bench (standing for the
// H.265 framer in the video data thread) and reach the link as the video
// relay's writes do, queued into the GUI thread: 30 per second, 33,333
// bytes each (a key frame every 30), with their 15-byte header. The clients
// are plain sockets on loopback read by one thread of this process (not
// counted as the program), each checking that it gets whole TS packets.
//
// PlainSendBaseline gives the same bytes to as many clients with plain
// send() from one thread: what the system's TCP on loopback costs anyway
// (the sending thread pays for the receiving side's TCP processing there).
//
// Per run:
//   clients          clients that read (the stalled one not counted)
//   cpu_pct          CPU of the program: the GUI thread (the writes), the
//                    I/O loop (server, muxer, fan-out) and the pool threads
//                    (connections), in % of one core
//   cpu_per_client   cpu_pct / clients
//   cpu_*_pct        the parts of cpu_pct (feeder, clients: the bench's own)
//   wakes_*/s        times per second the threads of a group slept and were
//                    woken: what the design costs whatever the machine's load
//   in_Mbps          what was written into the link
//   out_min_Mbps,    what each reading client received (TS, so 188/184 of
//   out_mean_Mbps    the payload and the tables on top)
//   rss_growth_KiB   growth of the process's resident memory over the
//                    measured seconds (a stalled client must not make it grow)
//   dropped_KiB      what the server dropped for the stalled client (cap:
//                    4 MiB waiting per client)

//
// What still differs from the program: the frames do not come from the
// cloud and the framer (their cost is one channel's, whatever the number of
// clients; bench/streams measures it), and no QML reads the connection
// table's counters.
#include "TCPConn.h"
#include "loopback.h"
#include "thread_times.h"
#include "TCPConnectionInformation.h"
#include "TCPLink.h"
#include "TCPServer.h"
#include "VideoTcpLinkConfiguration.h"
#include "transmissibleavframe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double BitRate = 8e6;
constexpr int Fps = 30;
constexpr int FrameBytes = int(BitRate / 8 / Fps);
constexpr int WarmUpMs = 1000;
constexpr int MeasureMs = 5000;
// Written at once before the measurement, so that a stalled client's
// backlog has filled the system's buffers and reached the server's cap.
constexpr qint64 PrefillBytes = 12 * 1024 * 1024;

QByteArray framePacket(quint32 timestamp, bool key)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(key);
    frame.setTimestamp(timestamp);
    return frame.toPacket([&](QByteArray &packet) {
        const int start = packet.size();
        packet.append("\x00\x00\x00\x01", 4);
        packet.append(char(key ? 19 << 1 : 1 << 1));
        packet.append(char(1));
        packet.append(QByteArray(FrameBytes - 6, char(0x5A)));
        return qint64(packet.size() - start);
    });
}

using benchsupport::ThreadTimes;
using benchsupport::threadTimes;

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The clients: sockets on loopback read by one thread, each counting bytes
// and checking the TS packet alignment.
class Clients
{
public:
    ~Clients()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (int fd : m_fds) {
            ::close(fd);
        }
    }
    bool connect(quint16 port, int readers, bool stalled)
    {
        const int total = readers + (stalled ? 1 : 0);
        for (int i = 0; i < total; ++i) {
            // The last one, when stalled, with a small receive buffer.
            const int fd = benchsupport::connectLoopback(port, i == readers ? 4096 : 0);
            if (fd < 0) {
                return false;
            }
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            m_fds.push_back(fd);
        }
        m_readers = readers;
        m_bytes = std::vector<std::atomic<quint64>>(size_t(readers));
        m_offset.assign(size_t(readers), 0);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    quint64 bytes(int i) const { return m_bytes[size_t(i)].load(); }
    quint64 total() const
    {
        quint64 n = 0;
        for (int i = 0; i < m_readers; ++i) {
            n += bytes(i);
        }
        return n;
    }
    int readers() const { return m_readers; }
    pid_t tid() const { return m_tid.load(); }
    bool misaligned() const { return m_misaligned.load(); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "bench-clients");
        m_tid = pid_t(::gettid());
        std::vector<pollfd> polls;
        for (int i = 0; i < m_readers; ++i) {
            polls.push_back({m_fds[size_t(i)], POLLIN, 0});
        }
        std::vector<char> buffer(256 * 1024);
        while (!m_stop) {
            if (::poll(polls.data(), polls.size(), 50) <= 0) {
                continue;
            }
            for (int i = 0; i < m_readers; ++i) {
                if (!(polls[size_t(i)].revents & POLLIN)) {
                    continue;
                }
                const ssize_t n = ::read(m_fds[size_t(i)], buffer.data(), buffer.size());
                if (n <= 0) {
                    continue;
                }
                // 0x47 at every 188th byte of the client's stream.
                quint64 &offset = m_offset[size_t(i)];
                for (quint64 at = (188 - offset % 188) % 188; at < quint64(n); at += 188) {
                    if (buffer[size_t(at)] != 0x47) {
                        m_misaligned = true;
                    }
                }
                offset += quint64(n);
                m_bytes[size_t(i)].fetch_add(quint64(n), std::memory_order_relaxed);
            }
        }
    }

    std::vector<int> m_fds;
    int m_readers = 0;
    std::vector<std::atomic<quint64>> m_bytes;
    std::vector<quint64> m_offset;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_misaligned{false};
};

// The link, and the writer of the channel's frames into it.
struct Channel
{
    SharedLinkConfigurationPointer configuration;
    std::unique_ptr<TCPLink> link;
    quint16 port = 0;
    quint32 timestamp = 0;
    int frame = 0;
    std::atomic<qint64> written{0};

    bool start()
    {
        auto *c = new VideoTcpLinkConfiguration;
        c->setRemoteHost(QStringLiteral("127.0.0.1"));
        c->setLocalPort(0);
        c->setCurrentEncoderIndex(0);
        configuration = LinkConfiguration::share(c);
        link = std::make_unique<TCPLink>(configuration);
        bool up = false;
        QObject::connect(link.get(), &LinkInterface::connected, [&up] { up = true; });
        link->requestConnect();
        if (!QTest::qWaitFor([&up] { return up; }, 10000)) {
            return false;
        }
        TCPServer *server = link->server();
        QMetaObject::invokeMethod(
            server, [server] { return server->serverPort(); }, Qt::BlockingQueuedConnection, &port);
        return port != 0;
    }
    ~Channel()
    {
        if (link) {
            bool down = false;
            QObject::connect(link.get(), &LinkInterface::disconnected, [&down] { down = true; });
            link->requestDisconnect();
            (void)QTest::qWaitFor([&down] { return down; }, 10000);
        }
    }
    void writeFrame()
    {
        const QByteArray packet = framePacket(timestamp, frame % Fps == 0);
        link->writeByteArray(packet);
        written += packet.size();
        timestamp += 90000 / Fps;
        ++frame;
    }
    qint64 droppedBytes() const
    {
        qint64 n = 0;
        for (TCPConnectionInformation *i : link->connectionInformations()) {
            n += i->connection()->droppedBytes();
        }
        return n;
    }
};

void ChannelToClients(benchmark::State &state)
{
    const int readers = int(state.range(0));
    const bool stalled = state.range(1) != 0;
    Channel channel;
    if (!channel.start()) {
        state.SkipWithError("the video TCP link did not start");
        return;
    }
    Clients clients;
    if (!clients.connect(channel.port, readers, stalled) ||
        !QTest::qWaitFor([&] { return channel.link->connections().size() == readers + (stalled ? 1 : 0); },
                         10000)) {
        state.SkipWithError("the clients did not connect");
        return;
    }
    // The prefill, as fast as the readers take it.
    while (channel.written < PrefillBytes) {
        const quint64 before = clients.total();
        for (int i = 0; i < 8; ++i) {
            channel.writeFrame();
        }
        const quint64 due = before + quint64(readers) * 8 * FrameBytes;
        if (!QTest::qWaitFor([&] { return clients.total() >= due; }, 10000)) {
            state.SkipWithError("the clients did not take the prefill");
            return;
        }
    }

    // 30 frames per second from a thread of their own, as the framer's
    // frames come from the video data thread: the link takes each in the
    // GUI thread (a queued call), as it takes the relay's writes.
    std::atomic<bool> feeding{true};
    std::atomic<pid_t> feederTid{0};
    channel.frame = 0;
    std::thread feeder([&] {
        pthread_setname_np(pthread_self(), "bench-feeder");
        feederTid = pid_t(::gettid());
        const auto start = std::chrono::steady_clock::now();
        while (feeding) {
            channel.writeFrame();
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(qint64(channel.frame) * 1000000 / Fps));
        }
    });

    double seconds = 0, in = 0, outMin = 0, outMean = 0, rssGrowth = 0;
    std::map<QString, double> cpu;
    std::map<QString, double> wakes; // wake-ups per second by thread group
    for (auto _ : state) {
        runFor(WarmUpMs);
        std::vector<quint64> before(static_cast<size_t>(readers), 0);
        for (int i = 0; i < readers; ++i) {
            before[size_t(i)] = clients.bytes(i);
        }
        const qint64 written0 = channel.written;
        const qint64 rss0 = rssKiB();
        const auto times0 = threadTimes();
        QElapsedTimer measured;
        measured.start();
        runFor(MeasureMs);
        seconds = double(measured.nsecsElapsed()) / 1e9;
        const auto times1 = threadTimes();
        rssGrowth = double(rssKiB() - rss0);
        in = double(channel.written - written0) * 8 / seconds / 1e6;
        double sum = 0, least = 1e18;
        for (int i = 0; i < readers; ++i) {
            const double rate = double(clients.bytes(i) - before[size_t(i)]) * 8 / seconds / 1e6;
            sum += rate;
            least = std::min(least, rate);
        }
        outMean = sum / readers;
        outMin = least;
        const double tick = double(sysconf(_SC_CLK_TCK));
        const pid_t main = ::getpid();
        for (const auto &[tid, t] : times1) {
            const auto it = times0.find(tid);
            const double used = double(t.ticks - (it == times0.end() ? 0 : it->second.ticks)) / tick;
            QString group = QStringLiteral("other");
            if (tid == main) {
                group = QStringLiteral("gui");
            } else if (tid == clients.tid()) {
                group = QStringLiteral("clients");
            } else if (tid == feederTid.load()) {
                group = QStringLiteral("feeder");
            } else if (t.name == QLatin1String("Relays I/O loop")) {
                group = QStringLiteral("ioloop");
            } else if (t.name.startsWith(QLatin1String("Relays I/O pool"))) {
                group = QStringLiteral("pool");
            }
            cpu[group] += 100.0 * used / seconds;
            wakes[group] += double(t.switches - (it == times0.end() ? 0 : it->second.switches)) / seconds;
        }
    }
    feeding = false;
    feeder.join();
    if (clients.misaligned()) {
        state.SkipWithError("a client got a stream that is not whole TS packets");
        return;
    }
    const double program =
        cpu[QStringLiteral("gui")] + cpu[QStringLiteral("ioloop")] + cpu[QStringLiteral("pool")];
    state.counters["clients"] = readers;
    state.counters["stalled"] = stalled ? 1 : 0;
    state.counters["cpu_pct"] = program;
    state.counters["cpu_per_client"] = program / readers;
    state.counters["cpu_gui_pct"] = cpu[QStringLiteral("gui")];
    state.counters["cpu_ioloop_pct"] = cpu[QStringLiteral("ioloop")];
    state.counters["cpu_pool_pct"] = cpu[QStringLiteral("pool")];
    state.counters["cpu_other_pct"] = cpu[QStringLiteral("other")];
    state.counters["cpu_clients_pct"] = cpu[QStringLiteral("clients")];
    state.counters["cpu_feeder_pct"] = cpu[QStringLiteral("feeder")];
    state.counters["wakes_ioloop/s"] = wakes[QStringLiteral("ioloop")];
    state.counters["wakes_pool/s"] = wakes[QStringLiteral("pool")];
    state.counters["in_Mbps"] = in;
    state.counters["out_min_Mbps"] = outMin;
    state.counters["out_mean_Mbps"] = outMean;
    state.counters["rss_growth_KiB"] = rssGrowth;
    state.counters["dropped_KiB"] = double(channel.droppedBytes()) / 1024;
}
// The least the system asks for the same delivery: one thread sending each
// frame's TS bytes (as many as the link's clients get) to every client with
// plain send() on loopback, 30 times a second. On loopback the sending
// thread also pays for the receiving side's TCP processing; over a network
// adapter part of that cost is not the program's.
void PlainSendBaseline(benchmark::State &state)
{
    const int readers = int(state.range(0));
    QTcpServer server;
    server.setMaxPendingConnections(readers);
    server.listen(QHostAddress::LocalHost, 0);
    Clients clients;
    if (!clients.connect(server.serverPort(), readers, false)) {
        state.SkipWithError("the clients did not connect");
        return;
    }
    std::vector<int> fds;
    while (int(fds.size()) < readers) {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(10000)) {
            state.SkipWithError("no connection");
            return;
        }
        QTcpSocket *s = server.nextPendingConnection();
        fds.push_back(int(s->socketDescriptor()));
        s->setParent(&server);
    }
    // 8 Mbit/s in TS: 184 payload bytes in each 188.
    QByteArray ts((FrameBytes + 183) / 184 * 188, char(0x11));
    for (int i = 0; i < ts.size(); i += 188) {
        ts[i] = 0x47;
    }
    std::atomic<bool> sending{true};
    std::atomic<pid_t> senderTid{0};
    std::thread sender([&] {
        senderTid = pid_t(::gettid());
        const auto start = std::chrono::steady_clock::now();
        for (qint64 frame = 1; sending; ++frame) {
            for (int fd : fds) {
                for (qint64 sent = 0; sent < ts.size();) {
                    const ssize_t n =
                        ::send(fd, ts.constData() + sent, size_t(ts.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0) {
                        pollfd p{fd, POLLOUT, 0};
                        ::poll(&p, 1, 100);
                        continue;
                    }
                    sent += n;
                }
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(frame * 1000000 / Fps));
        }
    });
    double cpu = 0, outMean = 0;
    for (auto _ : state) {
        runFor(WarmUpMs);
        const quint64 before = clients.total();
        const auto times0 = threadTimes();
        QElapsedTimer measured;
        measured.start();
        runFor(MeasureMs);
        const double seconds = double(measured.nsecsElapsed()) / 1e9;
        const auto times1 = threadTimes();
        outMean = double(clients.total() - before) * 8 / seconds / 1e6 / readers;
        const auto a = times0.find(senderTid.load());
        const auto b = times1.find(senderTid.load());
        if (a != times0.end() && b != times1.end()) {
            cpu = 100.0 * double(b->second.ticks - a->second.ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
        }
    }
    sending = false;
    sender.join();
    state.counters["clients"] = readers;
    state.counters["cpu_pct"] = cpu;
    state.counters["cpu_per_client"] = cpu / readers;
    state.counters["out_mean_Mbps"] = outMean;
}
BENCHMARK(PlainSendBaseline)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(ChannelToClients)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

