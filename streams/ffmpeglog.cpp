#include "ffmpeglog.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

Q_LOGGING_CATEGORY(lcFFmpeg, "Media.FFmpeg")

namespace {

// A decoder fed a damaged stream can complain about every slice; the log
// keeps a bounded number of lines per second and says how many it dropped.
class RateLimit
{
public:
    // True when the line may be logged; `dropped` is set to the count of
    // lines dropped in the window that just ended, once.
    bool admit(qint64 *dropped)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_clock.isValid()) {
            m_clock.start();
        }
        const qint64 second = m_clock.elapsed() / 1000;
        *dropped = 0;
        if (second != m_window) {
            *dropped = m_dropped;
            m_window = second;
            m_lines = 0;
            m_dropped = 0;
        }
        if (m_lines >= ffmpeglog::MaxLinesPerSecond) {
            ++m_dropped;
            return false;
        }
        ++m_lines;
        return true;
    }

private:
    std::mutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_window = -1;
    int m_lines = 0;
    qint64 m_dropped = 0;
};

RateLimit &rateLimit()
{
    static RateLimit limit;
    return limit;
}

void callback(void *avcl, int level, const char *format, va_list args)
{
    if (level > av_log_get_level()) {
        return;
    }
    // FFmpeg may build one line over several calls; each thread keeps its
    // unfinished line and the prefix state that goes with it.
    thread_local std::string line;
    thread_local int printPrefix = 1;
    char buffer[1024];
    av_log_format_line2(avcl, level, format, args, buffer, sizeof(buffer), &printPrefix);
    line += buffer;
    if (line.empty() || line.back() != '\n') {
        return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    qint64 dropped = 0;
    const bool admitted = rateLimit().admit(&dropped);
    if (dropped > 0) {
        qCWarning(lcFFmpeg).noquote() << dropped << "FFmpeg messages dropped";
    }
    if (admitted && !line.empty()) {
        qCWarning(lcFFmpeg).noquote() << QString::fromUtf8(line.data(), int(line.size()));
    }
    line.clear();
}

} // namespace

void routeFFmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(callback);
    });
}
