#pragma once
// A container stream that writes MPEG-TS with the in-house muxer (tsmux)
// instead of FFmpeg's: one H.264 or H.265 elementary stream, every frame one
// PES packet, the bytes handed out in whole 188-byte packets, as many per
// piece as the I/O buffer size allows. PAT and PMT are repeated by time,
// whenever the clock runs backwards and in front of every key frame, so a
// client that joins late can start.
#include "formatstream.h"

#include <memory>
#include <string>
#include <vector>

struct tsmux_t;

class TsFormatStream : public koav::AVFormatStream
{
public:
    TsFormatStream();
    ~TsFormatStream() override;
    TsFormatStream(const TsFormatStream &) = delete;
    TsFormatStream &operator=(const TsFormatStream &) = delete;

    // One stream of codec H.264 or H.265 whose parameters are
    // FFMpegCodecParameters; the format name is not read.
    koav::ErrorCode open(const koav::AVFormatStreamOptions &options) override;
    koav::AVFormatStreamOptions options() const override { return m_options; }
    // Nothing to write: the tables go in front of the first frame.
    koav::ErrorCode writeHeader() override;
    // Key frames without parameter sets get the stream's extradata in front
    // (an encoder with global headers keeps them out of the frames).
    koav::ErrorCode writePacket(const koav::AVPacket::Ptr &packet) override;
    Handler *handler() const override { return m_handler.get(); }
    void setHandler(Handler *handler) override;

private:
    static void *alloc(void *param, size_t bytes);
    static void release(void *param, void *buffer);
    static int write(void *param, const void *buffer, size_t bytes);

    std::unique_ptr<Handler> m_handler;
    koav::AVFormatStreamOptions m_options;
    tsmux_t *m_mux = nullptr;
    int m_pid = -1;
    int m_codecId = 0;
    koav::Rational m_timeBase;
    // Annex-B parameter sets from the stream description; empty if none.
    std::string m_parameterSets;
    // Output of one frame, handed out after the frame is muxed.
    std::vector<uint8_t> m_output;
    uint8_t m_packet[188];
    std::vector<uint8_t> m_frame;
};

// Creator for AVStream::setFormatStreamCreator / the format framers.
koav::AVFormatStream *createTsFormatStream(const koav::AVFormatStreamOptions &options,
                                           koav::AVFormatStream::Handler *handler, koav::ErrorCode &error);
