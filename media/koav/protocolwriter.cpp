#include "protocolwriter.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace koav {

namespace {
const char *const kUninitialized = "Protocol writer uninitialized";
}

ProtocolWriter::~ProtocolWriter() = default;

FFMpegProtocolWriter::~FFMpegProtocolWriter()
{
    if (m_io) {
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

    AVDictionary *dictionary = nullptr;
    AVIOContext *io = nullptr;
    const int ret = avio_open2(&io, options.url.c_str(), AVIO_FLAG_WRITE, nullptr, &dictionary);
    av_dict_free(&dictionary);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    m_io = io;
    m_options = options;
    return ErrorCode::success();
}

ErrorCode FFMpegProtocolWriter::stickyError() const
{
    if (m_io->error < 0) {
        return errorCodeFromFFmpeg(m_io->error);
    }
    return ErrorCode::success();
}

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
    avio_write(m_io, data, size);
    return stickyError();
}

ErrorCode FFMpegProtocolWriter::writePacket(const AVPacket::Ptr &packet)
{
    if (!packet) {
        return ErrorCode(ErrorCode::InvalidArgument, "argument [packet] must not be null");
    }
    const int32_t size = packet->size();
    return write(packet->data(), size);
}

ErrorCode FFMpegProtocolWriter::flush()
{
    if (!m_io) {
        return ErrorCode(ErrorCode::Uninitialized, kUninitialized);
    }
    avio_flush(m_io);
    return stickyError();
}

ErrorCode FFMpegProtocolWriter::close()
{
    if (!m_io) {
        return ErrorCode(ErrorCode::Uninitialized, kUninitialized);
    }
    AVIOContext *io = m_io;
    m_io = nullptr;
    const int ret = avio_close(io);
    if (ret < 0) {
        return errorCodeFromFFmpeg(ret);
    }
    return ErrorCode::success();
}

} // namespace koav
