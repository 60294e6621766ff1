/*
 * Writes raw bytes or packet payloads to a URL through FFmpeg's I/O layer, with a time limit on
 * each operation. Every call that may wait on the network first runs beginOperation() to set a
 * fresh deadline; FFmpeg then polls interruptCallback() during the wait, and operationError()
 * turns an abort by deadline into a timeout error. The writer must be opened before use and can be
 * opened again after close().
 */
#include "protocolwriter.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/time.h>
}

namespace koav {

namespace {
const char *const kUninitialized = "Protocol writer uninitialized";
}

ProtocolWriter::~ProtocolWriter() = default;

FFMpegProtocolWriter::~FFMpegProtocolWriter()
{
    if (m_io) {
        // Closing an rtmp connection still sends; it gets the usual bound.
        beginOperation();
        avio_close(m_io);
        m_io = nullptr;
    }
}

ErrorCode FFMpegProtocolWriter::open(const ProtocolWriterOptions &options)
{
    if (m_io) {
        return ErrorCode(ErrorCode::AlreadyInitialized, "Protocol writer already initialized");
    }
    // Network protocols (rtmp over TLS among them) need this once per process.
    static std::once_flag networkInit;
    std::call_once(networkInit, [] { avformat_network_init(); });

    // The callback stays with the connection (and the protocols below it,
    // rtmp over tcp): every later wait on the network asks it too.
    m_operationTimeoutMs = options.operationTimeoutMs;
    m_interrupt = options.interrupt;
    // The connection keeps this object's address, so the writer must outlive it.
    const AVIOInterruptCB interrupt{&FFMpegProtocolWriter::interruptCallback, this};
    AVDictionary *dictionary = nullptr;
    AVIOContext *io = nullptr;
    beginOperation();
    const int ret = avio_open2(&io, options.url.c_str(), AVIO_FLAG_WRITE, &interrupt, &dictionary);
    av_dict_free(&dictionary);
    // m_io is still null here, so a failed open can be tried again.
    if (ret < 0) {
        return operationError(ret);
    }
    m_io = io;
    m_options = options;
    return ErrorCode::success();
}

void FFMpegProtocolWriter::beginOperation()
{
    m_timedOut = false;
    // 5000 ms becomes a deadline 5,000,000 microseconds from now; 0 stands for no deadline. The
    // cast widens before multiplying, since 3,000,000 ms times 1000 would overflow 32 bits.
    m_deadlineUs = m_operationTimeoutMs > 0 ? av_gettime_relative() + int64_t(m_operationTimeoutMs) * 1000 : 0;
}

ErrorCode FFMpegProtocolWriter::operationError(int ffmpegResult) const
{
    // FFmpeg reports an aborted wait as a generic exit, so the flag is needed to tell a timeout
    // from the caller's own interrupt.
    if (m_timedOut) {
        return errorCodeFromFFmpeg(AVERROR(ETIMEDOUT));
    }
    return errorCodeFromFFmpeg(ffmpegResult);
}

int FFMpegProtocolWriter::interruptCallback(void *opaque)
{
    auto *writer = static_cast<FFMpegProtocolWriter *>(opaque);
    // The caller's interrupt is asked first; if it and the deadline both apply, the abort does not
    // count as a timeout.
    if (writer->m_interrupt && writer->m_interrupt()) {
        return 1;
    }
    if (writer->m_deadlineUs != 0 && av_gettime_relative() >= writer->m_deadlineUs) {
        writer->m_timedOut = true;
        return 1;
    }
    return 0;
}

ErrorCode FFMpegProtocolWriter::stickyError() const
{
    // avio_write() and avio_flush() return nothing; failures stay in the context's error field.
    // m_io must not be null here, which the callers check beforehand.
    if (m_io->error < 0) {
        return operationError(m_io->error);
    }
    return ErrorCode::success();
}

// Null data means flush, whatever the size. Written bytes may stay in FFmpeg's buffer, so success
// does not mean they have been sent.
ErrorCode FFMpegProtocolWriter::write(const uint8_t *data, const int32_t &size)
{
    if (!m_io) {
        return ErrorCode(ErrorCode::Uninitialized, kUninitialized);
    }
    if (!data) {
        return flush();
    }
    if (size < 0) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [size] must not be negative");
    }
    beginOperation();
    avio_write(m_io, data, size);
    return stickyError();
}

ErrorCode FFMpegProtocolWriter::writePacket(const AVPacket::Ptr &packet)
{
    if (!packet) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [packet] must not be null");
    }
    const int32_t size = packet->size();
    // A packet without data therefore acts as a flush.
    return write(packet->data(), size);
}

ErrorCode FFMpegProtocolWriter::flush()
{
    if (!m_io) {
        return ErrorCode(ErrorCode::Uninitialized, kUninitialized);
    }
    beginOperation();
    avio_flush(m_io);
    return stickyError();
}

ErrorCode FFMpegProtocolWriter::close()
{
    if (!m_io) {
        return ErrorCode(ErrorCode::Uninitialized, kUninitialized);
    }
    AVIOContext *io = m_io;
    // Cleared before closing, so even a failed close leaves the writer ready to reopen and the
    // destructor does not close the context twice.
    m_io = nullptr;
    beginOperation();
    const int ret = avio_close(io);
    if (ret < 0) {
        return operationError(ret);
    }
    return ErrorCode::success();
}

} // namespace koav
