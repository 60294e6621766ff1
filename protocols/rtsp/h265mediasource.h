#pragma once
// H.265 media for the RTSP server: one RTP packetiser for a whole video
// channel, shared by every RTSP session that plays it.
//
//   frames --writePacket()--> RTPH265MediaSourceGenerator
//        --queued--> RTPH265DataSource (its own thread; RTP payload type 98,
//                    sequence numbers from 0, random SSRC)
//        --one queued call per thread with sessions--> RTPH265MediaSource,
//                    one per session (in its connection's thread), which
//                    forwards frames from the next key frame after PLAY
//        --> the session's transport (a frame at once: its packets, and the
//                    bytes a TCP session on channel 0 writes, framed once
//                    by the packetiser for every session)
//
// Every session therefore sees the same sequence numbers, timestamps and
// SSRC. The generator is registered in a RegistrableMediaSourceFactory:
//
//   auto generator = std::make_shared<RTPH265MediaSourceGenerator>(
//       QByteArray(), 1024000, [](QObject *source) { source->moveToThread(poolThread); });
//   factory->registerGenerator(generator, false);
//   generator->writePacket(accessUnit, timestamp90kHz, keyFrame); // from any thread
#include "mediasource.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class RTPH265MediaSource;
struct rtpsess;

// The sessions of one generator. Each frame goes to each thread that has
// sessions in one queued call, which hands it to that thread's sessions
// one after the other: one wake-up of a thread per frame, however many
// players it serves. Shared by the generator, its data source and its
// sessions, whichever goes last.
class RTPH265Sessions
{
public:
    // A stream whose last frame is older than this (ms) does not flow: a
    // session started then cannot tell when its first packet comes.
    static constexpr qint64 FlowGapMs = 2000;

    RTPH265Sessions();

    void add(RTPH265MediaSource *session);
    void remove(RTPH265MediaSource *session);
    // From any thread: one frame to every session. Every thread has its
    // call before any session sends.
    void deliver(const zdrtsp::IRTPTransport::DataFrame &frame);

    // Whether a frame was delivered within FlowGapMs (any thread).
    bool flowing() const;
    // The sequence number of the packetiser's next packet and the
    // timestamp of its last frame (0 before the first); any thread.
    quint16 nextSequence() const { return quint16(m_nextSequence.load(std::memory_order_relaxed)); }
    quint32 lastTimestamp() const { return m_lastTimestamp.load(std::memory_order_relaxed); }
    // The RTCP CNAME of the stream's SSRC, the same for every session:
    // short-term persistent, 16 characters of 12 random bytes (RFC 7022).
    const QByteArray &cname() const { return m_cname; }
    static QByteArray newCname();

private:
    const QByteArray m_cname;
    QMutex m_lock;
    QVector<RTPH265MediaSource *> m_sessions;
    std::atomic<qint64> m_lastFrameMs{0}; // monotonic; 0 before the first frame
    std::atomic<int> m_nextSequence{0};   // the packetiser starts at 0
    std::atomic<quint32> m_lastTimestamp{0};
};

// Packetises the frames of one channel; lives in the thread the generator
// placed it in and deletes itself once stopped.
class RTPH265DataSource : public zdrtsp::BaseRTPMediaSource
{
    Q_OBJECT
public:
    explicit RTPH265DataSource(QObject *parent = nullptr);

    void start() override { emit __start(); }
    void stop() override { emit __stop(); }
    QByteArray mediaName() const override { return QByteArray(); }
    bool isShared() const override { return false; }
    void onPacket(const uchar *data, int size, quint32 timestamp, int flags) override;

    // The NAL unit type of an access unit's first NAL unit (after a 3- or
    // 4-byte start code), or -1 when it has none.
    static int firstNalUnitType(const QByteArray &accessUnit);
    // Whether the access unit holds a video parameter set, with which a
    // player that joins there can decode.
    static bool hasParameterSets(const QByteArray &accessUnit);
    // Where each access unit's packets go, after its last `data`. Before
    // the source is placed in its thread.
    void setSessions(std::shared_ptr<RTPH265Sessions> sessions) { m_sessions = std::move(sessions); }

signals:
    void __start();
    void __stop();

public slots:
    // One Annex-B access unit with its 90 kHz timestamp. keyFrame: the key
    // flag of the frame's header, the reliable sign of a key frame; an
    // access unit that carries a VPS counts as one too. A key frame without
    // parameter sets is sent with the last ones seen in front.
    void write(const QByteArray &accessUnit, uint timestamp, bool keyFrame);
    void onStart();
    void onStop();

private:
    bool m_started = false;
    quint8 m_nalUnitType = 0;
    quint16 m_frameFlags = 0;   // PacketFlag bits for the next packet of the frame
    QByteArray m_parameterSets; // the last VPS, SPS and PPS seen, Annex-B
    zdrtsp::IRTPTransport::DataFrame m_frame;
    std::shared_ptr<RTPH265Sessions> m_sessions;
};

// One session's view of the shared packet stream.
class RTPH265MediaSource : public zdrtsp::IMediaSource
{
    Q_OBJECT
public:
    explicit RTPH265MediaSource(QObject *parent = nullptr);
    // Leaves the generator's sessions (when it was one).
    ~RTPH265MediaSource() override;

    void start() override { emit __start(); }
    void stop() override { emit __stop(); }
    QByteArray mediaName() const override { return QByteArray(); }
    bool isShared() const override { return false; }
    // "url=<url>;seq=<n>;rtptime=<n>" of the first packet handed on since
    // start(); before it went, the packetiser's next sequence number and
    // the timestamp of the last frame (no earlier than the first packet's).
    QByteArray rtpInfo(const QUrl &url) override;
    // Started, waiting for its key frame, while the stream flows.
    bool awaitsFirstPacket() const override;
    // The frames of the shared packetiser go on whole (dataFrame), each
    // packet of them also as data.
    bool sendsFrames() const override { return true; }
    // The sender report, CNAME and BYE for the packets this session handed
    // on: their SSRC, their count, the last one's timestamp.
    QByteArray goodbye(const QByteArray &reason) override;

signals:
    void __start();
    void __stop();

public slots:
    // Drops everything while stopped, and after a start until the first
    // packet of a key frame.
    void write(const zdrtsp::IRTPTransport::DataPacket &packet);
    // One frame, whole: the same, a frame at a time.
    void writeFrame(const zdrtsp::IRTPTransport::DataFrame &frame);
    void onStart();
    void onStop();

private:
    friend class RTPH265MediaSourceGenerator;

    // Notes the packet's sequence number and timestamp.
    void see(const zdrtsp::IRTPTransport::DataPacket &packet);
    // Whether a packet (the first of a frame) passes the wait for a key
    // frame; the first to pass since start() is announced (firstPacket).
    bool passes(const zdrtsp::IRTPTransport::DataPacket &packet);
    // Accounts a packet handed on in the session's RTP session (made with
    // the first, with its SSRC).
    void sent(const zdrtsp::IRTPTransport::DataPacket &packet);
    static void onRtcp(void *param, int type, const void *data, int bytes);

    bool m_started = false;
    bool m_waitingForKeyFrame = true;
    quint32 m_timestamp = 0; // of the last packet seen
    quint16 m_sequence = 0;
    bool m_seen = false;
    bool m_firstSent = false; // since start(): the first packet went
    quint32 m_firstTimestamp = 0;
    quint16 m_firstSequence = 0;
    std::shared_ptr<RTPH265Sessions> m_sessions; // the generator's, when it made this one
    rtpsess *m_rtcp = nullptr;                   // from the first packet handed on
    QByteArray *m_rtcpOut = nullptr;             // where goodbye() takes the packet
};

class RTPH265MediaSourceGenerator : public QObject, public zdrtsp::IMediaSourceGenrator
{
    Q_OBJECT
public:
    // Called once with the data source right after it was made, in the
    // constructing thread, to move it to its own thread; without it the
    // data source stays in the constructing thread.
    using Placement = std::function<void(QObject *)>;

    RTPH265MediaSourceGenerator(const QByteArray &name, int bandwidth, const Placement &placeDataSource = {});
    // Stops the data source, which then deletes itself in its thread.
    ~RTPH265MediaSourceGenerator() override;

    // m=video 0 RTP/AVP 98, a=rtpmap:98 H265/90000, a=recvonly, a=control:0, b=RR:0
    bool describe(SessionDescription *sdp, const zdrtsp::MediaSourceRequest &request) override;
    // A new session source fed by the data source, in the calling thread.
    zdrtsp::IMediaSource *createSource(const zdrtsp::MediaSourceRequest &request) override;
    QByteArray name() const override { return m_name; }

    // The SSRC of the shared packetiser.
    quint32 ssrc() const { return m_ssrc; }

signals:
    void __writeToSource(const QByteArray &accessUnit, uint timestamp, bool keyFrame);

public slots:
    // From any thread; see RTPH265DataSource::write.
    void writePacket(const QByteArray &accessUnit, uint timestamp, bool keyFrame);

private:
    QByteArray m_name;
    int m_bandwidth;
    RTPH265DataSource *m_dataSource;
    quint32 m_ssrc = 0;
    std::shared_ptr<RTPH265Sessions> m_sessions = std::make_shared<RTPH265Sessions>();
};
