/*
 * Gives each followed topic a transcoder of its own and publishes the encoded packets on the
 * framer's broker. An upstream message enters through the worker's onMessage, is encoded on the
 * transcoder's event thread and returns queued to the worker, which emits it as a frame. Stream
 * descriptions take the same way back but go on to the framer, which keeps the latest one per
 * topic. That store, used only in the framer's thread, serves stream requests and consumers that
 * join late.
 */
#include "DeviceVideoH264Framer.h"

#include "CloudDeviceVideoH265Framer.h"
#include "transmissibleavframe.h"

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

// ---- DeviceVideoTranscodedFramer ----------------------------------------------------------------

DeviceVideoTranscodedFramer::DeviceVideoTranscodedFramer(DeviceVideoProtocol *givenSource, QObject *parent)
    : DeviceVideoFramer(givenSource, parent)
{
    qRegisterMetaType<koav::AVStream>();
    qRegisterMetaType<koav::AVPacket::Ptr>();
    // Sender and receiver are the same object, but the default connection type looks at the
    // emitting thread: a request from another thread is queued, so m_streams needs no lock.
    connect(this, &DeviceVideoTranscodedFramer::__requestTopicAVStream, this,
            &DeviceVideoTranscodedFramer::onRequestTopicAVStream);
}

void DeviceVideoTranscodedFramer::requestTopicAVStream(const Topic &topic)
{
    emit __requestTopicAVStream(topic);
}

void DeviceVideoTranscodedFramer::onRequestTopicAVStream(const Topic &topic)
{
    const auto it = m_streams.find(topic);
    if (it != m_streams.end()) {
        emit topicStream(topic, it->second);
    }
}

void DeviceVideoTranscodedFramer::onEncoderStreamChanged(koav::AVStream stream)
{
    auto *from = qobject_cast<DeviceVideoTranscodedSubscriber *>(sender());
    // Only the topic's current worker speaks for it: an announcement that
    // was under way when the topic's consumers left must not bring back a
    // stream that a later consumer would take for the running one.
    if (!from || worker(from->topic()) != from) {
        return;
    }
    // Replaces the previous description when the encoder changes. The entry also outlives a worker
    // lost to an upstream removal, until the next worker announces its own.
    m_streams[from->topic()] = stream;
    emit topicEncoderStreamChanged(from->topic(), stream);
}

void DeviceVideoTranscodedFramer::onVideoTopicRemoved(Topic topic)
{
    // The base forgets the worker first; from then on onEncoderStreamChanged refuses its late
    // announcements, so the erased entry stays gone.
    DeviceVideoFramer::onVideoTopicRemoved(topic);
    m_streams.erase(topic);
}

void DeviceVideoTranscodedFramer::onSubscriberAdded(Subscriber *subscriber, Topic topic)
{
    DeviceVideoFramer::onSubscriberAdded(subscriber, topic);
    const auto it = m_streams.find(topic);
    // A consumer that joins before the first encoder is up gets no stream message; that stream is
    // announced by topicEncoderStreamChanged alone.
    if (it == m_streams.end() || !broker()) {
        return;
    }
    Message message(topic, QByteArray(), 0);
    message.setProperty(koq::broker::AVStreamProperty, QVariant::fromValue(it->second));
    // To this consumer alone, and only while it is still subscribed: it may
    // have left, or be gone, since it joined.
    broker()->deliverTo(subscriber, message);
}

// ---- DeviceVideoTranscodedSubscriber ------------------------------------------------------------

DeviceVideoTranscodedSubscriber::DeviceVideoTranscodedSubscriber(const TranscoderOptions &options,
                                                                 Subscriber *upstream, QObject *parent)
    : DeviceVideoSubscriber(upstream, parent), m_transcoder(new Transcoder(options, this))
{
    // Emitted on the transcoder's event thread: they arrive here queued, in order.
    connect(m_transcoder, &Transcoder::encodedPacket, this,
            &DeviceVideoTranscodedSubscriber::onEncodedPacket);
    // Signal to signal: the worker emits it again in its own thread, so sender() in the framer is
    // the worker, not the transcoder.
    connect(m_transcoder, &Transcoder::encoderStreamChanged, this,
            &DeviceVideoTranscodedSubscriber::encoderStreamChanged);
    // A transcoder that cannot open drops every frame (and has said why).
    m_transcoder->init();
}

DeviceVideoTranscodedSubscriber::~DeviceVideoTranscodedSubscriber()
{
    // Cut first, so that nothing emitted while the transcoder shuts down is passed to an object
    // already being destroyed.
    disconnect(m_transcoder, nullptr, this, nullptr);
    // Stops the event thread before the rest of this object goes.
    delete m_transcoder;
}

void DeviceVideoTranscodedSubscriber::onVideoChannelStateChanged(DeviceVideoProtocol::Channel,
                                                                 DeviceVideoProtocol::ChannelState)
{
}

void DeviceVideoTranscodedSubscriber::onMessage(const Message &message)
{
    TransmissibleAVFrame frame;
    // A message that does not parse as a frame is skipped, and the transcoder never sees it.
    if (TransmissibleAVFrame::fromPacket(message.constData(), &frame)) {
        m_transcoder->transcode(frame);
    }
}

void DeviceVideoTranscodedSubscriber::onEncodedPacket(koav::AVPacket::Ptr packet)
{
    if (!packet) {
        return;
    }
    // The cast to quint32 drops the high bits and the widening keeps the result non-negative: a
    // pts of 4295057296 (2^32 + 90000) gives 90000. Consumers that need time without the wrap must
    // read the pts from the packet itself.
    Message message(topic(), QByteArray(), qint64(quint32(packet->pts())));
    message.setProperty(koq::broker::VideoTranscoderPacketProperty, QVariant::fromValue(packet));
    message.setProperty(koq::broker::VideoIsTranscodedProperty, true);
    emit frame(message);
}

void DeviceVideoTranscodedSubscriber::onBytePacket(QByteArray data)
{
    emit frame(Message(topic(), data, 0));
}

// ---- DeviceVideoH264Framer ----------------------------------------------------------------------

DeviceVideoH264Framer *DeviceVideoH264Framer::instance()
{
    static DeviceVideoH264Framer *const framer = [] {
        auto *f = new DeviceVideoH264Framer;
        DeviceVideoFramer *source = CloudDeviceVideoH265Framer::instance();
        // Here the source only supplies channel states and the thread; f was built without a given
        // source, so sourceProtocol() looks the H.265 framer up itself. Sharing its thread lets
        // upstream messages be handled synchronously.
        start(f, source, source->thread());
        return f;
    }();
    return framer;
}

DeviceVideoH264Framer::DeviceVideoH264Framer(DeviceVideoProtocol *source, QObject *parent)
    : DeviceVideoTranscodedFramer(source, parent)
{
}

DeviceVideoProtocol *DeviceVideoH264Framer::sourceProtocol()
{
    // Passes the function, not its result, so a framer with a given source never creates the
    // process-wide one. If the given source has been destroyed, this yields null and does not fall
    // back.
    return givenSourceOr(CloudDeviceVideoH265Framer::instance);
}

TranscoderOptions DeviceVideoH264Framer::transcoderOptions()
{
    TranscoderOptions options(transcoderTimeBase(), transcoderFrameRate(), TranscoderFormatNone, 1500000);
    options.decoderName = koav::CodecNameHEVC;
    options.encoderName = koav::CodecNameH264;
    options.hardwareFramePoolSize = 64;
    return options;
}

DeviceVideoSubscriber *DeviceVideoH264Framer::createSubscriber(Subscriber *upstream, QObject *parent)
{
    auto *worker = new DeviceVideoTranscodedSubscriber(transcoderOptions(), upstream, parent);
    // The transcoder is already initialised by now, but its announcements are queued to this
    // thread, so they arrive only after this connection is made and follow() has stored the
    // worker.
    connect(worker, &DeviceVideoTranscodedSubscriber::encoderStreamChanged, this,
            &DeviceVideoTranscodedFramer::onEncoderStreamChanged);
    return worker;
}

void startDeviceVideoFramers()
{
    CloudDeviceVideoH265Framer::instance();
    DeviceVideoH264Framer::instance();
}

koav::AVPacket::Ptr transcodedPacketOf(const Message &message)
{
    const QVariant value = message.property(koq::broker::VideoTranscoderPacketProperty);
    // A missing property and a value of another type both end as null, so callers need a single
    // test.
    return value.canConvert<koav::AVPacket::Ptr>() ? value.value<koav::AVPacket::Ptr>() : nullptr;
}

bool avStreamOf(const Message &message, koav::AVStream &stream)
{
    const QVariant value = message.property(koq::broker::AVStreamProperty);
    if (!value.isValid() || !value.canConvert<koav::AVStream>()) {
        return false;
    }
    // Assigned only after both checks, so a caller may pass in the stream it already holds and
    // keep it when a plain packet message comes by.
    stream = value.value<koav::AVStream>();
    return true;
}
