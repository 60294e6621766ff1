// RTP codec decoder stage and H.265 RTP framer stage.
#include "MediaRTPH265Framer.h"
#include "RTPCodecDecoder.h"
#include "qt_printers.h"
#include "rtp_test_util.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

// Drives two receive stages directly and reads their output through signal spies. The decoder
// tests push raw units or whole RTP packets into a decoder and check which units come out, with a
// start code in front, and which errors are reported. The framer tests write start-code units with
// a timestamp and check how they are joined into frames and when the key flag is set. Both stages
// keep state between calls, so the order of the calls and the running signal counts matter within
// a test.
struct RTPCodecDecoderProbe
{
    static int unit(RTPCodecDecoder *d, const QByteArray &data, uint32_t ts, int flags)
    {
        return RTPCodecDecoder::onUnit(d, data.constData(), data.size(), ts, flags);
    }
};

namespace {

QByteArray qb(const std::string &s)
{
    // The explicit size keeps NUL bytes, which are common in RTP and NAL data.
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

TEST(RTPCodecDecoder, PayloadTypes)
{
    EXPECT_NO_THROW(RTPCodecDecoder(98, nullptr));
    EXPECT_NO_THROW(RTPCodecDecoder(97, nullptr));
    EXPECT_NO_THROW(RTPCodecDecoder(33, nullptr));
    for (int pt : {200, 26, 34, 127}) {
        try {
            RTPCodecDecoder d(pt, nullptr);
            // Reached only if the constructor did not throw; an exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "payload type " << pt << " made a decoder";
        } catch (const CodecUnsupportedException &e) {
            EXPECT_STREQ(e.what(), "RTPCodecDecoder: maybe payload is not supported");
        }
    }
    EXPECT_STREQ(RTPCodecDecoder::encodingName(98), "H265");
    EXPECT_STREQ(RTPCodecDecoder::encodingName(99), "MP2P");
    // A number without a name gives an empty string, not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(RTPCodecDecoder::encodingName(106), "");
}

TEST(RTPCodecDecoder, UnitCallbackFlags)
{
    RTPCodecDecoder d(98);
    QSignalSpy decoded(&d, &MediaCodecDecoder::decoded);
    QSignalSpy errors(&d, &MediaCodecDecoder::error);
    const QByteArray unit("0123456789");

    EXPECT_EQ(RTPCodecDecoderProbe::unit(&d, unit, 777, 0), 0);
    ASSERT_EQ(decoded.count(), 1);
    const QByteArray out = decoded.at(0).at(0).toByteArray();
    // Ten bytes of unit plus the 4-byte start code.
    EXPECT_EQ(out.size(), 14);
    // The length 4 is needed: the literal begins with NUL and would otherwise make an empty array.
    EXPECT_EQ(out, QByteArray("\x00\x00\x00\x01", 4) + unit);
    EXPECT_EQ(decoded.at(0).at(1).value<MediaCodecDecoder::DecodeParams>().timestamp, 777u);
    EXPECT_EQ(errors.count(), 0);

    // Both bits: the loss alone is reported and the corrupt unit is dropped.
    EXPECT_EQ(RTPCodecDecoderProbe::unit(&d, unit, 1, 0x300), 0);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<CodecError::ErrorCode>(), CodecError::ErrorCodePacketLost);
    EXPECT_EQ(decoded.count(), 1);

    // 0x300 above is 0x100 and 0x200 together. With 0x200 alone the corruption is what gets
    // reported, and the unit is still withheld.
    EXPECT_EQ(RTPCodecDecoderProbe::unit(&d, unit, 1, 0x200), 0);
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.at(1).at(0).value<CodecError::ErrorCode>(), CodecError::ErrorCodePacketCorrupt);
    EXPECT_EQ(decoded.count(), 1);

    // A loss before an intact unit: reported, and the unit still goes out.
    EXPECT_EQ(RTPCodecDecoderProbe::unit(&d, unit, 2, 0x100), 0);
    ASSERT_EQ(errors.count(), 3);
    EXPECT_EQ(errors.at(2).at(0).value<CodecError::ErrorCode>(), CodecError::ErrorCodePacketLost);
    EXPECT_EQ(decoded.count(), 2);

    EXPECT_EQ(RTPCodecDecoderProbe::unit(nullptr, unit, 1, 0), -1);

    // Units go out as they arrive, so flush has nothing left to emit or report.
    d.flush();
    EXPECT_EQ(decoded.count(), 2);
    EXPECT_EQ(errors.count(), 3);
}

TEST(RTPCodecDecoder, DecodesRtpPackets)
{
    RTPCodecDecoder d(98);
    QSignalSpy decoded(&d, &MediaCodecDecoder::decoded);
    QSignalSpy errors(&d, &MediaCodecDecoder::error);
    // The H.265 type sits in bits 1 to 6 of the first byte: 0x40 is 32 (VPS), 0x02 is 1 (a slice),
    // 0x26 is 19 (IDR).
    const std::string vps = nalUnit({0x40, 0x01}, 24, 1), trail = nalUnit({0x02, 0x01}, 50, 2);
    const std::string idr = nalUnit({0x26, 0x01}, 40, 3);
    d.decode(qb(rtpPacket(98, 10, 3000, vps)));
    // 0x62 is type 49, a fragmentation unit; 0x93 is the start bit plus type 19. The IDR's own two
    // header bytes are skipped, and the end fragment (0x53) resumes at byte 12, so only the gap in
    // sequence numbers reveals the loss.
    d.decode(qb(rtpPacket(98, 11, 3000, bytesOf({0x62, 0x01, 0x93}) + idr.substr(2, 10))));
    // seq 12 lost: the fragmented IDR is gone, the next slice is intact.
    d.decode(qb(rtpPacket(98, 13, 3000, bytesOf({0x62, 0x01, 0x53}) + idr.substr(12))));
    d.decode(qb(rtpPacket(98, 14, 6000, trail, true)));
    // Shorter than the 12-byte RTP header: it must add neither a unit nor an error to the counts
    // below.
    d.decode(QByteArray("garbage"));
    ASSERT_EQ(decoded.count(), 2);
    EXPECT_EQ(decoded.at(0).at(0).toByteArray(), QByteArray("\x00\x00\x00\x01", 4) + qb(vps));
    EXPECT_EQ(decoded.at(1).at(0).toByteArray(), QByteArray("\x00\x00\x00\x01", 4) + qb(trail));
    EXPECT_EQ(decoded.at(1).at(1).value<MediaCodecDecoder::DecodeParams>().timestamp, 6000u);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<CodecError::ErrorCode>(), CodecError::ErrorCodePacketLost);
}

TEST(RTPCodecDecoder, ErrorCodeKeysPrint)
{
    const QMetaEnum e = QMetaEnum::fromType<CodecError::ErrorCode>();
    EXPECT_STREQ(e.valueToKey(CodecError::ErrorCodePacketLost), "ErrorCodePacketLost");
    // The literal pins the numeric value of the key; valueToKey returns null for an unknown value,
    // which would fail here.
    EXPECT_STREQ(e.valueToKey(1001001), "ErrorCodePacketCorrupt");
}

// Builds a unit of `size` bytes, start code included. Type 32 gives the header byte 0x40. A size
// under 6 cuts into the header: unit(32, 5) keeps the start code and the first header byte only.
QByteArray unit(int type, int size)
{
    QByteArray u("\x00\x00\x00\x01", 4);
    u.append(static_cast<char>(type << 1));
    u.append('\x01');
    while (u.size() < size)
        u.append('\x55');
    return u.left(size);
}

MediaFramer::FrameParams at(quint32 ts)
{
    MediaFramer::FrameParams p;
    p.timestamp = ts;
    return p;
}

TEST(MediaRTPH265Framer, GroupsByTimestamp)
{
    MediaRTPH265Framer f;
    QSignalSpy frames(&f, &MediaFramer::frame);
    const QByteArray a = unit(1, 20), b = unit(1, 30), c = unit(1, 10);
    f.write(a, at(100));
    f.write(b, at(100));
    // Nothing goes out while the timestamp stays the same; the first unit with a different one
    // closes the frame.
    EXPECT_EQ(frames.count(), 0);
    f.write(c, at(200));
    ASSERT_EQ(frames.count(), 1);
    EXPECT_EQ(frames.at(0).at(0).toByteArray(), a + b);
    auto params = frames.at(0).at(1).value<MediaFramer::FrameParams>();
    EXPECT_EQ(params.timestamp, 100u);
    EXPECT_EQ(params.keyFrame, 0);
    // Late unit of an older timestamp starts a frame of its own.
    f.write(a, at(100));
    ASSERT_EQ(frames.count(), 2);
    EXPECT_EQ(frames.at(1).at(0).toByteArray(), c);
    EXPECT_EQ(frames.at(1).at(1).value<MediaFramer::FrameParams>().timestamp, 200u);
    // No later unit will close the last frame, so flush has to.
    f.flush();
    ASSERT_EQ(frames.count(), 3);
    EXPECT_EQ(frames.at(2).at(0).toByteArray(), a);
    EXPECT_EQ(frames.at(2).at(1).value<MediaFramer::FrameParams>().timestamp, 100u);
}

TEST(MediaRTPH265Framer, KeyFlag)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> units;
        quint8 key;
    };
    // The flag does not follow the picture type: a lone IDR (19) or CRA (21) gives 0, while a
    // prefix SEI (39) before an ordinary slice gives 1. The 5-byte row shows that the first header
    // byte, which holds the whole type, is enough.
    const QList<Case> cases = {
        {"VPS SPS PPS IDR", {unit(32, 24), unit(33, 40), unit(34, 8), unit(19, 100)}, 1},
        {"IDR alone", {unit(19, 100)}, 0},
        {"CRA alone", {unit(21, 100)}, 0},
        {"prefix SEI", {unit(39, 10), unit(1, 50)}, 1},
        {"type 49", {unit(49, 10)}, 1},
        {"start code alone", {QByteArray("\x00\x00\x00\x01", 4)}, 0},
        {"5 bytes with VPS type", {unit(32, 5)}, 1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new framer for each row, so that no flag or buffered unit carries over.
        MediaRTPH265Framer f;
        QSignalSpy frames(&f, &MediaFramer::frame);
        for (const auto &u : tc.units)
            f.write(u, at(5));
        f.flush();
        ASSERT_EQ(frames.count(), 1);
        EXPECT_EQ(frames.at(0).at(1).value<MediaFramer::FrameParams>().keyFrame, tc.key);
    }
}

TEST(MediaRTPH265Framer, FlushOnNewFramerEmitsEmptyFrame)
{
    MediaRTPH265Framer f;
    QSignalSpy frames(&f, &MediaFramer::frame);
    // Flush emits even with nothing written, so a receiver of frames has to cope with an empty
    // one.
    f.flush();
    ASSERT_EQ(frames.count(), 1);
    EXPECT_TRUE(frames.at(0).at(0).toByteArray().isEmpty());
    auto params = frames.at(0).at(1).value<MediaFramer::FrameParams>();
    EXPECT_EQ(params.timestamp, 0u);
    EXPECT_EQ(params.keyFrame, 0);
    // The lookup by name must find the same id as the type itself; an unregistered name would give
    // 0.
    EXPECT_EQ(QMetaType::type("MediaFramer::FrameParams"), qMetaTypeId<MediaFramer::FrameParams>());
}

} // namespace
