// A ground station's commands through the MAVLink TCP server while other
// clients connect and drop at a steady rate, with the relay's card on the
// screen as the program shows it (its connection window made and hidden).
//
// The program's QML set-up (tools/qmlstage) with its cloud simulator and
// demo data; Alice signed in; a MAVLink relay of the program's relay
// manager on the TCP server; the relay's card in a window. A controller
// station (a socket of this process, in a thread of its own) sends a
// COMMAND_LONG every 250 ms and times each COMMAND_ACK the simulated device
// sends back; another thread connects to the server and closes at once,
// `rate` times a second for 10 s. Per rate:
//
//   ack_p50_ms, ack_max_ms  from a command's sending to its answer (the
//                           commands of the storm and the 10 s after it)
//   acks_missing            commands without an answer 10 s after the storm
//   rss_before_MiB          the program's resident memory before the storm,
//   rss_grown_MiB           what it grew by the storm's end,
//   rss_after_MiB           and what it holds 10 s later
//   connects                connections the storm made
//   stopped_at_3GiB         1 when the storm was stopped early because the
//                           program's memory passed 3 GiB
//
// Run on a display (xvfb-run -a ...): the card draws through OpenGL effects.
//
// Figures, one run of the three rates in one process, on the project's
// 8-core virtual machine under other builds' load (load average 13-23).
// Before: the link reported its whole connection list on every client that
// came or went, the hidden connection window rebuilt its table each time,
// and the stations' commands went to the device through the GUI thread.
// After: the list reaches the window at most every 250 ms and its table
// only while it is shown; commands go from the server's thread to the cloud
// library's UDP thread.
//
//   rate/s  ack p50 / max               missing    RSS before -> 10 s after the storm
//   100     2.5 s / 4.1 s  ->  2 / 8 ms    0 -> 0     239 -> 464 MiB  ->  239 -> 239 MiB
//   280     28 s / 35 s    ->  2 / 25 ms   0 -> 0     442 -> 1,486 MiB -> 240 -> 240 MiB
//   600     198 s / 250 s  ->  2 / 6 ms    402 of 1,043 -> 0 of 41
//                                                     1,481 -> 3,821 MiB, storm stopped
//                                                     at 3 GiB  ->  240 -> 240 MiB
#include "CloudTransmissionWatchers.h"
#include "DeviceProtocols.h"
#include "LinkRemoverManager.h"
#include "MavlinkTCPServer.h"
#include "ProgramQmlTypes.h"
#include "QmlStage.h"
#include "RemoverConfiguration.h"
#include "TCPServer.h"
#include "TcpLinkConfiguration.h"
#include "VELKCloud.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VELKLinkUserManager.h"
#include "loopback.h"
#include "mavlink.h"
#include "process_memory.h"
#include "tcp_server_port.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QByteArray Terminal = QByteArrayLiteral("T-DEMO-ALICE-0000001");
constexpr int StormSeconds = 10;
constexpr int CommandIntervalMs = 250;
constexpr int SetMode = 176; // MAV_CMD_DO_SET_MODE

using Clock = std::chrono::steady_clock;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A ground station that sends COMMAND_LONG DO_SET_MODE to the device every
// CommandIntervalMs and times the answers.
class Controller
{
public:
    explicit Controller(quint16 port) : m_fd(benchsupport::connectLoopback(port)) {}
    ~Controller()
    {
        stop();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool connected() const { return m_fd >= 0; }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stopSending() { m_sending = false; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Milliseconds from each answered command to its answer, and the
    // number of commands sent.
    std::pair<std::vector<double>, int> delays() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> out;
        for (size_t i = 0; i < m_answered.size() && i < m_sent.size(); ++i) {
            out.push_back(std::chrono::duration<double, std::milli>(m_answered[i] - m_sent[i]).count());
        }
        return {out, int(m_sent.size())};
    }

private:
    QByteArray commandFrame()
    {
        mavlink_message_t m{};
        m.magic = MAVLINK_STX_V2;
        m.seq = m_seq++;
        m.sysid = 255;
        m.compid = 190;
        m.msgid = MAVLINK_MSG_ID_COMMAND_LONG;
        m.len = 33;
        // param1..7 (28) | command (2) | target system | target component | confirmation
        m.payload[28] = uint8_t(SetMode & 0xFF);
        m.payload[29] = uint8_t(SetMode >> 8);
        m.payload[30] = 1;
        m.payload[31] = 1;
        mavlink_msg_finalize(&m);
        uint8_t buffer[MAVLINK_MAX_PACKET_LEN];
        const uint16_t n = mavlink_msg_to_send_buffer(buffer, &m);
        return QByteArray(reinterpret_cast<const char *>(buffer), n);
    }

    void run()
    {
        auto next = Clock::now();
        mavlink_message_t rx{};
        mavlink_status_t status{};
        std::vector<char> buffer(65536);
        while (!m_stop) {
            if (m_sending && Clock::now() >= next) {
                const QByteArray frame = commandFrame();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_sent.push_back(Clock::now());
                }
                (void)::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
                next += std::chrono::milliseconds(CommandIntervalMs);
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                mavlink_message_t m;
                if (mavlink_parse_char(&rx, &status, uint8_t(buffer[size_t(i)]), &m) == MAVLINK_FRAMING_OK &&
                    m.msgid == MAVLINK_MSG_ID_COMMAND_ACK && (m.payload[0] | (m.payload[1] << 8)) == SetMode) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_answered.push_back(now);
                }
            }
        }
    }

    const int m_fd;
    uint8_t m_seq = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sending{true};
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_sent;
    std::vector<Clock::time_point> m_answered;
};

struct Environment
{
    QQmlEngine *engine = nullptr;
    QObject *window = nullptr;
    bool ready = false;
    QString error;

    Environment()
    {
        QmlStage::Options options;
        if (!QmlStage::instance()->start(options)) {
            error = QmlStage::instance()->errorString();
            return;
        }
        startDeviceProtocols(new MavlinkTransmissionWatcher(qApp), new VideoTransmissionWatcher(qApp));
        VELKCloud *cloud = VELKCloud::instance();
        VELKLinkUser *user = cloud->velkLinkUserInstance();
        QSignalSpy udpLogin(cloud, &VELKCloud::udpLoginSuccessfully);
        if (!QTest::qWaitFor([&] { return cloud->tcpConnectivityState() == 3; }, 20000)) {
            error = QStringLiteral("no TCP link to the simulator");
            return;
        }
        user->velkLinkUserManagerInstance()->login(QStringLiteral("alice@example.com"),
                                                   QStringLiteral("alice-pass"), 1, 0);
        if (!QTest::qWaitFor([&] { return user->userStatus() == 2; }, 20000) ||
            !(udpLogin.count() >= 1 || udpLogin.wait(20000)) ||
            !QTest::qWaitFor(
                [&] {
                    return user->getVelkLinkTerminalByCID(Terminal) &&
                           user->getVelkLinkTerminalByCID(Terminal)->onlineStatus();
                },
                20000)) {
            error = QStringLiteral("Alice or her drone is not on line");
            return;
        }
        // The card as the transmit panel loads it, in a window on the screen.
        engine = new QQmlEngine(qApp);
        QmlStage::instance()->attach(engine);
        QQmlComponent component(engine);
        component.setData(R"(import QtQuick 2.15
import QtQuick.Window 2.15
import VELK.Kestrow.Remover 1.0
Window {
    width: 400
    height: 300
    visible: true
    function showCard(relay) {
        cardLoader.source = ""
        cardLoader.removerConfiguration = relay
        cardLoader.source = relay ? relay.displaySettingsURL() : ""
    }
    Loader {
        id: cardLoader
        width: 220
        height: 160
        property RemoverConfiguration removerConfiguration: null
    }
})",
                          QUrl(QStringLiteral("qrc:/bench/StormCard.qml")));
        window = component.create();
        if (!window) {
            error = component.errorString();
            return;
        }
        ready = true;
    }
};

Environment &environment()
{
    static Environment env;
    return env;
}

// A MAVLink relay of the program's relay manager on the TCP server, switched
// on, its card shown.
struct Relay
{
    Environment &env;
    QPointer<RemoverConfiguration> relay;
    quint16 port = 0;

    explicit Relay(Environment &e) : env(e) {}
    bool start()
    {
        LinkRemoverManager *manager = programQmlObjects().linkRemoverManager;
        relay = manager->createConfiguration(RemoverConfiguration::TypeMavlink, LinkConfiguration::TypeTCP);
        relay->setDeviceID(Terminal);
        auto *tcp = qobject_cast<TcpLinkConfiguration *>(relay->linkConfiguration());
        tcp->setRemoteHost(QStringLiteral("127.0.0.1"));
        tcp->setLocalPort(0);
        if (manager->endCreateConfiguration(relay) != LinkRemoverManager::ConfigStatusOK) {
            return false;
        }
        QMetaObject::invokeMethod(env.window, "showCard", Q_ARG(QVariant, QVariant::fromValue<QObject *>(relay)));
        relay->setStatus(RemoverConfiguration::OpeningStatus);
        if (!QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::OpenedStatus; }, 20000)) {
            return false;
        }
        auto *link = qobject_cast<MavlinkTCPServer *>(relay->remoteLink());
        if (!link) {
            return false;
        }
        port = relaytest::listeningPort(link->server());
        return true;
    }
    ~Relay()
    {
        QMetaObject::invokeMethod(env.window, "showCard", Q_ARG(QVariant, QVariant::fromValue<QObject *>(nullptr)));
        if (relay) {
            relay->setStatus(RemoverConfiguration::ClosingStatus);
            (void)QTest::qWaitFor([this] { return relay->status() == RemoverConfiguration::ClosedStatus; },
                                  20000);
            programQmlObjects().linkRemoverManager->removeConfiguration(relay);
        }
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

void CommandsDuringAConnectionStorm(benchmark::State &state)
{
    Environment &env = environment();
    if (!env.ready) {
        state.SkipWithError(qPrintable(env.error));
        return;
    }
    const int rate = int(state.range(0));
    Relay relay(env);
    if (!relay.start()) {
        state.SkipWithError("the MAVLink TCP server did not start");
        return;
    }
    Controller controller(relay.port);
    if (!controller.connected()) {
        state.SkipWithError("the controller did not connect");
        return;
    }
    runFor(1000); // the role and the device's stream settle
    controller.start();

    std::atomic<int> connects{0};
    std::atomic<bool> stopped{false};
    double rssBefore = 0, rssGrown = 0, rssAfter = 0;
    for (auto _ : state) {
        rssBefore = double(kestrow_test::residentBytes());
        std::atomic<bool> done{false};
        std::thread storm([&] {
            const auto start = Clock::now();
            for (int i = 0; i < rate * StormSeconds && !stopped; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
                const int fd = benchsupport::connectLoopback(relay.port);
                if (fd >= 0) {
                    ++connects;
                    ::close(fd);
                }
            }
            done = true;
        });
        // The GUI thread runs as in the program while the storm lasts. A
        // program that cannot keep up would take the machine's memory: the
        // storm stops at 3 GiB.
        while (!done) {
            runFor(50);
            if (kestrow_test::residentBytes() > (qint64(3) << 30)) {
                stopped = true;
            }
        }
        storm.join();
        rssGrown = double(kestrow_test::residentBytes()) - rssBefore;
        controller.stopSending();
        runFor(10000);
        rssAfter = double(kestrow_test::residentBytes());
    }
    controller.stop();
    const auto [delays, sent] = controller.delays();
    state.counters["rate/s"] = rate;
    state.counters["connects"] = connects.load();
    state.counters["commands"] = sent;
    state.counters["acks_missing"] = sent - int(delays.size());
    state.counters["ack_p50_ms"] = percentile(delays, 0.5);
    state.counters["ack_max_ms"] = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    state.counters["rss_before_MiB"] = rssBefore / (1 << 20);
    state.counters["rss_grown_MiB"] = rssGrown / (1 << 20);
    state.counters["rss_after_MiB"] = rssAfter / (1 << 20);
    state.counters["stopped_at_3GiB"] = stopped ? 1 : 0;
}
BENCHMARK(CommandsDuringAConnectionStorm)
    ->Arg(100)
    ->Arg(280)
    ->Arg(600)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QmlStage::prepareProcess();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
