// A stream sent by the GB28181 media senders, judged by independent tools:
// an H.265 clip made by ffmpeg (libx265) goes frame by frame through a
// sender over UDP and over TCP (RFC 4571) to a local platform socket; the
// RTP payloads joined in sequence order must read with `ffprobe -f mpeg` as
// one HEVC stream whose packets carry the frames' timestamps, and decode with
// ffmpeg to the same pictures as the clip itself. tshark reads a capture of
// the RTP (where capturing on lo is permitted) without a malformed packet.
#include "gbmedia_test_util.h"
#include "live_capture.h"
#include "mediasender.h"
#include "peer_datagrams.h"
#include "qt_wait.h"
#include "sdpparser.h"
#include "tcpmediasender.h"
#include "udpmediasender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace sip::media;
using gbmedia_test::parseRtp;
using gbmedia_test::takeRfc4571;

namespace {

constexpr int kWait = 30000;
constexpr int kFrames = 50;
constexpr qint64 kFirstPts = 90000;
constexpr qint64 kFrameTicks = 3600; // 25 frames per second
constexpr quint32 kSsrc = 100000001;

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
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

struct Frame
{
    QByteArray data;
    bool key = false;
};

// NAL unit types of the H.265 header (first byte, bits 1-6).
int nalType(const QByteArray &es, int at)
{
    return (uchar(es[at]) >> 1) & 0x3F;
}

// Cuts an Annex B stream written with access unit delimiters into frames
// without them (the muxer puts its own in front of each frame).
QList<Frame> cutFrames(const QByteArray &es)
{
    QList<int> starts; // offsets of 00 00 01 of each NAL unit
    for (int i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts << i;
            i += 2;
        }
    }
    QList<Frame> frames;
    for (int n = 0; n < starts.size(); ++n) {
        const int header = starts[n] + 3;
        const int end = n + 1 < starts.size() ? starts[n + 1] : es.size();
        int begin = starts[n];
        if (begin > 0 && es[begin - 1] == 0) {
            --begin; // the four-byte form
        }
        int stop = end;
        if (n + 1 < starts.size() && es[end - 1] == 0) {
            --stop;
        }
        const int type = nalType(es, header);
        if (type == 35) { // access unit delimiter: a new frame
            frames.append(Frame());
            continue;
        }
        if (frames.isEmpty()) {
            frames.append(Frame());
        }
        frames.last().data += es.mid(begin, stop - begin);
        if (type >= 16 && type <= 21) {
            frames.last().key = true;
        }
    }
    return frames;
}

struct Clip
{
    QTemporaryDir dir;
    QString es;
    QList<Frame> frames;
    QStringList pictures; // framemd5 of the clip decoded directly
};

QStringList pictureHashes(const QByteArray &framemd5)
{
    QStringList hashes;
    for (const QByteArray &line : framemd5.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) {
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
        }
    }
    return hashes;
}

const char *kOffer = "v=0\r\n"
                     "o=34020000002000000001 0 0 IN IP4 127.0.0.1\r\n"
                     "s=Play\r\n"
                     "c=IN IP4 127.0.0.1\r\n"
                     "t=0 0\r\n"
                     "m=video %1 %2 96 98 97\r\n"
                     "a=recvonly\r\n"
                     "a=rtpmap:96 PS/90000\r\n"
                     "a=rtpmap:98 H264/90000\r\n"
                     "a=rtpmap:97 MPEG4/90000\r\n"
                     "%3"
                     "y=0100000001\r\n";

enum class Transport
{
    Udp,
    Tcp
};

class GbMediaPeer : public ::testing::TestWithParam<Transport>
{
protected:
    static void SetUpTestSuite()
    {
        s_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        s_ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        if (s_ffmpeg.isEmpty() || s_ffprobe.isEmpty()) {
            return;
        }
        s_clip = new Clip;
        s_clip->es = s_clip->dir.filePath(QStringLiteral("clip.h265"));
        const ProcessResult made = run(s_ffmpeg, {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                        "testsrc2=size=320x240:rate=25", "-frames:v", QString::number(kFrames),
                                        "-c:v", "libx265", "-x265-params",
                                        "keyint=25:min-keyint=25:bframes=0:repeat-headers=1:aud=1:log-level=error",
                                        "-f", "hevc", s_clip->es});
        QFile f(s_clip->es);
        if (made.code != 0 || !f.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "ffmpeg could not make the clip: " << made.err.constData();
            return;
        }
        s_clip->frames = cutFrames(f.readAll());
        const ProcessResult decoded =
            run(s_ffmpeg, {"-v", "error", "-nostdin", "-f", "hevc", "-i", s_clip->es, "-f", "framemd5", "-"});
        s_clip->pictures = pictureHashes(decoded.out);
    }
    static void TearDownTestSuite()
    {
        delete s_clip;
        s_clip = nullptr;
    }

    void SetUp() override
    {
        if (s_ffmpeg.isEmpty() || s_ffprobe.isEmpty()) {
            GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
        }
        ASSERT_NE(s_clip, nullptr);
        ASSERT_EQ(s_clip->frames.size(), kFrames);
        ASSERT_TRUE(s_clip->frames[0].key);
        ASSERT_EQ(s_clip->pictures.size(), kFrames);
        m_factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", [] { return new H265PSEncoder; });
    }

    // The platform's end: a UDP socket, or a TCP listener (the offer says
    // "a=setup:passive", so the sender connects). The UDP socket takes
    // what the sender's session port sent; another run's stream to this
    // port is set aside.
    bool listen()
    {
        if (GetParam() == Transport::Udp) {
            if (!m_udp.bind()) {
                return false;
            }
            m_udp.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
            m_port = m_udp.port();
            return true;
        }
        if (!m_tcp.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        QObject::connect(&m_tcp, &QTcpServer::newConnection, [this] {
            QTcpSocket *s = m_tcp.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                m_stream += s->readAll();
                m_packets += takeRfc4571(m_stream);
            });
        });
        m_port = m_tcp.serverPort();
        return true;
    }

    // Offers, answers, starts and sends the whole clip; false when the
    // platform did not get every packet.
    void sendClip()
    {
        const bool tcp = GetParam() == Transport::Tcp;
        const QByteArray offer = QString::fromLatin1(kOffer)
                                     .arg(m_port)
                                     .arg(tcp ? "TCP/RTP/AVP" : "RTP/AVP")
                                     .arg(tcp ? "a=setup:passive\r\na=connection:new\r\n" : "")
                                     .toLatin1();
        auto remote = std::make_unique<SessionDescription>();
        SdpLexer lexer(offer.constData(), offer.size());
        parseSessionDescription(lexer, *remote, SdpParseOptions());
        const auto type = MediaSenderFactory::senderTypeFor(*remote);
        ASSERT_EQ(type, tcp ? MediaSenderFactory::TCP_RTP_VIDEO_SENDER : MediaSenderFactory::UDP_RTP_VIDEO_SENDER);
        m_sender.reset(MediaSenderFactory::createStandard(type, remote.release(), &m_factory, nullptr));
        SIPConnection::Options options;
        options.setUsername("34020000001320000001");
        options.setLocalAddress("127.0.0.1");
        m_sender->setLocalSessionDescription(m_sender->prepare(options));
        if (!tcp) {
            Session *session =
                static_cast<UdpMediaSender *>(m_sender.get())->mediaSession(MediaSender::MEDIA_VIDEO);
            ASSERT_NE(session, nullptr);
            m_senderPort = session->localPort();
            m_udp.setPeer(kestrow_test::PeerSender(QHostAddress(), {m_senderPort}));
        }
        if (tcp) {
            auto *sender = static_cast<TcpMediaSender *>(m_sender.get());
            ASSERT_EVENTUALLY(sender->mediaSession(MediaSender::MEDIA_VIDEO)->state() ==
                                  TcpSession::ConnectedState,
                              kWait);
        }
        m_sender->start();
        for (int i = 0; i < s_clip->frames.size(); ++i) {
            Encoder::EncodeOptions opts;
            opts.pts = opts.dts = opts.timestamp = kFirstPts + i * kFrameTicks;
            opts.keyFrame = s_clip->frames[i].key;
            opts.setReserved(1);
            m_sender->send(MediaSender::MEDIA_VIDEO, s_clip->frames[i].data, opts);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(m_sender->lastError(), MediaSender::NoError) << m_sender->errorString().toStdString();
        // Every frame's last packet has the marker: wait for the last one.
        ASSERT_EVENTUALLY(!packets().isEmpty() && parseRtp(packets().last()).marker &&
                              parseRtp(packets().last()).timestamp == kFirstPts + (kFrames - 1) * kFrameTicks,
                          kWait);
        m_sender->stop();
    }

    static QString s_ffmpeg;
    static QString s_ffprobe;
    static Clip *s_clip;

    RTPEncoderFactory m_factory;
    std::unique_ptr<MediaSender> m_sender;
    // What the platform's end took: the sender's RTP packets in the order
    // they came.
    QList<QByteArray> packets() { return GetParam() == Transport::Udp ? m_udp.payloads() : m_packets; }

    kestrow_test::PeerDatagrams m_udp;
    quint16 m_senderPort = 0; // UDP: the sender's session port
    QTcpServer m_tcp;
    QByteArray m_stream;
    quint16 m_port = 0;
    QList<QByteArray> m_packets; // TCP
};

QString GbMediaPeer::s_ffmpeg;
QString GbMediaPeer::s_ffprobe;
Clip *GbMediaPeer::s_clip = nullptr;

} // namespace

TEST_P(GbMediaPeer, JoinedPayloadsReadAsOneHevcStreamAndDecode)
{
    ASSERT_TRUE(listen());
    sendClip();
    if (HasFatalFailure()) {
        return;
    }

    // In sequence order from the first packet (the start is random and may wrap).
    const QList<QByteArray> received = packets();
    const quint16 first = parseRtp(received.first()).sequence;
    std::vector<std::pair<int, QByteArray>> ordered;
    int frames = 0;
    for (const QByteArray &p : received) {
        const auto r = parseRtp(p);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.payloadType, 96);
        EXPECT_EQ(r.ssrc, kSsrc);
        ordered.emplace_back(quint16(r.sequence - first), r.payload);
        frames += r.marker ? 1 : 0;
    }
    EXPECT_EQ(frames, kFrames);
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    EXPECT_EQ(ordered.back().first, int(ordered.size()) - 1) << "packets lost";
    QTemporaryDir dir;
    const QString ps = dir.filePath(QStringLiteral("stream.ps"));
    {
        QFile out(ps);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const auto &p : ordered) {
            out.write(p.second);
        }
    }

    const ProcessResult streams = run(s_ffprobe, {"-v", "error", "-f", "mpeg", "-show_entries", "stream=codec_name",
                                        "-of", "csv=p=0", ps});
    EXPECT_EQ(streams.code, 0);
    EXPECT_EQ(streams.err, QByteArray());
    EXPECT_EQ(streams.out.trimmed(), QByteArray("hevc"));

    // The PES timestamps are the frames' own.
    const ProcessResult packets = run(s_ffprobe, {"-v", "error", "-f", "mpeg", "-show_entries", "packet=pts,dts,flags",
                                        "-of", "csv=p=0", ps});
    EXPECT_EQ(packets.err, QByteArray());
    const QList<QByteArray> lines = packets.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), kFrames);
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        ASSERT_GE(fields.size(), 3) << lines[i].constData();
        EXPECT_EQ(fields[0].toLongLong(), kFirstPts + i * kFrameTicks) << "packet " << i;
        EXPECT_EQ(fields[2].startsWith('K'), s_clip->frames[i].key) << "packet " << i;
    }

    // Decoded without a complaint, to the clip's own pictures.
    const ProcessResult decoded = run(s_ffmpeg, {"-v", "error", "-nostdin", "-f", "mpeg", "-i", ps, "-f", "framemd5", "-"});
    EXPECT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.err, QByteArray());
    EXPECT_EQ(pictureHashes(decoded.out), s_clip->pictures);
}

TEST_P(GbMediaPeer, TsharkReadsTheRtpWithoutAMalformedPacket)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_TRUE(listen());
    const bool tcp = GetParam() == Transport::Tcp;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rtp.pcapng"));
    kestrow_test::LiveCapture capture;
    if (!capture.start(file, QStringLiteral("%1 port %2").arg(tcp ? "tcp" : "udp").arg(m_port))) {
        GTEST_SKIP() << "no capture: " << capture.reason().toStdString();
    }
    sendClip();
    if (HasFatalFailure()) {
        return;
    }
    m_sender.reset(); // the TCP connection ends inside the capture
    if (!capture.finish(tshark)) {
        GTEST_SKIP() << "the capture is not whole: " << capture.reason().toStdString();
    }

    // TCP: the RTP dissector on a TCP port reads RFC 4571 framing.
    const QString decodeAs = QStringLiteral("%1.port==%2,rtp").arg(tcp ? "tcp" : "udp").arg(m_port);
    const auto fields = [&](const QString &filter, const QStringList &names) {
        QStringList args{"-r", file, "-d", decodeAs, "-Y", filter, "-T", "fields"};
        for (const QString &n : names) {
            args << "-e" << n;
        }
        const ProcessResult r = run(tshark, args);
        EXPECT_EQ(r.code, 0) << r.err.constData();
        return QString::fromLatin1(r.out).trimmed();
    };
    // Over UDP, the sender's datagrams: another run's stream to the port
    // is no packet of this one.
    const QString fromSender = tcp ? QString() : QStringLiteral(" && udp.srcport == %1").arg(m_senderPort);
    EXPECT_EQ(fields(QStringLiteral("(_ws.malformed || _ws.expert.severity >= error)") + fromSender,
                     {"frame.number"}),
              QString());
    const QStringList rtp =
        fields(QStringLiteral("rtp") + fromSender, {"rtp.p_type", "rtp.ssrc", "rtp.marker"})
            .split('\n', Qt::SkipEmptyParts);
    // A TCP segment may carry several packets: one line each, fields joined by ",".
    QStringList perPacket;
    for (const QString &line : rtp) {
        const QStringList f = line.split('\t');
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        const QStringList types = f[0].split(','), ssrcs = f[1].split(','), marks = f[2].split(',');
        for (int i = 0; i < types.size(); ++i) {
            perPacket << types[i] + ' ' + ssrcs.value(i) + ' ' + marks.value(i);
        }
    }
    EXPECT_EQ(perPacket.size(), packets().size());
    EXPECT_EQ(perPacket.filter(QStringLiteral("96 0x05f5e101 ")).size(), perPacket.size());
    EXPECT_EQ(perPacket.filter(QRegularExpression(QStringLiteral(" (1|True)$"))).size(), kFrames);
}

INSTANTIATE_TEST_SUITE_P(Transports, GbMediaPeer, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return info.param == Transport::Udp ? "Udp" : "Tcp";
                         });
