#include "ffmpeglog.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <atomic>
#include <cstdarg>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

struct HiddenTexts
{
    std::mutex mutex;
    std::map<QByteArray, int> counts;
};

HiddenTexts &hiddenTexts()
{
    static HiddenTexts texts;
    return texts;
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
        const QByteArray masked = ffmpeglog::maskHiddenTexts(QByteArray(line.data(), int(line.size())));
        qCWarning(lcFFmpeg).noquote() << QString::fromUtf8(masked);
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

namespace ffmpeglog {

void addHiddenText(const QByteArray &text)
{
    if (text.isEmpty()) {
        return;
    }
    HiddenTexts &h = hiddenTexts();
    std::lock_guard<std::mutex> lock(h.mutex);
    ++h.counts[text];
}

void removeHiddenText(const QByteArray &text)
{
    HiddenTexts &h = hiddenTexts();
    std::lock_guard<std::mutex> lock(h.mutex);
    const auto it = h.counts.find(text);
    if (it != h.counts.end() && --it->second <= 0) {
        h.counts.erase(it);
    }
}

QByteArray maskHiddenTexts(QByteArray line)
{
    std::vector<QByteArray> texts;
    {
        HiddenTexts &h = hiddenTexts();
        std::lock_guard<std::mutex> lock(h.mutex);
        for (const auto &entry : h.counts) {
            texts.push_back(entry.first);
        }
    }
    // Longest first, so that a text inside another is not masked in part.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    for (const QByteArray &text : texts) {
        line.replace(text, QByteArrayLiteral("***"));
    }
    return line;
}

} // namespace ffmpeglog
