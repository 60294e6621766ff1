// The receiving chain every GB28181 link carries: RTP packets of an H.265
// stream back into frames, through the frame controller and through the
// codec decoder and NAL-unit framer. Nothing in the program feeds it; these
// tests feed it by hand and read the link's frame signal.
#include "GB28181Link.h"
#include "GB28181LinkConfiguration.h"
#include "MediaCodecDecoder.h"
#include "rtppacket.h"

#include "qt_wait.h"
#include "queued_spy.h"

#include <QSignalSpy>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// One single-NAL-unit RTP packet (RFC 7798) of payload type 98.
QByteArray rtp(quint16 sequence, quint32 timestamp, int nalType, bool marker, int size = 40)
{
    QByteArray packet(12, '\0');
    packet[0] = char(0x80);
    packet[1] = char((marker ? 0x80 : 0) | 98);
    qToBigEndian<quint16>(sequence, packet.data() + 2);
    qToBigEndian<quint32>(timestamp, packet.data() + 4);
    qToBigEndian<quint32>(0x11223344, packet.data() + 8);
    packet.append(char(nalType << 1));
    packet.append(char(1));
    packet.append(char(0x80)); // a slice: the first of its picture
    packet.append(QByteArray(size - 1, char(0x5A)));
    return packet;
}

// A key frame (parameter sets, then an IDR picture) and the next picture.
QList<QByteArray> twoFrames()
{
    return {rtp(1, 3000, 32, false), rtp(2, 3000, 33, false), rtp(3, 3000, 34, false),
            rtp(4, 3000, 19, true, 900), rtp(5, 6000, 1, true, 300)};
}

int firstNalType(const QByteArray &annexB)
{
    const int start = annexB.indexOf(QByteArray::fromRawData("\x00\x00\x01", 3));
    return start < 0 || start + 3 >= annexB.size() ? -1 : (uchar(annexB.at(start + 3)) >> 1) & 0x3F;
}

class GB28181LinkIdleChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *c = new GB28181LinkConfiguration;
        c->setRemoteHost(QStringLiteral("127.0.0.1"));
        link = new GB28181Link(LinkConfiguration::share(c));
        frames = std::make_unique<QueuedSpy>(link, &GB28181Link::frame);
    }

    void TearDown() override
    {
        QSignalSpy gone(link, &QObject::destroyed);
        link->deleteLater();
        gone.wait(10000);
    }

    bool keyAt(int call) const
    {
        return frames->at(call).at(2).value<sip::media::Encoder::EncodeOptions>().keyFrame;
    }
    qint64 timestampAt(int call) const
    {
        return frames->at(call).at(2).value<sip::media::Encoder::EncodeOptions>().timestamp;
    }

    GB28181Link *link = nullptr;
    std::unique_ptr<QueuedSpy> frames;
};

TEST_F(GB28181LinkIdleChain, ItsPartsAreTheLinksChildren)
{
    EXPECT_NE(link->findChild<RTPDecoder *>(), nullptr);
    EXPECT_NE(link->findChild<MediaCodecDecoder *>(), nullptr);
    EXPECT_NE(link->findChild<MediaFramer *>(), nullptr);
}

TEST_F(GB28181LinkIdleChain, RtpPacketsThroughTheFrameControllerBecomeFrames)
{
    auto *decoder = link->findChild<RTPDecoder *>();
    ASSERT_TRUE(decoder);
    // The controller hands a frame on once the one behind it has begun.
    for (const QByteArray &packet : twoFrames() + QList<QByteArray>{rtp(6, 9000, 1, true)})
        QMetaObject::invokeMethod(decoder, "decode", Qt::QueuedConnection, Q_ARG(QByteArray, packet),
                                  Q_ARG(RTPDecoder::Metadata, RTPDecoder::Metadata{}));
    ASSERT_EVENTUALLY(frames->size() >= 1, 10000);
    EXPECT_EQ(frames->at(0).at(0).value<sip::media::MediaSender::Media>(), sip::media::MediaSender::MEDIA_VIDEO);
    EXPECT_TRUE(keyAt(0) == (firstNalType(frames->at(0).at(1).toByteArray()) == 19));
    EXPECT_EQ(timestampAt(0), 3000);
    const QByteArray first = frames->at(0).at(1).toByteArray();
    EXPECT_EQ(first.count(QByteArray::fromRawData("\x00\x00\x01", 3)), 4) << "four NAL units behind start codes";
    ASSERT_EVENTUALLY(frames->size() >= 2, 10000);
    EXPECT_FALSE(keyAt(1));
    EXPECT_EQ(timestampAt(1), 6000);
}

TEST_F(GB28181LinkIdleChain, RtpPacketsThroughTheCodecDecoderAndFramerBecomeFrames)
{
    auto *decoder = link->findChild<MediaCodecDecoder *>();
    ASSERT_TRUE(decoder);
    for (const QByteArray &packet : twoFrames())
        QMetaObject::invokeMethod(decoder, "decode", Qt::QueuedConnection, Q_ARG(QByteArray, packet));
    // The framer hands a frame on when the next one begins; a disconnect
    // flushes the last.
    ASSERT_EVENTUALLY(frames->size() == 1, 10000);
    EXPECT_TRUE(keyAt(0));
    EXPECT_EQ(timestampAt(0), 3000);
    QMetaObject::invokeMethod(link, "_disconnect", Qt::QueuedConnection);
    ASSERT_EVENTUALLY(frames->size() == 2, 10000);
    EXPECT_FALSE(keyAt(1));
    EXPECT_EQ(timestampAt(1), 6000);
}

} // namespace
