#pragma once
// The GB28181 link (link type TypeGB28181): the program acts as a GB28181
// device toward a video platform. The link owns a device agent (GB28181)
// that registers with the platform, keeps the registration alive, answers
// the catalogue query with one entry (the camera channel) and, when the
// platform invites the device, sends the relay's H.265 frames as MPEG-PS
// over RTP through a media sender.
//
//   relay --H.265 frames (15-byte header)--> _writeBytes --frame--> factory
//        --frame--> every sender the agent made (each sends only between
//                   ACK and BYE)
//
// States: Disconnected (no agent) -_connect-> Registering -> Registered
// (connected(), transmission on) <-> Re-registering (transmission off while
// the agent reconnects) -_disconnect-> Closing -> Disconnected. A failure
// before the first registration goes back to Disconnected with
// errorOccurred(SocketTimeoutError, text).
//
// The link, its agent, the factories and the senders live in one pool
// thread (the link moves itself there when it is made).
#include "ConfigurationHook.h"
#include "LinkInterface.h"
#include "MediaCodecDecoder.h"
#include "MediaFramer.h"
#include "gb28181.h"
#include "mediaencoder.h"
#include "mediasender.h"

#include <QByteArray>
#include <QPointer>

class RTPDecoder;
class RTPFrame;
class RTPFrameController;

#include <chrono>
#include <memory>

class GB28181LinkConfiguration;
class XMLGB28181CommandParser;
class CatalogQuery;

namespace siplayer {
struct Event;
}

// The video relay subscribes a GB28181 link to whole H.265 frames.
class GB28181ConfigurationHook : public DeviceConfigurationHook
{
public:
    // Process-wide, made on first use, never deleted.
    static GB28181ConfigurationHook *instance();

    koq::broker::Subscriber *subscribe(int removerType, const koq::broker::Topic &topic, LinkInterface *link,
                                       koq::broker::Subscriber *subscriber) override;
};

// Makes the agent's senders and hands each of them every frame of the link.
class GB28181LinkMediaSendFactory : public sip::media::MediaSenderFactory
{
    Q_OBJECT
public:
    using sip::media::MediaSenderFactory::MediaSenderFactory;

    // A UDP (or, for an offer over TCP, a TCP) sender fed by frame().
    sip::media::MediaSender *create(const MediaSenderType &type, const QByteArray &id,
                                    SessionDescription *remote, sip::media::RTPEncoderFactory *encoderFactory,
                                    QObject *parent) override;

signals:
    void frame(sip::media::MediaSender::Media media, QByteArray data,
               sip::media::Encoder::EncodeOptions opts);

public slots:
    void onFrame(sip::media::MediaSender::Media media, QByteArray frame,
                 sip::media::Encoder::EncodeOptions opts);
};

class GB28181Link : public LinkInterface
{
    Q_OBJECT
public:
    // The intervals the link gives its agent; tests shorten them.
    struct Timings
    {
        std::chrono::milliseconds keepaliveInterval{15000};
        std::chrono::milliseconds reconnectInterval{10000};
        int keepaliveLossLimit = 3;
        // SIP retransmission timer T1 (RFC 3261); 0 keeps the layer's 500 ms.
        std::chrono::milliseconds sipT1{0};
        // The wait for the answer to the closing un-REGISTER.
        std::chrono::milliseconds shutdownTimeout{3000};
    };

    explicit GB28181Link(SharedLinkConfigurationPointer configuration);
    ~GB28181Link() override;

    // Before the link connects (any thread; read when the agent is made).
    void setTimings(const Timings &timings);

    void reservedHook() override;
    // A running link keeps the settings it registered with.
    void reconnect() override;

    // The agent while a SIP session is up (link thread).
    GB28181 *agent() const { return m_agent; }
    GB28181LinkMediaSendFactory *mediaSendFactory() const { return m_mediaSendFactory; }

signals:
    void frame(sip::media::MediaSender::Media media, QByteArray frame,
               sip::media::Encoder::EncodeOptions opts);

public slots:
    void _connect() override;
    void _disconnect() override;
    void _writeBytes(QByteArray data) override;
    void onGB28181ConnectionStateChanged(int status);
    void onGB28181ConnectionError(int error);

    // The receiving chain: RTP packets of a platform's H.265 stream back
    // into frames. The link carries it, but nothing feeds it today.
    void onMediaCodecDecode(QByteArray packet, MediaCodecDecoder::DecodeParams params);
    void onMediaFrame(QByteArray data, MediaFramer::FrameParams params);
    void onMediaCodecError(CodecError::ErrorCode code);
    void onRTPFrame(RTPFrame *frame);

private:
    void answerCatalog(GB28181 *agent, siplayer::Event *event, CatalogQuery *query);
    void dropAgent(GB28181 *agent);

    GB28181LinkConfiguration *m_configuration = nullptr;
    GB28181LinkMediaSendFactory *m_mediaSendFactory = nullptr;
    QPointer<GB28181> m_agent;
    sip::media::RTPEncoderFactory *m_encoderFactory = nullptr;
    std::unique_ptr<XMLGB28181CommandParser> m_commandParser;
    Timings m_timings;
    // The receiving chain (children of the link): RTP payload type 98 to
    // NAL units to frames, and RTP packets to frames through the frame
    // controller.
    MediaCodecDecoder *m_codecDecoder = nullptr;
    MediaFramer *m_mediaFramer = nullptr;
    RTPDecoder *m_rtpDecoder = nullptr;
    RTPFrameController *m_rtpFrameController = nullptr;
    // 90 kHz frame timestamps unwrapped past 2^32 for the PES headers.
    bool m_haveTimestamp = false;
    quint32 m_lastTimestamp = 0;
    qint64 m_timestampBase = 0;
};
