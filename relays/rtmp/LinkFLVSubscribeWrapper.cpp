/*
 * Turns encoded pictures into FLV bytes for one RTMP link and decides which pictures may enter the
 * container. Stream descriptions arrive from the framer's signals or as messages and meet in
 * updateStream(), which keeps the latest one for later connections. Pictures pass two gates, the
 * link's queue and the need for a key frame, before the muxer hands its bytes back through a
 * callback as ordinary messages. The link's transmission signal ends and renews the container.
 */
#include "LinkFLVSubscribeWrapper.h"

#include "DeviceVideoH264Framer.h"
#include "RTMPClient.h"
#include "RtmpLogging.h"

LinkFLVSubscribeWrapper::LinkFLVSubscribeWrapper(koq::broker::Subscriber *subscriber, RTMPClient *link,
                                                 DeviceVideoTranscodedFramer *framer)
    : koq::broker::SubscribeWrapper(subscriber),
      m_topic(subscriber ? subscriber->topic() : koq::broker::Topic()), m_subscriber(subscriber),
      m_link(link), m_framer(framer)
{
    // Queued connections copy their arguments into an event, which needs both types registered
    // under the names used in the signals.
    qRegisterMetaType<koq::broker::Topic>("koq::broker::Topic");
    qRegisterMetaType<koav::AVStream>("koav::AVStream");
    if (framer) {
        // Queued: the framer works in the video data thread.
        connect(framer, &DeviceVideoTranscodedFramer::topicEncoderStreamChanged, this,
                &LinkFLVSubscribeWrapper::onTopicStreamChanged);
        connect(framer, &DeviceVideoTranscodedFramer::topicStream, this,
                &LinkFLVSubscribeWrapper::onTopicStreamChanged);
    }
    if (link) {
        connect(link, &LinkInterface::transmissionChanged, this,
                &LinkFLVSubscribeWrapper::onLinkTranmissionChanged, Qt::QueuedConnection);
        // Queued, so that the link does not reopen inside a message of ours.
        connect(
            this, &LinkFLVSubscribeWrapper::requestReconnect, link, [link] { link->reconnect(); },
            Qt::QueuedConnection);
    }
    if (framer) {
        // Asked for only after the connections above are made, so that the answer finds its slot.
        framer->requestTopicAVStream(m_topic);
    }
}

LinkFLVSubscribeWrapper::~LinkFLVSubscribeWrapper() = default;

void LinkFLVSubscribeWrapper::onTopicStreamChanged(koq::broker::Topic topic, koav::AVStream stream)
{
    if (topic.kind() == m_topic.kind() && topic.name() == m_topic.name()) {
        updateStream(stream);
    }
}

// Time bases are compared field by field, not as fractions: 1/1000 and 2/2000 count as different
// streams and would cause a reconnect.
bool LinkFLVSubscribeWrapper::sameStream(const koav::AVStream &a, const koav::AVStream &b)
{
    return a.codecParameters() == b.codecParameters() && a.name() == b.name() &&
           a.timeBase().numerator == b.timeBase().numerator &&
           a.timeBase().denominator == b.timeBase().denominator;
}

void LinkFLVSubscribeWrapper::updateStream(const koav::AVStream &stream)
{
    if (sameStream(stream, m_stream)) {
        return;
    }
    // Stored before the reconnect is asked for: onLinkTranmissionChanged() builds the next
    // container from m_stream once the new connection transmits.
    m_stream = stream;
    if (!m_formatStream) {
        createFormatStream(stream);
    } else {
        // Another encoder (a new picture size after a quality change): its
        // parameter sets travel only in the FLV stream's header, so the
        // server needs a stream of its own for it, on a new connection.
        emit requestReconnect();
    }
}

void LinkFLVSubscribeWrapper::onLinkTranmissionChanged(bool transmitting)
{
    if (transmitting) {
        // A new connection: a new FLV stream, header first, even when one
        // was made while no connection was open.
        m_formatStream.reset();
        createFormatStream(m_stream);
    } else {
        m_formatStream.reset();
    }
}

void LinkFLVSubscribeWrapper::handleMessage(const koq::broker::Message &msg)
{
    koav::AVStream stream;
    if (avStreamOf(msg, stream)) {
        updateStream(stream);
        return;
    }
    if (msg.property(koq::broker::VideoTranscoderPacketProperty).isValid()) {
        // A message marked as a transcoded packet but holding none ends here and is not passed on.
        if (const koav::AVPacket::Ptr packet = transcodedPacketOf(msg)) {
            writePicture(packet);
        }
        return;
    }
    emit message(msg);
}

void LinkFLVSubscribeWrapper::writePicture(const koav::AVPacket::Ptr &packet)
{
    const bool keyFrame = packet->property(koav::AVPacket::KeyFrameProperty) != 0;
    // passesQueue() stands first so that it sees each picture, even while there is no container;
    // its dropping state and count depend on that.
    if (!passesQueue(keyFrame) || !m_formatStream || (m_needsKeyFrame && !keyFrame)) {
        return;
    }
    const koav::ErrorCode error = m_formatStream->writePacket(packet);
    // A refused picture, key frame or not, closes the gate until a key frame is written without
    // error.
    m_needsKeyFrame = !error.ok();
    if (!error.ok()) {
        qCWarning(lcRelaysRtmp).noquote() << "Failed to convert packet to flv format, error ="
                                          << QString::fromStdString(error.message) +
                                                 QStringLiteral("; video dropped up to the next key frame");
    }
}

bool LinkFLVSubscribeWrapper::passesQueue(bool keyFrame)
{
    // Once the queue has been full, room alone is not enough. Say a delta picture meets a full
    // queue, the next delta finds room, then a key frame finds room: the first two are dropped,
    // and the key frame passes and logs 2.
    const bool full = m_link && m_link->queueFull();
    if (!full && (!m_dropping || keyFrame)) {
        if (std::exchange(m_dropping, false)) {
            qCInfo(lcRelaysRtmp).noquote() << "RTMP server takes the stream again; resumed at a key frame after"
                                           << m_dropped << "packets dropped";
        }
        return true;
    }
    // Getting here while not yet dropping means the queue is full, which implies that m_link is
    // set; the log line below relies on it.
    if (!m_dropping) {
        m_dropping = true;
        m_dropped = 0;
        qCWarning(lcRelaysRtmp).noquote()
            << "RTMP server takes the stream slower than it comes:" << m_link->queuedBytes()
            << "bytes wait; video dropped up to the next key frame";
    }
    ++m_dropped;
    return false;
}

void LinkFLVSubscribeWrapper::createFormatStream(const koav::AVStream &stream)
{
    const koav::AVFormatStreamCreator creator = stream.formatStreamCreator();
    if (!creator) {
        return;
    }
    koav::AVFormatStreamOptions options;
    options.maxPacketSize = -1;
    options.ioBufferSize = 32768;
    options.formatName = "flv";
    options.addStream(stream);
    // Called by the muxer during writeHeader() and writePacket(). QByteArray copies the bytes, so
    // the message does not depend on the muxer's buffer, and returning size reports all of them as
    // taken.
    auto *handler = new koav::AVFormatStreamFuncHandler([this](uint8_t *data, int32_t size) -> int32_t {
        emit message(
            koq::broker::Message(m_topic, QByteArray(reinterpret_cast<const char *>(data), size), 0));
        return size;
    });
    koav::ErrorCode error;
    std::unique_ptr<koav::AVFormatStream> formatStream(creator(options, handler, error));
    if (formatStream) {
        error = formatStream->writeHeader();
        if (error.ok()) {
            m_stream = stream;
            // Kept only once the header is written. After a failure m_formatStream stays empty
            // here, and writePicture() drops what comes until another container is made.
            m_formatStream = std::move(formatStream);
            m_needsKeyFrame = true;
            return;
        }
    }
    qCWarning(lcRelaysRtmp).noquote()
        << "Failed to create format stream for flv, error =" << QString::fromStdString(error.message);
}
