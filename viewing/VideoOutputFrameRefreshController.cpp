#include "VideoOutputFrameRefreshController.h"

#include "PreciseSleep.h"

VideoOutputFrameRefreshController::VideoOutputFrameRefreshController(QObject *parent)
    : QThread(parent), m_sleep(&preciseSleep)
{
    setObjectName(QStringLiteral("VideoPacing"));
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
    m_sleep = sleep ? sleep : SleepFunction(&preciseSleep);
}

void VideoOutputFrameRefreshController::pushFrame(const VideoFrameRef &frame, bool wake)
{
    QMutexLocker lock(&m_mutex);
    m_queue.push_back(frame);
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
    if (remaining < 3) {
        return 33;
    }
    if (remaining <= 16) {
        return int((1.0 - (remaining - 3) / 13.0) * 22 + 11);
    }
    return -1;
}

void VideoOutputFrameRefreshController::run()
{
    {
        // Pictures pushed before the thread ran (their wake-up went unheard)
        // count as a wake-up: later pushes must wake it, or they would wait
        // until more than three are queued.
        QMutexLocker lock(&m_mutex);
        m_woken = !m_queue.empty();
    }
    while (!isInterruptionRequested()) {
        VideoFrameRef frame;
        int remaining = 0;
        bool taken = false;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queue.empty() && !isInterruptionRequested()) {
                m_condition.wait(&m_mutex);
            }
            if (!m_queue.empty()) {
                frame = m_queue.front();
                m_queue.pop_front();
                remaining = int(m_queue.size());
                taken = true;
            }
        }
        if (!taken || !frame) {
            continue;
        }
        const int delay = frameDelay(remaining);
        if (delay < 0) {
            continue; // a backlog: dropped without waiting
        }
        if (delay > 0) {
            m_sleep(delay);
        }
        emit render(frame->image());
    }
}
