#pragma once
// FFmpeg's own messages (codec, muxer and hardware errors) go to the
// program's log as warnings of the category "Media.FFmpeg", warning level and
// worse only, instead of to stderr. Installing it again changes nothing.
void routeFFmpegLog();

#include <QByteArray>

namespace ffmpeglog {
// Beyond this many lines in one second the rest of that second is counted,
// not logged: a damaged stream can make a decoder complain about every slice.
constexpr int MaxLinesPerSecond = 50;

// Texts that no routed FFmpeg line may show (an RTMP stream key, which a
// server may echo in its error): each occurrence is logged as "***". Any
// thread; counted, so each add needs its remove. Empty texts are ignored.
void addHiddenText(const QByteArray &text);
void removeHiddenText(const QByteArray &text);
// A line as it would be logged (hidden texts masked).
QByteArray maskHiddenTexts(QByteArray line);
} // namespace ffmpeglog
