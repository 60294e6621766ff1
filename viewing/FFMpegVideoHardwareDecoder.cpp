/*
 * Decodes video on a hardware back-end of FFmpeg and hands the pictures on from system memory. At
 * open, createCodecContext walks the ranked back-end names and keeps the first whose device and
 * codec both open. While decoding, FFmpeg asks hardwareGetFormat for a surface format; that
 * callback can only answer with a format, so getFormat leaves the reason of a refusal in
 * m_formatFailure and decodePacket turns it into giveUp. m_name must hold the candidate before its
 * context is opened, since the failure texts and getFormat read it.
 */
#include "FFMpegVideoHardwareDecoder.h"

#include "RenderEnvironment.h"
#include "ViewingLogging.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
}

// Passing AV_HWDEVICE_TYPE_NONE starts FFmpeg's iteration and getting it back ends it. Lower case
// matters because rankHardwareDeviceTypes compares the names case-sensitively.
QStringList FFMpegVideoHardwareDecoder::hardwareDeviceTypes()
{
    QStringList names;
    for (AVHWDeviceType t = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); t != AV_HWDEVICE_TYPE_NONE;
         t = av_hwdevice_iterate_types(t)) {
        names.append(QString::fromLatin1(av_hwdevice_get_type_name(t)).toLower());
    }
    return names;
}

// The set does the sorting: by priority, then by name, with a repeated name kept once. With intel
// true and nvidia false, {vulkan, vdpau, cuda, vaapi, qsv} becomes qsv (0), vaapi (33), vdpau
// (34), vulkan (4096); cuda is dropped, not ranked last.
FFMpegVideoHardwareDecoder::Ranking
FFMpegVideoHardwareDecoder::rankHardwareDeviceTypes(const QStringList &names, bool intel, bool nvidia)
{
    Ranking ranking;
    for (const QString &name : names) {
        int priority = 4096;
        if (name == QLatin1String("qsv")) {
            if (!intel) {
                continue;
            }
            priority = 0;
        } else if (name == QLatin1String("cuda")) {
            if (!nvidia) {
                continue;
            }
            priority = 0;
        } else if (name == QLatin1String("dxva2") || name == QLatin1String("vaapi")) {
            // The operating system's own video acceleration interface.
            priority = 33;
        } else if (name == QLatin1String("d3d11va") || name == QLatin1String("vdpau")) {
            priority = 34;
        }
        ranking.insert({priority, name});
    }
    return ranking;
}

// For hevc on vaapi this asks for a decoder named hevc_vaapi and, when FFmpeg has none, takes
// plain hevc, which reaches the hardware through the device context and the get_format callback.
// Returns null when neither name is known; the codec is FFmpeg's static data and is not freed.
const AVCodec *FFMpegVideoHardwareDecoder::findHardwareCodec(const QString &codecName, const QString &backend)
{
    const QString suffix =
        backend.compare(QLatin1String("cuda"), Qt::CaseInsensitive) == 0 ? QStringLiteral("cuvid") : backend;
    if (const AVCodec *codec = avcodec_find_decoder_by_name(
            QStringLiteral("%1_%2").arg(codecName, suffix).toLatin1().constData())) {
        return codec;
    }
    return avcodec_find_decoder_by_name(codecName.toLatin1().constData());
}

// Unknown names arrive here as AV_HWDEVICE_TYPE_NONE and fall to the default like any unlisted
// type, so a single test against AV_PIX_FMT_NONE rejects both. A new back-end needs a case here
// before createCodecContext will try it.
int FFMpegVideoHardwareDecoder::hardwarePixelFormatOf(int deviceType)
{
    switch (AVHWDeviceType(deviceType)) {
    case AV_HWDEVICE_TYPE_VDPAU:
        return AV_PIX_FMT_VDPAU;
    case AV_HWDEVICE_TYPE_CUDA:
        return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_VAAPI:
        return AV_PIX_FMT_VAAPI;
    case AV_HWDEVICE_TYPE_DXVA2:
        return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_QSV:
        return AV_PIX_FMT_QSV;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
        return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA:
        return AV_PIX_FMT_D3D11;
    default:
        return AV_PIX_FMT_NONE;
    }
}

FFMpegVideoHardwareDecoder::FFMpegVideoHardwareDecoder(QObject *parent) : FFMpegVideoDecoder(parent)
{
    m_openFailureIsDetail = true;
}

// The flag, not an empty list, marks the override: an empty list given here leaves nothing to try,
// and createCodecContext then returns AVERROR_DECODER_NOT_FOUND.
void FFMpegVideoHardwareDecoder::setHardwareDeviceTypes(const QStringList &names)
{
    m_types = names;
    m_typesGiven = true;
}

void FFMpegVideoHardwareDecoder::noteFailure(const QString &text)
{
    // Each back-end's refusal is detail: the decoder's owner reports the
    // outcome once (a viewer then continues in software).
    qCDebug(lcViewing).noquote() << text;
    m_failures.append(text);
}

int FFMpegVideoHardwareDecoder::createCodecContext(const char *codecName, AVCodecContext **context,
                                                   const AVCodec **codec)
{
    const RenderEnvironment *environment = RenderEnvironment::instance();
    const Ranking ranking = rankHardwareDeviceTypes(m_typesGiven ? m_types : hardwareDeviceTypes(),
                                                    environment->isIntel(), environment->isNvdia());
    for (const auto &entry : ranking) {
        const QString &name = entry.second;
        qCDebug(lcViewing).noquote() << QStringLiteral("FFmpeg: trying hardware decoder [%1]").arg(name);
        const AVHWDeviceType type = av_hwdevice_find_type_by_name(name.toLatin1().constData());
        if (hardwarePixelFormatOf(type) == AV_PIX_FMT_NONE) {
            noteFailure(QStringLiteral("FFmpeg: hardware decode is not supported, name = %1").arg(name));
            continue;
        }
        const AVCodec *found = findHardwareCodec(QString::fromLatin1(codecName), name);
        if (!found) {
            noteFailure(
                QStringLiteral("FFmpeg: codec is not supported, name = %1").arg(QLatin1String(codecName)));
            continue;
        }
        m_name = name;
        if (AVCodecContext *opened = openCodecContext(found, type)) {
            // Recorded for decodePacket, which compares each frame with it to tell surfaces from
            // pictures already in system memory.
            m_hardwareFormat = hardwarePixelFormatOf(type);
            *context = opened;
            *codec = found;
            return 0;
        }
    }
    m_name.clear();
    return AVERROR_DECODER_NOT_FOUND;
}

int FFMpegVideoHardwareDecoder::createHardwareDevice(AVCodecContext *context, int deviceType)
{
    AVBufferRef *device = nullptr;
    const int r = av_hwdevice_ctx_create(&device, AVHWDeviceType(deviceType), nullptr, nullptr, 0);
    if (r < 0) {
        return r;
    }
    // The context takes over this reference, so avcodec_free_context releases the device too.
    context->hw_device_ctx = device;
    return 0;
}

AVCodecContext *FFMpegVideoHardwareDecoder::openCodecContext(const AVCodec *codec, int deviceType)
{
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        noteFailure(QStringLiteral("FFmpeg: could not allocate codec context"));
        return nullptr;
    }
    // The callback is a static function, so opaque is its way back to this object. Both are set
    // before avcodec_open2 so that they are in place for any format negotiation.
    context->opaque = this;
    context->get_format = &FFMpegVideoHardwareDecoder::hardwareGetFormat;
    // Opened here rather than at the first picture: a back-end that this
    // machine cannot use is then passed over now, not found out per frame.
    int r = createHardwareDevice(context, deviceType);
    if (r < 0) {
        noteFailure(QStringLiteral("FFmpeg: failed to create hardware device context, error = %1 (%2)")
                        .arg(ffmpegErrorText(r), m_name));
        avcodec_free_context(&context);
        return nullptr;
    }
    AVDictionary *options = nullptr;
    if (codec->id == AV_CODEC_ID_HEVC) {
        av_dict_set(&options, "load_plugin", "hevc_hw", 0); // read by Intel's HEVC decoder only
    }
    r = avcodec_open2(context, codec, &options);
    // avcodec_open2 leaves the entries nobody consumed in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (r < 0) {
        noteFailure(QStringLiteral("FFmpeg: failed to open codec context, error = %1 (%2)")
                        .arg(ffmpegErrorText(r), m_name));
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

AVPixelFormat FFMpegVideoHardwareDecoder::hardwareGetFormat(AVCodecContext *context,
                                                            const AVPixelFormat *offered)
{
    auto *decoder = static_cast<FFMpegVideoHardwareDecoder *>(context->opaque);
    if (!decoder) {
        return AV_PIX_FMT_NONE;
    }
    return decoder->getFormat(context, offered);
}

// Accepts only the surface format of the chosen back-end. FFmpeg's list may also hold software
// formats, but picking one would quietly decode on the processor; returning AV_PIX_FMT_NONE makes
// decoding fail instead, and the owner gets to hear of it.
AVPixelFormat FFMpegVideoHardwareDecoder::getFormat(AVCodecContext *context, const AVPixelFormat *offered)
{
    const AVHWDeviceType type = av_hwdevice_find_type_by_name(m_name.toLatin1().constData());
    const auto hardware = AVPixelFormat(hardwarePixelFormatOf(type));
    if (hardware == AV_PIX_FMT_NONE) {
        m_formatFailure = QStringLiteral("no back-end");
        return AV_PIX_FMT_NONE;
    }
    bool isOffered = false;
    for (const AVPixelFormat *p = offered; p && *p != AV_PIX_FMT_NONE; ++p) {
        isOffered = isOffered || *p == hardware;
    }
    if (!isOffered) {
        // FFmpeg leaves the surface format out when the back-end cannot take
        // this stream (profile, size) or could not set up its surfaces.
        m_formatFailure = QStringLiteral("FFmpeg offers no %1 surfaces for this stream").arg(m_name);
        return AV_PIX_FMT_NONE;
    }
    // openCodecContext normally has the device in place; this covers a createHardwareDevice
    // override that returns 0 without setting one.
    if (!context->hw_device_ctx) {
        AVBufferRef *device = nullptr;
        const int r = av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
        if (r < 0) {
            m_formatFailure = QStringLiteral("FFmpeg: failed to create hardware device context, error = %1")
                                  .arg(ffmpegErrorText(r));
            return AV_PIX_FMT_NONE;
        }
        context->hw_device_ctx = device;
    }
    // The frames context is left to FFmpeg: the back-end picks the surface
    // format for the stream and sizes the pool to its reference frames.
    return hardware;
}

void FFMpegVideoHardwareDecoder::giveUp(const VideoDataPacket &packet, const QString &reason)
{
    if (m_givenUp) {
        return;
    }
    // Set before the signal, so a slot that feeds another packet in finds the decoder already
    // stopped and the signal is not repeated.
    m_givenUp = true;
    emit unusable(packet, reason);
}

void FFMpegVideoHardwareDecoder::decodePacket(AVPacket *packet, const VideoDataPacket &source)
{
    if (m_givenUp) {
        return;
    }
    if (avcodec_send_packet(m_context, packet) < 0) {
        if (!m_formatFailure.isEmpty()) {
            giveUp(source, m_formatFailure);
        }
        return;
    }
    // One packet may yield no picture or several, so receiving repeats until FFmpeg returns
    // non-zero, whether it wants more input, is at the end or failed.
    for (;;) {
        AVFrame *frame = av_frame_alloc();
        if (!frame) {
            qCWarning(lcViewing) << "FFmpeg: failed to alloc frame";
            return;
        }
        const int r = avcodec_receive_frame(m_context, frame);
        if (r == 0) {
            if (frame->format == m_hardwareFormat) {
                AVFrame *copy = av_frame_alloc();
                if (!copy) {
                    av_frame_free(&frame);
                    qCWarning(lcViewing) << "FFmpeg: failed to alloc frame";
                    return;
                }
                if (av_hwframe_transfer_data(copy, frame, 0) < 0) {
                    av_frame_free(&copy);
                    av_frame_free(&frame);
                    giveUp(source, QStringLiteral("FFmpeg: error transferring the data to system memory."));
                    return;
                }
                av_frame_copy_props(copy, frame); // range and matrix for the conversion
                av_frame_free(&frame);
                frame = copy;
            }
            // The frame is freed right after this call, so emitFrame must be done with it, or hold
            // its own reference, on return.
            emitFrame(frame, source);
        }
        av_frame_free(&frame);
        if (r != 0) {
            break;
        }
    }
    // FFmpeg can accept the packet and still fail the negotiation, so the reason is checked again
    // after the loop.
    if (!m_formatFailure.isEmpty()) {
        giveUp(source, m_formatFailure);
    }
}
