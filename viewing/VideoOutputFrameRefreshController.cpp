#include "VideoOutputFrameRefreshController.h"

#include <QDeadlineTimer>

#include <chrono>

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

VideoOutputFrameRefreshController::VideoOutputFrameRefreshController(QObject *parent)
    : QThread(parent), m_clock(&monotonicMs)
{
    setObjectName(QStringLiteral("VideoPacing"));
    setSleepFunction(nullptr);
}

VideoOutputFrameRefreshController::~VideoOutputFrameRefreshController()
{
    if (isRunning()) {
        requestInterruption();
        pushFrame(VideoFrameRef(), true);
        wait();
    }
}

void VideoOutputFrameRefreshController::setSleepFunction(const SleepFunction &sleep)
{
    m_sleep = sleep ? sleep : SleepFunction([this](int ms) { return waitForPush(ms); });
}

void VideoOutputFrameRefreshController::setClockFunction(const ClockFunction &clock)
{
    m_clock = clock ? clock : ClockFunction(&monotonicMs);
}

void VideoOutputFrameRefreshController::pushFrame(const VideoFrameRef &frame, bool wake)
{
    QMutexLocker lock(&m_mutex);
    m_queue.push_back(frame);
    ++m_pushes;
    if (wake || shouldWake(m_queue)) {
        m_woken = true;
        m_condition.wakeOne();
    }
}

bool VideoOutputFrameRefreshController::shouldWake(const std::list<VideoFrameRef> &queue)
{
    if (!queue.empty() && m_firstFrame) {
        m_firstFrame = false;
        return true;
    }
    // Once woken the flag stays: from then on every push wakes the thread.
    return m_woken || queue.size() > 3;
}

int VideoOutputFrameRefreshController::frameDelay(int remaining) const
{
    if (remaining >= 0 && remaining <= 16) {
        return 27 - remaining;
    }
    return -1;
}

bool VideoOutputFrameRefreshController::waitForPush(int ms)
{
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (m_pushes == m_pushesSeen) {
        if (!m_condition.wait(&m_mutex, deadline)) {
            return true;
        }
    }
    return true;
}

void VideoOutputFrameRefreshController::run()
{
    QMutexLocker lock(&m_mutex);
    // Pictures pushed before the thread ran (their wake-up went unheard)
    // count as a wake-up: later pushes must wake it, or they would wait
    // until more than three are queued.
    m_woken = !m_queue.empty();
    bool shownBefore = false;
    qint64 lastShown = 0;
    while (!isInterruptionRequested()) {
        while (m_queue.empty() && !isInterruptionRequested()) {
            m_condition.wait(&m_mutex);
        }
        if (m_queue.empty() || isInterruptionRequested()) {
            break;
        }
        if (!m_queue.front()) {
            m_queue.pop_front(); // an empty entry: only a wake-up
            continue;
        }
        const int delay = frameDelay(int(m_queue.size()) - 1);
        if (delay < 0) {
            m_queue.pop_front(); // a backlog: dropped without waiting
            continue;
        }
        const qint64 now = m_clock();
        if (shownBefore && lastShown + delay > now) {
            // Not its time yet: wait for it, or for another picture that
            // makes the delay shorter, then look again.
            m_pushesSeen = m_pushes;
            const int wait = int(qMin<qint64>(lastShown + delay - now, delay));
            lock.unlock();
            m_sleep(wait);
            lock.relock();
            continue;
        }
        VideoFrameRef frame = m_queue.front();
        m_queue.pop_front();
        shownBefore = true;
        lastShown = now;
        lock.unlock();
        emit render(frame->image());
        frame.reset(); // the picture goes with its last reference
        lock.relock();
    }
}
