/*
 * Turns video frame bytes into MPEG-TS in two interceptor stages: the first parses the bytes into
 * a TransmissibleAVFrame, the second feeds that frame to a C muxer which calls back into the
 * object. While tsmux_input() runs, writePacket() gathers the finished packets in m_output; mux()
 * then puts them into m_currentMethod as its new message and calls next(). The method has to be
 * stored before muxing starts, because writePacket() discards packets when there is none.
 */
#include "MPEGTSConverter.h"

#include "VideoLogging.h"

#include "mpegmux.h"
#include "tsmux.h"

#include <cstdlib>
#include <utility>

Q_LOGGING_CATEGORY(lcRelaysVideo, "Relays.Video")

namespace {

constexpr int H265StreamType = 0x24;

// An invalid QVariant has a null type name, so the warning gets a placeholder text instead.
const char *typeNameOf(const QVariant &message)
{
    const char *name = message.typeName();
    return name ? name : "<invalid>";
}

} // namespace

// ---- TransmissibleFrameConverter ------------------------------------------------------------

bool TransmissibleFrameConverter::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    if (!method->hasFlags(DataStreamInterceptionMethod::Write)) {
        method->next();
        return true;
    }
    const QVariant message = method->message();
    if (!message.canConvert<QByteArray>()) {
        qCWarning(lcRelaysVideo).noquote()
            << QStringLiteral("Message type is unsupported: ") + QLatin1String(typeNameOf(message));
        method->next();
        return false;
    }
    TransmissibleAVFrame frame;
    // Without next() the message goes no further, yet the result stays true: false is kept for a
    // message of the wrong type.
    if (TransmissibleAVFrame::fromPacket(message.toByteArray(), &frame)) {
        method->setMessage(QVariant::fromValue(frame));
        method->next();
    }
    return true;
}

// ---- MPEGTSConverter --------------------------------------------------------------------------

MPEGTSConverter::MPEGTSConverter(int streamType, QObject *parent)
    : DataStreamInterceptor(parent), m_streamType(streamType)
{
    // Lets the frame type travel as an argument of a queued signal connection, which onRTPFrame()
    // would need across threads.
    qRegisterMetaType<TransmissibleAVFrame>("TransmissibleAVFrame");
    const tsmux_handler handler{&MPEGTSConverter::allocPacket, &MPEGTSConverter::freePacket,
                                &MPEGTSConverter::writePacket};
    // The muxer hands this back as the param of the static callbacks, which is how writePacket()
    // finds its converter.
    m_muxer = tsmux_create(&handler, this);
    if (!m_muxer) {
        qCWarning(lcRelaysVideo) << "MPEGTSConverter: Failed to create ts muxer";
        return;
    }
    const int pid = tsmux_add_stream(m_muxer, streamType, nullptr, 0);
    // PID 0 belongs to the PAT, so only a positive number is a usable stream. Otherwise the muxer
    // is destroyed and nulled, which makes mux() return at once for every frame.
    if (pid > 0) {
        m_pid = pid;
    } else {
        tsmux_destroy(m_muxer);
        m_muxer = nullptr;
        m_pid = -1;
        qCWarning(lcRelaysVideo) << "MPEGTSConverter: Failed to intialize ts muxer";
    }
}

MPEGTSConverter::~MPEGTSConverter()
{
    if (m_muxer) {
        tsmux_destroy(m_muxer);
        m_muxer = nullptr;
    }
    m_pid = -1;
    m_currentMethod.reset();
}

bool MPEGTSConverter::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    m_currentMethod = method;
    if (!method->hasFlags(DataStreamInterceptionMethod::Write)) {
        method->next();
        return true;
    }
    const QVariant message = method->message();
    if (!message.canConvert<TransmissibleAVFrame>()) {
        qCWarning(lcRelaysVideo).noquote()
            << QStringLiteral("Message type is unsupported: ") + QLatin1String(typeNameOf(message));
        method->next();
        return false;
    }
    mux(message.value<TransmissibleAVFrame>());
    return true;
}

void MPEGTSConverter::onRTPFrame(TransmissibleAVFrame frame)
{
    mux(frame);
}

qint64 MPEGTSConverter::unwrapTimestamp(quint32 timestamp)
{
    if (!m_hasTimestamp) {
        m_hasTimestamp = true;
        m_timeline = qint64(timestamp);
    } else {
        // The subtraction wraps in 32 bits and the cast gives it a sign. After 0xFFFFFFF0 a stamp
        // of 0x10 is +32, so the time line goes from 4294967280 to 4294967312. A stamp slightly
        // older than the last one moves it back by that much.
        m_timeline += qint32(timestamp - m_lastTimestamp);
        if (m_timeline < 0) {
            // A source that starts again far behind its first time stamp:
            // take its clock as it comes rather than go below zero.
            m_timeline = qint64(timestamp);
        }
    }
    m_lastTimestamp = timestamp;
    return m_timeline;
}

void MPEGTSConverter::mux(const TransmissibleAVFrame &frame)
{
    if (!m_muxer) {
        return;
    }
    const qint64 time = unwrapTimestamp(frame.timestamp());
    const int flags = frame.isKeyFrame() ? MPEGMUX_FLAG_KEY : 0;
    // An empty frame (a failed conversion) has no payload: an empty PES.
    const size_t size = frame.payload() ? size_t(frame.payloadSize()) : 0;
    m_output.clear();
    // A TS packet holds at most 184 payload bytes after its 4-byte header. The four extra packets
    // leave room for the rounded-off rest, tables and headers: 10000 bytes give 54 + 4 = 58
    // packets. This is no limit, as append() grows the buffer when needed.
    m_output.reserve(int((size / 184 + 4) * TSMUX_PACKET_SIZE));
    if (tsmux_input(m_muxer, m_pid, flags, time, time, frame.payload(), size) != 0) {
        qCWarning(lcRelaysVideo) << "MPEGTSConverter: Failed to convert data to mpeg ts";
    }
    // What was muxed goes on, also after a failure (whole packets only).
    if (!m_output.isEmpty() && m_currentMethod) {
        // Moving the bytes out leaves m_output empty before next() runs, so the message does not
        // share its buffer with the following frame.
        m_currentMethod->setMessage(std::exchange(m_output, QByteArray()));
        m_currentMethod->next();
    }
}

void *MPEGTSConverter::allocPacket(void *, size_t bytes)
{
    return std::malloc(bytes);
}

void MPEGTSConverter::freePacket(void *, void *buffer)
{
    std::free(buffer);
}

int MPEGTSConverter::writePacket(void *param, const void *buffer, size_t bytes)
{
    auto *converter = static_cast<MPEGTSConverter *>(param);
    if (!converter) {
        return -1;
    }
    // With no method to carry them the packets are discarded, but 0 is still returned so that the
    // muxer sees no write error.
    if (converter->m_currentMethod) {
        converter->m_output.append(static_cast<const char *>(buffer), int(bytes));
    }
    return 0;
}

// ---- H265MPEGTSConverter ----------------------------------------------------------------------

H265MPEGTSConverter::H265MPEGTSConverter(QObject *parent) : MPEGTSConverter(H265StreamType, parent) {}
