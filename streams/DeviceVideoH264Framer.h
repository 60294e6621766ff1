#pragma once
// Transcoded video: DeviceVideoTranscodedFramer is the framer base whose
// per-topic worker feeds every upstream frame to its own Transcoder and
// publishes each encoded packet as a shared packet object, not as bytes.
// DeviceVideoH264Framer is the one such framer: the H.265 framer's frames
// transcoded to H.264 (30 fps, time base 1/90000, a key frame at least every
// 30 frames, bit rate by picture size).
//
// Messages on (device CID, camera channel):
//
//   per encoded packet        data empty; timestamp = low 32 bits of the pts
//                             (90 kHz); "video_trancoder_packet" = the
//                             koav::AVPacket::Ptr (properties 0/1/2: key
//                             frame, width, height), "video_is_transcoded" =
//                             true. Every consumer gets the same packet object.
//   to one joining consumer,  data empty, timestamp 0, "avstream" = the
//   when the stream is known  topic's koav::AVStream (a muxer needs it to start)
//
// The pts is one monotonic 64-bit time line per topic (it survives the
// 32-bit wrap of the device's clock and its restarts), so muxers downstream
// never see time run backwards.
#include "DeviceVideoFramer.h"
#include "transcoder.h"

#include "formatstream.h"

#include <map>

class DeviceVideoTranscodedFramer : public DeviceVideoFramer
{
    Q_OBJECT
public:
    explicit DeviceVideoTranscodedFramer(DeviceVideoProtocol *givenSource = nullptr,
                                         QObject *parent = nullptr);

    // Any thread: answered by topicStream, in the framer's thread, when the
    // framer knows the topic's stream; otherwise not at all.
    void requestTopicAVStream(const koq::broker::Topic &topic);

signals:
    void __requestTopicAVStream(koq::broker::Topic topic);
    // Each time a topic's transcoder brings up an encoder (first picture, a
    // new picture size, another accelerator).
    void topicEncoderStreamChanged(koq::broker::Topic topic, koav::AVStream stream);
    void topicStream(koq::broker::Topic topic, koav::AVStream stream);

public slots:
    void onRequestTopicAVStream(const koq::broker::Topic &topic);
    // From a topic's worker (the sender).
    void onEncoderStreamChanged(koav::AVStream stream);
    void onVideoTopicRemoved(koq::broker::Topic topic) override;
    void onSubscriberAdded(koq::broker::Subscriber *subscriber, koq::broker::Topic topic) override;

private:
    std::map<koq::broker::Topic, koav::AVStream> m_streams;
};

class DeviceVideoTranscodedSubscriber : public DeviceVideoSubscriber
{
    Q_OBJECT
public:
    DeviceVideoTranscodedSubscriber(const TranscoderOptions &options, koq::broker::Subscriber *upstream,
                                    QObject *parent = nullptr);
    ~DeviceVideoTranscodedSubscriber() override;

    Transcoder *transcoder() const { return m_transcoder; }

signals:
    void encoderStreamChanged(koav::AVStream stream);

public slots:
    void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                    DeviceVideoProtocol::ChannelState state) override;
    void onMessage(const koq::broker::Message &message) override;
    void onEncodedPacket(koav::AVPacket::Ptr packet);
    // Not connected: the packets travel as objects.
    void onBytePacket(QByteArray data);

private:
    Transcoder *m_transcoder;
};

class DeviceVideoH264Framer : public DeviceVideoTranscodedFramer
{
    Q_OBJECT
public:
    // The process-wide H.264 framer over CloudDeviceVideoH265Framer::instance(),
    // in its thread; made on the first call, never deleted.
    static DeviceVideoH264Framer *instance();

    // source: the upstream framer; null for CloudDeviceVideoH265Framer::instance().
    explicit DeviceVideoH264Framer(DeviceVideoProtocol *source = nullptr, QObject *parent = nullptr);

    DeviceVideoProtocol *sourceProtocol() override;
    DeviceVideoSubscriber *createSubscriber(koq::broker::Subscriber *upstream, QObject *parent) override;

    // What each worker's transcoder is made with: "hevc" to "h264", 1/90000,
    // 30/1, no container, 1,500,000 bit/s nominal (the provider's by size).
    static TranscoderOptions transcoderOptions();
};

// Declared for an FLV output; nothing makes it.
class DeviceVideoH264FLVFramer : public QObject
{
    Q_OBJECT
};

// Start-up: the H.265 framer, then the H.264 framer. The MPEG-TS framer is
// made on first demand.
void startDeviceVideoFramers();

// The transcoded packet of a message; null when it carries none.
koav::AVPacket::Ptr transcodedPacketOf(const koq::broker::Message &message);
// The stream description of a message into `stream`; false (stream
// untouched) when it carries none.
bool avStreamOf(const koq::broker::Message &message, koav::AVStream &stream);
