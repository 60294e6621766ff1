// The GB28181 media senders against local sockets: offers matched and
// answered, frames sent only while started, RTP over UDP and over TCP
// (RFC 4571) in both connection roles, and the failures of a TCP
// connection as clear states.
#include "gbmedia_test_util.h"
#include "mediasender.h"
#include "peer_datagrams.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"
#include "sdpparser.h"
#include "sipexception.h"
#include "tcpmediasender.h"
#include "udpmediasender.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using namespace sip::media;
using gbmedia_test::fakeFrame;
using gbmedia_test::parsePes;
using gbmedia_test::parseRtp;
using gbmedia_test::takeRfc4571;

namespace {

constexpr int kWait = 10000; // ms; generous for a loaded machine

SessionDescription *parseOffer(const QByteArray &text)
{
    auto offer = std::make_unique<SessionDescription>();
    SdpLexer lexer(text.constData(), text.size());
    parseSessionDescription(lexer, *offer, SdpParseOptions());
    return offer.release();
}

// A GB28181 "Play" offer as platforms send it: PS first, two other formats
// the device may not know, the SSRC in "y=".
QByteArray playOffer(quint16 port, const QByteArray &protocol = "RTP/AVP", const QByteArray &extra = "")
{
    return "v=0\r\n"
           "o=34020000002000000001 0 0 IN IP4 127.0.0.1\r\n"
           "s=Play\r\n"
           "c=IN IP4 127.0.0.1\r\n"
           "t=0 0\r\n"
           "m=video " +
           QByteArray::number(port) + ' ' + protocol +
           " 96 98 97\r\n"
           "a=recvonly\r\n"
           "a=rtpmap:96 PS/90000\r\n"
           "a=rtpmap:98 H264/90000\r\n"
           "a=rtpmap:97 MPEG4/90000\r\n" +
           extra + "y=0100000001\r\n";
}

SIPConnection::Options deviceOptions()
{
    SIPConnection::Options o;
    o.setUsername("34020000001320000001");
    o.setLocalAddress("127.0.0.1");
    return o;
}

struct Fixture
{
    RTPEncoderFactory factory;
    Fixture()
    {
        factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", [] { return new H265PSEncoder; });
    }
};

Encoder::EncodeOptions frame(qint64 pts, bool key)
{
    Encoder::EncodeOptions o;
    o.pts = o.dts = o.timestamp = pts;
    o.keyFrame = key;
    o.setReserved(1);
    return o;
}

QByteArray answerPort(const QByteArray &answer)
{
    const int m = answer.indexOf("m=video ");
    return m < 0 ? QByteArray() : answer.mid(m + 8, answer.indexOf(' ', m + 8) - m - 8);
}

// RTP datagrams arriving at a local UDP port from the sender's session
// port (from()): what came from elsewhere (another run's stream to this
// port, an earlier sender's late packet) is set aside.
struct UdpReceiver
{
    kestrow_test::PeerDatagrams reader;
    UdpReceiver() { EXPECT_TRUE(reader.bind()); }
    quint16 port() const { return reader.port(); }
    // The session sending from `port` is the peer from now on; what came
    // so far is forgotten.
    void from(quint16 port)
    {
        reader.clear();
        reader.setPeer(kestrow_test::PeerSender(QHostAddress(), {port}));
    }
    QList<QByteArray> packets() { return reader.payloads(); }
    std::string note() const { return reader.note(); }
};

// The PS units of an RTP packet list, one per RTP timestamp, in order.
QList<QByteArray> unitsOf(const QList<QByteArray> &packets)
{
    QList<QByteArray> units;
    bool first = true;
    quint32 timestamp = 0;
    for (const QByteArray &p : packets) {
        const auto r = parseRtp(p);
        if (first || r.timestamp != timestamp) {
            units.append(QByteArray());
        }
        first = false;
        timestamp = r.timestamp;
        units.last() += r.payload;
    }
    return units;
}

} // namespace

// --- answers -------------------------------------------------------------

TEST(GbMediaUdpSender, AnswersAPlayOfferWithThePsFormatAndItsSsrc)
{
    Fixture f;
    UdpMediaSender sender(parseOffer(playOffer(6000)), &f.factory);
    std::unique_ptr<SessionDescription> answer(sender.prepare(deviceOptions()));
    ASSERT_NE(answer, nullptr);
    Session *session = sender.mediaSession(MediaSender::MEDIA_VIDEO);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->remoteAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(session->remotePort(), 6000);
    EXPECT_EQ(sender.mediaRtpmap(MediaSender::MEDIA_VIDEO).encodingName, QByteArray("PS"));
    EXPECT_EQ(sender.mediaSsrc(MediaSender::MEDIA_VIDEO), 100000001u);
    EXPECT_EQ(sender.mediaEncoder(MediaSender::MEDIA_AUDIO), nullptr);
    EXPECT_EQ(sender.sendState(), MediaSender::StoppedState);
    EXPECT_EQ(sender.lastError(), MediaSender::NoError);

    sender.setLocalSessionDescription(answer.release());
    const QByteArray port = QByteArray::number(session->localPort());
    EXPECT_EQ(sender.localSessionDescriptionText(), "v=0\r\n"
                                                    "o=34020000001320000001 0 0 IN IP4 127.0.0.1\r\n"
                                                    "s=Play\r\n"
                                                    "t=0 0\r\n"
                                                    "c=IN IP4 127.0.0.1\r\n"
                                                    "m=video " +
                                                        port +
                                                        " RTP/AVP 96\r\n"
                                                        "a=rtpmap:96 PS/90000\r\n"
                                                        "a=sendonly\r\n"
                                                        "y=0100000001\r\n");

    // Matched once: a second prepare neither re-opens nor re-builds the chain.
    Encoder *encoder = sender.mediaEncoder(MediaSender::MEDIA_VIDEO);
    std::unique_ptr<SessionDescription> again(sender.prepare(deviceOptions()));
    EXPECT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO), session);
    EXPECT_EQ(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), encoder);
    EXPECT_EQ(answerPort(again->toByteArray(true)), port);
}

TEST(GbMediaUdpSender, TakesTheFirstRtpmapItCanServe)
{
    Fixture f;
    const QByteArray offer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=Play\r\nt=0 0\r\n"
                             "m=video 6000 RTP/AVP 98 100\r\n"
                             "c=IN IP4 127.0.0.1\r\n"
                             "a=rtpmap:98 H264/90000\r\n"
                             "a=rtpmap:100 ps/90000\r\n";
    UdpMediaSender sender(parseOffer(offer), &f.factory);
    std::unique_ptr<SessionDescription> answer(sender.prepare(deviceOptions()));
    const QByteArray text = answer->toByteArray(true);
    EXPECT_TRUE(text.contains(" RTP/AVP 100\r\na=rtpmap:100 ps/90000\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("o=34020000001320000001 1 2 IN IP4 127.0.0.1\r\n")) << text.constData();
    // No SSRC asked for: the answer names the device's own (GB28181: ten
    // digits, the first 0 for a live stream), which the stream carries.
    const QRegularExpressionMatch y =
        QRegularExpression("\r\ny=(0[0-9]{9})\r\n").match(QString::fromLatin1(text));
    ASSERT_TRUE(y.hasMatch()) << text.constData();
    EXPECT_EQ(sender.mediaSsrc(MediaSender::MEDIA_VIDEO), y.captured(1).toUInt());
}

// The SSRC of the device's own choosing, in the answer to an offer without
// "y=" and in its own offer, is laid out as GB/T 28181 lays out an SSRC:
// 0 (a live stream), digits 4-8 of the SIP domain ID (the platform's ID,
// else the device's where the platform's is no GB28181 code), then four
// digits of its own, never 0000 and never twice the same.
TEST(GbMediaUdpSender, TheDevicesOwnSsrcIsLaidOutAsTheStandardLaysItOut)
{
    Fixture f;
    struct Row
    {
        const char *what;
        QByteArray serverId;
        QByteArray user;
        QByteArray domainDigits; // digits 2-6 of the SSRC
    } rows[] = {
        {"the platform's ID", "34020000002000000001", "44010600001320000001", "20000"},
        {"a ten-digit domain ID", "4401060000", "34020000001320000001", "10600"},
        {"an ID of eight digits", "12345678", "34020000001320000001", "45678"},
        {"a platform ID of seven digits: the device's", "3402000", "44010600001320000001", "10600"},
        {"a platform ID with a letter: the device's", "3402000000200000000A", "44010600001320000001",
         "10600"},
        {"no platform ID: the device's", "", "44010600001320000001", "10600"},
        {"neither is a code", "platform", "camera-01", "00000"},
    };
    QByteArray withoutSsrc = playOffer(6000);
    ASSERT_TRUE(withoutSsrc.contains("y=0100000001\r\n"));
    withoutSsrc.replace("y=0100000001\r\n", "");
    QSet<QByteArray> drawn;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SIPConnection::Options options = deviceOptions();
        options.setServerId(r.serverId);
        options.setUsername(r.user);
        const QRegularExpression layout(
            QStringLiteral("\r\ny=(0%1[0-9]{4})\r\n").arg(QString::fromLatin1(r.domainDigits)));

        UdpMediaSender answering(parseOffer(withoutSsrc), &f.factory);
        std::unique_ptr<SessionDescription> answer(answering.prepare(options));
        const QByteArray answerText = answer->toByteArray(true);
        const QRegularExpressionMatch inAnswer = layout.match(QString::fromLatin1(answerText));
        ASSERT_TRUE(inAnswer.hasMatch()) << answerText.constData();
        EXPECT_EQ(answering.mediaSsrc(MediaSender::MEDIA_VIDEO), inAnswer.captured(1).toUInt());

        UdpMediaSender offering(nullptr, &f.factory);
        std::unique_ptr<SessionDescription> offer(offering.offer(options));
        const QByteArray offerText = offer->toByteArray(true);
        const QRegularExpressionMatch inOffer = layout.match(QString::fromLatin1(offerText));
        ASSERT_TRUE(inOffer.hasMatch()) << offerText.constData();

        for (const QString &y : {inAnswer.captured(1), inOffer.captured(1)}) {
            EXPECT_FALSE(y.endsWith(QLatin1String("0000"))) << y.toStdString();
            EXPECT_FALSE(drawn.contains(y.toLatin1())) << "drawn twice: " << y.toStdString();
            drawn.insert(y.toLatin1());
        }
    }
}

TEST(GbMediaUdpSender, RefusesOffersWithoutAUsableMedium)
{
    const QByteArray head = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nt=0 0\r\n";
    const QByteArray session = "c=IN IP4 127.0.0.1\r\n";
    struct Case
    {
        const char *name;
        QByteArray offer;
        bool notFound; // else UnsupportedError
        const char *what;
        QStringList warnings;
    } cases[] = {
        {"audio only, no audio encoder", head + session + "m=audio 6002 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
         false, "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: cannot find audio encoder"}},
        {"video and audio both unserved",
         head + session + "m=video 6000 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n" +
             "m=audio 6002 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
         false, "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: cannot find video encoder",
          "MediaSender[SessionDescription]: cannot find audio encoder"}},
        {"neither audio nor video", head + session + "m=application 9 TCP/MRCPv2 1\r\n", true,
         "MediaSender[SesssionDescription]: cannot find media", {}},
        {"no connection line", head + "m=video 6000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", false,
         "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: cannot find media connection"}},
        {"host name in the connection line",
         head + "c=IN IP4 platform.example\r\nm=video 6000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", false,
         "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: remote ip is invalid"}},
        {"port above 65535", head + session + "m=video 70000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", false,
         "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: video port 70000 is out of range"}},
        {"port that is no number", head + session + "m=video 60x0 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n",
         false, "MediaSender[SessionDescription]: media is not supported",
         {"MediaSender[SessionDescription]: video port 60x0 is out of range"}},
        {"port 0", head + session + "m=video 0 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", false,
         "MediaSender[SessionDescription]: media is not supported",
         {"UdpMediaSender: the offer names no port to send to"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        UdpMediaSender sender(parseOffer(c.offer), &f.factory);
        QtLogCapture warnings(QtWarningMsg);
        try {
            delete sender.prepare(deviceOptions());
            ADD_FAILURE() << "answered";
        } catch (const sip::exception::NotFound &e) {
            EXPECT_TRUE(c.notFound);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const sip::exception::UnsupportedError &e) {
            EXPECT_FALSE(c.notFound);
            EXPECT_STREQ(e.what(), c.what);
        }
        EXPECT_EQ(warnings.messages(), c.warnings);
        EXPECT_EQ(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), nullptr);
        EXPECT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO), nullptr);
    }

    UdpMediaSender orphan(nullptr, nullptr);
    EXPECT_THROW(orphan.prepare(deviceOptions()), sip::exception::NullptrError);
}

TEST(GbMediaUdpSender, ASocketThatCannotBindLeavesNoHalfAcceptedMedium)
{
    Fixture f;
    UdpMediaSender sender(parseOffer(playOffer(6000)), &f.factory);
    SIPConnection::Options options = deviceOptions();
    options.setLocalAddress("192.0.2.1"); // not an address of this machine
    QtLogCapture warnings(QtWarningMsg);
    EXPECT_THROW(delete sender.prepare(options), sip::exception::UnsupportedError);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.messages()[0].startsWith(QStringLiteral("UdpMediaSender: unable to bind udp socket:")))
        << warnings.messages()[0].toStdString();
    EXPECT_EQ(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), nullptr);
    EXPECT_TRUE(sender.mediaRtpmap(MediaSender::MEDIA_VIDEO).payloadType.isEmpty());
    // Asked again, the sender still has nothing to answer with.
    EXPECT_THROW(delete sender.prepare(deviceOptions()), sip::exception::UnsupportedError);
}

TEST(GbMediaUdpSender, TheMediaConnectionLineComesBeforeTheSessions)
{
    Fixture f;
    const QByteArray offer = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 platform.example\r\nt=0 0\r\n"
                             "m=video 6000 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 PS/90000\r\n";
    UdpMediaSender sender(parseOffer(offer), &f.factory);
    delete sender.prepare(deviceOptions());
    ASSERT_NE(sender.mediaSession(MediaSender::MEDIA_VIDEO), nullptr);
    EXPECT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO)->remoteAddress(), QHostAddress(QHostAddress::LocalHost));
}

// A re-INVITE's offer: the answer already given holds only when the offer
// keeps what the sender serves.
TEST(GbMediaSender, KeepsMediaOnlyForAnOfferOfTheSameStream)
{
    Fixture f;
    const QByteArray first = playOffer(6000);
    UdpMediaSender sender(parseOffer(first), &f.factory);
    delete sender.prepare(deviceOptions());
    ASSERT_NE(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), nullptr);
    const auto changed = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray offer = first;
        EXPECT_TRUE(offer.contains(from)) << from.constData();
        return offer.replace(from, to);
    };
    struct Case
    {
        const char *name;
        QByteArray offer;
        bool keeps;
    } cases[] = {
        {"the same offer", first, true},
        {"a new session version and name", changed("0 0 IN IP4", "0 1 IN IP4").replace("s=Play", "s=Again"),
         true},
        {"sendrecv", changed("a=recvonly", "a=sendrecv"), true},
        {"no direction", changed("a=recvonly\r\n", ""), true},
        {"the formats in another order", changed(" 96 98 97", " 98 97 96"), true},
        {"another port", changed("m=video 6000", "m=video 6002"), false},
        {"another address", changed("c=IN IP4 127.0.0.1", "c=IN IP4 127.0.0.2"), false},
        {"a media address", changed("a=recvonly", "c=IN IP4 127.0.0.2\r\na=recvonly"), false},
        {"on hold", changed("a=recvonly", "a=sendonly"), false},
        {"inactive", changed("a=recvonly", "a=inactive"), false},
        {"the accepted format dropped", changed(" 96 98 97", " 98 97"), false},
        {"the accepted format renamed", changed("a=rtpmap:96 PS/90000", "a=rtpmap:96 H264/90000"), false},
        {"the accepted format's clock", changed("a=rtpmap:96 PS/90000", "a=rtpmap:96 PS/8000"), false},
        {"another SSRC", changed("y=0100000001", "y=0100000002"), false},
        {"over TCP", changed("RTP/AVP", "TCP/RTP/AVP"), false},
        {"an audio medium added", first + "m=audio 6002 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", false},
        {"no media", first.left(first.indexOf("m=video")), false},
    };
    for (const Case &c : cases) {
        std::unique_ptr<SessionDescription> offer(parseOffer(c.offer));
        EXPECT_EQ(sender.keepsMedia(*offer), c.keeps) << c.name;
    }
}

// --- state ---------------------------------------------------------------

TEST(GbMediaSender, StateAndErrorSignalsOnlyOnAChange)
{
    UdpMediaSender sender(nullptr, nullptr);
    QList<QString> events;
    QObject::connect(&sender, &MediaSender::sendStateChanged,
                     [&](int s) { events << QStringLiteral("state %1").arg(s); });
    QObject::connect(&sender, &MediaSender::started, [&] { events << QStringLiteral("started"); });
    QObject::connect(&sender, &MediaSender::paused, [&] { events << QStringLiteral("paused"); });
    QObject::connect(&sender, &MediaSender::stopped, [&] { events << QStringLiteral("stopped"); });
    QObject::connect(&sender, &MediaSender::error, [&](MediaSender::Error e, const QString &text) {
        events << QStringLiteral("error %1 %2").arg(int(e)).arg(text);
    });
    sender.stop(); // already stopped
    sender.start();
    sender.start();
    sender.pause();
    sender.stop();
    sender.setError(MediaSender::NetworkError, "a");
    sender.setError(MediaSender::NetworkError, "a");
    sender.setError(MediaSender::NetworkError, "b");
    EXPECT_EQ(events, QStringList({"state 0", "started", "state 1", "paused", "state 2", "stopped", "error 2 a",
                                   "error 2 b"}));

    RTPEncoderFactory factory;
    QSignalSpy factoryChanged(&sender, &MediaSender::encoderFactoryChanged);
    sender.setEncoderFactory(&factory);
    sender.setEncoderFactory(&factory);
    EXPECT_EQ(factoryChanged.count(), 1);
    QSignalSpy localChanged(&sender, &MediaSender::localSessionDescriptionChanged);
    auto *first = new SessionDescription;
    sender.setLocalSessionDescription(first);
    sender.setLocalSessionDescription(first);
    sender.setLocalSessionDescription(new SessionDescription); // deletes the first
    EXPECT_EQ(localChanged.count(), 2);
}

// A sender made without an offer (an INVITE that had none) offers every
// video encoding of its factory under 96, 97 ... from a UDP port of its
// own, and sends where the answer says, from that port, with the first
// format of the offer the answer names; an answer that takes nothing of
// the offer is refused and leaves nothing to send.
TEST(GbMediaUdpSender, OffersItsEncodingsAndSendsWhereTheAnswerSays)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", [] { return new H265PSEncoder; });
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "raw", [] { return nullptr; }); // passes frames through
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "none", {}); // no creator: not offered
    UdpReceiver platform;
    const QByteArray port = QByteArray::number(platform.port());
    const QByteArray head = "v=0\r\no=34020000002000000001 7 7 IN IP4 127.0.0.1\r\ns=Play\r\nt=0 0\r\n";
    const QByteArray c = "c=IN IP4 127.0.0.1\r\n";
    struct Row
    {
        const char *what;
        QByteArray answer;
        int sends; // the payload type of the packets; 0: the frame as it is; -1: the answer is refused
    } rows[] = {
        {"PS", head + c + "m=video " + port + " RTP/AVP 96\r\na=recvonly\r\n", 96},
        {"PS restated", head + c + "m=video " + port + " RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n", 96},
        {"the second first", head + c + "m=video " + port + " RTP/AVP 97 96\r\n", 0},
        {"a format not offered", head + c + "m=video " + port + " RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n",
         -1},
        {"96 as another encoding", head + c + "m=video " + port + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
         -1},
        {"the stream refused", head + c + "m=video 0 RTP/AVP 96\r\n", -1},
        {"no connection", head + "m=video " + port + " RTP/AVP 96\r\n", -1},
        {"audio only", head + c + "m=audio " + port + " RTP/AVP 8\r\n", -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        UdpMediaSender sender(nullptr, &factory);
        sender.setLocalSessionDescription(sender.offer(deviceOptions()));
        const QByteArray offer = sender.localSessionDescriptionText();
        Session *session = sender.mediaSession(MediaSender::MEDIA_VIDEO);
        ASSERT_NE(session, nullptr);
        platform.from(session->localPort());
        EXPECT_TRUE(offer.contains("o=34020000001320000001 ")) << offer.constData();
        EXPECT_TRUE(offer.contains("\r\nc=IN IP4 127.0.0.1\r\n")) << offer.constData();
        EXPECT_TRUE(offer.contains("\r\nm=video " + QByteArray::number(session->localPort()) +
                                   " RTP/AVP 96 97\r\na=rtpmap:96 PS/90000\r\na=rtpmap:97 raw/90000\r\n"))
            << offer.constData();
        EXPECT_TRUE(offer.contains("\r\na=sendonly\r\n")) << offer.constData();
        // The SSRC the stream will carry, unless the answer names another.
        const QRegularExpressionMatch y =
            QRegularExpression("\r\ny=(0[0-9]{9})\r\n").match(QString::fromLatin1(offer));
        ASSERT_TRUE(y.hasMatch()) << offer.constData();

        if (r.sends < 0) {
            EXPECT_THROW(sender.takeAnswer(parseOffer(r.answer), deviceOptions()), std::exception);
            EXPECT_EQ(sender.mediaEncoder(MediaSender::MEDIA_VIDEO), nullptr);
            continue;
        }
        ASSERT_NO_THROW(sender.takeAnswer(parseOffer(r.answer), deviceOptions()));
        EXPECT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO), session); // from the port offered
        sender.start();
        const QByteArray frameBytes = fakeFrame(500, 'k');
        sender.send(MediaSender::MEDIA_VIDEO, frameBytes, frame(3600, true));
        ASSERT_EVENTUALLY(!platform.packets().isEmpty(), kWait) << platform.note();
        const QByteArray first = platform.packets().first();
        if (r.sends == 0) {
            EXPECT_EQ(first, frameBytes);
        } else {
            EXPECT_EQ(parseRtp(first).payloadType, r.sends);
            EXPECT_EQ(parseRtp(first).ssrc, y.captured(1).toUInt());
        }
    }
}

TEST(GbMediaUdpSender, SendsFramesOnlyWhileStarted)
{
    Fixture f;
    UdpReceiver platform;
    UdpMediaSender sender(parseOffer(playOffer(platform.port())), &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    ASSERT_NE(sender.mediaSession(MediaSender::MEDIA_VIDEO), nullptr);
    platform.from(sender.mediaSession(MediaSender::MEDIA_VIDEO)->localPort());

    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(3000, '0'), frame(0, true)); // before start
    sender.start();
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(3000, '1'), frame(3600, true));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '2'), frame(7200, false));
    sender.send(MediaSender::MEDIA_AUDIO, "no audio medium", frame(7200, false));
    sender.send(MediaSender::MEDIA_MAX, "no such medium", frame(7200, false));
    sender.pause();
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '3'), frame(10800, false));
    sender.start();
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '4'), frame(14400, false));
    sender.stop();
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '5'), frame(18000, false));

    // 3000 bytes of frame make a unit of three packets, 500 bytes one.
    (void)kestrow_test::waitFor([&] { return platform.packets().size() == 5; }, kWait);
    ASSERT_EQ(platform.packets().size(), 5) << "after waiting " << kWait << " ms" << platform.note();
    const QList<QByteArray> packets = platform.packets();
    const QList<QByteArray> units = unitsOf(packets);
    ASSERT_EQ(units.size(), 3);
    const char marks[] = {'1', '2', '4'};
    const quint32 times[] = {3600, 7200, 14400};
    for (int i = 0; i < units.size(); ++i) {
        const auto pes = parsePes(units[i]);
        ASSERT_EQ(pes.size(), 1);
        EXPECT_EQ(pes[0].pts, times[i]);           // PES timestamps follow the frames
        EXPECT_EQ(pes[0].payload.back(), marks[i]); // frames 0, 3 and 5 were dropped
    }
    for (const QByteArray &p : packets) {
        const auto r = parseRtp(p);
        EXPECT_EQ(r.payloadType, 96);
        EXPECT_EQ(r.ssrc, 100000001u);
    }
    EXPECT_EQ(sender.lastError(), MediaSender::NoError);
}

TEST(GbMediaUdpSender, AStartInTheMiddleOfAGopWaitsForTheNextKeyFrame)
{
    Fixture f;
    UdpReceiver platform;
    UdpMediaSender sender(parseOffer(playOffer(platform.port())), &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    ASSERT_NE(sender.mediaSession(MediaSender::MEDIA_VIDEO), nullptr);
    platform.from(sender.mediaSession(MediaSender::MEDIA_VIDEO)->localPort());
    sender.start();
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '1'), frame(3600, false));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '2'), frame(7200, false));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(3000, '3'), frame(10800, true));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(500, '4'), frame(14400, false));

    (void)kestrow_test::waitFor([&] { return platform.packets().size() == 4; }, kWait);
    ASSERT_EQ(platform.packets().size(), 4) << "after waiting " << kWait << " ms" << platform.note();
    const QList<QByteArray> units = unitsOf(platform.packets());
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(parsePes(units[0])[0].payload.back(), '3');
    EXPECT_EQ(parsePes(units[1])[0].payload.back(), '4');
}

TEST(GbMediaUdpSender, AClosedPortAtThePlatformDoesNotStopTheStream)
{
    Fixture f;
    quint16 port = 0;
    {
        QUdpSocket gone;
        ASSERT_TRUE(gone.bind(QHostAddress(QHostAddress::LocalHost), 0));
        port = gone.localPort();
    }
    UdpMediaSender sender(parseOffer(playOffer(port)), &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    sender.start();
    for (int i = 0; i < 20; ++i) {
        sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(2000, 'x'), frame(i * 3600, i == 0));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(sender.sendState(), MediaSender::StartedState);
}

TEST(GbMediaSenderFactory, ChoosesTheTransportTheOfferAsksFor)
{
    struct Case
    {
        QByteArray protocol;
        MediaSenderFactory::MediaSenderType type;
    } cases[] = {
        {"RTP/AVP", MediaSenderFactory::UDP_RTP_VIDEO_SENDER},
        {"TCP/RTP/AVP", MediaSenderFactory::TCP_RTP_VIDEO_SENDER},
        {"RTP/AVP/TCP", MediaSenderFactory::TCP_RTP_VIDEO_SENDER},
        {"tcp/rtp/avp", MediaSenderFactory::TCP_RTP_VIDEO_SENDER},
    };
    for (const Case &c : cases) {
        std::unique_ptr<SessionDescription> offer(parseOffer(playOffer(6000, c.protocol)));
        EXPECT_EQ(MediaSenderFactory::senderTypeFor(*offer), c.type) << c.protocol.constData();
    }
    std::unique_ptr<SessionDescription> audio(
        parseOffer("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nt=0 0\r\nm=audio 6000 TCP/RTP/AVP 8\r\n"));
    EXPECT_EQ(MediaSenderFactory::senderTypeFor(*audio), MediaSenderFactory::UDP_RTP_VIDEO_SENDER);

    Fixture f;
    std::unique_ptr<MediaSender> udp(MediaSenderFactory::createStandard(
        MediaSenderFactory::UDP_RTP_VIDEO_SENDER, new SessionDescription, &f.factory, nullptr));
    std::unique_ptr<MediaSender> tcp(MediaSenderFactory::createStandard(
        MediaSenderFactory::TCP_RTP_VIDEO_SENDER, new SessionDescription, &f.factory, nullptr));
    EXPECT_NE(qobject_cast<UdpMediaSender *>(udp.get()), nullptr);
    EXPECT_NE(qobject_cast<TcpMediaSender *>(tcp.get()), nullptr);
    auto *kept = new SessionDescription;
    EXPECT_EQ(MediaSenderFactory::createStandard(MediaSenderFactory::MAX_MEDIA_SEND_TYPE_SIZE, kept, &f.factory,
                                                 nullptr),
              nullptr);
    delete kept;
}

// --- TCP -----------------------------------------------------------------

namespace {

// A platform's end of an RFC 4571 connection.
struct TcpPeer
{
    QTcpSocket *socket = nullptr;
    QByteArray stream;
    QList<QByteArray> packets;
    bool reading = true;

    void attach(QTcpSocket *s)
    {
        socket = s;
        QObject::connect(s, &QTcpSocket::readyRead, [this] { read(); });
        read();
    }
    void read()
    {
        if (!reading) {
            return;
        }
        stream += socket->readAll();
        packets += takeRfc4571(stream);
    }
};

} // namespace

TEST(GbMediaTcpSender, ConnectsToAPlatformThatListens)
{
    Fixture f;
    QTcpServer platform;
    ASSERT_TRUE(platform.listen(QHostAddress::LocalHost, 0));
    TcpPeer peer;
    QObject::connect(&platform, &QTcpServer::newConnection, [&] { peer.attach(platform.nextPendingConnection()); });

    TcpMediaSender sender(
        parseOffer(playOffer(platform.serverPort(), "TCP/RTP/AVP", "a=setup:passive\r\na=connection:new\r\n")),
        &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    // RFC 4145: the active end answers with the discard port.
    EXPECT_TRUE(sender.localSessionDescriptionText().endsWith("m=video 9 TCP/RTP/AVP 96\r\n"
                                                              "a=rtpmap:96 PS/90000\r\n"
                                                              "a=sendonly\r\n"
                                                              "a=connection:new\r\n"
                                                              "a=setup:active\r\n"
                                                              "y=0100000001\r\n"))
        << sender.localSessionDescriptionText().constData();
    ASSERT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO)->role(), TcpSession::ActiveRole);
    ASSERT_EVENTUALLY(sender.mediaSession(MediaSender::MEDIA_VIDEO)->state() == TcpSession::ConnectedState &&
                          peer.socket,
                      kWait);

    sender.start();
    // The stream starts at a key frame.
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(800, 'd'), frame(0, false));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(4000, 'K'), frame(3600, true));
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(800, 'e'), frame(7200, false));
    ASSERT_EVENTUALLY_EQ(peer.packets.size(), 4, kWait);
    const QList<QByteArray> units = unitsOf(peer.packets);
    ASSERT_EQ(units.size(), 2);
    EXPECT_TRUE(parsePes(units[0])[0].dataAligned);
    EXPECT_EQ(parsePes(units[0])[0].pts, 3600);
    EXPECT_EQ(parsePes(units[1])[0].pts, 7200);
    for (const QByteArray &p : peer.packets) {
        EXPECT_EQ(parseRtp(p).payloadType, 96);
        EXPECT_EQ(parseRtp(p).ssrc, 100000001u);
    }
    EXPECT_EQ(sender.droppedFrames(), 1u);
    EXPECT_EQ(sender.lastError(), MediaSender::NoError);
}

TEST(GbMediaTcpSender, ListensForAPlatformThatConnectsAndTakesOnlyIt)
{
    Fixture f;
    TcpMediaSender sender(parseOffer(playOffer(6000, "TCP/RTP/AVP", "a=setup:active\r\n")), &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    TcpSession *session = sender.mediaSession(MediaSender::MEDIA_VIDEO);
    ASSERT_EQ(session->role(), TcpSession::PassiveRole);
    const QByteArray text = sender.localSessionDescriptionText();
    EXPECT_EQ(answerPort(text), QByteArray::number(session->localPort()));
    EXPECT_TRUE(text.contains("a=setup:passive\r\n")) << text.constData();
    sender.start();

    // Another host (127.0.0.2 is this machine too) is turned away.
    QtLogCapture warnings(QtWarningMsg);
    QTcpSocket stranger;
    if (stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0)) {
        stranger.connectToHost(QHostAddress::LocalHost, session->localPort());
        ASSERT_EVENTUALLY(stranger.state() == QAbstractSocket::UnconnectedState, kWait);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.messages()[0].startsWith(
            QStringLiteral("TcpMediaSender: refused a media connection from 127.0.0.2:")));
        EXPECT_EQ(session->state(), TcpSession::ListeningState);
    }

    QTcpSocket platformSocket;
    TcpPeer peer;
    peer.attach(&platformSocket);
    platformSocket.connectToHost(QHostAddress::LocalHost, session->localPort());
    ASSERT_EVENTUALLY(session->state() == TcpSession::ConnectedState, kWait);
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(1000, 'K'), frame(90000, true));
    ASSERT_EVENTUALLY_EQ(peer.packets.size(), 1, kWait);
    EXPECT_TRUE(parseRtp(peer.packets[0]).marker);
}

TEST(GbMediaTcpSender, ARefusedConnectionEndsInAnErrorAndStopped)
{
    Fixture f;
    quint16 port = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        port = gone.serverPort();
    }
    TcpMediaSender sender(parseOffer(playOffer(port, "TCP/RTP/AVP", "a=setup:passive\r\n")), &f.factory);
    QSignalSpy errors(&sender, &MediaSender::error);
    QSignalSpy stopped(&sender, &MediaSender::stopped);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    sender.start(); // the ACK may come before the failure is known
    ASSERT_TRUE(errors.count() > 0 || errors.wait(kWait));
    EXPECT_EQ(errors[0][0].value<MediaSender::Error>(), MediaSender::NetworkError);
    EXPECT_EQ(errors[0][1].toString(),
              QStringLiteral("TcpMediaSender: connection to 127.0.0.1:%1 failed: Connection refused").arg(port));
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(sender.sendState(), MediaSender::StoppedState);
    sender.start();
    EXPECT_EQ(sender.sendState(), MediaSender::StoppedState);
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(1000, 'K'), frame(0, true));
}

TEST(GbMediaTcpSender, APlatformThatGoesAwayEndsInAnErrorAndStopped)
{
    Fixture f;
    QTcpServer platform;
    ASSERT_TRUE(platform.listen(QHostAddress::LocalHost, 0));
    TcpPeer peer;
    QObject::connect(&platform, &QTcpServer::newConnection, [&] { peer.attach(platform.nextPendingConnection()); });
    TcpMediaSender sender(parseOffer(playOffer(platform.serverPort(), "TCP/RTP/AVP", "a=setup:passive\r\n")),
                          &f.factory);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    sender.start();
    ASSERT_EVENTUALLY(peer.socket != nullptr, kWait);
    ASSERT_EVENTUALLY(sender.mediaSession(MediaSender::MEDIA_VIDEO)->state() == TcpSession::ConnectedState, kWait);
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(1000, 'K'), frame(0, true));
    ASSERT_EVENTUALLY_EQ(peer.packets.size(), 1, kWait);

    QSignalSpy errors(&sender, &MediaSender::error);
    peer.socket->close();
    ASSERT_TRUE(errors.count() > 0 || errors.wait(kWait));
    EXPECT_EQ(errors[0][1].toString(),
              QStringLiteral("TcpMediaSender: 127.0.0.1:%1 closed the connection").arg(platform.serverPort()));
    EXPECT_EQ(sender.sendState(), MediaSender::StoppedState);
    EXPECT_EQ(sender.mediaSession(MediaSender::MEDIA_VIDEO)->state(), TcpSession::ClosedState);
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(1000, 'K'), frame(3600, true));
}

TEST(GbMediaTcpSender, AConnectThatHangsTimesOut)
{
    // A listener whose accept queue is full: the kernel leaves further
    // handshakes unanswered, so a connect neither succeeds nor fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);
    QList<QTcpSocket *> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers << new QTcpSocket;
        fillers.last()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Full once a handshake has completed into it (a backlog of 0 holds one).
    ASSERT_EVENTUALLY(std::any_of(fillers.begin(), fillers.end(),
                                  [](QTcpSocket *s) { return s->state() == QAbstractSocket::ConnectedState; }),
                      kWait);

    Fixture f;
    TcpMediaSender sender(parseOffer(playOffer(port, "TCP/RTP/AVP", "a=setup:passive\r\n")), &f.factory);
    sender.setConnectTimeout(300);
    QSignalSpy errors(&sender, &MediaSender::error);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    const bool failed = errors.count() > 0 || errors.wait(kWait);
    qDeleteAll(fillers);
    ::close(fd);
    ASSERT_TRUE(failed);
    if (sender.mediaSession(MediaSender::MEDIA_VIDEO)->state() == TcpSession::ClosedState &&
        !errors[0][1].toString().contains(QStringLiteral("timed out"))) {
        GTEST_SKIP() << "this kernel answered the handshake: " << errors[0][1].toString().toStdString();
    }
    EXPECT_EQ(errors[0][1].toString(),
              QStringLiteral("TcpMediaSender: connecting to 127.0.0.1:%1 timed out").arg(port));
    EXPECT_EQ(sender.lastError(), MediaSender::NetworkError);
}

TEST(GbMediaTcpSender, APlatformThatStopsReadingLosesWholeFramesNotTheStream)
{
    Fixture f;
    QTcpServer platform;
    ASSERT_TRUE(platform.listen(QHostAddress::LocalHost, 0));
    TcpPeer peer;
    peer.reading = false;
    QObject::connect(&platform, &QTcpServer::newConnection, [&] { peer.attach(platform.nextPendingConnection()); });
    TcpMediaSender sender(parseOffer(playOffer(platform.serverPort(), "TCP/RTP/AVP", "a=setup:passive\r\n")),
                          &f.factory);
    const qint64 limit = 256 * 1024;
    sender.setBacklogLimit(limit);
    sender.setLocalSessionDescription(sender.prepare(deviceOptions()));
    sender.start();
    ASSERT_EVENTUALLY(peer.socket != nullptr, kWait);
    ASSERT_EVENTUALLY(sender.mediaSession(MediaSender::MEDIA_VIDEO)->state() == TcpSession::ConnectedState, kWait);
    peer.socket->setReadBufferSize(64 * 1024); // the kernel's buffers fill too

    // Until the socket's own queue is over the limit and frames are dropped.
    const QByteArray big = fakeFrame(200000, 'f');
    int sent = 0;
    for (; sent < 2000 && sender.droppedFrames() < 3; ++sent) {
        sender.send(MediaSender::MEDIA_VIDEO, big, frame(sent * 3600, sent % 10 == 0));
        QCoreApplication::processEvents();
        ASSERT_LE(sender.mediaSession(MediaSender::MEDIA_VIDEO)->backlog(), limit + 2 * big.size());
    }
    ASSERT_GE(sender.droppedFrames(), 3u) << "the backlog never reached the limit";
    EXPECT_EQ(sender.sendState(), MediaSender::StartedState);

    // The platform reads again: the stream resumes at a key frame, and every
    // unit that arrives is whole.
    peer.reading = true;
    peer.socket->setReadBufferSize(0);
    peer.read();
    const int before = sent;
    for (; sent < before + 40; ++sent) {
        sender.send(MediaSender::MEDIA_VIDEO, big, frame(sent * 3600, sent % 10 == 0));
        QTest::qWait(5);
    }
    // The last frame is sent once the platform has caught up; sent into a
    // backlog still over the limit (a busy machine) it would rightly be dropped.
    ASSERT_EVENTUALLY(sender.mediaSession(MediaSender::MEDIA_VIDEO)->backlog() == 0, kWait);
    sender.send(MediaSender::MEDIA_VIDEO, fakeFrame(100, 'z'), frame(sent * 3600, true));
    ASSERT_EVENTUALLY(!peer.packets.isEmpty() && parsePes(unitsOf(peer.packets).last()).value(0).payload.endsWith('z'),
                      kWait);
    const QList<QByteArray> units = unitsOf(peer.packets);
    qint64 previous = -1;
    bool afterGap = false;
    for (const QByteArray &unit : units) {
        const auto pes = parsePes(unit);
        ASSERT_FALSE(pes.isEmpty());
        QByteArray payload;
        for (const auto &p : pes) {
            payload += p.payload;
        }
        const bool key = pes[0].dataAligned;
        EXPECT_TRUE(payload.size() == big.size() + 7 || payload.endsWith('z')) << "a unit cut short";
        if (previous >= 0 && pes[0].pts != previous + 3600) {
            afterGap = true;
            EXPECT_TRUE(key) << "resumed at pts " << pes[0].pts << " without a key frame";
        }
        previous = pes[0].pts;
    }
    EXPECT_TRUE(afterGap);
}
