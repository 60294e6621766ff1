// The framer base against a source driven by hand: one upstream
// subscription per topic, attributes forwarded with force, channel states
// both ways, upstream removal and the framer's return to the topic; then the
// H.265 framer fed with RTP packets of a real H.265 clip.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoFramer.h"
#include "framer_test_support.h"
#include "transmissibleavframe.h"

#include "clip.h"
#include "qt_printers.h"
#include "qt_wait.h"
#include "rtp-payload.h"
#include "rtp_h265_test_util.h"
#include "rtpframecontroller.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

const QByteArray Cid = QByteArrayLiteral("T-FRAMER-TEST-000001");

// ---------------------------------------------------------------- base

// Passes every upstream message on, its data prefixed with "echo:".
class EchoSubscriber : public DeviceVideoSubscriber
{
public:
    using DeviceVideoSubscriber::DeviceVideoSubscriber;
    void onVideoChannelStateChanged(DeviceVideoProtocol::Channel, DeviceVideoProtocol::ChannelState) override
    {
    }
    void onMessage(const Message &message) override
    {
        if (!message.constData().isEmpty()) {
            emit frame(Message(topic(), "echo:" + message.constData(), message.timestamp()));
        }
    }
};

class EchoFramer : public DeviceVideoFramer
{
public:
    explicit EchoFramer(DeviceVideoProtocol *source) : m_source(source)
    {
        connect(source, &DeviceVideoProtocol::videoChannelStateChanged, this,
                &DeviceVideoFramer::onVideoChannelStateChanged);
    }
    void requestVideoChannelState(QByteArray deviceID, quint8 channel) override
    {
        if (m_source) {
            m_source->requestVideoChannelState(deviceID, channel);
        }
    }
    DeviceVideoProtocol *sourceProtocol() override { return m_source; }
    DeviceVideoSubscriber *createSubscriber(Subscriber *upstream, QObject *parent) override
    {
        ++workersMade;
        return new EchoSubscriber(upstream, parent);
    }
    int workersMade = 0;

private:
    QPointer<DeviceVideoProtocol> m_source;
};

TEST(DeviceVideoFramer, OneUpstreamSubscriptionPerTopicWhileConsumersStay)
{
    FakeVideoSource source;
    EchoFramer framer(&source);
    EXPECT_EQ(framer.subscribe(Topic(Cid, 1), nullptr), nullptr) << "no broker before restart";
    framer.restart();

    const Topic topic(Cid, 1);
    auto first = std::make_unique<Consumer>(&framer, topic);
    auto second = std::make_unique<Consumer>(&framer, topic);
    ASSERT_EVENTUALLY(first->joined && second->joined, 2000);
    ASSERT_EVENTUALLY(source.broker->subscriberCount(topic) == 1, 2000);
    EXPECT_EQ(framer.workersMade, 1);
    EXPECT_EQ(source.added, QList<Topic>{topic});

    source.publish(Message(topic, "abc", 7));
    ASSERT_EVENTUALLY(first->messages.size() == 1 && second->messages.size() == 1, 2000);
    EXPECT_EQ(first->messages[0].constData(), "echo:abc");
    EXPECT_EQ(first->messages[0].timestamp(), 7);
    EXPECT_EQ(first->messages[0].constData().constData(), second->messages[0].constData().constData())
        << "one message, shared by both consumers";

    first->subscriber->unsubscribe();
    ASSERT_EVENTUALLY(first->left, 2000);
    QTest::qWait(20);
    EXPECT_TRUE(source.removed.isEmpty()) << "the second consumer still needs the topic";
    second->subscriber->unsubscribe();
    ASSERT_EVENTUALLY(source.removed == QList<Topic>{topic}, 2000);
    ASSERT_EVENTUALLY(framer.worker(topic) == nullptr, 2000);
}

TEST(DeviceVideoFramer, ConsumerThatLeavesAtOnceLeavesNothingOpenUpstream)
{
    FakeVideoSource source;
    EchoFramer framer(&source);
    framer.restart();
    const Topic topic(Cid, 1);
    for (int i = 0; i < 5; ++i) {
        Subscriber *s = framer.subscribe(topic, nullptr);
        // Leaves inside its own join, before the framer's upstream
        // subscription has joined upstream.
        QObject::connect(s, &Subscriber::subscribed, s, [s] { s->unsubscribe(); });
        QObject::connect(s, &Subscriber::unsubscribed, s, &QObject::deleteLater);
    }
    QTest::qWait(50);
    EXPECT_EQ(source.broker->subscriberCount(topic), 0);
    EXPECT_EQ(source.added.size(), source.removed.size());
}

TEST(DeviceVideoFramer, QualityIsForwardedWithForceAndStatesTravelBothWays)
{
    FakeVideoSource source;
    EchoFramer framer(&source);
    framer.restart();
    const Topic topic(Cid, 2);
    Consumer consumer(&framer, topic, 0x83);
    ASSERT_EVENTUALLY(source.attributes.size() == 1, 2000);
    EXPECT_EQ(source.attributes[0].first, VideoQualityAttribute);
    EXPECT_EQ(source.attributes[0].second.toUInt(), 0x83u);
    EXPECT_EQ(source.stateRequests.size(), 1) << "a joining consumer asks for the channel's state";
    EXPECT_EQ(source.stateRequests[0], qMakePair(Cid, quint8(2)));

    // The same value again: nothing without force (the framer's own broker
    // drops it), forwarded with force even though upstream holds it.
    consumer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x83, false);
    QTest::qWait(30);
    EXPECT_EQ(source.attributes.size(), 1);
    consumer.subscriber->setTopicAttribute(VideoQualityAttribute, 0x83, true);
    ASSERT_EVENTUALLY(source.attributes.size() == 2, 2000);
    consumer.subscriber->setTopicAttribute(1234, 5, true);
    QTest::qWait(30);
    EXPECT_EQ(source.attributes.size(), 2) << "only the quality goes upstream";

    source.announce(Cid, 2, DeviceVideoProtocol::ChannelTimeout);
    ASSERT_EVENTUALLY(consumer.states.size() == 1, 2000);
    EXPECT_EQ(consumer.states[0], DeviceVideoProtocol::ChannelTimeout);
}

TEST(DeviceVideoFramer, TopicRemovedUpstreamIsFollowedAgainForConsumersThatStay)
{
    FakeVideoSource source;
    EchoFramer framer(&source);
    framer.setResubscribeDelays(20, 80);
    framer.restart();
    const Topic topic(Cid, 1);
    Consumer consumer(&framer, topic, 0x82);
    ASSERT_EVENTUALLY(source.attributes.size() == 1, 2000);
    QPointer<DeviceVideoSubscriber> firstWorker = framer.worker(topic);
    ASSERT_TRUE(firstWorker);

    // The cloud refuses the channel: upstream removes the topic.
    source.removeTopic(topic);
    EXPECT_EQ(framer.worker(topic), nullptr) << "never used again";
    ASSERT_EVENTUALLY(!firstWorker, 2000);
    source.publish(Message(topic, "lost", 1)); // no upstream subscription: goes nowhere
    EXPECT_FALSE(consumer.left) << "the consumer stays subscribed";

    // After the pause the framer follows the topic again and asks for the
    // consumer's quality once more.
    ASSERT_EVENTUALLY(source.added.size() == 2 && source.attributes.size() == 2, 2000);
    EXPECT_EQ(source.attributes[1].second.toUInt(), 0x82u);
    EXPECT_EQ(framer.workersMade, 2);
    source.publish(Message(topic, "back", 2));
    ASSERT_EVENTUALLY(consumer.messages.size() == 1, 2000);
    EXPECT_EQ(consumer.messages[0].constData(), "echo:back");

    // Removed again and again: the pause grows; the consumer leaving in the
    // meantime ends it.
    source.removeTopic(topic);
    ASSERT_EVENTUALLY(source.added.size() == 3, 2000);
    source.removeTopic(topic);
    consumer.subscriber->unsubscribe();
    ASSERT_EVENTUALLY(consumer.left, 2000);
    QTest::qWait(200);
    EXPECT_EQ(source.added.size(), 3);
    EXPECT_EQ(framer.worker(topic), nullptr);
}

TEST(DeviceVideoFramer, NoSourceOrARefusalRemovesTheTopic)
{
    FakeVideoSource source;
    source.refuse = true;
    EchoFramer framer(&source);
    framer.restart();
    Consumer refused(&framer, Topic(Cid, 1));
    ASSERT_EVENTUALLY(refused.left, 2000);
    EXPECT_EQ(refused.leftReason, Subscriber::TopicRemoved);
    ASSERT_FALSE(refused.messages.isEmpty());
    EXPECT_TRUE(refused.messages.last().constData().isEmpty());

    auto *gone = new FakeVideoSource;
    EchoFramer orphan(gone);
    orphan.restart();
    delete gone;
    Consumer orphaned(&orphan, Topic(Cid, 1));
    ASSERT_EVENTUALLY(orphaned.left, 2000);
    EXPECT_EQ(orphaned.leftReason, Subscriber::TopicRemoved);
}

TEST(Broker, DeliverToOneSubscriberOnlyWhileItStandsInTheTable)
{
    koq::broker::Broker broker;
    const Topic topic(Cid, 4);
    Subscriber *stays = broker.subscribe(topic);
    Subscriber *leaves = broker.subscribe(topic);
    QList<QByteArray> toStays, toLeaves;
    QObject::connect(stays, &Subscriber::message, [&](const Message &m) { toStays.append(m.constData()); });
    QObject::connect(leaves, &Subscriber::message, [&](const Message &m) { toLeaves.append(m.constData()); });
    ASSERT_EVENTUALLY(broker.subscriberCount(topic) == 2, 2000);

    EXPECT_TRUE(broker.deliverTo(stays, Message(topic, "one", 0)));
    EXPECT_EQ(toStays, QList<QByteArray>{"one"});
    EXPECT_TRUE(toLeaves.isEmpty()) << "the others get nothing";
    EXPECT_FALSE(broker.deliverTo(stays, Message(Topic(Cid, 5), "other topic", 0)));

    leaves->unsubscribe();
    ASSERT_EVENTUALLY(broker.subscriberCount(topic) == 1, 2000);
    EXPECT_FALSE(broker.deliverTo(leaves, Message(topic, "late", 0)));
    Subscriber *gone = leaves;
    delete leaves;
    EXPECT_FALSE(broker.deliverTo(gone, Message(topic, "gone", 0))); // compared, not followed
    EXPECT_TRUE(toLeaves.isEmpty());
    delete stays;
}

// ---------------------------------------------------------------- H.265

// RTP packets of a clip, cut by the RTP H.265 packer (payload type 98).
struct RtpClip
{
    koavtest::Clip clip;
    std::vector<std::vector<QByteArray>> packets; // per access unit
};

RtpClip packetise(const koavtest::ClipSpec &spec, quint32 firstTimestamp)
{
    RtpClip out;
    out.clip = koavtest::makeClip(spec);
    rtppay_handler handler{};
    handler.alloc = [](void *, int bytes) -> void * { return std::malloc(size_t(bytes)); };
    handler.free = [](void *, void *buffer) { std::free(buffer); };
    handler.packet = [](void *param, const void *data, int bytes, uint32_t, int) {
        static_cast<std::vector<QByteArray> *>(param)->emplace_back(static_cast<const char *>(data), bytes);
        return 0;
    };
    std::vector<QByteArray> sink;
    rtppay_packer *packer = rtppay_packer_create(98, "H265", 1000, 0x1234, &handler, &sink);
    for (size_t i = 0; i < out.clip.units.size(); ++i) {
        sink.clear();
        const std::string &unit = out.clip.units[i];
        EXPECT_EQ(
            rtppay_packer_input(packer, unit.data(), int(unit.size()), firstTimestamp + quint32(i) * 3000),
            0);
        out.packets.push_back(sink);
    }
    rtppay_packer_destroy(packer);
    return out;
}

// Digests of the pictures an H.265 decoder makes of the access units.
QList<QByteArray> pictureDigests(const std::vector<QByteArray> &units)
{
    QList<QByteArray> digests;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *picture = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(context, picture) == 0) {
            QCryptographicHash hash(QCryptographicHash::Md5);
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane ? picture->height / 2 : picture->height;
                const int width = plane ? picture->width / 2 : picture->width;
                for (int y = 0; y < rows; ++y) {
                    hash.addData(
                        reinterpret_cast<const char *>(picture->data[plane] + y * picture->linesize[plane]),
                        width);
                }
            }
            digests.append(hash.result());
        }
    };
    for (const QByteArray &unit : units) {
        av_new_packet(packet, unit.size());
        std::memcpy(packet->data, unit.constData(), size_t(unit.size()));
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return digests;
}

TEST(CloudDeviceVideoH265Framer, FramesDecodeToTheSourcePictures)
{
    koavtest::ClipSpec spec;
    spec.frames = 40;
    // A time line whose top bit is set: message timestamps stay positive.
    const quint32 first = 0xFFFF0000u;
    const RtpClip rtp = packetise(spec, first);

    FakeVideoSource source;
    CloudDeviceVideoH265Framer framer(&source);
    framer.restart();
    const Topic topic(Cid, 1);
    Consumer viewer(&framer, topic);
    Consumer relay(&framer, topic);
    ASSERT_EVENTUALLY(viewer.joined && relay.joined && source.broker->subscriberCount(topic) == 1, 2000);

    // Non-key frames first (from the middle of the clip, earlier in time):
    // nothing comes of them.
    for (int i = 31; i <= 32; ++i) {
        for (QByteArray packet : rtp.packets[size_t(i)]) {
            const quint32 ts = first - quint32(40 - i) * 3000;
            packet[4] = char(ts >> 24);
            packet[5] = char(ts >> 16);
            packet[6] = char(ts >> 8);
            packet[7] = char(ts);
            packet[2] = char(0); // sequence numbers far from the clip's
            source.publish(Message(topic, packet, 0));
        }
    }
    for (const auto &frame : rtp.packets) {
        for (const QByteArray &packet : frame) {
            Message m(topic, packet, 1234567);
            m.setProperty(koq::broker::CloudDeviceVideoFormatProperty, QVariant::fromValue<quint8>(5));
            source.publish(m);
        }
    }
    ASSERT_EVENTUALLY(
        viewer.messages.size() >= spec.frames - 1 && relay.messages.size() == viewer.messages.size(), 5000);

    std::vector<QByteArray> units;
    for (int i = 0; i < viewer.messages.size(); ++i) {
        const Message &m = viewer.messages[i];
        TransmissibleAVFrame frame;
        ASSERT_TRUE(TransmissibleAVFrame::fromPacket(m.constData(), &frame)) << i;
        const quint32 ts = first + quint32(i) * 3000;
        EXPECT_EQ(frame.timestamp(), ts) << i;
        EXPECT_EQ(m.timestamp(), qint64(ts)) << i;
        EXPECT_EQ(frame.isKeyFrame(), i % spec.gop == 0) << i;
        EXPECT_EQ(frame.reserved(), 0u);
        EXPECT_TRUE(m.properties().isEmpty()) << "the cloud's format byte is not passed on";
        EXPECT_EQ(m.constData().constData(), relay.messages[i].constData().constData()) << "decoded once";
        units.emplace_back(frame.payload(), frame.payloadSize());
    }
    std::vector<QByteArray> sourceUnits;
    for (size_t i = 0; i < units.size(); ++i) {
        sourceUnits.emplace_back(QByteArray::fromStdString(rtp.clip.units[i]));
    }
    const QList<QByteArray> expected = pictureDigests(sourceUnits);
    ASSERT_EQ(expected.size(), int(units.size()));
    EXPECT_EQ(pictureDigests(units), expected);
}

TEST(CloudDeviceVideoH265Framer, ChannelTimeoutResetsOnlyThatChannel)
{
    koavtest::ClipSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.frames = 10;
    const RtpClip rtp = packetise(spec, 90000);
    size_t split = 1;
    while (split < rtp.packets.size() && rtp.packets[split].size() < 2) {
        ++split;
    }
    ASSERT_LT(split, rtp.packets.size()) << "a frame of more than one packet";

    FakeVideoSource source;
    CloudDeviceVideoH265Framer framer(&source);
    framer.restart();
    const Topic one(Cid, 1), two(Cid, 2);
    Consumer a(&framer, one), b(&framer, two);
    ASSERT_EVENTUALLY(a.joined && b.joined && source.broker->subscriberCount(one) == 1 &&
                          source.broker->subscriberCount(two) == 1,
                      2000);
    for (const Topic &topic : {one, two}) {
        for (size_t i = 0; i < split; ++i) {
            for (const QByteArray &packet : rtp.packets[i]) {
                source.publish(Message(topic, packet, 0));
            }
        }
        source.publish(Message(topic, rtp.packets[split][0], 0)); // the start of a frame
    }
    auto pending = [&](const Topic &t) {
        return static_cast<CloudDeviceH265Subscriber *>(framer.worker(t))
            ->frameController()
            ->pendingFrames()
            .size();
    };
    ASSERT_EQ(a.messages.size(), int(split));
    ASSERT_EQ(pending(one), 1u);
    ASSERT_EQ(pending(two), 1u);
    source.announce(Cid, 1, DeviceVideoProtocol::ChannelTimeout);
    ASSERT_EVENTUALLY(pending(one) == 0, 2000);
    EXPECT_EQ(pending(two), 1u);
    source.announce(Cid, 2, DeviceVideoProtocol::ChannelTransmiting);
    QTest::qWait(20);
    EXPECT_EQ(pending(two), 1u);
}

// The clip's packets numbered from `sequence` on and timed from `timestamp`
// on, as a sender with that numbering and time line sends them.
std::vector<QByteArray> sentAs(const RtpClip &rtp, quint16 sequence, quint32 timestamp)
{
    std::vector<QByteArray> out;
    for (size_t frame = 0; frame < rtp.packets.size(); ++frame) {
        const quint32 ts = timestamp + quint32(frame) * 3000;
        for (QByteArray packet : rtp.packets[frame]) {
            packet[2] = char(sequence >> 8);
            packet[3] = char(sequence);
            packet[4] = char(ts >> 24);
            packet[5] = char(ts >> 16);
            packet[6] = char(ts >> 8);
            packet[7] = char(ts);
            ++sequence;
            out.push_back(packet);
        }
    }
    return out;
}

// The frames a consumer received from `from` on: each one's timestamp, and
// the digests of the pictures they decode to.
void expectClipFrom(const QList<Message> &messages, int from, const RtpClip &rtp, quint32 timestamp)
{
    std::vector<QByteArray> units;
    for (int i = from; i < messages.size(); ++i) {
        TransmissibleAVFrame frame;
        ASSERT_TRUE(TransmissibleAVFrame::fromPacket(messages[i].constData(), &frame)) << i;
        EXPECT_EQ(frame.timestamp(), timestamp + quint32(i - from) * 3000) << i;
        units.emplace_back(frame.payload(), frame.payloadSize());
    }
    std::vector<QByteArray> sourceUnits;
    for (size_t i = 0; i < units.size(); ++i) {
        sourceUnits.emplace_back(QByteArray::fromStdString(rtp.clip.units[i]));
    }
    EXPECT_EQ(pictureDigests(units), pictureDigests(sourceUnits));
}

// An H.265 framer over a source of the test, with one consumer of a channel.
struct FramedChannel
{
    FramedChannel() : framer(&source)
    {
        framer.restart();
        viewer = std::make_unique<Consumer>(&framer, topic);
    }
    bool joined() const { return viewer->joined && source.broker->subscriberCount(topic) == 1; }
    void send(const std::vector<QByteArray> &packets)
    {
        for (const QByteArray &packet : packets) {
            source.publish(Message(topic, packet, 0));
        }
    }

    FakeVideoSource source;
    CloudDeviceVideoH265Framer framer;
    const Topic topic{Cid, 1};
    std::unique_ptr<Consumer> viewer;
};

// A device that went away and came back (or whose stream the cloud opened
// again) sends with a numbering and a time line of its own: its frames are
// passed on from its first packets, however its numbers stand to the old
// stream's. The old stream ran 20 s.
TEST(CloudDeviceVideoH265Framer, ASenderThatStartsAfreshIsTakenUpAtOnce)
{
    koavtest::ClipSpec spec;
    spec.frames = 30;
    spec.gop = 10;
    const RtpClip rtp = packetise(spec, 0);
    const quint16 oldSequence = 40000;
    const quint32 oldTimestamp = 0x7000'0000u;
    const quint32 ranFor = 20 * 90000;
    const struct
    {
        const char *name;
        quint16 sequence;
        quint32 timestamp;
    } cases[] = {
        {"numbering and time line from the old start again", oldSequence, oldTimestamp},
        {"numbering ahead, time line far behind", quint16(oldSequence + 20000), 0x1000'0000u},
        {"numbering far behind, time line ahead", quint16(oldSequence - 30000),
         oldTimestamp + ranFor + 0x0100'0000u},
        {"numbering goes on, time line far behind", quint16(oldSequence + 3000), 0x2000'0000u},
        {"numbering far behind, time line just behind", 5, oldTimestamp + ranFor - 4 * 90000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FramedChannel channel;
        ASSERT_EVENTUALLY(channel.joined(), 2000);
        const QList<Message> &frames = channel.viewer->messages;

        // The old stream: its last packets, 20 s into it.
        channel.send(sentAs(rtp, quint16(oldSequence + 20 * 30), oldTimestamp + ranFor - 30 * 3000));
        ASSERT_EVENTUALLY(frames.size() >= spec.frames - 1, 2000);
        const int before = frames.size();

        channel.send(sentAs(rtp, c.sequence, c.timestamp));
        ASSERT_EVENTUALLY(frames.size() >= before + spec.frames - 1, 5000)
            << "frames of the new stream: " << frames.size() - before;
        expectClipFrom(frames, before, rtp, c.timestamp);
    }
}

// One packet far off the stream's numbering or time line (a stray, or a
// sender's restart that goes no further) costs no frame of the stream.
TEST(CloudDeviceVideoH265Framer, AStrayPacketDoesNotStartTheStreamAfresh)
{
    koavtest::ClipSpec spec;
    spec.frames = 20;
    const RtpClip rtp = packetise(spec, 0);
    const std::vector<QByteArray> stream = sentAs(rtp, 100, 900000);
    const struct
    {
        const char *name;
        int sequenceShift;
        quint32 timestampShift;
        int copies;
    } cases[] = {
        {"numbering far behind", -20000, 0, 1},
        {"time line half a cycle away", 0, 0x8000'0000u - 900000, 1},
        {"both far ahead", 10000, 0x1000'0000u, 1},
        // Held as units of one aggregation packet up to a bound, then dropped.
        {"one far number a thousand times", 10000, 0x1000'0000u, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FramedChannel channel;
        ASSERT_EVENTUALLY(channel.joined(), 2000);
        std::vector<QByteArray> packets = stream;
        const size_t middle = stream.size() / 2;
        packets.insert(packets.begin() + long(middle), size_t(c.copies),
                       sentAs(rtp, quint16(100 + c.sequenceShift), 900000 + c.timestampShift)[middle]);
        channel.send(packets);
        ASSERT_EVENTUALLY(channel.viewer->messages.size() >= spec.frames - 1, 5000);
        expectClipFrom(channel.viewer->messages, 0, rtp, 900000);
    }
}

// A key frame complete but held behind an incomplete frame (a lone VPS
// whose frame never ends), and then, with the key frame's time and the
// number just in front of it, the end of some fragment: the framer put that
// fragment's bytes, which have no start code, in front of the key frame's
// and published them as the picture (with the lone VPS as a frame of its
// own). The packet is refused; what is published are access units.
TEST(CloudDeviceVideoH265Framer, PublishesOnlyAccessUnits)
{
    using namespace rtptest;
    const QByteArray vps = nal(32, 10), sps = nal(33, 20), pps = nal(34, 6);
    const QByteArray idr = nal(19, 120, true, 0x11), slice = nal(1, 120, true, 0x22);
    const QVector<QByteArray> idrFu = fuPayloads(idr, 60), sliceFu = fuPayloads(slice, 60);
    ASSERT_EQ(idrFu.size(), 2);
    ASSERT_EQ(sliceFu.size(), 2);

    FramedChannel channel;
    ASSERT_EVENTUALLY(channel.joined(), 2000);
    std::vector<QByteArray> packets = {
        rtp(65535, 0xFFFFFFFFu, vps), // its frame never ends
        rtp(1, 0, vps),         rtp(2, 0, sps), rtp(3, 0, pps), rtp(4, 0, idrFu[0]), rtp(5, 0, idrFu[1], true),
        rtp(0, 0, sliceFu[1]), // the end of a fragment, just in front of the key frame
    };
    // Three pictures: the lone VPS is given up, and what waited behind it
    // goes; a fourth tells that everything before it has been published.
    quint16 seq = 6;
    for (quint32 ts = 3600; ts <= 14400; ts += 3600, seq = quint16(seq + 2)) {
        packets.push_back(rtp(seq, ts, sliceFu[0]));
        packets.push_back(rtp(quint16(seq + 1), ts, sliceFu[1], true));
    }
    channel.send(packets);

    const struct
    {
        quint32 timestamp;
        bool key;
        QByteArray accessUnit;
    } expected[] = {
        {0, true, annexB(vps) + annexB(sps) + annexB(pps) + annexB(idr)},
        {3600, false, annexB(slice)},
        {7200, false, annexB(slice)},
        {10800, false, annexB(slice)},
        {14400, false, annexB(slice)},
    };
    const QList<Message> &published = channel.viewer->messages;
    ASSERT_EVENTUALLY(!published.isEmpty() && published.last().timestamp() == 14400, 2000);
    // Each frame as its time, key flag and first bytes, then whole.
    auto line = [](quint32 timestamp, bool key, const QByteArray &bytes) {
        return QString("%1%2 %3").arg(timestamp).arg(key ? " key" : "").arg(QString(bytes.left(8).toHex(' ')));
    };
    QStringList got, want;
    QList<QByteArray> units;
    for (const Message &m : published) {
        TransmissibleAVFrame frame;
        ASSERT_TRUE(TransmissibleAVFrame::fromPacket(m.constData(), &frame));
        units.append(QByteArray(frame.payload(), frame.payloadSize()));
        got << line(frame.timestamp(), frame.isKeyFrame(), units.last());
    }
    for (const auto &e : expected) {
        want << line(e.timestamp, e.key, e.accessUnit);
    }
    ASSERT_EQ(got, want);
    for (int i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i], expected[i].accessUnit) << i;
    }
}

TEST(FrameRecord, SixByteHeader)
{
    const struct
    {
        QByteArray record;
        bool parsed;
        bool key;
        qint32 timestamp;
        QByteArray payload;
    } cases[] = {
        {QByteArray::fromHex("008004030201AABB"), true, true, 0x01020304, QByteArray::fromHex("AABB")},
        {QByteArray::fromHex("FF7F04030201"), true, false, 0x01020304, QByteArray()},
        {QByteArray::fromHex("0000FFFFFFFF00"), true, false, -1, QByteArray::fromHex("00")},
        {QByteArray::fromHex("0080040302"), false, false, 0, QByteArray()},
        {QByteArray(), false, false, 0, QByteArray()},
    };
    for (const auto &c : cases) {
        FrameRecord record;
        EXPECT_EQ(parseFrameRecord(c.record, record), c.parsed) << c.record.toHex().constData();
        if (!c.parsed) {
            EXPECT_EQ(record.payload, nullptr);
            continue;
        }
        EXPECT_EQ(record.keyFrame, c.key);
        EXPECT_EQ(record.timestamp, c.timestamp);
        EXPECT_EQ(QByteArray(record.payload, record.payloadLength), c.payload);
    }
}

} // namespace
