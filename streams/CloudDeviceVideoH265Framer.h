#pragma once
// Whole H.265 frames of every camera channel. The first framer of the chain:
// it takes the RTP packets that the video device protocol publishes on
// (device CID, camera channel), reassembles them into access units and
// publishes each on its own broker under the same topic, as a
// TransmissibleAVFrame packet:
//
//   data       15-byte header (key flag for key frames, the RTP timestamp,
//              reserved 0), then the access unit in Annex-B form
//              (every NAL unit behind 00 00 00 01)
//   timestamp  the RTP timestamp (90 kHz), widened without sign
//   properties none
//
// A sender that starts afresh (the device came back, or its channel was
// opened again) numbers and times its packets anew, from anywhere: two
// packets in sequence far from the stream's numbers or time line start the
// reassembly afresh with them, so that the new stream's frames are passed
// on at once instead of being refused as late until its numbers catch up
// with the old stream's. One such packet alone is dropped.
//
// Consumers: viewers, the RTSP, GB28181 and "H265-MPEG-TS" relays, and the
// H.264 framer. Packets that do not make a whole frame are given up by the
// reassembly's loss control: consumers see gaps in time, never part of a
// frame, and nothing before the first key frame.
#include "DeviceVideoFramer.h"

#include "rtppacket.h"

class H265RTPFrameController;
class RTPFrame;

class CloudDeviceVideoH265Framer : public DeviceVideoFramer
{
    Q_OBJECT
public:
    // The process-wide framer over DeviceVideoProtocol::instance(), in the
    // cloud library's video data thread; made on the first call (any
    // thread; the program's first call is at start-up), never deleted.
    static DeviceVideoFramer *instance();

    // source: the upstream protocol; null for DeviceVideoProtocol::instance().
    explicit CloudDeviceVideoH265Framer(DeviceVideoProtocol *source = nullptr, QObject *parent = nullptr);

    DeviceVideoProtocol *sourceProtocol() override;
    DeviceVideoSubscriber *createSubscriber(koq::broker::Subscriber *upstream, QObject *parent) override;
};

class CloudDeviceH265Subscriber : public DeviceVideoSubscriber
{
    Q_OBJECT
public:
    CloudDeviceH265Subscriber(koq::broker::Subscriber *upstream, QObject *parent = nullptr);

    H265RTPFrameController *frameController() const { return m_controller; }

    // How far a packet may stand from the stream's last one and still belong
    // to it: sequence numbers ahead and behind, and the time line either way
    // (90 kHz ticks, 30 s).
    static constexpr int MaxSequenceAhead = 3000;
    static constexpr int MaxSequenceBehind = 100;
    static constexpr quint32 MaxTimestampDistance = 30 * 90000;
    // Units of one far packet number held at most (an aggregation packet
    // carries a handful); past it the packets are strays, not a new stream.
    static constexpr int MaxHeldUnits = 64;

public slots:
    // A channel of this topic that closed or timed out starts afresh: its
    // pending frames and loss records are dropped.
    void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                    DeviceVideoProtocol::ChannelState state) override;
    void onMessage(const koq::broker::Message &message) override;
    void onRTPDecode(RTPPacket rtpPacket, QHash<qint32, QVariant> meta);
    void onFrameComplete(RTPFrame *frame);

private:
    bool fromThisStream(const RTPPacket &packet) const;
    void take(const RTPPacket &packet);

    RTPH265Decoder *m_decoder;
    H265RTPFrameController *m_controller;
    // The stream's last packet taken; none before the first.
    bool m_started = false;
    quint16 m_lastSequence = 0;
    quint32 m_lastTimestamp = 0;
    // Packets far from the stream, in sequence with each other: a sender
    // that started afresh once the next one follows them, else a stray.
    QVector<RTPPacket> m_restart;
};

// A frame record with a 6-byte header, as the GB28181 relay link reads the
// bytes written to it:
//
//   offset  size  field
//        0     2  little-endian word; bit 15 (top bit of byte 1): key frame
//        2     4  timestamp, signed 32-bit little-endian
//        6     n  payload
struct FrameRecord
{
    bool keyFrame = false;
    qint32 timestamp = 0;
    const char *payload = nullptr; // into `record`
    qint32 payloadLength = 0;
    QByteArray record;
};

// False, leaving `out` as it was, for a record shorter than its header.
bool parseFrameRecord(const QByteArray &record, FrameRecord &out);
