// Where a video TCP link's client starts, judged by ffmpeg. Coded clips
// (libx265, libx264; a key frame every 30 frames) are written into running
// links the way each encoder's relay writes them: H.265 frames with their
// header, or the MPEG-TS of H.264 frames. For each encoder:
//  - a live ffmpeg reader that connects in the middle of a group of
//    pictures decodes every picture from the next key frame on, without a
//    single error ("PPS id out of range", "Could not find ref", ...);
//  - a client that stops reading until its connection drops what it does
//    not take, then reads again, resumes at a key frame with the tables in
//    front (and so after every later drop a busy machine may add), and what
//    it received from there decodes without an error.
#include "MPEGTSJoinGate.h"
#include "TCPConn.h"
#include "VideoTcpTestSupport.h"
#include "clip.h"
#include "qt_wait.h"
#include "tool_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace videotcp;

constexpr int Gop = 30;
constexpr int ClipFrames = 3 * Gop;

QString ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// An IRAP picture (H.265) or an IDR one (H.264) among the unit's NAL units.
bool isKeyUnit(const std::string &unit, bool h264)
{
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const uchar header = uchar(unit[i + 3]);
            if (h264 ? (header & 0x1F) == 5
                     : (((header >> 1) & 0x3F) >= 16 && ((header >> 1) & 0x3F) <= 21)) {
                return true;
            }
            i += 2;
        }
    }
    return false;
}

// What the relay of an encoder writes into its link for frame n: the clip
// over and over, frame n at 90 kHz time 3000 * (n + 1).
struct Stream
{
    explicit Stream(int encoder)
        : encoder(encoder),
          clip(koavtest::makeClip({encoder == 0 ? "hevc" : "h264", 320, 240, ClipFrames, false, Gop}))
    {
        if (encoder == 1) {
            framer = std::make_unique<Chain>(0x1B); // what the MPEG-TS framer makes of H.264
        }
    }
    static qint64 pts(int n) { return 3000 * qint64(n + 1); }
    QByteArray write(int n)
    {
        const std::string &unit = clip.units.at(size_t(n % ClipFrames));
        const QByteArray frame = framePacket(quint32(pts(n)), isKeyUnit(unit, encoder == 1),
                                             QByteArray(unit.data(), int(unit.size())));
        if (!framer) {
            return frame;
        }
        framer->out.clear();
        framer->write(frame);
        QByteArray ts;
        for (const QByteArray &p : tsPackets(framer->out)) {
            ts += p;
        }
        return ts;
    }

    const int encoder;
    koavtest::Clip clip;
    std::unique_ptr<Chain> framer;
};

struct Decoded
{
    int exitCode = -1;
    int frames = -1;
    QString errors;
};

// ffmpeg decoding an MPEG-TS file: the pictures it made and what it said.
Decoded decode(const QByteArray &ts)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("received.ts"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ts);
    f.close();
    const tooltest::ToolRun r = tooltest::run(
        ffmpeg(), {"-v", "error", "-nostdin", "-f", "mpegts", "-i", path, "-f", "framemd5", "-"});
    Decoded d;
    d.exitCode = r.exitCode;
    d.errors = r.errors;
    d.frames = 0;
    for (const QByteArray &line : r.out.split('\n')) {
        d.frames += !line.isEmpty() && !line.startsWith('#');
    }
    return d;
}

class VideoTcpJoinPeer : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (ffmpeg().isEmpty()) {
            GTEST_SKIP() << "ffmpeg not installed (package ffmpeg)";
        }
    }
};

TEST_P(VideoTcpJoinPeer, ALiveReaderThatJoinsMidGroupDecodesWithoutErrors)
{
    Stream stream(GetParam());
    ASSERT_EQ(int(stream.clip.units.size()), ClipFrames);
    VideoLink v(GetParam());
    ASSERT_NO_FATAL_FAILURE(v.start());
    auto watcher = v.client();
    for (int n = 0; n < Gop / 2; ++n) {
        v.link->writeByteArray(stream.write(n));
    }
    ASSERT_TRUE(
        frameTimes(readUntilFrame(*watcher, Stream::pts(Gop / 2 - 1))).contains(Stream::pts(Gop / 2 - 1)));

    // Half a group has gone by when ffmpeg connects.
    QProcess reader;
    reader.start(ffmpeg(), {"-v", "error", "-nostdin", "-f", "mpegts", "-i",
                            QStringLiteral("tcp://127.0.0.1:%1").arg(v.port()), "-f", "framemd5", "-"});
    ASSERT_TRUE(reader.waitForStarted());
    ASSERT_TRUE(v.waitForClients(2)) << "ffmpeg did not connect";
    for (int n = Gop / 2; n < ClipFrames; ++n) {
        v.link->writeByteArray(stream.write(n));
    }
    ASSERT_TRUE(frameTimes(readUntilFrame(*watcher, Stream::pts(ClipFrames - 1)))
                    .contains(Stream::pts(ClipFrames - 1)));
    // Closing sends what is pending first; then ffmpeg reads to the end.
    ASSERT_NO_FATAL_FAILURE(v.stop());
    ASSERT_EVENTUALLY(reader.state() == QProcess::NotRunning, 60000);

    const QByteArray errors = reader.readAllStandardError().trimmed();
    int frames = 0;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        frames += !line.isEmpty() && !line.startsWith('#');
    }
    EXPECT_EQ(reader.exitCode(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.constData();
    EXPECT_EQ(frames, ClipFrames - Gop) << "every picture from the second key frame on";
}

// A client on a plain socket with a small receive buffer, which reads only
// when told to.
struct RawClient
{
    explicit RawClient(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int buffer = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Everything the socket holds now, added to `received`.
    void read()
    {
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof(chunk))) > 0;) {
            received.append(chunk, int(n));
        }
    }

    int fd = -1;
    bool connected = false;
    QByteArray received;
};

TEST_P(VideoTcpJoinPeer, AStalledClientResumesAtAKeyFrameAndDecodesFromThere)
{
    Stream stream(GetParam());
    ASSERT_EQ(int(stream.clip.units.size()), ClipFrames);
    // A backlog of 64 KiB: a few dozen frames of the clip.
    VideoLink v(GetParam(), 64 * 1024);
    ASSERT_NO_FATAL_FAILURE(v.start());
    QSignalSpy added(v.link.get(), &TCPLink::connectionAdded);
    RawClient client(v.port());
    ASSERT_TRUE(client.connected);
    ASSERT_EVENTUALLY(added.count() == 1, WaitMs);
    const auto *connection = added.at(0).at(0).value<TCPConn *>();

    // The client does not read: its connection drops frames once its
    // backlog is full. They come in runs from the middle of a group to the
    // middle of the next, so what follows a dropped run starts mid-group,
    // where the client must not resume.
    int n = 0;
    while (connection->droppedBytes() == 0 && n < 100 * ClipFrames) {
        v.link->writeByteArray(stream.write(n++));
        if (n % Gop == Gop / 2) {
            (void)QTest::qWaitFor([&] { return connection->droppedBytes() > 0; }, 20);
        }
    }
    ASSERT_GT(connection->droppedBytes(), 0) << n << " frames written";
    // The stream goes on without a gap of its own (a busy machine may have
    // let the client resume already, after more runs than the one that was
    // dropped: frames left out now would break a stream the relay passes
    // rightly), at 30 frames a second while the client reads again.
    const int last = n + 2 * Gop;
    QElapsedTimer clock;
    clock.start();
    const int first = n;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        for (; n <= last && clock.elapsed() >= (n - first) * 1000 / 30; ++n) {
            v.link->writeByteArray(stream.write(n));
        }
    });
    pace.start(5);
    ASSERT_EVENTUALLY((client.read(), frameTimes(client.received).contains(Stream::pts(last))), 30000);
    pace.stop();

    // Where the frames stop following each other the client resumed: once,
    // or again after each later drop (a busy machine keeps the client from
    // reading for a while). Each time with the tables, at a key frame.
    const QByteArray &got = client.received;
    ASSERT_EQ(got.size() % TsPacket, 0);
    QList<int> resumes;
    qint64 previous = -1;
    for (int at = 0; at < got.size(); at += TsPacket) {
        const qint64 pts = ptsOf(got.mid(at, TsPacket));
        if (pts >= 0 && previous >= 0 && pts != previous + 3000) {
            resumes.append(at);
        }
        previous = pts >= 0 ? pts : previous;
    }
    ASSERT_FALSE(resumes.isEmpty()) << "no gap in what the client received";
    for (const int at : qAsConst(resumes)) {
        const qint64 frame = ptsOf(got.mid(at, TsPacket)) / 3000 - 1;
        ASSERT_GE(at, 2 * TsPacket) << "resumed at frame " << frame;
        EXPECT_EQ(pidOf(got.mid(at - 2 * TsPacket, TsPacket)), 0) << "PAT in front of frame " << frame;
        EXPECT_EQ(pidOf(got.mid(at - TsPacket, TsPacket)), 0x100) << "then PMT, in front of frame " << frame;
        EXPECT_TRUE(MPEGTSJoinGate::startsKeyFrame(got.constData() + at)) << "resumed at frame " << frame;
    }
    // From the first resume up to the last frame, which the client may have
    // read only in part.
    const int resume = resumes.first();
    int lastStart = got.size() - TsPacket;
    while (lastStart > resume && ptsOf(got.mid(lastStart, TsPacket)) != Stream::pts(last)) {
        lastStart -= TsPacket;
    }
    ASSERT_GT(lastStart, resume);
    const QByteArray tail = got.mid(resume - 2 * TsPacket, lastStart - (resume - 2 * TsPacket));
    const Decoded d = decode(tail);
    EXPECT_EQ(d.exitCode, 0);
    EXPECT_TRUE(d.errors.isEmpty()) << qPrintable(d.errors);
    EXPECT_EQ(d.frames, frameTimes(tail).size());
    ASSERT_NO_FATAL_FAILURE(v.stop());
}

INSTANTIATE_TEST_SUITE_P(Encoders, VideoTcpJoinPeer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("H265MpegTs") : std::string("H264MpegTs");
                         });

} // namespace
