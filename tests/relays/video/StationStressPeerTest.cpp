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
// run without the stress (a window before it and one after it, which show
// what the shared machine does meanwhile) give or take a few times over, and
// never later than an idle machine's bounds allow at the least; a command
// may wait on top of that as long as the simulator, the cloud's stand-in,
// lagged behind its own socket meanwhile (SimulatorLag).
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "LinkRemoverManager.h"
#include "MavlinkConnectionInformation.h"
#include "MavlinkRelayPeer.h"
#include "MavlinkTCPServer.h"
#include "TCPServer.h"
#include "TcpLinkTypes.h"
#include "VELKLinkMessageBase.h"
#include "VELKLinkTerminal.h"
#include "VideoRemoverConfiguration.h"
#include "VideoTcpLinkConfiguration.h"
#include "VideoTcpLinkTypes.h"
#include "free_port.h"
#include "mavlink_station.h"
#include "tcp_server_port.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace {

using R = RemoverConfiguration;
using Clock = std::chrono::steady_clock;
constexpr int WaitMs = 20000;
const QByteArray Device = QByteArrayLiteral("T-DEMO-ALICE-0000001");
constexpr int SetMode = 176; // MAV_CMD_DO_SET_MODE, the controller's command
// Commands sent while a stress lasts, and in each reference window without
// it: one every CommandIntervalMs.
constexpr int Commands = 24;
constexpr int ReferenceCommands = 12;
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

// How late the simulator takes what reaches its UDP socket: a probe
// datagram from a socket it has no keys for goes through the same queue as
// the cloud link's frames, and the simulator's event for it (dropped: an
// unknown endpoint) carries the moment it was taken. One Python process on
// a busy machine falls behind at times; a command waits behind it as long,
// however promptly the program sent it. Both stamps are the machine's
// monotonic clock (CLOCK_MONOTONIC), which both processes read.
class SimulatorLag : public QObject
{
public:
    explicit SimulatorLag(CloudSimulator *simulator) : m_port(simulator->udpPort())
    {
        m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(simulator, &CloudSimulator::eventReceived, this, [this](const QJsonObject &e) {
            if (e.value(QStringLiteral("event")).toString() != QLatin1String("frame") ||
                e.value(QStringLiteral("link")).toString() != QLatin1String("udp") ||
                e.value(QStringLiteral("id")).toInt() != ProbeId) {
                return;
            }
            const auto sent = m_sent.find(e.value(QStringLiteral("serial")).toInt());
            if (sent != m_sent.end()) {
                m_lags.append(std::max<qint64>(0, qint64(e.value(QStringLiteral("mono")).toDouble()) - *sent));
                m_sent.erase(sent);
            }
        });
    }
    void probe()
    {
        m_serial = m_serial % 0xFFFF + 1;
        m_sent.insert(m_serial, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
        m_socket.writeDatagram(frame(m_serial), QHostAddress::LocalHost, m_port);
    }
    // The lags seen since the last call, and what was probed is forgotten.
    QList<qint64> take()
    {
        m_sent.clear();
        return std::exchange(m_lags, {});
    }

private:
    static constexpr quint16 ProbeId = 0x0082; // a heartbeat, the cheapest frame to refuse
    // ident | length | id | serial | flag A | flag B | check word | end, as
    // the simulator checks them (the check word: CRC-16/XMODEM).
    static QByteArray frame(quint16 serial)
    {
        QByteArray f;
        for (const quint16 w : {VELKLinkMessageBase::UdpProtocolIdentifier,
                                quint16(VELKLinkMessageBase::MinimumFrameSize), ProbeId, serial, quint16(0),
                                quint16(0)}) {
            VELKLinkBytes::appendU16(f, w);
        }
        quint16 crc = 0;
        for (int i = 2; i < f.size(); ++i) {
            crc ^= quint16(quint8(f[i])) << 8;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
            }
        }
        VELKLinkBytes::appendU16(f, crc);
        VELKLinkBytes::appendU16(f, VELKLinkMessageBase::EndMarker);
        return f;
    }

    const quint16 m_port;
    QUdpSocket m_socket;
    quint16 m_serial = 0;
    QHash<int, qint64> m_sent;
    QList<qint64> m_lags;
};

class StationStressPeer : public MavlinkRelayPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (started) {
            startDeviceVideoFramers();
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

        lag = std::make_unique<SimulatorLag>(sim);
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
    // commands went, and each command's answer time.
    struct Window
    {
        std::vector<double> viewerGaps, readerGaps; // ms, longest first
        QList<qint64> ackDelays;                    // ms, in the commands' order
        QList<qint64> simulatorLags;                // ms, one probe per command
        int sent = 0;

        static qint64 quantileOf(const QList<qint64> &values, double quantile)
        {
            std::vector<qint64> a(values.begin(), values.end());
            std::sort(a.begin(), a.end());
            return a.empty() ? 0 : a[std::min(a.size() - 1, size_t(double(a.size()) * quantile))];
        }
        qint64 answer(double quantile) const { return quantileOf(ackDelays, quantile); }
        qint64 lag(double quantile) const { return quantileOf(simulatorLags, quantile); }
        double gap(const std::vector<double> &gaps) const { return gaps.size() > 2 ? gaps[2] : 0; }
        // The worse of two windows, figure by figure.
        static Window worse(const Window &a, const Window &b)
        {
            Window w = a.answer(0.9) >= b.answer(0.9) ? a : b;
            const auto third = [](const Window &x, const Window &y, std::vector<double> Window::*g) {
                return x.gap(x.*g) >= y.gap(y.*g) ? x.*g : y.*g;
            };
            w.viewerGaps = third(a, b, &Window::viewerGaps);
            w.readerGaps = third(a, b, &Window::readerGaps);
            return w;
        }
        QString said() const
        {
            return QStringLiteral("viewer gaps %1 ms; reader gaps %2 ms; answers median %3 ms, 90th %4 ms, "
                                  "longest %5 ms (%6 of %7); the simulator's lag median %8 ms, 90th %9 ms, "
                                  "longest %10 ms")
                .arg(text(viewerGaps), text(readerGaps))
                .arg(answer(0.5))
                .arg(answer(0.9))
                .arg(answer(1.0))
                .arg(ackDelays.size())
                .arg(sent)
                .arg(lag(0.5))
                .arg(lag(0.9))
                .arg(lag(1.0));
        }
    };

    // A window of `commands` commands, one every CommandIntervalMs, between
    // start() and stop() (a stress, or nothing for a reference); the
    // answers are awaited after stop().
    Window measure(int commands, const std::function<void()> &start, const std::function<void()> &stop)
    {
        Window w;
        const int before = controller->acks(SetMode);
        (void)lag->take();
        start();
        const Clock::time_point from = Clock::now();
        QTimer timer;
        timer.setInterval(CommandIntervalMs);
        QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
            if (w.sent < commands) {
                controller->send(QStringLiteral("long %1").arg(SetMode));
                lag->probe();
                ++w.sent;
            }
        });
        timer.start();
        // The last command goes out `commands` intervals after the window began.
        (void)QTest::qWaitFor([&] { return w.sent == commands; }, WaitMs + commands * CommandIntervalMs);
        const Clock::time_point to = Clock::now();
        timer.stop();
        stop();
        (void)QTest::qWaitFor([&] { return controller->acks(SetMode) == before + w.sent; }, WaitMs);
        w.viewerGaps = viewed.gaps(from, to);
        w.readerGaps = read.gaps(from, to);
        w.ackDelays = controller->ackDelays(SetMode).mid(before);
        w.simulatorLags = lag->take();
        EXPECT_EQ(w.ackDelays.size(), w.sent) << "commands left unanswered";
        return w;
    }

    // The video flows to both readers and the controller is answered; then
    // a reference window without stress, the stress (Commands commands while
    // it lasts) and another reference. The machine is shared: what it does
    // meanwhile (other work on it, load that comes and goes) shows in the
    // references, which bracket the stress.
    struct Outcome
    {
        Window reference; // the worse of the two around the stress
        Window stressed;
    };
    Outcome underStress(const std::function<void()> &start, const std::function<void()> &stop)
    {
        Outcome o;
        const bool flowing =
            QTest::qWaitFor([this] { return viewed.count() >= 25 && read.count() >= 25; }, WaitMs);
        EXPECT_TRUE(flowing) << "the video does not reach the viewer and the reader (" << viewed.count()
                             << ", " << read.count() << " frames)";
        const int before = controller->acks(SetMode);
        controller->send(QStringLiteral("long %1").arg(SetMode));
        const bool answered =
            QTest::qWaitFor([&] { return controller->acks(SetMode) == before + 1; }, WaitMs);
        EXPECT_TRUE(answered) << "the controller's command is not answered";
        if (!flowing || !answered) {
            return o;
        }
        const auto nothing = [] {};
        const Window first = measure(ReferenceCommands, nothing, nothing);
        o.stressed = measure(Commands, start, stop);
        const Window second = measure(ReferenceCommands, nothing, nothing);
        o.reference = Window::worse(first, second);
        return o;
    }

    // Near idle the video shows no gap above 100 ms and the commands are
    // answered within a few ms, with or without the stress. On a loaded
    // machine the same run without the stress stretches them too: the
    // bounds are those of an idle machine, or a few times what the
    // references showed, whichever is more. A stress that reaches the video
    // or the commands (the stations' old hold on the cloud link's thread
    // stalled both readers for most of a second, time and again, and
    // answered half the commands after more than a second; 2,000 clients
    // served and read in the cloud link's thread answered the median
    // command after 255 ms) shows against the references.
    static void expectUntouched(const Outcome &o)
    {
        const Window &s = o.stressed;
        const Window &r = o.reference;
        ASSERT_GE(s.viewerGaps.size(), 3u);
        ASSERT_GE(s.readerGaps.size(), 3u);
        ASSERT_FALSE(s.ackDelays.isEmpty());
        const auto bound = [](double idle, double reference) { return std::max(idle, Slack * reference); };
        EXPECT_LT(s.gap(s.viewerGaps), bound(500, r.gap(r.viewerGaps)))
            << "viewer's longest gaps (ms): " << qPrintable(text(s.viewerGaps)) << "; without the stress "
            << qPrintable(text(r.viewerGaps));
        EXPECT_LT(s.gap(s.readerGaps), bound(500, r.gap(r.readerGaps)))
            << "MPEG-TS reader's longest gaps (ms): " << qPrintable(text(s.readerGaps))
            << "; without the stress " << qPrintable(text(r.readerGaps));
        // A command waits in the simulator's queue as long as it lags: that
        // time is the peer's, not the program's.
        EXPECT_LT(s.answer(0.5), bound(100, r.answer(0.5)) + s.lag(0.5))
            << "median answer (ms); without the stress " << r.answer(0.5) << "; the simulator's median lag "
            << s.lag(0.5);
        EXPECT_LT(s.answer(0.9), bound(500, r.answer(0.9)) + s.lag(0.9))
            << "answers (ms), longest: " << s.answer(1.0) << "; without the stress 90th " << r.answer(0.9)
            << "; the simulator's 90th lag " << s.lag(0.9);
        qInfo().noquote() << "stressed:" << s.said() << "\n   without the stress:" << r.said();
    }

    QString ffprobe, stdbuf;
    QPointer<VideoRemoverConfiguration> videoRelay;
    quint16 mavlinkPort = 0, videoPort = 0;
    koq::broker::Subscriber *viewer = nullptr;
    QProcess reader;
    Arrivals viewed, read;
    std::unique_ptr<Station> controller;
    std::unique_ptr<SimulatorLag> lag;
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
        EXPECT_GT(rate, 5) << "the station did not flood";
        expectUntouched(o);
        flood.write("quit\n");
        flood.waitForFinished(5000);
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
// more often than its frames call for.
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
    // Renewals and the frames that call for them, counted over the same run.
    QSignalSpy renewals(cloud, &VELKCloud::udpLoginSuccessfully);
    QElapsedTimer run;
    run.start();
    const qint64 framesBefore = frames();
    const qint64 dropsBefore = simulatorDrops();
    qint64 writtenBefore = 0, lastedMs = 0;
    QElapsedTimer lasted;
    const Outcome o = underStress(
        [&] {
            writtenBefore = written;
            lasted.start();
            stations.write("start\n");
        },
        [&] {
            stations.write("stop\n");
            lastedMs = lasted.elapsed();
        });
    const qint64 carried = frames() - framesBefore;
    // What they wrote until they stopped, as they say by now.
    const double rate = double(written - writtenBefore) / qMax<qint64>(1, lastedMs) * 1000;
    qInfo().noquote() << Stations << "stations wrote" << QString::number(rate, 'f', 0)
                      << "HEARTBEATs a second; the cloud link carried" << carried << "frames in"
                      << run.elapsed() << "ms with" << renewals.count()
                      << "key renewal(s); the system dropped" << simulatorDrops() - dropsBefore
                      << "datagrams at the simulator's socket";
    EXPECT_GT(rate, Stations * EachPerSecond / 4) << "the stations did not send";
    EXPECT_EQ(closed, 0) << "stations within their share were closed";
    expectUntouched(o);
    // Later than a second, or than a few times the longest without the
    // stress on a loaded machine.
    const double lateMs = std::max(1000.0, Slack * o.reference.answer(1.0)) + double(o.stressed.lag(1.0));
    const qint64 late = std::count_if(o.stressed.ackDelays.begin(), o.stressed.ackDelays.end(),
                                      [&](qint64 a) { return a > lateMs; });
    EXPECT_LE(late, 1) << "commands answered later than " << lateMs << " ms";
    EXPECT_LE(renewals.count(), 1 + carried / FramesPerRenewal);
    stations.write("quit\n");
    stations.waitForFinished(5000);
}

} // namespace
