// RTP media sources, transports, the factories and the H.265 key-frame gate.
#include "rtsp_fixture.h"

#include "qt_wait.h"
#include "rtp-payload.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using zdrtsp::IRTPTransport;
using DataPacket = zdrtsp::IRTPTransport::DataPacket;

// Takes the place of the RTSP connection behind a TCP transport and keeps each write as a list
// entry of its own. QByteArray shares its buffer when copied, so an entry still points at the
// bytes the transport handed over, and the tests below can compare addresses.
class CapturingSender : public zdrtsp::IRTSPInterleavedSender
{
public:
    void sendInterleavedDataPacket(const QByteArray &buffer) override { frames.append(buffer); }
    QList<QByteArray> frames;
};

// Over TCP there are no sockets to name: localPort gives back the interleaved channel numbers of
// options.ports, and an index past the pair gives 0.
TEST(RtpTransport, TcpFramesEachPacketForItsChannel)
{
    CapturingSender sender;
    zdrtsp::QtRTPTransportFactory factory;
    zdrtsp::RTPTransportOptions options;
    options.ports = {6, 7};
    options.interleavedSender = &sender;
    std::unique_ptr<IRTPTransport> transport(factory.create(IRTPTransport::Tcp, options));
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->transportType(), 2);
    EXPECT_EQ(transport->localPort(0), 6);
    EXPECT_EQ(transport->localPort(1), 7);
    EXPECT_EQ(transport->localPort(2), 0);
    EXPECT_TRUE(transport->localAddress().isNull());

    // 1400 is 0x0578, so the length field has two different non-zero bytes and a swapped byte
    // order would show.
    const QByteArray packet(1400, 'p');
    transport->sendPacket(DataPacket(0, packet));
    transport->sendPacket(DataPacket(1, QByteArray("rtcp")));
    // Index 2 has no channel in the pair, so nothing is written: four sends leave three frames.
    transport->sendPacket(DataPacket(2, QByteArray("dropped")));
    // The signal ends in the same framing as sendPacket, and at once: no events are processed here
    // before the frames are counted.
    emit transport->__send(DataPacket(0, QByteArray("via signal")));
    ASSERT_EQ(sender.frames.size(), 3);
    // The interleaved header is '$' (0x24), the channel, then the length as two bytes, high byte
    // first: channel 6 and 1400 bytes give 24 06 05 78.
    EXPECT_EQ(sender.frames[0].left(4), QByteArray("\x24\x06\x05\x78", 4));
    EXPECT_EQ(sender.frames[0].mid(4), packet);
    // The size is given because the literal holds a zero byte, at which a QByteArray made from the
    // pointer alone would end: 4 header bytes and 4 of "rtcp" make 8.
    EXPECT_EQ(sender.frames[1], QByteArray("$\x07\x00\x04rtcp", 8));
    EXPECT_EQ(sender.frames[2], QByteArray("$\x06\x00\x0avia signal", 14));
}

// A frame's packets at once: on channel 0 the bytes its source framed, as
// they are (one write, the buffer shared); otherwise framed here, a packet
// at a time, as sendPacket does.
TEST(RtpTransport, TcpSendsAFrameAsItsSourceFramedItOnChannelZeroOnly)
{
    // Built as a source would build it: the packets one by one, and beside them the same packets
    // framed for channel 0 and joined.
    IRTPTransport::DataFrame frame;
    for (const QByteArray &packet : {QByteArray(1400, 'a'), QByteArray(20, 'b')}) {
        frame.packets.append(DataPacket(0, packet));
        frame.interleaved += zdrtsp::QtTcpRTPTransport::frame(0, packet);
    }
    // The same packets without the joined bytes, which leaves the transport to frame them itself.
    IRTPTransport::DataFrame unframed = frame;
    unframed.interleaved.clear();
    // The frame member is a reference, so frame and unframed have to outlive this table. The split
    // at 1404 is the first packet with its header, 4 + 1400; the rest is the second, 4 + 20.
    const struct
    {
        const char *name;
        QList<quint16> channels;
        const IRTPTransport::DataFrame &frame;
        QList<QByteArray> written;
        bool shared; // the source's bytes themselves
    } cases[] = {
        {"channel 0, framed by the source", {0, 1}, frame, {frame.interleaved}, true},
        {"channel 0, not framed",
         {0, 1},
         unframed,
         {frame.interleaved.left(1404), frame.interleaved.mid(1404)},
         false},
        {"channel 4",
         {4, 5},
         frame,
         {zdrtsp::QtTcpRTPTransport::frame(4, QByteArray(1400, 'a')),
          zdrtsp::QtTcpRTPTransport::frame(4, QByteArray(20, 'b'))},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSender sender;
        zdrtsp::QtRTPTransportFactory factory;
        zdrtsp::RTPTransportOptions options;
        options.ports = c.channels;
        options.interleavedSender = &sender;
        std::unique_ptr<IRTPTransport> transport(factory.create(IRTPTransport::Tcp, options));
        transport->sendFrame(c.frame);
        EXPECT_EQ(sender.frames, c.written);
        // Equal content would also hold for a copy; the same address shows that the source's
        // buffer itself was written.
        if (c.shared && !sender.frames.isEmpty()) {
            EXPECT_EQ(sender.frames[0].constData(), c.frame.interleaved.constData());
        }
    }
}

// Channel 0 puts a zero byte second in the header, so the expected bytes need their explicit
// length of 4.
TEST(RtpTransport, TcpChannelPairZeroOneMatchesTheWireExample)
{
    EXPECT_EQ(zdrtsp::QtTcpRTPTransport::frame(0, QByteArray(1400, 'x')).left(4),
              QByteArray("\x24\x00\x05\x78", 4));
}

// Sends over real loopback sockets. The receivers are bound first, because their port numbers go
// into the options the transport is made from.
TEST(RtpTransport, UdpSendsEachPacketToItsClientPort)
{
    kestrow_test::PeerDatagrams rtp, rtcp;
    ASSERT_TRUE(rtp.bind());
    ASSERT_TRUE(rtcp.bind());
    zdrtsp::QtRTPTransportFactory factory;
    zdrtsp::RTPTransportOptions options;
    options.destination = QHostAddress::LocalHost;
    options.ports = {rtp.port(), rtcp.port()};
    std::unique_ptr<IRTPTransport> transport(factory.create(IRTPTransport::Udp, options));
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->transportType(), 1);
    EXPECT_NE(transport->localPort(0), 0);
    EXPECT_NE(transport->localPort(1), 0);
    EXPECT_NE(transport->localPort(0), transport->localPort(1));
    EXPECT_EQ(transport->localPort(2), 0);
    // Each port reads the transport's pair: a packet from its other port
    // would be read, and fail below.
    const QList<quint16> pair{quint16(transport->localPort(0)), quint16(transport->localPort(1))};
    rtp.setPeer(kestrow_test::PeerSender(QHostAddress(), pair));
    rtcp.setPeer(kestrow_test::PeerSender(QHostAddress(), pair));

    // Sent ahead of the two real packets, so that if it did go to one of the ports it would be
    // there to be counted when the wait ends.
    transport->sendPacket(DataPacket(2, QByteArray("dropped")));
    transport->sendPacket(DataPacket(0, QByteArray("rtp")));
    transport->sendPacket(DataPacket(1, QByteArray("rtcp")));
    // Waits for both ports, as the two datagrams travel through separate sockets and either may
    // come first.
    ASSERT_TRUE(kestrow_test::waitFor([&] { return !rtp.isEmpty() && !rtcp.isEmpty(); }, 2000))
        << "RTP" << rtp.note() << ", RTCP" << rtcp.note();
    ASSERT_EQ(rtp.size(), 1) << "the packet for no port went to RTP's";
    EXPECT_EQ(rtp.datagrams().first().data(), "rtp");
    // The sender's port has to be the one the transport reports for that index: RTP leaves from
    // port 0 of the pair, RTCP from port 1.
    EXPECT_EQ(rtp.datagrams().first().senderPort(), transport->localPort(0));
    ASSERT_EQ(rtcp.size(), 1);
    EXPECT_EQ(rtcp.datagrams().first().data(), "rtcp");
    EXPECT_EQ(rtcp.datagrams().first().senderPort(), transport->localPort(1));

    // The transport types made above are 1 and 2; the numbers on either side of them give null and
    // no default transport.
    EXPECT_EQ(factory.create(0, options), nullptr);
    EXPECT_EQ(factory.create(3, options), nullptr);
}

// Marks each source it makes with its tag as the object name, so that a test can tell which of
// several generators of one name was asked.
class NamedGenerator : public zdrtsp::IMediaSourceGenrator
{
public:
    NamedGenerator(QByteArray name, QByteArray tag) : m_name(std::move(name)), m_tag(std::move(tag)) {}
    bool describe(SessionDescription *, const zdrtsp::MediaSourceRequest &) override { return true; }
    // The new source has no parent; the test takes ownership through a unique_ptr.
    zdrtsp::IMediaSource *createSource(const zdrtsp::MediaSourceRequest &) override
    {
        auto *source = new RTPH265MediaSource;
        source->setObjectName(m_tag);
        return source;
    }
    QByteArray name() const override { return m_name; }

private:
    QByteArray m_name;
    QByteArray m_tag;
};

// The second argument of registerGenerator decides a clash of names: with false the generator
// already there stays and the call returns false, with true the new one takes its place.
TEST(MediaSourceFactory, KeepsTheFirstGeneratorOfANameUnlessToldToReplace)
{
    zdrtsp::RegistrableMediaSourceFactory factory;
    EXPECT_TRUE(factory.registerGenerator(std::make_shared<NamedGenerator>("cam", "first"), false));
    EXPECT_FALSE(factory.registerGenerator(std::make_shared<NamedGenerator>("cam", "second"), false));
    zdrtsp::MediaSourceRequest request;
    request.name = "cam";
    std::unique_ptr<zdrtsp::IMediaSource> source(factory.createSource(request));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->objectName(), "first");

    EXPECT_TRUE(factory.registerGenerator(std::make_shared<NamedGenerator>("cam", "third"), true));
    // Requests look the generator up anew: the same request that gave "first" now gives "third".
    source.reset(factory.createSource(request));
    EXPECT_EQ(source->objectName(), "third");

    request.name = "other";
    EXPECT_EQ(factory.createSource(request), nullptr);
    // No generator has the name "other", so describe fails before a description is needed, and
    // null will do for it.
    EXPECT_FALSE(factory.describe(nullptr, request));
    // A null generator is refused even when replacing is allowed.
    EXPECT_FALSE(factory.registerGenerator(nullptr, true));
}

// Collects what a source emits.
struct Packets
{
    // The connection has no context object, so the lambda runs in whichever thread emits and isn't
    // cut when this object goes: a Packets has to last as long as its source may emit.
    explicit Packets(zdrtsp::IMediaSource *source)
    {
        QObject::connect(source, &zdrtsp::IMediaSource::data,
                         [this](const DataPacket &p) { list.push_back(p); });
    }
    std::vector<DataPacket> list;
};

rtppkt header(const DataPacket &packet)
{
    // Zeroed first, so a packet that doesn't parse yields defined values. The check is an EXPECT
    // because gtest's ASSERT returns without a value and can't be used in a function that returns
    // one.
    rtppkt h{};
    EXPECT_EQ(rtppkt_parse(&h, packet.data.constData(), packet.data.size()), 0);
    return h;
}

// The packetiser base with nothing of its own.
class PlainSource : public zdrtsp::BaseRTPMediaSource
{
public:
    void start() override {}
    void stop() override {}
    QByteArray mediaName() const override { return QByteArray(); }
    bool isShared() const override { return false; }
};

// Drives the packetiser directly, with no session or gate between it and the checks.
TEST(RtpMediaSource, PacketisesWithARandomSsrcAndSequenceNumbersFromZero)
{
    PlainSource unopened;
    // Before open there is nothing to packetise with: writeFrame reports -1, and rtpInfo is empty
    // but not null, which QByteArray keeps apart.
    EXPECT_EQ(unopened.writeFrame(rtsptest::au::key(), 1), -1);
    const QByteArray none = unopened.rtpInfo(QUrl("rtsp://h/live"));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.isNull());

    zdrtsp::RTPSourceOptions unknown;
    // 96 lies in RTP's dynamic range, where the number alone names no codec; the encoding name has
    // to, and an unknown one makes open fail.
    unknown.payloadType = 96;
    unknown.encodingName = "NOSUCH";
    EXPECT_FALSE(PlainSource().open(unknown));

    zdrtsp::RTPSourceOptions options;
    options.payloadType = 98;
    options.encodingName = "H265";
    options.bandwidth = 1024000;
    PlainSource a, b;
    ASSERT_TRUE(a.open(options));
    ASSERT_TRUE(b.open(options));
    // Two sources opened with the same options must still differ; SSRCs have 32 bits, so random
    // ones are equal about once in four billion runs.
    EXPECT_NE(a.ssrc(), b.ssrc());

    Packets packets(&a);
    ASSERT_EQ(a.writeFrame(rtsptest::au::key(5000), 3000), 0);
    ASSERT_EQ(packets.list.size(), 7u); // VPS, SPS, PPS, four fragments of the slice
    for (size_t i = 0; i < packets.list.size(); ++i) {
        const rtppkt h = header(packets.list[i]);
        // The sequence starts at 0 for a newly opened source, so the packet's place in the list is
        // its number.
        EXPECT_EQ(h.seq, i);
        EXPECT_EQ(h.ssrc, a.ssrc());
        EXPECT_EQ(h.pt, 98u);
        EXPECT_EQ(h.timestamp, 3000u);
        // The marker bit ends the access unit: of the seven packets it is set on the last alone,
        // not on the last of each NAL unit.
        EXPECT_EQ(h.m, i + 1 == packets.list.size() ? 1u : 0u);
        EXPECT_EQ(packets.list[i].index, 0);
        EXPECT_EQ(packets.list[i].timestamp, 3000u);
        // Each packet keeps bytes of its own.
        if (i > 0) {
            // If the packets shared one buffer, those kept in the list would be overwritten by
            // later ones.
            EXPECT_NE(packets.list[i].data.constData(), packets.list[i - 1].data.constData());
        }
    }
    // The source's own rtpInfo looks ahead: packets 0 to 6 are out, so seq is 7, while rtptime is
    // that of the frame just written. A session's differs, as tested further down.
    EXPECT_EQ(a.rtpInfo(QUrl("rtsp://h/live")), "url=rtsp://h/live;seq=7;rtptime=3000");
}

// One access unit through the generator. The sessions take each frame in a
// queued call, delivered here: this thread is every object's thread.
void writeFrame(RTPH265MediaSourceGenerator &generator, const QByteArray &accessUnit, uint timestamp,
                bool keyFrame)
{
    generator.writePacket(accessUnit, timestamp, keyFrame);
    QCoreApplication::sendPostedEvents();
}

// The gate of one session: which access units reach a started session.
struct GateCase
{
    const char *name;
    std::vector<std::pair<QByteArray, bool>> units; // access unit, key flag of its header
    int firstForwarded;                             // index of the first unit forwarded, -1 for none
};

QByteArray aud()
{
    // A four-byte start code, the two-byte NAL header and one byte of payload. The type sits in
    // bits 1 to 6 of the first header byte: 0x46 >> 1 is 35, the access unit delimiter. The size
    // is given because of the zero bytes.
    return QByteArray("\x00\x00\x00\x01\x46\x01\x50", 7);
}

// Each case starts with a delta frame, which must not pass. After it the gate opens either by the
// key flag, even on an IDR (type 19) that brings no parameter sets, or by a VPS found behind a
// delimiter or an SEI (type 39) though the flag is false. An IDR with neither flag nor parameter
// sets leaves it shut, as the last case shows.
const GateCase kGateCases[] = {
    {"VpsWithFourByteStartCodes", {{rtsptest::au::delta(), false}, {rtsptest::au::key(), true}}, 1},
    {"KeyFlagOnAnIdrWithThreeByteStartCode",
     {{rtsptest::au::delta(), false}, {rtsptest::au::nal(19, 2000, false), true}},
     1},
    {"DelimiterFirstFoundByItsVps",
     {{rtsptest::au::delta(), false}, {aud() + rtsptest::au::key(3000, false), false}},
     1},
    {"SeiFirstFoundByItsVps",
     {{rtsptest::au::delta(), false},
      {rtsptest::au::nal(39, 12, false) + rtsptest::au::key(3000, false), false}},
     1},
    {"DeltaFramesNeverOpenIt",
     {{rtsptest::au::delta(), false},
      {rtsptest::au::nal(19, 2000, false), false},
      {rtsptest::au::delta(), false}},
     -1},
};

class H265Gate : public testing::TestWithParam<GateCase>
{
};

// Feeds the units of one case to a started session and looks at the first packet that comes
// through.
TEST_P(H265Gate, OpensOnTheFirstPacketOfAKeyFrame)
{
    RTPH265MediaSourceGenerator generator("", 1024000);
    zdrtsp::MediaSourceRequest request;
    std::unique_ptr<zdrtsp::IMediaSource> session(generator.createSource(request));
    session->start();
    Packets forwarded(session.get());

    // Each unit gets its own timestamp, 3000 apart, so the first packet forwarded tells its unit:
    // index 1 was written at 6000.
    std::vector<quint32> timestamps;
    quint32 ts = 3000;
    for (const auto &unit : GetParam().units) {
        writeFrame(generator, unit.first, ts, unit.second);
        timestamps.push_back(ts);
        ts += 3000;
    }
    const int first = GetParam().firstForwarded;
    if (first < 0) {
        EXPECT_TRUE(forwarded.list.empty());
        return;
    }
    ASSERT_FALSE(forwarded.list.empty());
    const DataPacket &p = forwarded.list.front();
    EXPECT_EQ(p.timestamp, timestamps[size_t(first)]);
    // Both flags on the very first packet: the session begins at the start of the key frame, not
    // somewhere among its fragments.
    EXPECT_TRUE(p.flags & IRTPTransport::FrameStart);
    EXPECT_TRUE(p.flags & IRTPTransport::KeyFrame);
    // Everything from there on, in order.
    quint16 seq = header(p).seq;
    for (const DataPacket &q : forwarded.list) {
        EXPECT_EQ(header(q).seq, seq++);
    }
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, H265Gate, testing::ValuesIn(kGateCases),
                         [](const testing::TestParamInfo<GateCase> &info) { return info.param.name; });

TEST(H265Sources, APlayerStartedInTheMiddleOfAGroupOfPicturesWaitsForTheNextKeyFrame)
{
    RTPH265MediaSourceGenerator generator("", 1024000);
    zdrtsp::MediaSourceRequest request;
    std::unique_ptr<zdrtsp::IMediaSource> early(generator.createSource(request));
    std::unique_ptr<zdrtsp::IMediaSource> late(generator.createSource(request));
    Packets earlyPackets(early.get());
    Packets latePackets(late.get());
    early->start();
    // Not started and handed nothing yet, the session still answers, with zeros.
    EXPECT_EQ(late->rtpInfo(QUrl("rtsp://h/live")), "url=rtsp://h/live;seq=0;rtptime=0");

    // The late player starts in the middle of the group of pictures: after
    // the key frame, while the next frame is delivered.
    QObject probe;
    // Runs inside the early session's emission of frame 6000, so the late one starts while that
    // frame is being handed round. It must let 6000 pass and begin at 9000. The probe is the
    // connection's context: when it goes, the connection goes with it.
    QObject::connect(early.get(), &zdrtsp::IMediaSource::data, &probe, [&](const DataPacket &p) {
        if (p.timestamp == 6000) {
            late->start();
        }
    });
    writeFrame(generator, rtsptest::au::key(5000), 3000, true);
    writeFrame(generator, rtsptest::au::delta(), 6000, false);
    writeFrame(generator, rtsptest::au::key(5000), 9000, true);
    writeFrame(generator, rtsptest::au::delta(), 12000, false);

    ASSERT_FALSE(latePackets.list.empty());
    EXPECT_EQ(latePackets.list.front().timestamp, 9000u);
    // From the late player's first packet on, both saw identical bytes.
    auto it = std::find_if(earlyPackets.list.begin(), earlyPackets.list.end(),
                           [&](const DataPacket &p) { return p.data == latePackets.list.front().data; });
    ASSERT_NE(it, earlyPackets.list.end());
    // The early session's packets from the match to its end are as many as all the late one's, so
    // frames 9000 and 12000 reached both in full.
    ASSERT_EQ(size_t(earlyPackets.list.end() - it), latePackets.list.size());
    for (const DataPacket &p : latePackets.list) {
        EXPECT_EQ(it->data, p.data);
        ++it;
    }
    // RTP-Info names the first packet the session was handed since it
    // started (RFC 2326 12.33), not the last it saw.
    const rtppkt first = header(latePackets.list.front());
    // The frame at 12000 has been forwarded too, yet rtptime stays 9000. The URL is returned as it
    // was asked for, track included.
    EXPECT_EQ(late->rtpInfo(QUrl("rtsp://h/live/0")),
              "url=rtsp://h/live/0;seq=" + QByteArray::number(first.seq) + ";rtptime=9000");

    // Stopped: nothing more; started again: waits for a key frame again.
    late->stop();
    const size_t count = latePackets.list.size();
    writeFrame(generator, rtsptest::au::key(), 15000, true);
    EXPECT_EQ(latePackets.list.size(), count);
    late->start();
    // The key frame at 15000 was written while the session was stopped, so it doesn't count: the
    // delta at 18000 is held back, and 21000 is the first to pass.
    writeFrame(generator, rtsptest::au::delta(), 18000, false);
    EXPECT_EQ(latePackets.list.size(), count);
    writeFrame(generator, rtsptest::au::key(), 21000, true);
    EXPECT_EQ(latePackets.list[count].timestamp, 21000u);
}

// The packetiser frames each frame for interleaved channel 0 once: every
// session hands on the same bytes, which its TCP transport writes as they
// are; the packets go with them, as each session also emits them one by one.
TEST(H265Sources, EverySessionHandsOnTheFrameThePacketiserFramedOnce)
{
    RTPH265MediaSourceGenerator generator("", 1024000);
    zdrtsp::MediaSourceRequest request;
    // All that belongs to one player. The frames list records what the session emits, connection
    // what its transport writes, and packets the one-by-one signal.
    struct Session
    {
        CapturingSender connection;
        zdrtsp::MediaSender *sender = nullptr;
        QList<IRTPTransport::DataFrame> frames;
        std::unique_ptr<Packets> packets;
    };
    // Held by pointer because the transport and the lambda below keep addresses inside a Session;
    // when the vector grows, only the pointers move.
    std::vector<std::unique_ptr<Session>> sessions;
    zdrtsp::QtRTPTransportFactory factory;
    for (int i = 0; i < 2; ++i) {
        auto session = std::make_unique<Session>();
        zdrtsp::IMediaSource *source = generator.createSource(request);
        EXPECT_TRUE(source->sendsFrames());
        zdrtsp::RTPTransportOptions options;
        // Channel 0 is needed here: on other channels the transport frames each packet itself and
        // shares nothing.
        options.ports = {0, 1};
        options.interleavedSender = &session->connection;
        session->sender = new zdrtsp::MediaSender(source, factory.create(IRTPTransport::Tcp, options));
        QObject::connect(source, &zdrtsp::IMediaSource::dataFrame,
                         [s = session.get()](const IRTPTransport::DataFrame &f) { s->frames.append(f); });
        session->packets = std::make_unique<Packets>(source);
        session->sender->start();
        sessions.push_back(std::move(session));
    }
    writeFrame(generator, rtsptest::au::key(5000), 3000, true);
    writeFrame(generator, rtsptest::au::delta(), 6000, false);

    for (const auto &session : sessions) {
        ASSERT_EQ(session->frames.size(), 2);
        QByteArray framed;
        std::vector<DataPacket> packets;
        for (const IRTPTransport::DataFrame &f : session->frames) {
            for (const DataPacket &p : f.packets) {
                // Framing the packets again one at a time gives the bytes expected of the joined
                // buffers, so these can have no gap, extra packet or change of order.
                framed += zdrtsp::QtTcpRTPTransport::frame(0, p.data);
                packets.push_back(p);
            }
        }
        EXPECT_EQ(session->frames[0].interleaved + session->frames[1].interleaved, framed);
        // The single-packet signal carries the same packets as the frames do, in the same order.
        ASSERT_EQ(packets.size(), session->packets->list.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].data, session->packets->list[i].data);
        }
        // One write a frame, of the packetiser's own bytes.
        ASSERT_EQ(session->connection.frames.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // Both sessions are compared with the buffers of the first, which shows one buffer
            // shared across sessions and not just one for each.
            EXPECT_EQ(session->connection.frames[i].constData(),
                      sessions[0]->frames[i].interleaved.constData());
        }
    }
    for (const auto &session : sessions) {
        // Deleted while the Session structs are still there, since the transports were given
        // pointers to their connections.
        delete session->sender;
    }
    // Carries out pending deleteLater calls. No event loop runs here, and without one Qt leaves
    // such events alone unless their type is named.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The session adds no identity of its own: its packets carry the SSRC of the generator that made
// it. Their frameKind is the type of the unit's first NAL unit, 32 for a VPS.
TEST(H265Sources, EachGeneratorDrawsItsOwnSsrc)
{
    RTPH265MediaSourceGenerator a("", 1024000), b("", 1024000);
    EXPECT_NE(a.ssrc(), b.ssrc());
    zdrtsp::MediaSourceRequest request;
    std::unique_ptr<zdrtsp::IMediaSource> session(a.createSource(request));
    session->start();
    Packets packets(session.get());
    writeFrame(a, rtsptest::au::key(), 3000, true);
    ASSERT_FALSE(packets.list.empty());
    EXPECT_EQ(header(packets.list.front()).ssrc, a.ssrc());
    EXPECT_EQ(packets.list.front().frameKind, 32u);
}

TEST(H265Sources, ASessionInThePacketisersThreadHoldsUpNoSessionOfAnotherThread)
{
    // As in the program's thread pool, the packetiser shares its thread
    // with sessions. One of them is slow to send the frame: it waits until
    // the session of the other thread has the frame, which it only can
    // when the frame was handed to every session before any sends it.
    QThread shared, other;
    shared.start();
    other.start();
    QObject anchor; // of the shared thread, to know when it has caught up
    anchor.moveToThread(&shared);
    // The callback is handed the packetiser's source and moves it to the shared thread, so the
    // generator itself needs no knowledge of threads.
    auto generator = std::make_unique<RTPH265MediaSourceGenerator>(
        QByteArray(), 1024000, [&shared](QObject *source) { source->moveToThread(&shared); });
    zdrtsp::MediaSourceRequest request;
    // The slow one first: the first a frame is handed to.
    zdrtsp::IMediaSource *slow = generator->createSource(request);
    zdrtsp::IMediaSource *far = generator->createSource(request);
    // farHasIt is released for each packet the far session emits, though one is enough. slowDone
    // tells this thread that farFirst has been set.
    QSemaphore farHasIt, slowDone;
    std::atomic<bool> farFirst{false};
    QObject::connect(far, &zdrtsp::IMediaSource::data,
                     [&farHasIt](const DataPacket &) { farHasIt.release(); });
    // Only the first packet blocks the shared thread; first lives in the mutable lambda and is
    // false from then on.
    QObject::connect(slow, &zdrtsp::IMediaSource::data, [&, first = true](const DataPacket &) mutable {
        if (first) {
            first = false;
            // The time limit turns a wrong order into a false result instead of a deadlock: if the
            // far session were served after the slow one, the wait would run out after 5 s.
            farFirst = farHasIt.tryAcquire(1, 5000);
            slowDone.release();
        }
    });
    // Started and connected while both still belong to this thread; moveToThread has to be called
    // from the thread an object lives in, so it comes last.
    slow->start();
    far->start();
    slow->moveToThread(&shared);
    far->moveToThread(&other);

    generator->writePacket(rtsptest::au::key(), 3000, true);
    // The limit is well above the 5 s the slow session may wait, so even a failed order reaches
    // slowDone and farFirst is read after it was set.
    EXPECT_TRUE(slowDone.tryAcquire(1, 20000));
    EXPECT_TRUE(farFirst);

    // The sessions now belong to running threads, so they are deleted there and not from here.
    slow->deleteLater();
    far->deleteLater();
    // The packetiser stops and deletes itself in its thread.
    generator.reset();
    // An empty call that returns once the shared thread has run it. Events of equal priority are
    // handled in the order posted, so those posted to that thread before it are done by then.
    QMetaObject::invokeMethod(
        &anchor, [] {}, Qt::BlockingQueuedConnection);
    for (QThread *thread : {&shared, &other}) {
        // quit only asks the event loop to end; wait is needed because destroying a QThread that
        // still runs aborts the program.
        thread->quit();
        thread->wait();
    }
}

TEST(H265Sources, FirstNalUnitTypeAfterEitherStartCode)
{
    EXPECT_EQ(RTPH265DataSource::firstNalUnitType(rtsptest::au::key()), 32);
    // The delimiter hides the VPS from firstNalUnitType, which gives 35, while hasParameterSets
    // further down has to search past it and find the sets.
    EXPECT_EQ(RTPH265DataSource::firstNalUnitType(aud() + rtsptest::au::key()), 35);
    EXPECT_EQ(RTPH265DataSource::firstNalUnitType(rtsptest::au::nal(19, 4, false)), 19);
    // Zeros with no 1 after them are no start code, so there is no NAL unit and the answer is -1.
    EXPECT_EQ(RTPH265DataSource::firstNalUnitType(QByteArray("\x00\x00\x00\x00", 4)), -1);
    EXPECT_FALSE(RTPH265DataSource::hasParameterSets(rtsptest::au::delta()));
    EXPECT_TRUE(RTPH265DataSource::hasParameterSets(aud() + rtsptest::au::key(100, false)));
}

// A source of RTP packets made by the test, emitted in the source's thread
// when told.
class HandMadeSource : public zdrtsp::IMediaSource
{
public:
    void start() override {}
    void stop() override {}
    QByteArray mediaName() const override { return QByteArray(); }
    bool isShared() const override { return false; }
    QByteArray rtpInfo(const QUrl &) override { return QByteArray(""); }

    void emitPackets(const std::vector<QByteArray> &packets)
    {
        // Runs at once if called in the source's thread and is queued to it otherwise. The packets
        // are captured by value, since a queued call runs after the caller has gone on.
        QMetaObject::invokeMethod(this, [this, packets] {
            for (const QByteArray &p : packets) {
                emit data(DataPacket(0, p));
            }
        });
    }
};

class HandMadeSources : public zdrtsp::IMediaSourceGenrator
{
public:
    bool describe(SessionDescription *, const zdrtsp::MediaSourceRequest &) override { return true; }
    zdrtsp::IMediaSource *createSource(const zdrtsp::MediaSourceRequest &) override
    {
        auto *source = new HandMadeSource;
        made.store(source);
        return source;
    }
    QByteArray name() const override { return QByteArray(); }

    // The source made last, for the test to drive; it isn't owned here. Atomic, so that it can be
    // stored in one thread and read in another.
    std::atomic<HandMadeSource *> made{nullptr};
};

// An RTP packet of payload type 98 with the marker bit as given.
QByteArray rtpPacket(quint16 seq, bool marker, int payloadBytes)
{
    // The fixed RTP header is 12 bytes; timestamp and SSRC stay zero.
    QByteArray p(12, '\0');
    // 0x80 is version 2 with no padding, extension or contributing sources.
    p[0] = char(0x80);
    // The marker is the top bit above the 7-bit payload type: 98 is 0x62, or 0xE2 when marked.
    p[1] = char((marker ? 0x80 : 0) | 98);
    p[2] = char(seq >> 8);
    p[3] = char(seq);
    // The payload repeats the low byte of the sequence number, so packets that were swapped or
    // mixed up would differ in content too.
    return p + QByteArray(payloadBytes, char(seq));
}

TEST(RtpOverTcp, PacketsReachTheClientWhetherOrNotTheEndOfTheirFrameIsMarked)
{
    // A frame's packets are sent together at the one with the marker bit;
    // a source that marks no end has its packets sent all the same.
    rtsptest::ServerSetup setup;
    // The test registers its own generator below, so that it holds the source the server plays
    // from.
    setup.withGenerator = false;
    rtsptest::ServerFixture fixture(setup);
    auto generator = std::make_shared<HandMadeSources>();
    auto factory = std::make_shared<zdrtsp::RegistrableMediaSourceFactory>();
    factory->registerGenerator(generator, false);
    // A copy of the server's options with only the factory changed, put in place before the server
    // starts.
    zdrtsp::RTSPServerOptions options = *fixture.server()->options();
    options.setMediaSourceFactory(factory);
    fixture.server()->configure(options);
    ASSERT_TRUE(fixture.start());
    rtsptest::RawClient client(fixture.port());
    const QByteArray url = fixture.url().toLatin1();
    // Channels 4-5 and not 0-1, so the transport does the framing itself.
    const rtsptest::Reply setupReply =
        client.request("SETUP", url + "/0", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(setupReply.status, 200);
    ASSERT_EQ(client.request("PLAY", url, QByteArray(), setupReply.session()).status, 200);
    // Read after SETUP and PLAY have been answered, as the source doesn't exist until the server
    // asks the generator for it.
    HandMadeSource *source = generator->made.load();
    ASSERT_NE(source, nullptr);

    const std::vector<QByteArray> marked = {rtpPacket(1, false, 1400), rtpPacket(2, false, 1400),
                                            rtpPacket(3, true, 300)};
    // Neither packet has the marker bit, so nothing after them tells the server to send; if it
    // waited for a mark, the client would stop at 3 of 5.
    const std::vector<QByteArray> unmarked = {rtpPacket(4, false, 200), rtpPacket(5, false, 1400)};
    source->emitPackets(marked);
    source->emitPackets(unmarked);
    ASSERT_TRUE(client.readFrames(5, 5000)) << client.frames.size() << " of 5";
    std::vector<QByteArray> all = marked;
    all.insert(all.end(), unmarked.begin(), unmarked.end());
    // Both groups have to arrive whole and in the order emitted, each packet as its own frame on
    // channel 4, the RTP channel of the pair.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(client.frames[i].first, 4);
        EXPECT_EQ(client.frames[i].second, all[i]) << "packet " << i;
    }
}

} // namespace
