// The encoder chains of the GB28181 media senders: the factory's look-up,
// the MPEG-PS stage, the RTP stage and the pipeline that joins them.
#include "gbmedia_test_util.h"
#include "mediasender.h"
#include "qt_log_capture.h"
#include "sipexception.h"

#include <gtest/gtest.h>

#include <memory>

using namespace sip::media;
using gbmedia_test::fakeFrame;
using gbmedia_test::PacketSink;
using gbmedia_test::parsePes;
using gbmedia_test::parseRtp;

namespace {

// Hands out a callback rather than an encoder, so that each chain the factory builds gets an
// H265PSEncoder of its own; the pipeline then becomes that encoder's parent.
RTPEncoderFactory::Creator psCreator()
{
    return [] { return new H265PSEncoder; };
}

// The RTP timestamp follows pts, not dts. The reserved value 1 is a marker that the tests look for
// on the far side of an encoder, to show that the options travelled with the frame. Pass aud only
// for data that already begins with an access unit delimiter, since the muxer then adds none.
Encoder::EncodeOptions frameOptions(qint64 pts, qint64 dts, bool key, bool aud = false)
{
    Encoder::EncodeOptions o;
    o.pts = pts;
    o.dts = dts;
    o.timestamp = pts;
    o.keyFrame = key;
    o.withAccessUnitDelimiter = aud;
    o.setReserved(1);
    return o;
}

} // namespace

TEST(GbMediaEncoderFactory, BuildsTheChainOfARegisteredName)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", psCreator());

    // The rows show that the look-up key is the media together with the name, and that the case of
    // the name does not matter: "ps" and "Ps" find the video entry "PS", while audio "PS" finds
    // nothing. An unknown or empty name and the out-of-range MEDIA_MAX give null as well.
    struct Case
    {
        MediaSender::Media media;
        const char *name;
        bool chain;
    } cases[] = {
        {MediaSender::MEDIA_VIDEO, "ps", true},   {MediaSender::MEDIA_VIDEO, "PS", true},
        {MediaSender::MEDIA_VIDEO, "Ps", true},   {MediaSender::MEDIA_AUDIO, "PS", false},
        {MediaSender::MEDIA_VIDEO, "H264", false}, {MediaSender::MEDIA_VIDEO, "", false},
        {MediaSender::MEDIA_MAX, "PS", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " media " + std::to_string(int(c.media)));
        std::unique_ptr<Encoder> chain(factory.create(c.media, c.name));
        ASSERT_EQ(chain != nullptr, c.chain);
        if (!chain) {
            continue;
        }
        // The chain comes without a parent, so the unique_ptr is its sole owner. The two stages
        // are children of the pipeline and go with it; they must not be deleted separately.
        EXPECT_EQ(chain->parent(), nullptr);
        auto *pipeline = qobject_cast<MediaPipelineEncoder *>(chain.get());
        ASSERT_NE(pipeline, nullptr);
        ASSERT_EQ(pipeline->encoders().size(), 2);
        // Order matters: the program stream stage comes first and feeds the RTP stage, so the
        // pipeline takes its input type from the one and its output type from the other.
        EXPECT_NE(qobject_cast<H265PSEncoder *>(pipeline->encoders()[0]), nullptr);
        auto *rtp = qobject_cast<RTPEncoder *>(pipeline->encoders()[1]);
        ASSERT_NE(rtp, nullptr);
        EXPECT_EQ(pipeline->encoders()[0]->parent(), pipeline);
        EXPECT_EQ(rtp->parent(), pipeline);
        EXPECT_EQ(pipeline->inputType(), Encoder::H265Type);
        EXPECT_EQ(pipeline->outputType(), Encoder::RTPPacketType);
        // Without RTP parameters: the program stream's own number, SSRC 1.
        EXPECT_EQ(rtp->inputType(), Encoder::MP2PType);
        EXPECT_EQ(rtp->packetPayloadType(), 99);
        EXPECT_EQ(rtp->parameters().ssrc, 1u);
    }
}

TEST(GbMediaEncoderFactory, CarriesTheNegotiatedPayloadTypeAndSsrc)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", psCreator());
    RTPEncoderFactory::RtpParameters rtp;
    // In the factory's parameters this is the number written into the packet headers. It replaces
    // the default 99 and does not change which encoder is chosen.
    rtp.payloadType = 96;
    rtp.ssrc = 100000001;
    rtp.sequence = 7;
    std::unique_ptr<Encoder> chain(factory.create(MediaSender::MEDIA_VIDEO, "PS", rtp));
    ASSERT_NE(chain, nullptr);
    PacketSink sink;
    // The sink has to be attached before encode, which delivers its packets before it returns.
    sink.attach(chain.get());
    chain->encode(fakeFrame(3000, 'k'), frameOptions(3600, 3600, true));
    ASSERT_FALSE(sink.packets.isEmpty());
    // Kept as quint16 so that it would wrap from 65535 to 0 just as the RTP sequence number does.
    quint16 expected = 7;
    for (const QByteArray &p : sink.packets) {
        const auto r = parseRtp(p);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.payloadType, 96);
        EXPECT_EQ(r.ssrc, 100000001u);
        EXPECT_EQ(r.sequence, expected++);
        EXPECT_EQ(r.timestamp, 3600u);
    }
}

TEST(GbMediaEncoderFactory, NullCreatorGivesAPassThroughPipeline)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", psCreator());
    // A later registration of the name replaces the first.
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "ps", [] { return static_cast<Encoder *>(nullptr); });
    std::unique_ptr<Encoder> chain(factory.create(MediaSender::MEDIA_VIDEO, "PS"));
    ASSERT_NE(chain, nullptr);
    // A creator that returns null leaves the pipeline with no stage at all, not even the RTP one,
    // so bytes and options come out as they went in. Were the first registration still in force,
    // the list would hold two encoders.
    EXPECT_TRUE(qobject_cast<MediaPipelineEncoder *>(chain.get())->encoders().isEmpty());
    EXPECT_EQ(chain->inputType(), 0);
    EXPECT_EQ(chain->outputType(), 0);
    PacketSink sink;
    sink.attach(chain.get());
    // pts and dts differ so that a mix-up of the two would show.
    const Encoder::EncodeOptions opts = frameOptions(1, 2, true);
    chain->encode("raw bytes", opts);
    ASSERT_EQ(sink.packets.size(), 1);
    EXPECT_EQ(sink.packets[0], QByteArray("raw bytes"));
    EXPECT_EQ(sink.options[0].pts, 1);
    EXPECT_EQ(sink.options[0].dts, 2);
    EXPECT_EQ(sink.options[0].reserved, 1);
}

TEST(GbMediaEncoderFactory, AChainThatCannotBeBuiltIsNullWithAWarning)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", psCreator());
    // The factory catches the creator's exception, logs its text behind its own prefix and returns
    // null, so callers of create check for null instead of catching.
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "broken", []() -> Encoder * {
        throw sip::exception::UnsupportedError("PSEncoder: h265 is not supported");
    });
    // An empty Creator is not the same as one that returns null: here create itself gives null,
    // and it does so silently. That is why three failed calls below leave two warnings.
    factory.registerEncoder(MediaSender::MEDIA_AUDIO, "empty", RTPEncoderFactory::Creator());

    QtLogCapture warnings(QtWarningMsg);
    EXPECT_EQ(factory.create(MediaSender::MEDIA_VIDEO, "broken"), nullptr);
    EXPECT_EQ(factory.create(MediaSender::MEDIA_AUDIO, "empty"), nullptr);
    RTPEncoderFactory::RtpParameters rtp;
    // The RTP payload type field has seven bits, so 127 is the largest number it can hold. This
    // one is refused by the RTP stage, after the name was found.
    rtp.payloadType = 128;
    EXPECT_EQ(factory.create(MediaSender::MEDIA_VIDEO, "PS", rtp), nullptr);
    EXPECT_EQ(warnings.messages(),
              QStringList({QStringLiteral("RTPEncoderFactory: PSEncoder: h265 is not supported"),
                           QStringLiteral("RTPEncoderFactory: RTPEncoder: payload is not supported")}));
}

TEST(GbMediaRtpEncoder, KnowsThePayloadTypesOfItsTable)
{
    // 95 and 105 sit just outside the accepted range 96 to 104, which the next loop walks through.
    // An exception of another type is not caught here and fails the test.
    for (int pt : {-1, 0, 33, 95, 105, 127}) {
        RTPEncoder::Parameters p;
        p.payloadType = pt;
        try {
            RTPEncoder e(p);
            ADD_FAILURE() << "payload type " << pt << " accepted";
        } catch (const sip::exception::UnsupportedError &e) {
            EXPECT_STREQ(e.what(), "RTPEncoder: payload is not supported");
        }
    }
    for (int pt = 96; pt <= 104; ++pt) {
        RTPEncoder::Parameters p;
        p.payloadType = pt;
        RTPEncoder e(p);
        EXPECT_EQ(e.inputType(), pt);
        EXPECT_EQ(e.outputType(), -1);
        EXPECT_STRNE(Encoder::payloadEncodingName(pt), nullptr);
    }
    for (int packetPt : {-2, 128}) {
        RTPEncoder::Parameters p;
        // A valid input type, so that only the packet's own number can be the cause of the throw.
        p.payloadType = 99;
        p.packetPayloadType = packetPt;
        EXPECT_THROW(RTPEncoder e(p), sip::exception::UnsupportedError);
    }
}

TEST(GbMediaRtpEncoder, CutsAProgramStreamUnitAndMarksItsEnd)
{
    RTPEncoder::Parameters p;
    // Two numbers with different jobs: payloadType says what the encoder takes in,
    // packetPayloadType is what the header carries, here 96.
    p.payloadType = Encoder::MP2PType;
    p.ssrc = 0x01020304;
    // Two below the wrap, so that the sequence passes from 65535 to 0 inside the first unit.
    p.sequence = 65534;
    p.packetPayloadType = 96;
    RTPEncoder encoder(p);
    PacketSink sink;
    sink.attach(&encoder);

    QByteArray unit(5000, 0);
    for (int i = 0; i < unit.size(); ++i) {
        // The pattern repeats every 256 bytes, which does not divide 1422, so the fragments differ
        // and a swapped or lost one is noticed: the first three begin with 0, 226 and 196.
        unit[i] = char(i * 7);
    }
    Encoder::EncodeOptions opts;
    opts.timestamp = 0x100000010ll; // only the low 32 bits reach the header
    encoder.encode(unit, opts);
    encoder.encode(QByteArray(100, 'x'), opts);

    ASSERT_EQ(sink.packets.size(), 5); // 1422 + 1422 + 1422 + 734, then 100
    const quint16 sequences[] = {65534, 65535, 0, 1, 2};
    for (int i = 0; i < sink.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto r = parseRtp(sink.packets[i]);
        ASSERT_TRUE(r.valid);
        // 1422 bytes of payload plus the 12-byte RTP header.
        EXPECT_LE(sink.packets[i].size(), 1434);
        EXPECT_EQ(r.payloadType, 96);
        EXPECT_EQ(r.ssrc, 0x01020304u);
        EXPECT_EQ(r.sequence, sequences[i]);
        EXPECT_EQ(r.timestamp, 0x10u);
        // The marker closes a unit: index 3 is the 734-byte rest of the first one, index 4 the
        // second unit, which fits in a single packet.
        EXPECT_EQ(r.marker, i == 3 || i == 4);
        EXPECT_EQ(sink.options[i].timestamp, 0x10);
        EXPECT_EQ(sink.options[i].pts, 0);
    }
    QByteArray first;
    for (int i = 0; i < 4; ++i) {
        first += parseRtp(sink.packets[i]).payload;
    }
    EXPECT_EQ(first, unit);
    // Five packets from 65534 give 65539, which is 3 modulo 65536.
    EXPECT_EQ(encoder.nextSequence(), 3);
}

TEST(GbMediaPsEncoder, OneUnitPerFrameWithTheFramesOptions)
{
    H265PSEncoder encoder;
    EXPECT_EQ(encoder.inputType(), Encoder::H265Type);
    EXPECT_EQ(encoder.outputType(), Encoder::MP2PType);
    EXPECT_EQ(encoder.streamId(), 0xE0);
    PacketSink sink;
    sink.attach(&encoder);

    const QByteArray key = fakeFrame(200000, 'k'); // several PES packets
    // The length is given because the bytes begin with zeros, where a plain C string would end.
    // 0x46 holds NAL type 35 in bits 1 to 6, the access unit delimiter; the same seven bytes are
    // expected from the muxer below.
    const QByteArray aud("\x00\x00\x00\x01\x46\x01\x50", 7);
    const QByteArray delta = aud + QByteArray("\x00\x00\x00\x01\x02\x01", 6) + QByteArray(500, 'p');
    encoder.encode(key, frameOptions(90000, 90000, true));
    // Here pts is 3600 ticks ahead of dts, so both have to be written.
    encoder.encode(delta, frameOptions(93600, 90000, false, true));

    // One output per encode call, even though the key frame is split into several PES packets
    // inside its unit.
    ASSERT_EQ(sink.packets.size(), 2);
    EXPECT_EQ(sink.options[0].pts, 90000);
    EXPECT_TRUE(sink.options[0].keyFrame);
    EXPECT_EQ(sink.options[0].reserved, 1);
    EXPECT_EQ(sink.options[1].pts, 93600);
    EXPECT_FALSE(sink.options[1].keyFrame);

    // Key frame: data-aligned first PES with its PTS (DTS equal, so not
    // written), and the muxer's delimiter in front of the frame.
    const auto keyPes = parsePes(sink.packets[0]);
    // The PES length field has 16 bits, and three packets of at most 65535 bytes hold 196605, too
    // few for this frame.
    ASSERT_GE(keyPes.size(), 4);
    EXPECT_EQ(keyPes[0].streamId, 0xE0);
    EXPECT_TRUE(keyPes[0].dataAligned);
    EXPECT_EQ(keyPes[0].pts, 90000);
    EXPECT_EQ(keyPes[0].dts, -1);
    QByteArray keyPayload;
    for (const auto &pes : keyPes) {
        keyPayload += pes.payload;
    }
    EXPECT_EQ(keyPayload, aud + key);

    // A frame that brings its own delimiter gets none added.
    const auto deltaPes = parsePes(sink.packets[1]);
    ASSERT_EQ(deltaPes.size(), 1);
    EXPECT_FALSE(deltaPes[0].dataAligned);
    EXPECT_EQ(deltaPes[0].pts, 93600);
    EXPECT_EQ(deltaPes[0].dts, 90000);
    EXPECT_EQ(deltaPes[0].payload, delta);
}

TEST(GbMediaPipeline, AFrameLeavesAsTheRtpPacketsOfItsPsUnit)
{
    RTPEncoderFactory factory;
    factory.registerEncoder(MediaSender::MEDIA_VIDEO, "PS", psCreator());
    std::unique_ptr<Encoder> chain(factory.create(MediaSender::MEDIA_VIDEO, "PS"));
    ASSERT_NE(chain, nullptr);
    // A second PS encoder outside the chain, fed the same frames with the same options in the same
    // order, gives the units that the joined RTP payloads must equal byte for byte.
    H265PSEncoder reference;
    PacketSink rtp, ps;
    rtp.attach(chain.get());
    ps.attach(&reference);

    const QList<QByteArray> frames = {fakeFrame(60000, 'a'), fakeFrame(900, 'b'), fakeFrame(4000, 'c')};
    qint64 pts = 4294963696ll; // the RTP timestamp wraps after the first frame
    // Index of the current frame's first packet; the sink keeps collecting over all frames.
    int unitStart = 0;
    for (int i = 0; i < frames.size(); ++i, pts += 3600) {
        const auto opts = frameOptions(pts, pts, i == 0);
        chain->encode(frames[i], opts);
        reference.encode(frames[i], opts);
        // Synchronous: the frame's packets are out when encode returns.
        ASSERT_GT(rtp.packets.size(), unitStart);
        QByteArray joined;
        for (int k = unitStart; k < rtp.packets.size(); ++k) {
            const auto r = parseRtp(rtp.packets[k]);
            // The cast keeps the low 32 bits. The first pts is 2^32 - 3600, so the three frames
            // carry 4294963696, 0 and 3600.
            EXPECT_EQ(r.timestamp, quint32(quint64(pts)));
            EXPECT_EQ(r.marker, k == rtp.packets.size() - 1);
            EXPECT_EQ(r.payloadType, 99);
            joined += r.payload;
        }
        EXPECT_EQ(joined, ps.packets[i]) << "frame " << i;
        unitStart = rtp.packets.size();
    }
    for (int k = 1; k < rtp.packets.size(); ++k) {
        // Numbering runs on across frames. The sum is computed as int, so without the cast 65535 +
        // 1 would be 65536 and never match the 0 that follows.
        EXPECT_EQ(quint16(parseRtp(rtp.packets[k - 1]).sequence + 1), parseRtp(rtp.packets[k]).sequence);
    }
}
