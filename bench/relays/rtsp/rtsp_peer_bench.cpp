// The program's whole RTSP relay path beside GStreamer's RTSP server
// relaying the same RTP, read by the same readers, in one run, interleaved,
// several rounds.
//
// The work is the same on both sides. The cloud simulator replays one
// camera channel (cloud_relay.h: H.265, 720p, 25 frames per second,
// 8 Mbit/s, RTP packets of at most 1400 bytes), each frame's packets
// together at the frame's time, by one pacing code for both:
//
//   program    bench_relays_rtsp_cloud_serve, a process of the program's
//              relay path: the simulator streams the channel to its cloud
//              library as UDP 0x80C1 datagrams (sealed), and it relays them
//              as a video relay with an RTSP link does (UDP link thread,
//              video data thread, device protocol, H.265 framer, RTSP
//              link, packetiser, sessions)
//   gstreamer  gst_rtsp_serve.py: the simulator sends it the same RTP
//              packets as plain datagrams, and gst-rtsp-server relays them
//              with udpsrc ! rtph265depay ! h265parse ! rtph265pay from a
//              shared media factory
//
// The readers are the same program for both: plain sockets of this process
// read by four threads with poll() (bench/protocols/rtsp_readers.h), which
// SETUP the track over TCP (interleaved) and PLAY it. Each server is counted
// whole: every thread of its process (schedstat), every system call (perf
// stat -e raw_syscalls:sys_enter, or strace -c -f when perf cannot; in a
// window of its own after the CPU's, since tracing costs its target time).
//
// Per server and round, with 1 and with 50 readers:
//
//   cpu            CPU of the server process over 5 s, % of one core
//   calls          its system calls in 5 s
//   per added      (cpu at 50 - cpu at 1) / 49: what one more reader costs
//   calls/r*f      system calls at 50 readers per reader and frame
//   p50, p99       frame latency: from the moment the simulator sent a
//                  frame's last packet (marker bit; its send log, the
//                  monotonic clock of this machine) until a reader has read
//                  the frame's last packet, every reader and frame
//   fps            frames each reader read per second (25 is the stream)
//   calls/dgram    the system calls at 1 reader per datagram of the stream
//   cloud/dgram    the same of the program's cloud path alone: the UDP
//                  link thread and the video data thread
//
// Frames are known at the readers by their RTP time stamps. The program
// keeps the camera's; GStreamer's payloader stamps them anew by their
// arrival, so a reader's frames are matched to the sent ones by the
// differences of their stamps (3600 per frame, arrival jitter under half a
// frame rounds away) and placed on the latest sent frame that leaves no
// frame of that reader (but one in a hundred, restamped by a late arrival)
// read before it was sent.
//
// What still differs between the two: the program opens each datagram of
// the cloud link (AES-128-GCM) and GStreamer reads plain RTP; the program
// sends the parameter sets as three packets, GStreamer aggregates them into
// one; GStreamer's process holds a Python interpreter (idle: it only set the
// server up). The simulator's own work is counted on neither side.
//
// Rounds: KESTROW_BENCH_ROUNDS (3); each round runs the servers in turn,
// the order reversed every other round. Another build of the program's
// relay path runs as a third contender, e.g. to compare before and after a
// change: KESTROW_BENCH_RTSP_OTHER=/path/to/bench_relays_rtsp_cloud_serve.
// KESTROW_BENCH_THREADS lists each thread's CPU and system calls. GStreamer's
// server needs python3-gi and gir1.2-gst-rtsp-server-1.0; without them the
// program runs alone.
#include "CloudSimulator.h"
#include "cloud_stream.h"
#include "rtsp_readers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

constexpr int FramesPerSecond = 25;
constexpr uint32_t FrameTicks = 90000 / FramesPerSecond;
constexpr int WindowMs = 5000;
constexpr int WarmUpMs = 2000; // readers join at the next key frame (1 s)
constexpr size_t ManyReaders = 50;
constexpr size_t ReadingThreads = 4;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split(' ').mid(0, 3).join(' ')
                                       : QByteArray("?");
}

struct Contender
{
    QString name;
    QStringList command;
    std::string path;    // the served path
    std::string control; // the track's control attribute
    bool plainRtp;       // fed by the simulator's plain RTP stream (else: the cloud channel)
};

// A server process: its standard input ends it; it says "port <n>" (and
// "udp <n>", where it takes plain RTP) on its standard output.
class Server
{
public:
    explicit Server(const QStringList &command)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        std::vector<QByteArray> args;
        for (const QString &a : command) {
            args.push_back(a.toLocal8Bit());
        }
        std::vector<char *> argv;
        for (QByteArray &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~Server()
    {
        if (m_input >= 0) {
            ::close(m_input);
        }
        if (m_pid > 0) {
            for (int i = 0; i < 200 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                sleepMs(50);
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_output >= 0) {
            ::close(m_output);
        }
    }
    pid_t pid() const { return m_pid; }

    // The next line it says, within ms; empty when none came.
    std::string line(int ms)
    {
        std::string text;
        char c;
        pollfd p{m_output, POLLIN, 0};
        const int64_t end = rtspbench::nowNs() + int64_t(ms) * 1000000;
        while (rtspbench::nowNs() < end) {
            if (::poll(&p, 1, int((end - rtspbench::nowNs()) / 1000000) + 1) <= 0) {
                continue;
            }
            if (::read(m_output, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return text;
            }
            text.push_back(c);
        }
        return std::string();
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

struct ThreadUse
{
    std::string name;
    int64_t runNs = 0;
    long calls = 0;
};

// Run time of each thread of the process, ns, by thread id.
std::map<int, ThreadUse> threadRunNs(pid_t pid)
{
    std::map<int, ThreadUse> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (stat.open(QIODevice::ReadOnly) && comm.open(QIODevice::ReadOnly)) {
            out[task.toInt()] = {comm.readAll().trimmed().toStdString(),
                                 stat.readAll().split(' ').value(0).toLongLong(), 0};
        }
    }
    return out;
}

int64_t processRunNs(pid_t pid)
{
    int64_t total = 0;
    for (const auto &[tid, t] : threadRunNs(pid)) {
        total += t.runNs;
    }
    return total;
}

bool havePerf()
{
    static const bool have = [] {
        QProcess probe;
        probe.start(QStringLiteral("perf"), {"stat", "-x,", "-e", "raw_syscalls:sys_enter", "true"});
        return probe.waitForFinished(30000) && probe.exitCode() == 0 &&
               !probe.readAllStandardError().contains("not supported");
    }();
    return have;
}

struct Syscalls
{
    long total = -1;
    std::map<int, long> byThread; // thread id -> calls (perf only)
    std::string tool;
};

// The system calls of every thread of the process over ms.
Syscalls countSyscalls(pid_t pid, int ms)
{
    Syscalls result;
    QProcess counter;
    if (havePerf()) {
        result.tool = "perf";
        counter.start(QStringLiteral("perf"),
                      {"stat", "--per-thread", "-x,", "-e", "raw_syscalls:sys_enter", "-p",
                       QString::number(pid), "--", "sleep", QString::number(ms / 1000.0)});
        if (!counter.waitForFinished(ms + 30000)) {
            return result;
        }
        // "<comm>-<tid>,<count>,,raw_syscalls:sys_enter,..."
        result.total = 0;
        for (const QByteArray &line : counter.readAllStandardError().split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            const int dash = fields.value(0).lastIndexOf('-');
            if (fields.size() < 4 || dash < 0 || !fields[3].startsWith("raw_syscalls")) {
                continue;
            }
            bool ok = false;
            const long calls = fields[1].toLong(&ok);
            if (ok) {
                result.byThread[fields[0].mid(dash + 1).toInt()] += calls;
                result.total += calls;
            }
        }
        return result;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        return result;
    }
    result.tool = "strace";
    const QString out = QDir::temp().filePath(QStringLiteral("rtsp-peer-strace-%1.txt").arg(pid));
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        const std::string target = std::to_string(pid);
        const QByteArray file = out.toLocal8Bit();
        ::execlp("strace", "strace", "-c", "-f", "-q", "-o", file.constData(), "-p", target.c_str(), nullptr);
        ::_exit(127);
    }
    sleepMs(ms);
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 5 && fields.last() == "total") {
                result.total = fields[3].toLong();
            }
        }
        f.remove();
    }
    return result;
}

// The simulator's send log: RTP time stamp and moment of each frame's last
// packet, of the channel streams ('c') or the plain RTP stream ('r').
struct Sent
{
    uint32_t ts;
    int64_t ns;
};

std::vector<Sent> takeSendLog(CloudSimulator &sim, char kind)
{
    const QJsonObject log = sim.command(QStringLiteral("video_send_log"));
    const QByteArray kinds = log.value(QStringLiteral("kind")).toString().toLatin1();
    const QByteArray ts = QByteArray::fromBase64(log.value(QStringLiteral("ts")).toString().toLatin1());
    const QByteArray ns = QByteArray::fromBase64(log.value(QStringLiteral("ns")).toString().toLatin1());
    std::vector<Sent> out;
    for (int i = 0; i < kinds.size() && (i + 1) * 4 <= ts.size() && (i + 1) * 8 <= ns.size(); ++i) {
        if (kinds[i] == kind) {
            Sent s{};
            memcpy(&s.ts, ts.constData() + i * 4, 4);
            memcpy(&s.ns, ns.constData() + i * 8, 8);
            out.push_back(s);
        }
    }
    return out;
}

struct Read
{
    uint32_t ts;
    int64_t at;
};

// One reader's frames: a packet with the marker bit ends a frame, and a
// frame is known by its RTP time stamp (GStreamer's payloader sends the
// parameter sets of a key frame as a packet of their own, marked too, under
// the frame's stamp: the frame is read with its last packet).
std::vector<Read> framesOf(const std::vector<Read> &reads)
{
    std::vector<Read> frames;
    for (const Read &r : reads) {
        if (!frames.empty() && frames.back().ts == r.ts) {
            frames.back() = r;
        } else {
            frames.push_back(r);
        }
    }
    return frames;
}

// Latencies (ns) of one reader's frames against the sent frames (see the
// head of this file), and how many of them did not carry the sent frame's
// own stamp (none for a server that keeps the camera's stamps). A frame
// sent before the log began, or read after the window, has no partner.
void latencies(const std::vector<Read> &frames, const std::vector<Sent> &sent, std::vector<int64_t> *out,
               size_t *restamped)
{
    if (frames.empty() || sent.empty()) {
        return;
    }
    std::vector<long> offset(frames.size());
    for (size_t j = 0; j < frames.size(); ++j) {
        offset[j] = std::lround(double(int32_t(frames[j].ts - frames[0].ts)) / FrameTicks);
    }
    const auto sentOf = [&](long k0, size_t j) -> const Sent * {
        const long k = k0 + offset[j];
        return k >= 0 && k < long(sent.size()) ? &sent[size_t(k)] : nullptr;
    };
    // The latest place of the first frame at which (next to) no frame was
    // read before it was sent: one restamped by a late arrival (GStreamer's
    // stamps follow arrival) may land a frame off, and at most two may have
    // no partner.
    long best = LONG_MIN;
    for (long k0 = -2; k0 < long(sent.size()); ++k0) {
        size_t paired = 0, early = 0;
        for (size_t j = 0; j < frames.size(); ++j) {
            if (const Sent *s = sentOf(k0, j)) {
                ++paired;
                early += s->ns > frames[j].at;
            }
        }
        if (paired + 2 >= frames.size() && early <= std::max<size_t>(1, paired / 100)) {
            best = k0;
        }
    }
    if (best == LONG_MIN) {
        return;
    }
    for (size_t j = 0; j < frames.size(); ++j) {
        const Sent *s = sentOf(best, j);
        if (s && s->ns <= frames[j].at) {
            out->push_back(frames[j].at - s->ns);
            *restamped += s->ts != frames[j].ts;
        }
    }
}

double quantile(std::vector<int64_t> v, double q)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]) / 1e6;
}

struct Phase
{
    double cpu = 0; // % of one core
    long calls = -1;
    double p50 = 0, p99 = 0, fps = 0; // ms, ms, frames per second per reader
    double callsPerDatagram = 0;
    double cloudPerDatagram = 0; // the program's cloud path
    size_t restamped = 0;
};

struct Result
{
    bool ok = false;
    std::string why;
    Phase one, many;
    double perAdded() const { return (many.cpu - one.cpu) / double(ManyReaders - 1); }
    double callsPerReaderFrame() const
    {
        return many.calls < 0
                   ? 0
                   : double(many.calls) / double(ManyReaders) / (FramesPerSecond * WindowMs / 1000.0);
    }
};

// The threads of the program's cloud path, named after their classes (the
// first 15 characters) when they start.
bool cloudPath(const std::string &thread)
{
    return thread.rfind("VELKLinkClientU", 0) == 0 || thread.rfind("VELKLinkVideoDa", 0) == 0;
}

class Bench
{
public:
    Bench(CloudSimulator &sim) : m_sim(sim) {}

    Result run(const Contender &c)
    {
        Result r = measure(c);
        if (c.plainRtp) {
            m_sim.command(QStringLiteral("rtp_stream_stop"));
        }
        return r;
    }

private:
    Result measure(const Contender &c)
    {
        Result r;
        QStringList command = c.command;
        if (!c.plainRtp) {
            command << QString::number(m_sim.tcpPort()) << QString::number(m_sim.udpPort());
        }
        Server server(command);
        uint16_t port = 0, udp = 0;
        for (int i = 0; i < 2 && !(port && (udp || !c.plainRtp)); ++i) {
            const std::string line = server.line(60000);
            if (line.rfind("port ", 0) == 0) {
                port = uint16_t(std::stoi(line.substr(5)));
            } else if (line.rfind("udp ", 0) == 0) {
                udp = uint16_t(std::stoi(line.substr(4)));
            } else {
                r.why = "the server did not start: " + line;
                return r;
            }
        }
        // The stream flows before the first reader comes, as the program's
        // does once its relay is open (GStreamer's shared media answers its
        // first reader once the stream is there).
        if (c.plainRtp && !m_sim.command(QStringLiteral("rtp_stream"), {{"port", udp}})
                               .value(QStringLiteral("ok"))
                               .toBool()) {
            r.why = "the simulator does not send plain RTP";
            return r;
        }
        std::vector<rtspbench::Reader> readers;
        readers.reserve(ManyReaders);
        // GStreamer's server at times fails a player's handshake (the first
        // one's while it makes the shared media): each tries again.
        const auto play = [&](size_t i) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (attempt > 0) {
                    sleepMs(1000);
                }
                if (readers[i].fd >= 0) {
                    ::close(readers[i].fd);
                    readers[i].fd = -1;
                }
                readers[i].used = 0;
                if (rtspbench::handshake(readers[i], port, c.path, c.control)) {
                    return true;
                }
            }
            r.why = "reader " + std::to_string(i + 1) + " could not start playing";
            return false;
        };
        readers.emplace_back();
        if (!play(0)) {
            return r;
        }
        const char kind = c.plainRtp ? 'r' : 'c';
        const QString sentCounter = c.plainRtp ? QStringLiteral("rtp_sent") : QStringLiteral("video_sent");

        std::vector<std::vector<Read>> reads(ManyReaders);
        std::atomic<bool> measuring{false};
        const auto onMarker = [&](size_t reader, uint32_t ts, int64_t at) {
            if (measuring.load(std::memory_order_relaxed)) {
                reads[reader].push_back({ts, at});
            }
        };
        const auto phase = [&](size_t count) {
            Phase p;
            rtspbench::Reading reading(readers, ReadingThreads, onMarker);
            sleepMs(WarmUpMs);
            takeSendLog(m_sim, kind); // what went before
            for (auto &v : reads) {
                v.clear();
            }
            const int64_t run0 = processRunNs(server.pid());
            const int64_t t0 = rtspbench::nowNs();
            measuring = true;
            sleepMs(WindowMs);
            measuring = false;
            const int64_t wall = rtspbench::nowNs() - t0;
            p.cpu = 100.0 * double(processRunNs(server.pid()) - run0) / double(wall);
            const auto threads0 = threadRunNs(server.pid());
            const long datagrams0 =
                m_sim.status().value(QStringLiteral("counters")).toObject().value(sentCounter).toInt();
            const Syscalls calls = countSyscalls(server.pid(), WindowMs);
            const long datagrams =
                m_sim.status().value(QStringLiteral("counters")).toObject().value(sentCounter).toInt() -
                datagrams0;
            const auto threads1 = threadRunNs(server.pid());
            reading.stop();
            p.calls = calls.total;
            long cloudCalls = 0;
            for (const auto &[tid, n] : calls.byThread) {
                const auto it = threads1.find(tid);
                if (it != threads1.end() && cloudPath(it->second.name)) {
                    cloudCalls += n;
                }
            }
            if (datagrams > 0) {
                p.callsPerDatagram = double(calls.total) / double(datagrams);
                p.cloudPerDatagram = calls.byThread.empty() ? 0 : double(cloudCalls) / double(datagrams);
            }
            if (qEnvironmentVariableIsSet("KESTROW_BENCH_THREADS")) {
                std::fprintf(stderr, "  %s, %zu readers (%ld datagrams in the calls' window):\n",
                             qPrintable(c.name), count, datagrams);
                for (const auto &[tid, t] : threads1) {
                    const auto before = threads0.find(tid);
                    const auto n = calls.byThread.find(tid);
                    std::fprintf(stderr, "    %-18s %6.2f%% %7ld calls\n", t.name.c_str(),
                                 100.0 *
                                     double(t.runNs - (before == threads0.end() ? 0 : before->second.runNs)) /
                                     double(WindowMs) / 1e6,
                                 n == calls.byThread.end() ? 0L : n->second);
                }
            }
            const std::vector<Sent> sent = takeSendLog(m_sim, kind);
            std::vector<int64_t> all;
            size_t frames = 0;
            for (size_t i = 0; i < count; ++i) {
                const std::vector<Read> read = framesOf(reads[i]);
                frames += read.size();
                latencies(read, sent, &all, &p.restamped);
            }
            p.fps = double(frames) / double(count) / (WindowMs / 1000.0);
            p.p50 = quantile(all, 0.50);
            p.p99 = quantile(all, 0.99);
            return p;
        };

        r.one = phase(1);
        for (size_t i = 1; i < ManyReaders; ++i) {
            readers.emplace_back();
            if (!play(i)) {
                return r;
            }
        }
        r.many = phase(ManyReaders);
        r.ok = r.one.fps > 0 && r.many.fps > 0;
        if (!r.ok) {
            r.why = "no frame reached the readers";
        }
        return r;
    }

    CloudSimulator &m_sim;
};

QString pythonWithGstRtspServer()
{
    for (const QString &python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess probe;
        probe.start(python, {"-c", "import gi; gi.require_version('GstRtspServer', '1.0'); "
                                   "from gi.repository import GstRtspServer"});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            return python;
        }
    }
    return QString();
}

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const QString capture = cloudrelay::captureFile(QStringLiteral(KESTROW_BENCH_DATA_DIR), &error);
    QTemporaryDir dir;
    CloudSimulator sim;
    if (capture.isEmpty() || !cloudrelay::startSimulator(sim, dir.path(), capture, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::vector<Contender> contenders;
    contenders.push_back(
        {QStringLiteral("program"),
         {QCoreApplication::applicationDirPath() + QStringLiteral("/bench_relays_rtsp_cloud_serve")},
         "//live",
         "0",
         false});
    const QString other = qEnvironmentVariable("KESTROW_BENCH_RTSP_OTHER");
    if (!other.isEmpty()) {
        contenders.push_back({QStringLiteral("other"), {other}, "//live", "0", false});
    }
    const QString python = pythonWithGstRtspServer();
    if (!python.isEmpty()) {
        contenders.push_back(
            {QStringLiteral("gstreamer"),
             {python, QStringLiteral(KESTROW_SOURCE_DIR "/bench/relays/rtsp/gst_rtsp_serve.py")},
             "/live",
             "stream=0",
             true});
    } else {
        std::printf("GStreamer's RTSP server left out: no python3 with gi and GstRtspServer "
                    "(python3-gi, gir1.2-gst-rtsp-server-1.0)\n");
    }
    std::printf("system calls counted with %s\n",
                havePerf() ? "perf stat (raw_syscalls:sys_enter)"
                           : (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()
                                  ? "nothing: neither perf nor strace works here"
                                  : "strace -c -f"));
    const int rounds = std::max(1, qEnvironmentVariableIntValue("KESTROW_BENCH_ROUNDS") ?: 3);

    Bench bench(sim);
    std::map<QString, std::vector<Result>> results;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<Contender> order = contenders;
        if (round % 2 == 0) {
            std::reverse(order.begin(), order.end());
        }
        for (const Contender &c : order) {
            const QByteArray load = loadAverage();
            const Result r = bench.run(c);
            results[c.name].push_back(r);
            if (!r.ok) {
                std::printf("round %d %-10s failed: %s\n", round, qPrintable(c.name), r.why.c_str());
                continue;
            }
            std::printf(
                "round %d %-10s 1 reader: cpu %.2f%% calls %ld (%.2f/dgram, cloud %.2f) p50 %.2f p99 "
                "%.2f ms fps %.1f | 50: cpu %.2f%% per added %.3f%% calls/r*f %.2f p50 %.2f p99 %.2f ms "
                "fps %.1f%s | load %s -> %s\n",
                round, qPrintable(c.name), r.one.cpu, r.one.calls, r.one.callsPerDatagram,
                r.one.cloudPerDatagram, r.one.p50, r.one.p99, r.one.fps, r.many.cpu, r.perAdded(),
                r.callsPerReaderFrame(), r.many.p50, r.many.p99, r.many.fps,
                !c.plainRtp && (r.one.restamped || r.many.restamped) ? " (frames matched wrongly!)" : "",
                load.constData(), loadAverage().constData());
            std::fflush(stdout);
        }
    }

    std::printf("\nmedians over %d rounds, 5 s windows\n", rounds);
    std::printf("%-10s %8s %8s %8s %8s %8s %8s | %8s %10s %9s %8s %8s %6s\n", "server", "cpu 1", "calls 1",
                "/dgram", "cloud", "p50 1", "p99 1", "cpu 50", "per added", "calls/r*f", "p50 50", "p99 50",
                "fps");
    std::map<QString, std::vector<double>> table;
    for (const Contender &c : contenders) {
        std::vector<double> cpu1, calls1, perDatagram, cloud, p501, p991, cpu50, added, perFrame, p5050,
            p9950, fps;
        for (const Result &r : results[c.name]) {
            if (!r.ok) {
                continue;
            }
            cpu1.push_back(r.one.cpu);
            calls1.push_back(double(r.one.calls));
            p501.push_back(r.one.p50);
            p991.push_back(r.one.p99);
            perDatagram.push_back(r.one.callsPerDatagram);
            cloud.push_back(r.one.cloudPerDatagram);
            cpu50.push_back(r.many.cpu);
            added.push_back(r.perAdded());
            perFrame.push_back(r.callsPerReaderFrame());
            p5050.push_back(r.many.p50);
            p9950.push_back(r.many.p99);
            fps.push_back(std::min(r.one.fps, r.many.fps));
        }
        table[c.name] = {median(cpu1), median(calls1), median(p501), median(added), median(p5050)};
        std::printf("%-10s %7.2f%% %8.0f %8.2f %8.2f %8.2f %8.2f | %7.2f%% %9.3f%% %9.2f %8.2f %8.2f %6.1f\n",
                    qPrintable(c.name), median(cpu1), median(calls1), median(perDatagram), median(cloud),
                    median(p501), median(p991), median(cpu50), median(added), median(perFrame), median(p5050),
                    median(p9950), median(fps));
    }
    if (table.count(QStringLiteral("gstreamer"))) {
        const std::vector<double> &g = table[QStringLiteral("gstreamer")];
        for (const Contender &c : contenders) {
            if (c.plainRtp) {
                continue;
            }
            const std::vector<double> &o = table[c.name];
            std::printf(
                "%s / gstreamer: cpu at 1 reader %.2fx, calls at 1 reader %.2fx, per added reader %.2fx, "
                "p50 at 1 reader %.2fx, at 50 %.2fx\n",
                qPrintable(c.name), o[0] / g[0], o[1] / g[1], o[3] / g[3], o[2] / g[2], o[4] / g[4]);
        }
    }
    std::printf("load after: %s\n", loadAverage().constData());
    return 0;
}
