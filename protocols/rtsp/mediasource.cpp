/*
 * Cuts encoded frames into RTP packets, keeps the generators that sessions get their sources from,
 * and joins each session's source to its transport. A frame passed to writeFrame() comes back
 * through the packer's C callbacks: allocPacket() lends m_buffer, and packetReady() passes the
 * filled bytes to onPacket(), which records them in the RTP session and emits them. open() has to
 * succeed first, since it makes both the packer and the session. MediaSender connects the source's
 * signal to the transport, and that connection is the only way RTP gets from one to the other.
 */
#include "mediasource.h"

#include "rtp-payload.h"
#include "rtpsess.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QRandomGenerator>

namespace zdrtsp {

Q_LOGGING_CATEGORY(lcMediaSource, "Protocols.Rtsp.MediaSource")

BaseRTPMediaSource::BaseRTPMediaSource(QObject *parent) : IMediaSource(parent) {}

// Either handle may be null here: open() may not have run, or may have failed after making the
// packer.
BaseRTPMediaSource::~BaseRTPMediaSource()
{
    if (m_session) {
        rtpsess_destroy(m_session);
    }
    if (m_packer) {
        rtppay_packer_destroy(m_packer);
    }
}

void *BaseRTPMediaSource::allocPacket(void *param, int bytes)
{
    auto *self = static_cast<BaseRTPMediaSource *>(param);
    if (bytes < 0) {
        return nullptr;
    }
    // After takePacket() the buffer is empty, so this allocates afresh; a packet nobody took
    // leaves its memory to be reused.
    if (self->m_buffer.size() != bytes) {
        self->m_buffer.resize(bytes);
    }
    return self->m_buffer.data();
}

void BaseRTPMediaSource::freePacket(void *, void *)
{
    // The buffer stays with the emitted packet or is reused for the next.
}

int BaseRTPMediaSource::packetReady(void *param, const void *data, int bytes, uint32_t timestamp, int flags)
{
    static_cast<BaseRTPMediaSource *>(param)->onPacket(static_cast<const uchar *>(data), bytes, timestamp,
                                                       flags);
    return 0;
}

// Works once: a further call returns false and keeps the existing packer. A bandwidth of 1024000
// bits per second reaches the session as 128000 bytes.
bool BaseRTPMediaSource::open(const RTPSourceOptions &options)
{
    if (m_packer) {
        return false;
    }
    // RFC 3550 8.1: the SSRC is chosen at random, so that two sources (or
    // two runs of the program) do not collide.
    m_ssrc = QRandomGenerator::global()->generate();
    static const rtppay_handler handler = {&BaseRTPMediaSource::allocPacket, &BaseRTPMediaSource::freePacket,
                                           &BaseRTPMediaSource::packetReady};
    m_packer = rtppay_packer_create(options.payloadType, options.encodingName.constData(), 0, m_ssrc,
                                    &handler, this);
    if (!m_packer) {
        qCWarning(lcMediaSource) << "RTPMediaSource: no RTP packetiser for" << options.encodingName
                                 << "payload type" << options.payloadType;
        return false;
    }
    static const rtpsess_handler sessionHandler = {[](void *param, int, const void *data, int bytes) {
        static_cast<BaseRTPMediaSource *>(param)->onRtcpPacket(data, bytes);
    }};
    // The session counts bytes per second; the options give bits.
    m_session = rtpsess_create(&sessionHandler, this, m_ssrc, 0, options.clockRate, options.bandwidth / 8,
                               RTPSESS_ROLE_SENDER);
    return m_session != nullptr;
}

void BaseRTPMediaSource::onRtcpPacket(const void *, int)
{
    // No RTCP leaves the server.
}

// Tells by the pointer whether the bytes lie in m_buffer. If so they are handed over uncopied, cut
// to the real length: a buffer of 1400 with a packet of 900 becomes 900. Bytes from elsewhere are
// copied, as their owner may reuse them.
IRTPTransport::DataPacket BaseRTPMediaSource::takePacket(const uchar *data, int size)
{
    IRTPTransport::DataPacket packet;
    if (data == reinterpret_cast<const uchar *>(m_buffer.constData()) && size >= 0 &&
        size <= m_buffer.size()) {
        m_buffer.resize(size);
        packet.data = m_buffer;
        // The next packet gets a buffer of its own: the emitted one is
        // shared with its receivers, not copied.
        m_buffer = QByteArray();
    } else {
        packet.data = QByteArray(reinterpret_cast<const char *>(data), size);
    }
    return packet;
}

void BaseRTPMediaSource::onPacket(const uchar *data, int size, quint32 timestamp, int flags)
{
    Q_UNUSED(flags)
    IRTPTransport::DataPacket packet = takePacket(data, size);
    packet.timestamp = timestamp;
    // Reads from the packet, not from the pointer passed in: takePacket() has resized and given
    // away that buffer.
    onPacketSent(reinterpret_cast<const uchar *>(packet.data.constData()), packet.data.size());
    // The parameter hides the signal of the same name, hence this->.
    emit this->data(packet);
}

// A failure is only logged; the packet still goes out.
void BaseRTPMediaSource::onPacketSent(const uchar *data, int size)
{
    if (m_session && rtpsess_on_send(m_session, data, size) < 0) {
        qCWarning(lcMediaSource) << "RTPMediaSource: failed to record rtp data on send";
    }
}

int BaseRTPMediaSource::writeFrame(const QByteArray &frame, quint32 timestamp)
{
    if (!m_packer) {
        return -1;
    }
    return rtppay_packer_input(m_packer, frame.constData(), frame.size(), timestamp);
}

// Asks the packer, not the packets emitted: sequence 17 and timestamp 90000 give
// "url=<url>;seq=17;rtptime=90000". Empty before open().
QByteArray BaseRTPMediaSource::rtpInfo(const QUrl &url)
{
    if (!m_packer) {
        return QByteArray("");
    }
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    rtppay_packer_get_info(m_packer, &seq, &timestamp);
    return "url=" + url.toString().toLatin1() + ";seq=" + QByteArray::number(seq) +
           ";rtptime=" + QByteArray::number(timestamp);
}

struct RegistrableMediaSourceFactory::Private
{
    mutable QMutex lock;
    QMap<QByteArray, std::shared_ptr<IMediaSourceGenrator>> generators;
};

RegistrableMediaSourceFactory::RegistrableMediaSourceFactory() : d(std::make_unique<Private>()) {}

// Defined here because the unique_ptr needs the complete Private to delete it.
RegistrableMediaSourceFactory::~RegistrableMediaSourceFactory() = default;

bool RegistrableMediaSourceFactory::registerGenerator(const std::shared_ptr<IMediaSourceGenrator> &generator,
                                                      bool replace)
{
    if (!generator) {
        return false;
    }
    // Held over both check and insert, so two threads cannot both register one name. The
    // generator's name() runs under this lock, which is not recursive, and must not call back into
    // the factory.
    QMutexLocker locker(&d->lock);
    const QByteArray key = generator->name();
    if (!replace && d->generators.contains(key)) {
        return false;
    }
    d->generators.insert(key, generator);
    return true;
}

// Null for an unknown name. The returned share keeps the generator alive after the lock is
// released, even if it is replaced meanwhile.
std::shared_ptr<IMediaSourceGenrator> RegistrableMediaSourceFactory::generator(const QByteArray &name) const
{
    QMutexLocker locker(&d->lock);
    return d->generators.value(name);
}

// The generator runs outside the lock, so a slow one does not hold up other connections, but
// several threads may be in it at once.
IMediaSource *RegistrableMediaSourceFactory::createSource(const MediaSourceRequest &request)
{
    const std::shared_ptr<IMediaSourceGenrator> g = generator(request.name);
    return g ? g->createSource(request) : nullptr;
}

bool RegistrableMediaSourceFactory::describe(SessionDescription *sdp, const MediaSourceRequest &request)
{
    const std::shared_ptr<IMediaSourceGenrator> g = generator(request.name);
    return g ? g->describe(sdp, request) : false;
}

MediaSender::MediaSender(IMediaSource *source, IRTPTransport *transport, QObject *parent)
    : QObject(parent), m_source(source), m_transport(transport)
{
    // Just one signal is connected: a source that sends frames also emits each packet as data, and
    // with both connected the client would get everything twice.
    if (m_source && m_transport) {
        m_connection =
            m_source->sendsFrames()
                ? connect(m_source, &IMediaSource::dataFrame, m_transport, &IRTPTransport::sendFrame)
                : connect(m_source, &IMediaSource::data, m_transport, &IRTPTransport::sendPacket);
    }
}

// Disconnected first, because deleteLater() leaves source and transport alive until their event
// loop runs. Shared ones are left to their other users.
MediaSender::~MediaSender()
{
    disconnect(m_connection);
    if (m_source && !m_source->isShared()) {
        m_source->deleteLater();
    }
    if (m_transport && !m_transport->isShared()) {
        m_transport->deleteLater();
    }
}

void MediaSender::end(const QByteArray &reason)
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // Nothing of the stream follows its goodbye.
    disconnect(m_connection);
    if (!m_source || !m_transport) {
        return;
    }
    const QByteArray bye = m_source->goodbye(reason);
    if (!bye.isEmpty()) {
        // Called directly, so it still works with the connection gone; channel 1 is RTCP.
        m_transport->sendPacket(IRTPTransport::DataPacket(1, bye));
    }
}

// After end() the source can still be started, but its packets no longer reach the transport.
void MediaSender::start()
{
    if (m_source) {
        m_source->start();
    }
}

// Leaves the connection in place, so that start() can resume after a pause.
void MediaSender::stop()
{
    if (m_source) {
        m_source->stop();
    }
}

} // namespace zdrtsp
