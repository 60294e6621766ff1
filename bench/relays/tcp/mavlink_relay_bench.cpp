// One device's MAVLink to 8 ground stations through the MAVLink TCP server.
//
// The cloud simulator sends the device's telemetry evenly at 1,000 or 10,000
// frames per second (control command "mavlink_flood", one frame per UDP
// 0x80C0 datagram, 1 ms tick); the program opens each datagram in the cloud
// library's UDP link thread and, in the same thread, takes it through the
// MAVLink device protocol's sequencer and bus to the MAVLink relay, which
// hands it to the TCP server's queue (the link's direct writer); the server's
// thread writes it to 8 stations on loopback, at once when it finds the
// thread idle, gathered for at most its window while frames come faster. The
// stations are plain sockets read by one thread of this process that cuts
// frames with the program's MAVLink core.
//
// Three runs: 1,000 frames/s to 8 reading stations (rate:1000 stalled:0);
// 10,000 frames/s to the same (rate:10000 stalled:0), and with one station
// that stops reading (stalled:1; its receive buffer is 4 KiB, so its backlog
// reaches the server's cap within a second). Each run prints a line with its
// figures beside the goals:
//
//   1,000/s        lat_p50 below 0.1 ms, lat_p99 below 1 ms
//   10,000/s       lat_p99 below 2 ms, cpu_relay_pct within 10% of a core,
//                  and with a stalled station the others as without one
//
// Per run:
//
//   msgs/s        frames that arrived in the library per second
//   sent/s        frames the simulator sent per second (sent - arrived: lost
//                 in the system's UDP buffers)
//   delivered/s   frames each reading station received per second (mean)
//   lat_p50_us,   from a datagram's arrival in the library (the UDP link
//   lat_p90_us,   thread has opened it) to the frame's delivery to a station
//   lat_p99_us,
//   lat_max_us    (read from its socket), over the 7 stations that read in
//                 both runs
//   over_2ms_pct  share of the frames later than 2 ms
//   srv_p50_us,   the same from the bus's hand-over to the relay (a second
//   srv_p99_us    subscriber of the topic, called just before the relay's):
//                 the TCP server's share
//   cpu_relay_pct CPU of the relay's own threads: the GUI thread (relay,
//                 TCP link, the channel states), the I/O loop and the pool
//                 threads (the server with its permission chain and its
//                 connections live on one pool thread), in % of one core
//   cpu_udp_pct   CPU of the library's UDP link thread: socket, decryption,
//                 and the device protocol's sequencer and bus with the
//                 relay's hand-over to the server's queue
//   cpu_program_pct the whole program: every thread but the stations'
//   cpu_other_pct the process's other threads (the library's video data
//                 thread among them, which a MAVLink stream should not wake)
//   cpu_*_pct     the parts of cpu_relay_pct
//   wakes_*/s     times per second the threads of a group slept and were
//                 woken (voluntary context switches): what the design costs
//                 whatever the machine's load
//   dropped_KiB   what the server dropped for the stalled station
//
// The relay is the program's: a MAVLink relay of the relay manager with link
// type TCP. What still differs from the program: no QML reads the
// connection table's counters; the simulator's pacing sets the rate (compare
// msgs/s with 10,000).
#include "CloudSimulator.h"
#include "thread_times.h"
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

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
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
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const QByteArray Terminal = QByteArrayLiteral("T-BENCH-MAVLINK-0001");
constexpr int StationCount = 8;
// The flood lasts Seconds; the measurement skips its first WarmUpMs and its
// last half second. The runs together stay about at the 60,000 datagrams
// after which the library renews its UDP keys (a pause of one round trip),
// which then falls in the last run's unmeasured tail.
constexpr double Seconds = 3;
constexpr int WarmUpMs = 500;
constexpr int TailMs = 500;
// Written into the link before the flood, so that a stalled station's
// backlog has filled the system's buffers (up to 4 MiB on Linux) and reached
// the server's cap when the measurement starts.
constexpr int PrefillBytes = 6 * 1024 * 1024;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Arrival in the library of the newest frame with each sequence number. At
// 10,000 frames/s a number comes back every 25.6 ms, far above the latencies
// measured.
std::array<std::atomic<qint64>, 256> arrival;
// When the relay wrote it into the link (GUI thread).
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

// The stations: sockets on loopback read by one thread.
class StationSockets
{
public:
    bool connectAll(quint16 port, bool stalled)
    {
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
            if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
                ::close(fd);
                return false;
            }
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            m_fds.push_back(fd);
        }
        m_readers = stalled ? StationCount - 1 : StationCount;
        m_parsers.assign(m_readers, Parser{});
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
        m_latencies.clear();
        m_latencies.reserve(1 << 20);
        m_serverLatencies.clear();
        m_serverLatencies.reserve(1 << 20);
        m_measuring = true;
    }
    // From the library, and from the relay's write into the link.
    std::pair<std::vector<qint64>, std::vector<qint64>> stopMeasuring()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_measuring = false;
        return {std::move(m_latencies), std::move(m_serverLatencies)};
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
        std::vector<pollfd> polls;
        for (int i = 0; i < m_readers; ++i) {
            polls.push_back({m_fds[i], POLLIN, 0});
        }
        // The 7 stations that read in both runs are measured.
        const int measured = StationCount - 1;
        std::vector<char> buffer(65536);
        std::vector<qint64> batch, server;
        while (!m_stop) {
            if (::poll(polls.data(), polls.size(), 50) <= 0) {
                continue;
            }
            for (int i = 0; i < m_readers; ++i) {
                if (!(polls[i].revents & POLLIN)) {
                    continue;
                }
                const ssize_t n = ::read(m_fds[i], buffer.data(), buffer.size());
                const qint64 now = nowNs();
                for (ssize_t k = 0; k < n; ++k) {
                    mavlink_message_t m;
                    if (mavlink_parse_char(&m_parsers[i].rx, &m_parsers[i].status, uint8_t(buffer[k]), &m) ==
                        MAVLINK_FRAMING_OK) {
                        m_delivered.fetch_add(1, std::memory_order_relaxed);
                        if (i < measured) {
                            batch.push_back(now - arrival[m.seq].load(std::memory_order_relaxed));
                            server.push_back(now - relayed[m.seq].load(std::memory_order_relaxed));
                        }
                    }
                }
            }
            if (!batch.empty()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_measuring) {
                    m_latencies.insert(m_latencies.end(), batch.begin(), batch.end());
                    m_serverLatencies.insert(m_serverLatencies.end(), server.begin(), server.end());
                }
                batch.clear();
                server.clear();
            }
        }
    }

    std::vector<int> m_fds;
    int m_readers = 0;
    std::vector<Parser> m_parsers;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<quint64> m_delivered{0};
    std::mutex m_mutex;
    bool m_measuring = false;
    std::vector<qint64> m_latencies;
    std::vector<qint64> m_serverLatencies;
};

struct Environment
{
    QTemporaryDir dir;
    CloudSimulator sim;
    LinkRemoverManager *manager = nullptr; // lives as long as the process
    bool ready = false;
    QString error;

    Environment()
    {
        const QByteArray data = R"({"appKey": "QZ7TX2LW5NB0R8YH3MVE",
 "accounts": [{"cid": "U-BENCH-MAVLINK-0001", "email": "bench@example.com", "password": "bench-pass"}],
 "terminals": [{"cid": "T-BENCH-MAVLINK-0001", "owner": "bench@example.com", "online": true, "cameras": []}],
 "dataStreams": {"mavlinkHz": 1}})";
        QFile f(dir.filePath(QStringLiteral("bench.json")));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        f.close();
        if (!sim.start({QStringLiteral("--log-level"), QStringLiteral("warning")}, f.fileName())) {
            error = sim.errorString();
            return;
        }
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = sim.tcpPort();
        config.udpPort = sim.udpPort();
        VELKCloud::setGlobalConfig(config);
        VELKCloud::LinkTimings timings;
        timings.udpKeyExchangeMinimum = 400;
        VELKCloud::setLinkTimings(timings);
        VELKCloud *cloud = VELKCloud::instance();
        QObject::connect(cloud->udpClientInstance(), &VELKLinkClientUdp::messageReceived,
                         cloud->udpClientInstance(), &onDatagram, Qt::DirectConnection);
        startDeviceProtocols(new MavlinkTransmissionWatcher, new VideoTransmissionWatcher);
        VELKLinkUser *user = cloud->velkLinkUserInstance();
        bool udpIn = false;
        QObject::connect(cloud, &VELKCloud::udpLoginSuccessfully, [&udpIn] { udpIn = true; });
        if (!QTest::qWaitFor([cloud] { return cloud->tcpConnectivityState() == 3; }, 10000)) {
            error = QStringLiteral("no TCP link");
            return;
        }
        user->velkLinkUserManagerInstance()->login(QStringLiteral("bench@example.com"),
                                                   QStringLiteral("bench-pass"), 1, 0);
        if (!QTest::qWaitFor([&udpIn] { return udpIn; }, 10000)) {
            error = QStringLiteral("no UDP sign-in");
            return;
        }
        // The relays, as the application has them once the user is known.
        registerTcpLinkTypes();
        manager = new LinkRemoverManager(dir.path());
        manager->setSettingsScopeID(user->userCID());
        manager->clear();
        manager->load();
        if (!QTest::qWaitFor(
                [user] {
                    return user->getVelkLinkTerminalByCID(Terminal) &&
                           user->getVelkLinkTerminalByCID(Terminal)->onlineStatus();
                },
                10000)) {
            error = QStringLiteral("the device is not online");
            return;
        }
        ready = true;
    }

    double simulatorSent()
    {
        return sim.command(QStringLiteral("data_streams"))
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QStringLiteral("mavlink_sent"))
            .toDouble();
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

// Runs this (the GUI) thread's event loop for ms, as the program runs it.
// (QTest::qWait sleeps 10 ms between its passes over the events, which
// would add up to 10 ms to every frame the GUI thread hands on.)
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A MAVLink relay of the relay manager on the MAVLink TCP server, switched
// on as the user does.
struct Relay
{
    Environment &env;
    QPointer<RemoverConfiguration> relay;
    MavlinkTCPServer *link = nullptr; // the relay's
    koq::broker::Subscriber *stamp = nullptr;
    quint16 port = 0;

    explicit Relay(Environment &e) : env(e) {}

    bool start()
    {
        relay =
            env.manager->createConfiguration(RemoverConfiguration::TypeMavlink, LinkConfiguration::TypeTCP);
        relay->setDeviceID(Terminal);
        auto *tcp = qobject_cast<TcpLinkConfiguration *>(relay->linkConfiguration());
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(0);
        if (env.manager->endCreateConfiguration(relay) != LinkRemoverManager::ConfigStatusOK) {
            return false;
        }
        relay->setStatus(RemoverConfiguration::OpeningStatus);
        if (!QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::OpenedStatus; },
                             10000)) {
            return false;
        }
        link = qobject_cast<MavlinkTCPServer *>(relay->remoteLink());
        if (!link) {
            return false;
        }
        // When the bus hands a packet to the relay, which writes it into the
        // server's queue in the same call (the bus's thread): a second
        // subscriber of the device's topic, called just before the relay's.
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
        TCPServer *server = link->server();
        QMetaObject::invokeMethod(
            server, [server] { return server->serverPort(); }, Qt::BlockingQueuedConnection, &port);
        return true;
    }
    ~Relay()
    {
        if (stamp) {
            QObject::connect(stamp, &koq::broker::Subscriber::unsubscribed, stamp, &QObject::deleteLater);
            stamp->unsubscribe();
        }
        if (relay) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
            (void)QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::ClosedStatus; },
                                  10000);
            env.manager->removeConfiguration(relay);
        }
        // The device's data is closed at the cloud before the next run opens it.
        (void)QTest::qWaitFor(
            [this] {
                return env.sim.command(QStringLiteral("data_streams"))
                    .value(QStringLiteral("watches"))
                    .toArray()
                    .isEmpty();
            },
            10000);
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

double percentile(std::vector<qint64> &v, double p)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]);
}

void MavlinkToEightStations(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    const double rate = double(state.range(0));
    const bool stalled = state.range(1) != 0;
    Relay relay(env);
    if (!relay.start()) {
        state.SkipWithError("the MAVLink TCP server did not start");
        return;
    }
    StationSockets stations;
    if (!stations.connectAll(relay.port, stalled) ||
        !QTest::qWaitFor([&] { return relay.link->connections().size() == StationCount; }, 10000)) {
        state.SkipWithError("the stations did not connect");
        return;
    }
    // The device's data runs (the watch is open) before the flood starts.
    if (!QTest::qWaitFor([&] { return stations.delivered() > 0; }, 10000)) {
        state.SkipWithError("the device's MAVLink does not come");
        return;
    }

    // Whole heartbeats (as the device sends them) for every station, 64 KiB
    // at a time: the stations that read keep up, a stalled one fills up.
    const QByteArray heartbeat = QByteArray::fromHex("fd09000007010100000004000000020381040340e4");
    const QByteArray chunk = heartbeat.repeated(4096 / heartbeat.size());
    const quint64 perChunk = quint64(4096 / heartbeat.size());
    for (int written = 0; written < PrefillBytes;) {
        const quint64 before = stations.delivered();
        for (int i = 0; i < 16; ++i, written += chunk.size()) {
            relay.link->writeByteArray(chunk);
        }
        const quint64 due = before + 16 * perChunk * quint64(stations.readers());
        if (!QTest::qWaitFor([&] { return stations.delivered() >= due; }, 10000)) {
            state.SkipWithError("the stations did not take the prefill");
            return;
        }
    }

    double seconds = 0, arrivals = 0, delivered = 0, sent = 0;
    std::vector<qint64> latencies, serverLatencies;
    std::map<QString, double> cpu;   // % of one core by thread group
    std::map<QString, double> wakes; // wake-ups per second by thread group
    for (auto _ : state) {
        const QJsonObject flood = env.sim.command(QStringLiteral("mavlink_flood"),
                                                  {{QStringLiteral("cid"), QString::fromLatin1(Terminal)},
                                                   {QStringLiteral("rate"), rate},
                                                   {QStringLiteral("seconds"), Seconds},
                                                   {QStringLiteral("tickMs"), 1}});
        if (flood.value(QStringLiteral("sessions")).toInt() != 1) {
            state.SkipWithError("the simulator does not flood");
            return;
        }
        runFor(WarmUpMs);
        const double sent0 = env.simulatorSent();
        const auto before = threadTimes();
        const quint64 arrived0 = arrived.load();
        const quint64 delivered0 = stations.delivered();
        stations.startMeasuring();
        const qint64 start = nowNs();
        runFor(int(Seconds * 1000) - WarmUpMs - TailMs);
        const qint64 end = nowNs();
        std::tie(latencies, serverLatencies) = stations.stopMeasuring();
        const quint64 arrived1 = arrived.load();
        sent = env.simulatorSent() - sent0;
        const quint64 delivered1 = stations.delivered();
        const auto after = threadTimes();
        runFor(TailMs + 200); // the flood ends

        seconds = double(end - start) / 1e9;
        arrivals = double(arrived1 - arrived0);
        delivered = double(delivered1 - delivered0) / stations.readers();
        const double tick = double(sysconf(_SC_CLK_TCK));
        const pid_t main = ::getpid();
        for (const auto &[tid, t] : after) {
            const auto it = before.find(tid);
            const double used = double(t.ticks - (it == before.end() ? 0 : it->second.ticks)) / tick;
            const double woken = double(t.switches - (it == before.end() ? 0 : it->second.switches));
            QString group = QStringLiteral("other");
            if (tid == main) {
                group = QStringLiteral("gui");
            } else if (tid == stations.tid()) {
                cpu[QStringLiteral("stations")] += 100.0 * used / seconds;
                continue;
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
    state.counters["rate"] = rate;
    state.counters["stalled"] = stalled ? 1 : 0;
    state.counters["msgs/s"] = arrivals / seconds;
    state.counters["sent/s"] = sent / seconds;
    state.counters["delivered/s"] = delivered / seconds;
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
    state.counters["srv_p50_us"] = percentile(serverLatencies, 0.50) / 1000;
    state.counters["srv_p99_us"] = percentile(serverLatencies, 0.99) / 1000;
    state.counters["cpu_relay_pct"] =
        cpu[QStringLiteral("gui")] + cpu[QStringLiteral("ioloop")] + cpu[QStringLiteral("pool")];
    state.counters["cpu_program_pct"] = cpu[QStringLiteral("gui")] + cpu[QStringLiteral("ioloop")] +
                                        cpu[QStringLiteral("pool")] + cpu[QStringLiteral("udp")] +
                                        cpu[QStringLiteral("other")];
    state.counters["cpu_gui_pct"] = cpu[QStringLiteral("gui")];
    state.counters["cpu_ioloop_pct"] = cpu[QStringLiteral("ioloop")];
    state.counters["cpu_pool_pct"] = cpu[QStringLiteral("pool")];
    state.counters["cpu_udp_pct"] = cpu[QStringLiteral("udp")];
    state.counters["cpu_other_pct"] = cpu[QStringLiteral("other")];
    state.counters["cpu_stations_pct"] = cpu[QStringLiteral("stations")];
    state.counters["wakes_ioloop/s"] = wakes[QStringLiteral("ioloop")];
    state.counters["wakes_pool/s"] = wakes[QStringLiteral("pool")];
    state.counters["wakes_gui/s"] = wakes[QStringLiteral("gui")];
    state.counters["dropped_KiB"] = double(relay.droppedBytes()) / 1024;

    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    const double p50 = state.counters["lat_p50_us"], p99 = state.counters["lat_p99_us"];
    const double relayCpu = state.counters["cpu_relay_pct"], programCpu = state.counters["cpu_program_pct"];
    if (rate <= 1000) {
        printf("rate %.0f/s stalled %d: p50 %.0f us (goal < 100) p99 %.0f us (goal < 1000), "
               "cpu relay %.1f%% program %.1f%% of a core, load %.1f\n",
               rate, int(stalled), p50, p99, relayCpu, programCpu, load[0]);
    } else {
        printf("rate %.0f/s stalled %d: p50 %.0f us p99 %.0f us (goal < 2000), "
               "cpu relay %.1f%% (goal <= 10) program %.1f%% of a core, load %.1f\n",
               rate, int(stalled), p50, p99, relayCpu, programCpu, load[0]);
    }
    fflush(stdout);
}
BENCHMARK(MavlinkToEightStations)
    ->ArgNames({"rate", "stalled"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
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
    return 0;
}
