// The GB28181 device agent against the platform simulator (npm package
// "sip"): keep-alives counted, lost and reset; MANSCDP messages handed to
// their handlers or refused; calls answered with a media sender's SDP,
// started by ACK and stopped by BYE, refused offers, a CANCEL that comes
// before the answer, and requests from a stranger refused. SIP T1 is 20 ms,
// so that a lost keep-alive shows after 64*T1 = 1.28 s.
#include "gb28181.h"
#include "manscdpcommands.h"
#include "manscdpparser.h"
#include "mediasender.h"
#include "SipLayer.h"
#include "sdpparser.h"
#include "sessiondescription.h"

#include "clip.h"
#include "gb28181_platform.h"
#include "peer_datagrams.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <memory>

using kestrow_test::Gb28181Platform;
using kestrow_test::Report;
using sip::media::MediaSender;
using namespace std::chrono_literals;

namespace {

const QByteArray kDevice = "34020000001320000001";
const QByteArray kServer = "34020000002000000001";

class SenderFactory : public sip::media::MediaSenderFactory
{
public:
    sip::media::MediaSender *create(const MediaSenderType &type, const QByteArray &id,
                                    SessionDescription *remote, sip::media::RTPEncoderFactory *encoderFactory,
                                    QObject *parent) override
    {
        types.append(type);
        ids.append(id);
        sip::media::MediaSender *sender = createStandard(type, remote, encoderFactory, parent);
        if (sender) {
            // The port its answer or offer names, the one it sends from.
            QObject::connect(sender, &sip::media::MediaSender::localSessionDescriptionChanged,
                             [this](SessionDescription *local) {
                                 if (local && local->videoMedia()) {
                                     ports.append(quint16(local->videoMedia()->port().toUInt()));
                                 }
                             });
        }
        return sender;
    }
    QList<MediaSenderType> types;
    QList<QByteArray> ids;
    QList<quint16> ports; // of every sender made, in the order they took them
};

QByteArray catalogQuery(int sn)
{
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>" +
           QByteArray::number(sn) + "</SN>\r\n<DeviceID>" + kDevice + "</DeviceID>\r\n</Query>\r\n";
}

// An offer of PS over RTP/AVP toward `port` on loopback, in the form
// platforms send it.
QByteArray psOffer(quint16 port)
{
    return "v=0\r\n"
           "o=" +
           kServer +
           " 0 0 IN IP4 127.0.0.1\r\n"
           "s=Play\r\n"
           "c=IN IP4 127.0.0.1\r\n"
           "t=0 0\r\n"
           "m=video " +
           QByteArray::number(port) +
           " RTP/AVP 96 98 97\r\n"
           "a=recvonly\r\n"
           "a=rtpmap:96 PS/90000\r\n"
           "a=rtpmap:98 H264/90000\r\n"
           "a=rtpmap:97 MPEG4/90000\r\n"
           "y=0100000001\r\n";
}

// A "y=" line as GB/T 28181 lays out an SSRC: 0 for a live stream, digits
// 4-8 of the SIP domain ID (the platform's ID begins with its domain's ten
// digits), then four digits of the stream's own.
QRegularExpression ssrcLayout()
{
    return QRegularExpression(
        QStringLiteral("\r\ny=(0%1[0-9]{4})\r\n").arg(QString::fromLatin1(kServer.mid(3, 5))));
}

class AgentPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!platform.start(&why)) {
            if (platform.unavailable())
                GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why.toStdString();
            FAIL() << "the GB28181 platform simulator did not start: " << why.toStdString();
        }
        auto *query = new XMLGB28181TypedCommandParser;
        query->registerParser(QStringLiteral("Catalog"), new CatalogQuery);
        parser.registerParser(QStringLiteral("Query"), query);
        encoders.registerEncoder(MediaSender::MEDIA_VIDEO, "PS",
                                 [] { return new sip::media::H265PSEncoder; });

        agent.setSipTimings(siplayer::Timings{20ms, 400ms, 500ms});
        agent.setShutdownTimeout(300);
        agent.setCommandParser(&parser);
        agent.setEncoderFactory(&encoders);
        agent.setMediaSenderFactory(&senders);
        agent.addCommandHandler({QStringLiteral("Query"), QStringLiteral("Catalog")},
                                [this](GB28181 *a, siplayer::Event *event, Command *command) {
                                    queries.append({command->sn(), command->deviceID()});
                                    SIPMessageAnswer answer;
                                    answer.setTransaction(event->tid);
                                    answer.statusCode = 200;
                                    EXPECT_EQ(a->answerMessage(answer), 0);
                                });
        QObject::connect(&agent, &SIPConnection::connectionStateChanged, [this](int s) { states.append(s); });
    }

    void configure(const char *messages = "answer")
    {
        platform.command({{"cmd", "config"},
                          {"user", QString::fromLatin1(kDevice)},
                          {"password", "12345678"},
                          {"realm", "3402000000"},
                          {"register", "digest"},
                          {"messages", messages}});
        ASSERT_FALSE(platform.take("configured").isEmpty());
    }

    void registerAgent(int keepaliveMs, int lossLimit = 3, int reconnectMs = 1000)
    {
        configure();
        SIPConnection::Options o;
        o.setAddressFamily(2);
        o.setUsername(kDevice);
        o.setPassword("12345678");
        o.setServerId(kServer);
        o.setServer("127.0.0.1", platform.port);
        o.setTransportProtocol(17);
        o.setUserAgent(QStringLiteral("VELK/KestrowTransmission"));
        o.setKeepaliveInterval(keepaliveMs);
        o.setKeepaliveLossLimit(lossLimit);
        o.setReconnectInterval(reconnectMs);
        o.setLocalPort(0);
        agent.connectToServer(o);
        ASSERT_EVENTUALLY(agent.connectionState() == SIPConnection::RegisteredState, 10000);
    }

    QString device() const
    {
        return QStringLiteral("sip:%1@127.0.0.1:%2")
            .arg(QString::fromLatin1(kDevice))
            .arg(agent.options().boundPort);
    }

    // The final answer the platform got for the request or call `id`.
    Report finalAnswer(const QString &id)
    {
        return platform.take([&](const Report &r) {
            return r["ev"] == QLatin1String("answer") && r["id"] == id && r["status"].toInt() >= 200;
        });
    }

    int finalStatus(const QString &id) { return finalAnswer(id)["status"].toInt(); }

    Report sendMessage(const QString &id, const QByteArray &body, const char *contentType,
                       bool stranger = false)
    {
        platform.command({{"cmd", "send"},
                          {"id", id},
                          {"method", "MESSAGE"},
                          {"to", device()},
                          {"stranger", stranger},
                          {"contentType", contentType},
                          {"body", QString::fromLatin1(body)}});
        return finalAnswer(id);
    }

    // A request of the platform inside call `call`; its final answer.
    // A re-INVITE's ACK carries `ackSdp` when given.
    Report inCall(const QString &call, const QString &id, const char *method, const QByteArray &body,
                  const char *contentType, const QByteArray &ackSdp = QByteArray())
    {
        platform.command({{"cmd", "dialog"},
                          {"id", call},
                          {"req", id},
                          {"method", method},
                          {"body", QString::fromLatin1(body)},
                          {"contentType", contentType},
                          {"ackSdp", QString::fromLatin1(ackSdp)}});
        return platform.take([&](const Report &r) {
            return r["ev"] == QLatin1String("answer") && r["id"] == id && r["status"].toInt() >= 200;
        });
    }

    // An INVITE with `sdp` as its offer (none when empty); its ACK carries
    // `ackSdp` when given.
    void invite(const QString &id, const QByteArray &sdp, bool stranger = false,
                const char *contentType = "application/sdp", const QByteArray &ackSdp = QByteArray())
    {
        platform.command({{"cmd", "invite"},
                          {"id", id},
                          {"to", device()},
                          {"stranger", stranger},
                          {"contentType", contentType},
                          {"sdp", QString::fromLatin1(sdp)},
                          {"ackSdp", QString::fromLatin1(ackSdp)}});
    }

    // Invites the device with `offer`, ACKs the 200 (in *ok) and waits for
    // the call's sender to start; null when it did not.
    QPointer<MediaSender> startCall(const QString &id, const QByteArray &offer, Report *ok = nullptr)
    {
        invite(id, offer);
        const Report answer = platform.take("answer", "copy", "1");
        EXPECT_EQ(answer["status"].toInt(), 200);
        if (ok)
            *ok = answer;
        EXPECT_FALSE(platform.take("acked", "id", id).isEmpty());
        if (!kestrow_test::waitFor([&] { return agent.mediaSenders().size() == 1; }, 5000))
            return {};
        QPointer<MediaSender> sender = agent.mediaSenders().first();
        if (!kestrow_test::waitFor([&] { return sender && sender->sendState() == MediaSender::StartedState; },
                                   5000))
            return {};
        return sender;
    }

    Gb28181Platform platform;
    XMLGB28181CommandParser parser;
    sip::media::RTPEncoderFactory encoders;
    SenderFactory senders;
    GB28181 agent;
    QList<QPair<int, QString>> queries;
    QList<int> states;
};

TEST_F(AgentPeerTest, KeepalivesGoOutAtOnceThenEveryInterval)
{
    registerAgent(300);
    // SN counts from 2 after registering; each keep-alive is answered.
    for (int sn = 2; sn <= 4; ++sn) {
        const Report r = platform.take("request", "method", "MESSAGE");
        KeepaliveNotify expected(QString::fromLatin1(kDevice), true, sn);
        EXPECT_EQ(r["body"].toString().toLatin1(), encodeCommand(&expected)) << "SN " << sn;
        EXPECT_EQ(r["contentType"].toString(), "Application/MANSCDP+xml");
        EXPECT_EQ(r["status"].toInt(), 200);
    }
    EXPECT_EQ(agent.lossTick(), 0);
    // Each keep-alive's route goes once it is answered.
    ASSERT_EVENTUALLY(agent.findChildren<SIPRouteFunc *>().size() <= 1, 5000);
}

TEST_F(AgentPeerTest, LostKeepalivesEndTheRegistrationAndAnAnsweredOneResetsTheCount)
{
    QtLogCapture warnings(QtWarningMsg);
    // Each keep-alive is settled (answered or timed out after 1.28 s)
    // before the next one goes out.
    registerAgent(2000);
    const Report registered = platform.take("register", "authorized", "true");
    ASSERT_FALSE(platform.take("request", "method", "MESSAGE").isEmpty());

    configure("ignore");
    ASSERT_EVENTUALLY(agent.lossTick() == 1, 10000);
    configure("answer");
    ASSERT_EVENTUALLY(agent.lossTick() == 0, 10000);
    configure("ignore");
    states.clear();
    ASSERT_EVENTUALLY(states.contains(SIPConnection::UnregisteredState), 15000);
    QStringList losses = warnings.messages().filter(QStringLiteral("GB28181: heartbeat"));
    EXPECT_EQ(
        losses,
        (QStringList{"GB28181: heartbeat not ack, loss tick: 1", "GB28181: heartbeat not ack, loss tick: 1",
                     "GB28181: heartbeat not ack, loss tick: 2", "GB28181: heartbeat not ack, loss tick: 3",
                     "GB28181: heartbeat loss tick too many, maybe server is offline"}));
    // A new context registers again after the reconnect interval.
    ASSERT_EVENTUALLY(agent.connectionState() == SIPConnection::RegisteredState, 10000);
    const Report again = platform.take([&](const Report &r) {
        return r["ev"] == QLatin1String("register") && r["authorized"].toBool() &&
               r["callId"] != registered["callId"];
    });
    EXPECT_FALSE(again.isEmpty()) << "no new registration";
    EXPECT_EQ(agent.lossTick(), 0);
}

// A platform that restarted refuses the next keep-alive (403, or 404 for
// some): the agent registers again at once, on the same socket and the
// same registration, instead of losing three keep-alives and waiting for
// the reconnect interval (60 s here, so a reconnection would not come in
// the test's time).
TEST_F(AgentPeerTest, AKeepaliveRefusedByARestartedPlatformRegistersAgainAtOnce)
{
    QtLogCapture warnings(QtWarningMsg);
    registerAgent(300, 3, 60000);
    const Report registered = platform.take("register", "authorized", "true");
    ASSERT_FALSE(platform.take("request", "status", "200").isEmpty());
    const quint16 port = quint16(agent.options().boundPort);
    for (int refusal : {403, 404}) {
        SCOPED_TRACE(refusal);
        states.clear();
        platform.command({{"cmd", "restart"}, {"refuse", refusal}});
        ASSERT_FALSE(platform.take("restarted").isEmpty());
        const Report again = platform.take([&](const Report &r) {
            return r["ev"] == QLatin1String("register") && r["authorized"].toBool();
        });
        ASSERT_FALSE(again.isEmpty()) << "not registered again";
        EXPECT_EQ(again["callId"], registered["callId"]);
        EXPECT_EQ(again["contact"].toString(), device());
        EXPECT_EQ(agent.options().boundPort, port);
        ASSERT_EVENTUALLY(agent.connectionState() == SIPConnection::RegisteredState, 5000);
        EXPECT_TRUE(states.contains(SIPConnection::ConnectedState));
        EXPECT_FALSE(states.contains(SIPConnection::UnregisteredState));
        // The keep-alives go on, taken again.
        ASSERT_FALSE(platform.take("request", "status", "200").isEmpty());
        EXPECT_EQ(agent.lossTick(), 0);
    }
    EXPECT_EQ(warnings.messages().filter(QStringLiteral("GB28181: heartbeat")),
              (QStringList{"GB28181: heartbeat refused with 403, registering again",
                           "GB28181: heartbeat refused with 404, registering again"}));
}

// A platform that takes the registration but goes on refusing keep-alives
// is registered with once, then counted down as lost keep-alives: no loop
// of registrations.
TEST_F(AgentPeerTest, KeepalivesRefusedAfterRegisteringAgainCountAsLost)
{
    QtLogCapture warnings(QtWarningMsg);
    registerAgent(300, 3, 60000);
    ASSERT_FALSE(platform.take("request", "status", "200").isEmpty());
    configure("forbid");
    ASSERT_EVENTUALLY(states.contains(SIPConnection::UnregisteredState), 15000);
    EXPECT_EQ(
        warnings.messages().filter(QStringLiteral("GB28181: heartbeat")),
        (QStringList{"GB28181: heartbeat refused with 403, registering again",
                     "GB28181: heartbeat not ack, loss tick: 1", "GB28181: heartbeat not ack, loss tick: 2",
                     "GB28181: heartbeat not ack, loss tick: 3",
                     "GB28181: heartbeat loss tick too many, maybe server is offline"}));
    EXPECT_EQ(platform.count([](const Report &r) {
        return r["ev"] == QLatin1String("register") && r["authorized"].toBool();
    }),
              2);
}

TEST_F(AgentPeerTest, MessagesReachTheirHandlersOrAreRefused)
{
    QtLogCapture warnings(QtWarningMsg);
    registerAgent(60000);
    struct Row
    {
        const char *id;
        QByteArray body;
        const char *contentType;
        bool stranger;
        int status;
        int sn; // of the query the handler gets; 0: the handler is not called
        const char *accept = ""; // of the answer
    };
    const Row rows[] = {
        {"catalog", catalogQuery(17), "Application/MANSCDP+xml", false, 200, 17},
        {"lower case", catalogQuery(18), "application/manscdp+xml", false, 200, 18},
        {"unknown type", "<Query><CmdType>DeviceInfo</CmdType><SN>19</SN></Query>", "Application/MANSCDP+xml",
         false, 501, 0},
        {"unknown root", "<Control><CmdType>DeviceControl</CmdType><SN>20</SN></Control>",
         "Application/MANSCDP+xml", false, 501, 0},
        {"not MANSCDP", catalogQuery(21), "Application/xml", false, 415, 0, "Application/MANSCDP+xml"},
        {"stranger", catalogQuery(22), "Application/MANSCDP+xml", true, 403, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        queries.clear();
        const Report answer = sendMessage(QLatin1String(r.id), r.body, r.contentType, r.stranger);
        EXPECT_EQ(answer["status"].toInt(), r.status);
        EXPECT_EQ(answer["accept"].toString(), QLatin1String(r.accept));
        if (r.sn) {
            ASSERT_EQ(queries.size(), 1);
            EXPECT_EQ(queries[0].first, r.sn);
            EXPECT_EQ(queries[0].second, QString::fromLatin1(kDevice));
        } else {
            EXPECT_TRUE(queries.isEmpty());
        }
    }
    EXPECT_EQ(warnings.messages().count(
                  "GB28181: cannot parse message to command, maybe forgot to register or not supported?"),
              2);
}

// An RTP receiver on loopback standing in for the platform's media port:
// it takes what came from the ports the agent's senders named in their
// answers or offers; another run's stream to this port is set aside.
struct RtpReceiver
{
    explicit RtpReceiver(const SenderFactory &senders)
        : reader(kestrow_test::PeerSender(QHostAddress(), [&senders] { return senders.ports; }))
    {
        EXPECT_TRUE(reader.bind());
    }
    quint16 port() const { return reader.port(); }
    int take()
    {
        packets = reader.payloads();
        return packets.size();
    }
    std::string note() const { return reader.note(); }
    kestrow_test::PeerDatagrams reader;
    QList<QByteArray> packets;
};

TEST_F(AgentPeerTest, InviteAnsweredAckStartsTheSenderByeStopsIt)
{
    registerAgent(60000);
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 160, 120, 4, false, 30});
    ASSERT_EQ(clip.units.size(), 4u);
    RtpReceiver rtp(senders);
    invite(QStringLiteral("c1"), psOffer(rtp.port()));
    const Report ok = platform.take("answer", "copy", "1");
    ASSERT_EQ(ok["status"].toInt(), 200);
    ASSERT_FALSE(platform.take("acked", "id", "c1").isEmpty());

    // The answer: the accepted PS entry, sendonly, the echoed y= line and a t= line.
    const QByteArray text = ok["body"].toString().toLatin1();
    SessionDescription answer;
    SdpLexer lexer(text.constData(), text.size());
    ASSERT_NO_THROW(parseSessionDescription(lexer, answer, SdpParseOptions()));
    EXPECT_TRUE(text.contains("\r\nt=0 0\r\n")) << text.constData();
    EXPECT_EQ(answer.origin().userName, kDevice);
    EXPECT_EQ(answer.connection().address, "127.0.0.1");
    ASSERT_NE(answer.videoMedia(), nullptr);
    EXPECT_EQ(answer.videoMedia()->protocol(), "RTP/AVP");
    EXPECT_EQ(answer.videoMedia()->formats(), QList<QByteArray>{"96"});
    EXPECT_EQ(answer.videoMedia()->direction(), "sendonly");
    EXPECT_TRUE(text.contains("a=rtpmap:96 PS/90000\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("y=0100000001\r\n")) << text.constData();
    EXPECT_EQ(senders.types, QList<sip::media::MediaSenderFactory::MediaSenderType>{
                                 sip::media::MediaSenderFactory::UDP_RTP_VIDEO_SENDER});
    EXPECT_EQ(senders.ids, QList<QByteArray>{kDevice});

    // ACK started the call's sender: the frames leave as RTP toward the offer's port.
    ASSERT_EVENTUALLY(agent.mediaSenders().size() == 1, 5000);
    QPointer<MediaSender> sender = agent.mediaSenders().first();
    ASSERT_EVENTUALLY(sender->sendState() == MediaSender::StartedState, 5000);
    for (size_t i = 0; i < clip.units.size(); ++i) {
        sip::media::Encoder::EncodeOptions opts;
        opts.pts = opts.dts = opts.timestamp = qint64(i) * 3000;
        opts.keyFrame = i == 0;
        sender->send(MediaSender::MEDIA_VIDEO, QByteArray::fromStdString(clip.units[i]), opts);
    }
    ASSERT_EVENTUALLY(rtp.take() >= 4, 5000) << rtp.note();
    const QByteArray first = rtp.packets.first();
    EXPECT_EQ(uchar(first[1]) & 0x7F, 96);                       // the accepted payload type
    EXPECT_EQ(first.mid(8, 4), QByteArray::fromHex("05F5E101")); // SSRC 100000001 from y=

    // A stranger cannot end the call; the platform can.
    platform.command({{"cmd", "bye"}, {"id", "c1"}, {"stranger", true}});
    EXPECT_EQ(finalStatus(QStringLiteral("c1-bye")), 403);
    EXPECT_EQ(agent.mediaSenders().size(), 1);
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(finalStatus(QStringLiteral("c1-bye")), 200);
    ASSERT_EVENTUALLY(agent.mediaSenders().isEmpty(), 5000);
    ASSERT_EVENTUALLY(sender.isNull(), 5000); // stopped and deleted
}

// Frames given to a started sender arrive at the receiver.
void sendFrames(MediaSender *sender, const koavtest::Clip &clip)
{
    for (size_t i = 0; i < clip.units.size(); ++i) {
        sip::media::Encoder::EncodeOptions opts;
        opts.pts = opts.dts = opts.timestamp = qint64(i) * 3000;
        opts.keyFrame = i == 0;
        sender->send(MediaSender::MEDIA_VIDEO, QByteArray::fromStdString(clip.units[i]), opts);
    }
}

// A platform's offer without "y=": the device answers with an SSRC of its
// own choosing, laid out as GB/T 28181 lays one out (0 for a live stream,
// the domain ID's digits 4-8, four digits of its own), and its RTP carries
// that one.
TEST_F(AgentPeerTest, AnOfferWithoutAnSsrcIsAnsweredWithOneOfTheDevicesThatTheStreamCarries)
{
    registerAgent(60000);
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 160, 120, 4, false, 30});
    RtpReceiver rtp(senders);
    QByteArray offer = psOffer(rtp.port());
    ASSERT_TRUE(offer.contains("y=0100000001\r\n"));
    offer.replace("y=0100000001\r\n", "");
    invite(QStringLiteral("c1"), offer);
    const Report ok = platform.take("answer", "copy", "1");
    ASSERT_EQ(ok["status"].toInt(), 200);
    const QByteArray text = ok["body"].toString().toLatin1();
    const QRegularExpressionMatch y = ssrcLayout().match(QString::fromLatin1(text));
    ASSERT_TRUE(y.hasMatch()) << text.constData();
    ASSERT_FALSE(platform.take("acked", "id", "c1").isEmpty());
    ASSERT_EVENTUALLY(agent.mediaSenders().size() == 1, 5000);
    QPointer<MediaSender> sender = agent.mediaSenders().first();
    ASSERT_EVENTUALLY(sender && sender->sendState() == MediaSender::StartedState, 5000);
    sendFrames(sender, clip);
    ASSERT_EVENTUALLY(rtp.take() >= 1, 5000) << rtp.note();
    EXPECT_EQ(qFromBigEndian<quint32>(rtp.packets.first().constData() + 8), y.captured(1).toUInt());
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(finalStatus(QStringLiteral("c1-bye")), 200);
    ASSERT_EVENTUALLY(agent.mediaSenders().isEmpty(), 5000);
}

// A re-INVITE that keeps the media is answered 200 with the answer already
// given; one that asks for other media is refused (488 with a Warning that
// says why, 400 when it is no SDP, 415 when it is not a session
// description) and the call goes on: the same sender sends on, and BYE
// ends it.
TEST_F(AgentPeerTest, AReinviteKeepingTheMediaIsAcceptedOthersAreRefusedAndTheCallGoesOn)
{
    registerAgent(60000);
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 160, 120, 4, false, 30});
    RtpReceiver rtp(senders);
    const QByteArray offer = psOffer(rtp.port());
    Report ok;
    QPointer<MediaSender> sender = startCall(QStringLiteral("c1"), offer, &ok);
    ASSERT_FALSE(sender.isNull());

    QByteArray newVersion = offer;
    newVersion.replace(" 0 0 IN IP4", " 0 1 IN IP4");
    QByteArray onHold = offer;
    onHold.replace("a=recvonly", "a=inactive");
    struct Row
    {
        const char *id;
        QByteArray sdp;
        int status;
        const char *contentType = "application/sdp";
    } rows[] = {
        {"the same media, a new version", newVersion, 200},
        {"another port", psOffer(quint16(rtp.port() + 2)), 488},
        {"on hold", onHold, 488},
        {"not SDP", "v=0\r\no=\r\nm=video x\r\n", 400},
        {"no session description", offer, 415, "text/plain"},
        {"the same media again", offer, 200},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const Report answer =
            inCall(QStringLiteral("c1"), QLatin1String(r.id), "INVITE", r.sdp, r.contentType);
        EXPECT_EQ(answer["status"].toInt(), r.status);
        if (r.status == 200) {
            EXPECT_EQ(answer["body"].toString(), ok["body"].toString());
        }
        if (r.status == 488) {
            EXPECT_TRUE(answer["warning"].toString().startsWith(QLatin1String("399 127.0.0.1 \"")))
                << answer["warning"].toString().toStdString();
        }
        if (r.status == 415) {
            EXPECT_EQ(answer["accept"].toString(), QLatin1String("application/sdp"));
        }
        EXPECT_EQ(agent.mediaSenders().size(), 1);
        EXPECT_EQ(agent.mediaSenders().value(agent.mediaSenders().firstKey()), sender.data());
    }
    // The call went on: its sender still sends, and BYE ends it.
    ASSERT_FALSE(sender.isNull());
    EXPECT_EQ(sender->sendState(), MediaSender::StartedState);
    sendFrames(sender, clip);
    ASSERT_EVENTUALLY(rtp.take() >= 4, 5000) << rtp.note();
    platform.command({{"cmd", "bye"}, {"id", "c1"}});
    EXPECT_EQ(finalStatus(QStringLiteral("c1-bye")), 200);
    ASSERT_EVENTUALLY(sender.isNull(), 5000);
}

// A re-INVITE without an offer (a session refresh) gets the answer already
// given as the offer of its 200, and the platform's answer comes in the
// ACK: one that keeps the media, or none, leaves the call as it was; one
// that moves the media where the sender cannot follow ends the call with
// BYE.
TEST_F(AgentPeerTest, AReinviteWithoutAnOfferTakesTheAnswerInTheAck)
{
    registerAgent(60000);
    RtpReceiver rtp(senders);
    const QByteArray offer = psOffer(rtp.port());
    Report ok;
    QPointer<MediaSender> sender = startCall(QStringLiteral("c1"), offer, &ok);
    ASSERT_FALSE(sender.isNull());

    // The platform's answer: its first offer with the accepted format only.
    QByteArray kept = offer;
    kept.replace(" RTP/AVP 96 98 97", " RTP/AVP 96");
    QByteArray withoutSsrc = kept;
    withoutSsrc.replace("y=0100000001\r\n", "");
    QByteArray moved = kept;
    moved.replace("m=video " + QByteArray::number(rtp.port()),
                  "m=video " + QByteArray::number(rtp.port() + 2));
    struct Row
    {
        const char *id;
        QByteArray ackSdp;
        bool goesOn;
    } rows[] = {
        {"an answer keeping the media", kept, true},
        {"no answer", QByteArray(), true},
        {"an answer without y=", withoutSsrc, true},
        {"not SDP", "v=0\r\no=\r\nm=video x\r\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const Report answer = inCall(QStringLiteral("c1"), QLatin1String(r.id), "INVITE", QByteArray(),
                                     "application/sdp", r.ackSdp);
        ASSERT_EQ(answer["status"].toInt(), 200);
        EXPECT_EQ(answer["body"].toString(), ok["body"].toString());
        if (!r.goesOn)
            break;
        // A request behind the ACK: its answer comes once the ACK was taken.
        const Report info = inCall(QStringLiteral("c1"), QLatin1String(r.id) + QLatin1String(" behind"),
                                   "INFO", QByteArray(), "");
        EXPECT_EQ(info["status"].toInt(), 200);
        ASSERT_FALSE(sender.isNull());
        EXPECT_EQ(agent.mediaSenders().value(agent.mediaSenders().firstKey()), sender.data());
        EXPECT_EQ(sender->sendState(), MediaSender::StartedState);
    }
    // The last answer cannot be followed: the device ends the call.
    EXPECT_FALSE(platform.take("request", "method", "BYE").isEmpty());
    ASSERT_EVENTUALLY(agent.mediaSenders().isEmpty(), 5000);
    ASSERT_EVENTUALLY(sender.isNull(), 5000);

    // So does an answer that moves the media, in a call of its own.
    ASSERT_FALSE(startCall(QStringLiteral("c2"), offer).isNull());
    EXPECT_EQ(inCall(QStringLiteral("c2"), QStringLiteral("moved"), "INVITE", QByteArray(), "application/sdp",
                     moved)["status"]
                  .toInt(),
              200);
    EXPECT_FALSE(platform.take("request", "method", "BYE").isEmpty());
    ASSERT_EVENTUALLY(agent.mediaSenders().isEmpty(), 5000);
}

// Requests inside a call besides re-INVITE and BYE: INFO carrying a GB28181
// playback control is answered for what a live stream does (200 for PLAY
// now at normal speed, 501 for pause, seek, another speed or an end, 400
// for no request at all), other INFOs as RFC 2976 has them, MESSAGE as
// outside a call, and methods the device does not offer 405 with Allow.
TEST_F(AgentPeerTest, RequestsInsideACallGetAFinalAnswer)
{
    registerAgent(60000);
    RtpReceiver rtp(senders);
    QPointer<MediaSender> sender = startCall(QStringLiteral("c1"), psOffer(rtp.port()));
    ASSERT_FALSE(sender.isNull());

    struct Row
    {
        const char *id;
        const char *method;
        const char *contentType;
        QByteArray body;
        int status;
    } rows[] = {
        {"play now", "INFO", "Application/MANSRTSP", "PLAY MANSRTSP/1.0\r\nCSeq: 1\r\nRange: npt=now-\r\n",
         200},
        {"play at normal speed", "INFO", "application/mansrtsp", "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 1.0\r\n",
         200},
        {"play faster", "INFO", "Application/MANSRTSP", "PLAY MANSRTSP/1.0\r\nCSeq: 3\r\nScale: 2.0\r\n",
         501},
        {"seek", "INFO", "Application/MANSRTSP", "PLAY MANSRTSP/1.0\r\nCSeq: 4\r\nRange: npt=30-\r\n", 501},
        {"pause", "INFO", "Application/MANSRTSP", "PAUSE MANSRTSP/1.0\r\nCSeq: 5\r\nPauseTime: now\r\n", 501},
        {"teardown", "INFO", "Application/MANSRTSP", "TEARDOWN MANSRTSP/1.0\r\nCSeq: 6\r\n", 501},
        {"no request", "INFO", "Application/MANSRTSP", "hello", 400},
        {"no body", "INFO", "", QByteArray(), 200},
        {"another body", "INFO", "text/plain", "x", 415},
        {"catalogue", "MESSAGE", "Application/MANSCDP+xml", catalogQuery(30), 200},
        {"not offered", "UPDATE", "", QByteArray(), 405},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        queries.clear();
        const Report answer =
            inCall(QStringLiteral("c1"), QLatin1String(r.id), r.method, r.body, r.contentType);
        EXPECT_EQ(answer["status"].toInt(), r.status);
        if (r.status == 405) {
            EXPECT_TRUE(answer["allow"].toString().contains(QLatin1String("INFO")))
                << answer["allow"].toString().toStdString();
        }
        if (r.status == 415) {
            EXPECT_EQ(answer["accept"].toString(), QLatin1String("Application/MANSRTSP"));
        }
        EXPECT_EQ(queries.size(),
                  r.status == 200 && QLatin1String(r.method) == QLatin1String("MESSAGE") ? 1 : 0);
    }
    // Playback control of no call.
    platform.command({{"cmd", "send"},
                      {"id", "outside"},
                      {"method", "INFO"},
                      {"to", device()},
                      {"contentType", "Application/MANSRTSP"},
                      {"body", "PLAY MANSRTSP/1.0\r\nCSeq: 7\r\n"}});
    EXPECT_EQ(finalStatus(QStringLiteral("outside")), 481);
    // The call is as it was.
    EXPECT_EQ(agent.mediaSenders().size(), 1);
    ASSERT_FALSE(sender.isNull());
    EXPECT_EQ(sender->sendState(), MediaSender::StartedState);
}

// An INVITE without an offer is legal (RFC 3261 13.2.1): the device offers
// in its 200 (PS video over RTP/AVP from a UDP port of its own), and the
// platform's answer comes in the ACK. An answer that takes the offer starts
// the media toward where it says, from the port offered; no answer, or one
// that takes nothing offered, ends the call with BYE.
TEST_F(AgentPeerTest, AnInviteWithoutAnOfferGetsTheDevicesOfferAndTheAckAnswers)
{
    registerAgent(60000);
    const koavtest::Clip clip = koavtest::makeClip({"hevc", 160, 120, 4, false, 30});
    RtpReceiver rtp(senders);
    const auto answerSdp = [&](const QByteArray &media) {
        return "v=0\r\no=" + kServer + " 1 1 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
               media;
    };
    const QByteArray port = QByteArray::number(rtp.port());
    struct Row
    {
        const char *id;
        QByteArray ackSdp;
        bool plays;
        int payloadType = 96;
        QByteArray ssrc{}; // of the RTP, 4 bytes; empty: the one the offer's "y=" names
    } rows[] = {
        {"an answer taking the offer", answerSdp("m=video " + port + " RTP/AVP 96\r\na=recvonly\r\n"), true},
        {"an answer restating the rtpmap, with y=",
         answerSdp("m=video " + port +
                   " RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\na=recvonly\r\ny=0100000002\r\n"),
         true, 96, QByteArray::fromHex("05F5E102")},
        {"no answer", QByteArray(), false},
        {"an answer taking no format offered",
         answerSdp("m=video " + port + " RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\na=recvonly\r\n"), false},
        {"an answer mapping the format to another encoding",
         answerSdp("m=video " + port + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n"), false},
        {"an answer refusing the stream", answerSdp("m=video 0 RTP/AVP 96\r\n"), false},
        {"no session description", "v=0\r\no=\r\nm=video x\r\n", false},
    };
    QSet<QByteArray> offeredSsrcs;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const int byes = platform.count([](const Report &e) {
            return e["ev"] == QLatin1String("request") && e["method"] == QLatin1String("BYE");
        });
        invite(QLatin1String(r.id), QByteArray(), false, "application/sdp", r.ackSdp);
        const Report ok = platform.take([&](const Report &e) {
            return e["ev"] == QLatin1String("answer") && e["id"] == QLatin1String(r.id) && e["copy"] == 1;
        });
        ASSERT_EQ(ok["status"].toInt(), 200);
        ASSERT_FALSE(platform.take("acked", "id", QLatin1String(r.id)).isEmpty());

        // The device's offer: PS under 96, sendonly, from its own address and port.
        const QByteArray text = ok["body"].toString().toLatin1();
        SessionDescription offer;
        SdpLexer lexer(text.constData(), text.size());
        ASSERT_NO_THROW(parseSessionDescription(lexer, offer, SdpParseOptions())) << text.constData();
        EXPECT_TRUE(text.contains("\r\nt=0 0\r\n")) << text.constData();
        EXPECT_EQ(offer.origin().userName, kDevice);
        EXPECT_EQ(offer.connection().address, "127.0.0.1");
        ASSERT_NE(offer.videoMedia(), nullptr);
        EXPECT_EQ(offer.videoMedia()->protocol(), "RTP/AVP");
        EXPECT_EQ(offer.videoMedia()->formats(), QList<QByteArray>{"96"});
        EXPECT_EQ(offer.videoMedia()->direction(), "sendonly");
        EXPECT_TRUE(text.contains("a=rtpmap:96 PS/90000\r\n")) << text.constData();
        const quint16 offeredPort = quint16(offer.videoMedia()->port().toUInt());
        EXPECT_NE(offeredPort, 0);
        // The SSRC the stream will carry, laid out as GB/T 28181 lays one
        // out, drawn for the call (RFC 3550 8.1).
        const QRegularExpressionMatch yLine = ssrcLayout().match(QString::fromLatin1(text));
        ASSERT_TRUE(yLine.hasMatch()) << text.constData();
        const QByteArray y = yLine.captured(1).toLatin1();
        EXPECT_NE(y, "0000000000");
        EXPECT_FALSE(offeredSsrcs.contains(y)) << "the same SSRC offered twice";
        offeredSsrcs.insert(y);
        QByteArray ssrc = r.ssrc;
        if (ssrc.isEmpty()) {
            ssrc.resize(4);
            qToBigEndian<quint32>(quint32(y.toULongLong()), reinterpret_cast<uchar *>(ssrc.data()));
        }

        if (!r.plays) {
            // The device ends the call: nothing can be sent.
            ASSERT_EVENTUALLY(platform.count([](const Report &e) {
                return e["ev"] == QLatin1String("request") && e["method"] == QLatin1String("BYE");
            }) == byes + 1,
                              5000);
            ASSERT_EVENTUALLY(agent.mediaSenders().isEmpty(), 5000);
            EXPECT_EQ(rtp.take(), 0) << rtp.note();
            continue;
        }
        ASSERT_EVENTUALLY(agent.mediaSenders().size() == 1, 5000);
        QPointer<MediaSender> sender = agent.mediaSenders().first();
        ASSERT_EVENTUALLY(sender && sender->sendState() == MediaSender::StartedState, 5000);
        sendFrames(sender, clip);
        ASSERT_EVENTUALLY(!rtp.reader.isEmpty(), 5000) << rtp.note();
        const QNetworkDatagram packet = rtp.reader.takeFirst();
        EXPECT_EQ(packet.senderPort(), offeredPort);
        EXPECT_EQ(uchar(packet.data()[1]) & 0x7F, r.payloadType);
        EXPECT_EQ(packet.data().mid(8, 4).toHex(), ssrc.toHex())
            << "the SSRC of the offer's y=, or the answer's";
        platform.command({{"cmd", "bye"}, {"id", QLatin1String(r.id)}});
        EXPECT_EQ(finalStatus(QLatin1String(r.id) + QLatin1String("-bye")), 200);
        ASSERT_EVENTUALLY(sender.isNull(), 5000);
        rtp.reader.clear();
    }
}

TEST_F(AgentPeerTest, OffersThatCannotBeServedAreRefused)
{
    registerAgent(60000);
    const QByteArray head =
        "v=0\r\no=" + kServer + " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    struct Row
    {
        const char *id;
        QByteArray sdp;
        bool stranger;
        int status;
        const char *warning = ""; // how the Warning of a 488 starts
        const char *contentType = "application/sdp";
    };
    const Row rows[] = {
        {"not SDP", "v=0\r\no=\r\nm=video x\r\n", false, 400},
        {"no session description", psOffer(6000), false, 415, "", "text/plain"},
        {"audio only", head + "m=audio 6000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", false, 488,
         "399 127.0.0.1 \""},
        {"no media", head, false, 488, "304 127.0.0.1 \""},
        {"no encoder for the video", head + "m=video 6000 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n", false,
         488, "399 127.0.0.1 \""},
        {"port out of range", head + "m=video 70000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", false, 488,
         "399 127.0.0.1 \""},
        {"from a stranger", psOffer(6000), true, 403},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        invite(QLatin1String(r.id), r.sdp, r.stranger, r.contentType);
        const Report answer = finalAnswer(QLatin1String(r.id));
        EXPECT_EQ(answer["status"].toInt(), r.status);
        EXPECT_TRUE(answer["warning"].toString().startsWith(QLatin1String(r.warning)))
            << answer["warning"].toString().toStdString();
        if (r.status == 415) {
            EXPECT_EQ(answer["accept"].toString(), QLatin1String("application/sdp"));
        }
        EXPECT_TRUE(agent.mediaSenders().isEmpty());
    }
}

TEST_F(AgentPeerTest, CancelBeforeTheAnswerEndsTheCall)
{
    QtLogCapture warnings(QtWarningMsg);
    registerAgent(60000);
    RtpReceiver rtp(senders);
    // INVITE and CANCEL together; the agent's thread sees neither until
    // the context has answered the CANCEL 200 and the INVITE 487.
    platform.command({{"cmd", "invite"},
                      {"id", "c2"},
                      {"to", device()},
                      {"sdp", QString::fromLatin1(psOffer(rtp.port()))}});
    platform.command({{"cmd", "cancel"}, {"id", "c2"}});
    const auto answer = [](const char *id, int status) {
        return [=](const Report &r) {
            return r["ev"] == QLatin1String("answer") && r["id"] == QLatin1String(id) &&
                   r["status"].toInt() == status;
        };
    };
    EXPECT_FALSE(platform.takeBlocking(answer("c2-cancel", 200)).isEmpty());
    EXPECT_FALSE(platform.takeBlocking(answer("c2", 487)).isEmpty());
    // The agent then handles the INVITE: its answer cannot go out any more,
    // and the sender it made is dropped.
    ASSERT_EVENTUALLY(warnings.messages().contains("GB28181: failed to send sdp to media server"), 5000);
    EXPECT_TRUE(agent.mediaSenders().isEmpty());
    EXPECT_EQ(platform.count([](const Report &r) {
        return r["id"] == QLatin1String("c2") && r["status"].toInt() == 200;
    }),
              0);
    EXPECT_EQ(rtp.take(), 0) << rtp.note();
}

} // namespace
