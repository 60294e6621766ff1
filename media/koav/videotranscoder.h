/*
 * Declares the transcoder interface, its FFmpeg implementation and the handler that receives the
 * results. The owner sets a handler, calls init and then transcode for each coded packet;
 * onDecoded and onEncoded are the inner steps that the codecs call back into. The transcoder owns
 * both codecs and shares the handler, so codec pointers passed to the handler are borrowed.
 */
#pragma once
// A decoder chained into an encoder: coded packets in, re-encoded packets
// out through a handler. The encoder is made from the first decoded frame
// (size, hardware frames, formats from the decoder) and made again whenever
// the picture size changes. A handler that refuses a new decoder or encoder
// (an error from onDecoderCreated / onEncoderCreated) makes init or the
// transcode fail, and the refused codec is dropped.
#include "videodecoder.h"
#include "videoencoder.h"

#include <functional>
#include <memory>

namespace koav {
namespace video {

// Settings for the two halves. Size, time base, pixel format and colour fields of encoderOptions
// are overwritten from the decoder and its frames; frame rate, rate limits, key frame distance,
// private options and the bit rate provider pass through as given.
struct VideoTranscoderOptions
{
    VideoDecoderOptions decoderOptions;
    VideoEncoderOptions encoderOptions;
};

class VideoTranscoder;

// Told of new codecs and given the packets. onEncoderCreated may come many times, and the encoder
// from an earlier call is already destroyed when the next call arrives.
class FFMpegVideoTranscodeHandler
{
public:
    virtual ~FFMpegVideoTranscodeHandler();
    virtual ErrorCode onEncoderCreated(VideoTranscoder *transcoder, FFMpegVideoEncoder *encoder) = 0;
    virtual ErrorCode onDecoderCreated(VideoTranscoder *transcoder, FFMpegVideoDecoder *decoder) = 0;
    virtual ErrorCode onPacket(VideoTranscoder *transcoder,
                               const std::shared_ptr<FFmpegAVPacket> &packet) = 0;
};

class FFMpegVideoTranscodeFuncHandler : public FFMpegVideoTranscodeHandler
{
public:
    using PacketFunc = std::function<ErrorCode(VideoTranscoder *, const std::shared_ptr<FFmpegAVPacket> &)>;
    using EncoderFunc = std::function<ErrorCode(VideoTranscoder *, FFMpegVideoEncoder *)>;
    using DecoderFunc = std::function<ErrorCode(VideoTranscoder *, FFMpegVideoDecoder *)>;

    // The creation callbacks may be left out when the caller wants just the packets.
    FFMpegVideoTranscodeFuncHandler(PacketFunc packet, EncoderFunc encoderCreated = nullptr,
                                    DecoderFunc decoderCreated = nullptr)
        : m_packet(std::move(packet)), m_encoderCreated(std::move(encoderCreated)),
          m_decoderCreated(std::move(decoderCreated))
    {
    }

    ErrorCode onEncoderCreated(VideoTranscoder *transcoder, FFMpegVideoEncoder *encoder) override;
    ErrorCode onDecoderCreated(VideoTranscoder *transcoder, FFMpegVideoDecoder *decoder) override;
    ErrorCode onPacket(VideoTranscoder *transcoder, const std::shared_ptr<FFmpegAVPacket> &packet) override;

private:
    PacketFunc m_packet;
    EncoderFunc m_encoderCreated;
    DecoderFunc m_decoderCreated;
};

class VideoTranscoder
{
public:
    virtual ~VideoTranscoder();
    virtual ErrorCode init(const VideoTranscoderOptions &options) = 0;
    virtual ErrorCode transcode(const AVPacket::Ptr &packet) = 0;
    virtual VideoTranscoderOptions options() const = 0;
    virtual AVStreamParser *streamParser() = 0;
    // Both callbacks return their result to the codec that called them, so a handler's error
    // travels back through that codec.
    virtual ErrorCode onEncoded(VideoEncoder *encoder, ::AVCodecContext *context,
                                const std::shared_ptr<FFmpegAVPacket> &packet) = 0;
    virtual ErrorCode onDecoded(VideoDecoder *decoder, ::AVCodecContext *context, ::AVFrame *frame) = 0;
};

class FFMpegVideoTranscoder : public VideoTranscoder
{
public:
    FFMpegVideoTranscoder() = default;
    ~FFMpegVideoTranscoder() override;
    // The codec callbacks capture a raw this; in a copied object they would still point at the old
    // one.
    FFMpegVideoTranscoder(const FFMpegVideoTranscoder &) = delete;
    FFMpegVideoTranscoder &operator=(const FFMpegVideoTranscoder &) = delete;

    ErrorCode init(const VideoTranscoderOptions &options) override;
    ErrorCode transcode(const AVPacket::Ptr &packet) override;
    VideoTranscoderOptions options() const override;
    AVStreamParser *streamParser() override;
    ErrorCode onEncoded(VideoEncoder *encoder, ::AVCodecContext *context,
                        const std::shared_ptr<FFmpegAVPacket> &packet) override;
    ErrorCode onDecoded(VideoDecoder *decoder, ::AVCodecContext *context, ::AVFrame *frame) override;

    // Replaces the previous handler.
    void setHandler(const std::shared_ptr<FFMpegVideoTranscodeHandler> &handler) { m_handler = handler; }

    FFMpegVideoFuncDecoder *decoder() const { return m_decoder.get(); }
    // Null until a first picture arrives, and replaced when the size changes, so ask again rather
    // than keep the pointer.
    FFMpegVideoFuncEncoder *encoder() const { return m_encoder.get(); }

private:
    // Declared before m_decoder so that member destruction, which runs in reverse, also ends the
    // decoder first.
    std::unique_ptr<FFMpegVideoFuncEncoder> m_encoder;
    std::unique_ptr<FFMpegVideoFuncDecoder> m_decoder;
    VideoDecoderOptions m_decoderOptions;
    VideoEncoderOptions m_encoderOptions;
    // May be null: encoded packets are then dropped and reported as success.
    std::shared_ptr<FFMpegVideoTranscodeHandler> m_handler;
};

} // namespace video
} // namespace koav
