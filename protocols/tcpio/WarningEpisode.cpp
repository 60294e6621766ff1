/*
 * Counts repeated warnings under a lock and condenses them into a few lines for the sink.
 * occurred() opens an episode or adds to it, and poll() closes one that has gone quiet; both get
 * their summaries from endLocked() and goingOnLocked(). An m_count of 0 means that no episode is
 * open.
 */
#include "WarningEpisode.h"

#include <QLocale>
#include <QMutexLocker>

#include <chrono>

namespace tcpio {

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

WarningEpisode::WarningEpisode(QString what, Sink sink)
    : WarningEpisode(std::move(what), std::move(sink), Timing())
{
}

WarningEpisode::WarningEpisode(QString what, Sink sink, Timing timing, Clock clock)
    : m_what(std::move(what)), m_sink(std::move(sink)), m_timing(timing),
      m_clock(clock ? std::move(clock) : Clock(&steadyMs))
{
}

WarningEpisode::~WarningEpisode()
{
    QString line;
    {
        QMutexLocker locker(&m_lock);
        line = endLocked();
    }
    tell(line);
}

QString WarningEpisode::endLocked()
{
    QString line;
    // Occurrences at 0, 1000 and 2500 ms with no report between them give "2 more, 3 in all over
    // 2.5 s". A lone occurrence was told by its own text, so it leaves the line empty.
    if (m_untold > 0) {
        line = QStringLiteral("%1: %2 more, %3 in all over %4 s")
                   .arg(m_what, QLocale::c().toString(m_untold), QLocale::c().toString(m_count),
                        seconds(m_last - m_started));
    }
    m_count = 0;
    m_untold = 0;
    return line;
}

QString WarningEpisode::goingOnLocked(qint64 now)
{
    const QString line = QStringLiteral("%1: %2 more in the last %3 s, going on")
                             .arg(m_what, QLocale::c().toString(m_untold), seconds(now - m_reported));
    m_untold = 0;
    m_reported = now;
    return line;
}

void WarningEpisode::tell(const QString &line) const
{
    if (!line.isEmpty() && m_sink) {
        m_sink(line);
    }
}

bool WarningEpisode::occurred(const QString &text)
{
    const qint64 now = m_clock();
    QString ended;
    bool first = false;
    {
        QMutexLocker locker(&m_lock);
        // With quietMs at 5000 and the last occurrence at 12000, one at 17000 closes the old
        // episode and, as m_count is then 0, starts a new one.
        if (m_count > 0 && now - m_last >= m_timing.quietMs) {
            ended = endLocked(); // over already, and poll() has not run since
        }
        first = m_count == 0;
        if (first) {
            m_started = now;
            m_reported = now;
        } else {
            ++m_untold;
        }
        ++m_count;
        m_last = now;
        // An occurrence that just closed an episode is a first one, so this cannot overwrite the
        // closing line held in ended.
        if (!first && now - m_reported >= m_timing.reportMs) {
            ended = goingOnLocked(now);
        }
    }
    // The lock is released by now, so a slow sink does not hold up threads that count. The old
    // episode's closing line goes out before the new one's text.
    tell(ended);
    if (first) {
        tell(text);
    }
    return first;
}

void WarningEpisode::poll()
{
    const qint64 now = m_clock();
    QString line;
    {
        QMutexLocker locker(&m_lock);
        if (m_count == 0) {
            return;
        }
        if (now - m_last >= m_timing.quietMs) {
            line = endLocked();
        } else if (m_untold > 0 && now - m_reported >= m_timing.reportMs) {
            line = goingOnLocked(now);
        }
    }
    tell(line);
}

qint64 WarningEpisode::count() const
{
    QMutexLocker locker(&m_lock);
    return m_count;
}

} // namespace tcpio
