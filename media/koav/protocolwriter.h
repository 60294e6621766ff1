#pragma once
// Pushes already-muxed bytes to a URL ("rtmp://...", "file:...") through
// FFmpeg's protocol layer.
#include "avtypes.h"
#include "errorcode.h"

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

    ::AVIOContext *m_io = nullptr;
    ProtocolWriterOptions m_options;
};

} // namespace koav
