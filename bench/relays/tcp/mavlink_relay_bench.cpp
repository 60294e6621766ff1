// One device's MAVLink to 8 ground stations, one of which has stopped
// reading: through the program's MAVLink TCP server, and through
// mavlink-router beside it, in one run, the two sides taking turns.
//
// Ours: the cloud simulator sends the device's telemetry at 1,000 or 10,000
// frames per second (control command "mavlink_flood", one frame per UDP
// 0x80C0 datagram, 1 ms tick), each frame sent as soon as it is sealed
// (spread over the tick, as the cloud sends them) or each tick's frames
// back to back (bursty, the second case); the program opens each datagram in the
// cloud library's UDP link thread and, in the same thread, takes it through
// the MAVLink device protocol's sequencer and bus to the MAVLink relay,
// which hands it to the relay's TCP server; the server writes it to the 8
// stations on loopback. The relay is the program's: a MAVLink relay of the
// relay manager with link type TCP.
//
// The peer: mavlink-router (C++, epoll, one thread), its path in the
// environment variable KESTROW_MAVLINK_ROUTER (the side is skipped, saying
// so, when it is not set), listening on loopback for UDP (server mode) and
// TCP. A thread of this process sends it the same frames (the simulator's
// capture, renumbered as the simulator does) as plain MAVLink datagrams,
// on the schedule the simulator kept in our run just before (spread), or
// in the same back-to-back ticks (bursty).
//
// The stations are plain sockets read by one thread of this process that
// cuts frames with the program's MAVLink core; each sends one ground
// station heartbeat when it connects (mavlink-router routes a message with
// a target, the capture's COMMAND_ACK, only to links that have been heard
// from). The last station is stalled: its receive buffer is 4 KiB and it
// never reads. Before each measurement 6 MiB go through the relay (the peer:
// as datagrams), so that the stalled station's backlog has filled the
// system's buffers and reached the server's cap.
//
// Each run prints a line; at the end a table gives, per rate, the medians
// over the rounds (environment variable KESTROW_BENCH_ROUNDS, 3) of both
// sides, their ratios, the load, and whether the goals are met:
//
//   p50 within 2x of the peer's at both rates
//   p99 below 2 ms at 10,000/s
//   CPU of the whole process at or below the peer's at 10,000/s, within
//   1.2x at 1,000/s
//
// Per run:
//
//   msgs/s        frames the side received per second (ours: that arrived in
//                 the library; the peer: that were sent to it)
//   sent/s        frames sent per second (ours: by the simulator)
//   delivered/s   frames each reading station received per second (mean)
//   lat_p50_us,   from the frame's UDP send (ours: the simulator's, which
//   lat_p90_us,   notes the send time of each frame on the machine's
//   lat_p99_us,   monotonic clock; the peer: this process's sender) to its
//   lat_max_us    delivery to a station (read from its socket), over the 7
//                 stations that read
//   over_2ms_pct  share of the frames later than 2 ms
//   lib_p50_us,   ours: the same from the datagram's arrival in the library
//   lib_p99_us    (the UDP link thread has opened it)
//   srv_p50_us,   ours: the same from the bus's hand-over to the relay (a
//   srv_p99_us    second subscriber of the topic, called just before the
//                 relay's): the TCP server's share
//   cpu_pct       CPU of the whole process, in % of one core (ours: every
//                 thread but the stations' and the peer's sender; the
//                 peer: mavlink-routerd), from each thread's time on a CPU
//                 in ns (schedstat; the clock ticks of /proc's stat are
//                 10 ms, a tenth of what a side spends at 1,000/s in a run)
//   cpu_*_pct     ours, by thread: the GUI thread, the library's UDP link
//                 thread (socket, decryption, the device protocol's
//                 sequencer and bus, and the relay's TCP server where it
//                 runs there), the relays' I/O pool threads, the I/O loop,
//                 the others (the library's TCP link and video data
//                 threads among them)
//   wakes_*/s     times per second the threads of a group slept and were
//                 woken (voluntary context switches): what the design costs
//                 whatever the machine's load (the peer: its process)
//   dropped_KiB   ours: what the server dropped for the stalled station
//
// Figures, medians of three rounds per side, before and after runs taking
// turns in one session (before, after, before, after, after, before), on
// the project's 8-core virtual machine under other work's load (load
// average 5-7 in the first pair, 10-14 after); p50 / p99 from the UDP
// send, CPU of the whole process in % of a core, 8 stations, one stalled.
// Before: the relay's TCP server in the cloud link's thread, writing when
// that thread was about to wait. After: the server and its stations'
// reading in a pool thread; the device's stream written from the cloud
// link's thread, a frame waiting at most 0.1 ms for the rest of its pass.
//
//                       ours before           ours after            mavlink-router (after's rounds)
//   1,000/s spread      222 us / 7.3 ms 12.6%  160 us / 2.8 ms  9.5%  148 us / 2.5 ms  7.1%
//   1,000/s bursty      219 us / 2.3 ms 12.5%  193 us / 3.7 ms 10.0%  150 us / 2.1 ms  9.4%
//   10,000/s spread     1.34 ms / 10 ms 26.3%  765 us / 7.3 ms 27.7%  1.57 ms / 11 ms 47.6%
//   10,000/s bursty     337 us / 4.0 ms 16.7%  433 us / 5.1 ms 19.5%  761 us / 6.2 ms 51.9%
//
// Ratios to mavlink-router in the same round (medians), after: p50 1.09x /
// 1.29x at 1,000/s, 0.58x / 0.87x at 10,000/s; CPU 1.34x / 1.06x at
// 1,000/s (1.28-2.15x from round to round), 0.56x / 0.40x at 10,000/s.
// At this load both sides' latency is mostly the machine's: the peer too
// stays far above its 0.1 ms at 10,000/s on an idle machine.
//
// Near idle (load 0.1-0.7), CPU from schedstat, 8 s floods at 1,000/s,
// medians of 4 rounds, ours / mavlink-router:
//
//                       stations' reader on its own CPU     left to the scheduler
//   1,000/s spread      8.5% / 6.5% (1.30x), p50 1.40x      5.3% / 4.6% (1.15x), p50 1.20x
//   1,000/s bursty      8.0% / 6.9% (1.16x), p50 1.43x      5.5% / 4.1% (1.33x), p50 1.35x
//   10,000/s spread     34.8% / 47.3% (0.74x), p50 0.55x    24.3% / 42.4% (0.57x), p50 1.47x
//   10,000/s bursty     9.2% / 47.7% (0.19x), p50 0.79x     7.6% / 41.1% (0.18x), p50 0.65x
//
// Both sides make the same system calls per datagram (one receive, one
// write per reading station, one wait) and wake the stations' reader as
// often; what ours spends beyond the peer at 1,000/s (10-15 us a datagram)
// is in user space, spread over the Qt event loop's dispatch, the signals
// from the link to the bus, the sequencer and AES-GCM, none above 4 % of
// the thread.
//
// What still differs between the sides: ours receives the cloud's sealed
// datagrams (AES-128-GCM, opened in the library) and takes each frame
// through the device protocol's sequencer and bus, the peer plain MAVLink;
// the simulator (Python) paces ours, a thread of this process the peer; no
// QML reads the connection table's counters.
#include "CloudSimulator.h"
#include "CloudTransmissionWatchers.h"
#include "DeviceMavlinkProtocol.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "MavlinkTCPServer.h"
#include "TCPConn.h"
#include "TCPConnectionInformation.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "TcpLinkTypes.h"
#include "VELKCloud.h"
#include "VELKLinkClientUdp.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "mavlink.h"
#include "mavlink_relay_setup.h"
#include "thread_times.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const QByteArray Terminal = QByteArrayLiteral("T-BENCH-MAVLINK-0001");
constexpr int StationCount = 8;
// The flood lasts floodSeconds(rate); the measurement skips its first
// WarmUpMs and its last half second. At 1,000/s it lasts longer: a side
// spends 50-100 ms of CPU a second there, and a few seconds' share of the
// machine's hiccups moves that by a tenth. The library renews its UDP keys
// (a pause of one round trip) after at most 60,000 datagrams, once or twice
// a round; a renewal that falls in a run shows in its maximum.
double floodSeconds(double rate)
{
    return rate <= 1000 ? 8 : 3;
}
constexpr int WarmUpMs = 500;
constexpr int TailMs = 500;
// Written through each side before the flood, so that the stalled station's
// backlog has filled the system's buffers (up to 4 MiB on Linux) and reached
// the server's cap when the measurement starts.
constexpr int PrefillBytes = 6 * 1024 * 1024;

// The stations' reader has a CPU of its own: the last this process may use,
// when it may use three or more; everything else (ours, the simulator,
// mavlink-router and its sender) gets the others. Left to the scheduler, the
// reader is now and then woken onto the CPU of the thread that writes to it,
// where it preempts the writer between two stations' writes, and now and then
// on another CPU, where the writer pays for waking it: a side's CPU at
// 1,000/s then switches between two levels from run to run (5 % and 9 % of a
// core for ours), and the two sides' rounds compare those levels rather than
// the sides. Ground stations are other processes, usually on other CPUs or
// machines. KESTROW_BENCH_STATIONS_FREE leaves the reader to the scheduler.
int stationsCpu = -1;

void reserveStationsCpu()
{
    cpu_set_t allowed;
    if (qEnvironmentVariableIsSet("KESTROW_BENCH_STATIONS_FREE")
        || sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 3) {
        return;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            stationsCpu = cpu;
            break;
        }
    }
    CPU_CLR(stationsCpu, &allowed);
    // Threads and processes started from here on inherit it.
    sched_setaffinity(0, sizeof allowed, &allowed);
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ours: arrival in the library of the newest frame with each sequence
// number. At 10,000 frames/s a number comes back every 25.6 ms, far above
// the latencies measured.
std::array<std::atomic<qint64>, 256> arrival;
// When the bus handed it to the relay.
std::array<std::atomic<qint64>, 256> relayed;
std::atomic<quint64> arrived{0};

void onDatagram(const QByteArray &frame)
{
    const int at = frame.indexOf(Terminal);
    if (at < 0 || frame.size() < at + 22 + 8) {
        return;
    }
    const char *mav = frame.constData() + at + 22;
    const uchar magic = uchar(mav[0]);
    if (magic != 0xFD && magic != 0xFE) {
        return;
    }
    arrival[uchar(mav[magic == 0xFD ? 4 : 2])].store(nowNs(), std::memory_order_relaxed);
    arrived.fetch_add(1, std::memory_order_relaxed);
}

using benchsupport::ThreadTimes;
using benchsupport::threadTimes;

// A frame's sequence number and a moment.
using Stamp = std::pair<quint8, qint64>;

// A ground station's heartbeat (MAV_TYPE_GCS) from 255/190, the system the
// capture's COMMAND_ACK is addressed to.
QByteArray stationHeartbeat()
{
    mavlink_message_t m{};
    m.magic = MAVLINK_STX_V2;
    m.msgid = MAVLINK_MSG_ID_HEARTBEAT;
    m.len = 9;
    m.sysid = 255;
    m.compid = 190;
    m.payload[4] = 6; // MAV_TYPE_GCS
    m.payload[5] = 8; // MAV_AUTOPILOT_INVALID
    m.payload[8] = 3; // MAVLink 3
    mavlink_msg_finalize(&m);
    QByteArray frame(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
    frame.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(frame.data()), &m));
    return frame;
}

// The stations: sockets on loopback read by one thread.
class StationSockets
{
public:
    // ours: latencies from the library's arrival and the relay's hand-over
    // are taken too.
    bool connectAll(quint16 port, bool stalled, bool ours)
    {
        m_ours = ours;
        const QByteArray hello = stationHeartbeat();
        for (int i = 0; i < StationCount; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (stalled && i == StationCount - 1) {
                const int small = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
                ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size()) {
                ::close(fd);
                return false;
            }
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            m_fds.push_back(fd);
        }
        m_readers = stalled ? StationCount - 1 : StationCount;
        m_parsers.assign(size_t(m_readers), Parser{});
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~StationSockets()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        for (int fd : m_fds) {
            ::close(fd);
        }
    }
    void startMeasuring()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Room for a whole run, so that no growth of theirs holds the
        // stations' thread up while it measures.
        m_deliveries.clear();
        m_deliveries.reserve(1 << 20);
        m_library.clear();
        m_library.reserve(1 << 20);
        m_server.clear();
        m_server.reserve(1 << 20);
        m_measuring = true;
    }
    struct Measured
    {
        std::vector<Stamp> deliveries;
        std::vector<qint64> library; // ours: from the library's arrival
        std::vector<qint64> server;  // ours: from the relay's hand-over
    };
    Measured stopMeasuring()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_measuring = false;
        return {std::move(m_deliveries), std::move(m_library), std::move(m_server)};
    }
    quint64 delivered() const { return m_delivered.load(); }
    int readers() const { return m_readers; }
    pid_t tid() const { return m_tid.load(); }

private:
    struct Parser
    {
        mavlink_message_t rx{};
        mavlink_status_t status{};
    };

    void run()
    {
        pthread_setname_np(pthread_self(), "bench-stations");
        m_tid = pid_t(::gettid());
        if (stationsCpu >= 0) {
            cpu_set_t own;
            CPU_ZERO(&own);
            CPU_SET(stationsCpu, &own);
            pthread_setaffinity_np(pthread_self(), sizeof own, &own);
        }
        std::vector<pollfd> polls;
        for (int i = 0; i < m_readers; ++i) {
            polls.push_back({m_fds[size_t(i)], POLLIN, 0});
        }
        // The 7 stations that read in every run are measured.
        const int measured = StationCount - 1;
        std::vector<char> buffer(65536);
        std::vector<Stamp> batch;
        std::vector<qint64> library, server;
        while (!m_stop) {
            if (::poll(polls.data(), polls.size(), 50) <= 0) {
                continue;
            }
            for (int i = 0; i < m_readers; ++i) {
                if (!(polls[size_t(i)].revents & POLLIN)) {
                    continue;
                }
                const ssize_t n = ::read(m_fds[size_t(i)], buffer.data(), buffer.size());
                const qint64 now = nowNs();
                for (ssize_t k = 0; k < n; ++k) {
                    mavlink_message_t m;
                    Parser &p = m_parsers[size_t(i)];
                    if (mavlink_parse_char(&p.rx, &p.status, uint8_t(buffer[size_t(k)]), &m) !=
                            MAVLINK_FRAMING_OK ||
                        m.sysid == 255) {
                        continue; // another station's heartbeat, through the peer
                    }
                    m_delivered.fetch_add(1, std::memory_order_relaxed);
                    if (i < measured) {
                        batch.emplace_back(m.seq, now);
                        if (m_ours) {
                            library.push_back(now - arrival[m.seq].load(std::memory_order_relaxed));
                            server.push_back(now - relayed[m.seq].load(std::memory_order_relaxed));
                        }
                    }
                }
            }
            if (!batch.empty()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_measuring) {
                    m_deliveries.insert(m_deliveries.end(), batch.begin(), batch.end());
                    m_library.insert(m_library.end(), library.begin(), library.end());
                    m_server.insert(m_server.end(), server.begin(), server.end());
                }
                batch.clear();
                library.clear();
                server.clear();
            }
        }
    }

    std::vector<int> m_fds;
    int m_readers = 0;
    bool m_ours = false;
    std::vector<Parser> m_parsers;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<quint64> m_delivered{0};
    std::mutex m_mutex;
    bool m_measuring = false;
    std::vector<Stamp> m_deliveries;
    std::vector<qint64> m_library;
    std::vector<qint64> m_server;
};

// Each delivery timed from the latest send of its sequence number before it
// (a number comes back every 25.6 ms at 10,000/s, every 256 ms at 1,000/s).
std::vector<qint64> fromSend(const std::vector<Stamp> &deliveries, const std::vector<Stamp> &sends)
{
    std::array<std::vector<qint64>, 256> bySeq;
    for (const Stamp &s : sends) {
        bySeq[s.first].push_back(s.second);
    }
    for (auto &times : bySeq) {
        std::sort(times.begin(), times.end());
    }
    std::vector<qint64> out;
    out.reserve(deliveries.size());
    for (const Stamp &d : deliveries) {
        const auto &times = bySeq[d.first];
        auto it = std::upper_bound(times.begin(), times.end(), d.second);
        if (it != times.begin()) {
            out.push_back(d.second - *std::prev(it));
        }
    }
    return out;
}

double percentile(std::vector<qint64> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]);
}

// ---- ours ----------------------------------------------------------------

struct Environment : benchsupport::MavlinkRelaySetup
{
    Environment() : MavlinkRelaySetup(1, &onDatagram) {}

    double simulatorSent()
    {
        return sim.command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QStringLiteral("mavlink_sent"))
            .toDouble();
    }

    // The frames the simulator's floods sent since the last call.
    std::vector<Stamp> floodSends()
    {
        const QJsonObject log = sim.command(QStringLiteral("mavlink_flood_log"), {}, 30000);
        const QByteArray seqs =
            QByteArray::fromBase64(log.value(QStringLiteral("seq")).toString().toLatin1());
        const QByteArray times =
            QByteArray::fromBase64(log.value(QStringLiteral("ns")).toString().toLatin1());
        std::vector<Stamp> out;
        if (times.size() != seqs.size() * 8) {
            return out;
        }
        out.reserve(size_t(seqs.size()));
        for (int i = 0; i < seqs.size(); ++i) {
            qint64 t;
            std::memcpy(&t, times.constData() + 8 * i, 8);
            out.emplace_back(quint8(seqs.at(i)), t);
        }
        return out;
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

using benchsupport::runFor;

// The measured part of a flood that has begun: after the warm-up the
// stations measure for the window, while the side's counters are read
// just before it (before) and just after it (after). The window's length
// in seconds, and the frames each reading station received in it.
struct Window
{
    double seconds = 0;
    double delivered = 0;
    StationSockets::Measured measured;
};
template<typename Before, typename After>
Window measure(StationSockets &stations, double rate, Before before, After after)
{
    Window w;
    runFor(WarmUpMs);
    before();
    const quint64 delivered0 = stations.delivered();
    stations.startMeasuring();
    const qint64 start = nowNs();
    runFor(int(floodSeconds(rate) * 1000) - WarmUpMs - TailMs);
    const qint64 end = nowNs();
    w.measured = stations.stopMeasuring();
    const quint64 delivered1 = stations.delivered();
    after();
    w.seconds = double(end - start) / 1e9;
    w.delivered = double(delivered1 - delivered0) / stations.readers();
    return w;
}

// The relay, and when the bus hands each packet to it.
struct Relay : benchsupport::MavlinkRelay
{
    koq::broker::Subscriber *stamp = nullptr;

    explicit Relay(Environment &e) : MavlinkRelay(e) {}

    bool start()
    {
        if (!MavlinkRelay::start()) {
            return false;
        }
        // When the bus hands a packet to the relay, which writes it on in
        // the same call (the bus's thread): a second subscriber of the
        // device's topic, called just before the relay's.
        stamp = new koq::broker::Subscriber;
        QObject::connect(
            stamp, &koq::broker::Subscriber::message, stamp,
            [](const koq::broker::Message &m) {
                const QByteArray &d = m.data();
                if (d.size() > 4) {
                    relayed[uchar(d.at(uchar(d.at(0)) == 0xFD ? 4 : 2))].store(nowNs());
                }
            },
            Qt::DirectConnection);
        DeviceMavlinkProtocol::instance()->subscribe(koq::broker::Topic(Terminal, 0), stamp);
        return true;
    }
    ~Relay()
    {
        if (stamp) {
            QObject::connect(stamp, &koq::broker::Subscriber::unsubscribed, stamp, &QObject::deleteLater);
            stamp->unsubscribe();
        }
    }
    qint64 droppedBytes() const
    {
        qint64 n = 0;
        for (TCPConnectionInformation *i : link->connectionInformations()) {
            n += i->connection()->droppedBytes(); // an atomic of a live connection
        }
        return n;
    }
};

// Before the flood, bytes for every station through write: chunk holds
// frames whole frames, written burst bytes at a time. The stations that
// read keep up, the stalled one fills up.
template<typename Write>
bool prefill(StationSockets &stations, const QByteArray &chunk, int frames, int burst, Write write)
{
    for (int written = 0; written < PrefillBytes;) {
        const quint64 before = stations.delivered();
        const int chunks = qMax(1, burst / chunk.size());
        for (int i = 0; i < chunks; ++i, written += chunk.size()) {
            write(chunk);
        }
        const quint64 due = before + quint64(chunks) * quint64(frames) * quint64(stations.readers());
        if (!QTest::qWaitFor([&] { return stations.delivered() >= due; }, 10000)) {
            return false;
        }
    }
    return true;
}

// What one run measured, for the table at the end.
// How the datagrams come: as the simulator sends a tick's frames, each as
// soon as it is sealed (spread over the tick, as a real cloud link spreads
// them), or a tick's frames back to back.
enum class Feed
{
    Spread,
    Bursty
};

const char *feedName(Feed feed)
{
    return feed == Feed::Spread ? "spread" : "bursty";
}

// The gaps between sends, median, in microseconds.
double gapP50(const std::vector<Stamp> &sends)
{
    std::vector<qint64> times;
    for (const Stamp &s : sends) {
        times.push_back(s.second);
    }
    std::sort(times.begin(), times.end());
    std::vector<qint64> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    return percentile(gaps, 0.5) / 1000;
}

struct Figures
{
    double p50 = 0, p99 = 0, cpu = 0, load = 0, gap = 0;
};
// (side, rate, feed, stalled)
std::map<std::tuple<QString, int, int, int>, std::vector<Figures>> results;

void report(benchmark::State &state, const QString &side, double rate, Feed feed, bool stalled,
            const std::vector<qint64> &latencies, double cpu, const std::vector<Stamp> &sends)
{
    state.counters["rate"] = rate;
    state.counters["stalled"] = stalled ? 1 : 0;
    state.counters["lat_p50_us"] = percentile(latencies, 0.50) / 1000;
    state.counters["lat_p90_us"] = percentile(latencies, 0.90) / 1000;
    state.counters["lat_p99_us"] = percentile(latencies, 0.99) / 1000;
    state.counters["lat_max_us"] =
        latencies.empty() ? 0 : double(*std::max_element(latencies.begin(), latencies.end())) / 1000;
    state.counters["samples"] = double(latencies.size());
    state.counters["over_2ms_pct"] = latencies.empty()
                                         ? 0
                                         : 100.0 *
                                               double(std::count_if(latencies.begin(), latencies.end(),
                                                                    [](qint64 l) { return l > 2000000; })) /
                                               double(latencies.size());
    state.counters["cpu_pct"] = cpu;
    state.counters["feed_gap_p50_us"] = gapP50(sends);
    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    const Figures f{state.counters["lat_p50_us"], state.counters["lat_p99_us"], cpu, load[0],
                    state.counters["feed_gap_p50_us"]};
    results[{side, int(rate), int(feed), stalled ? 1 : 0}].push_back(f);
    printf("%-14s %5.0f/s %-6s stalled %d: p50 %5.0f us p99 %5.0f us, cpu %5.1f%% of a core, "
           "feed gaps p50 %4.0f us, load %.1f\n",
           qPrintable(side), rate, feedName(feed), int(stalled), f.p50, f.p99, f.cpu, f.gap, f.load);
    fflush(stdout);
}

// The moments (from the first) the simulator sent the frames of our latest
// spread run at each rate: the peer is fed on the same schedule.
std::map<int, std::vector<qint64>> spreadSchedule;

// The peer's sender thread, while it runs; left out of our CPU.
std::atomic<pid_t> peerSenderTid{0};

void Ours(benchmark::State &state, int rate, Feed feed, bool stalled)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    Relay relay(env);
    if (!relay.start()) {
        state.SkipWithError("the MAVLink TCP server did not start");
        return;
    }
    StationSockets stations;
    if (!stations.connectAll(relay.port, stalled, true) ||
        !QTest::qWaitFor([&] { return relay.link->connections().size() == StationCount; }, 10000)) {
        state.SkipWithError("the stations did not connect");
        return;
    }
    // The device's data runs (the watch is open) before the flood starts.
    if (!QTest::qWaitFor([&] { return stations.delivered() > 0; }, 10000)) {
        state.SkipWithError("the device's MAVLink does not come");
        return;
    }
    // Device heartbeats, 64 to a write.
    const QByteArray heartbeat = QByteArray::fromHex("fd09000007010100000004000000020381040340e4");
    if (!prefill(stations, heartbeat.repeated(64), 64, 65536,
                 [&](const QByteArray &chunk) { relay.link->writeByteArray(chunk); })) {
        state.SkipWithError("the stations did not take the prefill");
        return;
    }

    double seconds = 0, arrivals = 0, delivered = 0, sent = 0;
    StationSockets::Measured measured;
    std::vector<Stamp> sends;
    std::map<QString, double> cpu;   // % of one core by thread group
    std::map<QString, double> wakes; // wake-ups per second by thread group
    for (auto _ : state) {
        env.floodSends(); // forgets what earlier runs noted
        const QJsonObject flood = env.sim.command(QStringLiteral("mavlink_flood"),
                                                  {{QStringLiteral("cid"), QString::fromLatin1(Terminal)},
                                                   {QStringLiteral("rate"), rate},
                                                   {QStringLiteral("seconds"), floodSeconds(rate)},
                                                   {QStringLiteral("tickMs"), 1},
                                                   {QStringLiteral("burst"), feed == Feed::Bursty},
                                                   {QStringLiteral("sendLog"), true}});
        if (flood.value(QStringLiteral("sessions")).toInt() != 1) {
            state.SkipWithError("the simulator does not flood");
            return;
        }
        double sent0 = 0;
        quint64 arrived0 = 0, arrived1 = 0;
        std::map<int, ThreadTimes> before, after;
        Window w = measure(
            stations, rate,
            [&] {
                sent0 = env.simulatorSent();
                before = threadTimes();
                arrived0 = arrived.load();
            },
            [&] {
                arrived1 = arrived.load();
                sent = env.simulatorSent() - sent0;
                after = threadTimes();
            });
        runFor(TailMs + 200); // the flood ends
        sends = env.floodSends();

        seconds = w.seconds;
        measured = std::move(w.measured);
        arrivals = double(arrived1 - arrived0);
        delivered = w.delivered;
        const pid_t main = ::getpid();
        for (const auto &[tid, t] : after) {
            const auto it = before.find(tid);
            const double used = double(t.runNs - (it == before.end() ? 0 : it->second.runNs)) / 1e9;
            const double woken = double(t.switches - (it == before.end() ? 0 : it->second.switches));
            if (tid == stations.tid() || tid == peerSenderTid.load()) {
                continue;
            }
            QString group = QStringLiteral("other");
            if (tid == main) {
                group = QStringLiteral("gui");
            } else if (t.name == QLatin1String("Relays I/O loop")) {
                group = QStringLiteral("ioloop");
            } else if (t.name.startsWith(QLatin1String("Relays I/O pool"))) {
                group = QStringLiteral("pool");
            } else if (t.name.startsWith(QLatin1String("VELKLinkClientU"))) {
                group = QStringLiteral("udp");
            }
            cpu[group] += 100.0 * used / seconds;
            wakes[group] += woken / seconds;
            if (qEnvironmentVariableIsSet("KESTROW_BENCH_THREADS")) {
                fprintf(stderr, "%d %s %.1f%%\n", tid, qPrintable(t.name), 100.0 * used / seconds);
            }
        }
    }
    const std::vector<qint64> latencies = fromSend(measured.deliveries, sends);
    double program = 0;
    for (const auto &[group, pct] : cpu) {
        program += pct;
    }
    state.counters["msgs/s"] = arrivals / seconds;
    state.counters["sent/s"] = sent / seconds;
    state.counters["delivered/s"] = delivered / seconds;
    state.counters["lib_p50_us"] = percentile(measured.library, 0.50) / 1000;
    state.counters["lib_p99_us"] = percentile(measured.library, 0.99) / 1000;
    state.counters["srv_p50_us"] = percentile(measured.server, 0.50) / 1000;
    state.counters["srv_p99_us"] = percentile(measured.server, 0.99) / 1000;
    state.counters["cpu_gui_pct"] = cpu[QStringLiteral("gui")];
    state.counters["cpu_udp_pct"] = cpu[QStringLiteral("udp")];
    state.counters["cpu_pool_pct"] = cpu[QStringLiteral("pool")];
    state.counters["cpu_ioloop_pct"] = cpu[QStringLiteral("ioloop")];
    state.counters["cpu_other_pct"] = cpu[QStringLiteral("other")];
    state.counters["wakes_udp/s"] = wakes[QStringLiteral("udp")];
    state.counters["wakes_pool/s"] = wakes[QStringLiteral("pool")];
    state.counters["wakes_gui/s"] = wakes[QStringLiteral("gui")];
    state.counters["dropped_KiB"] = double(relay.droppedBytes()) / 1024;
    if (feed == Feed::Spread && !sends.empty()) {
        std::vector<qint64> &schedule = spreadSchedule[rate];
        schedule.clear();
        for (const Stamp &s : sends) {
            schedule.push_back(s.second - sends.front().second);
        }
    }
    report(state, QStringLiteral("ours"), rate, feed, stalled, latencies, program, sends);
}

// ---- the peer ------------------------------------------------------------

// The simulator's capture, each frame with every sequence number (its
// checksum made again), in the simulator's order.
std::vector<std::array<QByteArray, 256>> captureFrames()
{
    std::vector<std::array<QByteArray, 256>> out;
    QFile file(QFileInfo(CloudSimulator::scriptPath())
                   .dir()
                   .filePath(QStringLiteral("testdata/mavlink-capture.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    const QJsonArray downlink =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("downlink")).toArray();
    for (const QJsonValue &entry : downlink) {
        const QByteArray bytes =
            QByteArray::fromHex(entry.toObject().value(QStringLiteral("hex")).toString().toLatin1());
        mavlink_message_t rx{}, m{};
        mavlink_status_t status{};
        bool whole = false;
        for (char c : bytes) {
            whole = mavlink_parse_char(&rx, &status, uint8_t(c), &m) == MAVLINK_FRAMING_OK;
        }
        if (!whole) {
            return {};
        }
        std::array<QByteArray, 256> numbered;
        for (int seq = 0; seq < 256; ++seq) {
            m.seq = uint8_t(seq);
            QByteArray frame(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
            frame.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(frame.data()), &m));
            numbered[size_t(seq)] = frame;
        }
        out.push_back(numbered);
    }
    return out;
}

quint16 freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// mavlink-routerd on loopback: UDP in (server mode), TCP server for the stations.
struct Router
{
    QTemporaryDir dir;
    QProcess process;
    quint16 udpPort = 0, tcpPort = 0;
    int udp = -1; // the sender's socket
    bool ready = false;
    QString error;
    std::vector<std::array<QByteArray, 256>> frames = captureFrames();

    Router()
    {
        const QString program = qEnvironmentVariable("KESTROW_MAVLINK_ROUTER");
        if (program.isEmpty()) {
            error = QStringLiteral("KESTROW_MAVLINK_ROUTER is not set (the path of mavlink-routerd): "
                                   "the mavlink-router side is skipped");
            return;
        }
        if (frames.empty()) {
            error = QStringLiteral("the simulator's MAVLink capture could not be read");
            return;
        }
        udpPort = freePort(SOCK_DGRAM);
        tcpPort = freePort(SOCK_STREAM);
        QFile conf(dir.filePath(QStringLiteral("main.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write("[General]\nDebugLogLevel = error\n");
        conf.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {QStringLiteral("-c"), conf.fileName(), QStringLiteral("-t"),
                                QString::number(tcpPort), QStringLiteral("127.0.0.1:%1").arg(udpPort)});
        if (!process.waitForStarted(10000)) {
            error = QStringLiteral("mavlink-routerd did not start: ") + process.errorString();
            return;
        }
        const bool listening = QTest::qWaitFor(
            [this] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(tcpPort);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
                ::close(fd);
                return ok;
            },
            10000);
        if (!listening) {
            error = QStringLiteral("mavlink-routerd does not listen on TCP %1").arg(tcpPort);
            return;
        }
        udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        ready = true;
    }
    ~Router()
    {
        if (udp >= 0) {
            ::close(udp);
        }
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void send(const QByteArray &datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(udpPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(udp, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
    }
    // Time on a CPU (ns), voluntary context switches: of the process's threads.
    std::pair<qint64, qint64> times() const
    {
        std::pair<qint64, qint64> sum{0, 0};
        for (const auto &[tid, t] : benchsupport::threadTimes(process.processId())) {
            sum.first += t.runNs;
            sum.second += t.switches;
        }
        return sum;
    }
};

Router &router()
{
    static Router r;
    return r;
}

// Sends the capture to mavlink-router at a rate, noting each send: spread,
// on the schedule the simulator kept in our latest spread run at that rate
// (evenly, when there is none); bursty, as the simulator's bursty flood
// (what is due by now, back to back, every millisecond).
class PeerSender
{
public:
    PeerSender(const Router &r, double rate, Feed feed) : m_router(r), m_rate(rate), m_feed(feed)
    {
        const auto it = spreadSchedule.find(int(rate));
        if (feed == Feed::Spread && it != spreadSchedule.end()) {
            m_schedule = it->second;
        }
        m_sends.reserve(size_t(rate * floodSeconds(rate)) + 1024);
        m_thread = std::thread([this] { run(); });
    }
    ~PeerSender()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Once the flood is over.
    std::vector<Stamp> sends()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return std::move(m_sends);
    }
    quint64 sent() const { return m_sent.load(); }
    bool onSchedule() const { return !m_schedule.empty(); }

private:
    void send(quint64 n, quint8 seq)
    {
        const QByteArray &frame = m_router.frames[n % m_router.frames.size()][seq];
        m_sends.emplace_back(seq, nowNs());
        m_router.send(frame);
        m_sent.fetch_add(1, std::memory_order_relaxed);
    }
    // To the microsecond: the system's sleep for the most of it (its timer
    // slack set to nothing), the rest spun.
    static void waitUntil(std::chrono::steady_clock::time_point t)
    {
        const auto early = t - std::chrono::microseconds(150);
        if (std::chrono::steady_clock::now() < early) {
            std::this_thread::sleep_until(early);
        }
        while (std::chrono::steady_clock::now() < t) {
        }
    }
    void run()
    {
        pthread_setname_np(pthread_self(), "bench-peer-send");
        ::prctl(PR_SET_TIMERSLACK, 1UL);
        peerSenderTid = pid_t(::gettid());
        const auto start = std::chrono::steady_clock::now();
        const quint64 total = quint64(m_rate * floodSeconds(m_rate));
        quint8 seq = 0;
        if (m_feed == Feed::Spread) {
            for (quint64 n = 0; n < total; ++n, ++seq) {
                const qint64 at = n < m_schedule.size() ? m_schedule[n] : qint64(double(n) * 1e9 / m_rate);
                waitUntil(start + std::chrono::nanoseconds(at));
                send(n, seq);
            }
        } else {
            quint64 done = 0;
            for (auto tick = start; done < total; tick += std::chrono::milliseconds(1)) {
                std::this_thread::sleep_until(tick);
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const quint64 due = std::min(total, quint64(elapsed * m_rate));
                for (; done < due; ++done, ++seq) {
                    send(done, seq);
                }
            }
        }
        peerSenderTid = 0;
    }

    const Router &m_router;
    const double m_rate;
    const Feed m_feed;
    std::vector<qint64> m_schedule;
    std::vector<Stamp> m_sends;
    std::atomic<quint64> m_sent{0};
    std::thread m_thread;
};

void Peer(benchmark::State &state, int rate, Feed feed, bool stalled)
{
    Router &r = router();
    if (!r.ready) {
        state.SkipWithError(qPrintable(r.error));
        return;
    }
    StationSockets stations;
    if (!stations.connectAll(r.tcpPort, stalled, false)) {
        state.SkipWithError("the stations did not connect to mavlink-router");
        return;
    }
    // The router knows each station once its heartbeat is in; then the
    // device's frames reach every one.
    const QByteArray heartbeat = r.frames.front()[0];
    if (!QTest::qWaitFor(
            [&] {
                r.send(heartbeat);
                return stations.delivered() >= quint64(stations.readers());
            },
            10000)) {
        state.SkipWithError("mavlink-router does not forward");
        return;
    }
    // One frame to a datagram (mavlink-router reads a datagram's further
    // frames only when the next one comes), of the longest kind: an
    // ENCAPSULATED_DATA (no target, 267 bytes); 16 at a time, which its
    // socket's receive buffer takes.
    mavlink_message_t big{};
    big.magic = MAVLINK_STX_V2;
    big.msgid = 131;
    big.len = 255;
    big.sysid = 1;
    big.compid = 1;
    std::fill(big.payload, big.payload + 255, uint8_t(0x55));
    mavlink_msg_finalize(&big);
    QByteArray frame(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
    frame.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(frame.data()), &big));
    if (!prefill(stations, frame, 1, 16 * frame.size(), [&](const QByteArray &chunk) { r.send(chunk); })) {
        state.SkipWithError("the stations did not take the prefill");
        return;
    }

    double seconds = 0, delivered = 0, sent = 0, cpu = 0, wakes = 0;
    StationSockets::Measured measured;
    std::vector<Stamp> sends;
    for (auto _ : state) {
        PeerSender sender(r, rate, feed);
        quint64 sent0 = 0;
        std::pair<qint64, qint64> before, after;
        Window w = measure(
            stations, rate,
            [&] {
                sent0 = sender.sent();
                before = r.times();
            },
            [&] {
                sent = double(sender.sent() - sent0);
                after = r.times();
            });
        sends = sender.sends();
        runFor(200);

        seconds = w.seconds;
        measured = std::move(w.measured);
        delivered = w.delivered;
        cpu = 100.0 * double(after.first - before.first) / 1e9 / seconds;
        wakes = double(after.second - before.second) / seconds;
    }
    state.counters["msgs/s"] = sent / seconds;
    state.counters["sent/s"] = sent / seconds;
    state.counters["delivered/s"] = delivered / seconds;
    state.counters["wakes/s"] = wakes;
    report(state, QStringLiteral("mavlink-router"), rate, feed, stalled, fromSend(measured.deliveries, sends),
           cpu, sends);
}

template<typename T> double median(std::vector<T> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? double(v[v.size() / 2])
                        : (double(v[v.size() / 2 - 1]) + double(v[v.size() / 2])) / 2;
}

void printTable()
{
    printf("\nmedians over the rounds (p50 / p99 in us, CPU of the whole process in %% of a core; "
           "feed: median gap between datagrams sent, in us):\n");
    if (stationsCpu >= 0) {
        printf("the stations' reader on CPU %d, the rest on the others\n", stationsCpu);
    } else {
        printf("the stations' reader where the scheduler puts it\n");
    }
    printf("%-28s %-34s %-34s %-24s %s\n", "run", "ours", "mavlink-router", "ours/peer", "goals");
    for (const int stalled : {1, 0}) {
        for (const int rate : {1000, 10000}) {
            for (const Feed feed : {Feed::Spread, Feed::Bursty}) {
                const auto ours = results.find({QStringLiteral("ours"), rate, int(feed), stalled});
                if (ours == results.end()) {
                    continue;
                }
                const auto peer = results.find({QStringLiteral("mavlink-router"), rate, int(feed), stalled});
                auto pick = [](const std::vector<Figures> &v, double Figures::*f) {
                    std::vector<double> x;
                    for (const Figures &r : v) {
                        x.push_back(r.*f);
                    }
                    return median(x);
                };
                const double o50 = pick(ours->second, &Figures::p50), o99 = pick(ours->second, &Figures::p99);
                const double ocpu = pick(ours->second, &Figures::cpu),
                             load = pick(ours->second, &Figures::load);
                char run[64], mine[80], theirs[80] = "skipped", ratio[64] = "-", goals[160] = "";
                snprintf(run, sizeof run, "%d/s %s stalled %d", rate, feedName(feed), stalled);
                snprintf(mine, sizeof mine, "%.0f / %.0f, %.1f%% (feed %.0f)", o50, o99, ocpu,
                         pick(ours->second, &Figures::gap));
                QString met;
                if (peer != results.end()) {
                    const double p50 = pick(peer->second, &Figures::p50),
                                 p99 = pick(peer->second, &Figures::p99);
                    const double pcpu = pick(peer->second, &Figures::cpu);
                    snprintf(theirs, sizeof theirs, "%.0f / %.0f, %.1f%% (feed %.0f)", p50, p99, pcpu,
                             pick(peer->second, &Figures::gap));
                    snprintf(ratio, sizeof ratio, "%.2fx / %.2fx, %.2fx", o50 / p50, o99 / p99, ocpu / pcpu);
                    const double cpuGoal = rate >= 10000 ? 1.0 : 1.2;
                    met += QStringLiteral("p50 within 2x %1; CPU within %2x %3")
                               .arg(o50 <= 2 * p50 ? "met" : "not met")
                               .arg(cpuGoal)
                               .arg(ocpu <= cpuGoal * pcpu ? "met" : "not met");
                }
                snprintf(goals, sizeof goals, "%s", qPrintable(met));
                printf("%-28s %-34s %-34s %-24s %s (load %.1f)\n", run, mine, theirs, ratio, goals, load);
            }
        }
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    reserveStationsCpu();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int rounds = qEnvironmentVariableIsSet("KESTROW_BENCH_ROUNDS")
                           ? qMax(1, qEnvironmentVariableIntValue("KESTROW_BENCH_ROUNDS"))
                           : 3;
    // The sides take turns, so that both see the same spell of the machine's
    // load; ours first, so that the peer is fed on the schedule ours just had.
    auto add = [](const char *side, void (*run)(benchmark::State &, int, Feed, bool), int rate, Feed feed,
                  int stalled, int round) {
        const std::string name = std::string(side) + "/rate:" + std::to_string(rate) +
                                 "/feed:" + feedName(feed) + "/stalled:" + std::to_string(stalled) +
                                 "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [run, rate, feed, stalled](benchmark::State &s) { run(s, rate, feed, stalled != 0); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    for (int round = 1; round <= rounds; ++round) {
        for (const int rate : {1000, 10000}) {
            for (const Feed feed : {Feed::Spread, Feed::Bursty}) {
                add("Ours", &Ours, rate, feed, 1, round);
                add("MavlinkRouter", &Peer, rate, feed, 1, round);
            }
        }
    }
    // Without the stalled station, once: what it costs the others.
    add("Ours", &Ours, 10000, Feed::Spread, 0, 1);
    add("MavlinkRouter", &Peer, 10000, Feed::Spread, 0, 1);
    benchmark::RunSpecifiedBenchmarks();
    printTable();
    benchmark::Shutdown();
    return 0;
}
