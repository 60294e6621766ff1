#include "h265mediasource.h"

#include "rtp-payload.h"
#include "rtpsess.h"
#include "rtspbudget.h"
#include "sessiondescription.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QVarLengthArray>
#include <QtEndian>

using zdrtsp::IRTPTransport;

namespace {

constexpr int H265PayloadType = 98;
constexpr int H265ClockRate = 90000;
constexpr int NalUnitTypeVps = 32;
constexpr int NalUnitTypeSps = 33;
constexpr int NalUnitTypePps = 34;
constexpr int NalUnitTypeAud = 35;

int nalUnitType(uchar header)
{
    return (header >> 1) & 0x3F;
}

// Calls f(type) for each NAL unit of an Annex-B access unit until it
// answers true; answers whether it did.
template<typename F> bool anyNalUnit(const QByteArray &accessUnit, F f)
{
    const uchar *p = reinterpret_cast<const uchar *>(accessUnit.constData());
    const int n = accessUnit.size();
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (f(nalUnitType(p[i + 3]))) {
                return true;
            }
            i += 2;
        }
    }
    return false;
}

// The parameter sets (VPS, SPS, PPS) of an Annex-B access unit, each with
// a 4-byte start code, in their order; empty when it has no VPS.
QByteArray parameterSets(const QByteArray &accessUnit)
{
    const uchar *p = reinterpret_cast<const uchar *>(accessUnit.constData());
    const int n = accessUnit.size();
    QByteArray sets;
    bool vps = false;
    int begin = -1; // first byte of the NAL unit being walked (its header)
    for (int i = 0; i + 2 < n; ++i) {
        const bool startCode = p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1;
        if (!startCode && i + 3 < n) {
            continue;
        }
        const int end = startCode ? (i > 0 && p[i - 1] == 0 ? i - 1 : i) : n;
        if (begin >= 0 && end > begin) {
            const int type = nalUnitType(p[begin]);
            if (type == NalUnitTypeVps || type == NalUnitTypeSps || type == NalUnitTypePps) {
                vps = vps || type == NalUnitTypeVps;
                sets += QByteArray("\x00\x00\x00\x01", 4);
                sets += accessUnit.mid(begin, end - begin);
            }
        }
        if (!startCode) {
            break;
        }
        begin = i + 3;
        i += 2;
    }
    return vps ? sets : QByteArray();
}

// Where parameter sets go into an Annex-B access unit: after its access
// unit delimiter, which must stay its first NAL unit (H.265 7.4.2.4.4), or
// at its start when it has none.
int parameterSetsPlace(const QByteArray &accessUnit)
{
    const uchar *p = reinterpret_cast<const uchar *>(accessUnit.constData());
    const int n = accessUnit.size();
    bool delimiter = false;
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) {
            continue;
        }
        if (delimiter) {
            return i > 0 && p[i - 1] == 0 ? i - 1 : i; // the next unit, with its start code
        }
        if (nalUnitType(p[i + 3]) != NalUnitTypeAud) {
            return 0;
        }
        delimiter = true;
        i += 2;
    }
    return delimiter ? n : 0;
}

} // namespace

RTPH265Sessions::RTPH265Sessions() : m_cname(newCname()) {}

QByteArray RTPH265Sessions::newCname()
{
    // RFC 7022 5: 96 random bits in Base64. Not the host's name or address:
    // the stream's clients learn nothing of the machine from it.
    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    return QByteArray(reinterpret_cast<const char *>(random), sizeof(random)).toBase64();
}

void RTPH265Sessions::add(RTPH265MediaSource *session)
{
    QMutexLocker locker(&m_lock);
    m_sessions.append(session);
}

void RTPH265Sessions::remove(RTPH265MediaSource *session)
{
    QMutexLocker locker(&m_lock);
    m_sessions.removeOne(session);
}

bool RTPH265Sessions::flowing() const
{
    const qint64 last = m_lastFrameMs.load(std::memory_order_relaxed);
    return last != 0 && zdrtsp::monotonicMs() - last < FlowGapMs;
}

void RTPH265Sessions::deliver(const IRTPTransport::DataFrame &frame)
{
    if (!frame.packets.isEmpty()) {
        rtppkt header;
        const QByteArray &last = frame.packets.last().data;
        if (rtppkt_parse(&header, last.constData(), last.size()) == 0) {
            m_nextSequence.store(quint16(header.seq + 1), std::memory_order_relaxed);
            m_lastTimestamp.store(header.timestamp, std::memory_order_relaxed);
        }
        m_lastFrameMs.store(zdrtsp::monotonicMs(), std::memory_order_relaxed);
    }
    struct Thread
    {
        QThread *thread;
        QObject *receiver;
        QVector<QPointer<RTPH265MediaSource>> sessions;
    };
    QVarLengthArray<Thread, 16> threads;
    // Under the lock a session is whole (it leaves the list first thing
    // in its destructor); its thread tells whether it is still there when
    // the call runs.
    QMutexLocker locker(&m_lock);
    for (RTPH265MediaSource *session : qAsConst(m_sessions)) {
        QThread *thread = session->thread();
        auto it = std::find_if(threads.begin(), threads.end(),
                               [thread](const Thread &t) { return t.thread == thread; });
        if (it == threads.end()) {
            // The thread's own dispatcher receives the call: it lives as
            // long as the thread runs, whichever of its sessions go
            // meanwhile. A thread that has not started yet has none: the
            // session stands in.
            QObject *dispatcher = QAbstractEventDispatcher::instance(thread);
            threads.append({thread, dispatcher ? dispatcher : session, {}});
            it = threads.end() - 1;
        }
        it->sessions.append(session);
    }
    for (const Thread &t : threads) {
        QMetaObject::invokeMethod(
            t.receiver,
            [sessions = t.sessions, frame] {
                QThread *const here = QThread::currentThread();
                for (const QPointer<RTPH265MediaSource> &session : sessions) {
                    if (session && session->thread() == here) {
                        session->writeFrame(frame);
                    }
                }
            },
            Qt::QueuedConnection);
    }
}

RTPH265DataSource::RTPH265DataSource(QObject *parent) : BaseRTPMediaSource(parent)
{
    static const int registered =
        qRegisterMetaType<IRTPTransport::DataFrame>("zdrtsp::IRTPTransport::DataFrame");
    Q_UNUSED(registered)
    connect(this, &RTPH265DataSource::__start, this, &RTPH265DataSource::onStart);
    connect(this, &RTPH265DataSource::__stop, this, &RTPH265DataSource::onStop);
}

int RTPH265DataSource::firstNalUnitType(const QByteArray &accessUnit)
{
    int type = -1;
    anyNalUnit(accessUnit, [&type](int t) {
        type = t;
        return true;
    });
    return type;
}

bool RTPH265DataSource::hasParameterSets(const QByteArray &accessUnit)
{
    return anyNalUnit(accessUnit, [](int t) { return t == NalUnitTypeVps; });
}

void RTPH265DataSource::onStart()
{
    m_started = true;
    emit started();
}

void RTPH265DataSource::onStop()
{
    m_started = false;
    emit stopped();
}

void RTPH265DataSource::write(const QByteArray &accessUnit, uint timestamp, bool keyFrame)
{
    if (!m_started || accessUnit.size() <= 4) {
        return;
    }
    // The header's key flag decides; an access unit that starts with a
    // delimiter, an SEI or a 3-byte start code is found by its VPS as well.
    const bool withSets = hasParameterSets(accessUnit);
    const bool key = keyFrame || withSets;
    if (withSets) {
        m_parameterSets = parameterSets(accessUnit);
    } else if (key && !m_parameterSets.isEmpty()) {
        // A player starts, or goes on after RTP it missed, at a key frame:
        // one that came without its parameter sets gets the last ones in
        // front (behind its delimiter), as in the MPEG-TS relay, or the
        // player could not decode it.
        const int place = parameterSetsPlace(accessUnit);
        write(accessUnit.left(place) + m_parameterSets + accessUnit.mid(place), timestamp, true);
        return;
    }
    m_nalUnitType = quint8(qMax(firstNalUnitType(accessUnit), 0));
    m_frameFlags = IRTPTransport::FrameStart | (key ? IRTPTransport::KeyFrame : 0);
    m_frame = IRTPTransport::DataFrame();
    // Room for the frame's bytes and, per packet of at most 1400 or so, its
    // RTP and FU headers and the 4 bytes of its interleaved frame.
    m_frame.interleaved.reserve(accessUnit.size() + (accessUnit.size() / 1024 + 4) * 24);
    writeFrame(accessUnit, timestamp);
    if (!m_frame.packets.isEmpty() && m_sessions) {
        m_sessions->deliver(m_frame);
    }
    m_frame = IRTPTransport::DataFrame();
}

void RTPH265DataSource::onPacket(const uchar *data, int size, quint32 timestamp, int flags)
{
    Q_UNUSED(flags)
    IRTPTransport::DataPacket packet = takePacket(data, size);
    packet.timestamp = timestamp;
    packet.frameKind = m_nalUnitType;
    packet.flags = m_frameFlags;
    m_frameFlags &= quint16(~IRTPTransport::FrameStart);
    onPacketSent(reinterpret_cast<const uchar *>(packet.data.constData()), packet.data.size());
    m_frame.packets.append(packet);
    if (packet.data.size() <= 0xFFFF) {
        //  0      1         2-3                  4...
        //  '$'    channel   length (big-endian)  packet
        uchar header[4] = {'$', 0, 0, 0};
        qToBigEndian<quint16>(quint16(packet.data.size()), header + 2);
        m_frame.interleaved.append(reinterpret_cast<const char *>(header), sizeof header);
        m_frame.interleaved.append(packet.data);
    }
    emit this->data(packet);
}

RTPH265MediaSource::RTPH265MediaSource(QObject *parent) : IMediaSource(parent)
{
    connect(this, &RTPH265MediaSource::__start, this, &RTPH265MediaSource::onStart);
    connect(this, &RTPH265MediaSource::__stop, this, &RTPH265MediaSource::onStop);
}

RTPH265MediaSource::~RTPH265MediaSource()
{
    if (m_sessions) {
        m_sessions->remove(this);
    }
    rtpsess_destroy(m_rtcp);
}

void RTPH265MediaSource::sent(const IRTPTransport::DataPacket &packet)
{
    if (!m_rtcp) {
        rtppkt header;
        if (rtppkt_parse(&header, packet.data.constData(), packet.data.size()) != 0) {
            return;
        }
        static const rtpsess_handler handler = {&RTPH265MediaSource::onRtcp};
        m_rtcp = rtpsess_create(&handler, this, header.ssrc, header.timestamp, H265ClockRate, 0,
                                RTPSESS_ROLE_SENDER);
        if (!m_rtcp) {
            return; // out of memory: the session ends without its goodbye
        }
    }
    rtpsess_on_send(m_rtcp, packet.data.constData(), packet.data.size());
}

void RTPH265MediaSource::onRtcp(void *param, int, const void *data, int bytes)
{
    auto *self = static_cast<RTPH265MediaSource *>(param);
    if (self->m_rtcpOut) {
        *self->m_rtcpOut = QByteArray(static_cast<const char *>(data), bytes);
    }
}

QByteArray RTPH265MediaSource::goodbye(const QByteArray &reason)
{
    if (!m_rtcp) {
        return QByteArray(); // nothing was sent: no goodbye (RFC 3550 6.3.7)
    }
    const QByteArray cname = m_sessions ? m_sessions->cname() : RTPH265Sessions::newCname();
    QByteArray packet;
    m_rtcpOut = &packet;
    rtpsess_bye(m_rtcp, cname.constData(), reason.left(RTPSESS_TEXT_MAX).constData());
    m_rtcpOut = nullptr;
    return packet;
}

void RTPH265MediaSource::onStart()
{
    m_started = true;
    m_waitingForKeyFrame = true;
    m_firstSent = false;
}

void RTPH265MediaSource::onStop()
{
    m_started = false;
    m_waitingForKeyFrame = false;
}

void RTPH265MediaSource::see(const IRTPTransport::DataPacket &packet)
{
    rtppkt header;
    if (rtppkt_parse(&header, packet.data.constData(), packet.data.size()) == 0) {
        m_sequence = header.seq;
        m_timestamp = header.timestamp;
        m_seen = true;
    }
}

bool RTPH265MediaSource::passes(const IRTPTransport::DataPacket &packet)
{
    if (!m_started) {
        return false;
    }
    if (m_waitingForKeyFrame) {
        const quint16 keyStart = IRTPTransport::FrameStart | IRTPTransport::KeyFrame;
        if ((packet.flags & keyStart) != keyStart) {
            return false;
        }
        m_waitingForKeyFrame = false;
    }
    if (!m_firstSent) {
        rtppkt header;
        if (rtppkt_parse(&header, packet.data.constData(), packet.data.size()) == 0) {
            m_firstSent = true;
            m_firstSequence = header.seq;
            m_firstTimestamp = header.timestamp;
            // Before the packet goes: a PLAY answer held for it goes first.
            emit firstPacket();
        }
    }
    return true;
}

bool RTPH265MediaSource::awaitsFirstPacket() const
{
    return m_started && !m_firstSent && m_sessions && m_sessions->flowing();
}

void RTPH265MediaSource::write(const IRTPTransport::DataPacket &packet)
{
    see(packet);
    if (passes(packet)) {
        sent(packet);
        emit data(packet);
    }
}

void RTPH265MediaSource::writeFrame(const IRTPTransport::DataFrame &frame)
{
    if (frame.packets.isEmpty()) {
        return;
    }
    // Only a frame's first packet starts a frame (or a key frame): the wait
    // ends at a frame's start or not within it.
    see(frame.packets.last());
    if (!passes(frame.packets.first())) {
        return;
    }
    for (const IRTPTransport::DataPacket &packet : frame.packets) {
        sent(packet);
        emit data(packet);
    }
    emit dataFrame(frame);
}

QByteArray RTPH265MediaSource::rtpInfo(const QUrl &url)
{
    quint16 sequence = m_firstSequence;
    quint32 timestamp = m_firstTimestamp;
    if (!m_firstSent) {
        // Not gone yet: it is at best the packetiser's next one, and its
        // frame comes no earlier than the last.
        if (m_sessions) {
            sequence = m_sessions->nextSequence();
            timestamp = m_sessions->lastTimestamp();
        } else {
            sequence = m_seen ? quint16(m_sequence + 1) : 0;
            timestamp = m_timestamp;
        }
    }
    return "url=" + url.toEncoded() + ";seq=" + QByteArray::number(sequence) +
           ";rtptime=" + QByteArray::number(timestamp);
}

RTPH265MediaSourceGenerator::RTPH265MediaSourceGenerator(const QByteArray &name, int bandwidth,
                                                         const Placement &placeDataSource)
    : m_name(name), m_bandwidth(bandwidth), m_dataSource(new RTPH265DataSource)
{
    zdrtsp::RTPSourceOptions options;
    options.bandwidth = m_bandwidth;
    options.clockRate = H265ClockRate;
    options.payloadType = H265PayloadType;
    options.size = 8192;
    options.encodingName = "H265";
    // Failing to open leaves a source that drops every frame.
    m_dataSource->open(options);
    m_ssrc = m_dataSource->ssrc();
    m_dataSource->setSessions(m_sessions);
    if (placeDataSource) {
        placeDataSource(m_dataSource);
    }
    connect(m_dataSource, &RTPH265DataSource::stopped, m_dataSource, &QObject::deleteLater);
    connect(this, &RTPH265MediaSourceGenerator::__writeToSource, m_dataSource, &RTPH265DataSource::write);
    m_dataSource->start();
}

RTPH265MediaSourceGenerator::~RTPH265MediaSourceGenerator()
{
    if (m_dataSource) {
        m_dataSource->stop();
        m_dataSource = nullptr;
    }
}

void RTPH265MediaSourceGenerator::writePacket(const QByteArray &accessUnit, uint timestamp, bool keyFrame)
{
    emit __writeToSource(accessUnit, timestamp, keyFrame);
}

bool RTPH265MediaSourceGenerator::describe(SessionDescription *sdp, const zdrtsp::MediaSourceRequest &)
{
    auto media = std::make_unique<SessionDescription::Media>();
    media->setType("video");
    media->setPort("0");
    media->setProtocol("RTP/AVP");
    media->addRtpmap({QByteArray::number(H265PayloadType), "H265", H265ClockRate});
    media->setDirection("recvonly");
    media->addAttribute({QByteArray(), "control", "0"});
    media->setOtherLine('b', "RR:0");
    sdp->addMedia(std::move(media));
    return true;
}

zdrtsp::IMediaSource *RTPH265MediaSourceGenerator::createSource(const zdrtsp::MediaSourceRequest &)
{
    if (!m_dataSource) {
        return nullptr;
    }
    auto *source = new RTPH265MediaSource;
    source->m_sessions = m_sessions;
    m_sessions->add(source);
    return source;
}
