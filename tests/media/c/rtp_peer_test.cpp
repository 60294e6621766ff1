// Independent judges for the H.264/H.265 packers and depacketisers:
// GStreamer receives our RTP over loopback UDP and depacketises it to the
// source's frames; ffmpeg's and GStreamer's RTP output of the same clip goes back through
// our depacketisers to the same NAL units and frames.
#include "rtp_test_util.h"
#include "stretched_wait.h"

#include "process_signal.h"
#include "qt_printers.h"
#include "rtp_stream_filter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <map>
#include <memory>

namespace {

// Runs one generated clip per codec through this RTP code and through ffmpeg or GStreamer at the
// other end, then compares NAL units and the md5 of decoded frames with the source. In one
// direction the packer's output goes to a live gst-launch process; in the other, a bound socket
// queues what the outside program sends until that program has ended, and the queue is then
// drained into the depacketiser. Sockets must be bound before anything is sent, because UDP to an
// unbound port is lost. This limit in milliseconds applies to the waits on outside programs and is
// there to end a hang, not to measure speed.
constexpr int kFailsafeMs = 60000;

struct Codec
{
    const char *name;      // RTP encoding name
    // Both codecs must keep 96 here: the depacketising helper, the GStreamer caps and the senders'
    // arguments spell out the same number.
    int pt;                // payload type used on the wire
    const char *encoder;   // ffmpeg encoder
    const char *rawFormat; // ffmpeg raw muxer/demuxer
    const char *gstDepay;
    const char *gstPay;
    const char *gstParse;
};

const Codec kH265 = {"H265", 96, "libx265", "hevc", "rtph265depay", "rtph265pay", "h265parse"};
const Codec kH264 = {"H264", 96, "libx264", "h264", "rtph264depay", "rtph264pay", "h264parse"};

// One missing program is enough to return false.
bool havePrograms(std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (QStandardPaths::findExecutable(n).isEmpty())
            return false;
    }
    return true;
}

// Runs a program to its end; returns its exit code (-1 on start failure or failsafe).
int runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    // Error text arrives in the same buffer as normal output, so a failure can show it. Callers
    // that parse the output therefore ask the program to log errors only.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(kFailsafeMs))
        return -1;
    if (!kestrow_test::waitForFinished(p, kFailsafeMs)) {
        // After the kill, the second wait collects the process before the QProcess object is
        // destroyed.
        p.kill();
        p.waitForFinished();
        return -1;
    }
    const QByteArray all = p.readAll();
    if (out)
        *out = all;
    // The failure is recorded here with the program's output, so callers that ignore the return
    // value still fail the test.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                      << all.toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The md5 column of ffmpeg's framemd5 output: one line per decoded frame.
QStringList frameMd5(const QString &file, const char *format)
{
    QByteArray out;
    runProgram("ffmpeg",
               {"-hide_banner", "-loglevel", "error", "-f", format, "-i", file, "-f", "framemd5", "-"}, &out);
    QStringList sums;
    for (const QByteArray &line : out.split('\n')) {
        // Header lines start with '#'. Each remaining line is a comma-separated record whose last
        // column is the checksum, so the list has one entry per decoded frame, in output order.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        sums << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return sums;
}

// Access units of a raw Annex-B file, as libavformat's parser cuts them.
std::vector<std::string> accessUnits(const QString &file, const char *format)
{
    std::vector<std::string> aus;
    AVFormatContext *ctx = nullptr;
    // A file that cannot be opened gives an empty list, which the fixture's setup turns into a
    // failure.
    if (avformat_open_input(&ctx, file.toUtf8().constData(), av_find_input_format(format), nullptr) < 0)
        return aus;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
        aus.emplace_back(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
        // The bytes were copied into the string above, so the packet's buffer can be released
        // before the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return aus;
}

// Splits at 3-byte start codes and strips trailing zeros, which also removes the extra zero of a
// following 4-byte start code. For 00 00 00 01 40 01 00 00 00 01 42 01 the codes are found at 1
// and 7; the first unit runs from 4 to 7, loses one zero and becomes 40 01, and the second is 42
// 01.
std::vector<std::string> nalUnits(const std::string &annexB)
{
    std::vector<std::string> units;
    size_t i = 0;
    auto findSc = [&](size_t from) -> size_t {
        // Adding to k instead of subtracting from the size keeps inputs shorter than three bytes
        // from wrapping the unsigned bound.
        for (size_t k = from; k + 2 < annexB.size(); k++) {
            if (annexB[k] == 0 && annexB[k + 1] == 0 && annexB[k + 2] == 1)
                return k;
        }
        return std::string::npos;
    };
    size_t s = findSc(0);
    while (s != std::string::npos) {
        i = s + 3;
        size_t e = findSc(i);
        size_t end = e == std::string::npos ? annexB.size() : e;
        while (end > i && annexB[end - 1] == 0)
            end--;
        // Two start codes with nothing but zeros between them yield no unit.
        if (end > i)
            units.push_back(annexB.substr(i, end - i));
        s = e;
    }
    return units;
}

// The encoded file with the two references taken from it: its access units as packer input, and
// the checksums that every decoded result must match.
struct Clip
{
    QString path;
    std::vector<std::string> aus;
    QStringList md5;
};

// Encodes 20 frames of a synthetic test picture with key frames at most 10 apart, so the stream
// has more than one key frame. The references are read back from the finished file, so the encoder
// need not produce identical bytes on every machine.
Clip makeClip(const QTemporaryDir &dir, const Codec &c)
{
    Clip clip;
    clip.path = dir.filePath(QString("clip.") + c.rawFormat);
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y",
                        "-f",           "lavfi",     "-i",    "testsrc=size=352x288:rate=25",
                        "-frames:v",    "20",        "-c:v",  c.encoder};
    if (QString(c.encoder) == "libx265")
        args << "-x265-params"
             << "log-level=error:keyint=10";
    else
        args << "-g"
             << "10";
    args << "-f" << c.rawFormat << clip.path;
    EXPECT_EQ(runProgram("ffmpeg", args), 0);
    clip.aus = accessUnits(clip.path, c.rawFormat);
    clip.md5 = frameMd5(clip.path, c.rawFormat);
    EXPECT_EQ(clip.md5.size(), 20);
    return clip;
}

// Feeds one access unit per call and returns the packets in the order they were emitted.
// Timestamps advance by 90000 / 25 = 3600 ticks, one frame at the clip's rate on the 90 kHz clock.
std::vector<std::string> packetise(const Codec &c, const Clip &clip)
{
    RtpCollector col;
    rtppay_handler h = col.handler();
    rtppay_packer *p = rtppay_packer_create(c.pt, c.name, 1000, 0x5EED, &h, &col);
    EXPECT_NE(p, nullptr);
    for (size_t i = 0; i < clip.aus.size(); i++)
        EXPECT_EQ(rtppay_packer_input(p, clip.aus[i].data(), static_cast<int>(clip.aus[i].size()),
                                      static_cast<uint32_t>(i * 3600)),
                  0);
    rtppay_packer_destroy(p);
    std::vector<std::string> packets;
    for (auto &o : col.out)
        packets.push_back(std::move(o.data));
    return packets;
}

class UdpSocket
{
public:
    explicit UdpSocket(int port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for 4 MiB, because a whole clip may wait in the kernel queue while the sending
        // program runs; nothing is read until it exits.
        int size = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which is why the real number is read back
        // after the bind.
        a.sin_port = htons(static_cast<uint16_t>(port));
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~UdpSocket() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }

    void sendTo(int port, const std::string &data)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }

    // Everything queued now of `stream` (the rest counted there as strays);
    // loopback delivery is done when the sender returns.
    std::vector<std::string> drain(kestrow_test::RtpStreamFilter &stream)
    {
        std::vector<std::string> out;
        // Larger than any UDP payload over IPv4, so a datagram is never cut short.
        char buf[65536];
        for (;;) {
            // Without MSG_DONTWAIT the call would block once the queue is empty; with it, the
            // empty queue returns -1 and ends the loop.
            ssize_t n = ::recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0)
                break;
            if (stream.keep(buf, static_cast<size_t>(n)))
                out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    bool m_ok = false;
};

// The receive queue of the UDP socket bound to a loopback port, from
// /proc/net/udp, when that socket is one of the process's own; -1 otherwise
// (nothing bound there yet, or another program's socket).
long udpRxQueueOf(qint64 pid, int port)
{
    QFile f("/proc/net/udp");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    const QByteArray local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QChar('0')).toUpper().toLatin1();
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        // The inode is column 9, so shorter lines cannot be used.
        if (cols.size() < 10 || cols[1].toUpper() != local)
            continue;
        const QList<QByteArray> queues = cols[4].split(':');
        // Entries under /proc/<pid>/fd that are sockets link to a name holding the inode. Finding
        // the same inode there proves that the process owns the socket, not just that somebody
        // bound the port.
        const QByteArray socket = "socket:[" + cols[9] + "]";
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64];
            const ssize_t n =
                ::readlink(QFile::encodeName(fds + '/' + fd).constData(), target, sizeof(target));
            // readlink does not end the text with a NUL, so the length has to come from n. The
            // queue size is hexadecimal, hence base 16.
            if (n > 0 && QByteArray(target, int(n)) == socket)
                return queues.size() == 2 ? queues[1].toLong(nullptr, 16) : -1;
        }
        // The port is bound, but none of the process's descriptors is that socket, so this counts
        // as not bound by it.
        return -1;
    }
    return -1;
}

// Waits until `cond` holds, the process ends or the failsafe passes.
template<typename F> bool waitFor(QProcess &p, F cond)
{
    // The condition is tested before the process state and the clock, so one that already holds
    // succeeds even if the process has just ended.
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (p.state() == QProcess::NotRunning || t.elapsed() > kFailsafeMs)
            return false;
        // Pauses for up to 5 ms between tests. It also lets QProcess notice that the program has
        // exited, since no event loop is running here.
        p.waitForReadyRead(5);
    }
    return true;
}

// Compares unit lists without printing megabytes of bytes on failure.
void expectSameUnits(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    EXPECT_EQ(got.size(), want.size());
    // Compares the common part even when the counts differ, and stops at the first mismatch, since
    // one lost unit would shift all that follow.
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "unit " << i << " differs: " << got[i].size() << " bytes, expected "
                          << want[i].size();
            return;
        }
    }
}

QByteArray join(const std::vector<std::string> &units)
{
    QByteArray all;
    for (const auto &u : units) {
        // The length must be given: the start code begins with a zero byte, so it would be taken
        // as an empty C string.
        all.append("\x00\x00\x00\x01", 4);
        all.append(u.data(), static_cast<int>(u.size()));
    }
    return all;
}

void writeFile(const QString &path, const QByteArray &data)
{
    // The local QFile closes and flushes on return, so the data is on disk before a caller starts
    // a decoder on it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Holds the clip of the codec under test and the steps shared by both receiving tests. The working
// directory is new for each test, while the clips live in static storage and are encoded once per
// codec.
class RtpPeer : public ::testing::TestWithParam<Codec>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so the tests themselves need not
        // check for the programs.
        if (!havePrograms({"ffmpeg", "gst-launch-1.0"}))
            GTEST_SKIP() << "ffmpeg or gst-launch-1.0 missing";
        ASSERT_TRUE(m_dir.isValid());
        // One clip per codec for the whole run.
        static QTemporaryDir clipDir;
        static std::map<std::string, Clip> clips;
        // Keyed by encoding name. The static directory outlives each test, so the path kept in a
        // cached clip stays valid for later ones.
        auto it = clips.find(GetParam().name);
        if (it == clips.end())
            it = clips.emplace(GetParam().name, makeClip(clipDir, GetParam())).first;
        m_clip = it->second;
        ASSERT_FALSE(m_clip.aus.empty());
        ASSERT_EQ(m_clip.md5.size(), 20);
    }

    // Depacketises `packets`; returns the delivered units and counts
    // packets by their payload NAL type.
    std::vector<std::string> depacketise(const std::vector<std::string> &packets, std::map<int, int> *types)
    {
        const Codec &c = GetParam();
        RtpCollector col;
        rtppay_handler h = col.handler();
        rtppay_unpacker *u = rtppay_unpacker_create(c.pt, c.name, &h, &col);
        EXPECT_NE(u, nullptr);
        for (const auto &pkt : packets) {
            rtppkt parsed;
            // The type is read only after a successful parse. An RTCP sender report also has
            // version 2, but its second byte 200 gives 200 & 0x7F = 72, so it is dropped here.
            if (rtppkt_parse(&parsed, pkt.data(), static_cast<int>(pkt.size())) != 0 || parsed.pt != 96u)
                continue; // RTCP or stray
            // H.265 keeps the NAL type in six bits above the lowest one, so 0x62 gives 49; H.264
            // keeps it in the low five bits, so 0x7C gives 28. These are the types of the RTP
            // payload, so fragments and aggregates are counted as such and not as the units inside
            // them.
            const auto *pl = static_cast<const uint8_t *>(parsed.payload);
            (*types)[c.pt == 96 && std::string(c.name) == "H265" ? (pl[0] >> 1) & 0x3F : pl[0] & 0x1F]++;
            EXPECT_EQ(rtppay_unpacker_input(u, pkt.data(), static_cast<int>(pkt.size())), 1);
        }
        rtppay_unpacker_destroy(u);
        std::vector<std::string> units;
        for (const auto &o : col.out) {
            // A non-zero flag on any delivered unit fails the test, even if its bytes happen to
            // match.
            EXPECT_EQ(o.flags, 0);
            units.push_back(o.data);
        }
        return units;
    }

    // The expected unit list, in stream order and without start codes or trailing zeros, which is
    // the form the depacketised units are compared in.
    std::vector<std::string> sourceUnits() const
    {
        std::vector<std::string> all;
        for (const auto &au : m_clip.aus)
            for (auto &n : nalUnits(au))
                all.push_back(std::move(n));
        return all;
    }

    QTemporaryDir m_dir;
    Clip m_clip;
};

TEST_P(RtpPeer, GStreamerDepacketisesOurPackets)
{
    const Codec &c = GetParam();
    const std::vector<std::string> packets = packetise(c, m_clip);
    const QString out = m_dir.filePath("gst.es");
    QProcess gst;
    gst.setProcessChannelMode(QProcess::MergedChannels);
    // udpsrc binds a port this test chose from a socket it then closed; any
    // other program may take that port first, so the socket found there
    // must be gst-launch's own (bound without address reuse), and the port
    // is chosen again otherwise.
    int port = 0;
    for (int attempt = 0; attempt < 5 && !port; attempt++) {
        // The temporary socket is destroyed at the end of this statement, which frees the port for
        // gst-launch.
        int candidate = UdpSocket().port();
        gst.start("gst-launch-1.0",
                  {"-e", "udpsrc", "address=127.0.0.1", QString("port=%1").arg(candidate), "reuse=false",
                   "buffer-size=4194304",
                   QString("caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=%1,payload=96")
                       .arg(c.name),
                   "!", c.gstDepay, "!", c.gstParse, "!",
                   QString("video/x-%1,stream-format=byte-stream,alignment=au")
                       .arg(c.rawFormat == QString("hevc") ? "h265" : "h264"),
                   "!", "filesink", QString("location=%1").arg(out)});
        ASSERT_TRUE(gst.waitForStarted(kFailsafeMs));
        // Any value from 0 up means that gst-launch holds the port; nothing may be sent before
        // that.
        if (waitFor(gst, [&] { return udpRxQueueOf(gst.processId(), candidate) >= 0; })) {
            port = candidate;
        } else {
            // The same QProcess is started again on the next attempt, so the old program has to be
            // gone first.
            gst.kill();
            gst.waitForFinished(kFailsafeMs);
            std::cout << "gst-launch-1.0 did not bind port " << candidate << ": "
                      << gst.readAll().toStdString();
        }
    }
    ASSERT_NE(port, 0) << "gst-launch-1.0 bound none of five ports";
    UdpSocket tx;
    for (const auto &p : packets)
        tx.sendTo(port, p);
    // When udpsrc has read everything, end of stream (-e) drains the pipeline.
    ASSERT_TRUE(waitFor(gst, [&] { return udpRxQueueOf(gst.processId(), port) == 0; }));
    // With -e, the interrupt becomes an end-of-stream event instead of an abrupt stop, so the
    // elements flush and the output file is complete before it is decoded.
    ASSERT_TRUE(signalProcess(gst, SIGINT)) << "gst-launch-1.0 ended early: " << gst.readAll().toStdString();
    ASSERT_TRUE(kestrow_test::waitForFinished(gst, kFailsafeMs));
    EXPECT_EQ(gst.exitCode(), 0) << gst.readAll().toStdString();
    // Decoded frames are compared instead of file bytes, because the parser may rewrite the stream
    // around the slices without changing a picture.
    EXPECT_EQ(frameMd5(out, c.rawFormat), m_clip.md5);
}

TEST_P(RtpPeer, DepacketisesFfmpegOutput)
{
    const Codec &c = GetParam();
    UdpSocket rx;
    ASSERT_TRUE(rx.ok());
    kestrow_test::RtpStreamFilter stream;
    // The stream is copied, not encoded again, so the received units can be compared with the
    // clip's byte for byte. The small packet size forces large units to be fragmented.
    const int code =
        runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", c.rawFormat, "-i", m_clip.path,
                              "-c", "copy", "-f", "rtp", "-payload_type", "96", "-ssrc", stream.ssrcText(),
                              QString("rtp://127.0.0.1:%1?pkt_size=1400").arg(rx.port())});
    ASSERT_EQ(code, 0);
    std::map<int, int> types;
    const std::vector<std::string> packets = rx.drain(stream);
    ASSERT_FALSE(packets.empty()) << "no RTP of ffmpeg's stream" << stream.note();
    const std::vector<std::string> units = depacketise(packets, &types);
    // ffmpeg's packetiser keeps the zero byte that precedes the next access
    // unit's 4-byte start code on the last unit of an access unit.
    std::vector<std::string> trimmed = units;
    // The source units had their trailing zeros stripped when they were split, so the received
    // ones need the same treatment to compare equal.
    for (auto &u : trimmed)
        while (!u.empty() && u.back() == 0)
            u.pop_back();
    expectSameUnits(trimmed, sourceUnits());
    // Type 49 is the H.265 fragmentation unit and 28 the H.264 FU-A. Without this check the test
    // could pass on single-unit packets alone and never exercise reassembly.
    EXPECT_GT(types[std::string(c.name) == "H265" ? 49 : 28], 0) << "no fragmentation units seen";
    const QString es = m_dir.filePath("ours.es");
    // The untrimmed units are written, so the decoder judges exactly what the depacketiser
    // delivered.
    writeFile(es, join(units));
    EXPECT_EQ(frameMd5(es, c.rawFormat), m_clip.md5);
}

TEST_P(RtpPeer, DepacketisesGStreamerAggregates)
{
    const Codec &c = GetParam();
    // aggregate-mode 1: zero-latency, 2: max (rtph264pay calls it max-stap).
    for (const char *mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        // A new socket and filter for each mode keep packets left from the previous run out of
        // this one.
        UdpSocket rx;
        ASSERT_TRUE(rx.ok());
        kestrow_test::RtpStreamFilter stream;
        // sync=false sends at full speed instead of the clip's frame rate. The call returns when
        // gst-launch has exited, so the whole stream is queued before the drain.
        ASSERT_EQ(runProgram("gst-launch-1.0",
                             {"-q", "filesrc", QString("location=%1").arg(m_clip.path), "!", c.gstParse, "!",
                              c.gstPay, QString("aggregate-mode=%1").arg(mode), "config-interval=-1",
                              "mtu=1400", "pt=96", QString("ssrc=%1").arg(stream.ssrc()), "!", "udpsink",
                              "host=127.0.0.1", QString("port=%1").arg(rx.port()), "sync=false"}),
                  0);
        std::map<int, int> types;
        const std::vector<std::string> packets = rx.drain(stream);
        ASSERT_FALSE(packets.empty()) << "no RTP of gst-launch's stream" << stream.note();
        const std::vector<std::string> units = depacketise(packets, &types);
        const bool hevc = std::string(c.name) == "H265";
        // Type 48 is the H.265 aggregation packet and 24 the H.264 STAP-A. Parameter sets are
        // small enough to share a packet, while large slices still need fragments, so both kinds
        // must appear.
        EXPECT_GT(types[hevc ? 48 : 24], 0) << "no aggregation packets seen";
        EXPECT_GT(types[hevc ? 49 : 28], 0) << "no fragmentation units seen";
        // The payloader repeats parameter sets before key frames; the slices
        // and the decoded pictures must be the source's.
        auto slices = [&](const std::vector<std::string> &all) {
            std::vector<std::string> out;
            for (const auto &u : all) {
                const int t = hevc ? (static_cast<uint8_t>(u[0]) >> 1) & 0x3F : u[0] & 0x1F;
                // Slice types are 0 to 31 in H.265 and 1 to 5 in H.264. An H.265 unit starting
                // 0x26 is type 19 and stays, while 0x40 is type 32, a parameter set, and is left
                // out; in H.264 0x65 (5) stays and 0x67 (7) goes.
                if (hevc ? t < 32 : (t >= 1 && t <= 5))
                    out.push_back(u);
            }
            return out;
        };
        expectSameUnits(slices(units), slices(sourceUnits()));
        const QString es = m_dir.filePath(QString("gst-%1.es").arg(mode));
        writeFile(es, join(units));
        // All units are decoded, repeated parameter sets included, so this also shows that the
        // repeats do no harm to the pictures.
        EXPECT_EQ(frameMd5(es, c.rawFormat), m_clip.md5);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpPeer, ::testing::Values(kH265, kH264),
                         [](const ::testing::TestParamInfo<Codec> &info) {
                             // The suffix becomes part of the test name, where gtest accepts only
                             // letters, digits and underscores, so a new codec's encoding name
                             // must keep to those.
                             return std::string(info.param.name);
                         });

} // namespace
