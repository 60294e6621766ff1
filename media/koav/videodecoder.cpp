/*
 * Opens an FFmpeg decoder, sends it packets and passes the frames to onFrame(), while FFmpeg calls
 * back into getFormat() to settle the output pixel format. A named accelerator gets its device and
 * surface pool only in that callback, so one that opens can still fail on the first packet. init()
 * and decode() both answer a hardware failure with fallBackToSoftware(). m_options holds the
 * working values and changes as the codec reports them; m_requested stays as init() received it.
 */
#include "videodecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace koav {
namespace video {

namespace {
AVPixelFormat getFormatCallback(::AVCodecContext *context, const AVPixelFormat *offered)
{
    auto *decoder = static_cast<VideoDecoder *>(context->opaque);
    if (!decoder) {
        return AV_PIX_FMT_NONE;
    }
    return decoder->getFormat(context, offered);
}

bool offers(const AVPixelFormat *offered, AVPixelFormat format)
{
    for (const AVPixelFormat *p = offered; p && *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format) {
            return true;
        }
    }
    return false;
}
} // namespace

VideoDecoder::~VideoDecoder() = default;

FFMpegVideoDecoder::~FFMpegVideoDecoder()
{
    // The parser borrows m_context, so it goes first.
    m_parser.reset();
    avcodec_free_context(&m_context);
}

ErrorCode FFMpegVideoDecoder::init(const VideoDecoderOptions &options)
{
    if (m_context) {
        return ErrorCode(ErrorCode::AlreadyInitialized);
    }
    m_options = options;
    // Kept because openContext() and the format callbacks overwrite m_options; the fall-back
    // starts again from this copy.
    m_requested = options;
    ErrorCode result = openContext();
    if (!result.ok() && !m_options.hardwareDeviceName.empty() && m_options.softwareFallback) {
        result = fallBackToSoftware(result);
    }
    return result;
}

ErrorCode FFMpegVideoDecoder::openContext()
{
    const AVCodec *codec = findDecoder(m_options.codecName, m_options.hardwareDeviceName);
    if (!codec) {
        return ErrorCode(ErrorCode::DecoderNotSupported);
    }
    ::AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        return ErrorCode(ErrorCode::MemoryNotEnough, "could not alloc codec context");
    }
    int ret = 0;
    if (m_options.codecParameters) {
        ret = avcodec_parameters_to_context(context, m_options.codecParameters);
        if (ret < 0) {
            avcodec_free_context(&context);
            return errorCodeFromFFmpeg(ret);
        }
    }
    if (m_options.threadCount != 0) {
        // FFmpeg writes "automatic" as 0, while the option writes it as -1 and uses 0 for "leave
        // alone". So -1 becomes 0, 4 stays 4, and 0 does not get here.
        context->thread_count = m_options.threadCount == ThreadCountAuto ? 0 : m_options.threadCount;
    }
    // Must be set before avcodec_open2(), which may already call get_format. The callback casts
    // the void pointer back to VideoDecoder, so exactly that pointer type has to go in.
    context->opaque = static_cast<VideoDecoder *>(this);
    if (m_options.timeBase.denominator != 0) {
        const AVRational tb{m_options.timeBase.numerator, m_options.timeBase.denominator};
        context->time_base = tb;
        context->pkt_timebase = tb;
    }
    context->get_format = getFormatCallback;

    AVDictionary *dictionary = nullptr;
    applyHardwareOptions(&dictionary, m_options);
    ret = avcodec_open2(context, codec, &dictionary);
    av_dict_free(&dictionary);
    if (ret != 0) {
        avcodec_free_context(&context);
        return errorCodeFromFFmpeg(ret);
    }
    // The old context goes only after the new one has opened, so a failed fall-back leaves
    // m_context and the parser's borrowed pointer valid. In a first init() it is null and this
    // does nothing.
    avcodec_free_context(&m_context);
    m_context = context;
    m_options.width = context->width;
    m_options.height = context->height;
    m_options.timeBase = Rational(context->pkt_timebase.num, context->pkt_timebase.den);
    // A parser created earlier still points at the context just freed.
    if (m_parser) {
        m_parser->setCodecContext(m_context);
    }
    return ErrorCode::success();
}

ErrorCode FFMpegVideoDecoder::fallBackToSoftware(const ErrorCode &reason)
{
    av_log(m_context, AV_LOG_WARNING, "Hardware accelerate [%s] failed (%s), decoding in software\n",
           m_options.hardwareDeviceName.c_str(), reason.message.c_str());
    // Recorded before the name is cleared below, and kept even if software fails to open too.
    m_abandonedHardware = m_options.hardwareDeviceName;
    m_hardwareFailure = reason;
    // Drops what the hardware attempt recorded. If the caller left pixelFormat at -1 and
    // hardwareFormat() stored a format there, software is free to choose again.
    m_options = m_requested;
    m_options.hardwareDeviceName.clear();
    m_options.hardwarePixelFormat = PixelFormatNone;
    return openContext();
}

ErrorCode FFMpegVideoDecoder::decode(const AVPacket::Ptr &packet)
{
    if (!m_context) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    ::AVPacket *native = nullptr;
    if (packet) {
        if (packet->type() != FFmpegAVPacket::Type) {
            return ErrorCode(ErrorCode::InvalidArgument, "argument [packet] must be FFMpegAVPacket pointer");
        }
        native = static_cast<FFmpegAVPacket *>(packet.get())->nativePacket();
        if (!native) {
            // Sending nothing would silently start draining.
            return ErrorCode(ErrorCode::InvalidArgument, "ffmpeg packet is null");
        }
    }
    ErrorCode result = sendAndReceive(native);
    // Only a failure before the first decoded frame is put down to the accelerator. Errors after
    // that, Again, end of file and a handler's refusal go to the caller unchanged.
    if (!result.okOrAgain() && result.code != ErrorCode::EndOfFile && !m_handlerStopped &&
        !m_options.hardwareDeviceName.empty() && m_options.softwareFallback && m_framesDecoded == 0) {
        // The accelerator opened but cannot decode: repeat this packet in
        // software rather than failing on every packet from now on.
        const ErrorCode fallback = fallBackToSoftware(result);
        if (!fallback.ok()) {
            return fallback;
        }
        result = sendAndReceive(native);
    }
    return result;
}

// Sends one packet, or null to start draining, then receives until FFmpeg has no more frames. The
// normal end is therefore an error code: Again when it wants another packet, end of file once
// drained. Emptying the decoder each time also makes room for the next send.
ErrorCode FFMpegVideoDecoder::sendAndReceive(::AVPacket *packet)
{
    m_handlerStopped = false;
    int ret = avcodec_send_packet(m_context, packet);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    for (;;) {
        ::AVFrame *frame = av_frame_alloc();
        if (!frame) {
            return ErrorCode(ErrorCode::MemoryNotEnough, "could not alloc frame");
        }
        ret = avcodec_receive_frame(m_context, frame);
        if (ret < 0) {
            av_frame_free(&frame);
            return errorCodeFromFFmpeg(ret);
        }
        // Counted before the handler runs: one decoded frame shows that the accelerator works,
        // whatever the handler answers.
        ++m_framesDecoded;
        const ErrorCode handled = onFrame(frame);
        av_frame_free(&frame);
        if (!handled.okOrAgain()) {
            m_handlerStopped = true;
            return handled;
        }
    }
}

AVStreamParser *FFMpegVideoDecoder::streamParser()
{
    if (!m_context) {
        return nullptr;
    }
    if (!m_parser) {
        m_parser.reset(new FFMpegAVStreamParser(m_context));
    }
    return m_parser.get();
}

// FFmpeg calls this through getFormatCallback(), and again when stream parameters such as the size
// change. In software the requested format wins if offered, then the first offered one that
// PixelFormat knows and that is not a hardware surface, then sw_pix_fmt. Offered a hardware
// surface followed by a known memory format, with nothing requested, it takes the second.
AVPixelFormat FFMpegVideoDecoder::getFormat(::AVCodecContext *context, const AVPixelFormat *offered)
{
    if (!m_options.hardwareDeviceName.empty()) {
        return hardwareFormat(context, offered);
    }
    if (m_options.pixelFormat != PixelFormatNone) {
        const AVPixelFormat wanted = toAVPixelFormat(m_options.pixelFormat);
        // A format that is not offered would make FFmpeg fail every frame;
        // then the decoder's own choice below applies.
        if (offers(offered, wanted)) {
            return wanted;
        }
    }
    AVPixelFormat chosen = AV_PIX_FMT_NONE;
    for (const AVPixelFormat *p = offered; p && *p != AV_PIX_FMT_NONE; ++p) {
        const PixelFormat ours = fromAVPixelFormat(*p);
        if (ours != PixelFormatNone && !isHardwarePixelFormat(ours)) {
            chosen = *p;
            break;
        }
    }
    if (chosen == AV_PIX_FMT_NONE) {
        chosen = context->sw_pix_fmt;
    }
    // The recorded choice becomes the request in later calls, so the output format stays the same
    // for as long as it is offered.
    m_options.pixelFormat = fromAVPixelFormat(chosen);
    return chosen;
}

AVPixelFormat FFMpegVideoDecoder::hardwareFormat(::AVCodecContext *context, const AVPixelFormat *offered)
{
    const AVHWDeviceType type =
        av_hwdevice_find_type_by_name(decoderDeviceName(m_options.hardwareDeviceName).c_str());
    AVPixelFormat hardware = hardwarePixelFormat(type);
    if (m_options.hardwarePixelFormat != PixelFormatNone) {
        hardware = toAVPixelFormat(m_options.hardwarePixelFormat);
    }
    // Returning AV_PIX_FMT_NONE makes the decode call fail, and that error is what lets decode()
    // turn to software.
    if (hardware == AV_PIX_FMT_NONE || !offers(offered, hardware)) {
        av_log(context, AV_LOG_ERROR, "Hardware accelerate pixel format [%d] is not supported\n",
               int(hardware));
        return AV_PIX_FMT_NONE;
    }
    AVPixelFormat memory = context->sw_pix_fmt;
    if (m_options.pixelFormat != PixelFormatNone) {
        memory = toAVPixelFormat(m_options.pixelFormat);
    }
    // The device is made once per codec context; later calls reuse it and replace only the surface
    // pool.
    if (!context->hw_device_ctx) {
        AVBufferRef *device = nullptr;
        const int ret = av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
        if (ret < 0) {
            av_log(context, AV_LOG_ERROR, "Could not create hardware accelerate context, error = %s\n",
                   ffmpegErrorText(ret).c_str());
            return AV_PIX_FMT_NONE;
        }
        context->hw_device_ctx = device;
        m_options.hardwarePixelFormat = fromAVPixelFormat(hardware);
        m_options.pixelFormat = fromAVPixelFormat(memory);
    }
    AVBufferRef *frames = av_hwframe_ctx_alloc(context->hw_device_ctx);
    int ret = frames ? 0 : AVERROR(ENOMEM);
    if (frames) {
        auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
        framesContext->format = hardware;
        framesContext->sw_format = memory;
        framesContext->width = context->width ? context->width : m_options.width;
        framesContext->height = context->height ? context->height : m_options.height;
        framesContext->initial_pool_size = m_options.hardwareFramePoolSize;
        ret = av_hwframe_ctx_init(frames);
        if (ret < 0) {
            av_buffer_unref(&frames);
        }
    }
    if (ret < 0) {
        av_log(context, AV_LOG_ERROR, "Could not create hardware accelerate frames context, error = %s\n",
               ffmpegErrorText(ret).c_str());
        return AV_PIX_FMT_NONE;
    }
    // A repeated call may find the previous pool here: the context's reference to it is dropped
    // before the new one takes its place. The context owns frames from now on.
    av_buffer_unref(&context->hw_frames_ctx);
    context->hw_frames_ctx = frames;
    return hardware;
}

ErrorCode FFMpegVideoFuncDecoder::onFrame(::AVFrame *frame)
{
    // With no handler set, the first frame ends decode() with this error. That frame was already
    // counted, so no software fall-back is tried.
    if (!m_handler) {
        return ErrorCode(ErrorCode::Uninitialized, "frame handler is null");
    }
    if (!frame) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [frame] is null");
    }
    return m_handler(this, codecContext(), frame);
}

} // namespace video
} // namespace koav
