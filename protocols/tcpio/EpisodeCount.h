#pragma once
// A warning that can repeat hundreds of times a second (a client over its
// share, frames refused, clients closed to make room) said once when it
// starts, and summed up with its count when it is over: the log stays
// readable and still counts every occurrence.
//
//   if (m_refused.note())                       // the first of an episode
//       qCWarning(cat) << "... refused; more are counted";
//   ...
//   if (const qint64 n = m_refused.endIfQuiet()) // nothing for the quiet time
//       qCInfo(cat) << n << " refused in all";   // (or end(): the cause is gone)
//
// Its clock is monotonic: a step of the wall clock neither ends an episode
// nor keeps one open. Not thread-safe: one owner thread.
#include <QtGlobal>

#include <chrono>

namespace tcpio {

class EpisodeCount
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DefaultQuiet{10000};

    explicit EpisodeCount(std::chrono::milliseconds quiet = DefaultQuiet) : m_quiet(quiet) {}

    // n more occurrences; true when they open an episode (say it in full).
    bool note(qint64 n = 1, Clock::time_point now = Clock::now())
    {
        const bool opens = m_count == 0;
        if (opens) {
            m_began = now;
        }
        m_count += n;
        m_last = now;
        return opens;
    }
    bool isOpen() const { return m_count > 0; }
    // Occurrences of the open episode, its first included; 0 when none is open.
    qint64 count() const { return m_count; }
    // Since the open episode began.
    std::chrono::milliseconds lasted(Clock::time_point now = Clock::now()) const
    {
        return isOpen() ? std::chrono::duration_cast<std::chrono::milliseconds>(now - m_began)
                        : std::chrono::milliseconds(0);
    }
    // Ends the episode when nothing was noted for the quiet time: its count
    // then, else 0.
    qint64 endIfQuiet(Clock::time_point now = Clock::now())
    {
        return isOpen() && now - m_last >= m_quiet ? end() : 0;
    }
    // Ends it now (its cause is gone): its count, 0 when none was open.
    qint64 end()
    {
        const qint64 n = m_count;
        m_count = 0;
        return n;
    }

private:
    std::chrono::milliseconds m_quiet;
    qint64 m_count = 0;
    Clock::time_point m_began;
    Clock::time_point m_last;
};

} // namespace tcpio
