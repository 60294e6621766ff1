#pragma once
// A single-shot timer to the microsecond for the I/O threads. Qt's own
// timers in a GLib event loop (Qt's default on Linux) fire up to a
// millisecond late, as the loop rounds every wait up to whole milliseconds;
// a window of a millisecond would then last up to two.
//
// On Linux a timerfd on the monotonic clock, watched by the thread's event
// loop; elsewhere a Qt::PreciseTimer. Lives and is used in one thread.
#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

class PreciseTimer : public QObject
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit PreciseTimer(QObject *parent = nullptr);
    ~PreciseTimer() override;

    // timeout() once, at the deadline (at once for one past); replaces the
    // deadline of a timer that runs.
    void startAt(Clock::time_point deadline);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void fire();

    bool m_active = false;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
