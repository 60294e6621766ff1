/*
 * Runs coded packets through a decoder and feeds the resulting pictures to an encoder that is
 * built on demand. A packet enters at transcode, its pictures come back through the frame callback
 * into onDecoded, and what the encoder produces passes through onEncoded to the handler. These
 * steps share m_decoder, m_encoder and m_handler. Set the handler before init if it is to hear of
 * the decoder; init must succeed before the first transcode.
 */
#include "videotranscoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace koav {
namespace video {

FFMpegVideoTranscodeHandler::~FFMpegVideoTranscodeHandler() = default;
VideoTranscoder::~VideoTranscoder() = default;

ErrorCode FFMpegVideoTranscodeFuncHandler::onEncoderCreated(VideoTranscoder *transcoder,
                                                            FFMpegVideoEncoder *encoder)
{
    return m_encoderCreated ? m_encoderCreated(transcoder, encoder) : ErrorCode::success();
}

ErrorCode FFMpegVideoTranscodeFuncHandler::onDecoderCreated(VideoTranscoder *transcoder,
                                                            FFMpegVideoDecoder *decoder)
{
    return m_decoderCreated ? m_decoderCreated(transcoder, decoder) : ErrorCode::success();
}

ErrorCode FFMpegVideoTranscodeFuncHandler::onPacket(VideoTranscoder *transcoder,
                                                    const std::shared_ptr<FFmpegAVPacket> &packet)
{
    // Without a packet function there is nowhere to deliver to, so the packet fails, whereas a
    // missing creation callback counts as consent.
    return m_packet ? m_packet(transcoder, packet) : ErrorCode(ErrorCode::Uninitialized);
}

FFMpegVideoTranscoder::~FFMpegVideoTranscoder()
{
    // The handler goes first, then the decoder, then the encoder.
    m_handler.reset();
    // The decoder's frame callback uses m_encoder, so the encoder has to outlive the decoder. With
    // m_handler already null, a packet that still reaches onEncoded is dropped with success.
    m_decoder.reset();
    m_encoder.reset();
}

ErrorCode FFMpegVideoTranscoder::init(const VideoTranscoderOptions &options)
{
    if (m_decoder) {
        return ErrorCode(ErrorCode::AlreadyInitialized);
    }
    // Held locally until its own init succeeds: after a failure m_decoder is still null and init
    // may be called again.
    auto decoder = std::make_unique<FFMpegVideoFuncDecoder>();
    decoder->setFrameHandler([this](VideoDecoder *d, ::AVCodecContext *context, ::AVFrame *frame) {
        return onDecoded(d, context, frame);
    });
    ErrorCode result = decoder->init(options.decoderOptions);
    if (!result.ok()) {
        return result;
    }
    m_decoder = std::move(decoder);
    m_decoderOptions = options.decoderOptions;
    m_encoderOptions = options.encoderOptions;
    if (m_handler) {
        result = m_handler->onDecoderCreated(this, m_decoder.get());
        if (!result.ok()) {
            // Refused: the transcoder stays uninitialised.
            m_decoder.reset();
            return result;
        }
    }
    return ErrorCode::success();
}

ErrorCode FFMpegVideoTranscoder::transcode(const AVPacket::Ptr &packet)
{
    if (!m_decoder) {
        return ErrorCode(ErrorCode::Uninitialized, "FFMpegVideoTranscoder uninitialized");
    }
    return m_decoder->decode(packet);
}

// Asks the live codecs, not the copies kept by init. The encoder half therefore holds plain
// defaults until a first picture has led to an encoder.
VideoTranscoderOptions FFMpegVideoTranscoder::options() const
{
    VideoTranscoderOptions options;
    if (m_decoder) {
        options.decoderOptions = m_decoder->options();
    }
    if (m_encoder) {
        options.encoderOptions = m_encoder->options();
    }
    return options;
}

AVStreamParser *FFMpegVideoTranscoder::streamParser()
{
    return m_decoder ? m_decoder->streamParser() : nullptr;
}

ErrorCode FFMpegVideoTranscoder::onEncoded(VideoEncoder *, ::AVCodecContext *,
                                           const std::shared_ptr<FFmpegAVPacket> &packet)
{
    return m_handler ? m_handler->onPacket(this, packet) : ErrorCode::success();
}

ErrorCode FFMpegVideoTranscoder::onDecoded(VideoDecoder *decoder, ::AVCodecContext *context, ::AVFrame *frame)
{
    ::AVCodecContext *encoderContext = m_encoder ? m_encoder->codecContext() : nullptr;
    // An open encoder is tied to one picture size: one opened for 1920x1080 that meets a 1280x720
    // frame is replaced, while further 1920x1080 frames go straight to encode.
    if (!encoderContext || encoderContext->width != frame->width || encoderContext->height != frame->height) {
        // Work on a copy: the frames context set below is borrowed from the current decoder
        // context and must not linger in m_encoderOptions.
        VideoEncoderOptions options = m_encoderOptions;
        const VideoDecoderOptions decoderOptions = decoder->options();
        options.width = context->width;
        options.height = context->height;
        options.hardwareFramesContext = context->hw_frames_ctx;
        options.setHardwareDeviceName(decoderOptions.hardwareDeviceName);
        options.timeBase = decoderOptions.timeBase;
        // DXVA2 takes the memory path even when the decoder has a frames context; for other
        // devices the presence of that context decides.
        if (decoderOptions.hardwareDeviceName == HardwareNameDXVA2 || !context->hw_frames_ctx) {
            // Memory frames: the encoder's converter downloads and converts.
            options.hardwareFramesContext = nullptr;
            options.pixelFormat = decoderOptions.pixelFormat;
            options.hardwarePixelFormat = decoderOptions.hardwarePixelFormat;
        } else {
            // The hardware encoder takes the decoder's surfaces directly.
            options.pixelFormat = decoderOptions.hardwarePixelFormat;
        }
        // Keep the pictures' colour description: a full-range source must
        // not come out flagged as limited range.
        options.colorRange = frame->color_range;
        options.colorSpace = frame->colorspace;
        options.colorPrimaries = frame->color_primaries;
        options.colorTransfer = frame->color_trc;

        // Kept apart until init succeeds, so a failed open returns its error and leaves the
        // previous encoder, if there was one, in m_encoder.
        auto encoder = std::make_unique<FFMpegVideoFuncEncoder>();
        ErrorCode result = encoder->init(options);
        if (!result.ok()) {
            return result;
        }
        encoder->setPacketHandler(
            [this](VideoEncoder *e, ::AVCodecContext *c, const std::shared_ptr<FFmpegAVPacket> &packet) {
                return onEncoded(e, c, packet);
            });
        // Packets the previous encoder still holds are dropped with it.
        m_encoder = std::move(encoder);
        if (m_handler) {
            // m_encoder is already set here, so encoder() called from inside the callback gives
            // the new one.
            result = m_handler->onEncoderCreated(this, m_encoder.get());
            if (!result.ok()) {
                // Refused: the frame is not encoded and the next one makes
                // an encoder again.
                m_encoder.reset();
                return result;
            }
        }
    }
    ::AVFrame *cloned = av_frame_clone(frame);
    // The clone holds its own reference to the picture's buffers, so the encoder's copy does not
    // depend on how long the decoder keeps its AVFrame.
    if (!cloned) {
        return ErrorCode(ErrorCode::MemoryNotEnough, "FFMpegVideoTranscoder could not reference the frame");
    }
    return m_encoder->encode(std::make_shared<FFMpegAVFrame>(cloned));
}

} // namespace video
} // namespace koav
