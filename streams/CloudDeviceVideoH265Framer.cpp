/*
 * Turns RTP packets into whole H.265 frames. Each message goes through the decoder to
 * onRTPDecode(), which compares the packet with the last one taken and either passes it by take()
 * to the controller or holds it in m_restart until a successor shows that the sender began anew.
 * Completed frames come back in onFrameComplete() and are published under the subscriber's topic.
 * parseFrameRecord() stands apart from this path.
 */
#include "CloudDeviceVideoH265Framer.h"

#include "transmissibleavframe.h"

#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VELKLinkVideoDataProvider.h"
#include "rtpframecontroller.h"
#include "rtppacket.h"

#include <QtEndian>

#include <algorithm>

using koq::broker::Message;
using koq::broker::Subscriber;

DeviceVideoFramer *CloudDeviceVideoH265Framer::instance()
{
    // The initialiser runs once, start() included: another thread calling meanwhile waits until it
    // is through. start() must therefore not lead back into instance().
    static DeviceVideoFramer *const framer = [] {
        auto *f = new CloudDeviceVideoH265Framer;
        VELKCloud *cloud = VELKCloud::instance();
        VELKLinkUser *user = cloud ? cloud->velkLinkUserInstance() : nullptr;
        start(f, DeviceVideoProtocol::instance(), user ? user->velkLinkVideoDataProviderInstance() : nullptr);
        return f;
    }();
    return framer;
}

CloudDeviceVideoH265Framer::CloudDeviceVideoH265Framer(DeviceVideoProtocol *source, QObject *parent)
    : DeviceVideoFramer(source, parent)
{
    registerRTPDecoderMetaTypes();
}

DeviceVideoProtocol *CloudDeviceVideoH265Framer::sourceProtocol()
{
    return givenSourceOr(DeviceVideoProtocol::instance);
}

DeviceVideoSubscriber *CloudDeviceVideoH265Framer::createSubscriber(Subscriber *upstream, QObject *parent)
{
    return new CloudDeviceH265Subscriber(upstream, parent);
}

// ---- CloudDeviceH265Subscriber -------------------------------------------------------------------

CloudDeviceH265Subscriber::CloudDeviceH265Subscriber(Subscriber *upstream, QObject *parent)
    : DeviceVideoSubscriber(upstream, parent), m_decoder(new RTPH265Decoder(this)),
      m_controller(new H265RTPFrameController(this))
{
    // All three live in this thread: the connections are direct, so a packet
    // is decoded, reassembled and, when it completes a frame, published
    // within the publish that delivered it.
    connect(m_decoder, &RTPDecoder::decoded, this, &CloudDeviceH265Subscriber::onRTPDecode);
    connect(m_controller, &RTPFrameController::frameComplete, this,
            &CloudDeviceH265Subscriber::onFrameComplete);
}

void CloudDeviceH265Subscriber::onMessage(const Message &message)
{
    // The empty message of a topic removal yields nothing.
    m_decoder->decode(message.constData(), RTPDecoder::Metadata());
}

void CloudDeviceH265Subscriber::onRTPDecode(RTPPacket rtpPacket, QHash<qint32, QVariant>)
{
    // A packet near the stream shows that the old numbering still runs, so whatever was held as a
    // possible restart is dropped.
    if (fromThisStream(rtpPacket)) {
        m_restart.clear();
        take(rtpPacket);
        return;
    }
    // The units of one aggregation packet share its number.
    const bool follows =
        !m_restart.isEmpty() && quint16(rtpPacket.sequenceNumber - m_restart.last().sequenceNumber) <= 1;
    // The difference wraps at 16 bits: 0 after a held 65535 gives 1 and follows, 502 after 500
    // gives 2 and does not. A packet that does not follow replaces those held.
    if (!follows) {
        m_restart = {rtpPacket};
        return;
    }
    // Another unit of the held number confirms nothing yet; only the next number does.
    if (rtpPacket.sequenceNumber == m_restart.last().sequenceNumber) {
        if (m_restart.size() < MaxHeldUnits) {
            m_restart.append(rtpPacket);
        } else {
            m_restart.clear(); // a sender repeating one number: strays
        }
        return;
    }
    // The next number has come, so the restart is real. m_started has to be false before take()
    // runs, or a first number that compares as behind the old one would leave the stream's place
    // at the old stream.
    m_controller->reset();
    m_started = false;
    QVector<RTPPacket> held;
    held.swap(m_restart);
    for (const RTPPacket &packet : qAsConst(held)) {
        take(packet);
    }
    take(rtpPacket);
}

bool CloudDeviceH265Subscriber::fromThisStream(const RTPPacket &packet) const
{
    if (!m_started) {
        return true;
    }
    // Signed distance across the wrap: with 65530 last, packet 4 is 10 ahead; with 10 last, packet
    // 65500 is 46 behind, and both belong to the stream.
    const int sequence = qint16(quint16(packet.sequenceNumber - m_lastSequence));
    const quint32 ahead = packet.timestamp - m_lastTimestamp;
    // The shorter way round the 32-bit clock: 1000 ticks back makes ahead 4294966296, and its
    // negation 1000 is the smaller.
    const quint32 distance = std::min(ahead, quint32(0) - ahead);
    return sequence <= MaxSequenceAhead && sequence >= -MaxSequenceBehind && distance <= MaxTimestampDistance;
}

void CloudDeviceH265Subscriber::take(const RTPPacket &packet)
{
    // A packet a little behind (reordered) leaves the stream's place as it is.
    if (!m_started || qint16(quint16(packet.sequenceNumber - m_lastSequence)) > 0) {
        m_lastSequence = packet.sequenceNumber;
        m_lastTimestamp = packet.timestamp;
    }
    m_started = true;
    m_controller->input(packet);
}

void CloudDeviceH265Subscriber::onFrameComplete(RTPFrame *frame)
{
    const quint32 timestamp = frame->timestamp;
    TransmissibleAVFrame header;
    header.setKeyFrame(frame->frameType() == 2);
    header.setTimestamp(timestamp);
    header.setReserved(0);
    // The frame's bytes are copied once, straight behind the header; the
    // frame itself goes back to the controller when this returns.
    const QByteArray packet =
        header.toPacket([frame](QByteArray &out) { return qint64(frame->appendData(out)); });
    if (!packet.isEmpty()) {
        emit this->frame(Message(topic(), packet, qint64(timestamp)));
    }
}

void CloudDeviceH265Subscriber::onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                                           DeviceVideoProtocol::ChannelState state)
{
    // Without this check one camera's closing would throw away the pending frames of another.
    if (channel.deviceID != topic().name() || channel.channel != topic().kind()) {
        return;
    }
    if (state == DeviceVideoProtocol::ChannelClosed || state == DeviceVideoProtocol::ChannelTimeout) {
        m_controller->reset();
        // The next packet is then taken whatever its number, with no second one needed to confirm
        // it.
        m_started = false;
        m_restart.clear();
    }
}

bool parseFrameRecord(const QByteArray &record, FrameRecord &out)
{
    constexpr int HeaderSize = 6;
    if (record.size() < HeaderSize) {
        return false;
    }
    const auto *head = reinterpret_cast<const uchar *>(record.constData());
    out.keyFrame = (qFromLittleEndian<quint16>(head) & 0x8000) != 0;
    out.timestamp = qFromLittleEndian<qint32>(head + 2);
    out.record = record;
    // Points into out.record, not the caller's array, so it holds only while that member is alive
    // and unchanged. A record of exactly 6 bytes is accepted with payloadLength 0.
    out.payload = out.record.constData() + HeaderSize;
    out.payloadLength = record.size() - HeaderSize;
    return true;
}
