#pragma once
// Coded H.264/H.265 packets to decoded FFmpeg frames, in software or on an
// accelerator chosen by name. A hardware path that cannot open, or that
// opens but fails before it ever produced a frame, falls back to software
// (unless the options turn that off), instead of failing on every packet.
#include "avtypes.h"
#include "errorcode.h"
#include "hardware.h"
#include "streamparser.h"

#include <functional>
#include <memory>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
}

namespace koav {
namespace video {

constexpr int32_t ThreadCountAuto = -1;

struct VideoDecoderOptions
{
    void setCodecName(const std::string &name)
    {
        if (codecName != name) {
            codecName = name;
        }
    }
    void setHardwareDeviceName(const std::string &name) { hardwareDeviceName = name; }
    void setPixelFormat(int32_t format) { pixelFormat = format; }
    void setHardwarePixelFormat(int32_t format) { hardwarePixelFormat = format; }
    void setHardwareFramePoolSize(int32_t size) { hardwareFramePoolSize = size; }

    // Pixels; filled from the opened codec context.
    int32_t width = 0;
    int32_t height = 0;
    // Of the incoming packets; used when its denominator is not 0.
    Rational timeBase;
    // koav::PixelFormat; -1 lets the decoder choose (and records the choice).
    int32_t pixelFormat = PixelFormatNone;
    std::string codecName;
    // -1 takes the device type's own surface format.
    int32_t hardwarePixelFormat = PixelFormatNone;
    // Empty for software, or "cuda", "qsv", "dxva2", "amf", "vaapi", ...
    std::string hardwareDeviceName;
    int32_t hardwareFramePoolSize = 33;
    // Not owned; copied into the codec context before it opens.
    const ::AVCodecParameters *codecParameters = nullptr;
    // 0 leaves the codec context's default (one thread); ThreadCountAuto lets
    // FFmpeg choose by the CPUs this process may run on, as its command line does.
    int32_t threadCount = 0;
    // When a named accelerator cannot be used, continue in software. Off, a
    // failing accelerator is reported to the caller (who may try another).
    bool softwareFallback = true;
};

class VideoDecoder
{
public:
    virtual ~VideoDecoder();
    virtual ErrorCode init(const VideoDecoderOptions &options) = 0;
    virtual VideoDecoderOptions options() const = 0;
    // Normally answers code 9 (all frames taken); a null packet drains and
    // ends with code 8.
    virtual ErrorCode decode(const AVPacket::Ptr &packet) = 0;
    virtual AVStreamParser *streamParser() = 0;
    virtual ErrorCode onFrame(::AVFrame *frame) = 0;
    virtual AVPixelFormat getFormat(::AVCodecContext *context, const AVPixelFormat *offered) = 0;
};

class FFMpegVideoDecoder : public VideoDecoder
{
public:
    FFMpegVideoDecoder() = default;
    ~FFMpegVideoDecoder() override;
    FFMpegVideoDecoder(const FFMpegVideoDecoder &) = delete;
    FFMpegVideoDecoder &operator=(const FFMpegVideoDecoder &) = delete;

    ErrorCode init(const VideoDecoderOptions &options) override;
    VideoDecoderOptions options() const override { return m_options; }
    ErrorCode decode(const AVPacket::Ptr &packet) override;
    AVStreamParser *streamParser() override;
    AVPixelFormat getFormat(::AVCodecContext *context, const AVPixelFormat *offered) override;

    ::AVCodecContext *codecContext() const { return m_context; }
    // The accelerator that was asked for but given up for software ("" if none).
    const std::string &abandonedHardware() const { return m_abandonedHardware; }
    // Why it was given up.
    const ErrorCode &hardwareFailure() const { return m_hardwareFailure; }

private:
    ErrorCode openContext();
    ErrorCode sendAndReceive(::AVPacket *packet);
    ErrorCode fallBackToSoftware(const ErrorCode &reason);
    AVPixelFormat hardwareFormat(::AVCodecContext *context, const AVPixelFormat *offered);

    ::AVCodecContext *m_context = nullptr;
    VideoDecoderOptions m_options;
    VideoDecoderOptions m_requested;
    std::unique_ptr<FFMpegAVStreamParser> m_parser;
    int64_t m_framesDecoded = 0;
    bool m_handlerStopped = false;
    std::string m_abandonedHardware;
    ErrorCode m_hardwareFailure;
};

class FFMpegVideoFuncDecoder : public FFMpegVideoDecoder
{
public:
    using FrameHandler = std::function<ErrorCode(VideoDecoder *, ::AVCodecContext *, ::AVFrame *)>;

    void setFrameHandler(const FrameHandler &handler) { m_handler = handler; }
    // The frame belongs to the decode loop and is freed after the call.
    ErrorCode onFrame(::AVFrame *frame) override;

private:
    FrameHandler m_handler;
};

} // namespace video
} // namespace koav
