#pragma once
// Cuts an elementary H.264/H.265 byte stream into whole coded packets with
// FFmpeg's codec parsers and hands each to a handler.
#include "avtypes.h"
#include "errorcode.h"

#include <functional>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVCodecParserContext;
}

namespace koav {

class AVStreamParser
{
public:
    struct ParseBuffer
    {
        const uint8_t *data = nullptr;
        int32_t size = 0;
        int64_t dts = -1;
        int64_t pts = -1;
        int64_t pos = -1;
    };

    class Handler
    {
    public:
        struct PacketTime
        {
            int64_t pts = -1;
            int64_t dts = -1;
            int64_t pos = -1;
        };
        virtual ~Handler();
        virtual ErrorCode onPacket(const AVPacket::Ptr &packet) = 0;
        virtual ErrorCode onParsed(const AVPacket::Ptr &packet, const ParseBuffer &buffer) = 0;
        virtual PacketTime packetTime(const ParseBuffer &buffer, const Rational &timeBase) = 0;
    };

    virtual ~AVStreamParser();
    virtual ErrorCode parse(const ParseBuffer &buffer) = 0;
    virtual ErrorCode flush() = 0;
    virtual ErrorCode onPacket(const AVPacket::Ptr &packet);

    // Takes ownership; null is ignored, the previous handler is deleted.
    void setHandler(Handler *handler);
    Handler *handler() const { return m_handler; }

protected:
    Handler *m_handler = nullptr;
};

class AVStreamPacketHandleFunc : public AVStreamParser::Handler
{
public:
    using PacketFunc = std::function<ErrorCode(const AVPacket::Ptr &)>;
    using ParsedFunc = std::function<ErrorCode(const AVPacket::Ptr &, const AVStreamParser::ParseBuffer &)>;
    using TimeFunc = std::function<PacketTime(const AVStreamParser::ParseBuffer &, const Rational &)>;

    AVStreamPacketHandleFunc(PacketFunc packet, ParsedFunc parsed = nullptr, TimeFunc time = nullptr)
        : m_packet(std::move(packet)), m_parsed(std::move(parsed)), m_time(std::move(time))
    {
    }

    ErrorCode onPacket(const AVPacket::Ptr &packet) override;
    ErrorCode onParsed(const AVPacket::Ptr &packet, const AVStreamParser::ParseBuffer &buffer) override;
    PacketTime packetTime(const AVStreamParser::ParseBuffer &buffer, const Rational &timeBase) override;

private:
    PacketFunc m_packet;
    ParsedFunc m_parsed;
    TimeFunc m_time;
};

// The bytes of an emitted packet point into the parser's buffer or the
// caller's input: valid only during the callbacks (clone to keep them).
class FFMpegAVStreamParser : public AVStreamParser
{
public:
    // Borrows the codec context. Without a context, or without a parser for
    // its codec, the object stays unusable and parse() answers code 10.
    explicit FFMpegAVStreamParser(::AVCodecContext *context);
    ~FFMpegAVStreamParser() override;
    FFMpegAVStreamParser(const FFMpegAVStreamParser &) = delete;
    FFMpegAVStreamParser &operator=(const FFMpegAVStreamParser &) = delete;

    ErrorCode parse(const ParseBuffer &buffer) override;
    ErrorCode flush() override;

    // The decoder re-binds its parser when it replaces its codec context
    // (software fall-back); the codec, and so the parser state, stays.
    void setCodecContext(::AVCodecContext *context);

    // Every parse buffer holds exactly one whole frame: hand it on at once,
    // instead of holding it back until the next one shows where it ends.
    void setCompleteFrames(bool complete);

private:
    ::AVCodecContext *m_context = nullptr;
    ::AVCodecParserContext *m_parser = nullptr;
    // FFmpeg's parsers read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past
    // the end of their input: the caller's bytes are parsed from this
    // padded copy, never in place.
    std::vector<uint8_t> m_padded;
};

} // namespace koav
