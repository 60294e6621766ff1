// Reassembly against two independent packetisers of the same clip: FFmpeg's
// RTP muxer and GStreamer's rtph265pay (without and with aggregation, with
// every unit in one packet), on clips with and without access unit
// delimiters and with four slices per picture. Packets are replayed in order
// and with seeded reordering, loss and duplication; the frames that leave
// must be the source's access units and decode to the source's pictures.
#include "rtp_h265_test_util.h"
#include "stretched_wait.h"

#include "qt_printers.h"
#include "rtp_stream_filter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>

using namespace rtptest;

namespace {

constexpr int kFailsafeMs = 60000;
constexpr int kFrames = 60;

bool havePrograms()
{
    for (const char *n : {"ffmpeg", "gst-launch-1.0"})
        if (QStandardPaths::findExecutable(n).isEmpty())
            return false;
    return true;
}

// Runs a program to its end; empty optional-like flag via *ok.
QByteArray run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    *ok = p.waitForStarted(kFailsafeMs) && kestrow_test::waitForFinished(p, kFailsafeMs) &&
          p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    if (!*ok)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                      << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// One md5 per decoded picture.
QStringList frameMd5(const QString &hevcPath)
{
    bool ok = false;
    const QByteArray out =
        run("ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-f", "hevc", "-i", hevcPath, "-f", "framemd5", "-"}, &ok);
    QStringList md5s;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        md5s << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return md5s;
}

// RTP packets ffmpeg sends to a socket bound on loopback port 0, read while
// it runs and until it has exited: those of the SSRC it was told, another
// run's stream to the port set aside. *dropped: datagrams the socket
// dropped because its buffer was full (the kernel's count).
std::vector<QByteArray> captureFfmpeg(const QString &clip, quint32 *dropped)
{
    std::vector<QByteArray> packets;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot bind a UDP socket";
        return packets;
    }
    kestrow_test::RtpStreamFilter stream;
    QProcess ff;
    ff.setProcessChannelMode(QProcess::MergedChannels);
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "hevc", "-i", clip, "-c", "copy", "-f",
                        "rtp", "-payload_type", "96", "-ssrc", stream.ssrcText(),
                        QString("rtp://127.0.0.1:%1?pkt_size=1200").arg(ntohs(a.sin_port))});
    auto drain = [&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0)
                break;
            if (stream.keep(buf, static_cast<size_t>(n)))
                packets.emplace_back(buf, static_cast<int>(n));
        }
    };
    QElapsedTimer t;
    t.start();
    ff.waitForStarted(kFailsafeMs);
    while (ff.state() != QProcess::NotRunning && t.elapsed() < kFailsafeMs) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0)
            drain();
        ff.waitForFinished(0);
    }
    if (ff.state() != QProcess::NotRunning) {
        ff.kill();
        ff.waitForFinished();
        ADD_FAILURE() << "ffmpeg did not finish";
    }
    // Loopback delivery is done when the sender's send call returns.
    drain();
    quint32 meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(meminfo);
    *dropped =
        ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 ? meminfo[SK_MEMINFO_DROPS] : 0;
    ::close(fd);
    EXPECT_EQ(ff.exitCode(), 0) << ff.readAll().toStdString();
    if (stream.strays() > 0) {
        std::cout << "capture set aside" << stream.note() << "\n";
    }
    return packets;
}

// A loaded machine may drop datagrams on loopback (the reader falls behind
// and the socket's buffer fills): capture again until nothing was dropped
// and the sequence numbers run without a gap. Empty when no capture of five
// came whole.
std::vector<QByteArray> captureFfmpegWhole(const QString &clip)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        quint32 dropped = 0;
        const std::vector<QByteArray> packets = captureFfmpeg(clip, &dropped);
        bool whole = !packets.empty() && dropped == 0;
        for (size_t i = 1; i < packets.size() && whole; i++) {
            RTPPacket a = unit(packets[i - 1]), b = unit(packets[i]);
            whole = static_cast<quint16>(a.sequenceNumber + 1) == b.sequenceNumber;
        }
        if (whole)
            return packets;
        std::cout << "capture " << attempt + 1 << " lost datagrams (" << dropped
                  << " dropped by the socket)\n";
    }
    return {};
}

// rtph265pay into rtpstreampay (RFC 4571: 16-bit length, packet) into a file.
std::vector<QByteArray> captureGst(const QString &clip, const QString &mode, int mtu, const QString &out)
{
    bool ok = false;
    run("gst-launch-1.0",
        {"-q", "filesrc", "location=" + clip, "!", "matroskademux", "!", "h265parse", "!", "rtph265pay",
         "aggregate-mode=" + mode, "config-interval=-1", QString("mtu=%1").arg(mtu), "pt=96", "!",
         "rtpstreampay", "!", "filesink", "location=" + out},
        &ok);
    std::vector<QByteArray> packets;
    QFile f(out);
    if (!ok || !f.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray all = f.readAll();
    for (int at = 0; at + 2 <= all.size();) {
        const int n = (static_cast<uchar>(all[at]) << 8) | static_cast<uchar>(all[at + 1]);
        packets.push_back(all.mid(at + 2, n));
        at += 2 + n;
    }
    return packets;
}

struct Clip
{
    QString path;
    QString mkv;
    QStringList md5; // the source's decoded pictures
};

struct Fixture
{
    const char *clip;
    const char *packetiser; // "ffmpeg", or a GStreamer aggregate mode
    int mtu;
};

void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.clip << "/" << f.packetiser << "/" << f.mtu;
}

std::string fixtureName(const ::testing::TestParamInfo<Fixture> &info)
{
    std::string n = std::string(info.param.clip) + "_" + info.param.packetiser;
    std::replace(n.begin(), n.end(), '-', '_');
    if (info.param.mtu > 1400)
        n += "_single_packets";
    return n;
}

// Emitted frames by timestamp, in emission order.
struct Replay
{
    std::vector<std::pair<quint32, QByteArray>> frames;
    std::set<quint32> exempt; // timestamps with packets delivered before the first key unit
};

Replay replay(const std::vector<QByteArray> &packets)
{
    Replay r;
    ManualClock clock;
    H265RTPFrameController ctl;
    ctl.setClock(clock.clock());
    QObject::connect(&ctl, &RTPFrameController::frameComplete, [&](RTPFrame *f) {
        r.frames.emplace_back(f->timestamp, f->data());
    });
    // The clock follows the media: 90 kHz timestamps, milliseconds.
    const qint64 t0 = clock.now;
    bool started = false, keySeen = false;
    quint32 firstTs = 0, maxTs = 0;
    quint16 lastSeq = 0;
    for (const QByteArray &p : packets) {
        QVector<RTPPacket> us;
        if (!RTPH265Decoder::parse(p, &us))
            continue;
        const quint32 ts = us.front().timestamp;
        if (!started) {
            started = true;
            firstTs = maxTs = ts;
        }
        if (rtpSerialAfter32(ts, maxTs))
            maxTs = ts;
        clock.now = t0 + (maxTs - firstTs) / 90;
        lastSeq = us.front().sequenceNumber;
        for (const RTPPacket &u : us) {
            keySeen = keySeen || u.keyFlag;
            if (!keySeen)
                r.exempt.insert(u.timestamp);
            ctl.input(u);
        }
    }
    // Later traffic lets the policies give up what can no longer complete.
    auto fixtureFramesPending = [&] {
        for (RTPFrame *f : ctl.pendingFrames())
            if (!rtpSerialAfter32(f->timestamp, maxTs))
                return true;
        return false;
    };
    for (int i = 1; i <= 50 && fixtureFramesPending(); i++) {
        clock.now += 3000;
        RTPPacket filler =
            unit(rtp(static_cast<quint16>(lastSeq + 1000 * i), maxTs + 900000u * i, nal(1, 8)));
        ctl.input(filler);
    }
    auto end = std::remove_if(r.frames.begin(), r.frames.end(),
                              [&](const auto &f) { return rtpSerialAfter32(f.first, maxTs); });
    r.frames.erase(end, r.frames.end());
    return r;
}

// Seeded reordering (a packet falls behind at most two others), loss and
// duplication (a copy arrives up to two packets later).
std::vector<QByteArray> disturb(const std::vector<QByteArray> &in, unsigned seed, double reorder, double loss,
                                double dup)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::pair<double, QByteArray>> keyed;
    for (size_t i = 0; i < in.size(); i++) {
        if (u(rng) < loss)
            continue;
        const double k = static_cast<double>(i);
        keyed.emplace_back(u(rng) < reorder ? k + 1.5 + (rng() % 2) : k, in[i]);
        if (u(rng) < dup)
            keyed.emplace_back(k + 0.5 + (rng() % 2), in[i]);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<QByteArray> out;
    for (auto &k : keyed)
        out.push_back(k.second);
    return out;
}

// NAL unit types and sizes of an Annex-B frame, for failure messages.
std::string describe(const QByteArray &frame)
{
    std::string out;
    const QByteArray sc = bytes({0, 0, 0, 1});
    int at = frame.indexOf(sc);
    while (at >= 0) {
        const int next = frame.indexOf(sc, at + 4);
        const int end = next < 0 ? frame.size() : next;
        if (end > at + 4)
            out += std::to_string((static_cast<uchar>(frame[at + 4]) >> 1) & 0x3F) + "/" +
                   std::to_string(end - at - 4) + " ";
        at = next;
    }
    return out;
}

quint32 timestampOf(const QByteArray &p)
{
    const auto *d = reinterpret_cast<const uchar *>(p.constData());
    return (quint32(d[4]) << 24) | (quint32(d[5]) << 16) | (quint32(d[6]) << 8) | d[7];
}

// Sequence numbers (with the frame's own marked *) in arrival order around a frame.
std::string arrival(const std::vector<QByteArray> &sent, quint32 ts)
{
    std::string out;
    for (const QByteArray &p : sent) {
        const quint32 t = timestampOf(p);
        if (t - ts + 20000u <= 40000u)
            out += std::to_string((static_cast<uchar>(p[2]) << 8) | static_cast<uchar>(p[3])) +
                   (t == ts ? "* " : " ");
    }
    return out;
}

class ReassemblyPeer : public ::testing::TestWithParam<Fixture>
{
protected:
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        s_clips.clear();
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        if (!havePrograms())
            GTEST_SKIP() << "ffmpeg or gst-launch-1.0 missing";
        ASSERT_TRUE(s_dir->isValid());
    }

    // The same clip for every packetiser: 320x240, 25 frames/s, a key
    // picture (IDR, then CRA) every 25 frames, parameter sets in band, no
    // B-frames (RTP timestamps then rise in transmission order).
    static const Clip &clip(const QString &name)
    {
        auto it = s_clips.find(name);
        if (it != s_clips.end())
            return it->second;
        QString params = "log-level=error:keyint=25:bframes=0:repeat-headers=1";
        if (name == "aud")
            params += ":aud=1";
        else if (name == "slices4")
            params += ":slices=4";
        Clip c;
        c.path = s_dir->filePath(name + ".hevc");
        c.mkv = s_dir->filePath(name + ".mkv");
        bool ok = false;
        run("ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
             "-frames:v", QString::number(kFrames), "-c:v", "libx265", "-x265-params", params, "-f", "hevc",
             c.path},
            &ok);
        if (ok) // the same stream with timestamps for GStreamer's demuxer
            run("ffmpeg",
                {"-hide_banner", "-loglevel", "error", "-y", "-f", "hevc", "-r", "25", "-i", c.path, "-c",
                 "copy", c.mkv},
                &ok);
        if (ok)
            c.md5 = frameMd5(c.path);
        return s_clips[name] = c;
    }

    std::vector<QByteArray> packets()
    {
        const Fixture &f = GetParam();
        const Clip &c = clip(f.clip);
        std::vector<QByteArray> all =
            QString(f.packetiser) == "ffmpeg"
                ? captureFfmpegWhole(c.path)
                : captureGst(c.mkv, f.packetiser, f.mtu,
                             s_dir->filePath(QString("%1-%2-%3.rtp").arg(f.clip, f.packetiser).arg(f.mtu)));
        // Only the media (RTCP would carry payload types 72..76).
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const QByteArray &p) { return p.size() < 12 || (p[1] & 0x7F) != 96; }),
                  all.end());
        return all;
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static std::map<QString, Clip> s_clips;
};

std::unique_ptr<QTemporaryDir> ReassemblyPeer::s_dir;
std::map<QString, Clip> ReassemblyPeer::s_clips;

TEST_P(ReassemblyPeer, FramesAreTheSourceAccessUnits)
{
    const Clip &c = clip(GetParam().clip);
    ASSERT_EQ(c.md5.size(), kFrames);
    const std::vector<QByteArray> all = packets();
    if (all.empty() && QString(GetParam().packetiser) == "ffmpeg")
        GTEST_SKIP() << "every capture of ffmpeg's RTP on loopback lost datagrams (an overloaded machine)";
    ASSERT_GT(all.size(), static_cast<size_t>(kFrames));

    // In order: every access unit leaves, and together they decode to the source's pictures.
    const Replay clean = replay(all);
    ASSERT_EQ(clean.frames.size(), static_cast<size_t>(kFrames));
    std::map<quint32, QByteArray> reference;
    QByteArray stream;
    for (const auto &f : clean.frames) {
        reference[f.first] = f.second;
        stream += f.second;
    }
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames)) << "one frame per timestamp";
    const QString es = s_dir->filePath("emitted.hevc");
    {
        QFile f(es);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stream);
    }
    EXPECT_EQ(frameMd5(es), c.md5);

    struct Disturbance
    {
        const char *name;
        double reorder, loss, dup;
    };
    const Disturbance cases[] = {
        {"reordered", 0.3, 0, 0},
        {"duplicated", 0, 0, 0.2},
        {"reordered and duplicated", 0.3, 0, 0.2},
        {"lossy", 0.2, 0.05, 0.1},
    };
    for (const Disturbance &d : cases) {
        for (unsigned seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE(std::string(d.name) + ", seed " + std::to_string(seed));
            const std::vector<QByteArray> sent = disturb(all, seed, d.reorder, d.loss, d.dup);
            const Replay r = replay(sent);
            // Frames the delivered packets hold whole.
            std::map<quint32, int> want, got;
            for (const QByteArray &p : all)
                want[timestampOf(p)]++;
            std::set<QByteArray> seen;
            for (const QByteArray &p : sent)
                if (seen.insert(p).second)
                    got[timestampOf(p)]++;
            std::set<quint32> emitted;
            quint32 previous = 0;
            for (const auto &f : r.frames) {
                EXPECT_TRUE(emitted.empty() || rtpSerialAfter32(f.first, previous)) << "timestamp order";
                previous = f.first;
                emitted.insert(f.first);
                const QByteArray &ref = reference[f.first];
                // Whole, or (after loss) missing only leading parameter sets.
                if (f.second != ref) {
                    EXPECT_TRUE(d.loss > 0 && ref.endsWith(f.second) &&
                                f.second.startsWith(bytes({0, 0, 0, 1})) && got[f.first] < want[f.first])
                        << "frame " << f.first
                        << " differs from the source access unit: " << describe(f.second) << " instead of "
                        << describe(ref) << "; arrival: " << arrival(sent, f.first);
                }
            }
            int whole = 0;
            for (const auto &w : want) {
                if (got[w.first] == w.second && !r.exempt.count(w.first)) {
                    whole++;
                    EXPECT_TRUE(emitted.count(w.first))
                        << "whole frame " << w.first << " not emitted; arrival: " << arrival(sent, w.first);
                }
            }
            EXPECT_GT(whole, kFrames / 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReassemblyPeer,
                         ::testing::Values(Fixture{"plain", "ffmpeg", 1200}, Fixture{"aud", "ffmpeg", 1200},
                                           Fixture{"slices4", "ffmpeg", 1200}, Fixture{"plain", "none", 1200},
                                           Fixture{"plain", "zero-latency", 1200},
                                           Fixture{"plain", "max", 1200}, Fixture{"plain", "none", 60000},
                                           Fixture{"aud", "none", 1200}, Fixture{"aud", "zero-latency", 1200},
                                           Fixture{"slices4", "none", 1200},
                                           Fixture{"slices4", "zero-latency", 1200},
                                           Fixture{"slices4", "max", 1200},
                                           Fixture{"slices4", "none", 60000}),
                         fixtureName);

} // namespace
