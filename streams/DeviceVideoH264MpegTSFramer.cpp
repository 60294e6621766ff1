/*
 * Turns the packets of a transcoded framer into container bytes published on the same topic. A
 * description of the encoder's stream reaches a worker in two ways, as a signal relayed by the
 * framer or as a message from upstream, and both end in createFormatStream. Packets then go
 * through onMessage into the current container, whose output handler emits the bytes as frames
 * while the write is still running. Packets that come before the first container are dropped. The
 * process-wide instance joins this to the H.264 framer and the MPEG-TS muxer.
 */
#include "DeviceVideoH264MpegTSFramer.h"

#include "DeviceVideoH264Framer.h"
#include "tsformatstream.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFormatFramer, "Streams.FormatFramer")

using koq::broker::Message;
using koq::broker::Subscriber;
using koq::broker::Topic;

// ---- DeviceVideoFormatFramer ---------------------------------------------------------------------

DeviceVideoFormatFramer::DeviceVideoFormatFramer(DeviceVideoProtocol *givenSource, QObject *parent)
    : DeviceVideoFramer(givenSource, parent)
{
}

void DeviceVideoFormatFramer::onTopicEncoderStreamChanged(Topic topic, const koav::AVStream &stream)
{
    // A null worker, or one of another type, fails the cast, and the announcement is dropped here.
    if (auto *w = qobject_cast<DeviceVideoFormatSubscriber *>(worker(topic))) {
        emit w->__encoderStreamChanged(stream);
    }
}

// ---- DeviceVideoFormatSubscriber -----------------------------------------------------------------

DeviceVideoFormatSubscriber::DeviceVideoFormatSubscriber(const std::string &formatName, Subscriber *upstream,
                                                         QObject *parent, koav::AVFormatStreamCreator creator)
    : DeviceVideoSubscriber(upstream, parent), m_formatName(formatName), m_creator(std::move(creator))
{
    // The signal leads to the object's own slot: when it is emitted from another thread, Qt queues
    // the call into the worker's thread, so m_formatStream is not replaced there in the middle of
    // a write.
    connect(this, &DeviceVideoFormatSubscriber::__encoderStreamChanged, this,
            &DeviceVideoFormatSubscriber::onEncoderStreamChanged);
}

DeviceVideoFormatSubscriber::~DeviceVideoFormatSubscriber() = default;

// A timeout or a close leaves the container as it is: packets that come later go on in it.
void DeviceVideoFormatSubscriber::onVideoChannelStateChanged(DeviceVideoProtocol::Channel,
                                                             DeviceVideoProtocol::ChannelState)
{
}

void DeviceVideoFormatSubscriber::onEncoderStreamChanged(koav::AVStream stream)
{
    createFormatStream(stream);
}

void DeviceVideoFormatSubscriber::onMessage(const Message &message)
{
    koav::AVStream stream;
    if (avStreamOf(message, stream)) {
        createFormatStream(stream);
        return;
    }
    const koav::AVPacket::Ptr packet = transcodedPacketOf(message);
    if (!packet || !m_formatStream) {
        return; // nothing to mux yet: no bytes, no log
    }
    const koav::ErrorCode error = m_formatStream->writePacket(packet);
    if (!error.ok()) {
        // The container stays after a failed write, and the next packet is tried on it as usual.
        qCWarning(lcFormatFramer).noquote()
            << "Cannot send packet to format stream, error =" << error.message.c_str();
    }
}

void DeviceVideoFormatSubscriber::createFormatStream(const koav::AVStream &stream)
{
    const koav::AVFormatStreamCreator creator = m_creator ? m_creator : stream.formatStreamCreator();
    if (!creator) {
        qCWarning(lcFormatFramer) << "Failed to create video format stream, creator is null";
        return;
    }
    koav::AVFormatStreamOptions options;
    options.maxPacketSize = -1;
    options.ioBufferSize = 32768;
    options.formatName = m_formatName;
    options.addStream(stream);
    // Runs in this worker's thread, inside writeHeader / writePacket: the
    // bytes are copied once, out of the muxer's buffer into the message.
    auto *handler = new koav::AVFormatStreamFuncHandler([this](uint8_t *data, int32_t size) {
        emit frame(Message(topic(), QByteArray(reinterpret_cast<const char *>(data), size), 0));
        return size;
    });
    koav::ErrorCode error;
    // The creator owns the handler from here on, also when it fails.
    std::unique_ptr<koav::AVFormatStream> created(creator(options, handler, error));
    // The new container is still a local here: an early return destroys it without touching
    // m_formatStream, so packets go on into the old one.
    if (!created || !error.ok()) {
        qCWarning(lcFormatFramer).noquote()
            << "Failed to create video format stream, error =" << error.message.c_str();
        return;
    }
    error = created->writeHeader();
    if (!error.ok()) {
        qCWarning(lcFormatFramer).noquote()
            << "Failed to write header for format stream, error =" << error.message.c_str();
        return;
    }
    // No trailer for the previous container: a live stream just goes on.
    m_formatStream = std::move(created);
    // Reached only once the header is written, so a failed attempt sends no marker.
    emit frame(Message(topic(), koq::broker::updateFormatMarker(), 0));
}

// ---- DeviceVideoH264MpegTSFramer -----------------------------------------------------------------

DeviceVideoH264MpegTSFramer *DeviceVideoH264MpegTSFramer::instance()
{
    static DeviceVideoH264MpegTSFramer *const framer = [] {
        auto *f = new DeviceVideoH264MpegTSFramer;
        DeviceVideoH264Framer *source = DeviceVideoH264Framer::instance();
        // Connected before the start, so that no announcement made from then on is missed.
        connect(source, &DeviceVideoTranscodedFramer::topicEncoderStreamChanged, f,
                &DeviceVideoFormatFramer::onTopicEncoderStreamChanged);
        start(f, source, source->thread());
        return f;
    }();
    return framer;
}

DeviceVideoH264MpegTSFramer::DeviceVideoH264MpegTSFramer(DeviceVideoProtocol *source, QObject *parent)
    : DeviceVideoFormatFramer(source, parent)
{
}

DeviceVideoProtocol *DeviceVideoH264MpegTSFramer::sourceProtocol()
{
    return givenSourceOr(DeviceVideoH264Framer::instance);
}

DeviceVideoSubscriber *DeviceVideoH264MpegTSFramer::createSubscriber(Subscriber *upstream, QObject *parent)
{
    // With a creator given here, createFormatStream does not ask the description for its own.
    return new DeviceVideoFormatSubscriber(TranscoderFormatMpegTS, upstream, parent, createTsFormatStream);
}
