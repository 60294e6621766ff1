// What careless or hostile RTSP clients cost the server and its other
// clients, with the server placed as in the program (an I/O thread, one
// pool thread per hardware thread, the packetiser in a thread of its own).
//
// One client:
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
//
// Many clients (each from an address of its own on 127.0.0.0/8, or all
// from one, 127.0.0.2), while an 8 Mbit/s 25 fps channel plays to one
// reader from 127.0.0.1 that reads everything:
//   crowd/N/hosts      N clients pipeline OPTIONS as above for 20 s; fresh
//                      clients as above (from 127.0.0.1). Figures as above,
//                      and cpu_core_pct (the process less the benchmark's
//                      own client threads, as a share of one core) and
//                      reader_fps (frames the reader received whole, per
//                      second of the run; the channel sends 25)
//   unread_play/N      N clients SETUP and PLAY over TCP (a 4 KiB receive
//                      buffer) and never read, for 30 s: rss_growth_mb,
//                      rss_peak_growth_mb, cpu_core_pct, reader_fps
//   one_host_setups    connections from 127.0.0.2, more than it takes to
//                      hold every session, ask for as many UDP sessions as
//                      a connection may hold; then a client from 127.0.0.1
//                      asks for one over UDP and one over TCP:
//                      flood_sessions (SETUPs the flooding host got
//                      answered 200), fresh_udp_status, fresh_tcp_status
//                      (200: it got in)
//   crowd_leaves       every place (512) taken by clients of 127.0.0.2-.9,
//                      64 each, that pipeline OPTIONS without reading for
//                      3 s and then all close: fresh_answer_ms (from the
//                      close until a fresh client of 127.0.0.1, trying
//                      every 100 ms, is answered 200), fds_after_5s (open
//                      descriptors 5 s after the close less before the
//                      crowd came)
//   idle_crowd         every place taken by clients of 127.0.0.2-.9 that
//                      asked for OPTIONS once and keep quiet; a client of
//                      127.0.0.1 tries SETUP and PLAY every 250 ms:
//                      outsider_play_ms (until its PLAY is answered 200),
//                      refused_503 and refused_unanswered (its attempts
//                      before, answered 503 or not at all)
//   into_nothing/T/S   15 readers of 127.0.0.1 play the channel; then 16
//                      connections of 127.0.0.2 and .3 (8 each) ask for 16
//                      sessions each and play them into nothing (T udp: to
//                      ports nobody listens on; tcp: over TCP, never
//                      reading); S full: the server has just the sessions
//                      the readers and the crowd may take, default: its
//                      default 256. A client of 127.0.0.1 tries SETUP and
//                      PLAY every 250 ms: crowd_sessions (SETUPs the crowd
//                      got answered 200), outsider_play_ms, refused_503,
//                      refused_unanswered as above, readers_on (readers
//                      that received frames in the 3 s after the outsider
//                      played)
//   few_hosts/T/H      6 readers of 127.0.0.1 play the channel; then 64
//                      connections spread over H hosts (2: 127.0.0.2 and
//                      .3; 16: 127.0.1.1 on) ask for 4 sessions each and
//                      take every other session of the server (T
//                      udp_never_read: to a port pair each connection binds
//                      and never reads; tcp_read_slowly: interleaved, 4 KiB
//                      of receive buffer read 1 KiB every 0.5 s), no
//                      address past the fixed share of one. Figures as for
//                      into_nothing
//   connection_crowd/T/8
//                      6 readers of 127.0.0.1 play the channel; then 512
//                      connections spread over 8 hosts (127.0.1.1 on) ask
//                      for one session each as above and take every other
//                      place of the server (it has sessions to spare: 1,024),
//                      64 per host, no fixed share past. Figures as for
//                      into_nothing
#include "rtsp_bench_server.h"
#include "rtsp_readers.h"
#include "rtsp_stream.h"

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
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using rtspbench::AnswerTimeoutMs;
using rtspbench::freshAnswerMs;
using rtspbench::nowMs;
using rtspbench::OutsiderTries;
using rtspbench::statusOf;
using rtspbench::tryUntilPlayed;

using rtspbench::FramesPerSecond;
using rtspbench::FrameTicks;
using rtspbench::GopFrames;
using rtspbench::processCpuNs;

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

// Connected to 127.0.0.1:port from the source address (see
// connectLoopback); -1 on failure.
int connectFrom(uint16_t port, uint32_t source, int receiveBuffer, bool nonBlocking)
{
    const int fd = rtspbench::connectLoopback(port, receiveBuffer, source);
    if (fd >= 0 && nonBlocking) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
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
    const int fd = connectFrom(server.port, INADDR_LOOPBACK, receiveBuffer, true);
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
            // A client the server closed gets an error, not SIGPIPE.
            const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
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
                           const ssize_t n = ::send(fd, setups.data() + at, setups.size() - at, MSG_NOSIGNAL);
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

// ---- many clients ---------------------------------------------------------

// The hostile clients' source addresses (host order): each its own from
// 127.0.1.1 on, or all 127.0.0.2. The well-behaved clients use 127.0.0.1.
uint32_t hostileAddress(int i, bool oneHost)
{
    return oneHost ? 0x7F000002u : 0x7F000000u | uint32_t(1 + i / 250) << 8 | uint32_t(1 + i % 250);
}

// The channel, 25 frames a second into the generator, and one reader from
// 127.0.0.1 that plays it over TCP and reads everything.
class Channel
{
public:
    explicit Channel(rtspbench::Server &server) : m_server(server)
    {
        for (int i = 0; i < GopFrames; ++i) {
            m_frames.push_back(rtspbench::frame(i));
        }
        m_feeding = std::thread([this] { feed(); });
        m_readers.emplace_back();
        m_playing = rtspbench::handshake(m_readers.back(), server.port, "/live");
        if (m_playing) {
            m_reading = std::make_unique<rtspbench::Reading>(
                m_readers, 1, [this](size_t, uint32_t, int64_t) { m_received.fetch_add(1); });
        }
    }
    ~Channel() { stop(); }

    bool playing() const { return m_playing; }
    // Starts counting the reader's frames.
    void mark()
    {
        m_markFrames = m_received.load();
        m_markNs = rtspbench::nowNs();
    }
    double fps() const
    {
        const double seconds = double(rtspbench::nowNs() - m_markNs) / 1e9;
        return seconds > 0 ? double(m_received.load() - m_markFrames) / seconds : 0;
    }
    // Ends feeding and reading; their CPU time in nanoseconds.
    int64_t stop()
    {
        m_stop.store(true);
        if (m_feeding.joinable()) {
            m_feeding.join();
        }
        int64_t cpu = m_feedCpu.load();
        if (m_reading) {
            cpu += m_reading->stop();
        }
        return cpu;
    }

private:
    void feed()
    {
        const int64_t start = rtspbench::nowNs();
        for (int i = 0; !m_stop.load(); ++i) {
            const int64_t due = start + int64_t(i) * 1000000000 / FramesPerSecond;
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
            m_server.generator->writePacket(m_frames[size_t(i % GopFrames)], quint32(i) * FrameTicks,
                                            i % GopFrames == 0);
        }
        m_feedCpu.store(rtspbench::threadCpuNs());
    }

    rtspbench::Server &m_server;
    std::vector<QByteArray> m_frames;
    std::vector<rtspbench::Reader> m_readers;
    std::unique_ptr<rtspbench::Reading> m_reading;
    bool m_playing = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_feedCpu{0};
    std::atomic<int> m_received{0};
    int m_markFrames = 0;
    int64_t m_markNs = 0;
    std::thread m_feeding;
};

// Real readers from 127.0.0.1 beside the channel's own, each playing the
// channel over TCP and reading from its PLAY on (a reader left unread plays
// nothing), counting its frames.
class RealReaders
{
public:
    RealReaders(int count, int port) : m_readers(size_t(count)), m_frames(size_t(count))
    {
        for (size_t i = 0; i < m_readers.size(); ++i) {
            m_readers[i].emplace_back();
            m_playing += rtspbench::handshake(m_readers[i].back(), port, "/live");
            m_reading.push_back(std::make_unique<rtspbench::Reading>(
                m_readers[i], 1, [this, i](size_t, uint32_t, int64_t) { m_frames[i]++; }));
        }
    }
    ~RealReaders() { stop(); }

    // How many started playing.
    int playing() const { return m_playing; }
    // How many of them and the channel's reader receive frames over the
    // next three seconds.
    int on(Channel &channel)
    {
        std::vector<int> before;
        for (const auto &f : m_frames) {
            before.push_back(f.load());
        }
        channel.mark();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        int on = channel.fps() > 0;
        for (size_t i = 0; i < m_frames.size(); ++i) {
            on += m_frames[i].load() > before[i];
        }
        return on;
    }
    void stop()
    {
        for (auto &r : m_reading) {
            r->stop();
        }
        m_reading.clear();
    }

private:
    std::vector<std::vector<rtspbench::Reader>> m_readers;
    std::vector<std::atomic<int>> m_frames;
    std::vector<std::unique_ptr<rtspbench::Reading>> m_reading;
    int m_playing = 0;
};

// Sends `setups` SETUPs of `url`'s track 0 on `fd` at once, the i-th with
// the transport `transportOf(i)`, then a PLAY for each session the server
// set up, all at once, and reads nothing more: how many it set up.
int setUpAndPlay(int fd, const std::string &url, int setups,
                 const std::function<std::string(int)> &transportOf)
{
    std::string requests;
    for (int i = 0; i < setups; ++i) {
        requests += "SETUP " + url + "/0 RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) +
                    "\r\nTransport: " + transportOf(i) + "\r\n\r\n";
    }
    ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    std::string plays;
    int sessions = 0;
    for (int i = 0; i < setups; ++i) {
        std::string reply;
        if (!rtspbench::readReply(fd, &reply) || reply.compare(0, 12, "RTSP/1.0 200") != 0) {
            continue;
        }
        ++sessions;
        const size_t s = reply.find("Session: ");
        plays += "PLAY " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(100 + i) +
                 "\r\nSession: " + reply.substr(s + 9, reply.find_first_of(";\r", s + 9) - s - 9) +
                 "\r\n\r\n";
    }
    ::send(fd, plays.data(), plays.size(), MSG_NOSIGNAL);
    return sessions;
}

// The channel playing to its reader, past the reader's first key frame;
// null (the state told why) when the server or the reader did not start.
std::unique_ptr<Channel> playingChannel(benchmark::State &state, rtspbench::Server &server)
{
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return nullptr;
    }
    auto channel = std::make_unique<Channel>(server);
    if (!channel->playing()) {
        state.SkipWithError("the reader could not start playing");
        return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return channel;
}

// Samples memory and descriptors and sends a fresh client every 500 ms
// for `seconds`; the fresh clients' CPU (ns) is added to *clientCpu.
void watch(rtspbench::Server &server, int seconds, Figures *f, std::atomic<int64_t> *clientCpu)
{
    const int64_t end = nowMs() + seconds * 1000;
    int64_t nextFresh = nowMs() + 500;
    std::vector<std::thread> fresh;
    std::vector<int64_t> answers(size_t(seconds * 2 + 2), -1);
    size_t asked = 0;
    while (nowMs() < end) {
        f->rssPeak = std::max(f->rssPeak, residentMb());
        f->fdsPeak = std::max(f->fdsPeak, openDescriptors());
        if (nowMs() >= nextFresh && asked < answers.size()) {
            const size_t i = asked++;
            fresh.emplace_back([&answers, i, &server, clientCpu] {
                answers[i] = freshAnswerMs(server.port);
                clientCpu->fetch_add(rtspbench::threadCpuNs());
            });
            nextFresh += 500;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread &t : fresh) {
        t.join();
    }
    f->rssEnd = residentMb();
    for (size_t i = 0; i < asked; ++i) {
        f->answers.push_back(answers[i]);
    }
}

void BM_CrowdPipeliningNeverRead(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const bool oneHost = state.range(1) != 0;
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
    for (auto _ : state) {
        const std::unique_ptr<Channel> channel = playingChannel(state, server);
        if (!channel) {
            return;
        }
        Figures f;
        f.rss0 = f.rssPeak = residentMb();
        std::vector<int> fds;
        for (int i = 0; i < clients; ++i) {
            fds.push_back(connectFrom(server.port, hostileAddress(i, oneHost), 4096, true));
        }
        std::vector<Batch> batches(fds.size());
        for (Batch &b : batches) {
            for (int i = 0; i < 1000; ++i) {
                b.bytes += "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<int64_t> clientCpu{0};
        std::atomic<int> held{0};
        std::thread flooding([&] {
            std::vector<pollfd> p;
            std::vector<size_t> index;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] >= 0) {
                    p.push_back({fds[i], POLLOUT, 0});
                    index.push_back(i);
                }
            }
            while (!stop.load()) {
                if (::poll(p.data(), p.size(), 100) <= 0) {
                    continue;
                }
                for (size_t k = 0; k < p.size(); ++k) {
                    if (p[k].fd < 0 || !p[k].revents) {
                        continue;
                    }
                    if ((p[k].revents & (POLLERR | POLLHUP)) || !batches[index[k]].writeOn(p[k].fd)) {
                        p[k].fd = -1; // closed by the server: left alone
                    }
                }
            }
            held.store(int(std::count_if(p.begin(), p.end(), [](const pollfd &x) { return x.fd >= 0; })));
            clientCpu.fetch_add(rtspbench::threadCpuNs());
        });
        channel->mark();
        const int64_t cpu0 = processCpuNs();
        const int64_t wall0 = rtspbench::nowNs();
        watch(server, 20, &f, &clientCpu);
        const double fps = channel->fps();
        stop = true;
        flooding.join();
        const int64_t channelCpu = channel->stop();
        const int64_t cpu = processCpuNs() - cpu0 - clientCpu.load() - channelCpu;
        const int64_t wall = rtspbench::nowNs() - wall0;
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        f.fdsAfter = openDescriptors();
        report(state, f);
        state.counters["cpu_core_pct"] = 100.0 * double(cpu) / double(wall);
        state.counters["reader_fps"] = fps;
        state.counters["clients_held"] = held.load();
    }
    state.SetLabel("crowd/" + std::to_string(clients) + (oneHost ? "/one_host" : "/hosts"));
}
BENCHMARK(BM_CrowdPipeliningNeverRead)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// SETUP (interleaved) and PLAY from the source address, then nothing more
// is read; -1 when the server did not let it play.
int unreadPlayer(uint16_t port, uint32_t source)
{
    const int fd = connectFrom(port, source, 4096, false);
    if (fd < 0) {
        return -1;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    const std::string setup =
        "SETUP " + url + "/0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
    std::string reply;
    if (::send(fd, setup.data(), setup.size(), MSG_NOSIGNAL) != ssize_t(setup.size()) ||
        !rtspbench::readReply(fd, &reply) || reply.compare(0, 12, "RTSP/1.0 200") != 0) {
        ::close(fd);
        return -1;
    }
    const size_t s = reply.find("Session: ");
    const std::string session = reply.substr(s + 9, reply.find_first_of(";\r", s + 9) - s - 9);
    const std::string play = "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n";
    if (::send(fd, play.data(), play.size(), MSG_NOSIGNAL) != ssize_t(play.size()) ||
        !rtspbench::readReply(fd, &reply) || reply.compare(0, 12, "RTSP/1.0 200") != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_PlayingNeverRead(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const bool oneHost = state.range(1) != 0;
    // A long session timeout: the clients are to stay for the run.
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())), 600000);
    for (auto _ : state) {
        const std::unique_ptr<Channel> channel = playingChannel(state, server);
        if (!channel) {
            return;
        }
        Figures f;
        f.rss0 = f.rssPeak = residentMb();
        std::vector<int> fds;
        for (int i = 0; i < clients; ++i) {
            fds.push_back(unreadPlayer(server.port, hostileAddress(i, oneHost)));
        }
        channel->mark();
        const int64_t cpu0 = processCpuNs();
        const int64_t wall0 = rtspbench::nowNs();
        const int64_t end = nowMs() + 30000;
        while (nowMs() < end) {
            f.rssPeak = std::max(f.rssPeak, residentMb());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        f.rssEnd = residentMb();
        const double fps = channel->fps();
        const int64_t cpu = processCpuNs() - cpu0 - channel->stop();
        const int64_t wall = rtspbench::nowNs() - wall0;
        const int players = int(std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        state.counters["rss_growth_mb"] = f.rssEnd - f.rss0;
        state.counters["rss_peak_growth_mb"] = f.rssPeak - f.rss0;
        state.counters["cpu_core_pct"] = 100.0 * double(cpu) / double(wall);
        state.counters["reader_fps"] = fps;
        state.counters["players"] = players;
    }
    state.SetLabel("unread_play/" + std::to_string(clients) + (oneHost ? "/one_host" : "/hosts"));
}
BENCHMARK(BM_PlayingNeverRead)->Args({100, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kSecond);

void BM_OneHostTakesTheSessions(benchmark::State &state)
{
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/live/0";
    const auto udpSetup = [&url](int cseq, int port) {
        return "SETUP " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
               "\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
               std::to_string(port + 1) + "\r\n\r\n";
    };
    const zdrtsp::RTSPServerOptions defaults;
    const int perConnection = defaults.maxSessionsPerConnection;
    const int connections = defaults.maxSessions / perConnection + 4;
    for (auto _ : state) {
        const int fds0 = openDescriptors();
        std::vector<int> flooders;
        int taken = 0;
        for (int c = 0; c < connections; ++c) {
            const int fd = connectFrom(server.port, hostileAddress(0, true), 0, false);
            if (fd < 0) {
                continue;
            }
            flooders.push_back(fd);
            for (int i = 0; i < perConnection; ++i) {
                taken += statusOf(fd, udpSetup(i + 1, 20000 + 2 * (c * perConnection + i))) == 200;
            }
        }
        const int fdsPeak = openDescriptors();
        const int fresh = connectFrom(server.port, INADDR_LOOPBACK, 0, false);
        const int udp = fresh < 0 ? 0 : statusOf(fresh, udpSetup(1, 30000));
        const int tcp = fresh < 0 ? 0
                                  : statusOf(fresh, "SETUP " + url +
                                                        " RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                                                        "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
        if (fresh >= 0) {
            ::close(fresh);
        }
        for (int fd : flooders) {
            ::close(fd);
        }
        state.counters["flood_sessions"] = taken;
        state.counters["fresh_udp_status"] = udp;
        state.counters["fresh_tcp_status"] = tcp;
        state.counters["fds_growth"] = fdsPeak - fds0;
    }
    state.SetLabel("one_host_setups");
}
BENCHMARK(BM_OneHostTakesTheSessions)->Iterations(1)->Unit(benchmark::kSecond);

// Host h (0-7) of a crowd filling every place: 127.0.0.2 to 127.0.0.9.
uint32_t crowdAddress(int i, int clients)
{
    return 0x7F000002u + uint32_t(i / std::max(1, clients / 8));
}

void BM_CrowdPipelinesAndLeaves(benchmark::State &state)
{
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    constexpr int Clients = 512;
    for (auto _ : state) {
        const int fds0 = openDescriptors();
        std::vector<int> fds;
        for (int i = 0; i < Clients; ++i) {
            fds.push_back(connectFrom(server.port, crowdAddress(i, Clients), 4096, true));
        }
        std::vector<Batch> batches(fds.size());
        std::vector<pollfd> p;
        for (size_t i = 0; i < fds.size(); ++i) {
            for (int k = 0; k < 1000; ++k) {
                batches[i].bytes += "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
            }
            p.push_back({fds[i], POLLOUT, 0});
        }
        const int64_t floodEnd = nowMs() + 3000;
        while (nowMs() < floodEnd) {
            if (::poll(p.data(), p.size(), 100) <= 0) {
                continue;
            }
            for (size_t k = 0; k < p.size(); ++k) {
                if (p[k].fd >= 0 && p[k].revents &&
                    ((p[k].revents & (POLLERR | POLLHUP)) || !batches[k].writeOn(p[k].fd))) {
                    p[k].fd = -1;
                }
            }
        }
        const int fdsPeak = openDescriptors();
        const int64_t closed = nowMs();
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        int64_t answered = -1;
        while (answered < 0 && nowMs() - closed < 60000) {
            if (freshAnswerMs(server.port) < AnswerTimeoutMs) {
                answered = nowMs() - closed;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(0, closed + 5000 - nowMs())));
        state.counters["fresh_answer_ms"] = double(answered);
        state.counters["fds_peak"] = fdsPeak - fds0;
        state.counters["fds_after_5s"] = openDescriptors() - fds0;
    }
    state.SetLabel("crowd_leaves/512/8_hosts");
}
BENCHMARK(BM_CrowdPipelinesAndLeaves)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleCrowdAndAnOutsider(benchmark::State &state)
{
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())));
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    constexpr int Clients = 512;
    for (auto _ : state) {
        std::vector<int> fds;
        int held = 0;
        for (int i = 0; i < Clients; ++i) {
            const int fd = connectFrom(server.port, crowdAddress(i, Clients), 0, false);
            fds.push_back(fd);
            held += fd >= 0 && statusOf(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n") == 200;
        }
        const OutsiderTries outsider = tryUntilPlayed(server.port, 60000);
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        state.counters["crowd_held"] = held;
        outsider.report(state);
    }
    state.SetLabel("idle_crowd/512/8_hosts");
}
BENCHMARK(BM_IdleCrowdAndAnOutsider)->Iterations(1)->Unit(benchmark::kSecond);

// Even/odd UDP port pairs of 127.0.0.1 nobody listens on (bound a moment,
// then closed).
std::vector<int> closedPorts(int pairs)
{
    std::vector<int> ports;
    std::vector<int> held;
    while (int(ports.size()) < pairs) {
        const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (a < 0 || ::bind(a, reinterpret_cast<sockaddr *>(&here), sizeof here) != 0) {
            break;
        }
        socklen_t size = sizeof here;
        ::getsockname(a, reinterpret_cast<sockaddr *>(&here), &size);
        const int port = ntohs(here.sin_port);
        held.push_back(a);
        const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
        here.sin_port = htons(uint16_t(port + 1));
        if (port % 2 == 0 && b >= 0 && ::bind(b, reinterpret_cast<sockaddr *>(&here), sizeof here) == 0) {
            ports.push_back(port);
        }
        if (b >= 0) {
            held.push_back(b);
        }
    }
    for (int fd : held) {
        ::close(fd);
    }
    return ports;
}

void BM_SessionsIntoNothingAndAnOutsider(benchmark::State &state)
{
    const bool udp = state.range(0) != 0;
    const bool full = state.range(1) != 0;
    constexpr int Readers = 15;
    constexpr int Connections = 16; // 8 from each of two hosts
    constexpr int Setups = 16;      // asked for on each
    const zdrtsp::RTSPServerOptions defaults;
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())), 600000,
                             [&](zdrtsp::RTSPServerOptions &o) {
                                 if (full) {
                                     o.maxSessions = Connections * o.maxSessionsPerConnection + Readers;
                                 }
                             });
    for (auto _ : state) {
        const std::unique_ptr<Channel> channel = playingChannel(state, server);
        if (!channel) {
            return;
        }
        RealReaders readers(Readers - 1, server.port);
        const int playing = 1 + readers.playing(); // with the channel's own

        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/live";
        const std::vector<int> ports = udp ? closedPorts(Connections * Setups) : std::vector<int>();
        std::vector<int> crowd;
        int sessions = 0;
        for (int c = 0; c < Connections; ++c) {
            const int fd = connectFrom(server.port, 0x7F000002u + uint32_t(c % 2), 4096, false);
            if (fd < 0) {
                continue;
            }
            crowd.push_back(fd);
            sessions += setUpAndPlay(fd, url, Setups, [&](int i) {
                const size_t at = size_t(c * Setups + i);
                return udp && at < ports.size() ? "RTP/AVP;unicast;client_port=" + std::to_string(ports[at]) +
                                                      "-" + std::to_string(ports[at] + 1)
                                                : std::string("RTP/AVP/TCP;unicast");
            });
        }
        const OutsiderTries outsider = tryUntilPlayed(server.port, 60000);
        const int on = readers.on(*channel);
        readers.stop();
        channel->stop();
        for (int fd : crowd) {
            ::close(fd);
        }
        state.counters["readers_playing"] = playing;
        state.counters["crowd_sessions"] = sessions;
        outsider.report(state);
        state.counters["readers_on"] = on;
    }
    state.SetLabel(std::string("into_nothing/") + (udp ? "udp" : "tcp") + (full ? "/full" : "/default"));
}
BENCHMARK(BM_SessionsIntoNothingAndAnOutsider)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A UDP port pair bound on `host` (host order) and never read: the RTP
// port, 0 when none; the descriptors go to `held`.
int boundPair(uint32_t host, std::vector<int> &held)
{
    for (int tries = 0; tries < 64; ++tries) {
        const int a = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int b = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(host);
        socklen_t size = sizeof here;
        if (::bind(a, reinterpret_cast<sockaddr *>(&here), size) == 0 &&
            ::getsockname(a, reinterpret_cast<sockaddr *>(&here), &size) == 0 && ntohs(here.sin_port) % 2 == 0) {
            const int port = ntohs(here.sin_port);
            here.sin_port = htons(uint16_t(port + 1));
            if (::bind(b, reinterpret_cast<sockaddr *>(&here), sizeof here) == 0) {
                held.push_back(a);
                held.push_back(b);
                return port;
            }
        }
        ::close(a);
        ::close(b);
    }
    return 0;
}

void BM_FewHostsHoldEverySession(benchmark::State &state)
{
    const bool udp = state.range(0) != 0;
    const int hosts = int(state.range(1));
    // The crowd fills every connection, a session each; else every
    // session, four on each of 64 connections.
    const bool everyConnection = state.range(2) != 0;
    constexpr int Readers = 6;
    const zdrtsp::RTSPServerOptions defaults;
    const int connections = everyConnection ? defaults.maxConnections : 64;
    const int setupsEach = everyConnection ? 1 : defaults.maxSessionsPerConnection;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    rtspbench::Server server(int(std::max(1u, std::thread::hardware_concurrency())), defaults.sessionTimeout,
                             [everyConnection](zdrtsp::RTSPServerOptions &o) {
                                 if (everyConnection) {
                                     o.maxSessions = 2 * o.maxConnections;
                                 }
                             });
    for (auto _ : state) {
        const std::unique_ptr<Channel> channel = playingChannel(state, server);
        if (!channel) {
            return;
        }
        RealReaders readers(Readers - 1, server.port);
        const int playing = 1 + readers.playing(); // with the channel's own

        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/live";
        std::vector<int> crowd;
        std::vector<int> held;
        int sessions = 0;
        for (int c = 0; c < connections; ++c) {
            const uint32_t host = hosts == 2 ? 0x7F000002u + uint32_t(c % 2) : 0x7F000101u + uint32_t(c % hosts);
            const int fd = connectFrom(server.port, host, udp ? 0 : 4096, false);
            if (fd < 0) {
                continue;
            }
            crowd.push_back(fd);
            const int port = udp ? boundPair(host, held) : 0;
            const std::string transport =
                udp ? "RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1)
                    : std::string("RTP/AVP/TCP;unicast");
            sessions += setUpAndPlay(fd, url, setupsEach, [&](int) { return transport; });
        }
        // The TCP crowd takes 1 KiB of each connection every half second.
        std::atomic<bool> stop{false};
        std::thread slow([&] {
            char buffer[1024];
            while (!udp && !stop) {
                for (int fd : crowd) {
                    ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        const OutsiderTries outsider = tryUntilPlayed(server.port, 60000);
        const int on = readers.on(*channel);
        stop = true;
        slow.join();
        readers.stop();
        channel->stop();
        for (int fd : crowd) {
            ::close(fd);
        }
        for (int fd : held) {
            ::close(fd);
        }
        state.counters["readers_playing"] = playing;
        state.counters["crowd_sessions"] = sessions;
        outsider.report(state);
        state.counters["readers_on"] = on;
    }
    state.SetLabel(std::string(everyConnection ? "connection_crowd/" : "few_hosts/") +
                   (udp ? "udp_never_read/" : "tcp_read_slowly/") + std::to_string(hosts));
}
BENCHMARK(BM_FewHostsHoldEverySession)
    ->Args({1, 2, 0})
    ->Args({0, 2, 0})
    ->Args({1, 16, 0})
    ->Args({0, 16, 0})
    ->Args({1, 8, 1})
    ->Args({0, 8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
