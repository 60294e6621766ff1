#pragma once
// Values and handles that travel between the parts of the media layer:
// encoded packets, decoded frames and codec parameters, each over the FFmpeg
// structure it owns. Consumers compare type() before touching the FFmpeg
// object. Inside namespace koav the names AVPacket/AVFrame hide FFmpeg's, so
// FFmpeg's types are always written with a leading ::.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

extern "C" {
struct AVPacket;
struct AVFrame;
struct AVCodecParameters;
}

namespace koav {

struct Rational
{
    Rational() = default;
    Rational(int32_t num, int32_t den) : numerator(num), denominator(den) {}
    bool operator==(const Rational &o) const
    {
        return numerator == o.numerator && denominator == o.denominator;
    }
    bool operator!=(const Rational &o) const { return !(*this == o); }

    // 0/0 stands for "not set".
    int32_t numerator = 0;
    int32_t denominator = 0;
};

// The library's process-wide 1/30 constant.
const Rational &rationalOneThirtieth();

class AVPacket
{
public:
    using Ptr = std::shared_ptr<AVPacket>;

    // Property keys the encoder writes on every packet.
    enum PropertyKey : int32_t
    {
        KeyFrameProperty = 0, // 1 for a key frame, else 0
        WidthProperty = 1,    // pixels of the frame that produced the packet
        HeightProperty = 2,
    };

    AVPacket(int64_t pts, int64_t dts, int32_t size, int64_t duration);
    virtual ~AVPacket();

    virtual int32_t type() const = 0;
    virtual const uint8_t *data() const = 0;
    virtual Ptr clone() const = 0;
    // Number of side-data records; packets of this library carry none.
    virtual int32_t sideDataCount() const { return 0; }

    int64_t pts() const { return m_pts; }
    void setPts(int64_t v) { m_pts = v; }
    int64_t dts() const { return m_dts; }
    void setDts(int64_t v) { m_dts = v; }
    int32_t size() const { return m_size; }
    void setSize(int32_t v) { m_size = v; }
    int64_t duration() const { return m_duration; }
    void setDuration(int64_t v) { m_duration = v; }
    const std::map<int32_t, int64_t> &properties() const { return m_properties; }
    void setProperties(const std::map<int32_t, int64_t> &p) { m_properties = p; }
    // 0 when the key was never set.
    int64_t property(int32_t key) const;
    void setProperty(int32_t key, int64_t value);
    Rational timeBase() const { return m_timeBase; }
    void setTimeBase(const Rational &tb) { m_timeBase = tb; }
    int32_t streamIndex() const { return m_streamIndex; }
    void setStreamIndex(int32_t i) { m_streamIndex = i; }

private:
    int64_t m_pts;
    int64_t m_dts;
    int32_t m_size;
    int64_t m_duration;
    std::map<int32_t, int64_t> m_properties;
    Rational m_timeBase;
    int32_t m_streamIndex = 0;
};

class FFmpegAVPacket : public AVPacket
{
public:
    static constexpr int32_t Type = 0x8010;

    // Takes ownership of the FFmpeg packet (may be null). Its stream index
    // and time base are not taken over.
    explicit FFmpegAVPacket(::AVPacket *packet);
    ~FFmpegAVPacket() override;
    FFmpegAVPacket(const FFmpegAVPacket &) = delete;
    FFmpegAVPacket &operator=(const FFmpegAVPacket &) = delete;

    int32_t type() const override { return Type; }
    const uint8_t *data() const override;
    // Copies the bytes; time base, stream index and properties stay behind.
    AVPacket::Ptr clone() const override;

    ::AVPacket *nativePacket() const { return m_packet; }

private:
    ::AVPacket *m_packet;
};

class AVFrame
{
public:
    using Ptr = std::shared_ptr<AVFrame>;

    AVFrame() = default;
    virtual ~AVFrame();
    virtual int64_t type() const = 0;
    virtual bool isKeyFrame() const = 0;
    virtual int64_t pts() const = 0;
    virtual int64_t packetDts() const = 0;
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual ::AVFrame *nativeFrame() const = 0;
    virtual bool isAudio() const = 0;
    virtual const int *lineSizes() const = 0;
    virtual Ptr clone() const = 0;

    // Position of the frame in its source; -1 while unknown.
    int32_t index() const { return m_index; }
    void setIndex(int32_t i) { m_index = i; }

private:
    int32_t m_index = -1;
};

class FFMpegAVFrame : public AVFrame
{
public:
    static constexpr int64_t Type = 0x8002;

    // Takes ownership of the FFmpeg frame (may be null).
    explicit FFMpegAVFrame(::AVFrame *frame);
    ~FFMpegAVFrame() override;
    FFMpegAVFrame(const FFMpegAVFrame &) = delete;
    FFMpegAVFrame &operator=(const FFMpegAVFrame &) = delete;

    int64_t type() const override { return Type; }
    bool isKeyFrame() const override;
    int64_t pts() const override;
    int64_t packetDts() const override;
    int sampleRate() const override;
    int channels() const override { return 0; }
    int width() const override;
    int height() const override;
    ::AVFrame *nativeFrame() const override { return m_frame; }
    bool isAudio() const override { return false; }
    const int *lineSizes() const override;
    AVFrame::Ptr clone() const override;

private:
    ::AVFrame *m_frame;
};

class CodecParameters
{
public:
    using Ptr = std::shared_ptr<CodecParameters>;

    virtual ~CodecParameters();
    virtual int32_t type() const = 0;
    virtual Ptr clone() const = 0;
    virtual std::string codecName() const = 0;
    // FFmpeg codec id; -1 when there is none.
    virtual int32_t codecId() const = 0;
};

class FFMpegCodecParameters : public CodecParameters
{
public:
    static constexpr int32_t Type = 0x1008;

    // Takes ownership (may be null).
    explicit FFMpegCodecParameters(::AVCodecParameters *parameters);
    ~FFMpegCodecParameters() override;
    FFMpegCodecParameters(const FFMpegCodecParameters &) = delete;
    FFMpegCodecParameters &operator=(const FFMpegCodecParameters &) = delete;

    int32_t type() const override { return Type; }
    CodecParameters::Ptr clone() const override;
    std::string codecName() const override;
    int32_t codecId() const override;

    ::AVCodecParameters *nativeParameters() const { return m_parameters; }

private:
    ::AVCodecParameters *m_parameters;
};

} // namespace koav
