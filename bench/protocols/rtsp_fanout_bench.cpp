// One 8 Mbit/s H.265 channel served by the RTSP server to 1, 10 and 50
// readers over TCP (interleaved), in real time.
//
// The server runs as in the program: the server in an I/O thread, the
// connections spread over pool threads (one per hardware thread), the
// shared packetiser in a thread of its own; the frames are handed to the
// generator from the main thread every 40 ms. The readers are plain
// non-blocking sockets read by one thread with poll(), outside Qt.
//
// Figures per run:
//   cpu_core_pct      CPU of the program (process CPU less the reader
//                     thread's) as a share of one core
//   cpu_per_reader    the same divided by the readers
//   delay_p50/p99_us  from handing a frame to the generator until a reader
//                     has read the frame's last packet (marker bit)
//   frames_ok         frames every reader received whole, as a share of the
//                     frames sent (checks that the readers got the stream)
#include "h265mediasource.h"
#include "rtspserver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int FramesPerSecond = 25;
constexpr int BitRate = 8000000;
constexpr int FrameBytes = BitRate / 8 / FramesPerSecond; // 40000
constexpr quint32 FrameTicks = 90000 / FramesPerSecond;
constexpr int RunSeconds = 6;
constexpr int WarmUpFrames = FramesPerSecond; // the first second: players join at a key frame
constexpr int GopFrames = 25;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QByteArray nal(int type, int bytes, char fill)
{
    QByteArray unit("\x00\x00\x00\x01", 4);
    unit += char(type << 1);
    unit += char(0x01);
    unit += QByteArray(bytes, fill);
    return unit;
}

// Access units of the stream's size; the server never looks inside slices.
QByteArray frame(int index)
{
    if (index % GopFrames == 0) {
        return nal(35, 1, 0x50) + nal(32, 22, 0x11) + nal(33, 40, 0x22) + nal(34, 8, 0x33) +
               nal(19, FrameBytes - 100, 0x66);
    }
    return nal(35, 1, 0x50) + nal(1, FrameBytes - 10, 0x77);
}

struct Server
{
    explicit Server(int pool)
    {
        io.start();
        for (int i = 0; i < pool; ++i) {
            threads.push_back(std::make_unique<QThread>());
            threads.back()->start();
        }
        sourceThread.start();
        generator = std::make_shared<RTPH265MediaSourceGenerator>(
            QByteArray(), 1024000, [this](QObject *o) { o->moveToThread(&sourceThread); });
        auto factory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
        factory->registerGenerator(generator, false);
        zdrtsp::RTSPServerOptions options;
        options.bindAddress = QHostAddress::LocalHost;
        options.setPath("/live");
        options.setMediaSourceFactory(factory);
        options.setTransportFactory(std::make_shared<zdrtsp::QtRTPTransportFactory>());
        options.sessionTimeout = 600000;
        options.newSessionCallback = [this](zdrtsp::IRTSPSession *s) {
            s->moveToThread(threads[next++ % threads.size()].get());
        };
        server = new zdrtsp::QtRTSPServer;
        server->configure(options);
        server->moveToThread(&io);
        QMetaObject::invokeMethod(
            server,
            [this] {
                server->start();
                port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~Server()
    {
        QMetaObject::invokeMethod(
            server, [this] { server->stop(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(server, &QObject::deleteLater);
        generator.reset();
        for (auto &t : threads) {
            t->quit();
            t->wait();
        }
        io.quit();
        io.wait();
        sourceThread.quit();
        sourceThread.wait();
    }

    QThread io;
    QThread sourceThread;
    std::vector<std::unique_ptr<QThread>> threads;
    std::shared_ptr<RTPH265MediaSourceGenerator> generator;
    zdrtsp::QtRTSPServer *server = nullptr;
    quint16 port = 0;
    size_t next = 0;
};

// Reads until the reply's empty line; false on failure.
bool readReply(int fd, std::string *reply)
{
    char c;
    reply->clear();
    while (reply->size() < 4 || reply->compare(reply->size() - 4, 4, "\r\n\r\n") != 0) {
        if (::read(fd, &c, 1) != 1) {
            return false;
        }
        reply->push_back(c);
    }
    return true;
}

struct Reader
{
    int fd = -1;
    std::vector<uint8_t> buffer;
    size_t used = 0;
    std::vector<int64_t> delays;
    int framesWhole = 0;
};

// Blocking RTSP handshake: SETUP (interleaved) and PLAY.
bool handshake(Reader &r, quint16 port)
{
    r.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(r.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        return false;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    std::string setup = "SETUP " + url +
                        "/0 RTSP/1.0\r\nCSeq: 1\r\n"
                        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
    std::string reply;
    if (::write(r.fd, setup.data(), setup.size()) != ssize_t(setup.size()) || !readReply(r.fd, &reply)) {
        return false;
    }
    const size_t s = reply.find("Session: ");
    if (reply.compare(0, 12, "RTSP/1.0 200") != 0 || s == std::string::npos) {
        return false;
    }
    const std::string session = reply.substr(s + 9, reply.find_first_of(";\r", s + 9) - s - 9);
    const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
    if (::write(r.fd, play.data(), play.size()) != ssize_t(play.size()) || !readReply(r.fd, &reply)) {
        return false;
    }
    ::fcntl(r.fd, F_SETFL, ::fcntl(r.fd, F_GETFL) | O_NONBLOCK);
    r.buffer.resize(1 << 20);
    return reply.compare(0, 12, "RTSP/1.0 200") == 0;
}

// Takes whole "$" frames out of the reader's buffer.
void consume(Reader &r, const std::vector<std::atomic<int64_t>> &sent, int64_t now)
{
    size_t pos = 0;
    while (r.used - pos >= 4) {
        const uint8_t *p = r.buffer.data() + pos;
        if (p[0] != '$') {
            // A reply (none is expected while playing): skip to its end.
            const uint8_t *end = static_cast<const uint8_t *>(memmem(p, r.used - pos, "\r\n\r\n", 4));
            if (!end) {
                break;
            }
            pos = size_t(end - r.buffer.data()) + 4;
            continue;
        }
        const size_t length = size_t(p[2]) << 8 | p[3];
        if (r.used - pos < 4 + length) {
            break;
        }
        const uint8_t *rtp = p + 4;
        if (length >= 12 && (rtp[1] & 0x80)) { // marker: the frame's last packet
            const uint32_t ts =
                uint32_t(rtp[4]) << 24 | uint32_t(rtp[5]) << 16 | uint32_t(rtp[6]) << 8 | rtp[7];
            const size_t index = ts / FrameTicks;
            if (index < sent.size() && index >= size_t(WarmUpFrames)) {
                const int64_t t = sent[index].load(std::memory_order_acquire);
                if (t > 0) {
                    r.delays.push_back(now - t);
                    ++r.framesWhole;
                }
            }
        }
        pos += 4 + length;
    }
    memmove(r.buffer.data(), r.buffer.data() + pos, r.used - pos);
    r.used -= pos;
}

void BM_RtspFanOut(benchmark::State &state)
{
    const int readers = int(state.range(0));
    const int pool = int(std::max(1u, std::thread::hardware_concurrency()));
    Server server(pool);
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    const int total = FramesPerSecond * RunSeconds;
    std::vector<QByteArray> frames;
    for (int i = 0; i < GopFrames; ++i) {
        frames.push_back(frame(i));
    }

    for (auto _ : state) {
        std::vector<std::atomic<int64_t>> sent(size_t(total + 1));
        std::vector<Reader> list(static_cast<size_t>(readers));
        for (Reader &r : list) {
            if (!handshake(r, server.port)) {
                state.SkipWithError("a reader could not start playing");
                return;
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<int64_t> readerCpu{0};
        std::thread reading([&] {
            std::vector<pollfd> fds;
            for (Reader &r : list) {
                fds.push_back({r.fd, POLLIN, 0});
            }
            while (!stop.load()) {
                if (::poll(fds.data(), fds.size(), 20) <= 0) {
                    continue;
                }
                const int64_t now = nowNs();
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN)) {
                        continue;
                    }
                    Reader &r = list[i];
                    for (;;) {
                        const ssize_t n = ::read(r.fd, r.buffer.data() + r.used, r.buffer.size() - r.used);
                        if (n <= 0) {
                            break;
                        }
                        r.used += size_t(n);
                        consume(r, sent, now);
                    }
                }
            }
            readerCpu.store(threadCpuNs());
        });

        const int64_t cpu0 = processCpuNs();
        const int64_t start = nowNs();
        for (int i = 0; i < total; ++i) {
            const int64_t due = start + int64_t(i) * 1000000000 / FramesPerSecond;
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
            sent[size_t(i)].store(nowNs(), std::memory_order_release);
            server.generator->writePacket(frames[size_t(i % GopFrames)], quint32(i) * FrameTicks,
                                          i % GopFrames == 0);
        }
        // Let the last frame arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t wall = nowNs() - start;
        stop.store(true);
        reading.join();
        const int64_t cpu = processCpuNs() - cpu0 - readerCpu.load();

        std::vector<int64_t> delays;
        int wholeMin = total;
        for (Reader &r : list) {
            delays.insert(delays.end(), r.delays.begin(), r.delays.end());
            wholeMin = std::min(wholeMin, r.framesWhole);
            ::close(r.fd);
        }
        std::sort(delays.begin(), delays.end());
        const auto quantile = [&](double q) {
            return delays.empty() ? 0.0 : double(delays[size_t(q * double(delays.size() - 1))]) / 1000.0;
        };
        const double corePct = 100.0 * double(cpu) / double(wall);
        state.counters["readers"] = readers;
        state.counters["cpu_core_pct"] = corePct;
        state.counters["cpu_per_reader"] = corePct / readers;
        state.counters["delay_p50_us"] = quantile(0.50);
        state.counters["delay_p99_us"] = quantile(0.99);
        state.counters["frames_ok"] = double(wholeMin) / double(total - WarmUpFrames);
        state.SetIterationTime(double(wall) / 1e9);
    }
}

BENCHMARK(BM_RtspFanOut)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
