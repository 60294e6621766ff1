/*
 * Turns packets of HEVC data into ARGB pictures. decode() reaches _decode() through a signal;
 * _decode() copies the packet into a padded buffer, runs the parser over it and gives each unit to
 * the subclass's decodePacket(). The software decoder sends the unit to FFmpeg and passes what
 * comes back to emitFrame(), which converts and emits it. open() has to succeed first, since
 * _decode() drops packets while there is no context or parser. The threading choice is shared by
 * the whole process and read when a codec context is made.
 */
#include "VideoDecoder.h"

#include "VideoPictureConverter.h"
#include "ViewingLogging.h"

#include <QThread>

#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

QString ffmpegErrorText(int code)
{
    char text[8192] = {0};
    // A negative result means FFmpeg has no text for the code; the number is reported instead, so
    // the log still identifies the error.
    if (av_strerror(code, text, sizeof text) < 0) {
        return QStringLiteral("Error number %1 occurred").arg(code);
    }
    return QString::fromUtf8(text);
}

// ---- VideoDecoder -----------------------------------------------------------------------------

VideoDecoder::VideoDecoder(QObject *parent) : QObject(parent)
{
    // The automatic connection compares the emitting thread with the decoder's thread at each emit
    // and calls directly or queues accordingly. A queued call carries the packet as a meta type,
    // see registerVideoDecodingMetaTypes(). The slot is virtual, so the subclass's _decode() runs.
    connect(this, &VideoDecoder::_requestDecode, this, &VideoDecoder::_decode);
}

bool VideoDecoder::open()
{
    return true;
}

void VideoDecoder::decode(VideoDataPacket packet)
{
    emit _requestDecode(packet);
}

// ---- FFMpegVideoDecoder -----------------------------------------------------------------------

FFMpegVideoDecoder::FFMpegVideoDecoder(QObject *parent)
    : VideoDecoder(parent), m_converter(std::make_unique<VideoPictureConverter>()),
      m_images(VideoImagePool::create())
{
}

FFMpegVideoDecoder::~FFMpegVideoDecoder()
{
    if (m_parser) {
        av_parser_close(m_parser);
    }
    // Accepts a null context, so a decoder that was never opened can be destroyed too.
    avcodec_free_context(&m_context);
}

bool FFMpegVideoDecoder::open()
{
    AVCodecContext *context = nullptr;
    const AVCodec *codec = nullptr;
    const int r = createCodecContext("hevc", &context, &codec);
    // A subclass that reports success but leaves a pointer null counts as failed as well, and is
    // logged as AVERROR_UNKNOWN.
    if (r < 0 || !context || !codec) {
        const QString text = QStringLiteral("FFMpeg Decoder: create codec context failed, error = %1")
                                 .arg(ffmpegErrorText(r < 0 ? r : AVERROR_UNKNOWN));
        if (m_openFailureIsDetail) {
            qCDebug(lcViewing).noquote() << text;
        } else {
            qCWarning(lcViewing).noquote() << text;
        }
        avcodec_free_context(&context);
        return false;
    }
    AVCodecParserContext *parser = av_parser_init(codec->id);
    if (!parser) {
        avcodec_free_context(&context);
        qCWarning(lcViewing).noquote()
            << "FFMpeg Decoder: create codec parser context failed, error = no parser for" << codec->name;
        return false;
    }
    // Each packet is one whole frame: the parser hands it on at once instead
    // of holding it until the next frame's start shows where it ends.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The members are set only when both context and parser exist. A failed open() therefore
    // leaves them as they were and frees what it had made.
    m_codec = codec;
    m_context = context;
    m_parser = parser;
    return true;
}

void FFMpegVideoDecoder::_decode(VideoDataPacket packet)
{
    const int size = packet.data.size();
    // Written as a subtraction because size + AV_INPUT_BUFFER_PADDING_SIZE could overflow an int
    // for a very large packet.
    if (!m_context || !m_parser || size <= 0 || size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
        return;
    }
    // Passed once per decoder. A missing property yields an invalid QVariant and lets the packet
    // through; only an explicit false holds it back. After the first accepted packet the property
    // is not looked at again.
    if (!m_keyFrameSeen) {
        const QVariant key = packet.properties.value(VideoDataPacket::PacketKeyFrameProperty);
        if (key.isValid() && !key.toBool()) {
            return; // waiting for the stream's next key frame
        }
        m_keyFrameSeen = true;
    }
    // FFmpeg's parsers and decoders read up to AV_INPUT_BUFFER_PADDING_SIZE
    // bytes past their input: one padded, reference-counted copy, which the
    // decoder then takes without copying again.
    AVBufferRef *buffer = av_buffer_alloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket *unit = av_packet_alloc();
    if (!buffer || !unit) {
        qCWarning(lcViewing) << "FFmpeg: could not allocate a packet";
        // Either allocation may have failed; both calls accept a pointer to null.
        av_buffer_unref(&buffer);
        av_packet_free(&unit);
        return;
    }
    std::memcpy(buffer->data, packet.data.constData(), size_t(size));
    // The padding must be zero, or a bitstream reader running past the end would take leftover
    // memory for stream data.
    std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    const uint8_t *in = buffer->data;
    int remaining = size;
    // Each round advances by the bytes the parser consumed. With complete frames, a 5000-byte
    // packet normally comes back as one 5000-byte unit and the loop ends after one round.
    while (remaining > 0) {
        uint8_t *out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(m_parser, m_context, &out, &outSize, in, remaining, packet.pts,
                                          packet.dts, packet.pos);
        if (used < 0) {
            qCWarning(lcViewing).noquote()
                << "FFmpeg: failed to parse a packet, error =" << ffmpegErrorText(used);
            break;
        }
        in += used;
        remaining -= used;
        if (outSize > 0) {
            // Drops the previous unit's buffer reference and resets its fields, so a key flag does
            // not carry over to the next unit.
            av_packet_unref(unit);
            // Output outside our buffer is the parser's own memory. unit->buf then stays null,
            // which tells FFmpeg that the data is not reference-counted and must be copied if it
            // is to be kept.
            if (out >= buffer->data && out + outSize <= buffer->data + size) {
                unit->buf = av_buffer_ref(buffer); // our bytes: shared, not copied
            }
            unit->data = out;
            unit->size = outSize;
            unit->pts = m_parser->pts;
            unit->dts = m_parser->dts;
            unit->pos = m_parser->pos;
            // The parser starts key_frame at -1 for unknown, so testing for 1 marks only units it
            // has recognised as key frames.
            if (m_parser->key_frame == 1) {
                unit->flags |= AV_PKT_FLAG_KEY;
            }
            decodePacket(unit, packet);
        } else if (used == 0) {
            // Without this exit, a parser that neither consumes nor returns anything would keep
            // the loop running forever.
            break; // no progress: nothing more to take from this packet
        }
    }
    av_packet_free(&unit);
    // Releases only this method's reference; the bytes live on while the decoder holds one of its
    // own.
    av_buffer_unref(&buffer);
}

void FFMpegVideoDecoder::emitFrame(AVFrame *frame, const VideoDataPacket &source)
{
    if (VideoFrame *picture = convertFrame(frame, source)) {
        emit decoded(VideoFrameRef(picture));
    }
}

VideoFrame *FFMpegVideoDecoder::convertFrame(AVFrame *frame, const VideoDataPacket &source)
{
    if (VideoPictureConverter::pathFor(frame) == VideoPictureConverter::NoPath) {
        // Compared with the last such format only: formats A, A, B give two warnings, not three.
        if (frame && m_unshownFormat != frame->format) {
            m_unshownFormat = frame->format;
            const char *name = av_get_pix_fmt_name(AVPixelFormat(frame->format));
            qCWarning(lcViewing).noquote()
                << "FFmpeg: pictures in the format" << (name ? name : "?") << "cannot be shown";
        }
        return nullptr;
    }
    auto *picture = new FFMpegVideoFrame(VideoFrame::FormatARGB, frame->width, frame->height, m_images.get());
    // A picture without pixel memory and a failed conversion end alike: the picture is deleted and
    // the null result makes emitFrame() emit nothing.
    if (!picture->bits() || !m_converter->convert(frame, picture->bits(), picture->bytesPerLine())) {
        delete picture;
        return nullptr;
    }
    // Times and properties come from the packet being decoded when the picture came out, not from
    // the AVFrame.
    picture->pts = source.pts;
    picture->dts = source.dts;
    picture->properties = source.properties;
    return picture;
}

// ---- FFMpegVideoSoftwareDecoder ---------------------------------------------------------------

namespace {
// A negative type means that nothing was set, and threading() then returns the default. The values
// are atomic because decoders may be opened in other threads than the one calling setThreading().
std::atomic<int> g_threadType{-1};
std::atomic<int> g_threadCount{-1};
} // namespace

FFMpegVideoSoftwareDecoder::Threading FFMpegVideoSoftwareDecoder::defaultThreading()
{
    Threading t;
    t.type = FF_THREAD_SLICE;
    // 16 hardware threads give 4, 2 give 2, and a count that cannot be detected (-1) gives 1.
    t.count = qBound(1, QThread::idealThreadCount(), 4);
    return t;
}

void FFMpegVideoSoftwareDecoder::setThreading(const Threading &threading)
{
    g_threadType = threading.type;
    g_threadCount = threading.count;
}

FFMpegVideoSoftwareDecoder::Threading FFMpegVideoSoftwareDecoder::threading()
{
    if (g_threadType < 0) {
        return defaultThreading();
    }
    Threading t;
    t.type = g_threadType;
    t.count = g_threadCount;
    return t;
}

FFMpegVideoSoftwareDecoder::FFMpegVideoSoftwareDecoder(QObject *parent) : FFMpegVideoDecoder(parent) {}

int FFMpegVideoSoftwareDecoder::createCodecContext(const char *codecName, AVCodecContext **context,
                                                   const AVCodec **codec)
{
    const AVCodec *found = avcodec_find_decoder_by_name(codecName);
    if (!found) {
        return AVERROR_DECODER_NOT_FOUND;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(found);
    if (!ctx) {
        return AVERROR(ENOMEM);
    }
    const Threading t = threading();
    // Both fields must be set before avcodec_open2(), which starts the threads. A negative count
    // becomes 0, which lets FFmpeg choose.
    ctx->thread_type = t.type;
    ctx->thread_count = qMax(0, t.count);
    if (!avcodec_is_open(ctx)) {
        const int r = avcodec_open2(ctx, found, nullptr);
        if (r < 0) {
            avcodec_free_context(&ctx);
            return r;
        }
    }
    *context = ctx;
    *codec = found;
    return 0;
}

void FFMpegVideoSoftwareDecoder::decodePacket(AVPacket *packet, const VideoDataPacket &source)
{
    AVFrame *frame = av_frame_alloc();
    if (!frame) {
        qCWarning(lcViewing) << "FFmpeg: could not allocate frame";
        return;
    }
    const int sent = avcodec_send_packet(m_context, packet);
    if (sent < 0) {
        av_frame_free(&frame);
        qCWarning(lcViewing).noquote()
            << "FFmpeg: failed to send a packet for decoding, error =" << ffmpegErrorText(sent);
        return;
    }
    // One packet may yield no picture or several. Taking them until the first nonzero result,
    // normally AVERROR(EAGAIN) for "needs more input", leaves the decoder ready for the next
    // packet.
    while (avcodec_receive_frame(m_context, frame) == 0) {
        emitFrame(frame, source);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
}
