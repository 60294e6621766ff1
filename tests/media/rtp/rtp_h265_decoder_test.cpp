// RTP H.265 decoder: header fields, payload placement, fragment rebuild,
// aggregation packets and refusal of malformed packets.
#include "rtp_h265_test_util.h"

#include "qt_printers.h"

#include <QMetaType>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace rtptest;

namespace {

// Each field is checked on a whole packet that parses, since unit() hands back a default RTPPacket
// when parsing gives no units.
TEST(RTPH265Decoder, HeaderFields)
{
    QByteArray p = rtpHeader(0xBEEF, 0xCAFEF00D, true) + nal(1);
    // rtpHeader writes payload type 96 into the second byte, so it is overwritten here. The top
    // bit has to be set again, or the marker check below would fail: 0x80 | 98 is 0xE2.
    p[1] = static_cast<char>(0x80 | 98);
    const RTPPacket u = unit(p);
    EXPECT_EQ(u.version, 2);
    EXPECT_EQ(u.marker, 1);
    EXPECT_EQ(u.payloadType, 98);
    EXPECT_EQ(u.sequenceNumber, 0xBEEF);
    EXPECT_EQ(u.timestamp, 0xCAFEF00Du);
    EXPECT_EQ(u.ssrc, 0x12345678u);
}

struct WholeCase
{
    const char *name;
    QByteArray packet;
    // Kept without the start code so that the same bytes can build the packet; the loop puts 00 00
    // 00 01 in front before it compares.
    QByteArray payload; // expected payload after the start code
    // First byte of the unit header only, the type shifted left by one: type 1 gives 0x02, type 32
    // gives 0x40.
    int nalHeader;
    bool key;
    quint8 csrc, ext, pad;
};

TEST(RTPH265Decoder, WholeUnits)
{
    const QByteArray slice = nal(1, 20);
    // The last two bytes of the extension header count 32-bit words, so 00 02 announces the eight
    // bytes that follow and twelve bytes in all must be skipped.
    const QByteArray extension = bytes({0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8});
    // The last padding byte counts itself: {0, 0, 3} takes three bytes off the end and {0, 2}
    // takes two. In "all three" the CSRC entry is skipped first, then the extension, and what is
    // left before the padding is the slice.
    const WholeCase cases[] = {
        {"trail slice", rtp(1, 9, slice), slice, 0x02, false, 0, 0, 0},
        {"VPS", rtp(1, 9, nal(32)), nal(32), 0x40, true, 0, 0, 0},
        {"CRA is a key", rtp(1, 9, nal(21)), nal(21), 21 << 1, true, 0, 0, 0},
        {"BLA is a key", rtp(1, 9, nal(16)), nal(16), 16 << 1, true, 0, 0, 0},
        {"delimiter is no key", rtp(1, 9, nal(35, 1)), nal(35, 1), 35 << 1, false, 0, 0, 0},
        {"prefix SEI is no key", rtp(1, 9, nal(39)), nal(39), 39 << 1, false, 0, 0, 0},
        // The CSRC list, extension and padding are not NAL data.
        {"CSRC count 2", rtpHeader(1, 9, false, 2) + bytes({1, 1, 1, 1, 2, 2, 2, 2}) + slice, slice, 2, false,
         2, 0, 0},
        {"extension", rtpHeader(1, 9, false, 0, true) + extension + slice, slice, 2, false, 0, 1, 0},
        {"padding", rtpHeader(1, 9, false, 0, false, true) + slice + bytes({0, 0, 3}), slice, 2, false, 0, 0,
         1},
        {"all three",
         rtpHeader(1, 9, false, 1, true, true) + bytes({9, 9, 9, 9}) + extension + slice + bytes({0, 2}),
         slice, 2, false, 1, 1, 1},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QVector<RTPPacket> out = units(c.packet);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].kind, RTPPacket::WholeUnit);
        EXPECT_EQ(out[0].payload, annexB(c.payload));
        EXPECT_EQ(out[0].nalHeader, c.nalHeader);
        EXPECT_EQ(out[0].keyFlag, c.key);
        EXPECT_EQ(out[0].csrcCount, c.csrc);
        EXPECT_EQ(out[0].extension, c.ext);
        EXPECT_EQ(out[0].padding, c.pad);
    }
}

// The FU header holds S (0x80), E (0x40) and the real type in its low six bits. The first header
// byte is rebuilt as (0x62 & 0x81) | (19 << 1) = 0x26. Only the first fragment gets a start code
// and the rebuilt header in its payload. The last check keeps the outer bits: 0xE3 with type 1
// gives 0x80 | 0x02 | 0x01 = 0x83.
TEST(RTPH265Decoder, FragmentsRebuildTheUnitHeader)
{
    // IDR_W_RADL (19) fragmented, payload header 0x62 0x01 (type 49, layer 0, TID 1).
    struct
    {
        int fuHeader;
        int kind;
        QByteArray payload;
    } cases[] = {
        {0x80 | 19, RTPPacket::FirstFragment, bytes({0, 0, 0, 1, 0x26, 0x01, 0xAA, 0xBB})},
        {19, RTPPacket::MiddleFragment, bytes({0xAA, 0xBB})},
        {0x40 | 19, RTPPacket::LastFragment, bytes({0xAA, 0xBB})},
        {0xC0 | 19, RTPPacket::MiddleFragment, bytes({0xAA, 0xBB})}, // S and E together
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fuHeader);
        const QVector<RTPPacket> out = units(rtp(5, 9, bytes({0x62, 0x01, c.fuHeader, 0xAA, 0xBB})));
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].kind, c.kind);
        EXPECT_EQ(out[0].payload, c.payload);
        // Middle and last fragments report the rebuilt header and key flag too, although their
        // payload holds no header, so each can be classified without the first one.
        EXPECT_EQ(out[0].nalHeader, 0x26);
        EXPECT_TRUE(out[0].keyFlag);
    }
    // The F bit and the layer bit of the payload header survive the rebuild.
    EXPECT_EQ(unit(rtp(5, 9, bytes({0xE3, 0x01, 0x81, 0xAA}))).nalHeader, 0x83);
}

TEST(RTPH265Decoder, AggregationPacketsGiveTheirUnits)
{
    const QByteArray vps = nal(32, 5), sps = nal(33, 7), pps = nal(34, 3);
    // Payload header of type 48, then for each unit a 16-bit big-endian size and its bytes. The
    // VPS has 2 + 5 bytes, so its size field is 00 07.
    QByteArray ap = bytes({48 << 1, 0x01});
    for (const QByteArray &u : {vps, sps, pps}) {
        ap.append(static_cast<char>(u.size() >> 8));
        ap.append(static_cast<char>(u.size()));
        ap.append(u);
    }
    // The marker is set on the packet as a whole; the decoder has to move it to the last unit
    // alone.
    const QVector<RTPPacket> out = units(rtp(77, 9, ap, true));
    ASSERT_EQ(out.size(), 3);
    const QByteArray want[] = {vps, sps, pps};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].kind, RTPPacket::WholeUnit);
        EXPECT_EQ(out[i].payload, annexB(want[i]));
        EXPECT_EQ(out[i].unitIndex, i);
        EXPECT_EQ(out[i].unitCount, 3);
        // All units share the packet's sequence number, so unitIndex and unitCount are what tell
        // them apart.
        EXPECT_EQ(out[i].sequenceNumber, 77);
        EXPECT_TRUE(out[i].keyFlag);
        // Only the last unit ends the access unit.
        EXPECT_EQ(out[i].marker, i == 2 ? 1 : 0);
    }
}

// A packet is refused as a whole. In "AP size cut" the first unit (40 01 0c) is intact and only a
// lone size byte follows it, yet not even that first unit comes out.
TEST(RTPH265Decoder, MalformedPacketsGiveNothing)
{
    const QByteArray ok = rtp(1, 9, nal(1));
    struct
    {
        const char *name;
        QByteArray packet;
    } cases[] = {
        {"CSRC list past the end", rtpHeader(1, 9, false, 3) + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"extension header past the end", rtpHeader(1, 9, false, 0, true) + bytes({0xBE, 0xDE})},
        {"extension body past the end",
         rtpHeader(1, 9, false, 0, true) + bytes({0xBE, 0xDE, 0, 9, 2, 1, 2, 3})},
        {"padding count 0", rtpHeader(1, 9, false, 0, false, true) + nal(1) + bytes({0})},
        {"padding past the payload", rtpHeader(1, 9, false, 0, false, true) + bytes({2, 1, 0x30})},
        {"payload shorter than its header after padding",
         rtpHeader(1, 9, false, 0, false, true) + bytes({2, 1, 2})},
        {"FU without FU header", rtp(1, 9, bytes({0x62, 0x01}))},
        {"FU of an aggregation", rtp(1, 9, bytes({0x62, 0x01, 0x80 | 48, 1}))},
        {"AP unit past the end", rtp(1, 9, bytes({0x60, 0x01, 0x00, 0x09, 0x40, 0x01, 0x0c}))},
        {"AP unit of one byte", rtp(1, 9, bytes({0x60, 0x01, 0x00, 0x01, 0x40}))},
        {"AP size cut", rtp(1, 9, bytes({0x60, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0c, 0x00}))},
        {"AP without units", rtp(1, 9, bytes({0x60, 0x01}))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(units(c.packet).isEmpty());
    }
    // Every truncation of a valid packet up to its payload header.
    for (int n = 0; n < 14; n++)
        EXPECT_TRUE(units(ok.left(n)).isEmpty()) << n << " bytes";
    // Twelve bytes of RTP header and two of payload header are the shortest packet accepted here;
    // a unit with an empty body still counts as one.
    EXPECT_EQ(units(ok.left(14)).size(), 1);
}

TEST(RTPH265Decoder, EmitsDecodedWithMetadata)
{
    // Registration comes before the spy, which stores signal arguments as QVariant and needs their
    // types known. The second call shows that registering again does no harm.
    registerRTPDecoderMetaTypes();
    registerRTPDecoderMetaTypes();
    EXPECT_NE(QMetaType::type("RTPPacket"), QMetaType::UnknownType);
    EXPECT_NE(QMetaType::type("RTPDecoder::Metadata"), QMetaType::UnknownType);

    RTPH265Decoder decoder;
    QSignalSpy spy(&decoder, &RTPDecoder::decoded);
    RTPDecoder::Metadata meta;
    meta.insert(7, QString("cam"));
    RTPDecoder &base = decoder;
    // An empty packet emits nothing, so both signals counted below come from the aggregation
    // packet that follows.
    base.decode(QByteArray(), meta);
    // Two units: size 3 with 40 01 0c (type 32) and size 2 with 44 01 (type 34). The signal fires
    // once for each, in packet order, and carries the metadata along.
    base.decode(rtp(1, 9, bytes({0x60, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0c, 0x00, 0x02, 0x44, 0x01})), meta);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].value<RTPPacket>().nalType(), 32);
    EXPECT_EQ(spy[1][0].value<RTPPacket>().nalType(), 34);
    EXPECT_EQ(spy[1][1].value<RTPDecoder::Metadata>().value(7).toString(), QString("cam"));
}

} // namespace
