#pragma once
// Pushes already-muxed bytes to a URL ("rtmp://...", "file:...") through
// FFmpeg's protocol layer.
#include "avtypes.h"
#include "errorcode.h"

#include <functional>
#include <string>

extern "C" {
struct AVIOContext;
}

namespace koav {

struct ProtocolWriterOptions
{
    std::string url;
    // Kept with the options for the caller; the writer does not use them.
    int32_t connectTimeoutMs = 0;
    int32_t flags = 0;
    // When above 0: how long open(), and each write(), flush() or close(),
    // may wait on the network (ms). One that runs over fails with code 16
    // (Timeout); the connection is then unusable and should be closed (the
    // close has the same bound). 0: FFmpeg's own limits (none for writes).
    int32_t operationTimeoutMs = 0;
    // Asked while FFmpeg waits on the network (about every 100 ms), in the
    // thread that runs the operation: true gives the operation up at once.
    // Lets another thread cut short a connection attempt or a stuck write
    // (it sets what the function reads).
    std::function<bool()> interrupt;
};

class ProtocolWriter
{
public:
    virtual ~ProtocolWriter();
    virtual ErrorCode open(const ProtocolWriterOptions &options) = 0;
    // A null data pointer asks for a flush.
    virtual ErrorCode write(const uint8_t *data, const int32_t &size) = 0;
    virtual ErrorCode writePacket(const AVPacket::Ptr &packet) = 0;
    virtual ErrorCode flush() = 0;
    virtual ErrorCode close() = 0;
    virtual ProtocolWriterOptions options() const = 0;
};

class FFMpegProtocolWriter : public ProtocolWriter
{
public:
    FFMpegProtocolWriter() = default;
    ~FFMpegProtocolWriter() override;
    FFMpegProtocolWriter(const FFMpegProtocolWriter &) = delete;
    FFMpegProtocolWriter &operator=(const FFMpegProtocolWriter &) = delete;

    ErrorCode open(const ProtocolWriterOptions &options) override;
    ErrorCode write(const uint8_t *data, const int32_t &size) override;
    ErrorCode writePacket(const AVPacket::Ptr &packet) override;
    ErrorCode flush() override;
    ErrorCode close() override;
    ProtocolWriterOptions options() const override { return m_options; }

private:
    ErrorCode stickyError() const;
    // Starts the time allowed to one operation.
    void beginOperation();
    // The error of a failed operation: Timeout when it ran out of time.
    ErrorCode operationError(int ffmpegResult) const;
    static int interruptCallback(void *opaque);

    ::AVIOContext *m_io = nullptr;
    ProtocolWriterOptions m_options;
    // Of the open connection (or the one being opened).
    int32_t m_operationTimeoutMs = 0;
    std::function<bool()> m_interrupt;
    // Monotonic microseconds past which the running operation gives up; 0:
    // no limit. Only the operation's thread reads and writes them.
    int64_t m_deadlineUs = 0;
    bool m_timedOut = false;
};

} // namespace koav
