// The H.264 framer and the MPEG-TS framer over a hand-driven H.265 source:
// packets travel as shared objects, a consumer that joins a running stream
// gets its description alone, and the MPEG-TS bytes after "update_format"
// are read by ffprobe without error.
#include "DeviceVideoH264Framer.h"
#include "DeviceVideoH264MpegTSFramer.h"
#include "framer_test_support.h"
#include "transmissibleavframe.h"

#include "clip.h"
#include "qt_wait.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

namespace {

const QByteArray Cid = QByteArrayLiteral("T-FRAMER-TEST-000002");

// H.265 frames as the H.265 framer publishes them.
class H265Feed
{
public:
    explicit H265Feed(int frames)
    {
        koavtest::ClipSpec spec;
        spec.frames = frames;
        m_clip = koavtest::makeClip(spec);
    }
    int size() const { return int(m_clip.units.size()); }
    Message frame(const Topic &topic, int i) const
    {
        TransmissibleAVFrame f;
        f.setKeyFrame(i % m_clip.spec.gop == 0);
        const quint32 ts = 0xFFFFFFFFu - 30000 + quint32(i) * 3000; // wraps mid-clip
        f.setTimestamp(ts);
        const std::string &unit = m_clip.units[size_t(i)];
        return Message(topic, f.toPacket([&unit](QByteArray &out) {
            out.append(unit.data(), int(unit.size()));
            return qint64(unit.size());
        }),
                       qint64(ts));
    }

private:
    koavtest::Clip m_clip;
};

int queuedIn(DeviceVideoFramer &framer, const Topic &topic)
{
    auto *w = qobject_cast<DeviceVideoTranscodedSubscriber *>(framer.worker(topic));
    return w ? w->transcoder()->queuedFrames() : 0;
}

bool isStreamMessage(const Message &m)
{
    koav::AVStream stream;
    return avStreamOf(m, stream);
}

TEST(DeviceVideoH264Framer, PacketsAsSharedObjectsAndTheStreamForLateJoiners)
{
    FakeVideoSource source;
    DeviceVideoH264Framer framer(&source);
    framer.restart();
    QSignalSpy announced(&framer, &DeviceVideoTranscodedFramer::topicEncoderStreamChanged);
    QSignalSpy answered(&framer, &DeviceVideoTranscodedFramer::topicStream);
    const Topic topic(Cid, 1);

    Consumer first(&framer, topic, 0x83);
    ASSERT_EVENTUALLY(first.joined && source.broker->subscriberCount(topic) == 1, 2000);
    framer.requestTopicAVStream(topic);
    QTest::qWait(20);
    EXPECT_EQ(answered.size(), 0) << "no stream known yet";

    const H265Feed feed(45);
    for (int i = 0; i < feed.size(); ++i) {
        ASSERT_EVENTUALLY(queuedIn(framer, topic) < 4, 10000);
        source.publish(feed.frame(topic, i));
    }
    ASSERT_EVENTUALLY(first.messages.size() >= 20 && queuedIn(framer, topic) == 0, 20000);
    QTest::qWait(100); // the last packets on their way
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0][0].value<Topic>(), topic);

    koav::AVPacket::Ptr previous;
    for (const Message &m : first.messages) {
        EXPECT_FALSE(isStreamMessage(m)) << "the first consumer joined before the encoder came up";
        EXPECT_TRUE(m.constData().isEmpty());
        EXPECT_TRUE(m.property(koq::broker::VideoIsTranscodedProperty).toBool());
        const koav::AVPacket::Ptr packet = transcodedPacketOf(m);
        ASSERT_TRUE(packet);
        EXPECT_EQ(m.timestamp(), qint64(quint32(packet->pts())));
        if (previous) {
            EXPECT_GT(packet->pts(), previous->pts()) << "one time line across the device clock's wrap";
        }
        previous = packet;
    }
    EXPECT_EQ(transcodedPacketOf(first.messages[0])->property(koav::AVPacket::KeyFrameProperty), 1);

    // A late joiner gets the description, addressed to it alone.
    Consumer late(&framer, topic, 0x83);
    ASSERT_EVENTUALLY(late.messages.size() == 1, 2000);
    ASSERT_TRUE(isStreamMessage(late.messages[0]));
    EXPECT_EQ(late.messages[0].timestamp(), 0);
    EXPECT_TRUE(late.messages[0].constData().isEmpty());
    koav::AVStream stream;
    ASSERT_TRUE(avStreamOf(late.messages[0], stream));
    EXPECT_EQ(stream.name(), "h264");
    for (const Message &m : first.messages) {
        EXPECT_FALSE(isStreamMessage(m));
    }

    // Both receive the same packet objects from here on.
    const int before = first.messages.size();
    source.publish(feed.frame(topic, 0)); // a key frame moves the encoder on
    ASSERT_EVENTUALLY(late.messages.size() >= 2 && first.messages.size() > before, 10000);
    EXPECT_EQ(transcodedPacketOf(late.messages[1]).get(), transcodedPacketOf(first.messages[before]).get());

    framer.requestTopicAVStream(topic);
    framer.requestTopicAVStream(topic);
    ASSERT_EVENTUALLY(answered.size() == 2, 2000);

    // Once the last consumer has left, the stream is forgotten.
    first.subscriber->unsubscribe();
    late.subscriber->unsubscribe();
    ASSERT_EVENTUALLY(first.left && late.left && framer.worker(topic) == nullptr, 2000);
    QTest::qWait(20);
    framer.requestTopicAVStream(topic);
    QTest::qWait(20);
    EXPECT_EQ(answered.size(), 2);
}

struct Probe
{
    QString errors;
    int frames = -1;
};

Probe probe(const QString &path)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable("ffprobe"),
            {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", path});
    p.waitForFinished(60000);
    // One count per stream section (the program's and the stream's own).
    return {QString::fromUtf8(p.readAllStandardError()),
            p.readAllStandardOutput().split('\n').first().toInt()};
}

TEST(DeviceVideoH264MpegTSFramer, BytesAfterUpdateFormatAreMpegTs)
{
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) {
        GTEST_SKIP() << "ffprobe not installed (package ffmpeg)";
    }
    FakeVideoSource source;
    DeviceVideoH264Framer h264(&source);
    h264.restart();
    DeviceVideoH264MpegTSFramer ts(&h264);
    QObject::connect(&h264, &DeviceVideoTranscodedFramer::topicEncoderStreamChanged, &ts,
                     &DeviceVideoFormatFramer::onTopicEncoderStreamChanged);
    ts.restart();
    const Topic topic(Cid, 3);

    // A relay on the MPEG-TS framer pulls the H.264 framer, which pulls the source.
    Consumer relay(&ts, topic, 0x83);
    ASSERT_EVENTUALLY(relay.joined && source.broker->subscriberCount(topic) == 1, 2000);
    ASSERT_EQ(source.attributes.size(), 1) << "the quality travels up two framers";
    EXPECT_EQ(source.attributes[0].second.toUInt(), 0x83u);

    const H265Feed feed(75);
    for (int i = 0; i < feed.size(); ++i) {
        ASSERT_EVENTUALLY(queuedIn(h264, topic) < 4, 10000);
        source.publish(feed.frame(topic, i));
    }
    ASSERT_EVENTUALLY(relay.messages.size() >= 40, 20000);

    // The marker is the one process-wide buffer, recognised by identity.
    ASSERT_TRUE(koq::broker::isUpdateFormatMarker(relay.messages[0].constData()));
    QByteArray bytes;
    for (int i = 1; i < relay.messages.size(); ++i) {
        const QByteArray &data = relay.messages[i].constData();
        ASSERT_FALSE(koq::broker::isUpdateFormatMarker(data)) << "one container for one encoder";
        EXPECT_EQ(data.size() % 188, 0);
        EXPECT_LE(data.size(), 32768);
        EXPECT_TRUE(relay.messages[i].properties().isEmpty());
        bytes += data;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("relay.ts");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const Probe result = probe(path);
    EXPECT_EQ(result.errors, QString());
    EXPECT_GT(result.frames, 30);

    // A second relay joins the running container: its first bytes come from
    // the middle of the stream, without a marker.
    Consumer second(&ts, topic, 0x83);
    ASSERT_EVENTUALLY(second.joined, 2000);
    source.publish(feed.frame(topic, 0));
    source.publish(feed.frame(topic, 1));
    ASSERT_EVENTUALLY(!second.messages.isEmpty(), 10000);
    for (const Message &m : second.messages) {
        EXPECT_FALSE(koq::broker::isUpdateFormatMarker(m.constData()));
    }
}

} // namespace
