#pragma once
// The channel the RTSP benchmarks feed the server: H.265 at 8 Mbit/s and 25
// frames a second, a key frame every second. The access units have the
// channel's size but no picture in them (the server never looks inside a
// slice).
#include <QByteArray>

#include <cstdint>
#include <ctime>

namespace rtspbench {

constexpr int FramesPerSecond = 25;
constexpr int BitRate = 8000000;
constexpr int FrameBytes = BitRate / 8 / FramesPerSecond; // 40000
constexpr quint32 FrameTicks = 90000 / FramesPerSecond;
constexpr int GopFrames = 25;

// One NAL unit with a 4-byte start code.
inline QByteArray nal(int type, int bytes, char fill)
{
    QByteArray unit("\x00\x00\x00\x01", 4);
    unit += char(type << 1);
    unit += char(0x01);
    unit += QByteArray(bytes, fill);
    return unit;
}

// Frame `index` of the channel: an access unit delimiter, then parameter
// sets and an IDR slice every GopFrames frames, a trailing slice otherwise.
inline QByteArray frame(int index)
{
    if (index % GopFrames == 0) {
        return nal(35, 1, 0x50) + nal(32, 22, 0x11) + nal(33, 40, 0x22) + nal(34, 8, 0x33) +
               nal(19, FrameBytes - 100, 0x66);
    }
    return nal(35, 1, 0x50) + nal(1, FrameBytes - 10, 0x77);
}

// CPU time of the whole process, in nanoseconds.
inline int64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace rtspbench
