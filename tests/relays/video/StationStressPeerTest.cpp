// What MAVLink ground stations can do to the program's other streams: a
// station that floods the MAVLink TCP server (node-mavlink,
// tools/mavlink-peer/flood.js, as fast as the server reads), two thousand
// clients connecting at once, and thirty stations each sending its whole
// share (tools/mavlink-peer/stations.js), must leave the device's video,
// another station's commands and the cloud link's keys as they were.
//
// The simulated device sends MAVLink and the video of its camera; the
// program carries them as it does for a user: a MAVLink relay on the
// MAVLink TCP server and a video relay on the video TCP link (H.265 in
// MPEG-TS), both of the relay manager. A controller station
// (tools/mavlink-peer/station.js) sends a COMMAND_LONG every 250 ms and
// times each COMMAND_ACK; a viewer takes the device's frames from the H.265
// framer as the viewers do; ffprobe reads the MPEG-TS over TCP and prints
// each packet as it comes. While the stress lasts, the frames must keep
// coming to both and every command must be answered, as soon as in the same
// run just before the stress (a window as long, which shows what the shared
// machine does meanwhile) give or take a few times over, and never later
// than an idle machine's bounds, stretched as far as the machine is
// crowded, allow at the least (see expectUntouched). What a command waits
// behind the simulator, the cloud's stand-in, lagging behind its own socket
// is the simulator's, not the program's: each answer is judged less that
// wait, which the simulator's stamps tell (DeviceAnswers). Nothing the
// stress leaves behind (a backlog the stations' shares still hand on, a
// listen queue to work through) can reach the window it is judged against.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "LinkRemoverManager.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkRelayPeer.h"
#include "MavlinkTCPServer.h"
#include "TCPConn.h"
#include "TCPServer.h"
#include "TcpLinkTypes.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "VideoTcpLinkConfiguration.h"
#include "VideoTcpLinkTypes.h"
#include "free_port.h"
#include "mavlink_station.h"
#include "stretched_wait.h"
#include "tcp_server_port.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace {

using R = RemoverConfiguration;
using Clock = std::chrono::steady_clock;
constexpr int WaitMs = 20000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");
constexpr int SetMode = 176; // MAV_CMD_DO_SET_MODE, the controller's command
// Commands sent while a stress lasts, and in the reference window before
// it: one every CommandIntervalMs.
constexpr int Commands = 24;
constexpr int CommandIntervalMs = 250;
// How many times what the machine does without the stress a stressed
// window may show, above an idle machine's bounds.
constexpr double Slack = 4;
constexpr int CrowdSize = 2000;

const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true,
     "cameras": [{"channel": 0, "state": 129}]}
  ],
  "dataStreams": {"mavlinkHz": 50}
})";

// Moments frames arrived, from any thread.
class Arrivals
{
public:
    void note()
    {
        QMutexLocker lock(&m_mutex);
        m_times.push_back(Clock::now());
    }
    size_t count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_times.size();
    }
    // The gaps between arrivals within [from, to] (and from `from` to the
    // first one), longest first, in ms.
    std::vector<double> gaps(Clock::time_point from, Clock::time_point to) const
    {
        QMutexLocker lock(&m_mutex);
        std::vector<double> out;
        Clock::time_point last = from;
        for (const Clock::time_point t : m_times) {
            if (t < from || t > to) {
                continue;
            }
            out.push_back(std::chrono::duration<double, std::milli>(t - last).count());
            last = t;
        }
        out.push_back(std::chrono::duration<double, std::milli>(to - last).count());
        std::sort(out.rbegin(), out.rend());
        return out;
    }

private:
    mutable QMutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// Threads that run or wait for a core on the machine now (all of its
// processes', this one's included); 0 where the system does not say.
int runnableThreads()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "0.52 0.58 0.59 3/1234 5678": runnable/all, then the last process id.
    return QString::fromLatin1(f.readLine())
        .section(QLatin1Char(' '), 3, 3)
        .section(QLatin1Char('/'), 0, 0)
        .toInt();
}

// The cores this process may run on.
int usableCores()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) == 0) {
        return std::max(1, CPU_COUNT(&mine));
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

QString list(const QList<qint64> &v)
{
    QStringList parts;
    for (const qint64 x : v) {
        parts << QString::number(x);
    }
    return parts.join(QLatin1Char(' '));
}

QString text(const std::vector<double> &v, size_t n = 5)
{
    QStringList parts;
    for (size_t i = 0; i < v.size() && i < n; ++i) {
        parts << QString::number(v[i], 'f', 0);
    }
    return parts.join(QStringLiteral(", "));
}

// `count` clients that connect at once (non-blocking, all before any is
// taken) and stay until the object goes.
class Crowd
{
public:
    Crowd(quint16 port, int count)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                break;
            }
            (void)::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
            m_fds.push_back(fd);
        }
    }
    ~Crowd()
    {
        for (int fd : m_fds) {
            ::close(fd);
        }
    }
    int count() const { return int(m_fds.size()); }

private:
    std::vector<int> m_fds;
};

// When the simulated device took each of the controller's commands: the
// simulator's event for the COMMAND_ACK it sends back tells when the
// command's datagram reached its socket (the system's stamp) and when the
// simulator took it and answered, both on the machine's monotonic clock,
// which the stations read too. What lies between is the simulator's own
// lag (one Python process on a busy machine falls behind at times), not the
// program's.
class DeviceAnswers : public QObject
{
public:
    struct Answer
    {
        qint64 arrived; // -1: the system gave no stamp
        qint64 answered;
    };

    DeviceAnswers(CloudSimulator *simulator, const QByteArray &device, int command)
    {
        QObject::connect(simulator, &CloudSimulator::eventReceived, this, [=](const QJsonObject &e) {
            if (e.value(QStringLiteral("event")).toString() != QLatin1String("mavlink") ||
                e.value(QStringLiteral("cid")).toString().toLatin1() != device ||
                e.value(QStringLiteral("command")).toInt() != command) {
                return;
            }
            const QJsonValue arrived = e.value(QStringLiteral("arrived"));
            m_answers.append({arrived.isDouble() ? qint64(arrived.toDouble()) : -1,
                              qint64(e.value(QStringLiteral("mono")).toDouble())});
        });
    }
    int count() const { return m_answers.size(); }
    // The answers since the last call, in the order the device took them.
    QList<Answer> take() { return std::exchange(m_answers, {}); }

private:
    QList<Answer> m_answers;
};

class StationStressPeer : public MavlinkRelayPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            startDeviceVideoFramers();
            // Heartbeats at the protocol's pace: the simulator, flooded with
            // what the stations send on a busy machine, answers seconds late,
            // which heartbeats a second apart would take for a dead link.
            VELKCloud::LinkTimings timings = VELKCloud::linkTimings();
            timings.heartbeatInterval = VELKCloud::LinkTimings().heartbeatInterval;
            VELKCloud::setLinkTimings(timings);
        }
        installStationTool({QStringLiteral("flood.js"), QStringLiteral("stations.js")});
    }
    static void TearDownTestSuite()
    {
        removeStationTool();
        stopStreams();
    }

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the sanitizers slow the program several times over: its gaps and answer times "
                        "under a flood say nothing here";
#endif
        if (!toolMissing.isEmpty()) {
            GTEST_SKIP() << "node-mavlink: " << qPrintable(toolMissing);
        }
        ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        stdbuf = QStandardPaths::findExecutable(QStringLiteral("stdbuf"));
        if (ffprobe.isEmpty() || stdbuf.isEmpty()) {
            GTEST_SKIP() << "ffprobe (package ffmpeg) or stdbuf (coreutils) not installed";
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        registerVideoTcpLinkTypes();
        startMavlinkRelay(Device);
        if (HasFatalFailure()) {
            return;
        }
        mavlinkPort = relaytest::listeningPort(link->server());
        // What the figures below rest on: the stations are taken, read and
        // judged in a thread of the server's own, not in the cloud link's,
        // which carries the device's video and the answers.
        EXPECT_NE(link->server()->thread(), mavlink->streamThread())
            << "the MAVLink TCP server runs in the cloud link's thread";

        videoPort = testports::freePort();
        videoRelay = qobject_cast<VideoRemoverConfiguration *>(
            manager->createConfiguration(R::TypeVideo, LinkConfiguration::TypeTCPVideo));
        ASSERT_TRUE(videoRelay);
        videoRelay->setDeviceID(Device);
        auto *video = qobject_cast<VideoTcpLinkConfiguration *>(videoRelay->linkConfiguration());
        ASSERT_TRUE(video);
        video->setRemoteHost(QStringLiteral("127.0.0.1"));
        video->setLocalPort(videoPort);
        video->setCurrentEncoderIndex(0); // H.265 in MPEG-TS
        ASSERT_EQ(manager->endCreateConfiguration(videoRelay), LinkRemoverManager::ConfigStatusOK);
        videoRelay->setVideoQuality(130);
        ASSERT_EVENTUALLY(videoRelay->status() == R::OpenedStatus, WaitMs);

        // The viewer: the framer's frames, timed where they are delivered.
        viewer = new koq::broker::Subscriber;
        QObject::connect(
            viewer, &koq::broker::Subscriber::message, viewer,
            [arrivals = &viewed](const koq::broker::Message &) { arrivals->note(); }, Qt::DirectConnection);
        QObject::connect(viewer, &koq::broker::Subscriber::subscribed, viewer, [s = viewer] {
            s->setTopicAttribute(VideoQualityAttribute, QVariant::fromValue<quint8>(130), true);
        });
        ASSERT_TRUE(CloudDeviceVideoH265Framer::instance()->subscribe(koq::broker::Topic(Device, 0), viewer));

        // The video TCP relay's reader: a line per packet, timed as it comes.
        reader.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&reader, &QProcess::readyReadStandardOutput, &reader, [this] {
            while (reader.canReadLine()) {
                reader.readLine();
                read.note();
            }
        });
        reader.start(stdbuf,
                     {QStringLiteral("-oL"), ffprobe, QStringLiteral("-v"), QStringLiteral("error"),
                      QStringLiteral("-f"), QStringLiteral("mpegts"), QStringLiteral("-select_streams"),
                      QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts"),
                      QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                      QStringLiteral("tcp://127.0.0.1:%1?timeout=20000000").arg(videoPort)});

        device = std::make_unique<DeviceAnswers>(sim, Device, SetMode);
        controller = std::make_unique<Station>(tool->path(), mavlinkPort);
        ASSERT_EVENTUALLY(
            informationOf(controller->localPort) && informationOf(controller->localPort)->admin(), WaitMs);
    }
    void TearDown() override
    {
        if (reader.state() != QProcess::NotRunning) {
            reader.kill();
            reader.waitForFinished(5000);
        }
        if (viewer) {
            QObject::connect(viewer, &koq::broker::Subscriber::unsubscribed, viewer, &QObject::deleteLater);
            viewer->unsubscribe();
        }
        controller.reset();
        stopStationsRelay();
    }

    // What one window of the run showed: the gaps of both readers while the
    // commands went, and each command's answer, timed by the controller
    // and, on the machine's monotonic clock, where it went and came and
    // where the device took it.
    struct Window
    {
        std::vector<double> viewerGaps, readerGaps; // ms, longest first
        QList<qint64> ackDelays;                    // ms, in the commands' order
        QList<qint64> sentAt, answeredAt;           // the controller's, in the commands' order
        QList<DeviceAnswers::Answer> atDevice;      // in the order the device took them
        QList<int> runnable;                        // threads the machine had to run, as each command went
        int sent = 0;

        static qint64 quantileOf(QList<qint64> values, double quantile)
        {
            std::sort(values.begin(), values.end());
            return values.isEmpty()
                       ? 0
                       : values[std::min(values.size() - 1, int(double(values.size()) * quantile))];
        }
        // The program's part of each answer: from the controller to the
        // device's socket, and from the device's answer back to the
        // controller; the whole answer where the device's stamps are
        // missing.
        QList<qint64> ownDelays() const
        {
            QList<qint64> own;
            for (int i = 0; i < answeredAt.size() && i < sentAt.size(); ++i) {
                qint64 waited = 0;
                if (i < atDevice.size() && atDevice[i].arrived >= 0) {
                    waited = std::max<qint64>(0, atDevice[i].answered - atDevice[i].arrived);
                }
                own.append(std::max<qint64>(0, answeredAt[i] - sentAt[i] - waited));
            }
            return own;
        }
        // How long each command waited for the simulator.
        QList<qint64> simulatorWaits() const
        {
            QList<qint64> waits;
            for (const DeviceAnswers::Answer &a : atDevice) {
                if (a.arrived >= 0) {
                    waits.append(std::max<qint64>(0, a.answered - a.arrived));
                }
            }
            return waits;
        }
        qint64 answer(double quantile) const { return quantileOf(ackDelays, quantile); }
        qint64 lag(double quantile) const { return quantileOf(simulatorWaits(), quantile); }
        qint64 own(double quantile) const { return quantileOf(ownDelays(), quantile); }
        double gap(const std::vector<double> &gaps) const { return gaps.size() > 2 ? gaps[2] : 0; }
        // Threads that ran or waited for a core, on average as the commands
        // went.
        double ready() const
        {
            double sum = 0;
            for (const int n : runnable) {
                sum += n;
            }
            return runnable.isEmpty() ? 0 : sum / runnable.size();
        }
        // How many threads wanted each core this process may run on (at
        // least 1): on a machine whose work spreads over all its cores, as
        // many times longer as a busy thread waits for its turns. Where this
        // process is confined to fewer cores than the machine has, the
        // machine's threads are set against its own few cores: an
        // overstatement, the lenient way.
        double crowding() const { return std::max(1.0, ready() / usableCores()); }
        QString said() const
        {
            return QStringLiteral(
                       "viewer gaps %1 ms; reader gaps %2 ms; answers median %3 ms, 90th %4 ms, "
                       "longest %5 ms (%6 of %7); the simulator's lag median %8 ms, 90th %9 ms, "
                       "longest %10 ms; the program's part median %11 ms, 90th %12 ms, longest %13 ms; "
                       "%14 threads ready to run for the %15 cores this process may use")
                .arg(text(viewerGaps), text(readerGaps))
                .arg(answer(0.5))
                .arg(answer(0.9))
                .arg(answer(1.0))
                .arg(ackDelays.size())
                .arg(sent)
                .arg(lag(0.5))
                .arg(lag(0.9))
                .arg(lag(1.0))
                .arg(own(0.5))
                .arg(own(0.9))
                .arg(own(1.0))
                .arg(ready(), 0, 'f', 1)
                .arg(usableCores());
        }
    };

    // A window of `commands` commands, one every CommandIntervalMs, between
    // start() and stop() (a stress, or nothing for a reference); the
    // answers are awaited after stop().
    Window measure(int commands, const std::function<void()> &start, const std::function<void()> &stop)
    {
        Window w;
        const int before = controller->acks(SetMode);
        const int sentBefore = controller->commandsSentAt(SetMode).size();
        (void)device->take();
        start();
        const Clock::time_point from = Clock::now();
        QTimer timer;
        timer.setInterval(CommandIntervalMs);
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            if (w.sent < commands) {
                controller->send(QStringLiteral("long %1").arg(SetMode));
                w.runnable.append(runnableThreads());
                ++w.sent;
            }
        });
        timer.start();
        // The last command goes out `commands` intervals after the window began.
        (void)kestrow_test::waitFor([&] { return w.sent == commands; },
                                    WaitMs + commands * CommandIntervalMs);
        const Clock::time_point to = Clock::now();
        timer.stop();
        stop();
        (void)kestrow_test::waitFor([&] { return controller->acks(SetMode) == before + w.sent; }, WaitMs);
        // The simulator's word of what it answered may still be on the way.
        (void)kestrow_test::waitFor([&] { return device->count() >= w.sent; }, WaitMs);
        w.viewerGaps = viewed.gaps(from, to);
        w.readerGaps = read.gaps(from, to);
        w.ackDelays = controller->ackDelays(SetMode).mid(before);
        w.sentAt = controller->commandsSentAt(SetMode).mid(sentBefore);
        w.answeredAt = controller->acksCameAt(SetMode).mid(before);
        w.atDevice = device->take();
        EXPECT_EQ(w.ackDelays.size(), w.sent) << "commands left unanswered";
        return w;
    }

    // The video flows to both readers and the controller is answered; then
    // a reference window without stress and the stress, Commands commands
    // each. The machine is shared: what it does meanwhile (other work on it)
    // shows in the reference, taken just before. None is taken after the
    // stress: what it leaves behind (a backlog handed on at the stations'
    // shares, closed clients in the listen queue) is still at work there,
    // and a fault that outlasts the stress would raise its own bound.
    struct Outcome
    {
        Window reference;
        Window stressed;
    };
    Outcome underStress(const std::function<void()> &start, const std::function<void()> &stop)
    {
        Outcome o;
        const bool flowing =
            kestrow_test::waitFor([this] { return viewed.count() >= 25 && read.count() >= 25; }, WaitMs);
        EXPECT_TRUE(flowing) << "the video does not reach the viewer and the reader (" << viewed.count()
                             << ", " << read.count() << " frames)";
        const int before = controller->acks(SetMode);
        (void)device->take();
        controller->send(QStringLiteral("long %1").arg(SetMode));
        const bool answered =
            kestrow_test::waitFor([&] { return controller->acks(SetMode) == before + 1; }, WaitMs);
        EXPECT_TRUE(answered) << "the controller's command is not answered";
        if (!flowing || !answered) {
            return o;
        }
        // Its word from the simulator is in before the windows count theirs.
        (void)kestrow_test::waitFor([&] { return device->count() >= 1; }, WaitMs);
        const auto nothing = [] {};
        o.reference = measure(Commands, nothing, nothing);
        o.stressed = measure(Commands, start, stop);
        return o;
    }

    // Near idle the video shows no gap above 100 ms and the program answers
    // a command within a few ms, with or without the stress. On a loaded
    // machine the window just before the stress stretches them too, and a
    // thread of the program that the stress keeps busy (the server's,
    // taking and closing two thousand clients) waits as many times longer
    // for its turns as threads want each core (Window::crowding): the
    // bounds are an idle machine's, stretched so, or a few times what the
    // reference showed, whichever is more. No fault of the program raises
    // either: the reference is taken before the stress, and the threads the
    // machine has to run are its other work's (at load 40, forty and more
    // against the program's few). A stress that reaches the video or the
    // commands shows against them (the stations' old hold on the cloud
    // link's thread stalled both readers for most of a second, time and
    // again, and answered half the commands after more than a second; 2,000
    // clients served and read in the cloud link's thread answered the
    // median command after 255 ms: on an idle machine, and on a loaded one
    // as many times longer).
    static void expectUntouched(const Outcome &o)
    {
        const Window &s = o.stressed;
        const Window &r = o.reference;
        ASSERT_GE(s.viewerGaps.size(), 3u);
        ASSERT_GE(s.readerGaps.size(), 3u);
        ASSERT_FALSE(s.ackDelays.isEmpty());
        const double crowding = s.crowding();
        const auto bound = [crowding](double idle, double reference) {
            return std::max(idle * crowding, Slack * reference);
        };
        EXPECT_LT(s.gap(s.viewerGaps), bound(500, r.gap(r.viewerGaps)))
            << "viewer's longest gaps (ms): " << qPrintable(text(s.viewerGaps)) << "; without the stress "
            << qPrintable(text(r.viewerGaps));
        EXPECT_LT(s.gap(s.readerGaps), bound(500, r.gap(r.readerGaps)))
            << "MPEG-TS reader's longest gaps (ms): " << qPrintable(text(s.readerGaps))
            << "; without the stress " << qPrintable(text(r.readerGaps));
        EXPECT_LT(s.own(0.5), bound(100, r.own(0.5)))
            << "the program's median part of an answer (ms); without the stress " << r.own(0.5)
            << "; an idle machine's bound stretched " << crowding << " times";
        EXPECT_LT(s.own(0.9), bound(500, r.own(0.9)))
            << "the program's part of the answers (ms), longest: " << s.own(1.0)
            << "; without the stress 90th " << r.own(0.9) << "; an idle machine's bound stretched "
            << crowding << " times";
        qInfo().noquote() << "stressed:" << s.said() << "\n   without the stress:" << r.said()
                          << "\n   answers stressed (ms):" << list(s.ackDelays) << "; own"
                          << list(s.ownDelays()) << "; lags" << list(s.simulatorWaits())
                          << "\n   answers without (ms):" << list(r.ackDelays) << "; own"
                          << list(r.ownDelays()) << "; lags" << list(r.simulatorWaits());
    }

    QString ffprobe, stdbuf;
    QPointer<VideoRemoverConfiguration> videoRelay;
    quint16 mavlinkPort = 0, videoPort = 0;
    koq::broker::Subscriber *viewer = nullptr;
    QProcess reader;
    Arrivals viewed, read;
    std::unique_ptr<Station> controller;
    std::unique_ptr<DeviceAnswers> device;
};

// An observer that writes as fast as the server reads: frames its role may
// not send, frames with a wrong checksum, and those mixed with garbage.
TEST_F(StationStressPeer, FloodingStationLeavesVideoAndCommandsAlone)
{
    for (const char *kind : {"denied", "badcrc", "mixed"}) {
        SCOPED_TRACE(kind);
        QProcess flood;
        flood.setWorkingDirectory(tool->path());
        flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        qint64 written = 0;
        quint16 floodPort = 0;
        QObject::connect(&flood, &QProcess::readyReadStandardOutput, &flood, [&] {
            while (flood.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(flood.readLine()).object();
                if (line.contains(QStringLiteral("written"))) {
                    written = qint64(line.value(QStringLiteral("written")).toDouble());
                } else if (line.value(QStringLiteral("event")) == QLatin1String("connected")) {
                    floodPort = quint16(line.value(QStringLiteral("port")).toInt());
                }
            }
        });
        flood.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                    {QStringLiteral("flood.js"), QString::number(mavlinkPort), QString::fromLatin1(kind)});
        ASSERT_EVENTUALLY(floodPort && informationOf(floodPort), WaitMs);
        EXPECT_FALSE(informationOf(floodPort)->admin());
        qint64 before = 0, lastedMs = 0;
        QElapsedTimer lasted;
        const Outcome o = underStress(
            [&] {
                before = written;
                lasted.start();
                flood.write("start\n");
            },
            [&] {
                flood.write("stop\n");
                lastedMs = lasted.elapsed();
            });
        // What it wrote until it stopped, as it says by now.
        const double rate = double(written - before) / 1e6 / qMax<qint64>(1, lastedMs) * 1000;
        qInfo().noquote() << kind << "flood:" << QString::number(rate, 'f', 1) << "MB/s";
        // A ground station sends a few kB a second; a flood on a loaded
        // machine goes as fast as its node process and the server are given
        // turns (3 to 12 MB/s at load 40, 30 to 50 near idle).
        EXPECT_GT(rate, 1) << "the station did not flood";
        expectUntouched(o);
        flood.write("quit\n");
        flood.waitForFinished(5000);
        // The server reads a station that left to its end before it lets it
        // go: the next kind's reference starts once this flood is all read.
        EXPECT_TRUE(kestrow_test::waitFor([&] { return informationOf(floodPort) == nullptr; }, WaitMs))
            << "the flood's connection is still served";
    }
}

TEST_F(StationStressPeer, ClientsConnectingAtOnceLeaveVideoAndCommandsAlone)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(3 * CrowdSize)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 3 * CrowdSize);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < rlim_t(3 * CrowdSize)) {
            GTEST_SKIP() << "the open-file limit (" << limit.rlim_cur << ") is too low for " << CrowdSize
                         << " clients and their server's sockets";
        }
    }
    std::unique_ptr<Crowd> clients;
    const Outcome o = underStress(
        [&] {
            clients = std::make_unique<Crowd>(mavlinkPort, CrowdSize);
            EXPECT_EQ(clients->count(), CrowdSize);
        },
        [&] { clients.reset(); });
    expectUntouched(o);
}

// Thirty stations, each sending HEARTBEATs at its whole share (1,000 a
// second): together they reach the device at no more than the budget for
// all stations, the controller's commands first, so that the video keeps
// coming, every command is answered, and the cloud link renews its keys no
// more often than its frames call for. What the server hands on is counted
// in the server's thread as it goes, not at the simulator (which on a busy
// machine takes fewer than the budget whatever it is sent) nor in this
// thread (which falls behind a flood).
TEST_F(StationStressPeer, StationsAtTheirSharesLeaveVideoCommandsAndKeysAlone)
{
    constexpr int Stations = 30;
    constexpr int EachPerSecond = 1000;
    // Frames the cloud link carries per key renewal, at the least: it asks
    // for new keys at half a key's frames.
    const qint64 FramesPerRenewal = VELKCloud::LinkTimings().udpFramesPerKey / 2;
    QProcess stations;
    stations.setWorkingDirectory(tool->path());
    stations.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool connected = false;
    qint64 written = 0;
    int closed = 0;
    QObject::connect(&stations, &QProcess::readyReadStandardOutput, &stations, [&] {
        while (stations.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(stations.readLine()).object();
            if (line.contains(QStringLiteral("written"))) {
                written = qint64(line.value(QStringLiteral("written")).toDouble());
            } else if (line.value(QStringLiteral("event")) == QLatin1String("connected")) {
                connected = true;
            } else if (line.value(QStringLiteral("event")) == QLatin1String("closed")) {
                closed = line.value(QStringLiteral("count")).toInt();
            }
        }
    });
    stations.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                   {QStringLiteral("stations.js"), QString::number(mavlinkPort), QString::number(Stations),
                    QString::number(EachPerSecond)});
    ASSERT_EVENTUALLY(connected && link->connectionInformations().size() == Stations + 1, WaitMs);

    const auto frames = [] {
        const QJsonObject c =
            sim->command(QStringLiteral("status")).value(QStringLiteral("counters")).toObject();
        qint64 n = 0;
        for (const char *k : {"mavlink_sent", "video_sent", "mavlink_received"}) {
            n += qint64(c.value(QLatin1String(k)).toDouble());
        }
        return n;
    };
    // Datagrams the system dropped at the simulator's socket: where it could
    // not keep up, commands and heartbeats were lost on the way, not here.
    const auto simulatorDrops = [] {
        return qint64(sim->command(QStringLiteral("status"))
                          .value(QStringLiteral("counters"))
                          .toObject()
                          .value(QStringLiteral("udp_socket_drops"))
                          .toDouble());
    };
    // Every message the server hands on towards the device, one signal each;
    // counted past the end of this test, until the relay stops.
    const auto handedOn = std::make_shared<std::atomic<qint64>>(0);
    QObject::connect(
        link->server(), &TCPServer::messageReceived, link->server(),
        [handedOn](TCPConn *, const QVariant &) { handedOn->fetch_add(1); }, Qt::DirectConnection);
    // Renewals and the frames that call for them, counted over the same run.
    QSignalSpy renewals(cloud, &VELKCloud::udpLoginSuccessfully);
    QElapsedTimer run;
    run.start();
    const qint64 framesBefore = frames();
    const qint64 dropsBefore = simulatorDrops();
    qint64 writtenBefore = 0, lastedMs = 0, handedOnBefore = 0, handedOnWhile = 0;
    QElapsedTimer lasted;
    const Outcome o = underStress(
        [&] {
            writtenBefore = written;
            handedOnBefore = handedOn->load();
            lasted.start();
            stations.write("start\n");
        },
        [&] {
            stations.write("stop\n");
            // Counted, then timed: the count covers no longer a time.
            handedOnWhile = handedOn->load() - handedOnBefore;
            lastedMs = lasted.elapsed();
        });
    // While the stations sent: at most the budget's tenth of a second at
    // once and the budget since (by the server's ms clock, which may have
    // seen a ms more).
    const qint64 budget = MavlinkTCPServer::MaxMessagesPerSecondInAll / 10 +
                          MavlinkTCPServer::MaxMessagesPerSecondInAll * (lastedMs + 1) / 1000;
    const qint64 carried = frames() - framesBefore;
    // What they wrote until they stopped, as they say by now.
    const double rate = double(written - writtenBefore) / qMax<qint64>(1, lastedMs) * 1000;
    qInfo().noquote() << Stations << "stations wrote" << QString::number(rate, 'f', 0)
                      << "HEARTBEATs a second; the cloud link carried" << carried << "frames in"
                      << run.elapsed() << "ms with" << renewals.count()
                      << "key renewal(s); the system dropped" << simulatorDrops() - dropsBefore
                      << "datagrams at the simulator's socket";
    EXPECT_GT(rate, 4 * MavlinkTCPServer::MaxMessagesPerSecondInAll)
        << "the stations did not send well over the budget for all of them";
    EXPECT_EQ(closed, 0) << "stations within their share were closed";
    qInfo().noquote() << "the server handed on" << handedOnWhile << "messages in the" << lastedMs
                      << "ms the stations sent, the budget for all stations" << budget;
    EXPECT_LE(handedOnWhile, budget) << "messages handed on in the " << lastedMs << " ms the stations sent";
    expectUntouched(o);
    // The program's part later than a second, or than a few times the
    // longest without the stress on a loaded machine.
    const double lateMs = std::max(1000.0, Slack * double(o.reference.own(1.0)));
    const QList<qint64> own = o.stressed.ownDelays();
    const qint64 late = std::count_if(own.begin(), own.end(), [&](qint64 a) { return a > lateMs; });
    EXPECT_LE(late, 1) << "commands whose answer the program held up longer than " << lateMs << " ms";
    EXPECT_LE(renewals.count(), 1 + carried / FramesPerRenewal);
    stations.write("quit\n");
    stations.waitForFinished(5000);
}

} // namespace
