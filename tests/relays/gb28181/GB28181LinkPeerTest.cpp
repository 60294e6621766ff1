// The GB28181 link against the platform simulator (npm package "sip"):
// registration through the link, the catalogue answer compared byte for
// byte, an invited stream whose RTP payloads, joined in order, ffprobe reads
// as one HEVC stream in MPEG-PS with the frames' timestamps and ffmpeg
// decodes without an error, BYE stopping it, a refused registration, and
// closing. tshark reads the SIP and RTP of the session (where capturing on
// lo is permitted) without a malformed packet.
#include "GB28181Link.h"
#include "GB28181LinkConfiguration.h"
#include "GB28181LinkTypes.h"
#include "VELKLinkTerminal.h"
#include "closed_cloud.h"
#include "manscdpcommands.h"
#include "transmissibleavframe.h"

#include "clip.h"
#include "gb28181_platform.h"
#include "live_capture.h"
#include "peer_datagrams.h"
#include "qt_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using kestrow_test::Gb28181Platform;
using kestrow_test::Report;
using namespace std::chrono_literals;

namespace {

const QByteArray kDevice = "34020000001320000001";
const QByteArray kServer = "34020000002000000001";
const QByteArray kChannel = "34020000001310000001";
const QByteArray kCloudDevice = "GBLINKDEVICE00000001";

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
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Whether an Annex-B access unit holds an IRAP picture (NAL types 16-21).
bool isKeyUnit(const std::string &unit)
{
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const int type = (uchar(unit[i + 3]) >> 1) & 0x3F;
            if (type >= 16 && type <= 21)
                return true;
            i += 2;
        }
    }
    return false;
}

QByteArray framePacket(const std::string &unit, quint32 timestamp)
{
    TransmissibleAVFrame frame;
    frame.setKeyFrame(isKeyUnit(unit));
    frame.setTimestamp(timestamp);
    return frame.toPacket([&](QByteArray &packet) {
        packet.append(unit.data(), int(unit.size()));
        return qint64(unit.size());
    });
}

QNetworkInterface loopback()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (i.flags() & QNetworkInterface::IsLoopBack)
            return i;
    }
    return {};
}

// Runs f in the link's thread and waits for it.
template<typename F> void inLinkThread(QObject *link, F f)
{
    QMetaObject::invokeMethod(link, f, Qt::BlockingQueuedConnection);
}

// RTP payloads by sequence number (no wrap in a short run), of the
// datagrams from the port the channel's answer names (its sender's):
// another run's stream to this port is set aside.
struct RtpReceiver
{
    RtpReceiver() { EXPECT_TRUE(reader.bind()); }
    quint16 port() const { return reader.port(); }
    // The sender's port, from the answer that took the call.
    void from(quint16 senderPort)
    {
        this->senderPort = senderPort;
        reader.setPeer(kestrow_test::PeerSender(QHostAddress(), {senderPort}));
    }
    void drain()
    {
        for (const QNetworkDatagram &datagram : reader.take()) {
            const QByteArray d = datagram.data();
            ASSERT_GE(d.size(), 12);
            EXPECT_EQ(uchar(d[1]) & 0x7F, 96); // the accepted payload type
            payloads[quint16(uchar(d[2]) << 8 | uchar(d[3]))] = d.mid(12);
        }
    }
    std::string note() const { return reader.note(); }
    kestrow_test::PeerDatagrams reader;
    quint16 senderPort = 0;
    std::map<quint16, QByteArray> payloads;
};

class GB28181LinkPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerGB28181LinkTypes(); }

    void SetUp() override
    {
        user = closedCloudUser();
        QString why;
        if (!platform.start(&why)) {
            if (platform.unavailable())
                GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
            FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
        }
        if (!user->getVelkLinkTerminalByCID(kCloudDevice))
            user->addTerminal(kCloudDevice, QStringLiteral("Cam"), false, QByteArray());
        device = user->getVelkLinkTerminalByCID(kCloudDevice);
        device->setRemark(QStringLiteral("Cam"));
        device->setOnlineStatus(true);

        auto *c = new GB28181LinkConfiguration;
        c->setRemoteHost(QStringLiteral("127.0.0.1"));
        c->setRemotePort(quint16(platform.port));
        c->setUsername(kDevice);
        c->setPassword("12345678");
        c->setServerID(kServer);
        c->setChannelID(kChannel);
        c->setDeviceID(kCloudDevice);
        c->setNetworkHardwareAddress(loopback().hardwareAddress());
        configuration = c;
        shared = LinkConfiguration::share(c);
    }

    void TearDown() override
    {
        if (link) {
            QSignalSpy gone(link, &QObject::destroyed);
            link->deleteLater();
            gone.wait(10000);
        }
    }

    void configure(const char *registerMode = "digest")
    {
        platform.command({{"cmd", "config"},
                          {"user", QString::fromLatin1(kDevice)},
                          {"password", "12345678"},
                          {"realm", "3402000000"},
                          {"register", registerMode},
                          {"messages", "answer"}});
        ASSERT_FALSE(platform.take("configured").isEmpty());
    }

    // Makes the link (it moves itself to a pool thread) and asks it up.
    void startLink()
    {
        link = LinkInterface::createConnectedLink(shared);
        ASSERT_NE(qobject_cast<GB28181Link *>(link.data()), nullptr);
        GB28181Link::Timings timings;
        timings.keepaliveInterval = 60s;
        timings.reconnectInterval = 1s;
        timings.sipT1 = 50ms;
        timings.shutdownTimeout = 500ms;
        static_cast<GB28181Link *>(link.data())->setTimings(timings);
        QObject::connect(link, &LinkInterface::connected, [this] { events << "connected"; });
        QObject::connect(link, &LinkInterface::disconnected, [this] { events << "disconnected"; });
        QObject::connect(link, &LinkInterface::transmissionChanged,
                         [this](bool on) { events << (on ? "transmitting" : "not transmitting"); });
        QObject::connect(
            link, &LinkInterface::errorOccurred,
            [this](QAbstractSocket::SocketError e, QString text) { errors << qMakePair(int(e), text); });
        ASSERT_TRUE(link->requestConnect());
    }

    // The agent's URI for `user` (the device's own by default).
    QString deviceUri(const QByteArray &user = kDevice)
    {
        int port = 0;
        inLinkThread(link, [&] {
            if (GB28181 *agent = static_cast<GB28181Link *>(link.data())->agent())
                port = agent->options().boundPort;
        });
        return QStringLiteral("sip:%1@127.0.0.1:%2").arg(QString::fromLatin1(user)).arg(port);
    }

    int finalStatus(const QString &id)
    {
        return platform
            .take([&](const Report &r) {
                return r["ev"] == QLatin1String("answer") && r["id"] == id && r["status"].toInt() >= 200;
            })["status"]
            .toInt();
    }

    // Sends a catalogue query; the catalogue the link sends back.
    Report queryCatalog(const QString &id, int sn)
    {
        platform.command(
            {{"cmd", "send"},
             {"id", id},
             {"method", "MESSAGE"},
             {"to", deviceUri()},
             {"body", QStringLiteral("<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n"
                                     "<SN>%1</SN>\r\n<DeviceID>%2</DeviceID>\r\n</Query>\r\n")
                          .arg(sn)
                          .arg(QString::fromLatin1(kServer))}});
        EXPECT_EQ(finalStatus(id), 200);
        return platform.take([](const Report &r) {
            return r["ev"] == QLatin1String("request") &&
                   r["body"].toString().contains(QLatin1String("<Response>"));
        });
    }

    QByteArray expectedCatalog(int sn, bool online)
    {
        CatalogItem item(QString::fromLatin1(kChannel), QStringLiteral("Cam"), QStringLiteral("VELK"),
                         online ? QStringLiteral("ON") : QStringLiteral("OFF"), QString(),
                         QString::fromLatin1(kServer), 2, QString(), QString(), QString(), false, QString(),
                         true, false, 0, 0);
        CatalogResponse response(sn, QString::fromLatin1(kServer), {item}, 2);
        return encodeCommand(&response);
    }

    QByteArray playOffer(const RtpReceiver &rtp)
    {
        return "v=0\r\no=" + kServer +
               " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " +
               QByteArray::number(rtp.port()) +
               " RTP/AVP 96 98\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\na=rtpmap:98 "
               "H264/90000\r\ny=0100000001\r\n";
    }

    // Invites the channel, as platforms do, to send to `rtp`; returns once
    // the ACK has started the call's sender, whose port (the answer's) `rtp`
    // then reads.
    void play(const QString &id, RtpReceiver &rtp)
    {
        const QByteArray offer = playOffer(rtp);
        platform.command({{"cmd", "invite"},
                          {"id", id},
                          {"to", deviceUri(kChannel)},
                          {"sdp", QString::fromLatin1(offer)}});
        const Report ok = platform.take("answer", "copy", "1");
        ASSERT_EQ(ok["status"].toInt(), 200);
        const QRegularExpressionMatch media =
            QRegularExpression(QStringLiteral("m=video ([0-9]+) ")).match(ok["body"].toString());
        ASSERT_TRUE(media.hasMatch()) << ok["body"].toString().toStdString();
        rtp.from(quint16(media.captured(1).toUInt()));
        ASSERT_FALSE(platform.take("acked", "id", id).isEmpty());
        ASSERT_EVENTUALLY(senderCount(true) == 1, 5000);
    }

    // The agent's senders (only the started ones); -1 without an agent.
    int senderCount(bool startedOnly = false)
    {
        int n = -1;
        inLinkThread(link, [&] {
            GB28181 *agent = static_cast<GB28181Link *>(link.data())->agent();
            if (!agent)
                return;
            n = 0;
            for (sip::media::MediaSender *s : agent->mediaSenders())
                n += !startedOnly || s->sendState() == sip::media::MediaSender::StartedState;
        });
        return n;
    }

    VELKLinkUser *user = nullptr;
    VELKLinkTerminal *device = nullptr;
    Gb28181Platform platform;
    GB28181LinkConfiguration *configuration = nullptr;
    SharedLinkConfigurationPointer shared;
    QPointer<LinkInterface> link;
    QStringList events;
    QList<QPair<int, QString>> errors;
};

TEST_F(GB28181LinkPeerTest, RegistersAndAnswersTheCatalogue)
{
    configure();
    startLink();
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
    EXPECT_EQ(events, (QStringList{"connected", "transmitting"}));
    const Report registered = platform.take("register", "authorized", "true");
    EXPECT_EQ(registered["userAgent"].toString(), "VELK/KestrowTransmission");
    // Spoken from the chosen interface (lo).
    EXPECT_TRUE(registered["contact"].toString().startsWith(
        QStringLiteral("sip:%1@127.0.0.1:").arg(QLatin1String(kDevice))));
    const Report keepalive = platform.take("request", "method", "MESSAGE");
    EXPECT_TRUE(keepalive["body"].toString().contains(QLatin1String("<CmdType>Keepalive</CmdType>")));

    // One entry: the channel, named after the device's remark, online as the device is.
    Report catalogue = queryCatalog(QStringLiteral("q1"), 17);
    EXPECT_EQ(catalogue["method"].toString(), "MESSAGE");
    EXPECT_EQ(catalogue["contentType"].toString(), "Application/MANSCDP+xml");
    EXPECT_EQ(catalogue["body"].toString().toUtf8(), expectedCatalog(17, true));
    device->setOnlineStatus(false);
    catalogue = queryCatalog(QStringLiteral("q2"), 18);
    EXPECT_EQ(catalogue["body"].toString().toUtf8(), expectedCatalog(18, false));

    // Closing unregisters.
    events.clear();
    ASSERT_TRUE(link->requestDisconnect());
    EXPECT_FALSE(platform.take("register", "expires", "0").isEmpty());
    ASSERT_EVENTUALLY(events.contains("disconnected"), 10000);
    EXPECT_EQ(events, (QStringList{"not transmitting", "disconnected"}));
    EXPECT_FALSE(link->isConnected());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(GB28181LinkPeerTest, RefusedRegistrationIsAnError)
{
    configure("forbid");
    startLink();
    ASSERT_EVENTUALLY(events.contains("disconnected"), 15000);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].first, int(QAbstractSocket::SocketTimeoutError));
    EXPECT_EQ(errors[0].second, "Failed to register sip service");
    EXPECT_FALSE(events.contains("connected"));
    // The link can be asked up again (a new agent).
    configure();
    events.clear();
    ASSERT_TRUE(link->requestConnect());
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
}

// What ffprobe and ffmpeg make of the payloads joined in sequence order.
struct PsVerdict
{
    QJsonArray streams; // codec_name, codec_type
    QJsonArray packets; // pts, flags ("K" first for a key frame)
    int decodeCode = -1;
    QByteArray decodeErrors;
};

PsVerdict judge(const std::map<quint16, QByteArray> &payloads, const QString &ffprobe, const QString &ffmpeg)
{
    PsVerdict v;
    QByteArray ps;
    for (const auto &p : payloads)
        ps += p.second;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stream.ps"));
    {
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(ps);
    }
    const ProcessResult probe =
        run(ffprobe, {"-v", "error", "-f", "mpeg", "-show_entries", "stream=codec_name,codec_type",
                      "-show_entries", "packet=pts,flags", "-of", "json", file});
    EXPECT_EQ(probe.code, 0) << probe.err.constData();
    const QJsonObject info = QJsonDocument::fromJson(probe.out).object();
    v.streams = info["streams"].toArray();
    v.packets = info["packets"].toArray();
    const ProcessResult decode =
        run(ffmpeg, {"-v", "error", "-nostdin", "-f", "mpeg", "-i", file, "-f", "null", "-"});
    v.decodeCode = decode.code;
    v.decodeErrors = decode.err.trimmed();
    return v;
}

// The link's agent takes requests for the device and for its channel (a
// platform invites the channel); one for another user is answered 404 and
// not acted on.
TEST_F(GB28181LinkPeerTest, RequestsForAnotherUserAreRefused)
{
    configure();
    startLink();
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
    RtpReceiver rtp;
    const QByteArray other = "34020000001310000099";
    platform.command({{"cmd", "invite"},
                      {"id", "other"},
                      {"to", deviceUri(other)},
                      {"sdp", QString::fromLatin1(playOffer(rtp))}});
    EXPECT_EQ(finalStatus(QStringLiteral("other")), 404);
    platform.command(
        {{"cmd", "send"},
         {"id", "other query"},
         {"method", "MESSAGE"},
         {"to", deviceUri(other)},
         {"body", "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>3</SN>\r\n"
                  "<DeviceID>" +
                      QString::fromLatin1(other) + "</DeviceID>\r\n</Query>\r\n"}});
    EXPECT_EQ(finalStatus(QStringLiteral("other query")), 404);
    EXPECT_EQ(senderCount(), 0);
    // The channel's call and the device's catalogue are taken.
    play(QStringLiteral("channel"), rtp);
    EXPECT_EQ(senderCount(), 1);
    EXPECT_FALSE(queryCatalog(QStringLiteral("device query"), 4).isEmpty());
}

TEST_F(GB28181LinkPeerTest, InvitedStreamIsMpegPsThatDecodes)
{
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffprobe.isEmpty() || ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    const int kFrames = 45;
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 320, 240, kFrames, false, 30});
    ASSERT_EQ(int(clip.units.size()), kFrames);

    configure();
    startLink();
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
    RtpReceiver rtp;
    // Before the call, frames reach no sender.
    link->writeByteArray(framePacket(clip.units[0], 0));
    play(QStringLiteral("play"), rtp);

    // The clip through the link, with 90 kHz frame timestamps from 90000 on.
    for (int i = 0; i < kFrames; ++i) {
        link->writeByteArray(framePacket(clip.units[size_t(i)], quint32(90000 + i * 3000)));
        if (i % 5 == 4) {
            // Let the link's thread catch up, so that the receiver's buffer never overflows.
            EXPECT_EQ(senderCount(), 1);
            rtp.drain();
        }
    }
    // All is sent once the link has answered a query written after the frames.
    EXPECT_FALSE(queryCatalog(QStringLiteral("fence1"), 1).isEmpty());
    rtp.drain();
    const size_t sent = rtp.payloads.size();
    ASSERT_GT(sent, size_t(kFrames));
    const quint16 first = rtp.payloads.begin()->first;
    for (size_t n = 0; n < sent; ++n)
        ASSERT_EQ(rtp.payloads.count(quint16(first + n)), 1u) << "packet " << n << " is missing";

    // BYE stops the stream: frames after it send nothing.
    platform.command({{"cmd", "bye"}, {"id", "play"}});
    EXPECT_EQ(finalStatus(QStringLiteral("play-bye")), 200);
    ASSERT_EVENTUALLY(senderCount() == 0, 5000);
    link->writeByteArray(framePacket(clip.units[0], 0));
    EXPECT_FALSE(queryCatalog(QStringLiteral("fence2"), 2).isEmpty());
    rtp.drain();
    EXPECT_EQ(rtp.payloads.size(), sent);

    // The payloads in sequence order: MPEG-PS holding one HEVC stream.
    const PsVerdict ps = judge(rtp.payloads, ffprobe, ffmpeg);
    ASSERT_EQ(ps.streams.size(), 1);
    EXPECT_EQ(ps.streams[0]["codec_name"].toString(), "hevc");
    ASSERT_EQ(ps.packets.size(), kFrames);
    // PES times follow the frames.
    for (int i = 0; i < ps.packets.size(); ++i)
        EXPECT_EQ(ps.packets[i]["pts"].toVariant().toLongLong(), 90000 + i * 3000) << "frame " << i;
    EXPECT_EQ(ps.decodeCode, 0);
    EXPECT_TRUE(ps.decodeErrors.isEmpty()) << ps.decodeErrors.constData();
}

TEST_F(GB28181LinkPeerTest, ACallThatComesInTheMiddleOfAGopStartsAtTheNextKeyFrame)
{
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffprobe.isEmpty() || ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    const int kGop = 30; // the clip's key-frame interval
    const int kFrames = 45;
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 320, 240, kFrames, false, kGop});
    ASSERT_EQ(int(clip.units.size()), kFrames);
    ASSERT_TRUE(isKeyUnit(clip.units[size_t(kGop)]));
    for (int i = kGop / 2; i < kGop; ++i)
        ASSERT_FALSE(isKeyUnit(clip.units[size_t(i)])) << "frame " << i;

    configure();
    startLink();
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
    // Half the first GOP has gone by when the platform calls.
    const auto write = [&](int i) {
        link->writeByteArray(framePacket(clip.units[size_t(i)], quint32(90000 + i * 3000)));
    };
    for (int i = 0; i < kGop / 2; ++i)
        write(i);
    RtpReceiver rtp;
    play(QStringLiteral("mid"), rtp);
    for (int i = kGop / 2; i < kFrames; ++i) {
        write(i);
        if (i % 5 == 4) {
            // Let the link's thread catch up, so that the receiver's buffer never overflows.
            EXPECT_EQ(senderCount(), 1);
            rtp.drain();
        }
    }
    EXPECT_FALSE(queryCatalog(QStringLiteral("fence"), 1).isEmpty());
    rtp.drain();

    // The rest of the first GOP never left: the stream starts at the key
    // frame and decodes without a missing reference.
    const PsVerdict ps = judge(rtp.payloads, ffprobe, ffmpeg);
    EXPECT_EQ(ps.packets.size(), kFrames - kGop);
    ASSERT_FALSE(ps.packets.isEmpty());
    EXPECT_EQ(ps.packets[0]["pts"].toVariant().toLongLong(), 90000 + kGop * 3000);
    const QString flags = ps.packets[0]["flags"].toString();
    EXPECT_TRUE(flags.startsWith('K')) << flags.toStdString();
    EXPECT_EQ(ps.decodeCode, 0);
    EXPECT_TRUE(ps.decodeErrors.isEmpty()) << ps.decodeErrors.constData();
}

TEST_F(GB28181LinkPeerTest, SessionOnTheWireIsWellFormed)
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        GTEST_SKIP() << "tshark is not installed";
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 160, 120, 8, false, 30});
    RtpReceiver rtp;
    QTemporaryDir dir;
    const QString pcap = dir.filePath(QStringLiteral("session.pcapng"));
    kestrow_test::LiveCapture capture;
    if (!capture.start(pcap, QStringLiteral("udp port %1 or udp port %2").arg(platform.port).arg(rtp.port())))
        GTEST_SKIP() << "no capture: " << capture.reason().toStdString();

    configure();
    startLink();
    ASSERT_EVENTUALLY(events.contains("connected"), 15000);
    EXPECT_FALSE(queryCatalog(QStringLiteral("q"), 3).isEmpty());
    play(QStringLiteral("play"), rtp);
    for (size_t i = 0; i < clip.units.size(); ++i)
        link->writeByteArray(framePacket(clip.units[i], quint32(i * 3000)));
    EXPECT_EQ(senderCount(), 1);
    rtp.drain();
    platform.command({{"cmd", "bye"}, {"id", "play"}});
    EXPECT_EQ(finalStatus(QStringLiteral("play-bye")), 200);
    ASSERT_TRUE(link->requestDisconnect());
    ASSERT_EVENTUALLY(events.contains("disconnected"), 10000);
    if (!capture.finish(tshark))
        GTEST_SKIP() << "the capture is not whole: " << capture.reason().toStdString();

    const auto fields = [&](const QString &filter, const QString &field) {
        const ProcessResult r =
            run(tshark, {"-r", pcap, "-d", QStringLiteral("udp.port==%1,rtp").arg(rtp.port()), "-Y", filter,
                         "-T", "fields", "-e", field});
        EXPECT_EQ(r.code, 0) << r.err.constData();
        return QString::fromLatin1(r.out).split('\n', Qt::SkipEmptyParts);
    };
    // What another run sent to the RTP port is not read as this session.
    EXPECT_EQ(fields(QStringLiteral("(_ws.malformed || _ws.expert.severity >= error) && "
                                    "!(udp.dstport == %1 && udp.srcport != %2)")
                         .arg(rtp.port())
                         .arg(rtp.senderPort),
                     "frame.number"),
              QStringList());
    const QStringList methods = fields(QStringLiteral("sip.Request-Line"), "sip.Method");
    for (const char *m : {"REGISTER", "MESSAGE", "INVITE", "ACK", "BYE"})
        EXPECT_TRUE(methods.contains(QLatin1String(m))) << m;
    EXPECT_GE(fields(QStringLiteral("sdp.media"), "sdp.media").size(), 2); // offer and answer
    // The sender's RTP: another run's stream to the port is none of it.
    EXPECT_EQ(fields(QStringLiteral("rtp && udp.srcport == %1").arg(rtp.senderPort), "rtp.seq").size(),
              int(rtp.payloads.size()))
        << rtp.note();
}

} // namespace
