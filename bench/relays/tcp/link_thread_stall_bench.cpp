// How long the cloud link's thread stands still while LAN clients work the
// MAVLink TCP server of a MAVLink relay: the thread opens every datagram of
// the cloud (video and MAVLink) and sends the link's heartbeats, so each of
// its stalls delays every viewer and relay of every device by as much.
//
// A 1 ms timer runs on the library's UDP link thread (the cloud link's) and
// another on a thread of its own that does nothing else (the machine's own
// stalls: what any thread loses to the scheduler meanwhile). The relay runs
// as the user switches it on; a controller station is connected and the
// device's MAVLink flows (100 Hz). Per stress, while it lasts and for half a
// second after:
//
//   link_stall_ms     the longest the link thread's timer came late
//   idle_stall_ms     the same on the idle thread
//   server_stall_ms   the same on the thread of the relay's TCP server
//   stress_ms         how long the stress took (to the last client taken,
//                     or the last byte sent)
//
// Stresses (KESTROW_BENCH_ROUNDS rounds, 1 by default):
//
//   connect/N      N clients connect at once (non-blocking), stay until all
//                  are taken, then close
//   heartbeats     an observer sends valid HEARTBEATs (which its role may
//                  send: all go on to the device) as fast as the server
//                  reads them, for 3 s: the server reads it at its share
//                  and holds the rest back at the sender
//   false_starts   an observer sends 8 MiB of nested false starts (0xFE 0xFF
//                  over and over: every start byte opens a frame only its
//                  checksum, 263 bytes on, disproves)
//   flood/KIND     an observer writes as fast as the server reads, for 3 s:
//                  COMMAND_LONGs its role may not send (denied), the same
//                  with a wrong checksum (badcrc), or those and 40-byte runs
//                  of random bytes in turn (mixed); flood_MBps is the rate
//                  it reached
#include "loopback.h"
#include "mavlink.h"
#include "mavlink_relay_setup.h"

#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using benchsupport::MavlinkRelay;
using benchsupport::MavlinkRelaySetup;
using benchsupport::runFor;
using Clock = std::chrono::steady_clock;

constexpr int TailMs = 500;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A 1 ms timer in a thread, and the longest it came late while measuring.
class StallProbe
{
public:
    explicit StallProbe(QThread *thread)
    {
        m_anchor->moveToThread(thread);
        QMetaObject::invokeMethod(
            m_anchor,
            [this] {
                m_timer = new QTimer(m_anchor);
                m_timer->setTimerType(Qt::PreciseTimer);
                m_timer->setInterval(1);
                QObject::connect(m_timer, &QTimer::timeout, m_anchor, [this] {
                    const qint64 now = nowUs();
                    const qint64 last = m_last.exchange(now);
                    if (m_measuring.load() && last && now - last > m_longest.load()) {
                        m_longest = now - last;
                    }
                });
                m_timer->start();
            },
            Qt::BlockingQueuedConnection);
    }
    ~StallProbe()
    {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            m_anchor,
            [this, home] {
                delete m_timer;
                m_anchor->moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        delete m_anchor;
    }
    void start()
    {
        m_longest = 0;
        m_measuring = true;
    }
    // The longest gap beyond the timer's own millisecond, in ms.
    double stop()
    {
        m_measuring = false;
        return qMax<double>(0, double(m_longest.load()) / 1000 - 1);
    }

private:
    QObject *m_anchor = new QObject; // lives in the probed thread
    QTimer *m_timer = nullptr;
    std::atomic<qint64> m_last{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<bool> m_measuring{false};
};

MavlinkRelaySetup &environment()
{
    static MavlinkRelaySetup env(100);
    return env;
}

QByteArray frameBytes(mavlink_message_t &m)
{
    mavlink_msg_finalize(&m);
    QByteArray frame(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
    frame.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(frame.data()), &m));
    return frame;
}

QByteArray heartbeat(uint8_t seq)
{
    mavlink_message_t m{};
    m.magic = MAVLINK_STX_V2;
    m.msgid = MAVLINK_MSG_ID_HEARTBEAT;
    m.len = 9;
    m.seq = seq;
    m.sysid = 255;
    m.compid = 190;
    m.payload[4] = 6; // MAV_TYPE_GCS
    m.payload[8] = 3;
    return frameBytes(m);
}

// A COMMAND_LONG with MAV_CMD_COMPONENT_ARM_DISARM: an observer may not send it.
QByteArray deniedCommand(uint8_t seq)
{
    mavlink_message_t m{};
    m.magic = MAVLINK_STX_V2;
    m.msgid = MAVLINK_MSG_ID_COMMAND_LONG;
    m.len = 33;
    m.seq = seq;
    m.sysid = 254;
    m.compid = 190;
    m.payload[28] = 400 & 0xFF;
    m.payload[29] = 400 >> 8;
    m.payload[30] = 1;
    m.payload[31] = 1;
    return frameBytes(m);
}

QByteArray repeatTo(const QByteArray &unit, int size)
{
    QByteArray out;
    out.reserve(size + unit.size());
    while (out.size() < size) {
        out.append(unit);
    }
    return out;
}

// What a flooding station writes, about a MiB of it: COMMAND_LONGs its role
// may not send (kind 0), the same with a wrong checksum (1), or those two and
// 40-byte runs of random bytes in turn (2).
QByteArray floodBlock(int kind)
{
    std::mt19937 random(11);
    QByteArray out;
    for (int i = 0; out.size() < (1 << 20); ++i) {
        const int part = kind == 2 ? i % 3 : kind;
        switch (part) {
        case 0:
            out.append(deniedCommand(uint8_t(i)));
            break;
        case 1: {
            QByteArray bad = deniedCommand(uint8_t(i));
            bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x5A);
            out.append(bad);
            break;
        }
        default:
            for (int k = 0; k < 40; ++k) {
                out.append(char(random()));
            }
        }
    }
    return out;
}

// Sends everything on a blocking socket; false when the server went away.
bool sendAll(int fd, const QByteArray &bytes)
{
    for (qint64 at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += n;
    }
    return true;
}

// The relay, its controller station, and the probes; what a stress did.
struct Rig
{
    MavlinkRelaySetup &env = environment();
    MavlinkRelay relay{env};
    int controller = -1;
    QThread idleThread;
    std::unique_ptr<StallProbe> link, idle, server;
    QString error;

    Rig()
    {
        if (!env.ready) {
            error = env.error;
            return;
        }
        if (!relay.start()) {
            error = QStringLiteral("the MAVLink TCP server did not start");
            return;
        }
        controller = benchsupport::connectLoopback(relay.port);
        if (controller < 0 || !sendAll(controller, heartbeat(0)) ||
            !QTest::qWaitFor([this] { return relay.link->connections().size() == 1; }, 10000)) {
            error = QStringLiteral("the controller did not connect");
            return;
        }
        ::fcntl(controller, F_SETFL, O_NONBLOCK);
        idleThread.setObjectName(QStringLiteral("bench-idle"));
        idleThread.start();
        link = std::make_unique<StallProbe>(MavlinkRelaySetup::linkThread());
        idle = std::make_unique<StallProbe>(&idleThread);
        server = std::make_unique<StallProbe>(relay.link->server()->thread());
        runFor(300);
    }
    ~Rig()
    {
        link.reset();
        idle.reset();
        server.reset();
        idleThread.quit();
        idleThread.wait();
        if (controller >= 0) {
            ::close(controller);
        }
    }
    // What the device sends the controller, read and thrown away.
    void drainController()
    {
        char buffer[65536];
        while (controller >= 0 && ::recv(controller, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    // Runs the stress (in a thread of its own) while the probes measure,
    // until `over` holds (asked in this thread once the stress has run), and
    // half a second after it.
    template<typename Stress>
    void measure(benchmark::State &state, const char *name, Stress stress,
                 const std::function<bool()> &over = {})
    {
        for (StallProbe *p : {link.get(), idle.get(), server.get()}) {
            p->start();
        }
        const auto start = Clock::now();
        std::atomic<bool> done{false};
        qint64 stressMs = 0;
        std::thread t([&] {
            stress();
            stressMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            done = true;
        });
        while (!done) {
            runFor(20);
            drainController();
        }
        t.join();
        if (over) {
            (void)QTest::qWaitFor(over, 30000);
            stressMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        }
        runFor(TailMs);
        drainController();
        state.counters["link_stall_ms"] = link->stop();
        state.counters["idle_stall_ms"] = idle->stop();
        state.counters["server_stall_ms"] = server->stop();
        state.counters["stress_ms"] = double(stressMs);
        double load[3] = {0, 0, 0};
        (void)getloadavg(load, 3);
        state.counters["load"] = load[0];
        printf(
            "%-24s link thread %6.1f ms, idle thread %6.1f ms, server thread %6.1f ms (%lld ms, load %.1f)\n",
            name, state.counters["link_stall_ms"].value, state.counters["idle_stall_ms"].value,
            state.counters["server_stall_ms"].value, static_cast<long long>(stressMs), load[0]);
        fflush(stdout);
    }
};

// Clients whose connection the server has closed.
int closedByServer(const std::vector<int> &fds)
{
    std::vector<pollfd> polls;
    for (int fd : fds) {
        polls.push_back({fd, POLLRDHUP, 0});
    }
    ::poll(polls.data(), polls.size(), 0);
    return int(std::count_if(polls.begin(), polls.end(),
                             [](const pollfd &p) { return p.revents & (POLLRDHUP | POLLHUP | POLLERR); }));
}

void Connect(benchmark::State &state)
{
    const int count = int(state.range(0));
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(2 * count + 200)) {
        state.SkipWithError("the open-file limit is too low for the clients and their server's sockets");
        return;
    }
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    for (auto _ : state) {
        std::vector<int> clients;
        const std::string name = "connect/" + std::to_string(count);
        rig.measure(
            state, name.c_str(),
            [&] {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(rig.relay.port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                for (int i = 0; i < count; ++i) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    (void)::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
                    clients.push_back(fd);
                }
            },
            // Until the server has dealt with them all: taken (the link
            // counts them) or closed (past the stations it serves).
            [&] { return closedByServer(clients) + rig.relay.link->connections().size() - 1 >= count; });
        state.counters["taken"] = double(rig.relay.link->connections().size() - 1);
        state.counters["closed"] = double(closedByServer(clients));
        for (int fd : clients) {
            ::close(fd);
        }
        (void)QTest::qWaitFor([&] { return rig.relay.link->connections().size() == 1; }, 30000);
    }
}
BENCHMARK(Connect)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An observer connected after the controller, whose traffic is the stress.
void Observer(benchmark::State &state, const char *name,
              const std::function<void(benchmark::State &, int fd)> &send)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    const int observer = benchsupport::connectLoopback(rig.relay.port);
    if (observer < 0 || !QTest::qWaitFor([&] { return rig.relay.link->connections().size() == 2; }, 10000)) {
        state.SkipWithError("the observer did not connect");
        return;
    }
    // What the device sends it, read and thrown away.
    std::atomic<bool> reading{true};
    std::thread sink([&] {
        char buffer[65536];
        while (reading) {
            pollfd p{observer, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(observer, buffer, sizeof buffer, 0) <= 0) {
                break;
            }
        }
    });
    for (auto _ : state) {
        rig.measure(state, name, [&] { send(state, observer); });
    }
    reading = false;
    sink.join();
    ::close(observer);
}

void sendOnce(benchmark::State &state, int fd, const QByteArray &bytes)
{
    if (!sendAll(fd, bytes)) {
        state.SkipWithError("the server closed the observer");
    }
}

// Sends the block again and again for that long; the bytes sent.
qint64 sendFor(benchmark::State &state, int fd, const QByteArray &block, std::chrono::seconds duration)
{
    qint64 sent = 0;
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        if (!sendAll(fd, block)) {
            state.SkipWithError("the server closed the observer");
            break;
        }
        sent += block.size();
    }
    return sent;
}

void Heartbeats(benchmark::State &state)
{
    constexpr int Seconds = 3;
    // Small writes: the server takes them at the station's share, and a
    // write blocks until it has room.
    QByteArray block;
    for (int i = 0; block.size() < 4096; ++i) {
        block.append(heartbeat(uint8_t(i)));
    }
    qint64 sent = 0;
    Observer(state, "heartbeats", [&](benchmark::State &s, int fd) {
        sent = sendFor(s, fd, block, std::chrono::seconds(Seconds));
    });
    state.counters["sent_MB"] = double(sent) / 1e6;
}
BENCHMARK(Heartbeats)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FalseStarts(benchmark::State &state)
{
    const QByteArray bytes = repeatTo(QByteArray("\xFE\xFF", 2), 8 << 20);
    Observer(state, "false_starts", [&](benchmark::State &s, int fd) { sendOnce(s, fd, bytes); });
}
BENCHMARK(FalseStarts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Flood(benchmark::State &state)
{
    constexpr int Seconds = 3;
    const int kind = int(state.range(0));
    const QByteArray block = floodBlock(kind);
    const char *names[] = {"flood/denied", "flood/badcrc", "flood/mixed"};
    qint64 sent = 0;
    Observer(state, names[kind], [&](benchmark::State &s, int fd) {
        sent = sendFor(s, fd, block, std::chrono::seconds(Seconds));
    });
    state.counters["flood_MBps"] = double(sent) / 1e6 / Seconds;
}
BENCHMARK(Flood)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
