#pragma once
// Decoded frames to coded packets with libavcodec. The bit rate comes from a
// provider asked with the picture size. Each packet goes to a handler as a
// shared FFmpegAVPacket carrying its key flag and picture size.
#include "avtypes.h"
#include "errorcode.h"
#include "formatstream.h"
#include "frameconverter.h"
#include "videodecoder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

extern "C" {
struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
}

namespace koav {

class BitrateProvider
{
public:
    struct Size
    {
        int32_t width = 0;
        int32_t height = 0;
    };
    virtual ~BitrateProvider();
    // Bit/s for a picture of this size.
    virtual int64_t bitrate(const Size &size) = 0;
    virtual ErrorCode updateBitrate(const Size &size, int64_t bitrate) = 0;
};

namespace video {

struct VideoEncoderOptions : VideoDecoderOptions
{
    void setBitrateProvider(const std::shared_ptr<BitrateProvider> &provider)
    {
        m_bitrateProvider = provider;
    }
    std::shared_ptr<BitrateProvider> bitrateProvider() const { return m_bitrateProvider; }

    // Frames per second as a fraction (30/1).
    Rational frameRate{30, 1};
    // Kept with the options; the working bit rate comes from the provider.
    int64_t bitrate = 1500000;
    // rc_max_rate/rc_min_rate, applied only when both are above 0.
    int64_t maxRate = 0;
    int64_t minRate = 0;
    // > 0: frames between key frames; -1: the frame rate's numerator; 0: FFmpeg's default.
    int32_t gopSize = 0;
    // Borrowed; the encoder takes its own reference.
    AVBufferRef *hardwareFramesContext = nullptr;
    AVBufferRef *hardwareDeviceContext = nullptr;
    // Colour description of the pictures (AVColorRange, AVColorSpace,
    // AVColorPrimaries, AVColorTransferCharacteristic); 0/2 = unspecified.
    int32_t colorRange = 0;
    int32_t colorSpace = 2;
    int32_t colorPrimaries = 2;
    int32_t colorTransfer = 2;
    // Private options of particular encoders, by FFmpeg encoder name
    // ("libx264" -> {"preset": "veryfast"}), applied when that encoder is the
    // one opened, also after a fall-back to software. Names an encoder does
    // not know are left unused; a value it refuses fails the open.
    std::map<std::string, std::map<std::string, std::string>> privateOptions;
    // Parameter sets out of band (extradata), as containers with global
    // headers (FLV, MP4) need them in their stream description.
    bool globalHeader = false;

private:
    std::shared_ptr<BitrateProvider> m_bitrateProvider;
};

class VideoEncoder
{
public:
    virtual ~VideoEncoder();
    virtual ErrorCode init(const VideoEncoderOptions &options) = 0;
    virtual VideoEncoderOptions options() const = 0;
    // Normally answers code 9 (no more packets ready).
    virtual ErrorCode encode(const std::shared_ptr<AVFrame> &frame) = 0;
    // Opened, header not written yet. The stream owns the handler.
    virtual AVFormatStream *createFormatStream(std::string formatName, AVFormatStream::Handler *handler,
                                               ErrorCode &error) = 0;
    virtual CodecParameters::Ptr codecParameters(ErrorCode &error) = 0;
    virtual AVStream streamInfo(ErrorCode &error) = 0;
    virtual ErrorCode onPacket(::AVPacket *packet, const std::shared_ptr<AVFrame> &frame) = 0;
};

class FFMpegVideoEncoder : public VideoEncoder
{
public:
    FFMpegVideoEncoder();
    ~FFMpegVideoEncoder() override;
    FFMpegVideoEncoder(const FFMpegVideoEncoder &) = delete;
    FFMpegVideoEncoder &operator=(const FFMpegVideoEncoder &) = delete;

    ErrorCode init(const VideoEncoderOptions &options) override;
    VideoEncoderOptions options() const override { return m_options; }
    ErrorCode encode(const std::shared_ptr<AVFrame> &frame) override;
    AVFormatStream *createFormatStream(std::string formatName, AVFormatStream::Handler *handler,
                                       ErrorCode &error) override;
    CodecParameters::Ptr codecParameters(ErrorCode &error) override;
    AVStream streamInfo(ErrorCode &error) override;

    ::AVCodecContext *codecContext() const { return m_context; }
    const std::string &abandonedHardware() const { return m_abandonedHardware; }
    const ErrorCode &hardwareFailure() const { return m_hardwareFailure; }

private:
    ErrorCode open(const AVCodec *codec, const VideoEncoderOptions &options, ::AVCodecContext **out);
    ErrorCode fallBackToSoftware(const ErrorCode &reason);
    ErrorCode sendFrame(::AVFrame *frame);

    ::AVCodecContext *m_context = nullptr;
    VideoEncoderOptions m_options;
    FFMpegFrameConverter *m_converter;
    int64_t m_packetsEncoded = 0;
    std::string m_abandonedHardware;
    ErrorCode m_hardwareFailure;
};

class FFMpegVideoFuncEncoder : public FFMpegVideoEncoder
{
public:
    using PacketHandler =
        std::function<ErrorCode(VideoEncoder *, ::AVCodecContext *, const std::shared_ptr<FFmpegAVPacket> &)>;

    void setPacketHandler(const PacketHandler &handler) { m_handler = handler; }
    ErrorCode onPacket(::AVPacket *packet, const std::shared_ptr<AVFrame> &frame) override;

private:
    PacketHandler m_handler;
};

} // namespace video
} // namespace koav
