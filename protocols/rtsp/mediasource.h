#pragma once
// How an application plugs its media into the RTSP server.
//
// A generator is registered once in the media source factory under a name.
// DESCRIBE asks it to add its media section to the session description;
// each SETUP asks it for a new source, which a MediaSender joins to the
// session's transport. PLAY starts the source, PAUSE stops it, TEARDOWN (or
// the end of the connection) deletes sender, source and transport.
#include "rtptransport.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <memory>

class SessionDescription;
struct rtppay_packer;
struct rtpsess;

namespace zdrtsp {

// What the connection asks of the media source factory.
struct MediaSourceRequest
{
    QByteArray name; // the generator's name; empty asks for the server's default
    quint16 flag = 0;
    QByteArray extra;
    int extraNumber = 0;
    QUrl url; // of the request
};

class IMediaSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // One RTP packet ready to send.
    void data(const zdrtsp::IRTPTransport::DataPacket &data);
    // The packets of one frame at once, from a source that sendsFrames()
    // (after their data).
    void dataFrame(const zdrtsp::IRTPTransport::DataFrame &frame);
    void started();
    void stopped();
    // The first packet since start() is about to be handed on (see
    // awaitsFirstPacket()): rtpInfo() names it from now on.
    void firstPacket();

public slots:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual QByteArray mediaName() const = 0;
    // True when the source must outlive its sender.
    virtual bool isShared() const = 0;
    // The RTP-Info value of a PLAY reply: "url=<url>;seq=<n>;rtptime=<n>",
    // the sequence number and timestamp of the first packet handed on
    // since start() (RFC 2326 12.33), or of the packet expected to be when
    // it has not gone yet.
    virtual QByteArray rtpInfo(const QUrl &url) = 0;

public:
    // Whether the source also hands each frame's packets on at once
    // (dataFrame): its sender then passes frames to the transport, not packets.
    virtual bool sendsFrames() const { return false; }
    // After start(): whether the first packet is still to come at a time
    // the source cannot foresee (a key frame of a stream that flows), so
    // that rtpInfo() can name it only once firstPacket() was emitted. The
    // source emits firstPacket() in its thread right before it hands that
    // packet on. False: rtpInfo() is as good now as it gets.
    virtual bool awaitsFirstPacket() const { return false; }
    // The RTCP packet that tells the session's client the stream ends
    // (RFC 3550 6.6: a sender report, the CNAME and a BYE for the SSRC the
    // session's RTP carried), with `reason` (at most 255 bytes) in the BYE;
    // once: empty after the first, and for a session that was sent no RTP
    // (RFC 3550 6.3.7). Called in the source's thread. A source that keeps
    // no RTCP state answers empty.
    virtual QByteArray goodbye(const QByteArray &reason)
    {
        Q_UNUSED(reason)
        return QByteArray();
    }
};

struct RTPSourceOptions
{
    int bandwidth = 0; // bits per second, for the RTCP share
    int clockRate = 90000;
    int payloadType = 0;
    int size = 8192;         // not read
    QByteArray encodingName; // the packetiser is looked up by it, e.g. "H265"
};

// An RTP packetiser with its RTP session bookkeeping: writeFrame() cuts one
// frame into RTP packets (sequence numbers from 0, a random SSRC), each of
// which onPacket() hands on as one DataPacket. Nothing is sent on the RTCP
// channel, nor a goodbye said: a source that feeds many sessions leaves
// that to each session's own source. Used from the source's own thread only.
class BaseRTPMediaSource : public IMediaSource
{
    Q_OBJECT
public:
    explicit BaseRTPMediaSource(QObject *parent = nullptr);
    ~BaseRTPMediaSource() override;

    QByteArray rtpInfo(const QUrl &url) override;

    virtual bool open(const RTPSourceOptions &options);
    // RTCP produced by the session: dropped.
    virtual void onRtcpPacket(const void *data, int size);
    // One RTP packet of the frame being written; `data` is the packet buffer.
    virtual void onPacket(const uchar *data, int size, quint32 timestamp, int flags);

    // 0, -1 before open(), or the packetiser's error.
    int writeFrame(const QByteArray &frame, quint32 timestamp);
    quint32 ssrc() const { return m_ssrc; }

protected:
    // Accounts a sent packet in the RTP session.
    void onPacketSent(const uchar *data, int size);
    // The packet buffer as a DataPacket of channel 0; a new buffer is
    // started for the next packet, so each packet keeps its own bytes.
    IRTPTransport::DataPacket takePacket(const uchar *data, int size);

private:
    static void *allocPacket(void *param, int bytes);
    static void freePacket(void *param, void *buffer);
    static int packetReady(void *param, const void *data, int bytes, uint32_t timestamp, int flags);

    rtppay_packer *m_packer = nullptr;
    rtpsess *m_session = nullptr;
    QByteArray m_buffer;
    quint32 m_ssrc = 0;
};

class IMediaSourceGenrator
{
public:
    virtual ~IMediaSourceGenrator() = default;
    // Adds this generator's media section to the DESCRIBE description.
    virtual bool describe(SessionDescription *sdp, const MediaSourceRequest &request) = 0;
    // A new source for one RTSP session, made in the caller's thread, or null.
    virtual IMediaSource *createSource(const MediaSourceRequest &request) = 0;
    virtual QByteArray name() const = 0;
};

class IMediaSourceFactory
{
public:
    virtual ~IMediaSourceFactory() = default;
    virtual IMediaSource *createSource(const MediaSourceRequest &request) = 0;
    virtual bool describe(SessionDescription *sdp, const MediaSourceRequest &request) = 0;
};

// Generators by name; thread-safe, since connections in several threads
// ask it at once.
class RegistrableMediaSourceFactory : public IMediaSourceFactory
{
public:
    RegistrableMediaSourceFactory();
    ~RegistrableMediaSourceFactory() override;

    // False, changing nothing, when the name is taken and replace is false.
    bool registerGenerator(const std::shared_ptr<IMediaSourceGenrator> &generator, bool replace);
    IMediaSource *createSource(const MediaSourceRequest &request) override;
    bool describe(SessionDescription *sdp, const MediaSourceRequest &request) override;

private:
    std::shared_ptr<IMediaSourceGenrator> generator(const QByteArray &name) const;

    struct Private;
    std::unique_ptr<Private> d;
};

// Joins one source to one transport for one RTSP session and owns both.
class MediaSender : public QObject
{
    Q_OBJECT
public:
    MediaSender(IMediaSource *source, IRTPTransport *transport, QObject *parent = nullptr);
    ~MediaSender() override;

    IMediaSource *source() const { return m_source; }
    IRTPTransport *transport() const { return m_transport; }

    void start();
    void stop();
    // The session ends: no more RTP goes, and the source's goodbye (RTCP
    // BYE) goes on the transport's RTCP channel, so that the client sees
    // the end of the stream even where nothing else tells it (a player over
    // UDP). Once; in the sender's thread, which is the transport's and the
    // source's.
    void end(const QByteArray &reason);
    bool ended() const { return m_ended; }

private:
    IMediaSource *m_source;
    IRTPTransport *m_transport;
    QMetaObject::Connection m_connection;
    bool m_ended = false;
};

} // namespace zdrtsp
