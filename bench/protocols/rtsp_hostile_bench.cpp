// What one careless or hostile RTSP client costs the server and its other
// clients, with the server placed as in the program (an I/O thread, one
// pool thread per hardware thread, the packetiser in a thread of its own).
//
//   options, describe  one client pipelines the request (1,000 per write,
//                      a 4 KiB receive buffer, never reading) for 20 s
//   setup600           one client pipelines 600 SETUPs over UDP in one
//                      write and never reads, the open-file limit lowered
//                      to 1,024 for the run, for 10 s
//
// Meanwhile a fresh client connects every 500 ms and sends OPTIONS.
// Figures per scenario:
//   rss_growth_mb      resident memory of the process at the end less at
//                      the start (the flooding client is a plain socket of
//                      this process: its bytes wait in the system, not here)
//   rss_peak_growth_mb the same at its highest, sampled every 100 ms
//   answer_max_ms,     time until the fresh clients' OPTIONS were answered;
//   answer_p50_ms      a client not answered within 5 s counts as 5,000
//   unanswered         fresh clients not answered within 5 s
//   fds_peak           open descriptors of the process at their highest
//   fds_after          open descriptors 2 s after the flooding client left
#include "rtsp_bench_server.h"
#include "rtsp_readers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int AnswerTimeoutMs = 5000;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return double(status.readAll().split(' ').value(1).toLongLong()) * double(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Non-blocking once connected.
int connectTo(quint16 port, int receiveBuffer)
{
    const int fd = rtspbench::connectLoopback(port, receiveBuffer);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

// A fresh client's OPTIONS: ms until the whole answer arrived, or
// AnswerTimeoutMs.
int64_t freshAnswerMs(quint16 port)
{
    const int64_t start = nowMs();
    const int fd = connectTo(port, 0);
    if (fd < 0) {
        return AnswerTimeoutMs;
    }
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const int64_t left = AnswerTimeoutMs - (nowMs() - start);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) {
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        reply.append(buffer, size_t(n));
    }
    ::close(fd);
    return reply.compare(0, 12, "RTSP/1.0 200") == 0 ? nowMs() - start : AnswerTimeoutMs;
}

struct Figures
{
    double rss0 = 0, rssPeak = 0, rssEnd = 0;
    int fdsPeak = 0, fdsAfter = 0;
    std::vector<int64_t> answers;
};

// Runs `flood` (called whenever the flooding socket is writable, until it
// answers false) for seconds while fresh clients come every 500 ms.
template<typename Flood> Figures run(rtspbench::Server &server, int seconds, int receiveBuffer, Flood flood)
{
    Figures f;
    f.rss0 = f.rssPeak = residentMb();
    const int fd = connectTo(server.port, receiveBuffer);
    std::atomic<bool> stop{false};
    std::thread flooding([&] {
        bool more = fd >= 0;
        while (!stop.load() && more) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) > 0) {
                more = flood(fd);
            }
        }
    });
    const int64_t end = nowMs() + seconds * 1000;
    int64_t nextFresh = nowMs() + 500;
    std::vector<std::thread> fresh;
    std::vector<int64_t> answers(size_t(seconds * 2 + 2), -1);
    size_t asked = 0;
    while (nowMs() < end) {
        f.rssPeak = std::max(f.rssPeak, residentMb());
        f.fdsPeak = std::max(f.fdsPeak, openDescriptors());
        if (nowMs() >= nextFresh && asked < answers.size()) {
            const size_t i = asked++;
            fresh.emplace_back([&answers, i, &server] { answers[i] = freshAnswerMs(server.port); });
            nextFresh += 500;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread &t : fresh) {
        t.join();
    }
    f.rssEnd = residentMb();
    stop = true;
    flooding.join();
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    f.fdsAfter = openDescriptors();
    for (size_t i = 0; i < asked; ++i) {
        f.answers.push_back(answers[i]);
    }
    return f;
}

void report(benchmark::State &state, Figures f)
{
    std::sort(f.answers.begin(), f.answers.end());
    state.counters["rss_growth_mb"] = f.rssEnd - f.rss0;
    state.counters["rss_peak_growth_mb"] = f.rssPeak - f.rss0;
    state.counters["answer_max_ms"] = f.answers.empty() ? 0 : double(f.answers.back());
    state.counters["answer_p50_ms"] = f.answers.empty() ? 0 : double(f.answers[f.answers.size() / 2]);
    state.counters["unanswered"] =
        double(std::count(f.answers.begin(), f.answers.end(), int64_t(AnswerTimeoutMs)));
    state.counters["fds_peak"] = f.fdsPeak;
    state.counters["fds_after"] = f.fdsAfter;
}

// Writes the batch whole (a partial write is finished before the next).
struct Batch
{
    std::string bytes;
    size_t at = 0;

    bool writeOn(int fd)
    {
        for (int i = 0; i < 64; ++i) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            at = (at + size_t(n)) % bytes.size();
        }
        return true;
    }
};

void BM_PipelinedRequestsNeverRead(benchmark::State &state)
{
    const bool describe = state.range(0) != 0;
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string one = describe ? "DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port) +
                                           "/live RTSP/1.0\r\nCSeq: 2\r\n\r\n"
                                     : std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    Batch batch;
    for (int i = 0; i < 1000; ++i) {
        batch.bytes += one;
    }
    for (auto _ : state) {
        report(state, run(server, 20, 4096, [&batch](int fd) { return batch.writeOn(fd); }));
    }
    state.SetLabel(describe ? "describe" : "options");
}
BENCHMARK(BM_PipelinedRequestsNeverRead)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SixHundredSetupsAtAThousandDescriptors(benchmark::State &state)
{
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    {
        rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
        if (!server.port) {
            state.SkipWithError("the server did not start");
            ::setrlimit(RLIMIT_NOFILE, &saved);
            return;
        }
        std::string setups;
        for (int i = 0; i < 600; ++i) {
            setups += "SETUP rtsp://127.0.0.1:" + std::to_string(server.port) +
                      "/live/0 RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) +
                      "\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(40000 + 2 * i) + "-" +
                      std::to_string(40001 + 2 * i) + "\r\n\r\n";
        }
        for (auto _ : state) {
            size_t at = 0;
            report(state, run(server, 10, 4096, [&setups, &at](int fd) {
                       while (at < setups.size()) {
                           const ssize_t n = ::write(fd, setups.data() + at, setups.size() - at);
                           if (n <= 0) {
                               return errno == EAGAIN || errno == EWOULDBLOCK;
                           }
                           at += size_t(n);
                       }
                       return false; // all sent: the client just stays
                   }));
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_SixHundredSetupsAtAThousandDescriptors)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

