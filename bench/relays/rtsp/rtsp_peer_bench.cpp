// The program's RTSP server beside GStreamer's (gst-rtsp-server, a shared
// media factory), one H.265 channel to 1 and 50 readers over TCP
// (interleaved), in one run, interleaved, several rounds.
//
// Both servers run as processes of their own and get the same frames the
// same way: an H.265 clip that this benchmark makes with ffmpeg/libx265
// when it starts (720p, 25 frames per second, 8 Mbit/s, a key frame each
// second; the encoder's first two seconds left out, whose frames are many
// times the stream's size), looped, each access unit written at its time
// into the server's standard input (bench_relays_rtsp_serve: into an RTSP
// link of the program, as the relay writes it; gst_rtsp_serve.py: into
// an appsrc before rtph265pay with the same packet size). The readers are
// the same program for both: plain sockets of this process read by four
// threads with poll() (bench/protocols/rtsp_readers.h), which SETUP the
// track the server describes and PLAY it.
//
// Per server and round:
//
//   syscalls       system calls of the server process in 5 s at 50 readers
//                  (strace -c -f attached for the window, in a window of
//                  its own after the others: strace slows what it traces)
//   per r*f        the same per reader and frame (50 readers, 125 frames)
//   cpu 1, cpu 50  CPU of the server process with 1 and 50 readers, % of
//                  one core over 5 s (the threads' run time, schedstat)
//   per added      (cpu 50 - cpu 1) / 49: what one more reader costs
//   p50, p99       at 50 readers: from writing the frame into the server's
//                  input until a reader has read its last RTP packet
//                  (marker bit), every reader and frame, the frame known by
//                  its RTP timestamp (the program's is index * 3600,
//                  GStreamer's counts from the first frame it got, which
//                  the script tells)
//   fps            frames each reader read per second (25 is the stream)
//
// What still differs between the two: GStreamer runs in Python (the
// feeding thread reads its input through the interpreter, about 1 call per
// 64 KiB plus the GIL's futex calls), and its payloader aggregates the
// parameter sets into one packet where the program sends three. Both
// counts include reading the input.
//
// Rounds: KESTROW_BENCH_ROUNDS (3). Another build of the program's server
// runs as a third contender, e.g. to compare before and after a change:
// KESTROW_BENCH_RTSP_OTHER=/path/to/bench_relays_rtsp_serve. GStreamer's
// server needs python3-gi and gir1.2-gst-rtsp-server-1.0; without them the
// program's server runs alone. strace is needed for the system calls.
#include "rtsp_readers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <atomic>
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
constexpr size_t Readers = 50;
constexpr size_t ReadingThreads = 4;
constexpr int SkippedFrames = 50;

const QString Clip = QStringLiteral(KESTROW_BENCH_DATA_DIR "/h265-8mbit-720p25-aud.h265");

struct Frame
{
    QByteArray unit;
    bool key = false;
};

// The clip's access units (each starts with its delimiter), from the
// encoder's third second on.
std::vector<Frame> clipFrames(QString *error)
{
    if (!QFile::exists(Clip)) {
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(QStringLiteral("ffmpeg"),
                   {"-hide_banner",
                    "-loglevel",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=1280x720:rate=25:duration=7,noise=alls=40:allf=t",
                    "-c:v",
                    "libx265",
                    "-preset",
                    "ultrafast",
                    "-tune",
                    "zerolatency",
                    "-x265-params",
                    "keyint=25:min-keyint=25:aud=1:repeat-headers=1:log-level=error",
                    "-b:v",
                    "8M",
                    "-f",
                    "hevc",
                    "-y",
                    Clip + ".part"});
        if (!make.waitForFinished(300000) || make.exitCode() != 0 || !QFile::rename(Clip + ".part", Clip)) {
            *error = QStringLiteral("could not make the clip: ") + QString::fromLocal8Bit(make.readAll());
            return {};
        }
    }
    QFile file(Clip);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + Clip;
        return {};
    }
    const QByteArray data = file.readAll();
    const QByteArray delimiter("\x00\x00\x00\x01\x46\x01", 6);
    std::vector<Frame> frames;
    for (int at = data.indexOf(delimiter); at >= 0;) {
        const int next = data.indexOf(delimiter, at + 1);
        Frame f;
        f.unit = data.mid(at, next < 0 ? -1 : next - at);
        // A VPS (type 32) opens each key frame of the clip.
        const auto *u = reinterpret_cast<const uchar *>(f.unit.constData());
        for (int i = 0; i + 4 < f.unit.size() && !f.key; ++i) {
            f.key = u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && ((u[i + 3] >> 1) & 0x3F) == 32;
        }
        frames.push_back(f);
        at = next;
    }
    if (int(frames.size()) <= SkippedFrames + FramesPerSecond) {
        *error = QStringLiteral("the clip has too few frames");
        return {};
    }
    frames.erase(frames.begin(), frames.begin() + SkippedFrames);
    return frames;
}

struct Contender
{
    QString name;
    QStringList command; // program and arguments
    std::string path;    // the served path
    std::string control; // the track's control attribute
};

// A server process with its standard input for the frames.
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
        // "port <n>"
        std::string line;
        char c;
        pollfd p{m_output, POLLIN, 0};
        while (::poll(&p, 1, 60000) > 0 && ::read(m_output, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (line.compare(0, 5, "port ") == 0) {
            m_port = uint16_t(std::stoi(line.substr(5)));
        }
    }
    ~Server()
    {
        if (m_input >= 0) {
            ::close(m_input); // the server ends with its input
        }
        if (m_pid > 0) {
            for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    // The frame whose RTP timestamp is 0: the index the server said in a
    // line "rtp-zero <index>" (GStreamer's payloader counts from its first
    // buffer), else 0 (the program's frame index has index * 3600).
    uint32_t rtpZero()
    {
        char c;
        pollfd p{m_output, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && ::read(m_output, &c, 1) == 1) {
            if (c != '\n') {
                m_line.push_back(c);
                continue;
            }
            if (m_line.compare(0, 9, "rtp-zero ") == 0) {
                m_rtpZero = uint32_t(std::stoul(m_line.substr(9)));
            }
            m_line.clear();
        }
        return m_rtpZero;
    }

    bool write(uint32_t index, const Frame &frame)
    {
        uint8_t head[9];
        const uint32_t size = uint32_t(frame.unit.size());
        memcpy(head, &index, 4); // little-endian machines only, as the record says
        memcpy(head + 4, &size, 4);
        head[8] = frame.key ? 1 : 0;
        return writeAll(head, sizeof head) && writeAll(frame.unit.constData(), frame.unit.size());
    }

private:
    bool writeAll(const void *data, size_t size)
    {
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            const ssize_t n = ::write(m_input, p, size);
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= size_t(n);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    uint16_t m_port = 0;
    std::string m_line;
    uint32_t m_rtpZero = 0;
};

// Writes the clip's frames into the server in real time, looped, and
// keeps when each was written.
class Feeder
{
public:
    Feeder(Server &server, const std::vector<Frame> &frames) : m_sent(100000)
    {
        m_thread = std::thread([this, &server, &frames] {
            const int64_t start = rtspbench::nowNs();
            for (uint32_t i = 0; i < m_sent.size() && !m_stop.load(); ++i) {
                const int64_t due = start + int64_t(i) * 1000000000 / FramesPerSecond;
                std::this_thread::sleep_until(
                    std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
                m_sent[i].store(rtspbench::nowNs(), std::memory_order_release);
                if (!server.write(i, frames[i % frames.size()])) {
                    break;
                }
            }
        });
    }
    ~Feeder()
    {
        m_stop = true;
        m_thread.join();
    }
    // When frame `index` was written; 0 when it was not.
    int64_t sent(uint32_t index) const
    {
        return index < m_sent.size() ? m_sent[index].load(std::memory_order_acquire) : 0;
    }

private:
    std::vector<std::atomic<int64_t>> m_sent;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Run time of all threads of the process, ns.
int64_t processRunNs(pid_t pid)
{
    int64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly)) {
            total += f.readAll().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Syscalls
{
    long total = -1;
    std::vector<std::pair<long, std::string>> top; // calls, name
};

// strace -c -f attached to the process for the window.
Syscalls countSyscalls(pid_t pid, int ms)
{
    Syscalls result;
    const std::string out =
        QDir::temp().filePath(QStringLiteral("rtsp-peer-strace-%1.txt").arg(pid)).toStdString();
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        const std::string target = std::to_string(pid);
        ::execlp("strace", "strace", "-c", "-f", "-q", "-o", out.c_str(), "-p", target.c_str(), nullptr);
        ::_exit(127);
    }
    sleepMs(ms);
    ::kill(tracer, SIGINT);
    int status = 0;
    ::waitpid(tracer, &status, 0);
    QFile f(QString::fromStdString(out));
    if (!f.open(QIODevice::ReadOnly)) {
        return result;
    }
    // "% time  seconds  usecs/call  calls  errors  syscall"; errors may be empty.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[0].contains('.')) {
            continue;
        }
        const QByteArray name = fields.last();
        const long calls = fields[3].toLong();
        if (name == "total") {
            result.total = calls;
        } else {
            result.top.emplace_back(calls, name.toStdString());
        }
    }
    f.remove();
    std::sort(result.top.rbegin(), result.top.rend());
    if (result.top.size() > 5) {
        result.top.resize(5);
    }
    return result;
}

struct Result
{
    bool ok = false;
    std::string why;
    double cpu1 = 0, cpu50 = 0, p50 = 0, p99 = 0, fps = 0;
    Syscalls syscalls;
    double perAdded() const { return (cpu50 - cpu1) / double(Readers - 1); }
    double perReaderFrame() const
    {
        return syscalls.total < 0
                   ? 0
                   : double(syscalls.total) / double(Readers) / (FramesPerSecond * WindowMs / 1000.0);
    }
};

double quantile(std::vector<int64_t> &v, double q)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return double(v[k]) / 1000.0;
}

Result run(const Contender &c, const std::vector<Frame> &frames)
{
    Result r;
    Server server(c.command);
    if (!server.port()) {
        r.why = "the server did not start";
        return r;
    }
    Feeder feeder(server, frames);
    std::vector<rtspbench::Reader> readers;
    readers.reserve(Readers);
    std::atomic<bool> measuring{false};
    std::atomic<uint32_t> rtpZero{0};
    std::vector<std::vector<int64_t>> delays(Readers);
    std::vector<size_t> read(Readers);
    const auto onMarker = [&](size_t reader, uint32_t ts, int64_t at) {
        if (!measuring.load(std::memory_order_relaxed)) {
            return;
        }
        ++read[reader];
        const int64_t sent = feeder.sent(ts / FrameTicks + rtpZero.load(std::memory_order_relaxed));
        if (sent > 0 && ts % FrameTicks == 0) {
            delays[reader].push_back(at - sent);
        }
    };
    // CPU in % of one core over a window, in which the readers' frames
    // are counted and timed.
    const auto window = [&] {
        const int64_t run0 = processRunNs(server.pid());
        const int64_t t0 = rtspbench::nowNs();
        measuring = true;
        sleepMs(WindowMs);
        measuring = false;
        const int64_t wall = rtspbench::nowNs() - t0;
        return 100.0 * double(processRunNs(server.pid()) - run0) / double(wall);
    };

    // One reader, then fifty.
    readers.emplace_back();
    if (!rtspbench::handshake(readers[0], server.port(), c.path, c.control)) {
        r.why = "a reader could not start playing";
        return r;
    }
    {
        rtspbench::Reading reading(readers, 1, onMarker);
        sleepMs(WarmUpMs);
        rtpZero = server.rtpZero();
        r.cpu1 = window();
        reading.stop();
    }
    std::fill(read.begin(), read.end(), 0);
    delays[0].clear();
    for (size_t i = 1; i < Readers; ++i) {
        readers.emplace_back();
        if (!rtspbench::handshake(readers[i], server.port(), c.path, c.control)) {
            r.why = "a reader could not start playing";
            return r;
        }
    }
    rtspbench::Reading reading(readers, ReadingThreads, onMarker);
    sleepMs(WarmUpMs);
    r.cpu50 = window();
    r.syscalls = countSyscalls(server.pid(), WindowMs);
    reading.stop();

    std::vector<int64_t> all;
    size_t frames50 = 0;
    for (size_t i = 0; i < Readers; ++i) {
        all.insert(all.end(), delays[i].begin(), delays[i].end());
        frames50 += read[i];
    }
    r.fps = double(frames50) / double(Readers) / (WindowMs / 1000.0);
    r.p50 = quantile(all, 0.50);
    r.p99 = quantile(all, 0.99);
    r.ok = !all.empty();
    if (!r.ok) {
        r.why = "no frame reached the readers";
    }
    return r;
}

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

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const std::vector<Frame> frames = clipFrames(&error);
    if (frames.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::vector<Contender> contenders;
    contenders.push_back(
        {QStringLiteral("program"),
         {QCoreApplication::applicationDirPath() + QStringLiteral("/bench_relays_rtsp_serve")},
         "//live",
         "0"});
    const QString other = qEnvironmentVariable("KESTROW_BENCH_RTSP_OTHER");
    if (!other.isEmpty()) {
        contenders.push_back({QStringLiteral("other"), {other}, "//live", "0"});
    }
    const QString python = pythonWithGstRtspServer();
    if (!python.isEmpty()) {
        contenders.push_back(
            {QStringLiteral("gstreamer"),
             {python, QStringLiteral(KESTROW_SOURCE_DIR "/bench/relays/rtsp/gst_rtsp_serve.py")},
             "/live",
             "stream=0"});
    } else {
        std::printf("GStreamer's RTSP server left out: no python3 with gi and GstRtspServer "
                    "(python3-gi, gir1.2-gst-rtsp-server-1.0)\n");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        std::printf("strace not found: no system call counts\n");
    }
    const int rounds = std::max(1, qEnvironmentVariableIntValue("KESTROW_BENCH_ROUNDS") ?: 3);

    std::printf("load before: %s\n", loadAverage().constData());
    std::map<QString, std::vector<Result>> results;
    for (int round = 1; round <= rounds; ++round) {
        for (const Contender &c : contenders) {
            const Result r = run(c, frames);
            results[c.name].push_back(r);
            if (!r.ok) {
                std::printf("round %d %-10s failed: %s\n", round, qPrintable(c.name), r.why.c_str());
                continue;
            }
            std::printf("round %d %-10s syscalls %6ld (%.2f per reader-frame) cpu1 %.2f%% cpu50 %.2f%% "
                        "per added %.3f%% p50 %.2f ms p99 %.2f ms fps %.1f  load %s\n",
                        round, qPrintable(c.name), r.syscalls.total, r.perReaderFrame(), r.cpu1, r.cpu50,
                        r.perAdded(), r.p50 / 1000, r.p99 / 1000, r.fps, loadAverage().constData());
            std::printf("        top:");
            for (const auto &[calls, name] : r.syscalls.top) {
                std::printf(" %s %ld", name.c_str(), calls);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians over %d rounds, 50 readers, 5 s windows (load after: %s)\n", rounds,
                loadAverage().constData());
    std::printf("%-10s %9s %12s %8s %8s %10s %9s %9s %6s\n", "server", "syscalls", "per r*frame", "cpu 1",
                "cpu 50", "per added", "p50 ms", "p99 ms", "fps");
    for (const Contender &c : contenders) {
        std::vector<double> calls, perFrame, cpu1, cpu50, added, p50, p99, fps;
        for (const Result &r : results[c.name]) {
            if (!r.ok) {
                continue;
            }
            calls.push_back(double(r.syscalls.total));
            perFrame.push_back(r.perReaderFrame());
            cpu1.push_back(r.cpu1);
            cpu50.push_back(r.cpu50);
            added.push_back(r.perAdded());
            p50.push_back(r.p50 / 1000);
            p99.push_back(r.p99 / 1000);
            fps.push_back(r.fps);
        }
        std::printf("%-10s %9.0f %12.2f %7.2f%% %7.2f%% %9.3f%% %9.2f %9.2f %6.1f\n", qPrintable(c.name),
                    median(calls), median(perFrame), median(cpu1), median(cpu50), median(added), median(p50),
                    median(p99), median(fps));
    }
    return 0;
}
