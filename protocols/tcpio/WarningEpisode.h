#pragma once
// A warning that peers can make the program give again and again (a crowd
// of clients sending malformed requests, a full server refusing one client
// after the other), logged once per episode with a count instead of once
// per occurrence, so that a flood leaves the rest of the log readable:
//
//   first occurrence     logged at once, with its own text
//   the next ones        counted; while they go on, the count is logged
//                        every reportMs
//   none for quietMs     the episode is over: the count not yet told is
//                        logged, and the next occurrence starts a new one
//
// occurred() may be called from any thread; it also tells the count of an
// episode that goes on. The end of an episode is seen by poll(), which the
// owner calls from a timer it runs anyway (every second or so), or by the
// next occurrence. Times are on a monotonic clock (milliseconds), which
// tests replace.
//
//   tcpio::WarningEpisode malformed(QStringLiteral("RTSP connections: malformed requests"),
//                                   [](const QString &line) { qCWarning(lc).noquote() << line; });
//   malformed.occurred(QStringLiteral("RTSP connection 10.0.0.7:50122: malformed request"));
//   ... on the owner's timer: malformed.poll();
#include <QMutex>
#include <QString>

#include <functional>

namespace tcpio {

class WarningEpisode
{
public:
    struct Timing
    {
        qint64 quietMs = 5000;   // without an occurrence: the episode is over
        qint64 reportMs = 10000; // while it goes on, the count is told this often
    };
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;
    // Writes one line to the log (the owner's category and level).
    using Sink = std::function<void(const QString &line)>;

    // `what` names the warning in the lines that count it. Without a clock,
    // the system's monotonic clock.
    WarningEpisode(QString what, Sink sink);
    WarningEpisode(QString what, Sink sink, Timing timing, Clock clock = Clock());
    // Tells the count of an episode still going on.
    ~WarningEpisode();
    WarningEpisode(const WarningEpisode &) = delete;
    WarningEpisode &operator=(const WarningEpisode &) = delete;

    // One occurrence; `text` is logged when it starts an episode. Returns
    // whether it did.
    bool occurred(const QString &text);
    // Ends an episode that has been quiet for quietMs, and tells the count
    // of one that goes on once reportMs passed since its last line.
    void poll();

    // Occurrences of the episode going on (0 when none does).
    qint64 count() const;

private:
    // Ends the episode; the line telling what was not told yet (empty when
    // nothing was). Under the lock.
    QString endLocked();
    // The line telling the count since the last line of an episode that
    // goes on. Under the lock.
    QString goingOnLocked(qint64 now);
    void tell(const QString &line) const;

    const QString m_what;
    const Sink m_sink;
    const Timing m_timing;
    const Clock m_clock;
    mutable QMutex m_lock;
    qint64 m_count = 0;    // occurrences of the episode so far
    qint64 m_untold = 0;   // of them, not yet told in a line
    qint64 m_started = 0;  // clock at its first occurrence
    qint64 m_last = 0;     // clock at its last occurrence
    qint64 m_reported = 0; // clock at its last line
};

} // namespace tcpio
