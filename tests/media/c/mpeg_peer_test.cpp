// FFmpeg as an independent judge of the muxers: a clip encoded by ffmpeg
// (libx265 / libx264) is muxed by tsmux and psmux, then ffprobe must read the
// result without errors, with the same packets and timestamps, and ffmpeg
// must decode it to the same frames as the elementary stream.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "mpeg_capture.h"
#include "qt_printers.h"
#include "stretched_wait.h"

namespace {

// A code of -1 stands for a run without a usable exit code: a timeout or a crash.
struct ProcessResult
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

ProcessResult run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ProcessResult r;
    if (!kestrow_test::waitForFinished(p, 120000)) {
        // Killed and then waited for, so the process is gone before its QProcess is destroyed.
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // After a crash exitCode() has no meaning, so the exit status is looked at first.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// One coded frame in decoding order, with its times in ticks of the 90 kHz MPEG clock.
struct AccessUnit
{
    int64_t pts = 0;
    int64_t dts = 0;
    bool key = false;
    Bytes data;
};

struct Clip
{
    const char *name;
    const char *codec; // hevc | h264
    int streamType;
    QStringList encode; // encoder arguments
};

// GoogleTest finds this overload by argument lookup and prints the clip's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const Clip &clip, std::ostream *os)
{
    *os << clip.name;
}

// The encoder's packets, split out of the elementary stream by the sizes
// and timestamps its framecrc copy reports (time base 1/25).
std::vector<AccessUnit> readUnits(const QString &es, const QString &crc)
{
    std::vector<AccessUnit> units;
    QFile f(es), c(crc);
    if (!f.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open the clip";
        return units;
    }
    QByteArray all = f.readAll();
    // The packets lie back to back in the elementary stream in the order of the report, so a
    // running offset is enough to cut them out.
    int pos = 0;
    const QList<QByteArray> lines = c.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // A framecrc line holds stream index, dts, pts, duration, size and checksum, which is why
        // field 1 is the dts, field 2 the pts and field 4 the size.
        QList<QByteArray> fields = line.split(',');
        if (fields.size() < 6) {
            ADD_FAILURE() << line.constData();
            continue;
        }
        AccessUnit u;
        // One tick of 1/25 s is 90000 / 25 = 3600 clock ticks. The added ten seconds keep times
        // positive, since reordered frames can start with a negative dts: -2 becomes 892800.
        u.dts = fields[1].trimmed().toLongLong() * 3600 + 900000;
        u.pts = fields[2].trimmed().toLongLong() * 3600 + 900000;
        int size = fields[4].trimmed().toInt();
        u.key = !line.contains("F=0x"); // framecrc prints flags other than "key" only
        if (pos + size > all.size()) {
            ADD_FAILURE() << "sizes exceed the clip";
            break;
        }
        u.data.assign(all.constData() + pos, all.constData() + pos + size);
        pos += size;
        units.push_back(std::move(u));
    }
    // Every byte of the clip has to belong to some unit; a remainder would mean that the report
    // and the stream do not match.
    EXPECT_EQ(pos, all.size());
    return units;
}

// True when the unit starts with an access unit delimiter NAL.
bool startsWithAud(const Bytes &d, const char *codec)
{
    size_t i = 0;
    while (i < d.size() && d[i] == 0) {
        i++;
    }
    // A start code is at least two zero bytes and a 1, and one more byte must follow for the NAL
    // header. Units that are too short, or start otherwise, count as having no delimiter.
    if (i < 2 || i >= d.size() - 1 || d[i] != 1) {
        return false;
    }
    uint8_t nal = d[i + 1];
    // HEVC keeps the NAL type in bits 1 to 6 of the byte, H.264 in the low five bits. 0x46 gives
    // 35 in HEVC, and 0x09 gives 9 in H.264, the delimiter types of the two.
    return std::string(codec) == "hevc" ? (nal >> 1 & 0x3F) == 35 : (nal & 0x1F) == 9;
}

// Takes only the last column, the MD5 of each decoded frame. Times are left out on purpose, since
// the muxed files carry shifted ones and could never match the reference line by line.
QStringList frameHashes(const QByteArray &framemd5)
{
    QStringList hashes;
    for (const QByteArray &line : framemd5.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) {
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
        }
    }
    return hashes;
}

// Writes the muxer's output to a file. The callbacks are static because the handler tables take
// plain function pointers; the muxer's param brings the object back.
struct FileSink
{
    QFile file;
    static void *alloc(void *, size_t bytes) { return std::malloc(bytes); }
    static void release(void *, void *buffer) { std::free(buffer); }
    static int writeTs(void *param, const void *buffer, size_t bytes)
    {
        auto *s = static_cast<FileSink *>(param);
        // A write that stores fewer bytes than asked counts as failed and returns -5.
        return s->file.write(static_cast<const char *>(buffer), qint64(bytes)) == qint64(bytes) ? 0 : -5;
    }
    static int writePs(void *param, int, const void *buffer, size_t bytes)
    {
        // The stream id is dropped, because the bytes already form the complete program stream.
        return writeTs(param, buffer, bytes);
    }
};

// One encoded clip with its access units and the frames it decodes to;
// made once per clip and shared by the TS and PS tests.
struct EncodedClip
{
    // Owns the folder that es points into; the files disappear when this object is destroyed.
    QTemporaryDir dir;
    QString es;
    std::vector<AccessUnit> units;
    QStringList reference;
};

// Each test muxes the clip's units into a file of its own and lets the FFmpeg tools judge it
// against those units and the reference hashes. SetUp prepares both, so the test bodies can rely
// on them being present and of equal number.
class MpegPeer : public ::testing::TestWithParam<Clip>
{
protected:
    void SetUp() override
    {
        ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
            // Skipping within SetUp also keeps the test body from running.
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        }
        ASSERT_TRUE(dir.isValid());
        std::unique_ptr<EncodedClip> &cached = clips()[GetParam().name];
        if (!cached) {
            // The entry is stored before it is filled, so a failed encoding is not tried again by
            // later tests. They find units or reference empty and fail at the checks below.
            cached = std::make_unique<EncodedClip>();
            encode(*cached);
        }
        // Copied, as the clock wrap tests rewrite the timestamps and must not change what the
        // cache holds for the others.
        units = cached->units;
        reference = cached->reference;
        ASSERT_FALSE(units.empty());
        // One decoded frame per access unit is what lets the later comparisons treat packets and
        // frames alike.
        ASSERT_EQ(size_t(reference.size()), units.size());
    }

    static std::map<std::string, std::unique_ptr<EncodedClip>> &clips()
    {
        // Local static, so it is built on first use and outlives the fixture, which GoogleTest
        // creates anew for each test.
        static std::map<std::string, std::unique_ptr<EncodedClip>> cache;
        return cache;
    }

    void encode(EncodedClip &out)
    {
        // Runs ffmpeg twice: first to encode the clip, then to decode its elementary stream for
        // the reference hashes. A failed ASSERT leaves only this method, so SetUp goes on and
        // finds the result incomplete.
        const Clip &clip = GetParam();
        ASSERT_TRUE(out.dir.isValid());
        out.es = out.dir.filePath(QStringLiteral("clip.es"));
        QString crc = out.dir.filePath(QStringLiteral("clip.crc"));
        QStringList args{"-v", "error", "-nostdin", "-y", "-f", "lavfi"};
        // The tee output sends the same encoded packets to both files, so the sizes and times in
        // the report belong to exactly the bytes in the stream. Two separate encodings would not
        // guarantee that.
        args << clip.encode << "-map"
             << "0:v"
             << "-f"
             << "tee" << QStringLiteral("[f=%1]%2|[f=framecrc]%3").arg(clip.codec, out.es, crc);
        ProcessResult enc = run(ffmpeg, args);
        ASSERT_EQ(enc.code, 0) << enc.err.constData();
        out.units = readUnits(out.es, crc);
        // Passthrough stops ffmpeg from doubling or dropping frames to even out the rate, which
        // would upset the count of one hash per unit.
        ProcessResult ref = run(ffmpeg, {"-v", "error", "-nostdin", "-f", clip.codec, "-i", out.es,
                                         "-fps_mode", "passthrough", "-f", "framemd5", "-"});
        ASSERT_EQ(ref.code, 0) << ref.err.constData();
        out.reference = frameHashes(ref.out);
    }

    int flagsOf(const AccessUnit &u) const
    {
        // The delimiter flag comes from the bytes themselves, so it holds for clips whose encoder
        // wrote delimiters and for those without.
        return (u.key ? MPEGMUX_FLAG_KEY : 0) |
               (startsWithAud(u.data, GetParam().codec) ? MPEGMUX_FLAG_HAS_AUD : 0);
    }

    // Packets as ffprobe reads them: "pts,dts,flags" per line.
    void expectPacketsAsMuxed(const QString &file, const QStringList &format)
    {
        ProcessResult probe =
            run(ffprobe, QStringList{"-v", "error"} + format +
                             QStringList{"-select_streams", "v", "-show_entries",
                                         "stream=codec_name:packet=pts,dts,flags", "-of", "csv=p=0", file});
        ASSERT_EQ(probe.code, 0) << probe.err.constData();
        EXPECT_EQ(probe.err, QByteArray()); // no continuity, PES or decoder complaints
        QList<QByteArray> lines;
        int codecLines = 0;
        for (const QByteArray &line : probe.out.split('\n')) {
            QByteArray l = line.trimmed();
            if (l.isEmpty()) { // packet side data prints as an empty section
                continue;
            }
            // Only packet lines hold several values and therefore a comma; a line without one has
            // to be the codec name.
            if (l.contains(',')) {
                lines << l;
            } else { // the stream, listed alone and under its program
                EXPECT_EQ(l, QByteArray(GetParam().codec));
                codecLines++;
            }
        }
        EXPECT_GE(codecLines, 1);
        // Checked before the loop, which uses the same index for lines and units.
        ASSERT_EQ(size_t(lines.size()), units.size()) << probe.out.constData();
        for (size_t i = 0; i < units.size(); i++) {
            QList<QByteArray> f = lines[int(i)].split(',');
            ASSERT_GE(f.size(), 3) << lines[int(i)].constData();
            EXPECT_EQ(f[0].toLongLong(), units[i].pts) << "packet " << i;
            EXPECT_EQ(f[1].toLongLong(), units[i].dts) << "packet " << i;
            // ffprobe prints a key packet's flags with a leading K.
            EXPECT_EQ(f[2].startsWith('K'), units[i].key) << "packet " << i;
        }
    }

    void expectSameFrames(const QString &file, const QStringList &format)
    {
        // The format arguments stand before -i and so apply to the input. An empty list leaves it
        // to ffmpeg to detect the format.
        ProcessResult dec =
            run(ffmpeg, QStringList{"-v", "error", "-nostdin"} + format +
                            QStringList{"-i", file, "-fps_mode", "passthrough", "-f", "framemd5", "-"});
        ASSERT_EQ(dec.code, 0) << dec.err.constData();
        EXPECT_EQ(dec.err, QByteArray());
        EXPECT_EQ(frameHashes(dec.out), reference);
    }

    // A stream read from the middle: what it decodes to must be frames of
    // the source, in order, and at least one.
    void expectSourceFrames(const QString &file, const QStringList &format)
    {
        ProcessResult dec =
            run(ffmpeg, QStringList{"-v", "error", "-nostdin"} + format +
                            QStringList{"-i", file, "-fps_mode", "passthrough", "-f", "framemd5", "-"});
        ASSERT_EQ(dec.code, 0) << dec.err.constData();
        QStringList hashes = frameHashes(dec.out);
        ASSERT_FALSE(hashes.isEmpty());
        int at = 0;
        for (const QString &h : hashes) {
            // The position only moves forward, so the hashes must form a subsequence of the
            // reference. With source frames A B C D, the result C D passes, while D C fails
            // because nothing is left to search after D.
            while (at < reference.size() && reference[at] != h) {
                at++;
            }
            ASSERT_LT(at, reference.size())
                << "frame " << h.toStdString() << " is not a source frame in order";
            // Steps past the match, so a frame that is output twice needs a second equal frame in
            // the source.
            at++;
        }
    }

    // Shifts the clip's 90 kHz clock so that it wraps at 2^32 (as a 32-bit
    // RTP clock does after about 13 hours) right at its second key frame,
    // and returns that frame's index.
    size_t wrapClockAtKeyFrame()
    {
        // Starts at 1, because a frame is needed in front of the wrap and the clip's first key
        // frame has none.
        size_t k = 1;
        while (k < units.size() && !units[k].key) {
            k++;
        }
        EXPECT_LT(k, units.size());
        const int64_t wrap = int64_t(1) << 32;
        // Places the key frame half a frame period after zero. The frame before it, 3600 ticks
        // earlier, lands at -1800, which wraps to 4294965496.
        const int64_t shift = 1800 - units[k].dts;
        for (AccessUnit &u : units) {
            // The remainder of a negative number is negative in C++, so the wrap is added and the
            // remainder taken again to land between 0 and 2^32 - 1.
            u.pts = ((u.pts + shift) % wrap + wrap) % wrap;
            u.dts = ((u.dts + shift) % wrap + wrap) % wrap;
        }
        EXPECT_LT(units[k].dts, units[k - 1].dts);
        return k;
    }

    QTemporaryDir dir;
    QString ffmpeg, ffprobe;
    std::vector<AccessUnit> units;
    QStringList reference;
};

TEST_P(MpegPeer, TransportStreamReadsBackAndDecodesToTheSameFrames)
{
    FileSink sink;
    sink.file.setFileName(dir.filePath(QStringLiteral("out.ts")));
    ASSERT_TRUE(sink.file.open(QIODevice::WriteOnly));
    tsmux_handler h{&FileSink::alloc, &FileSink::release, &FileSink::writeTs};
    tsmux_t *mux = tsmux_create(&h, &sink);
    ASSERT_NE(mux, nullptr);
    int pid = tsmux_add_stream(mux, GetParam().streamType, nullptr, 0);
    // The first stream added gets PID 0x101.
    ASSERT_EQ(pid, 0x101);
    for (const AccessUnit &u : units) {
        ASSERT_EQ(tsmux_input(mux, pid, flagsOf(u), u.pts, u.dts, u.data.data(), u.data.size()), 0);
    }
    // The muxer holds a pointer to sink, so it goes before the file is closed. Closing also
    // flushes the file for the programs that read it next.
    tsmux_destroy(mux);
    sink.file.close();

    // The continuity check and PES length complaints are debug/warning level in FFmpeg's demuxer.
    ProcessResult debug = run(ffprobe, {"-v", "debug", "-show_packets", sink.file.fileName()});
    ASSERT_EQ(debug.code, 0);
    // These complaints do not change the exit code, so the debug output is searched for their
    // text.
    for (const char *complaint :
         {"Continuity check failed", "PES packet size mismatch", "corrupt", "Invalid"}) {
        EXPECT_FALSE(debug.err.contains(complaint)) << complaint;
    }
    expectPacketsAsMuxed(sink.file.fileName(), {});
    expectSameFrames(sink.file.fileName(), {});

    // Second opinion on the section CRCs and continuity counters: Wireshark's
    // MPEG-TS dissectors, which flag a bad CRC or a counter gap as expert info.
    QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    // An extra check that is left out without failing the test when tshark is not installed.
    if (!tshark.isEmpty()) {
        // One line per TS packet with the section CRC status (1 good, 0 bad),
        // then the expert summary.
        ProcessResult shark =
            run(tshark, {"-r", sink.file.fileName(), "-o", "mpeg_sect.verify_crc:TRUE", "-T", "fields", "-e",
                         "mpeg_sect.crc.status", "-z", "expert,note"});
        ASSERT_EQ(shark.code, 0) << shark.err.constData();
        // The expert summary uses these words as headings for the findings it lists, so their
        // absence means it had nothing to report.
        EXPECT_FALSE(shark.out.contains("Errors") || shark.out.contains("Warns") ||
                     shark.out.contains("Notes"))
            << shark.out.constData();
        int good = 0, bad = 0;
        for (const QByteArray &line : shark.out.split('\n')) {
            good += line.trimmed() == "1";
            bad += line.trimmed() == "0";
        }
        // At least one PAT and one PMT must have been seen; otherwise a run in which no section
        // was recognised would pass with no bad ones.
        EXPECT_GE(good, 2);
        EXPECT_EQ(bad, 0);
    }
}

TEST_P(MpegPeer, ProgramStreamReadsBackAndDecodesToTheSameFrames)
{
    FileSink sink;
    sink.file.setFileName(dir.filePath(QStringLiteral("out.mpg")));
    ASSERT_TRUE(sink.file.open(QIODevice::WriteOnly));
    psmux_handler h{&FileSink::alloc, &FileSink::release, &FileSink::writePs};
    psmux_t *mux = psmux_create(&h, &sink);
    ASSERT_NE(mux, nullptr);
    int id = psmux_add_stream(mux, GetParam().streamType, nullptr, 0);
    // 0xE0 is the first of the MPEG stream ids for video.
    ASSERT_EQ(id, 0xE0);
    for (const AccessUnit &u : units) {
        ASSERT_EQ(psmux_input(mux, id, flagsOf(u), u.pts, u.dts, u.data.data(), u.data.size()), 0);
    }
    psmux_destroy(mux);
    sink.file.close();

    // Names the demuxer outright, so that reading the file does not depend on format detection.
    const QStringList mpeg{"-f", "mpeg"};
    ProcessResult debug =
        run(ffprobe, QStringList{"-v", "debug"} + mpeg + QStringList{"-show_packets", sink.file.fileName()});
    ASSERT_EQ(debug.code, 0);
    for (const char *complaint : {"corrupt", "Invalid", "invalid", "unexpected"}) {
        EXPECT_FALSE(debug.err.contains(complaint)) << complaint;
    }
    expectPacketsAsMuxed(sink.file.fileName(), mpeg);
    expectSameFrames(sink.file.fileName(), mpeg);
}

// A client joining at the frame where the clock wraps gets PAT and PMT (TS)
// or system header and map (PS) with that very frame, and can decode.
TEST_P(MpegPeer, TransportStreamJoinedAtAClockWrapStartsWithTables)
{
    // Has to come before any input, as it rewrites the times in units that are muxed below.
    size_t k = wrapClockAtKeyFrame();
    FileSink sink;
    sink.file.setFileName(dir.filePath(QStringLiteral("wrap.ts")));
    // Opened for reading too, because the tail is read back through the same handle after muxing.
    ASSERT_TRUE(sink.file.open(QIODevice::ReadWrite));
    tsmux_handler h{&FileSink::alloc, &FileSink::release, &FileSink::writeTs};
    tsmux_t *mux = tsmux_create(&h, &sink);
    int pid = tsmux_add_stream(mux, GetParam().streamType, nullptr, 0);
    qint64 join = 0;
    for (size_t i = 0; i < units.size(); i++) {
        if (i == k) {
            // Taken just before the key frame goes in, so it marks the first byte written for that
            // input.
            join = sink.file.pos();
        }
        const AccessUnit &u = units[i];
        ASSERT_EQ(tsmux_input(mux, pid, flagsOf(u), u.pts, u.dts, u.data.data(), u.data.size()), 0);
    }
    tsmux_destroy(mux);
    sink.file.seek(join);
    QByteArray tail = sink.file.readAll();
    // Room for three transport packets: the PAT, the PMT and at least one with the frame.
    ASSERT_GE(tail.size(), 3 * 188);
    // 0x47 is the sync byte. The next two bytes hold the payload start bit, 0x40, and the 13-bit
    // PID: 0x40 0x00 is PID 0, the PAT, and 0x41 0x00 is PID 0x100, the PMT here.
    EXPECT_EQ(QByteArray(tail.constData(), 3), QByteArray("\x47\x40\x00", 3));       // PAT
    EXPECT_EQ(QByteArray(tail.constData() + 188, 3), QByteArray("\x47\x41\x00", 3)); // PMT
    QFile out(dir.filePath(QStringLiteral("tail.ts")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(tail);
    // Flushes the tail to disk before ffprobe opens it.
    out.close();
    ProcessResult probe =
        run(ffprobe, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out.fileName()});
    EXPECT_EQ(probe.err, QByteArray());
    EXPECT_TRUE(probe.out.startsWith(GetParam().codec)) << probe.out.constData();
    // The frames before the join are missing, so the result can be only a part of the reference
    // and not the whole list.
    expectSourceFrames(out.fileName(), {});
}

TEST_P(MpegPeer, ProgramStreamJoinedAtAClockWrapStartsWithMap)
{
    size_t k = wrapClockAtKeyFrame();
    FileSink sink;
    sink.file.setFileName(dir.filePath(QStringLiteral("wrap.mpg")));
    ASSERT_TRUE(sink.file.open(QIODevice::ReadWrite));
    psmux_handler h{&FileSink::alloc, &FileSink::release, &FileSink::writePs};
    psmux_t *mux = psmux_create(&h, &sink);
    int id = psmux_add_stream(mux, GetParam().streamType, nullptr, 0);
    // Push the regular thirty-frame header away from the wrap.
    for (int i = 0; i < 7; i++) {
        // An input without data must be accepted as well. With seven of them in front, unit k
        // becomes input k + 7 counted from 0, so a key frame at unit 25 would be input 32.
        ASSERT_EQ(psmux_input(mux, id, 0, 0, 0, nullptr, 0), 0);
    }
    qint64 join = 0;
    for (size_t i = 0; i < units.size(); i++) {
        if (i == k) {
            // Where the simulated client joins: all that is written from here on goes into the
            // tail.
            join = sink.file.pos();
        }
        const AccessUnit &u = units[i];
        ASSERT_EQ(psmux_input(mux, id, flagsOf(u), u.pts, u.dts, u.data.data(), u.data.size()), 0);
    }
    psmux_destroy(mux);
    sink.file.seek(join);
    QByteArray tail = sink.file.readAll();
    ASSERT_GE(tail.size(), 64);
    // A pack header without stuffing is 14 bytes long, so the next start code begins at offset 14.
    EXPECT_EQ(tail.mid(14, 4), QByteArray("\x00\x00\x01\xbb", 4)); // system header after the pack header
    QFile out(dir.filePath(QStringLiteral("tail.mpg")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(tail);
    out.close();
    const QStringList mpeg{"-f", "mpeg"};
    ProcessResult probe =
        run(ffprobe, QStringList{"-v", "error"} + mpeg +
                         QStringList{"-show_entries", "stream=codec_name", "-of", "csv=p=0", out.fileName()});
    EXPECT_EQ(probe.err, QByteArray());
    EXPECT_TRUE(probe.out.startsWith(GetParam().codec)) << probe.out.constData();
    expectSourceFrames(out.fileName(), mpeg);
}

// Every clip is longer than its key frame interval, 50 frames at 25 or 6 at 5, because the clock
// wrap tests need a second key frame. The codec text serves as ffmpeg's format name, as the codec
// name expected from ffprobe and as the choice of NAL layout, so it has to be spelled the way
// ffmpeg does.
const Clip kClips[] = {
    {"hevc_bframes",
     "hevc",
     MPEGMUX_STREAM_H265,
     {"-i", "testsrc2=size=320x240:rate=25", "-frames:v", "50", "-c:v", "libx265", "-x265-params",
      "log-level=none:keyint=25"}},
    // Key frames far above 65535 bytes, and delimiters already in the stream.
    {"hevc_large_frames_with_aud",
     "hevc",
     MPEGMUX_STREAM_H265,
     {"-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "6", "-c:v", "libx265", "-x265-params",
      "log-level=none:keyint=5:qp=2:aud=1"}},
    {"h264_bframes",
     "h264",
     MPEGMUX_STREAM_H264,
     {"-i", "testsrc2=size=320x240:rate=25", "-frames:v", "50", "-c:v", "libx264", "-g", "25"}},
};

INSTANTIATE_TEST_SUITE_P(Clips, MpegPeer, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<Clip> &info) {
                             // The same name is the key of the clip cache, so two clips sharing
                             // one would also share their encoded data.
                             return std::string(info.param.name);
                         });

} // namespace
