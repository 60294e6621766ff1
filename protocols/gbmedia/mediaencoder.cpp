#include "mediaencoder.h"

#include "psmux.h"
#include "rtp-payload.h"
#include "sipexception.h"

#include <QLoggingCategory>

#include <cstdlib>
#include <limits>

Q_LOGGING_CATEGORY(lcMediaEncoder, "Protocols.Sip.Media")

namespace sip::media {

namespace {

// Muxed units of this size or more are dropped: no frame of a camera
// channel comes near it, and a unit that does is a broken input.
constexpr size_t kMaxUnitBytes = 0xA00000;

void registerEncodeOptions()
{
    static const int id = qRegisterMetaType<Encoder::EncodeOptions>("sip::media::Encoder::EncodeOptions");
    Q_UNUSED(id)
}

} // namespace

const char *Encoder::payloadEncodingName(int payloadType)
{
    switch (payloadType) {
    case MPEG4GenericType:
        return "mpeg4-generic";
    case H264Type:
        return "H264";
    case H265Type:
        return "H265";
    case MP2PType:
        return "MP2P";
    case MP4ALATMType:
        return "MP4A-LATM";
    case OpusType:
        return "opus";
    case MP4VESType:
        return "MP4V-ES";
    case VP8Type:
        return "VP8";
    case VP9Type:
        return "VP9";
    default:
        return nullptr;
    }
}

Encoder::Encoder(QObject *parent) : QObject(parent)
{
    registerEncodeOptions();
}

// --- H265PSEncoder -------------------------------------------------------

H265PSEncoder::H265PSEncoder(QObject *parent) : Encoder(parent)
{
    const psmux_handler handler = {&H265PSEncoder::allocate, &H265PSEncoder::release, &H265PSEncoder::onPacket};
    m_muxer = psmux_create(&handler, this);
    if (m_muxer) {
        m_streamId = psmux_add_stream(m_muxer, MPEGMUX_STREAM_H265, nullptr, 0);
    }
    if (!m_muxer || m_streamId < 1) {
        if (m_muxer) {
            psmux_destroy(m_muxer);
            m_muxer = nullptr;
        }
        throw sip::exception::UnsupportedError("PSEncoder: h265 is not supported");
    }
}

H265PSEncoder::~H265PSEncoder()
{
    if (m_muxer) {
        psmux_destroy(m_muxer);
    }
}

void H265PSEncoder::encode(const QByteArray &data, const EncodeOptions &opts)
{
    if (!m_muxer) {
        return;
    }
    int flags = 0;
    if (opts.keyFrame) {
        flags |= MPEGMUX_FLAG_KEY;
    }
    if (opts.withAccessUnitDelimiter) {
        flags |= MPEGMUX_FLAG_HAS_AUD;
    }
    m_options.insert(m_streamId, opts);
    psmux_input(m_muxer, m_streamId, flags, opts.pts, opts.dts, data.constData(), size_t(data.size()));
}

// The muxer builds each unit in one buffer; building it right in the array
// that `packet` hands on saves copying every frame once more.
void *H265PSEncoder::allocate(void *param, size_t bytes)
{
    auto *self = static_cast<H265PSEncoder *>(param);
    if (!self || bytes > size_t(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    self->m_unit = QByteArray(int(bytes), '\0');
    return self->m_unit.data();
}

void H265PSEncoder::release(void *param, void *buffer)
{
    auto *self = static_cast<H265PSEncoder *>(param);
    if (self && buffer == self->m_unit.constData()) {
        self->m_unit.clear(); // a receiver that kept the unit keeps its own reference
    }
}

// Called by psmux_input before it returns, so the unit goes out with the
// options of the frame it was made of.
int H265PSEncoder::onPacket(void *param, int streamId, const void *data, size_t bytes)
{
    auto *self = static_cast<H265PSEncoder *>(param);
    if (!self) {
        return -1;
    }
    if (!data || bytes == 0 || bytes >= kMaxUnitBytes || streamId != self->m_streamId) {
        return 0;
    }
    QByteArray unit;
    if (data == self->m_unit.constData() && bytes <= size_t(self->m_unit.size())) {
        self->m_unit.truncate(int(bytes)); // not shared yet: no copy
        unit = self->m_unit;
    } else {
        unit = QByteArray(static_cast<const char *>(data), int(bytes));
    }
    emit self->packet(unit, self->m_options.value(streamId, EncodeOptions()));
    return 0;
}

// --- RTPEncoder ----------------------------------------------------------

RTPEncoder::RTPEncoder(const Parameters &parameters, QObject *parent) : Encoder(parent), m_parameters(parameters)
{
    const char *name = payloadEncodingName(parameters.payloadType);
    if (!name || parameters.packetPayloadType < -1 || parameters.packetPayloadType > 127) {
        throw sip::exception::UnsupportedError("RTPEncoder: payload is not supported");
    }
    const rtppay_handler handler = {&RTPEncoder::allocate, &RTPEncoder::release, &RTPEncoder::onPacket};
    m_packer = rtppay_packer_create(parameters.payloadType, name, parameters.sequence, parameters.ssrc, &handler,
                                    this);
    if (!m_packer) {
        throw sip::exception::UnsupportedError(
            "RTPEncoder: Cannot create rtp encode, maybe payload is not supported or alloc failed");
    }
    // The MP2P packetiser cuts a unit into plain pieces and leaves the marker
    // clear; a program stream unit here is one whole frame, and GB28181
    // receivers read the marker as the end of a frame.
    m_markUnitEnd = parameters.payloadType == MP2PType;
}

RTPEncoder::~RTPEncoder()
{
    rtppay_packer_destroy(m_packer);
}

int RTPEncoder::packetPayloadType() const
{
    return m_parameters.packetPayloadType >= 0 ? m_parameters.packetPayloadType : m_parameters.payloadType;
}

quint16 RTPEncoder::nextSequence() const
{
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    rtppay_packer_get_info(m_packer, &seq, &timestamp);
    return seq;
}

void RTPEncoder::encode(const QByteArray &data, const EncodeOptions &opts)
{
    if (!m_packer || data.isEmpty()) {
        return;
    }
    const int r = rtppay_packer_input(m_packer, data.constData(), data.size(), uint32_t(quint64(opts.timestamp)));
    if (m_markUnitEnd) {
        // A unit cut short by an error is not a whole frame: no marker.
        emitHeld(r == 0);
    }
}

void *RTPEncoder::allocate(void *, int bytes)
{
    return std::malloc(size_t(bytes));
}

void RTPEncoder::release(void *, void *buffer)
{
    std::free(buffer);
}

int RTPEncoder::onPacket(void *param, const void *data, int bytes, uint32_t timestamp, int flags)
{
    auto *self = static_cast<RTPEncoder *>(param);
    if (!self) {
        return -1;
    }
    if (flags & RTPPAY_FLAG_PACKET_CORRUPT) {
        qCWarning(lcMediaEncoder) << "RTPEncoder: the packet data is corrupt";
        return 0;
    }
    if (flags & RTPPAY_FLAG_PACKET_LOST) {
        qCWarning(lcMediaEncoder) << "RTPEncoder: some rtp packets lost before the packet";
    }
    if (!data || bytes <= 12) {
        return 0;
    }
    QByteArray packet(static_cast<const char *>(data), bytes);
    // Byte 1 of the fixed header: M | PT(7).
    const int pt = self->packetPayloadType();
    packet[1] = char((uchar(packet[1]) & 0x80) | pt);
    EncodeOptions options;
    options.timestamp = timestamp;
    if (!self->m_markUnitEnd) {
        emit self->packet(packet, options);
        return 0;
    }
    // Hold the newest piece back until the next one shows it was not the last.
    self->emitHeld(false);
    self->m_held = packet;
    self->m_heldOptions = options;
    return 0;
}

void RTPEncoder::emitHeld(bool marker)
{
    if (m_held.isEmpty()) {
        return;
    }
    QByteArray packet;
    packet.swap(m_held);
    if (marker) {
        packet[1] = char(uchar(packet[1]) | 0x80);
    }
    emit this->packet(packet, m_heldOptions);
}

// --- MediaPipelineEncoder ------------------------------------------------

MediaPipelineEncoder::MediaPipelineEncoder(QObject *parent) : Encoder(parent) {}

void MediaPipelineEncoder::addEncoder(Encoder *encoder)
{
    if (encoder) {
        m_encoders.append(encoder);
    }
}

void MediaPipelineEncoder::link()
{
    if (m_encoders.isEmpty()) {
        connect(this, &MediaPipelineEncoder::innerPacket, this, &MediaPipelineEncoder::onPacket);
        return;
    }
    connect(this, &MediaPipelineEncoder::innerPacket, m_encoders.first(), &Encoder::encode);
    for (int i = 0; i + 1 < m_encoders.size(); ++i) {
        connect(m_encoders[i], &Encoder::packet, m_encoders[i + 1], &Encoder::encode);
    }
    connect(m_encoders.last(), &Encoder::packet, this, &MediaPipelineEncoder::onPacket);
}

int MediaPipelineEncoder::inputType() const
{
    return m_encoders.isEmpty() ? m_defaultInputType : m_encoders.first()->inputType();
}

int MediaPipelineEncoder::outputType() const
{
    return m_encoders.isEmpty() ? m_defaultOutputType : m_encoders.last()->outputType();
}

void MediaPipelineEncoder::onPacket(const QByteArray &packedData, const EncodeOptions &opts)
{
    emit packet(packedData, opts);
}

void MediaPipelineEncoder::encode(const QByteArray &data, const EncodeOptions &opts)
{
    emit innerPacket(data, opts);
}

} // namespace sip::media
