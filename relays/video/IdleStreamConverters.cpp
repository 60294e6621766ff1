/*
 * Small signal-driven stages that repackage video, and a source that feeds H.264 frames to a
 * parser. In the two RTP converters, packets go into a frame controller, its frameComplete signal
 * brings back whole H.265 frames, and a muxer or encoder turns these into units that leave through
 * the write signal. The interceptor classes only forward messages. The H.264 source parses in its
 * own event thread, so its parser and codec context must outlive each task posted there.
 */
#include "IdleStreamConverters.h"

#include "VideoLogging.h"

#include "eventbus.h"
#include "mpegmux.h"
#include "sipexception.h"
#include "streamparser.h"
#include "tsmux.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

// ---- StreamInterceptor, MultiStreamInterceptor ------------------------------------------------

void StreamInterceptor::readIntercept(QVariant message)
{
    emit received(message);
}

void StreamInterceptor::writeIntercept(QVariant message)
{
    emit write(message);
}

void MultiStreamInterceptor::readIntercept(QVariant message)
{
    // The class connects nothing itself. A message comes out as received only when the inner
    // chain's end is wired to onInnerReceived(), and writes likewise need onInnerWrite().
    emit __readInterceptInput(message);
}

void MultiStreamInterceptor::writeIntercept(QVariant message)
{
    emit __write(message);
}

void MultiStreamInterceptor::sendToReceiver(QVariant message)
{
    emit __received(message);
}

void MultiStreamInterceptor::onInnerReceived(QVariant message)
{
    emit received(message);
}

void MultiStreamInterceptor::onInnerWrite(QVariant message)
{
    emit write(message);
}

// ---- H265TSConverter --------------------------------------------------------------------------

H265TSConverter::H265TSConverter(QObject *parent)
    : StreamInterceptor(parent), m_frameController(new H265RTPFrameController(this))
{
    registerRTPDecoderMetaTypes();
    connect(m_frameController, &RTPFrameController::frameComplete, this, &H265TSConverter::onH265RTPFrame);
    // Lambdas without captures convert to the plain function pointers the C muxer needs. Its
    // buffers come from malloc, so they must go back through free.
    const tsmux_handler handler{[](void *, size_t bytes) { return std::malloc(bytes); },
                                [](void *, void *buffer) { std::free(buffer); },
                                &H265TSConverter::writePacket};
    // The second argument returns as param in writePacket(), which is how the static callback
    // finds its object.
    m_muxer = tsmux_create(&handler, this);
    if (m_muxer) {
        m_pid = tsmux_add_stream(m_muxer, 0x24, nullptr, 0);
        // Without a usable stream the muxer is given up at once, so a non-null m_muxer also means
        // that m_pid is positive.
        if (m_pid <= 0) {
            tsmux_destroy(m_muxer);
            m_muxer = nullptr;
            m_pid = -1;
        }
    }
}

H265TSConverter::~H265TSConverter()
{
    // The muxer is a C object outside Qt's parent-child ownership and has to be destroyed by hand,
    // unlike the frame controller, which is a child of this object.
    if (m_muxer) {
        tsmux_destroy(m_muxer);
    }
}

int H265TSConverter::firstNalUnitType(const QByteArray &accessUnit)
{
    // The length is given because the pattern begins with zero bytes, which would end a C string.
    // A four-byte start code is found too, one byte further on.
    const int start = accessUnit.indexOf(QByteArray::fromRawData("\x00\x00\x01", 3));
    // A start code that ends the data has no header byte after it, so it counts as no unit.
    if (start < 0 || start + 3 >= accessUnit.size()) {
        return -1;
    }
    // The type is the six bits below the top bit of the first header byte. For 00 00 00 01 26 the
    // match is at 1 and the header at 4: 0x26 is 38, shifted right it is 19.
    return (uchar(accessUnit.at(start + 3)) >> 1) & 0x3F;
}

void H265TSConverter::onRTPDecoded(RTPPacket rtpPacket, RTPDecoder::Metadata)
{
    m_frameController->input(rtpPacket);
}

void H265TSConverter::onH265RTPFrame(RTPFrame *frame)
{
    if (!frame) {
        return;
    }
    if (m_muxer) {
        const QByteArray data = frame->data();
        const int flags = firstNalUnitType(data) == 19 ? MPEGMUX_FLAG_KEY : 0;
        const int64_t time = int64_t(frame->timestamp);
        // The same time serves as presentation and decoding time. The muxer hands its output to
        // writePacket(). A failure is only logged, and the next frame is tried as usual.
        if (tsmux_input(m_muxer, m_pid, flags, time, time, data.constData(), size_t(data.size())) != 0) {
            qCWarning(lcRelaysVideo) << "H265TSConverter: Failed to convert h265 data to mpeg ts";
        }
    }
}

int H265TSConverter::writePacket(void *param, const void *buffer, size_t bytes)
{
    auto *converter = static_cast<H265TSConverter *>(param);
    if (!converter) {
        return -1;
    }
    // QByteArray makes its own copy here, so receivers, queued ones included, do not depend on the
    // muxer's buffer after the return.
    emit converter->write(QVariant(QByteArray(static_cast<const char *>(buffer), int(bytes))));
    return 0;
}

// ---- H265ToH264FormatConverter ----------------------------------------------------------------

void H265ToH264FormatConverter::onPacket(QByteArray data)
{
    emit write(QVariant(data));
}

// ---- RTPH265PSConverter -----------------------------------------------------------------------

RTPH265PSConverter::RTPH265PSConverter(QObject *parent)
    : StreamInterceptor(parent), m_frameController(new H265RTPFrameController(this))
{
    registerRTPDecoderMetaTypes();
    try {
        // If the constructor throws, the assignment never happens and m_encoder stays null. The
        // converter remains usable as an object, but onH265RTPFrame() then drops its frames.
        m_encoder = new sip::media::H265PSEncoder(this);
        connect(m_encoder, &sip::media::Encoder::packet, this, &RTPH265PSConverter::onH265PSPacket);
    } catch (const std::exception &e) {
        qCWarning(lcRelaysVideo) << "RTPH265PSConverter: no MPEG-PS encoder:" << e.what();
    }
    connect(m_frameController, &RTPFrameController::frameComplete, this, &RTPH265PSConverter::onH265RTPFrame);
}

void RTPH265PSConverter::onRTPDecoded(RTPPacket rtpPacket, RTPDecoder::Metadata)
{
    m_frameController->input(rtpPacket);
}

void RTPH265PSConverter::onH265RTPFrame(RTPFrame *frame)
{
    if (!frame) {
        return;
    }
    if (m_encoder) {
        const QByteArray data = frame->data();
        sip::media::Encoder::EncodeOptions opts;
        // Uses the same key-frame test as the TS converter, so a change to firstNalUnitType()
        // affects both outputs.
        opts.keyFrame = H265TSConverter::firstNalUnitType(data) == 19;
        opts.timestamp = opts.pts = opts.dts = qint64(frame->timestamp);
        m_encoder->encode(data, opts);
    }
}

void RTPH265PSConverter::onH265PSPacket(QByteArray packedData, sip::media::Encoder::EncodeOptions)
{
    emit write(QVariant(packedData));
}

// ---- RTPH264DataSource ------------------------------------------------------------------------

RTPH264DataSource::RTPH264DataSource(QObject *parent)
    : zdrtsp::BaseRTPMediaSource(parent), m_eventThread(std::make_unique<koav::EventThread>())
{
    qRegisterMetaType<TransmissibleAVFrame>("TransmissibleAVFrame");
    if (const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264)) {
        m_codecContext = avcodec_alloc_context3(codec);
    }
    m_parser = std::make_unique<koav::FFMpegAVStreamParser>(m_codecContext);
    // start() and stop() only emit these signals. With the default connection type, a call from
    // another thread is queued and the slot runs in this object's thread.
    connect(this, &RTPH264DataSource::__start, this, &RTPH264DataSource::onStart);
    connect(this, &RTPH264DataSource::__stop, this, &RTPH264DataSource::onStop);
}

RTPH264DataSource::~RTPH264DataSource()
{
    // The order matters: posted tasks hold a bare pointer to the parser, and the parser was given
    // the codec context. So the thread is joined first, then the parser goes, then the context.
    // avcodec_free_context() accepts a null context.
    if (m_started) {
        m_eventThread->stop();
        m_eventThread->join();
    }
    m_parser.reset();
    avcodec_free_context(&m_codecContext);
}

void RTPH264DataSource::onStart()
{
    // A repeated start does nothing, so the thread is not started twice and started() is emitted
    // once per run.
    if (m_started) {
        return;
    }
    m_started = true;
    m_pass = true;
    m_eventThread->start();
    emit started();
}

void RTPH264DataSource::onStop()
{
    if (!m_started) {
        return;
    }
    // Cleared before the thread is stopped, so write() posts nothing more from then on. The caller
    // waits in join(), and stopped() goes out only after the thread has ended.
    m_started = false;
    m_pass = false;
    m_eventThread->stop();
    m_eventThread->join();
    emit stopped();
}

void RTPH264DataSource::write(TransmissibleAVFrame h265Frame)
{
    if (h265Frame.isKeyFrame()) {
        m_pass = true;
    }
    if (!m_pass || !m_started || !h265Frame.payload()) {
        return;
    }
    koav::AVStreamParser *parser = m_parser.get();
    // The task captures the frame object by value and asks that copy for its payload when it runs,
    // because the caller's frame may be gone by then. The parser is captured as a bare pointer,
    // which holds because the destructor joins the thread before deleting it.
    m_eventThread->post([parser, h265Frame]() {
        koav::AVStreamParser::ParseBuffer buffer;
        buffer.data = reinterpret_cast<const uint8_t *>(h265Frame.payload());
        buffer.size = h265Frame.payloadSize();
        buffer.pts = buffer.dts = int64_t(h265Frame.timestamp());
        buffer.pos = -1;
        return parser->parse(buffer);
    });
}
