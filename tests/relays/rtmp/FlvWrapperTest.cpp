// The FLV wrapper between the H.264 framer and an RTMP client, fed packets
// of a real H.264 clip (a key frame every 10 pictures): every FLV stream it
// makes starts at a key frame, and once a picture is lost (the link's queue
// is full, the muxer refuses one) the stream goes on at the next key frame
// only, since any other picture refers to one the server never got.
#include "LinkFLVSubscribeWrapper.h"
#include "RTMPClient.h"
#include "RTMPClientConfiguration.h"
#include "brokermessage.h"
#include "clip.h"
#include "videotranscoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <memory>
#include <vector>

using koav::ErrorCode;
using namespace koav::video;

namespace {

constexpr int Gop = 10;
constexpr int Pictures = 40;
constexpr int64_t Step = 3000; // 1/90000 per picture at 30 fps

class FixedBitrate : public koav::BitrateProvider
{
public:
    int64_t bitrate(const Size &) override { return 400000; }
    ErrorCode updateBitrate(const Size &, int64_t) override { return ErrorCode(3, std::string()); }
};

// The H.264 packets (time base 1/90000, picture i at i * Step) and their
// stream, as the framer's transcoder makes them.
struct H264Clip
{
    koav::AVStream stream;
    std::vector<std::shared_ptr<koav::FFmpegAVPacket>> packets;
    std::unique_ptr<FFMpegVideoTranscoder> transcoder;

    H264Clip()
    {
        koavtest::ClipSpec spec;
        spec.frames = Pictures + 30; // the encoder holds some back
        const koavtest::Clip clip = koavtest::makeClip(spec);
        transcoder = std::make_unique<FFMpegVideoTranscoder>();
        VideoTranscoderOptions options;
        options.decoderOptions.codecName = "hevc";
        options.decoderOptions.timeBase = koav::Rational(1, 90000);
        options.encoderOptions.codecName = "h264";
        options.encoderOptions.gopSize = Gop;
        options.encoderOptions.threadCount = 1;
        options.encoderOptions.setBitrateProvider(std::make_shared<FixedBitrate>());
        EXPECT_TRUE(transcoder->init(options).ok());
        transcoder->setHandler(std::make_shared<FFMpegVideoTranscodeFuncHandler>(
            [this](VideoTranscoder *, const std::shared_ptr<koav::FFmpegAVPacket> &p) {
                packets.push_back(p);
                return ErrorCode::success();
            }));
        for (size_t i = 0; i < clip.units.size(); ++i) {
            transcoder->transcode(koavtest::packetOf(clip.units[i], int64_t(i) * Step, int64_t(i) * Step));
        }
        if (packets.size() > size_t(Pictures)) {
            packets.resize(size_t(Pictures));
        }
        ErrorCode error;
        stream = transcoder->encoder()->streamInfo(error);
        EXPECT_TRUE(error.ok());
    }
    bool key(int i) const { return packets[size_t(i)]->property(koav::AVPacket::KeyFrameProperty) != 0; }
    int nextKey(int from) const
    {
        while (from < int(packets.size()) && !key(from)) {
            ++from;
        }
        return from;
    }
};

koq::broker::Message packetMessage(const koav::AVPacket::Ptr &packet)
{
    koq::broker::Message m(koq::broker::Topic(), QByteArray(), qint64(quint32(packet->pts())));
    m.setProperty(koq::broker::VideoTranscoderPacketProperty, QVariant::fromValue(packet));
    return m;
}

struct FlvPicture
{
    int index; // the clip's picture, by its time stamp
    bool key;
};

// The pictures of each FLV stream in the bytes, one list per "FLV" header.
//  header (9) | previous tag size (4) | tag: type (1) size (3) time (3)
//  time high (1) stream (3) | data (size) | previous tag size (4) | ...
std::vector<std::vector<FlvPicture>> flvStreams(const QByteArray &b)
{
    std::vector<std::vector<FlvPicture>> streams;
    const auto u = [&b](int at) { return quint32(uchar(b[at])); };
    for (int at = 0; at + 13 <= b.size();) {
        if (b.mid(at, 3) == "FLV") {
            streams.emplace_back();
            at += 13;
            continue;
        }
        if (at + 11 > b.size()) {
            break;
        }
        const int size = int((u(at + 1) << 16) | (u(at + 2) << 8) | u(at + 3));
        if (at + 11 + size > b.size()) {
            ADD_FAILURE() << "an FLV tag cut short at " << at;
            break;
        }
        const quint32 ms = (u(at + 7) << 24) | (u(at + 4) << 16) | (u(at + 5) << 8) | u(at + 6);
        if (u(at) == 9 && size >= 2 && u(at + 12) == 1 && !streams.empty()) {
            streams.back().push_back({int((qint64(ms) * 90 + Step / 2) / Step), (u(at + 11) >> 4) == 1});
        }
        at += 11 + size + 4;
    }
    return streams;
}

std::vector<int> indices(const std::vector<FlvPicture> &pictures)
{
    std::vector<int> out;
    for (const FlvPicture &p : pictures) {
        out.push_back(p.index);
    }
    return out;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

class FlvWrapper : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_FATAL);
        clip = new H264Clip;
    }
    static void TearDownTestSuite()
    {
        delete clip;
        clip = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(int(clip->packets.size()), Pictures);
        ASSERT_TRUE(clip->key(0));
        ASSERT_FALSE(clip->key(3));
        ASSERT_EQ(clip->nextKey(1), Gop) << "the tests below count on a key frame every " << Gop;
        auto *c = new RTMPClientConfiguration;
        c->setHost("127.0.0.1:1935");
        configuration = LinkConfiguration::share(c);
        link = new RTMPClient(configuration);
        wrapper = std::make_unique<LinkFLVSubscribeWrapper>(&subscriber, link, nullptr);
        QObject::connect(wrapper.get(), &koq::broker::SubscribeWrapper::message,
                         [this](const koq::broker::Message &m) { bytes += m.data(); });
        koq::broker::Message description(koq::broker::Topic(), QByteArray(), 0);
        description.setProperty(koq::broker::AVStreamProperty, QVariant::fromValue(clip->stream));
        wrapper->handleMessage(description);
        ASSERT_TRUE(wrapper->hasFormatStream());
    }
    void TearDown() override
    {
        wrapper.reset();
        if (link) {
            link->deleteLater(); // in its own thread
        }
    }
    void feed(int from, int to)
    {
        for (int i = from; i < to; ++i) {
            wrapper->handleMessage(packetMessage(clip->packets[size_t(i)]));
        }
    }
    // The link's queue full (nothing fits) or with room.
    void setQueueFull(bool full) { link->setMaxQueuedBytes(full ? 0 : RTMPClient::DefaultMaxQueuedBytes); }
    std::vector<std::vector<FlvPicture>> streams()
    {
        // The muxer's last bytes leave when its stream ends.
        wrapper->onLinkTranmissionChanged(false);
        return flvStreams(bytes);
    }

    static inline H264Clip *clip = nullptr;
    SharedLinkConfigurationPointer configuration;
    RTMPClient *link = nullptr;
    koq::broker::WrappableSubscriber subscriber;
    std::unique_ptr<LinkFLVSubscribeWrapper> wrapper;
    QByteArray bytes;
};

TEST_F(FlvWrapper, AStreamStartsAtAKeyFrameAndGoesOnFromPictureToPicture)
{
    feed(0, Pictures);
    const auto s = streams();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(indices(s[0]), range(0, Pictures)) << "nothing is lost: nothing is left out";
}

TEST_F(FlvWrapper, AStreamJoinedBetweenKeyFramesStartsAtTheNextOne)
{
    feed(3, Pictures);
    const auto s = streams();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(indices(s[0]), range(Gop, Pictures));
    ASSERT_FALSE(s[0].empty());
    EXPECT_TRUE(s[0].front().key);
}

TEST_F(FlvWrapper, ANewConnectionsStreamStartsAtTheNextKeyFrame)
{
    feed(0, 14);
    wrapper->onLinkTranmissionChanged(false); // the connection failed
    feed(14, 16);
    wrapper->onLinkTranmissionChanged(true); // a new one: a new stream
    feed(16, Pictures);
    const auto s = streams();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(indices(s[0]), range(0, 14));
    EXPECT_EQ(indices(s[1]), range(2 * Gop, Pictures));
}

TEST_F(FlvWrapper, AFullQueueCostsPicturesUpToTheNextKeyFrameWithRoomAgain)
{
    feed(0, 4);
    setQueueFull(true);
    feed(4, 6);
    setQueueFull(false);
    feed(6, 2 * Gop + 2);
    setQueueFull(true);
    feed(2 * Gop + 2, 3 * Gop + 1); // the key frame at 3 * Gop goes too
    setQueueFull(false);
    feed(3 * Gop + 1, Pictures);
    const auto s = streams();
    ASSERT_EQ(s.size(), 1u);
    std::vector<int> expected = range(0, 4);
    for (int i : range(Gop, 2 * Gop + 2)) {
        expected.push_back(i);
    }
    EXPECT_EQ(indices(s[0]), expected) << "after the key frame lost, nothing until the stream ends";
}

TEST_F(FlvWrapper, APictureTheMuxerRefusesCostsThePicturesUpToTheNextKeyFrame)
{
    feed(0, 5);
    // Picture 5 with a time stamp behind the last one written: the muxer
    // takes no packet whose decoding time runs backwards.
    const koav::FFmpegAVPacket &picture = *clip->packets[5];
    ::AVPacket *behind = av_packet_clone(picture.nativePacket());
    ASSERT_TRUE(behind);
    behind->pts = behind->dts = 2 * Step;
    const auto refused = std::make_shared<koav::FFmpegAVPacket>(behind);
    refused->setTimeBase(picture.timeBase());
    refused->setStreamIndex(picture.streamIndex());
    refused->setProperties(picture.properties());
    wrapper->handleMessage(packetMessage(refused));
    feed(6, Pictures);
    const auto s = streams();
    ASSERT_EQ(s.size(), 1u);
    std::vector<int> expected = range(0, 5);
    for (int i : range(Gop, Pictures)) {
        expected.push_back(i);
    }
    EXPECT_EQ(indices(s[0]), expected);
}

} // namespace
