/*
 * Converts frames to the codec's pixel format, encodes them and hands the packets to onPacket();
 * it can also describe its output as codec parameters, a stream or an opened format stream. init()
 * builds the context through open(); encode() then sends one frame and receives until the encoder
 * has nothing more. If named hardware fails in init(), or refuses a frame before a packet came
 * out, fallBackToSoftware() swaps in a software context. Descriptions are read from the current
 * context, so one taken before such a swap describes the hardware encoder.
 */
#include "videoencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace koav {

BitrateProvider::~BitrateProvider() = default;

namespace video {

VideoEncoder::~VideoEncoder() = default;

FFMpegVideoEncoder::FFMpegVideoEncoder() : m_converter(new FFMpegFrameConverter) {}

FFMpegVideoEncoder::~FFMpegVideoEncoder()
{
    avcodec_free_context(&m_context);
    delete m_converter;
}

ErrorCode FFMpegVideoEncoder::init(const VideoEncoderOptions &options)
{
    if (m_context) {
        return ErrorCode(ErrorCode::AlreadyInitialized);
    }
    const AVCodec *codec = findEncoder(options.codecName, options.hardwareDeviceName);
    ErrorCode result;
    if (!codec) {
        result = ErrorCode(ErrorCode::EncoderNotSupported,
                           encoderCodecName(options.codecName, options.hardwareDeviceName));
    } else {
        result = open(codec, options, &m_context);
    }
    if (result.ok()) {
        m_options = options;
        return result;
    }
    // open() answers InvalidOptions for a missing bitrate provider, and a software encoder would
    // lack it too.
    if (options.hardwareDeviceName.empty() || !options.softwareFallback ||
        result.code == ErrorCode::InvalidOptions) {
        return result;
    }
    // fallBackToSoftware() takes the request and the hardware name from m_options.
    m_options = options;
    return fallBackToSoftware(result);
}

ErrorCode FFMpegVideoEncoder::fallBackToSoftware(const ErrorCode &reason)
{
    av_log(m_context, AV_LOG_WARNING, "Hardware encoder [%s] failed (%s), encoding in software\n",
           m_options.hardwareDeviceName.c_str(), reason.message.c_str());
    VideoEncoderOptions software = m_options;
    software.hardwareDeviceName.clear();
    // The hardware contexts go, but the requested pixel format stays. If the software codec lists
    // formats and this is not among them, open() takes the first listed one.
    software.hardwareFramesContext = nullptr;
    software.hardwareDeviceContext = nullptr;
    const AVCodec *codec = findEncoder(software.codecName, std::string());
    if (!codec) {
        return ErrorCode(ErrorCode::EncoderNotSupported, encoderCodecName(software.codecName, std::string()));
    }
    ::AVCodecContext *context = nullptr;
    // Opened into a local first: if software fails as well, m_context and m_options keep their
    // values and nothing is recorded as abandoned.
    const ErrorCode result = open(codec, software, &context);
    if (!result.ok()) {
        return result;
    }
    avcodec_free_context(&m_context);
    m_context = context;
    m_abandonedHardware = m_options.hardwareDeviceName;
    m_hardwareFailure = reason;
    m_options = software;
    return result;
}

ErrorCode FFMpegVideoEncoder::open(const AVCodec *codec, const VideoEncoderOptions &options,
                                   ::AVCodecContext **out)
{
    ::AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        return ErrorCode(ErrorCode::MemoryNotEnough, "could not allocate codec context");
    }
    const AVPixelFormat wanted = toAVPixelFormat(options.pixelFormat);
    AVPixelFormat chosen = AV_PIX_FMT_NONE;
    bool attachHardware = true;
    // Where the codec lists its formats, the requested one wins if it is there; otherwise the
    // first is used and sendFrame() converts to it. The hardware contexts are then left off, as
    // their surfaces would not match. Asked for NV12, a codec listing YUV420P and YUV444P gets
    // YUV420P and no hardware contexts.
    if (codec->pix_fmts) {
        attachHardware = false;
        for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
            if (*p == wanted) {
                chosen = wanted;
                attachHardware = true;
                break;
            }
        }
        if (chosen == AV_PIX_FMT_NONE) {
            chosen = codec->pix_fmts[0];
        }
    }
    if (attachHardware && !options.hardwareDeviceName.empty()) {
        if (options.hardwareFramesContext) {
            // The codec context gets a reference of its own and drops it when freed; the one in
            // the options is untouched.
            context->hw_frames_ctx = av_buffer_ref(options.hardwareFramesContext);
        }
        if (options.hardwareDeviceContext) {
            context->hw_device_ctx = av_buffer_ref(options.hardwareDeviceContext);
        }
    }
    const std::shared_ptr<BitrateProvider> provider = options.bitrateProvider();
    // From the allocation on, a failing exit has to free context itself: *out is set only on
    // success, so after a failed open() init() still finds m_context null.
    if (!provider) {
        avcodec_free_context(&context);
        return ErrorCode(ErrorCode::InvalidOptions, "bitrate provider cannot be null");
    }
    const int64_t bitrate = provider->bitrate(BitrateProvider::Size{options.width, options.height});

    context->width = options.width;
    context->height = options.height;
    context->pix_fmt = chosen;
    context->time_base = AVRational{options.timeBase.numerator, options.timeBase.denominator};
    context->framerate = AVRational{options.frameRate.numerator, options.frameRate.denominator};
    context->bit_rate = bitrate;
    context->max_b_frames = 0;
    // Above 0 is a number of frames, -1 takes the frame rate's numerator (25/1 gives 25), and
    // other values, 0 included, leave the codec's default.
    if (options.gopSize > 0) {
        context->gop_size = options.gopSize;
    } else if (options.gopSize == -1 && options.frameRate.numerator > 0) {
        context->gop_size = options.frameRate.numerator;
    }
    if (options.threadCount != 0) {
        context->thread_count = options.threadCount == ThreadCountAuto ? 0 : options.threadCount;
    }
    // Applied only as a pair: a maximum of 4000000 with a minimum of 0 sets neither.
    if (options.maxRate > 0 && options.minRate > 0) {
        context->rc_max_rate = options.maxRate;
        context->rc_min_rate = options.minRate;
    }
    context->color_range = AVColorRange(options.colorRange);
    context->colorspace = AVColorSpace(options.colorSpace);
    context->color_primaries = AVColorPrimaries(options.colorPrimaries);
    context->color_trc = AVColorTransferCharacteristic(options.colorTransfer);

    // Asks for the parameter sets in extradata, where codecParameters() picks them up, instead of
    // in front of key frames.
    if (options.globalHeader) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    AVDictionary *dictionary = nullptr;
    // Keyed by the codec's FFmpeg name, so the same options can carry entries for a hardware
    // encoder and for its software replacement, and each open() takes only its own.
    const auto privateOptions = options.privateOptions.find(codec->name);
    if (privateOptions != options.privateOptions.end()) {
        for (const auto &option : privateOptions->second) {
            av_dict_set(&dictionary, option.first.c_str(), option.second.c_str(), 0);
        }
    }
    const int ret = avcodec_open2(context, codec, &dictionary);
    av_dict_free(&dictionary);
    if (ret < 0) {
        avcodec_free_context(&context);
        return errorCodeFromFFmpeg(ret);
    }
    *out = context;
    return ErrorCode::success();
}

ErrorCode FFMpegVideoEncoder::sendFrame(::AVFrame *frame)
{
    ::AVFrame *converted = nullptr;
    ErrorCode result = m_converter->convert(frame, &converted, m_context->pix_fmt);
    if (!result.ok()) {
        return result;
    }
    // The decoder's picture types would force the encoder's (I/P/B), against
    // its own GOP and B-frame settings.
    const AVPictureType pictType = converted->pict_type;
    converted->pict_type = AV_PICTURE_TYPE_NONE;
    const int ret = avcodec_send_frame(m_context, converted);
    // Without a conversion, converted is the caller's own frame: its type is put back, and it must
    // not be freed below. The encoder already holds its own reference, with the type cleared.
    converted->pict_type = pictType;
    if (converted != frame) {
        av_frame_free(&converted);
    }
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    return ErrorCode::success();
}

// Ends normally with Again, not success, because it receives until the encoder asks for another
// frame. A null frame is refused, so draining cannot be started from here.
ErrorCode FFMpegVideoEncoder::encode(const std::shared_ptr<AVFrame> &frame)
{
    if (!m_context) {
        return ErrorCode(ErrorCode::Uninitialized);
    }
    if (!frame) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [frame] is null");
    }
    if (frame->type() != FFMpegAVFrame::Type) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [frame] type must be FFMpegAVFrame");
    }
    ::AVFrame *native = frame->nativeFrame();
    if (!native) {
        return ErrorCode(ErrorCode::InvalidArgument, "ffmpeg AVFrame is null");
    }
    ErrorCode result = sendFrame(native);
    // Switching is possible only while no packet has come out: packets already delivered belong to
    // a stream with the hardware encoder's parameters. Again means that the encoder's input is
    // full, not that it is broken.
    if (!result.ok() && !m_options.hardwareDeviceName.empty() && m_options.softwareFallback &&
        m_packetsEncoded == 0 && result.code != ErrorCode::Again) {
        // Opened, but cannot encode: go on in software with this frame.
        const ErrorCode fallback = fallBackToSoftware(result);
        if (!fallback.ok()) {
            return fallback;
        }
        result = sendFrame(native);
    }
    if (!result.ok()) {
        return result;
    }
    ::AVPacket *packet = av_packet_alloc();
    if (!packet) {
        return ErrorCode(ErrorCode::MemoryNotEnough);
    }
    for (;;) {
        const int ret = avcodec_receive_packet(m_context, packet);
        if (ret < 0) {
            result = errorCodeFromFFmpeg(ret);
            break;
        }
        ++m_packetsEncoded;
        result = onPacket(packet, frame);
        // The same packet is filled again in the next round, so its data is released here;
        // onPacket() must take its own reference to anything it keeps.
        av_packet_unref(packet);
        // Unlike in the decoder's loop, Again from the handler also stops this one. Packets not
        // yet received stay in the codec.
        if (!result.ok()) {
            break;
        }
    }
    av_packet_free(&packet);
    return result;
}

CodecParameters::Ptr FFMpegVideoEncoder::codecParameters(ErrorCode &error)
{
    if (!m_context) {
        error = ErrorCode(ErrorCode::Uninitialized, "CodecContext is null");
        return nullptr;
    }
    ::AVCodecParameters *parameters = avcodec_parameters_alloc();
    if (!parameters) {
        error = ErrorCode(ErrorCode::MemoryNotEnough, "could not allocate codec parameters");
        return nullptr;
    }
    const int ret = avcodec_parameters_from_context(parameters, m_context);
    if (ret < 0) {
        avcodec_parameters_free(&parameters);
        error = errorCodeFromFFmpeg(ret);
        return nullptr;
    }
    error = ErrorCode::success();
    return std::make_shared<FFMpegCodecParameters>(parameters);
}

AVStream FFMpegVideoEncoder::streamInfo(ErrorCode &error)
{
    CodecParameters::Ptr parameters = codecParameters(error);
    if (!error.ok() || !parameters) {
        return AVStream();
    }
    AVStream stream;
    stream.setName(parameters->codecName());
    stream.setCodecParameters(parameters);
    // The same time base that FFMpegVideoFuncEncoder::onPacket() puts on its packets, so stream
    // and packet times agree.
    stream.setTimeBase(Rational(m_context->time_base.num, m_context->time_base.den));
    stream.setFormatStreamCreator(createDefaultFormatStream);
    return stream;
}

AVFormatStream *FFMpegVideoEncoder::createFormatStream(std::string formatName,
                                                       AVFormatStream::Handler *handler, ErrorCode &error)
{
    auto *stream = new FFMpegFormatStream();
    stream->setHandler(handler);
    AVFormatStreamOptions options;
    options.maxPacketSize = -1;
    options.ioBufferSize = 32768;
    options.formatName = std::move(formatName);
    // Needs an initialised encoder; without one, error is set here and the new stream is deleted.
    const AVStream description = streamInfo(error);
    if (!error.ok()) {
        delete stream;
        return nullptr;
    }
    options.addStream(description);
    error = stream->open(options);
    if (!error.ok()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

ErrorCode FFMpegVideoFuncEncoder::onPacket(::AVPacket *packet, const std::shared_ptr<AVFrame> &frame)
{
    if (!packet) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [packet] is null");
    }
    if (!m_handler) {
        return ErrorCode(ErrorCode::Uninitialized, "packet handler is null");
    }
    ::AVPacket *copy = av_packet_clone(packet);
    if (!copy) {
        return ErrorCode(ErrorCode::MemoryNotEnough);
    }
    // The handler gets the clone because encode() unrefs its own packet as soon as this returns.
    // The clone holds its own reference to the data, so the handler may keep it.
    auto wrapped = std::make_shared<FFmpegAVPacket>(copy);
    ::AVCodecContext *context = codecContext();
    wrapped->setTimeBase(Rational(context->time_base.num, context->time_base.den));
    wrapped->setProperty(AVPacket::KeyFrameProperty, (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
    // The size is that of the frame passed to encode() in this call, not one read from the packet.
    // An encoder that delays its output may be delivering an earlier frame here.
    wrapped->setProperty(AVPacket::WidthProperty, frame ? frame->width() : 0);
    wrapped->setProperty(AVPacket::HeightProperty, frame ? frame->height() : 0);
    return m_handler(this, context, wrapped);
}

} // namespace video
} // namespace koav
