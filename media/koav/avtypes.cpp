/*
 * Wraps FFmpeg packets, frames and codec parameters in objects that free them on destruction. A
 * wrapper may hold null, and its accessors then give fallback values instead of dereferencing.
 * Packets copy timing and size into the base class at construction, while frames read the FFmpeg
 * struct on every call. Each clone method has FFmpeg make a second object and hands it to a new
 * wrapper, so no two wrappers free the same one.
 */
#include "avtypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace koav {

const Rational &rationalOneThirtieth()
{
    static const Rational value(1, 30);
    return value;
}

AVPacket::AVPacket(int64_t pts, int64_t dts, int32_t size, int64_t duration)
    : m_pts(pts), m_dts(dts), m_size(size), m_duration(duration)
{
}

AVPacket::~AVPacket() = default;

int64_t AVPacket::property(int32_t key) const
{
    auto it = m_properties.find(key);
    return it == m_properties.end() ? 0 : it->second;
}

void AVPacket::setProperty(int32_t key, int64_t value)
{
    m_properties[key] = value;
}

// Timing and size are a snapshot: the base-class setters leave the FFmpeg packet as it was, and
// clone() starts from the FFmpeg packet's values again.
FFmpegAVPacket::FFmpegAVPacket(::AVPacket *packet)
    : AVPacket(packet ? packet->pts : AV_NOPTS_VALUE, packet ? packet->dts : AV_NOPTS_VALUE,
               packet ? packet->size : 0, packet ? packet->duration : 0),
      m_packet(packet)
{
}

FFmpegAVPacket::~FFmpegAVPacket()
{
    av_packet_free(&m_packet);
}

const uint8_t *FFmpegAVPacket::data() const
{
    return m_packet ? m_packet->data : nullptr;
}

AVPacket::Ptr FFmpegAVPacket::clone() const
{
    // av_packet_clone(nullptr) is not allowed; an empty wrapper clones empty.
    ::AVPacket *copy = m_packet ? av_packet_clone(m_packet) : nullptr;
    // A failed av_packet_clone also ends here, so callers get an empty wrapper, not a null
    // pointer.
    return std::make_shared<FFmpegAVPacket>(copy);
}

AVFrame::~AVFrame() = default;

FFMpegAVFrame::FFMpegAVFrame(::AVFrame *frame) : m_frame(frame) {}

FFMpegAVFrame::~FFMpegAVFrame()
{
    av_frame_free(&m_frame);
}

bool FFMpegAVFrame::isKeyFrame() const
{
    return m_frame && m_frame->key_frame == 1;
}

int64_t FFMpegAVFrame::pts() const
{
    // -1 means no frame; a frame without a timestamp yields FFmpeg's AV_NOPTS_VALUE, so test for
    // both.
    return m_frame ? m_frame->pts : -1;
}

int64_t FFMpegAVFrame::packetDts() const
{
    return m_frame ? m_frame->pkt_dts : -1;
}

int FFMpegAVFrame::sampleRate() const
{
    return m_frame ? m_frame->sample_rate : 0;
}

int FFMpegAVFrame::width() const
{
    return m_frame ? m_frame->width : 0;
}

int FFMpegAVFrame::height() const
{
    return m_frame ? m_frame->height : 0;
}

const int *FFMpegAVFrame::lineSizes() const
{
    return m_frame ? m_frame->linesize : nullptr;
}

AVFrame::Ptr FFMpegAVFrame::clone() const
{
    // The copy's index() is back at -1, since only the FFmpeg frame is cloned.
    return std::make_shared<FFMpegAVFrame>(m_frame ? av_frame_clone(m_frame) : nullptr);
}

CodecParameters::~CodecParameters() = default;

FFMpegCodecParameters::FFMpegCodecParameters(::AVCodecParameters *parameters) : m_parameters(parameters) {}

FFMpegCodecParameters::~FFMpegCodecParameters()
{
    avcodec_parameters_free(&m_parameters);
}

CodecParameters::Ptr FFMpegCodecParameters::clone() const
{
    // Unlike packets and frames, missing parameters or a failed copy give a null pointer.
    if (!m_parameters) {
        return nullptr;
    }
    ::AVCodecParameters *copy = avcodec_parameters_alloc();
    if (!copy) {
        return nullptr;
    }
    if (avcodec_parameters_copy(copy, m_parameters) < 0) {
        avcodec_parameters_free(&copy);
        return nullptr;
    }
    return std::make_shared<FFMpegCodecParameters>(copy);
}

int32_t FFMpegCodecParameters::codecId() const
{
    if (!m_parameters || m_parameters->codec_id == AV_CODEC_ID_NONE) {
        return -1;
    }
    return int32_t(m_parameters->codec_id);
}

std::string FFMpegCodecParameters::codecName() const
{
    const int32_t id = codecId();
    if (id == -1) {
        return std::string();
    }
    return avcodec_get_name(AVCodecID(id));
}

} // namespace koav
