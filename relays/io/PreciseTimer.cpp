/*
 * Arms a one-shot deadline and turns its expiry into one timeout() signal. The constructor picks
 * the mechanism once: a timerfd with a socket notifier where one can be made, otherwise a QTimer.
 * Both end in fire(), where m_active decides whether an expiry still counts.
 */
#include "PreciseTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#endif

PreciseTimer::PreciseTimer(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            uint64_t expirations = 0;
            // Clears the readiness; nothing to do when it was cleared already.
            (void)!::read(m_fd, &expirations, sizeof expirations);
            fire();
        });
        // When timerfd_create fails, m_fd stays negative and the QTimer below serves on Linux too.
        return;
    }
#endif
    m_fallback = new QTimer(this);
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback, &QTimer::timeout, this, &PreciseTimer::fire);
}

PreciseTimer::~PreciseTimer()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        // The notifier goes first, so that the event loop no longer watches the descriptor when it
        // is closed.
        delete m_notifier;
        ::close(m_fd);
    }
#endif
}

void PreciseTimer::startAt(Clock::time_point deadline)
{
    m_active = true;
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        // steady_clock is CLOCK_MONOTONIC here. A deadline already past
        // still fires: the timerfd takes at least a nanosecond.
        const auto ns = std::max<std::chrono::nanoseconds::rep>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
        // The zeroed it_interval makes the timer single-shot. 1500000000 ns becomes 1 s and
        // 500000000 ns.
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(ns / 1000000000);
        spec.it_value.tv_nsec = long(ns % 1000000000);
        timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
        return;
    }
#endif
    // Rounded up so as not to fire early: 1.2 ms left waits 2 ms, and a past deadline waits 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    m_fallback->start(int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
}

void PreciseTimer::stop()
{
    m_active = false;
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        const itimerspec disarm{};
        timerfd_settime(m_fd, 0, &disarm, nullptr);
        return;
    }
#endif
    m_fallback->stop();
}

void PreciseTimer::fire()
{
    if (!m_active) {
        return; // stopped after it expired, before the loop saw it
    }
    // Cleared before the signal, so that a slot may call startAt() again and keep the timer
    // active.
    m_active = false;
    emit timeout();
}
