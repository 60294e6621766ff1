#pragma once
// Container streams: encoded packets of one or more elementary streams are
// muxed by FFmpeg (any muxer by short name: "mpegts", "flv", ...) and the
// bytes leave through a handler, or go to a URL through FFmpeg's own I/O.
#include "avtypes.h"
#include "errorcode.h"

#include <QMetaType>
#include <functional>
#include <string>
#include <vector>

extern "C" {
struct AVFormatContext;
}

namespace koav {

struct AVFormatStreamOptions;

class AVFormatStream
{
public:
    class Handler
    {
    public:
        virtual ~Handler();
        // Muxed bytes, valid only during the call. A negative result is a
        // write failure reported to FFmpeg.
        virtual int32_t onData(uint8_t *data, int32_t size) = 0;
    };

    virtual ~AVFormatStream();
    virtual ErrorCode open(const AVFormatStreamOptions &options) = 0;
    virtual AVFormatStreamOptions options() const = 0;
    virtual ErrorCode writeHeader() = 0;
    virtual ErrorCode writePacket(const AVPacket::Ptr &packet) = 0;
    virtual Handler *handler() const = 0;
    // Takes ownership; the previous handler is deleted.
    virtual void setHandler(Handler *handler) = 0;
};

// Makes an opened container stream for the given options; null on failure
// with the reason in the error argument. The stream owns the handler.
using AVFormatStreamCreator =
    std::function<AVFormatStream *(const AVFormatStreamOptions &, AVFormatStream::Handler *, ErrorCode &)>;

// Description of one elementary stream, from which container streams are made.
class AVStream
{
public:
    AVStream() = default;

    Rational timeBase() const { return m_timeBase; }
    void setTimeBase(const Rational &tb) { m_timeBase = tb; }
    std::string name() const { return m_name; }
    void setName(const std::string &name) { m_name = name; }
    int32_t index() const { return m_index; }
    void setIndex(int32_t index) { m_index = index; }
    CodecParameters::Ptr codecParameters() const { return m_codecParameters; }
    void setCodecParameters(const CodecParameters::Ptr &p) { m_codecParameters = p; }
    AVFormatStreamCreator formatStreamCreator() const { return m_creator; }
    void setFormatStreamCreator(const AVFormatStreamCreator &c) { m_creator = c; }

private:
    Rational m_timeBase;
    std::string m_name;
    int32_t m_index = 0;
    CodecParameters::Ptr m_codecParameters;
    AVFormatStreamCreator m_creator;
};

struct AVFormatStreamOptions
{
    void addStream(const AVStream &stream) { streams.push_back(stream); }

    // When not -1: the output I/O context's max_packet_size.
    int32_t maxPacketSize = -1;
    // Bytes of the buffer behind the custom I/O context.
    int32_t ioBufferSize = 32768;
    std::string formatName;
    std::vector<AVStream> streams;
    // When set, FFmpeg writes to this URL instead of the handler.
    std::string url;
};

class AVFormatStreamFuncHandler : public AVFormatStream::Handler
{
public:
    using Func = std::function<int32_t(uint8_t *, int32_t)>;
    explicit AVFormatStreamFuncHandler(Func func) : m_func(std::move(func)) {}
    int32_t onData(uint8_t *data, int32_t size) override { return m_func ? m_func(data, size) : 0; }

private:
    Func m_func;
};

class FFMpegFormatStream : public AVFormatStream
{
public:
    FFMpegFormatStream() = default;
    ~FFMpegFormatStream() override;
    FFMpegFormatStream(const FFMpegFormatStream &) = delete;
    FFMpegFormatStream &operator=(const FFMpegFormatStream &) = delete;

    ErrorCode open(const AVFormatStreamOptions &options) override;
    AVFormatStreamOptions options() const override { return m_options; }
    ErrorCode writeHeader() override;
    ErrorCode writePacket(const AVPacket::Ptr &packet) override;
    Handler *handler() const override { return m_handler; }
    void setHandler(Handler *handler) override;

    ::AVFormatContext *formatContext() const { return m_context; }

private:
    static int writeCallback(void *opaque, uint8_t *buffer, int size);
    void closeContext();

    Handler *m_handler = nullptr;
    ::AVFormatContext *m_context = nullptr;
    AVFormatStreamOptions m_options;
    uint8_t *m_ioBuffer = nullptr;
    int32_t m_ioBufferSize = 0;
};

// The library's default creator: a FFMpegFormatStream, opened.
AVFormatStream *createDefaultFormatStream(const AVFormatStreamOptions &options,
                                          AVFormatStream::Handler *handler, ErrorCode &error);

} // namespace koav

Q_DECLARE_METATYPE(koav::AVStream)
Q_DECLARE_METATYPE(koav::AVPacket::Ptr)
