#pragma once
// Small coded clips made in-process with libavcodec (libx264/libx265), so
// that the codec tests need no fixture files.
#include "avtypes.h"

#include <memory>
#include <string>
#include <vector>

namespace koavtest {

struct ClipSpec
{
    std::string codec = "hevc"; // "hevc" or "h264"
    int width = 320;
    int height = 240;
    int frames = 10;
    bool fullRange = false;
    int gop = 30; // frames between key frames
};

struct Clip
{
    ClipSpec spec;
    // One Annex-B access unit per element, in decoding order.
    std::vector<std::string> units;
    // Their concatenation: the elementary stream.
    std::string stream() const;
};

// Encodes a moving test pattern; fails the current test on error.
Clip makeClip(const ClipSpec &spec);

// Wraps bytes in a new FFmpegAVPacket (owned copy) with the given times.
koav::AVPacket::Ptr packetOf(const std::string &bytes, int64_t pts = 0, int64_t dts = 0);

} // namespace koavtest
