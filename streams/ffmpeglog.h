#pragma once
// FFmpeg's own messages (codec, muxer and hardware errors) go to the
// program's log as warnings of the category "Media.FFmpeg", warning level and
// worse only, instead of to stderr. Installing it again changes nothing.
void routeFFmpegLog();

namespace ffmpeglog {
// Beyond this many lines in one second the rest of that second is counted,
// not logged: a damaged stream can make a decoder complain about every slice.
constexpr int MaxLinesPerSecond = 50;
} // namespace ffmpeglog
